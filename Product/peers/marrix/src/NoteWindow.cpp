/*
 * Shows small topmost, non-activating pop-ups, with one reusable window per note kind kept in a
 * slot and guarded by a recursive lock. ShowNote finds an owner window and, when called from
 * another thread, re-runs itself on the owner's thread. It then replaces the slot's window if the
 * owner changed or the window is gone, creates it at the size SizeFor computes, places it through
 * Position and Place, fills its controls and shows it. HideNote hides the window on its own
 * thread, re-posting itself when called from elsewhere. The toast's timer and the comparison
 * note's close button both end in HideNote.
 */
#include "NoteWindow.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "skarn/CWindowUI.h"
#include "skarn/Render.h"
#include "sys/screen.h"
#include "sys/text.h"
#include "sys/window_role.h"

namespace marrix_detail {
namespace {

// Timer id that WindowProc checks to tell the hide timer from other timers.
constexpr sys::UINT_PTR kHideTimer = 0x4D524E01;
constexpr sys::UINT kToastMs = 3000;
constexpr int kMaxTextWidth = 300;
constexpr int kPad = 10;
constexpr int kGap = 6;
constexpr int kCloseSize = 20;

// Colours are hex strings handed to bk.color and txt.textcolor. closeButton adds a close button
// and widens the note by kCloseSize. A hideAfterMs of 0 means the note stays until it is hidden.
struct Look {
    const wchar_t* frame;
    const wchar_t* fill;
    const wchar_t* text;
    bool closeButton;
    sys::UINT hideAfterMs;
};

Look LookOf(NoteKind kind) {
    switch (kind) {
        case NoteKind::Toast:
            return Look{L"333333", L"333333", L"FFFFFF", false, kToastMs};
        case NoteKind::TipBox:
            return Look{L"D0C48A", L"FFFBE6", L"333333", false, 0};
        case NoteKind::Compare:
            return Look{L"B4B4B4", L"FFFFFF", L"333333", true, 0};
    }
    // Reached only for a value outside the enum.
    return Look{L"B4B4B4", L"FFFFFF", L"333333", false, 0};
}

class NoteWindow : public CWindowUI {
public:
    explicit NoteWindow(NoteKind kind) : m_kind(kind) {
        SetWindowClassName(L"MarrixNote");
        SetWndStyle(sys::GWL_EXSTYLE, sys::WS_EX_TOPMOST | sys::WS_EX_TOOLWINDOW | sys::WS_EX_NOACTIVATE);
    }

    // Rebuilds all content on each call. The root is painted in the frame colour and the inner
    // container is inset 1 px in the fill colour, which leaves a 1 px border. The label sits kPad
    // from the outer edge, and its right inset also reserves the close button; for Compare, right
    // is 30 and the label pos is "9,9,29,9,8".
    void Fill(const std::wstring& text) {
        const Look look = LookOf(m_kind);
        CContainerUI* root = GetRoot();
        root->RemoveAll();
        root->SetAttribute(L"bk.color", look.frame);
        auto* inner = new CContainerUI();
        inner->SetAttribute(L"pos", L"1,1,1,1,8");
        inner->SetAttribute(L"bk.color", look.fill);
        // Only the close button is left mouse-enabled among the added controls.
        inner->SetMouseEnabled(false);
        root->Add(inner);
        auto* label = new CLabelUI();
        label->SetId(L"noteText");
        label->SetText(text);
        const int right = kPad + (look.closeButton ? kCloseSize : 0);
        label->SetAttribute(L"pos", std::to_wstring(kPad - 1) + L"," + std::to_wstring(kPad - 1) + L"," +
                                        std::to_wstring(right - 1) + L"," + std::to_wstring(kPad - 1) + L",8");
        label->SetAttribute(L"txt.textcolor", look.text);
        label->SetAttribute(L"txt.wrap", L"1");
        label->SetMouseEnabled(false);
        inner->Add(label);
        if (look.closeButton) {
            auto* close = new CButtonUI();
            close->SetId(L"noteClose");
            close->SetText(L"\u00D7");
            close->SetAttribute(L"pos", L"-" + std::to_wstring(kCloseSize + 2) + L",2," + std::to_wstring(kCloseSize) +
                                            L"," + std::to_wstring(kCloseSize) + L",1");
            close->SetAttribute(L"cursor", L"hand");
            root->Add(close);
        }
        // The layout is recomputed for the new children before the repaint is requested.
        root->Resize();
        Invalidate();
    }

