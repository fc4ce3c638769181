/*
 * Shows a menu tree as pop-up windows and tracks the one menu that is on screen at a time. Show
 * hands the menu to a global slot guarded by g_menuLock and retires whichever menu held it before.
 * OpenPopups then opens a root MenuPopup, gives it the mouse capture and installs an input
 * handler. That handler moves the hot row, opens or closes one submenu pop-up, and calls Choose or
 * closes everything. Choose and CloseShownMenu take the menu out of the slot and pass it to
 * Retire, which destroys the pop-up windows and leaves freeing the object to the owner window's
 * queue.
 */
#include "skarn/CMenuUI.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "Engine.h"
#include "Looks.h"
#include "Resources.h"
#include "skarn/CWindowUI.h"
#include "sys/input.h"
#include "sys/screen.h"
#include "sys/text.h"
#include "sys/window_role.h"

namespace {

// Guards ShownMenu: every read or swap of the shown menu takes this lock.
std::mutex g_menuLock;
std::unique_ptr<CMenuUI>& ShownMenu() {
    // Allocated once and never deleted, so the slot is never destroyed at program exit; it owns
    // the shown menu or is empty.
    static auto* menu = new std::unique_ptr<CMenuUI>();
    return *menu;
}

// The item of that UID among the container's items and their submenus, depth first.
CMenuItemUI* FindItemByUID(const CContainerUI& container, UINT uid) {
    for (int i = 0; i < container.GetCount(); ++i) {
        auto* item = dynamic_cast<CMenuItemUI*>(container.GetItemAt(i));
        if (!item) continue;
        if (item->GetUID() == uid) return item;
        // An item's own UID is tested before its submenu is searched, so with duplicate UIDs the
        // first match in this order wins.
        if (CMenuItemUI* inner = FindItemByUID(*item, uid)) return inner;
    }
    return nullptr;
}

// True when any direct child is a menu item; such an item opens a submenu instead of sending a
// command.
bool HasSubmenu(const CMenuItemUI* item) {
    for (int i = 0; i < item->GetCount(); ++i) {
        if (dynamic_cast<CMenuItemUI*>(item->GetItemAt(i))) return true;
    }
    return false;
}

// Layout in pixels: each row is kRowHeight tall, with a check column of kCheckWidth on the left
// and an arrow column of kArrowWidth on the right.
constexpr int kRowHeight = 28;
constexpr int kCheckWidth = 26;
constexpr int kArrowWidth = 22;
constexpr int kInset = 4;  // between the frame and the rows
constexpr int kMinWidth = 140;
// Background of the lit row; SetHotItem compares the attribute with this exact string to tell
// whether a row is lit.
constexpr const wchar_t* kHotColour = L"E5F1FB";

// Half-open test: the right and bottom edges lie outside, so two touching rows never both hold a
// point.
bool Inside(const RECT& rc, POINT pt) {
    return pt.x >= rc.left && pt.x < rc.right && pt.y >= rc.top && pt.y < rc.bottom;
}

// One pop-up of a menu: the rows of the visible items of a menu or of a submenu parent.
class MenuPopup : public CWindowUI {
public:
    // m_items is not owned: it is the menu or submenu parent whose visible menu-item children
    // become the rows.
    explicit MenuPopup(CContainerUI* items) : m_items(items) {
        SetWindowClassName(L"SkarnMenu");
        SetWndStyle(sys::GWL_EXSTYLE, sys::WS_EX_TOPMOST | sys::WS_EX_TOOLWINDOW);
    }

