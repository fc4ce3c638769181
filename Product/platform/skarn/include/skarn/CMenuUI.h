// Pop-up menus from the menu resources of the packs: <Menu id="1201"> with <MenuItem
// uid="..." text="..."/>. Choosing an item notifies a click to the menu's listener with
// the item as sender and in wParam, and the menu's resource id in lParam.
//
// On screen a shown menu is a topmost pop-up window of the owner's thread at the point
// (kept inside the work area), one row per visible item: disabled items greyed, checked
// ones marked, a submenu parent with an arrow that opens its submenu beside it and sends
// no click. The menu holds the mouse while it is open: a click outside it, Escape or the
// loss of the focus closes it without a choice.
#pragma once
#include <memory>

#include "skarn/CControlUI.h"

class CMenuUI;

// A menu item; child items make its submenu.
class CMenuItemUI : public CContainerUI {
public:
    std::wstring GetClass() const override { return L"MenuItem"; }
    UINT GetUID() const { return m_uid; }
    void SetUID(UINT uid) { m_uid = uid; }
    bool IsChecked() const { return m_checked; }
    void SetChecked(bool checked) { m_checked = checked; }
    // Set on the item the user chose, while its click is being notified.
    bool IsActivated() const { return m_activated; }
    void SetActivated(bool activated) { m_activated = activated; }
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    // The item of that UID in this item's submenu, at any depth.
    CMenuItemUI* FindByUID(UINT uid) const;

private:
    UINT m_uid = 0;
    bool m_checked = false;
    bool m_activated = false;
};

class CMenuUI : public CContainerUI {
public:
    enum : UINT { BY_COMMAND = 0, BY_POSITION = 1 };
    CMenuUI();
    ~CMenuUI() override;

    std::wstring GetClass() const override { return L"Menu"; }
    // A new menu (the caller's) from the menu resource of that id; null when no loaded
    // pack has it.
    static CMenuUI* Load(UINT resourceId);
    UINT GetResourceId() const { return m_resourceId; }

    int GetItemCount() const { return GetCount(); }
    // flag BY_POSITION: the top-level item at that index; BY_COMMAND: the item with that
    // UID, in submenus too.
    CMenuItemUI* GetItem(UINT idOrPos, UINT flag) const;
    bool RemoveItem(CMenuItemUI* item) { return Remove(item); }
    void SetParam(WPARAM wParam, LPARAM lParam) { m_wParam = wParam, m_lParam = lParam; }
    WPARAM GetWParam() const { return m_wParam; }
    LPARAM GetLParam() const { return m_lParam; }

    // Shows the menu for the owner window (no point: where the mouse is); the library
    // owns the menu from here on and destroys it when it closes. One menu is open at a
    // time: showing another closes this one.
    void Show(HWND owner, INotifyUI* listener, const POINT* pt = nullptr);
    // The menu that is open, if any.
    static CMenuUI* GetShownMenu();
    HWND GetOwner() const { return m_owner; }
    // Chooses the item of that UID (as the user would): notifies the click, then closes
    // the menu. False when no such item is shown and enabled.
    bool Choose(UINT uid);
    // Closes the open menu without a choice.
    static void CloseShownMenu();

    // The pop-up windows of the open menu (null when it has none: no owner window, or
    // the owner belongs to another thread), and the screen rectangle of an item's row in
    // them (false when the item has no row on screen).
    static HWND GetShownMenuWindow();
    static HWND GetShownSubmenuWindow();
    static bool GetShownItemRect(UINT uid, RECT* rc);

private:
    struct Popups;
    friend struct Popups;
    void OpenPopups(const POINT* pt);
    // Ends the open menu (this one): its windows go at once, the object once the owner's
    // queue runs again (the menu may be closing from inside its own window's handler).
    static void Retire(std::unique_ptr<CMenuUI> menu);

    std::unique_ptr<Popups> m_popups;
    UINT m_resourceId = 0;
    WPARAM m_wParam = 0;
    LPARAM m_lParam = 0;
    HWND m_owner = nullptr;
    INotifyUI* m_listener = nullptr;
};