    // Width and height the text asks for, wrapped at the widest line a note takes.
    static sys::POINT SizeFor(NoteKind kind, const std::wstring& text) {
        // lineHeight never drops below 16. Each '\n'-separated line is measured, and an empty line
        // is measured as " " so it still takes a row. A line's width is capped at kMaxTextWidth
        // and counts as ceil(width/300) rows. For example, lines of 450 and 120 px give widest 300
        // and 3 rows, so the size is 322 by 68 at a 16 px height; the +2 covers the 1 px frame on
        // each side.
        int widest = 0, lines = 0, lineHeight = 16;
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = text.find(L'\n', start);
            const std::wstring line = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
            const POINT extent = skarn::MeasureText(L"", line.empty() ? L" " : line);
            lineHeight = std::max<int>(lineHeight, extent.y);
            widest = std::max<int>(widest, std::min<int>(extent.x, kMaxTextWidth));
            lines += std::max(1, static_cast<int>((extent.x + kMaxTextWidth - 1) / kMaxTextWidth));
            if (end == std::wstring::npos) break;
            start = end + 1;
        }
        const int close = LookOf(kind).closeButton ? kCloseSize : 0;
        return sys::POINT{widest + 2 * kPad + close + 2, lines * lineHeight + 2 * kPad};
    }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == sys::WM_TIMER && wParam == kHideTimer) {
            // The timer is killed first so it fires only once per show.
            sys::KillTimer(GetHWND(), kHideTimer);
            HideNote(m_kind);
            return 0;
        }
        return CWindowUI::WindowProc(message, wParam, lParam);
    }

    bool ProcessNotify(TNotifyUI* n) override {
        if (n->nType == UINOTIFY_CLICK && n->pSender && n->pSender->GetId() == L"noteClose") {
            HideNote(m_kind);
            return true;
        }
        // Every other notification is left to the default handling.
        return false;
    }

    NoteKind Kind() const { return m_kind; }

private:
    NoteKind m_kind;
};

// owner is stored as a handle and looked up with FromHandle each time, so a destroyed owner reads
// as null. text is kept for sizing in Position and for NoteText. shown is separate because a
// hidden window stays in the slot for reuse.
struct Slot {
    std::unique_ptr<NoteWindow> window;
    sys::HWND owner = nullptr;
    std::wstring text;
    bool shown = false;
};

// Recursive: showing sends messages to the note, whose handlers may hide it.
std::recursive_mutex g_lock;
// Allocated once and never deleted; it is indexed by the enum's value, 0 to 2.
std::array<Slot, 3>& Slots() {
    static auto* slots = new std::array<Slot, 3>();
    return *slots;
}
Slot& SlotOf(NoteKind kind) { return Slots()[static_cast<std::size_t>(kind)]; }

sys::RECT ScreenRectOf(CWindowUI* owner, CControlUI* anchor) {
    sys::RECT win{};
    sys::GetWindowRect(owner->GetHWND(), &win);
    // An anchor in a different window is ignored and the whole owner rectangle is used.
    if (!anchor || anchor->GetWindow() != owner) return win;
    const sys::RECT& rc = anchor->GetPos();
    // Offsets the anchor by the window's origin: a window at (100,200) and an anchor at
    // (10,20,60,40) give (110,220,160,240).
    return sys::RECT{win.left + rc.left, win.top + rc.top, win.left + rc.right, win.top + rc.bottom};
}

// Where a note of that size goes for its anchor rectangle, inside the work area.
sys::RECT Place(NoteKind kind, const sys::RECT& a, sys::POINT size) {
    // Fallback work area used when the monitor information cannot be read.
    sys::RECT work{0, 0, 1920, 1040};
    sys::MONITORINFO info;
    if (sys::GetMonitorInfoW(sys::MonitorFromRect(&a, sys::MONITOR_DEFAULTTONEAREST), &info)) work = info.rcWork;
    const sys::LONG w = size.x, h = size.y;
    sys::LONG x = 0, y = 0;
    switch (kind) {
        case NoteKind::Toast:  // over the middle of the anchor
            x = a.left + (a.right - a.left - w) / 2;
            y = a.top + (a.bottom - a.top - h) / 2;
            break;
        case NoteKind::TipBox:  // below the anchor, above it when there is no room
            x = a.left;
            y = a.bottom + kGap;
            // Flips above the anchor when the note would pass the work area's bottom.
            if (y + h > work.bottom) y = a.top - kGap - h;
            break;
        case NoteKind::Compare:  // beside the window, on its left when there is no room
            x = a.right + kGap;
            y = a.top;
            if (x + w > work.right) x = a.left - kGap - w;
            break;
    }
    // The max keeps the upper bound at least the lower one when the note is larger than the work
    // area, which pins it to the left or top edge. With a work area spanning 0 to 1920 and w =
    // 322, an x of 1800 becomes 1598.
    x = std::clamp<sys::LONG>(x, work.left, std::max<sys::LONG>(work.left, work.right - w));
    y = std::clamp<sys::LONG>(y, work.top, std::max<sys::LONG>(work.top, work.bottom - h));
    return sys::RECT{x, y, x + w, y + h};
}