    // Opens at a screen point; `flipX` is where the right edge goes when there is no room
    // on the right (a submenu: the left edge of its parent's row).
    bool Open(HWND owner, POINT at, sys::LONG flipX, bool activate) {
        // The width fits the widest visible text plus both columns and 16 pixels; e.g. a widest
        // text of 100 gives 26 + 100 + 22 + 16 + 8 = 172, while short texts stay at kMinWidth,
        // 140.
        int textWidth = 0;
        for (CMenuItemUI* item : VisibleItems()) {
            textWidth = std::max<int>(textWidth, skarn_detail::MeasureText(L"", item->GetText()).x);
        }
        const int w = std::max(kMinWidth, kCheckWidth + textWidth + kArrowWidth + 16 + 2 * kInset);
        // e.g. three visible items give 3 * 28 + 8 = 92.
        const int h = static_cast<int>(VisibleItems().size()) * kRowHeight + 2 * kInset;
        // Fallback work area, used when the monitor cannot be queried.
        RECT work{0, 0, 1920, 1080};
        sys::MONITORINFO info;
        if (sys::GetMonitorInfoW(sys::MonitorFromPoint(at, sys::MONITOR_DEFAULTTONEAREST), &info)) work = info.rcWork;
        sys::LONG x = at.x, y = at.y;
        // No room on the right: the pop-up ends at flipX instead. For the root, flipX is the point
        // itself, so it opens to the left of the cursor.
        if (x + w > work.right) x = flipX - w;
        // No room below: it opens above the point, but never above the work area's top.
        if (y + h > work.bottom) y = std::max<sys::LONG>(work.top, at.y - h);
        // The inner max keeps the upper bound no lower than the lower one, as std::clamp requires,
        // so a pop-up wider or taller than the work area is pinned to its left or top edge.
        x = std::clamp<sys::LONG>(x, work.left, std::max<sys::LONG>(work.left, work.right - w));
        y = std::clamp<sys::LONG>(y, work.top, std::max<sys::LONG>(work.top, work.bottom - h));
        if (!Create(owner, L"", x, y, w, h)) return false;
        sys::SetWindowRole(GetHWND(), sys::WindowRole::PopupMenu);
        Build();
        // Only the root pop-up is activated; a submenu opens without activation, so activation
        // stays with the root.
        if (activate) {
            ShowWindow(sys::SW_SHOW);
            sys::SetForegroundWindow(GetHWND());
        } else {
            ShowWindow(sys::SW_SHOWNOACTIVATE);
        }
        return true;
    }

    // The item whose row holds the screen point; null outside the rows.
    CMenuItemUI* ItemAt(POINT screen) const {
        // Rows of disabled items are found too; callers check IsEnabled themselves.
        for (const Row& row : m_rows) {
            if (Inside(ScreenRect(row.control), screen)) return row.item;
        }
        return nullptr;
    }
    bool Contains(POINT screen) const {
        RECT rc{};
        // False once the window is gone or its rectangle cannot be read.
        return GetHWND() && sys::GetWindowRect(GetHWND(), &rc) && Inside(rc, screen);
    }
    // Screen rectangle of the item's row; false when the item has no row in this pop-up, e.g. a
    // hidden item or an item of another level.
    bool RowRect(const CMenuItemUI* item, RECT* rc) const {
        for (const Row& row : m_rows) {
            if (row.item == item) {
                *rc = ScreenRect(row.control);
                return true;
            }
        }
        return false;
    }
    void SetHotItem(const CMenuItemUI* hot) {
        for (const Row& row : m_rows) {
            // Only an enabled row is lit; a disabled hot item leaves every row unlit.
            const bool lit = row.item == hot && row.item->IsEnabled();
            // Rows already in the wanted state are skipped, so a mouse move within one row
            // repaints nothing.
            if (lit == (row.control->GetAttribute(L"bk.color") == kHotColour)) continue;
            row.control->SetAttribute(L"bk.color", lit ? kHotColour : L"");
            row.control->Invalidate();
        }
    }

    // Mouse and keys of the whole menu reach the pop-up that holds the mouse.
    std::function<bool(UINT, WPARAM, LPARAM)> onInput;

    // The listed messages go to onInput and stop here. They never reach CWindowUI::WindowProc, so
    // its mouse and Escape handling do not run for menus, and the handler's return value is not
    // used.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
            case sys::WM_MOUSEMOVE:
            case sys::WM_LBUTTONDOWN:
            case sys::WM_LBUTTONUP:
            case sys::WM_LBUTTONDBLCLK:
            case sys::WM_RBUTTONDOWN:
            case sys::WM_RBUTTONUP:
            case sys::WM_MBUTTONDOWN:
            case sys::WM_KEYDOWN:
            case sys::WM_SYSKEYDOWN:
            case sys::WM_ACTIVATE:
            case sys::WM_KILLFOCUS:
            case sys::WM_CAPTURECHANGED:
            case sys::WM_MOUSEWHEEL:
                if (onInput) onInput(message, wParam, lParam);
                return 0;
            case sys::WM_SETCURSOR:
                // Returning 1 reports the cursor as set, so the arrow stays over every pop-up.
                sys::SetCursor(sys::LoadCursorW(nullptr, sys::IDC_ARROW));
                return 1;
            default:
                break;
        }
        return CWindowUI::WindowProc(message, wParam, lParam);
    }

