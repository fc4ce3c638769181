// Real input on a window of the library: hit testing turns the window's mouse messages
// into the controls' events and notifications, keeps hover and pressed looks, sets the
// cursor, scrolls lists with the wheel, their scroll bars and the page keys, and lets
// the caption strip move the window.
#include <algorithm>
#include <vector>

#include "Layout.h"
#include "Looks.h"
#include "Resources.h"
#include "WindowInput.h"
#include "sys/text.h"
#include "skarn/CListUI.h"
#include "skarn/CWindowUI.h"
#include "sys/input.h"
#include "sys/screen.h"
#include "sys/window_role.h"

namespace skarn_detail {
constexpr int kDefaultRowStep = 30;  // pixels a wheel notch scrolls a list without rows
constexpr sys::UINT_PTR kToolTipTimer = 0x534B4E02;
constexpr sys::UINT kToolTipDelay = 500;  // ms the mouse rests before a tooltip shows

namespace {

bool Contains(const RECT& rc, POINT pt) {
    return pt.x >= rc.left && pt.x < rc.right && pt.y >= rc.top && pt.y < rc.bottom;
}

}  // namespace

CControlUI* HitTest(CControlUI* c, POINT pt) {
    if (c == nullptr || !c->IsVisible() || !Contains(c->GetPos(), pt)) return nullptr;
    if (CContainerUI* container = c->AsContainer()) {
        // What is painted last lies on top.
        std::vector<CControlUI*> order;
        container->GetPaintOrder(order);
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            if (CControlUI* hit = HitTest(*it, pt)) return hit;
        }
    }
    return c->IsMouseEnabled() ? c : nullptr;
}

// The list whose visible scroll bar holds the point (lists are not searched inside:
// their items hold no list of their own).
CListUI* ListWithBarAt(CControlUI* c, POINT pt) {
    if (c == nullptr || !c->IsVisible() || !Contains(c->GetPos(), pt)) return nullptr;
    if (auto* list = dynamic_cast<CListUI*>(c)) {
        CScrollbarUI* bar = list->GetVerticalScrollBar();
        return bar->IsVisible() && bar->GetScrollRange() > 0 && Contains(bar->GetPos(), pt) ? list : nullptr;
    }
    CContainerUI* container = c->AsContainer();
    for (int i = container ? container->GetCount() - 1 : -1; i >= 0; --i) {
        if (CListUI* found = ListWithBarAt(container->GetItemAt(i), pt)) return found;
    }
    return nullptr;
}

// The first visible list that has something to scroll.
CListUI* FirstScrollingList(CControlUI* c) {
    if (c == nullptr || !c->IsVisible()) return nullptr;
    if (auto* list = dynamic_cast<CListUI*>(c))
        return list->GetVerticalScrollBar()->GetScrollRange() > 0 ? list : nullptr;
    CContainerUI* container = c->AsContainer();
    for (int i = 0; container && i < container->GetCount(); ++i) {
        if (CListUI* found = FirstScrollingList(container->GetItemAt(i))) return found;
    }
    return nullptr;
}

// A wheel notch scrolls about one row: the height of a row in view.
int RowStep(CListUI* list) {
    if (list->KnowsItemsInView()) {
        for (const CListItemUI* item : list->ItemsInView()) {
            const int h = item->GetPos().bottom - item->GetPos().top;
            if (item->IsVisible() && h > 0) return h;
        }
    }
    for (int i = 0; i < std::min(list->GetItemCount(), 64); ++i) {
        const CListItemUI* item = list->GetListItem(i);
        const int h = item ? item->GetPos().bottom - item->GetPos().top : 0;
        if (item && item->IsVisible() && h > 0) return h;
    }
    return kDefaultRowStep;
}

template <class T>
T* Above(CControlUI* c) {
    for (CControlUI* at = c; at; at = at->GetParent()) {
        if (auto* found = dynamic_cast<T*>(at)) return found;
    }
    return nullptr;
}

WindowInput::WindowInput(CWindowUI& window) : m_window(window) {}

WindowInput::~WindowInput() = default;

CControlUI* WindowInput::FindControlAt(POINT pt) const {
    Root()->UpdateLayout();
    return HitTest(Root(), pt);
}

void WindowInput::ForgetControl(CControlUI* control) {
    if (m_dragBar == control || (m_dragBar && m_dragBar->GetParent() == control)) m_dragBar = nullptr;
    if (static_cast<CControlUI*>(m_keyList) == control) m_keyList = nullptr;
    if (m_hot == control) m_hot = nullptr;
    if (m_pressed == control) m_pressed = nullptr;
    if (static_cast<CControlUI*>(m_hotItem) == control) m_hotItem = nullptr;
}