// Tries an explicit owner handle, then the anchor's window, then the main window, in that order.
CWindowUI* OwnerFor(const NoteRequest& request) {
    if (CWindowUI* window = CWindowUI::FromHandle(request.owner)) return window;
    if (request.anchor && request.anchor->GetWindow()) return request.anchor->GetWindow();
    return CWindowUI::GetMainWindow();
}

// The anchor is used only while the note is placed: rows and their controls come and go.
void Position(Slot& slot, NoteKind kind, CControlUI* anchor) {
    // Does nothing if the owner or the note window is gone. slot.text must already hold the new
    // text, because the size is taken from it.
    CWindowUI* owner = CWindowUI::FromHandle(slot.owner);
    if (!owner || !slot.window || !slot.window->GetHWND()) return;
    const sys::RECT rc = Place(kind, ScreenRectOf(owner, anchor), NoteWindow::SizeFor(kind, slot.text));
    sys::SetWindowPos(slot.window->GetHWND(), sys::HWND_TOPMOST, rc.left, rc.top, rc.right - rc.left,
                      rc.bottom - rc.top, sys::SWP_NOACTIVATE);
}

}  // namespace

void ShowNote(const NoteRequest& request) {
    CWindowUI* owner = OwnerFor(request);
    if (!owner || !owner->GetHWND()) return;
    // The copy carries the resolved owner handle, so the retry finds the same owner.
    if (!owner->IsWindowThread()) {
        // Controls and windows change only on their own thread: the note is made there.
        NoteRequest copy = request;
        copy.owner = owner->GetHWND();
        copy.anchor = nullptr;  // another thread's control pointer is not carried across
        owner->RunOnWindowThread([copy] { ShowNote(copy); });
        return;
    }
    // Declared before the lock guard so that a replaced window is destroyed after the lock is
    // released.
    std::unique_ptr<NoteWindow> old;
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    Slot& slot = SlotOf(request.kind);
    // A window made for a different owner, or one whose handle is gone, is dropped and rebuilt.
    if (slot.window && (slot.owner != owner->GetHWND() || !slot.window->GetHWND())) old = std::move(slot.window);
    slot.owner = owner->GetHWND();
    slot.text = request.text;
    if (!slot.window) {
        auto window = std::make_unique<NoteWindow>(request.kind);
        const sys::POINT size = NoteWindow::SizeFor(request.kind, request.text);
        // If creation fails, the slot keeps the new owner and text but has no window, and shown is
        // not changed.
        if (!window->Create(slot.owner, L"", 0, 0, size.x, size.y)) return;
        sys::SetWindowRole(window->GetHWND(), sys::WindowRole::Notification);
        slot.window = std::move(window);
    }
    Position(slot, request.kind, request.anchor);
    slot.window->Fill(request.text);
    slot.window->ShowWindow(sys::SW_SHOWNOACTIVATE);
    slot.shown = true;
    const sys::UINT hide = LookOf(request.kind).hideAfterMs;
    // Calling SetTimer again with the same id restarts the countdown, so a repeated toast stays
    // for the full time.
    if (hide) sys::SetTimer(slot.window->GetHWND(), kHideTimer, hide, nullptr);
}

void HideNote(NoteKind kind) {
    CWindowUI* window = nullptr;
    {
        std::lock_guard<std::recursive_mutex> hold(g_lock);
        Slot& slot = SlotOf(kind);
        // Without a live window there is nothing to hide, and only the flag is cleared.
        if (!slot.window || !slot.window->GetHWND()) {
            slot.shown = false;
            return;
        }
        window = slot.window.get();
        if (window->IsWindowThread()) {
            slot.shown = false;
            slot.text.clear();
            window->ShowWindow(sys::SW_HIDE);
            return;
        }
    }
    // Runs after the lock is released, and the slot is checked again on the window's thread.
    window->RunOnWindowThread([kind] { HideNote(kind); });
}

void PlaceNoteAgain(NoteKind kind, sys::HWND owner) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    Slot& slot = SlotOf(kind);
    // Acts only on a note that is shown for this owner and only on the note's own thread. With a
    // null anchor, the note is placed against the owner window's rectangle.
    if (!slot.shown || slot.owner != owner || !slot.window || !slot.window->IsWindowThread()) return;
    Position(slot, kind, nullptr);
}

sys::HWND NoteWindowOf(NoteKind kind) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    const Slot& slot = SlotOf(kind);
    // A hidden note reports null even though its window is kept.
    return slot.shown && slot.window ? slot.window->GetHWND() : nullptr;
}

std::wstring NoteText(NoteKind kind) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    const Slot& slot = SlotOf(kind);
    return slot.shown ? slot.text : std::wstring();
}

}  // namespace marrix_detail