private:
    // Pairs a built row container with the item it shows; rows keep the order of VisibleItems.
    struct Row {
        CControlUI* control;
        CMenuItemUI* item;
    };

    // Hidden items and children that are not menu items get no row.
    std::vector<CMenuItemUI*> VisibleItems() const {
        std::vector<CMenuItemUI*> items;
        for (int i = 0; i < m_items->GetCount(); ++i) {
            auto* item = dynamic_cast<CMenuItemUI*>(m_items->GetItemAt(i));
            if (item && item->IsVisible()) items.push_back(item);
        }
        return items;
    }

    // The control's position is relative to the window; adding the window's top-left corner gives
    // screen coordinates. Without a window the offset is zero.
    RECT ScreenRect(const CControlUI* c) const {
        RECT rc = c->GetPos();
        RECT win{};
        if (GetHWND()) sys::GetWindowRect(GetHWND(), &win);
        return RECT{rc.left + win.left, rc.top + win.top, rc.right + win.left, rc.bottom + win.top};
    }

    // Cells ignore the mouse, so hits land on the row; long text ends with an ellipsis.
    static CLabelUI* Cell(const std::wstring& text, const std::wstring& pos, const wchar_t* align, bool enabled) {
        auto* label = new CLabelUI();
        label->SetText(text);
        label->SetAttribute(L"pos", pos);
        label->SetAttribute(L"txt.halign", align);
        label->SetAttribute(L"txt.endellipsis", L"1");
        label->SetMouseEnabled(false);
        label->SetEnabled(enabled);
        return label;
    }

    // Builds one row per visible item: a check cell, a text cell and, for a submenu parent, an
    // arrow cell.
    void Build() {
        CContainerUI* root = GetRoot();
        root->SetAttribute(L"bk.color", L"B4B4B4");  // the frame
        auto* inner = new CContainerUI();
        inner->SetAttribute(L"pos", L"1,1,1,1,8");
        inner->SetAttribute(L"bk.color", L"FFFFFF");
        inner->SetMouseEnabled(false);
        root->Add(inner);
        // Row n's top is kInset - 1 + n * 28, e.g. 3, 31 and 59 for three rows.
        int top = kInset - 1;
        for (CMenuItemUI* item : VisibleItems()) {
            auto* row = new CContainerUI();
            // Ids come from the UID, so items sharing a UID get the same row id.
            row->SetId(L"item" + std::to_wstring(item->GetUID()));
            row->SetAttribute(L"pos", std::to_wstring(kInset - 1) + L"," + std::to_wstring(top) + L"," +
                                          std::to_wstring(kInset - 1) + L"," + std::to_wstring(top + kRowHeight) +
                                          L",4");
            const bool enabled = item->IsEnabled();
            row->Add(Cell(item->IsChecked() ? L"\u2713" : L"", L"0,0," + std::to_wstring(kCheckWidth) + L",0,7",
                          L"center", enabled));
            row->Add(Cell(item->GetText(),
                          std::to_wstring(kCheckWidth) + L",0," + std::to_wstring(kArrowWidth) + L",0,8", L"left",
                          enabled));
            if (HasSubmenu(item)) {
                row->Add(Cell(L"\u203A", std::to_wstring(-kArrowWidth) + L",0,0," + std::to_wstring(kRowHeight) + L",2",
                              L"center", enabled));
            }
            inner->Add(row);
            m_rows.push_back(Row{row, item});
            top += kRowHeight;
        }
        // Lays out the new rows and repaints the whole pop-up.
        root->Resize();
        Invalidate();
    }

    CContainerUI* m_items;
    // Filled only by Build, so ItemAt, RowRect and SetHotItem find nothing before Open succeeds.
    std::vector<Row> m_rows;
};

}  // namespace

// The open windows of a shown menu. At most one submenu is open, the one of subParent. Once
// closing is set, the input handler ignores every message.
struct CMenuUI::Popups {
    std::unique_ptr<MenuPopup> root;
    std::unique_ptr<MenuPopup> sub;
    CMenuItemUI* subParent = nullptr;
    bool closing = false;
};

// Base attributes are applied first. A uid is taken only when it parses as a non-negative integer;
// otherwise the old UID stays.
void CMenuItemUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
    CContainerUI::SetAttribute(name, value);
    const std::wstring key = skarn_detail::Lower(name);
    long long number = 0;
    if (key == L"uid" && skarn_detail::ParseInt(value, number) && number >= 0)
        m_uid = static_cast<UINT>(number);
    else if (key == L"checked")
        m_checked = skarn_detail::ParseBool(value);
}