HWND WindowInput::ToolTipWindow() const {
    return m_tooltip && m_tooltip->GetHWND() && sys::IsWindowVisible(m_tooltip->GetHWND()) ? m_tooltip->GetHWND()
                                                                                           : nullptr;
}

void WindowInput::HideToolTip() {
    if (Hwnd()) sys::KillTimer(Hwnd(), kToolTipTimer);
    if (m_tooltip && m_tooltip->GetHWND()) m_tooltip->ShowWindow(sys::SW_HIDE);
}

void WindowInput::ShowToolTip() {
    if (Hwnd()) sys::KillTimer(Hwnd(), kToolTipTimer);
    if (!m_hot || !Hwnd()) return;
    const std::wstring text = m_hot->GetToolTip();
    if (text.empty()) return;
    if (!m_tooltip || !m_tooltip->GetHWND()) {
        m_tooltip = std::make_unique<CWindowUI>();
        m_tooltip->SetWindowClassName(L"SkarnToolTip");
        m_tooltip->SetWndStyle(sys::GWL_EXSTYLE, sys::WS_EX_TOPMOST | sys::WS_EX_TOOLWINDOW | sys::WS_EX_NOACTIVATE |
                                                     sys::WS_EX_TRANSPARENT);
        if (!m_tooltip->Create(Hwnd(), L"", 0, 0, 10, 10)) {
            m_tooltip.reset();
            return;
        }
        sys::SetWindowRole(m_tooltip->GetHWND(), sys::WindowRole::Tooltip);
    }
    CContainerUI* root = m_tooltip->GetRoot();
    root->RemoveAll();
    root->SetAttribute(L"bk.color", L"767676");
    auto* paper = new CControlUI();
    paper->SetAttribute(L"pos", L"1,1,1,1,8");
    paper->SetAttribute(L"bk.color", L"FFFFFF");
    root->Add(paper);
    auto* label = new CLabelUI();
    label->SetText(text);
    label->SetAttribute(L"pos", L"7,4,7,4,8");
    label->SetAttribute(L"txt.halign", L"left");
    root->Add(label);
    POINT at{};
    sys::GetCursorPos(&at);
    RECT work{0, 0, 1920, 1040};
    sys::MONITORINFO info;
    if (sys::GetMonitorInfoW(sys::MonitorFromPoint(at, sys::MONITOR_DEFAULTTONEAREST), &info)) work = info.rcWork;
    // One line while it fits the work area; a longer text (a long name) is as wide as the
    // work area and wraps onto more lines, so all of it shows.
    constexpr int kPadX = 14, kPadY = 8;
    const int workWidth = std::max<int>(kPadX + 20, work.right - work.left);
    const POINT extent = MeasureText(L"", text);
    int w = static_cast<int>(extent.x) + kPadX, h = static_cast<int>(extent.y) + kPadY;
    if (w > workWidth) {
        w = workWidth;
        label->SetAttribute(L"txt.wrap", L"1");
        label->SetAttribute(L"txt.valign", L"top");
        h = static_cast<int>(MeasureWrappedText(L"", text, w - kPadX).y) + kPadY;
    }
    h = std::min<int>(h, std::max<int>(kPadY, work.bottom - work.top));
    sys::LONG x = at.x, y = at.y + 20;
    if (y + h > work.bottom) y = at.y - 4 - h;
    x = std::clamp<sys::LONG>(x, work.left, std::max<sys::LONG>(work.left, work.right - w));
    y = std::clamp<sys::LONG>(y, work.top, std::max<sys::LONG>(work.top, work.bottom - h));
    sys::SetWindowPos(m_tooltip->GetHWND(), sys::HWND_TOPMOST, x, y, w, h, sys::SWP_NOACTIVATE);
    root->Resize();
    m_tooltip->Invalidate();
    m_tooltip->ShowWindow(sys::SW_SHOWNOACTIVATE);
}

