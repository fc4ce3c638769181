// Windows of the library: a System-layer window whose control tree comes from a window
// layout of the loaded resource packs.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <cairo.h>

#include "skarn/CControlUI.h"

class CListItemUI;
class CListUI;
namespace skarn_detail {
class WindowInput;
}

class CWindowBase : public BaseObject {
public:
    CWindowBase() = default;
    CWindowBase(const CWindowBase&) = delete;
    CWindowBase& operator=(const CWindowBase&) = delete;
    ~CWindowBase() override;

    HWND GetHWND() const { return m_hWnd; }
    virtual std::wstring GetWindowClassName() const { return m_className; }
    virtual void SetWindowClassName(const std::wstring& name) { m_className = name; }
    // The window class's style; the library's windows take double clicks.
    virtual UINT GetClassStyle() const { return sys::CS_DBLCLKS; }

    // WM_CLOSE: OnClosing, then the window is destroyed.
    virtual LRESULT OnClose(WPARAM wParam, LPARAM lParam);
    // Called while the window is being closed, before it is destroyed.
    virtual void OnClosing(UINT message, WPARAM wParam) { (void)message, (void)wParam; }
    virtual bool OnQueryEndSession() { return true; }
    virtual void OnInactiveApp() {}

    // Window styles and layered-window opacity. A window made layered stays layered
    // when its extended style is set afterwards.
    void SetWndStyle(int index, sys::DWORD style);
    sys::DWORD GetWndExStyle() const { return m_exStyle; }
    void SetLayerWindow(bool layered, bool redraw);
    void SetAlpha(sys::BYTE alpha);
    sys::BYTE GetAlpha() const;
    // Posts WM_CLOSE.
    void Close();

    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Called while the native window is made, before other processes can reach it: the
    // place to declare what the window takes from them (sys::SetWindowPlainMessage).
    virtual void OnDeclareMessages(HWND hwnd) { (void)hwnd; }

protected:
    HWND m_hWnd = nullptr;
    std::wstring m_className = L"SkarnWindow";
    sys::DWORD m_exStyle = 0;
    bool m_layered = false;
};

class CWindowUI : public CWindowBase, public INotifyUI {
public:
    CWindowUI();
    ~CWindowUI() override;

    // Creates the native window with the layout of the given name from the loaded packs
    // (an empty tree when no pack has it). Zero size: the layout's "size". The window
    // starts hidden unless the layout says visible="1"; OnWindowInit follows from the
    // message loop, once. Null on failure.
    HWND Create(HWND parent, const std::wstring& layoutName, int x, int y, int cx, int cy);
    const std::wstring& GetLayoutName() const { return m_layoutName; }

    CContainerUI* GetRoot() const { return m_pRoot; }
    // "title" sets the title; anything else goes to the root control.
    virtual void SetAttribute(const std::wstring& name, const std::wstring& value);
    // A control by dotted path from the window's root; null when none.
    CControlUI* GetItem(const std::wstring& path) const;

    void SetTitle(const std::wstring& title);
    std::wstring GetTitle() const;
    void CenterWindow(HWND parent = nullptr);
    virtual void ShowWindow(int cmdShow);
    void ShowAndActiveWindow();
    bool IsVisible() const;
    // On: the window takes files dropped from a file manager (WM_DROPFILES); each drop
    // goes to the container under the drop point that accepts files (see DropFiles).
    void SetEnableDragDrop(bool enable);
    bool IsEnableDragDrop() const { return m_dragDrop; }
    // Asks for part of the window (null: all of it) to be painted again.
    void Invalidate(const RECT* rc = nullptr, bool erase = false);
    int GetInvalidateCount() const { return m_invalidateCount; }
    // What controls asked to repaint (window coordinates), merged into one rectangle
    // since the last paint; empty when nothing.
    void InvalidateArea(const RECT& rc);
    RECT GetDirtyRect() const { return m_dirty; }
    RECT TakeDirtyRect();
    // Paints the window's tree (clip: window coordinates) and forgets the dirty area.
    void Paint(cairo_t* cr, const RECT& clip);
    // The window's client size (x: width, y: height), as laid out.
    POINT GetClientSize() const;
    // Runs the animation timer while an animation is shown.
    void StartAnimations();
    // Whether the calling thread owns the window (true while it has no native window).
    bool IsWindowThread() const;
    // Controls change only on their window's thread: in debug builds (and so in tests) a
    // control of this window changed from another thread is logged and ends the process.
    void CheckThread(const CControlUI* control) const;
    // Runs work on the window's thread, from its message loop (at once when called there
    // is not what this does: it always queues). False when the window is gone.
    bool RunOnWindowThread(std::function<void()> work);