// Searches this item's submenu only, not the item itself.
CMenuItemUI* CMenuItemUI::FindByUID(UINT uid) const { return FindItemByUID(*this, uid); }

// Builds a menu from the menu resource of that id, or returns null when there is none. Only
// MenuItem children are used, and children that fail to build are skipped.
CMenuUI* CMenuUI::Load(UINT resourceId) {
    const auto element = skarn_detail::Resources().FindMenu(resourceId);
    if (!element) return nullptr;
    auto* menu = new CMenuUI();
    menu->m_resourceId = resourceId;
    menu->SetId(L"menu" + std::to_wstring(resourceId));
    for (const auto& child : element->children) {
        if (!sys::EqualsNoCase(child.name, L"MenuItem")) continue;
        if (CControlUI* item = skarn_detail::BuildControl(child)) menu->Add(item);
    }
    return menu;
}

CMenuItemUI* CMenuUI::GetItem(UINT idOrPos, UINT flag) const {
    // BY_POSITION looks only at top-level items and gives null for a position out of range or a
    // child that is not a menu item. Any other flag searches by UID, depth first.
    if (flag == BY_POSITION) return dynamic_cast<CMenuItemUI*>(GetItemAt(static_cast<int>(idOrPos)));
    return FindItemByUID(*this, idOrPos);
}

CMenuUI::CMenuUI() = default;

// Marks the pop-ups as closing and gives back the capture before the Popups member and its windows
// are freed.
CMenuUI::~CMenuUI() {
    if (m_popups) {
        m_popups->closing = true;
        if (sys::GetCapture() && m_popups->root && sys::GetCapture() == m_popups->root->GetHWND())
            sys::ReleaseCapture();
    }
}

// The slot takes ownership of this menu; the previous menu is retired only after the lock is
// released, so no window calls run under it.
void CMenuUI::Show(HWND owner, INotifyUI* listener, const POINT* pt) {
    m_owner = owner;
    m_listener = listener;
    std::unique_ptr<CMenuUI> previous;
    {
        std::lock_guard<std::mutex> lock(g_menuLock);
        previous = std::move(ShownMenu());
        if (previous.get() == this) (void)previous.release();  // this menu is shown again, never freed here
        ShownMenu().reset(this);
    }
    if (previous) Retire(std::move(previous));
    OpenPopups(pt);
}