void WindowInput::SetHot(CControlUI* hit) {
    if (hit != m_hot) {
        CControlUI* previous = m_hot;
        m_hot = hit;
        HideToolTip();
        if (hit && Hwnd() && !hit->GetToolTip().empty() && hit->GetAttribute(L"tooltip.visible") != L"0") {
            sys::SetTimer(Hwnd(), kToolTipTimer, kToolTipDelay, nullptr);
        }
        if (previous) {
            previous->SendEvent(UIEVENT_MOUSELEAVE);
            previous->Invalidate();
        }
        if (hit) {
            hit->SendEvent(UIEVENT_MOUSEENTER);
            hit->Invalidate();
        }
    }
    CListItemUI* item = hit ? Above<CListItemUI>(hit) : nullptr;
    if (item != m_hotItem) {
        if (m_hotItem) {
            m_hotItem->SetCheck(false, UILIST_STATE_HOT);
            m_hotItem->Invalidate();
        }
        m_hotItem = item;
        if (item) {
            item->SetCheck(true, UILIST_STATE_HOT);
            item->Invalidate();
        }
    }
}

bool WindowInput::PressScrollBar(POINT pt) {
    Root()->UpdateLayout();
    CListUI* list = ListWithBarAt(Root(), pt);
    if (!list) return false;
    m_keyList = list;
    CScrollbarUI* bar = list->GetVerticalScrollBar();
    double top = 0, height = 0;
    if (!bar->GetThumb(top, height)) return true;
    if (pt.y >= top && pt.y < top + height) {
        m_dragBar = bar;
        m_dragGrip = pt.y - top;
        sys::SetCapture(Hwnd());
        return true;
    }
    // The track above or below the thumb: one page towards the point.
    const std::int64_t page = std::max<std::int64_t>(1, bar->GetPage());
    bar->SetScrollPos(bar->GetScrollPos() + (pt.y < top ? -page : page));
    return true;
}

bool WindowInput::ScrollByKey(WPARAM key) {
    if (key != sys::VK_PRIOR && key != sys::VK_NEXT && key != sys::VK_HOME && key != sys::VK_END) return false;
    CListUI* list = m_keyList && m_keyList->IsVisible() ? m_keyList : nullptr;
    if (!list && Hwnd()) {
        POINT cursor{};
        if (sys::GetCursorPos(&cursor) && sys::ScreenToClient(Hwnd(), &cursor)) {
            if (CControlUI* hit = FindControlAt(cursor)) list = Above<CListUI>(hit);
        }
    }
    if (!list) list = FirstScrollingList(Root());
    if (!list) return false;
    CScrollbarUI* bar = list->GetVerticalScrollBar();
    const std::int64_t page = std::max<std::int64_t>(1, bar->GetPage());
    switch (key) {
        case sys::VK_PRIOR:
            bar->SetScrollPos(bar->GetScrollPos() - page);
            break;
        case sys::VK_NEXT:
            bar->SetScrollPos(bar->GetScrollPos() + page);
            break;
        case sys::VK_HOME:
            bar->SetScrollPos(0);
            break;
        default:
            bar->SetScrollPos(bar->GetScrollRange(), 7);
            break;
    }
    return true;
}

