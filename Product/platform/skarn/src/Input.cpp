// Real input on a window of the library: hit testing turns the window's mouse messages
// into the controls' events and notifications, keeps hover and pressed looks, sets the
// cursor, scrolls tables with the wheel and lets the caption strip move the window.
#include <algorithm>
#include <vector>

#include "Layout.h"
#include "Looks.h"
#include "Resources.h"
#include "sys/text.h"
#include "skarn/CListUI.h"
#include "skarn/CWindowUI.h"
#include "sys/input.h"
#include "sys/screen.h"

namespace skarn_detail {
// One WHEEL_DELTA notch scrolls the list by this many pixels (see the WM_MOUSEWHEEL case).
constexpr int kWheelStep = 40;  // pixels per notch
// Timer id recognised in WM_TIMER, so the window's other timers pass through untouched.
constexpr sys::UINT_PTR kToolTipTimer = 0x534B4E02;
constexpr sys::UINT kToolTipDelay = 500;  // ms the mouse rests before a tooltip shows

namespace {

// Half-open: the right and bottom edges are outside, so two controls sharing an edge never both
// contain the point.
bool Contains(const RECT& rc, POINT pt) {
    return pt.x >= rc.left && pt.x < rc.right && pt.y >= rc.top && pt.y < rc.bottom;
}

}  // namespace

// Returns the deepest visible, mouse-enabled control under pt. A hidden container, or a point
// outside it, excludes all of its children. When no child is hit, a container returns itself if it
// is mouse-enabled, otherwise null.
CControlUI* HitTest(CControlUI* c, POINT pt) {
    if (c == nullptr || !c->IsVisible() || !Contains(c->GetPos(), pt)) return nullptr;
    if (CContainerUI* container = c->AsContainer()) {
        auto* list = dynamic_cast<CListUI*>(c);
        // Lays out a list that needs it first, so ItemsInView and the item positions are current
        // before testing.
        if (list && list->NeedsLayout()) LayoutChildren(list);
        if (list != nullptr && list->KnowsItemsInView()) {
            // Only the items of the view can be under the point; later ones lie on top.
            const auto& items = list->ItemsInView();
            for (auto it = items.rbegin(); it != items.rend(); ++it) {
                if (CControlUI* hit = HitTest(*it, pt)) return hit;
            }
            // HoldsOnlyItems starts the loop at -1 so it never runs; otherwise the list's non-item
            // children are tested from last to first, and items are skipped because the view loop
            // above has covered them.
            for (int i = list->HoldsOnlyItems() ? -1 : container->GetCount() - 1; i >= 0; --i) {
                CControlUI* child = container->GetItemAt(i);
                if (dynamic_cast<CListItemUI*>(child) != nullptr) continue;
                if (CControlUI* hit = HitTest(child, pt)) return hit;
            }
            return c->IsMouseEnabled() ? c : nullptr;
        }
        const auto* item = dynamic_cast<CListItemUI*>(c);
        // For an item whose owner list knows its view, child list items are left out here; the
        // list's own branch tests the items of its view.
        const bool childItemsElsewhere =
            item != nullptr && item->GetOwnerList() != nullptr && item->GetOwnerList()->KnowsItemsInView();
        std::vector<CControlUI*> order;
        for (int i = 0; i < container->GetCount(); ++i) {
            CControlUI* child = container->GetItemAt(i);
            if (!childItemsElsewhere || dynamic_cast<CListItemUI*>(child) == nullptr) order.push_back(child);
        }
        // Stable sort, then reverse traversal: the highest z wins, and among equal z the later
        // child wins. Example: A(z0), B(z1), C(z0) sort to A,C,B and are tested B, C, A.
        std::stable_sort(order.begin(), order.end(),
                         [](CControlUI* a, CControlUI* b) { return a->GetZOrder() < b->GetZOrder(); });
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            if (CControlUI* hit = HitTest(*it, pt)) return hit;
        }
    }
    return c->IsMouseEnabled() ? c : nullptr;
}