    // The library's window of a handle (null for any other), and the main window (the
    // first top-level window created; null before it and after it was destroyed).
    static CWindowUI* FromHandle(HWND hwnd);
    static CWindowUI* GetMainWindow();

    // Hooks
    virtual bool PreMessageHandler(const sys::MSG* msg) {
        (void)msg;
        return false;
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    bool ProcessNotify(TNotifyUI*) override { return false; }
    virtual void SetFocusWnd() {}
    virtual void OnCreate() {}
    virtual void OnOk() {}
    // Escape: closes the window.
    virtual void OnCancel() { Close(); }
    virtual void OnMinimize() {}
    virtual void OnMaximize() {}
    virtual void OnRestored() {}
    virtual void OnWindowInit() {}
    virtual void OnSetWindowRgn() {}
    // The user-interface language changed: every control reads its keyed texts again in
    // it and parses its looks again; the window is laid out and painted again.
    virtual void OnLanguageChange();
    // The skin changed (packs with other images or fonts): decoded images are forgotten,
    // every control parses its looks again, and the window is laid out and painted again.
    virtual void OnSkinChange();
    // Entry of every notification of the window's controls: ProcessNotify first; a click
    // it leaves on "closebtn" closes the window, on "minbtn" minimises it.
    virtual bool Notify(TNotifyUI* pNotify);
    virtual void PostDeviceInfo() {}
    virtual void CloseAllChildWindows() {}
    virtual void OnShowFristSide() {}
    virtual void OnShowSecondSide() {}
    virtual void EnableIME() {}
    virtual void DisableIME() {}
    virtual void OnActiveApp() {}

    // The control that takes the mouse at a client point (the topmost visible one with
    // the mouse enabled); null when none.
    CControlUI* FindControlAt(POINT pt) const;
    CControlUI* GetHotControl() const;
    // The tooltip window: the tooltip of the control under the mouse ("tooltip", unless
    // "tooltip.visible" is "0") shows once the mouse rests on it and goes when the mouse
    // leaves it or a button is pressed. Null while no tooltip shows.
    HWND GetToolTipWindow() const;
    // A control is going away: the window stops pointing at it.
    void ForgetControl(CControlUI* control);

    // Drops files on the control at path (as the shell would): the nearest container at
    // or above it that accepts files notifies 9 with the drop handle in wParam. False when
    // drag and drop is off or no container accepts files. Unhandled drops are finished.
    bool DropFiles(const std::wstring& path, const std::vector<std::wstring>& files);

private:
    // Mouse messages and page keys go to the input part (WindowInput.h).
    bool HandleMouse(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    bool ScrollByKey(WPARAM key);
    void AnimationTick();

    CContainerUI* m_pRoot;
    std::unique_ptr<skarn_detail::WindowInput> m_input;
    bool m_animating = false;
    std::wstring m_layoutName;
    std::wstring m_titleKey;  // the layout's "titlekey", read again when the language changes
    bool m_dragDrop = false;
    bool m_initialised = false;
    int m_invalidateCount = 0;
    RECT m_dirty{};
    sys::DWORD m_threadId = 0;
};