bool WindowInput::HandleMouse(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    const POINT pt{static_cast<short>(lParam & 0xFFFF), static_cast<short>((lParam >> 16) & 0xFFFF)};
    result = 0;
    switch (message) {
        case sys::WM_MOUSEMOVE: {
            if (m_dragBar) {
                m_dragBar->SetScrollPos(m_dragBar->PosForThumbTop(pt.y - m_dragGrip));
                return false;
            }
            sys::POINT cursor{};
            if (!m_tracking && sys::GetCursorPos(&cursor) && sys::WindowFromPoint(cursor) == Hwnd()) {
                // One WM_MOUSELEAVE when the pointer leaves, so hover looks and pop-ups end.
                // (Only for the real pointer: a move message made up by a program, with the
                // pointer elsewhere, would be answered by a leave at once.)
                sys::TRACKMOUSEEVENT tme;
                tme.dwFlags = sys::TME_LEAVE;
                tme.hwndTrack = Hwnd();
                m_tracking = sys::TrackMouseEvent(&tme) != 0;
            }
            CControlUI* hit = FindControlAt(pt);
            // While a button is held, only the pressed control is hot.
            if (m_pressed && hit != m_pressed) hit = nullptr;
            SetHot(hit);
            if (hit) hit->SendEvent(UIEVENT_MOUSEMOVE, wParam, lParam);
            return false;
        }
        case sys::WM_MOUSELEAVE:
            m_tracking = false;
            if (!m_pressed) SetHot(nullptr);
            return false;
        case sys::WM_LBUTTONDOWN:
        case sys::WM_LBUTTONDBLCLK: {
            // A double click is a press first, so the second of two quick clicks on a
            // button or check box is a click of its own; elsewhere on a row it then
            // activates the row.
            HideToolTip();
            if (PressScrollBar(pt)) return false;
            CControlUI* hit = FindControlAt(pt);
            m_pressed = hit;
            if (!hit) return false;
            sys::SetCapture(Hwnd());
            hit->SendEvent(UIEVENT_BUTTONDOWN, wParam, lParam);
            hit->Invalidate();
            if (CListUI* list = Above<CListUI>(hit)) m_keyList = list;
            auto* item = Above<CListItemUI>(hit);
            if (item && item->GetOwnerList()) {
                CListUI* list = item->GetOwnerList();
                list->SelectItem(list->GetListItemIndex(item));
                list->Invalidate();
            }
            if (message == sys::WM_LBUTTONDBLCLK && item && !Above<CButtonUI>(hit)) item->Activate();
            return false;
        }
        case sys::WM_LBUTTONUP: {
            if (m_dragBar) {
                m_dragBar = nullptr;
                if (sys::GetCapture() == Hwnd()) sys::ReleaseCapture();
                return false;
            }
            CControlUI* pressed = m_pressed;
            m_pressed = nullptr;
            if (sys::GetCapture() == Hwnd()) sys::ReleaseCapture();
            if (!pressed) return false;
            CControlUI* hit = FindControlAt(pt);
            if (hit == pressed) {
                pressed->SendEvent(UIEVENT_BUTTONUP, wParam, lParam);
            } else if (auto* button = dynamic_cast<CButtonUI*>(pressed)) {
                button->SetState(0);  // let go elsewhere: no click
            }
            if (m_pressed == nullptr && m_hot != hit) SetHot(hit);
            if (hit) hit->Invalidate();
            return false;
        }
        case sys::WM_TIMER:
            if (wParam != kToolTipTimer) return false;
            ShowToolTip();
            return true;
        case sys::WM_RBUTTONDOWN:
            HideToolTip();
            return false;
        case sys::WM_RBUTTONUP: {
            CControlUI* hit = FindControlAt(pt);
            if (!hit) return false;
            // Anywhere in a list is a context request of the list itself.
            if (CListUI* list = Above<CListUI>(hit))
                list->ContextMenu(0, 0);
            else
                hit->SendEvent(UIEVENT_CONTEXTMENU, 0, 0);
            return false;
        }
        case sys::WM_MOUSEWHEEL: {
            POINT client{static_cast<short>(lParam & 0xFFFF), static_cast<short>((lParam >> 16) & 0xFFFF)};
            sys::ScreenToClient(Hwnd(), &client);
            CControlUI* hit = FindControlAt(client);
            CListUI* list = hit ? Above<CListUI>(hit) : nullptr;
            if (!list) return false;
            m_keyList = list;
            const int delta = static_cast<short>((wParam >> 16) & 0xFFFF);
            CScrollbarUI* bar = list->GetVerticalScrollBar();
            bar->SetScrollPos(bar->GetScrollPos() - delta * RowStep(list) / sys::WHEEL_DELTA);
            return true;
        }
        case sys::WM_SETCURSOR: {
            CControlUI* over = m_hot;
            const bool hand = over && over->IsEnabled() && sys::EqualsNoCase(over->GetAttribute(L"cursor"), L"hand");
            sys::SetCursor(sys::LoadCursorW(nullptr, hand ? sys::IDC_HAND : sys::IDC_ARROW));
            result = 1;
            return true;
        }
        case sys::WM_NCHITTEST: {
            // The caption strip moves the frameless window, except over its buttons.
            long long caption = 0;
            if (!ParseInt(Root()->GetAttribute(L"caption"), caption) || caption <= 0) return false;
            POINT client{static_cast<short>(lParam & 0xFFFF), static_cast<short>((lParam >> 16) & 0xFFFF)};
            sys::ScreenToClient(Hwnd(), &client);
            if (client.y < 0 || client.y >= caption) return false;
            CControlUI* hit = FindControlAt(client);
            if (hit && Above<CButtonUI>(hit)) return false;
            // Over the caption the pointer is outside the client area and no move message
            // comes: the control it came from is left here, or its hover look and the
            // pop-ups that follow it would stay.
            if (!m_pressed) SetHot(nullptr);
            result = sys::HTCAPTION;
            return true;
        }
        default:
            return false;
    }
}

}  // namespace skarn_detail