void CMenuUI::OpenPopups(const POINT* pt) {
    // On screen only for an owner window of this thread; otherwise the menu is a record.
    if (!m_owner || !sys::IsWindow(m_owner) ||
        sys::GetWindowThreadProcessId(m_owner, nullptr) != sys::GetCurrentThreadId()) {
        return;
    }
    // With no point given, the menu opens at the cursor.
    POINT at{};
    if (pt)
        at = *pt;
    else
        sys::GetCursorPos(&at);
    // Replaces any pop-ups left from an earlier Show of the same menu.
    m_popups = std::make_unique<Popups>();
    Popups& p = *m_popups;
    p.root = std::make_unique<MenuPopup>(this);
    if (!p.root->Open(m_owner, at, at.x, true)) {
        m_popups.reset();
        return;
    }
    // The root holds the capture, so all mouse input of the menu reaches the root's handler in
    // root client coordinates, whether it is over the submenu or outside.
    sys::SetCapture(p.root->GetHWND());
    // closeAll acts only while this menu is still the shown one. Retire defers the free, so the
    // handler that called it can still return through this object.
    auto closeAll = [this] {
        if (!m_popups || m_popups->closing) return;
        std::unique_ptr<CMenuUI> self;
        {
            std::lock_guard<std::mutex> lock(g_menuLock);
            if (ShownMenu().get() != this) return;
            self = std::move(ShownMenu());
        }
        Retire(std::move(self));
    };
    // The submenu is tested first, since it may overlap the root.
    auto popupAt = [this](POINT screen) -> MenuPopup* {
        Popups& q = *m_popups;
        if (q.sub && q.sub->Contains(screen)) return q.sub.get();
        if (q.root && q.root->Contains(screen)) return q.root.get();
        return nullptr;
    };
    auto closeSub = [this] {
        Popups& q = *m_popups;
        if (!q.sub) return;
        // The submenu leaves Popups before its window is destroyed, so popupAt and
        // GetShownSubmenuWindow no longer see it.
        std::unique_ptr<MenuPopup> sub = std::move(q.sub);
        q.subParent = nullptr;
        if (sub->GetHWND()) sys::DestroyWindow(sub->GetHWND());
        // Destroyed from the root's handler, never its own: safe to free now.
    };
    auto openSub = [this, closeSub](CMenuItemUI* parent) {
        Popups& q = *m_popups;
        // Moving within the parent's row keeps the open submenu.
        if (q.subParent == parent) return;
        closeSub();
        RECT row{}, frame{};
        // Gives up, leaving no submenu, when the parent has no row in the root.
        if (!q.root->RowRect(parent, &row) || !sys::GetWindowRect(q.root->GetHWND(), &frame)) return;
        auto sub = std::make_unique<MenuPopup>(parent);
        // The submenu opens at the root's right edge, raised by kInset so its first row lines up
        // with the parent row. With no room on the right it ends at the root's left edge.
        if (!sub->Open(m_owner, POINT{frame.right, row.top - kInset}, frame.left, false)) return;
        q.sub = std::move(sub);
        q.subParent = parent;
    };
    p.root->onInput = [this, closeAll, popupAt, openSub, closeSub](UINT message, WPARAM wParam, LPARAM lParam) {
        if (!m_popups || m_popups->closing) return true;
        Popups& q = *m_popups;
        switch (message) {
            case sys::WM_KEYDOWN:
            case sys::WM_SYSKEYDOWN:
                if (wParam == sys::VK_ESCAPE) closeAll();
                return true;
            case sys::WM_ACTIVATE:
                if (wParam == sys::WA_INACTIVE) closeAll();
                return false;
            case sys::WM_KILLFOCUS:
                closeAll();
                return false;
            case sys::WM_CAPTURECHANGED:
                // Losing the capture to any window other than the root closes the menu.
                if (reinterpret_cast<HWND>(lParam) != q.root->GetHWND()) closeAll();
                return true;
            // Wheel turns are swallowed while the menu is open.
            case sys::WM_MOUSEWHEEL:
                return true;
            default:
                break;
        }
        // The words are cast to short to keep their sign, so a point left of or above the root
        // stays negative: a low word of 0xFFF6 gives -10.
        POINT screen{static_cast<short>(lParam & 0xFFFF), static_cast<short>((lParam >> 16) & 0xFFFF)};
        sys::ClientToScreen(q.root->GetHWND(), &screen);
        MenuPopup* popup = popupAt(screen);
        CMenuItemUI* item = popup ? popup->ItemAt(screen) : nullptr;
        switch (message) {
            case sys::WM_MOUSEMOVE:
                // Over the root, a row with an enabled submenu opens it and any other row closes
                // it. The root's inset keeps the submenu open, and the submenu's highlight is
                // cleared.
                if (popup == q.root.get()) {
                    q.root->SetHotItem(item);
                    if (item && item->IsEnabled() && HasSubmenu(item))
                        openSub(item);
                    else if (item)
                        closeSub();
                    if (q.sub) q.sub->SetHotItem(nullptr);
                } else if (popup) {
                    popup->SetHotItem(item);
                    q.root->SetHotItem(q.subParent);
                }
                return true;
            case sys::WM_LBUTTONDOWN:
            case sys::WM_RBUTTONDOWN:
            case sys::WM_MBUTTONDOWN:
                // A press outside the menu closes it and goes no further.
                if (!popup) closeAll();
                return true;
            case sys::WM_LBUTTONUP:
            case sys::WM_RBUTTONUP:
                // A release over no row, a disabled row or outside the menu does nothing.
                if (!item || !item->IsEnabled()) return true;
                if (HasSubmenu(item))
                    openSub(item);
                else
                    Choose(item->GetUID());
                return true;
            default:
                return true;
        }
    };
}

// Root pop-up window of the shown menu; null when nothing is on screen.
HWND CMenuUI::GetShownMenuWindow() {
    std::lock_guard<std::mutex> lock(g_menuLock);
    CMenuUI* menu = ShownMenu().get();
    return menu && menu->m_popups && menu->m_popups->root ? menu->m_popups->root->GetHWND() : nullptr;
}

HWND CMenuUI::GetShownSubmenuWindow() {
    std::lock_guard<std::mutex> lock(g_menuLock);
    CMenuUI* menu = ShownMenu().get();
    return menu && menu->m_popups && menu->m_popups->sub ? menu->m_popups->sub->GetHWND() : nullptr;
}