// The nearest control of type T, starting with c itself and walking up through parents; null when
// there is none.
template <class T>
T* Above(CControlUI* c) {
    for (CControlUI* at = c; at; at = at->GetParent()) {
        if (auto* found = dynamic_cast<T*>(at)) return found;
    }
    return nullptr;
}

}  // namespace skarn_detail

using skarn_detail::Above;

CControlUI* CWindowUI::FindControlAt(POINT pt) const { return skarn_detail::HitTest(m_pRoot, pt); }

// Clears the hover, pressed and hot-item pointers that refer to a control being destroyed, so
// later mouse messages never reach it.
void CWindowUI::ForgetControl(CControlUI* control) {
    if (m_hot == control) m_hot = nullptr;
    if (m_pressed == control) m_pressed = nullptr;
    if (static_cast<CControlUI*>(m_hotItem) == control) m_hotItem = nullptr;
}

HWND CWindowUI::GetToolTipWindow() const {
    // Null when there is no tooltip window or it is hidden.
    return m_tooltip && m_tooltip->GetHWND() && sys::IsWindowVisible(m_tooltip->GetHWND()) ? m_tooltip->GetHWND()
                                                                                           : nullptr;
}

void CWindowUI::HideToolTip() {
    // Kills the pending timer as well, so a tooltip already scheduled never appears after being
    // hidden.
    if (m_hWnd) sys::KillTimer(m_hWnd, skarn_detail::kToolTipTimer);
    if (m_tooltip && m_tooltip->GetHWND()) m_tooltip->ShowWindow(sys::SW_HIDE);
}

void CWindowUI::ShowToolTip() {
    if (m_hWnd) sys::KillTimer(m_hWnd, skarn_detail::kToolTipTimer);
    if (!m_hot || !m_hWnd) return;
    const std::wstring text = m_hot->GetToolTip();
    if (text.empty()) return;
    // The tooltip window is created on first need and reused; if Create fails it is dropped and
    // tried again next time.
    if (!m_tooltip || !m_tooltip->GetHWND()) {
        m_tooltip = std::make_unique<CWindowUI>();
        m_tooltip->SetWindowClassName(L"SkarnToolTip");
        m_tooltip->SetWndStyle(sys::GWL_EXSTYLE, sys::WS_EX_TOPMOST | sys::WS_EX_TOOLWINDOW | sys::WS_EX_NOACTIVATE |
                                                     sys::WS_EX_TRANSPARENT);
        if (!m_tooltip->Create(m_hWnd, L"", 0, 0, 10, 10)) {
            m_tooltip.reset();
            return;
        }
    }
    // Content is rebuilt on each show: a grey root behind a white label inset by 1 pixel, which
    // leaves a one-pixel border.
    CContainerUI* root = m_tooltip->GetRoot();
    root->RemoveAll();
    root->SetAttribute(L"bk.color", L"767676");
    auto* label = new CLabelUI();
    label->SetText(text);
    label->SetAttribute(L"pos", L"1,1,1,1,8");
    label->SetAttribute(L"bk.color", L"FFFFFF");
    label->SetAttribute(L"txt.halign", L"center");
    root->Add(label);
    const POINT extent = skarn_detail::MeasureText(L"", text);
    // Text extent plus padding: 100 by 16 gives a 114 by 24 window.
    const int w = static_cast<int>(extent.x) + 14, h = static_cast<int>(extent.y) + 8;
    POINT at{};
    sys::GetCursorPos(&at);
    // Work area used when the monitor query fails.
    RECT work{0, 0, 1920, 1040};
    sys::MONITORINFO info;
    if (sys::GetMonitorInfoW(sys::MonitorFromPoint(at, sys::MONITOR_DEFAULTTONEAREST), &info)) work = info.rcWork;
    sys::LONG x = at.x, y = at.y + 20;
    // Shown 20 pixels below the cursor, and above it when it would pass the work area's bottom.
    // Example: bottom 1040, cursor y 1030, h 24: 1050+24 passes 1040, so y = 1030-4-24 = 1002.
    if (y + h > work.bottom) y = at.y - 4 - h;
    // The max keeps the upper bound at or above the lower one, so a window wider or taller than
    // the work area is pinned to its left or top edge.
    x = std::clamp<sys::LONG>(x, work.left, std::max<sys::LONG>(work.left, work.right - w));
    y = std::clamp<sys::LONG>(y, work.top, std::max<sys::LONG>(work.top, work.bottom - h));
    sys::SetWindowPos(m_tooltip->GetHWND(), sys::HWND_TOPMOST, x, y, w, h, sys::SWP_NOACTIVATE);
    // Resized after SetWindowPos so the label is laid out at the new size.
    root->Resize();
    m_tooltip->Invalidate();
    m_tooltip->ShowWindow(sys::SW_SHOWNOACTIVATE);
}

