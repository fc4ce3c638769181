// The note an empty list shows in its place: an image, a line of text and a hint below
// it. The note is transparent to the mouse.
#pragma once
#include <string>

class CContainerUI;
class CControlUI;
class INotifyUI;

class CommonListEmptyTip {
public:
    // Builds the note (hidden) inside the layout. The note sends no notifications (notify
    // is kept for callers that pass their listener).
    void InitEmptyPanel(CContainerUI* layout, const std::wstring& image, const std::wstring& text,
                        const std::wstring& linkText, INotifyUI* notify);
    // Shows the note when show is true, hides it otherwise (kind is the library's, 0).
    void ShowControl(int kind, bool show);
    bool IsShown() const { return m_shown; }
    // The note's container ("EmptyTip"); null before InitEmptyPanel.
    CContainerUI* GetPanel() const { return m_panel; }

private:
    CContainerUI* m_panel = nullptr;  // owned by the control tree
    bool m_shown = false;
};