// Screen rectangle of the shown row with that UID, searched in the root and then in the open
// submenu; false when that row is not on screen.
bool CMenuUI::GetShownItemRect(UINT uid, RECT* rc) {
    std::lock_guard<std::mutex> lock(g_menuLock);
    CMenuUI* menu = ShownMenu().get();
    if (!rc || !menu || !menu->m_popups) return false;
    const CMenuItemUI* item = menu->GetItem(uid, BY_COMMAND);
    if (!item) return false;
    const Popups& p = *menu->m_popups;
    return (p.root && p.root->RowRect(item, rc)) || (p.sub && p.sub->RowRect(item, rc));
}

// Takes ownership of a menu that is already out of the slot.
void CMenuUI::Retire(std::unique_ptr<CMenuUI> menu) {
    if (!menu) return;
    if (!menu->m_popups) return;  // a record only: freed now
    Popups& p = *menu->m_popups;
    p.closing = true;
    // closing is set and the capture released first, so the handler ignores the messages that
    // DestroyWindow sends.
    if (p.root && sys::GetCapture() == p.root->GetHWND()) sys::ReleaseCapture();
    for (MenuPopup* popup : {p.sub.get(), p.root.get()}) {
        if (popup && popup->GetHWND()) sys::DestroyWindow(popup->GetHWND());
    }
    // The object may be closing from inside its own window's handler: it is freed once
    // the owner's queue runs again.
    auto* owner = dynamic_cast<CWindowUI*>(skarn_detail::WindowFromHandle(menu->m_owner));
    // The posted work only holds `later`. When that work is run or freed, the last reference goes
    // and the menu is freed.
    std::shared_ptr<CMenuUI> later(menu.release());
    if (owner && owner->RunOnWindowThread([later] {})) return;
    // No owner left to run it: freed when `later` goes, which is here.
}

CMenuUI* CMenuUI::GetShownMenu() {
    std::lock_guard<std::mutex> lock(g_menuLock);
    return ShownMenu().get();
}

// Sends the click for the item of that UID and closes the menu. Returns false when the item is
// missing, hidden, disabled or a submenu parent, or when this menu is no longer shown.
bool CMenuUI::Choose(UINT uid) {
    CMenuItemUI* item = GetItem(uid, BY_COMMAND);
    if (!item || !item->IsVisible() || !item->IsEnabled()) return false;
    // A submenu's parent only opens its submenu: choosing it sends nothing.
    for (int i = 0; i < item->GetCount(); ++i) {
        if (dynamic_cast<CMenuItemUI*>(item->GetItemAt(i))) return false;
    }
    std::unique_ptr<CMenuUI> self;
    {
        std::lock_guard<std::mutex> lock(g_menuLock);
        if (ShownMenu().get() != this) return false;
        // Once ownership is taken here, a second Choose, or a menu shown by the listener, finds
        // the slot changed.
        self = std::move(ShownMenu());
    }
    // The pop-up goes before the command runs (the command may open a dialog); the menu
    // itself lives until its choice has been told.
    if (m_popups) {
        m_popups->closing = true;
        if (m_popups->root && sys::GetCapture() == m_popups->root->GetHWND()) sys::ReleaseCapture();
        for (MenuPopup* popup : {m_popups->sub.get(), m_popups->root.get()}) {
            // The windows are only hidden here; Retire destroys them after the listener returns.
            if (popup && popup->GetHWND()) sys::ShowWindow(popup->GetHWND(), sys::SW_HIDE);
        }
    }
    item->SetActivated(true);
    TNotifyUI notify;
    notify.nType = UINOTIFY_CLICK;
    notify.pSender = item;
    // wParam carries the item and lParam the menu's resource id, so the listener can tell which
    // menu sent the click.
    notify.wParam = reinterpret_cast<WPARAM>(item);
    notify.lParam = static_cast<LPARAM>(m_resourceId);
    if (m_listener) m_listener->ProcessNotify(&notify);
    item->SetActivated(false);
    Retire(std::move(self));
    return true;
}

// Closes whatever menu is shown; with none shown, nothing happens.
void CMenuUI::CloseShownMenu() {
    std::unique_ptr<CMenuUI> menu;
    {
        std::lock_guard<std::mutex> lock(g_menuLock);
        menu = std::move(ShownMenu());
    }
    Retire(std::move(menu));
}