void CWindowUI::SetHot(CControlUI* hit) {
    if (hit != m_hot) {
        CControlUI* previous = m_hot;
        m_hot = hit;
        // Any tooltip is hidden and the delay timer restarted only when the control has tooltip
        // text and tooltip.visible is not "0".
        HideToolTip();
        if (hit && m_hWnd && !hit->GetToolTip().empty() && hit->GetAttribute(L"tooltip.visible") != L"0") {
            sys::SetTimer(m_hWnd, skarn_detail::kToolTipTimer, skarn_detail::kToolTipDelay, nullptr);
        }
        // The old control gets its leave event before the new one gets its enter event.
        if (previous) {
            previous->SendEvent(UIEVENT_MOUSELEAVE);
            previous->Invalidate();
        }
        if (hit) {
            hit->SendEvent(UIEVENT_MOUSEENTER);
            hit->Invalidate();
        }
    }
    // Runs even when the hot control is unchanged: the enclosing list item carries
    // UILIST_STATE_HOT, and moving between two controls of one item leaves that item's state
    // alone.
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

// Returns true only for messages it answers itself (tooltip timer, wheel over a list, cursor,
// caption hit test), with result set; the rest it observes and returns false.
bool CWindowUI::HandleMouse(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    // Coordinates are taken as signed 16-bit values so that points left of or above the window,
    // seen during capture, stay negative.
    const POINT pt{static_cast<short>(lParam & 0xFFFF), static_cast<short>((lParam >> 16) & 0xFFFF)};
    result = 0;
    switch (message) {
        case sys::WM_MOUSEMOVE: {
            sys::POINT cursor{};
            if (!m_tracking && sys::GetCursorPos(&cursor) && sys::WindowFromPoint(cursor) == m_hWnd) {
                // One WM_MOUSELEAVE when the pointer leaves, so hover looks and pop-ups end.
                // (Only for the real pointer: a move message made up by a program, with the
                // pointer elsewhere, would be answered by a leave at once.)
                sys::TRACKMOUSEEVENT tme;
                tme.dwFlags = sys::TME_LEAVE;
                tme.hwndTrack = m_hWnd;
                m_tracking = sys::TrackMouseEvent(&tme) != 0;
            }
            CControlUI* hit = FindControlAt(pt);
            // While a button is held, only the pressed control is hot.
            if (m_pressed && hit != m_pressed) hit = nullptr;
            SetHot(hit);
            // The move event goes out after SetHot, so a control receives enter before move.
            if (hit) hit->SendEvent(UIEVENT_MOUSEMOVE, wParam, lParam);
            return false;
        }
        case sys::WM_MOUSELEAVE:
            m_tracking = false;
            // While a button is held the hover stays put until button up.
            if (!m_pressed) SetHot(nullptr);
            return false;
        case sys::WM_LBUTTONDOWN: {
            HideToolTip();
            CControlUI* hit = FindControlAt(pt);
            // Set even when nothing is hit. Capture makes button up arrive here even when released
            // outside the window.
            m_pressed = hit;
            if (hit) {
                sys::SetCapture(m_hWnd);
                hit->SendEvent(UIEVENT_BUTTONDOWN, wParam, lParam);
                hit->Invalidate();
                // A press anywhere inside a list item selects that item in its owner list.
                if (auto* item = Above<CListItemUI>(hit); item && item->GetOwnerList()) {
                    CListUI* list = item->GetOwnerList();
                    list->SelectItem(list->GetListItemIndex(item));
                    list->Invalidate();
                }
            }
            return false;
        }
        case sys::WM_LBUTTONUP: {
            CControlUI* pressed = m_pressed;
            // Cleared before any event is sent, so handlers see no pressed control.
            m_pressed = nullptr;
            if (sys::GetCapture() == m_hWnd) sys::ReleaseCapture();
            if (!pressed) return false;
            CControlUI* hit = FindControlAt(pt);
            if (hit == pressed) {
                pressed->SendEvent(UIEVENT_BUTTONUP, wParam, lParam);
            } else if (auto* button = dynamic_cast<CButtonUI*>(pressed)) {
                button->SetState(0);  // let go elsewhere: no click
            }
            // Hover was frozen while pressed, so it now moves to the control under the pointer.
            if (m_pressed == nullptr && m_hot != hit) SetHot(hit);
            if (hit) hit->Invalidate();
            return false;
        }
        case sys::WM_LBUTTONDBLCLK: {
            CControlUI* hit = FindControlAt(pt);
            // A double click on a button does not activate the item around it.
            if (hit && !dynamic_cast<CButtonUI*>(hit)) {
                if (auto* item = Above<CListItemUI>(hit)) item->Activate();
            }
            return false;
        }
        case sys::WM_TIMER:
            // Other timers fall through with false.
            if (wParam != skarn_detail::kToolTipTimer) return false;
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
            // The wheel message gives screen coordinates, so they are converted before hit
            // testing.
            POINT client{static_cast<short>(lParam & 0xFFFF), static_cast<short>((lParam >> 16) & 0xFFFF)};
            sys::ScreenToClient(m_hWnd, &client);
            CControlUI* hit = FindControlAt(client);
            CListUI* list = hit ? Above<CListUI>(hit) : nullptr;
            if (!list) return false;
            const int delta = static_cast<short>((wParam >> 16) & 0xFFFF);
            CScrollbarUI* bar = list->GetVerticalScrollBar();
            // Example: one forward notch, delta 120, gives 120*40/120 = 40, and the position drops
            // by 40; delta -240 raises it by 80.
            bar->SetScrollPos(bar->GetScrollPos() - delta * skarn_detail::kWheelStep / sys::WHEEL_DELTA);
            return true;
        }
        case sys::WM_SETCURSOR: {
            CControlUI* over = m_hot;
            // The hand cursor shows only over an enabled hot control whose cursor attribute is
            // "hand" in any case; result 1 marks the cursor as set.
            const bool hand = over && over->IsEnabled() && sys::EqualsNoCase(over->GetAttribute(L"cursor"), L"hand");
            sys::SetCursor(sys::LoadCursorW(nullptr, hand ? sys::IDC_HAND : sys::IDC_ARROW));
            result = 1;
            return true;
        }
        case sys::WM_NCHITTEST: {
            // The caption strip moves the frameless window, except over its buttons.
            long long caption = 0;
            // The root's caption attribute gives the height of the strip at the top; a missing,
            // zero or negative value turns the strip off.
            if (!skarn_detail::ParseInt(m_pRoot->GetAttribute(L"caption"), caption) || caption <= 0) return false;
            POINT client{static_cast<short>(lParam & 0xFFFF), static_cast<short>((lParam >> 16) & 0xFFFF)};
            sys::ScreenToClient(m_hWnd, &client);
            // Only points with 0 <= y < caption count.
            if (client.y < 0 || client.y >= caption) return false;
            CControlUI* hit = FindControlAt(client);
            if (hit && Above<CButtonUI>(hit)) return false;
            // Over the caption the pointer is outside the client area and no move message
            // comes: the control it came from is left here, or its hover look and the
            // pop-ups that follow it would stay.
            if (!m_pressed) SetHot(nullptr);
            // HTCAPTION makes the system treat the point as a title bar, so dragging moves the
            // window.
            result = sys::HTCAPTION;
            return true;
        }
        default:
            return false;
    }
}
