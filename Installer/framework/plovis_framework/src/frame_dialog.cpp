// Windows a page opens ("open_frame"), modal dialogs and the shake of a dialog whose
// disabled parent was clicked.
#include <chrono>
#include <cmath>
#include <ctime>
#include <random>
#include <thread>

#include "plovis/plovis_frame.h"
#include "setupbase/code_change.h"
#include "setupbase/json_read.h"
#include "setupbase/log_bridge.h"
#include "sys/window_role.h"

namespace Plovis {

namespace {

// Unit name reported by the assertion in open_frame.
constexpr const char* kUnit = "Plovis_frame";
// A new shake may start only 1500 ms after the previous one began; each shake lasts 500 ms in 30
// ms steps, with offsets of up to 40 px.
constexpr std::uint32_t kShakePauseMs = 1500;
constexpr std::uint32_t kShakeLengthMs = 500;
constexpr std::uint32_t kShakeStepMs = 30;
constexpr int kShakeAmplitude = 40;

class SteadyShakeClock : public ShakeClock {
public:
    // Milliseconds of the steady clock truncated to 32 bits; unsigned differences stay correct
    // across a wrap.
    std::uint32_t Now() override {
        return static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }
    void Sleep(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

std::mutex g_clockLock;
// Replaced only under g_clockLock; CurrentClock copies the shared pointer, so a running shake
// keeps its clock even if the slot changes.
std::shared_ptr<ShakeClock>& ClockSlot() {
    static std::shared_ptr<ShakeClock> clock = std::make_shared<SteadyShakeClock>();
    return clock;
}

std::shared_ptr<ShakeClock> CurrentClock() {
    std::lock_guard<std::mutex> guard(g_clockLock);
    return ClockSlot();
}

}  // namespace

std::shared_ptr<ShakeClock> RealShakeClock() { return std::make_shared<SteadyShakeClock>(); }

void frame::SetShakeClock(std::shared_ptr<ShakeClock> clock) {
    std::lock_guard<std::mutex> guard(g_clockLock);
    // A null clock restores the steady one.
    ClockSlot() = clock ? std::move(clock) : std::make_shared<SteadyShakeClock>();
}

// Expects [name, url, options]. Replies false for bad arguments, for a single frame that already
// exists, or when the window cannot be created, and true for a non-modal window. A modal window's
// reply is held until EndModal.
void frame::open_frame(const Json::Value& a, ReplyId reply) {
    view* v = m_pView;
    if (!a[0].isString() || !a[1].isString()) return Reply(reply, false);
    setup::LogFunc(L"FUNCTION: %s(mode.to_string(CVT_JSON_LITERAL).c_str()=%s)", L"Plovis::frame::open_frame",
                   CCodeChange::UTF8toUTF16(setup::JsonWrite(a[2])).c_str());
    const std::string nameArg = a[0].asString();
    const FrameOptions o = FrameOptions::Read(a[2], nameArg);

    if (o.single) {
        // For a single frame the existing window is brought to the front instead.
        if (auto existing = v->find_frame_by_name(o.id)) {
            ForceForeground(existing->GetHwnd());
            return Reply(reply, false);
        }
    }
    sys::HWND owner = nullptr;
    bool modal = false;
    // A parent makes the window modal only when a frame of that name exists; an owner only owns
    // it.
    if (o.parent) {
        if (auto p = v->find_frame_by_name(*o.parent)) {
            owner = p->GetHwnd();
            modal = true;
        }
    }
    if (!owner && o.owner) {
        if (auto p = v->find_frame_by_name(*o.owner)) owner = p->GetHwnd();
    }
    const FrameWindowStyle style = FrameStyleFor(o, owner != nullptr);
    const std::wstring title = CCodeChange::UTF8toUTF16(nameArg);
    // Created at zero size; ShowWhenSized shows it once it has a size.
    const sys::HWND hwnd = sys::CreateWindowExW(style.exStyle, kFrameClassName, title.c_str(), style.style, 0, 0, 0, 0,
                                                owner, nullptr, v->instance(), nullptr);
    if (hwnd == nullptr) return Reply(reply, false);
    // A page's window is a dialog to the window manager; the one that holds its parent is
    // marked modal, so the parent is not offered while it is up.
    sys::SetWindowRole(hwnd, modal ? sys::WindowRole::ModalDialog : sys::WindowRole::Dialog);

    WindowHints hints = HintsForWindow(style.exStyle, style.style, owner);
    // Minimum and maximum sizes go into the hints only for a resizable window.
    if (o.resize) {
        hints.minWidth = o.minWidth;
        hints.minHeight = o.minHeight;
        hints.maxWidth = o.maxWidth;
        hints.maxHeight = o.maxHeight;
    }
    Engine()->ApplyWindowHints(hwnd, hints);

    const std::wstring url = CCodeChange::UTF8toUTF16(a[1].asString());
    std::shared_ptr<frame> child;
    // With parameters, the frame is built here so the parameters are set before attach loads the
    // page.
    if (o.hasParams) {
        child = std::make_shared<frame>();
        child->SetName(o.id);
        // The opener's functions inside the parameters stay the opener's.
        child->SetParams(WithFunctionOwner(o.params, reinterpret_cast<std::uintptr_t>(m_hwnd)));
        child->SetView(v);
        if (!child->attach(url, hwnd)) child.reset();
    } else {
        child = v->create_frame(o.id, hwnd, url);
    }
    if (style.toolwindow) {
        sys::SetWindowLongW(hwnd, sys::GWL_EXSTYLE,
                            sys::GetWindowLongW(hwnd, sys::GWL_EXSTYLE) | sys::WS_EX_TOOLWINDOW);
    }
    if (child) {
        child->ShowShadow(o.shadow, o.shadowParam);
        child->SetAllowShake(o.allowshake);
        if (o.resize) child->EnableResize();
        child->SetLimits(o.minWidth, o.minHeight, o.maxWidth, o.maxHeight);
    } else {
        SETUP_ASSERT_FAILED(kUnit, "pFrame");
    }
    // A disabled frame is shown without taking activation.
    const int cmdShow = o.disable ? sys::SW_SHOWNOACTIVATE : sys::SW_SHOW;
    if (child) {
        child->ShowWhenSized(cmdShow);
    } else {
        sys::ShowWindow(hwnd, cmdShow);
        if (sys::IsWindow(hwnd)) ForceForeground(hwnd);
    }

    if (!modal) return Reply(reply, true);
    // A modal window without a frame gets undefined at once rather than a held reply.
    if (!child || !sys::IsWindow(hwnd)) return ReplyUndefined(reply);
    // No nested loop: the opener's Promise is answered when the dialog is gone.
    child->BeginModal(owner, shared_from_this(), reply);
}

void frame::BeginModal(sys::HWND parent, const std::shared_ptr<frame>& opener, ReplyId reply) {
    m_modalParent = parent;
    m_modalOpener = opener;
    m_modalReply = reply;
    // When showing waits for a size, activation is left to ShowIfSized.
    if (!m_showWhenSized) {
        sys::SetActiveWindow(m_hwnd);
        sys::ShowWindow(m_hwnd, sys::SW_SHOW);
    }
    sys::EnableWindow(parent, sys::FALSE);
}

void frame::ShowIfSized() {
    sys::RECT r;
    // Waits until the window has a positive width and height.
    if (!m_showWhenSized || !sys::GetWindowRect(m_hwnd, &r) || r.right <= r.left || r.bottom <= r.top) return;
    const int cmdShow = *m_showWhenSized;
    // Cleared before ShowWindow, so the size messages this raises do not show the window again.
    m_showWhenSized.reset();
    sys::ShowWindow(m_hwnd, cmdShow);
    if (!sys::IsWindow(m_hwnd)) return;
    ForceForeground(m_hwnd);
    if (IsModal()) {
        sys::SetActiveWindow(m_hwnd);
        sys::ShowWindow(m_hwnd, sys::SW_SHOW);
    }
}

void frame::EndModal() {
    // A null parent means no modal is open, so the reply goes out only once.
    if (m_modalParent == nullptr) return;
    const sys::HWND parent = m_modalParent;
    m_modalParent = nullptr;
    sys::EnableWindow(parent, sys::TRUE);
    sys::SetActiveWindow(parent);
    sys::SetForegroundWindow(parent);
    sys::BringWindowToTop(parent);
    const ReplyId reply = m_modalReply;
    m_modalReply = 0;
    std::optional<Json::Value> code = m_retCode;
    if (PageEngine* engine = Engine()) {
        engine->Reply(reply, PageReplyEnvelope(code ? &*code : nullptr));
    }
}

// Every request records its time. A shake is declined while one runs, or within 1500 ms of the
// last start: with a start at 10000, a request at 11200 is ignored and one at 11600 starts a
// shake.
void frame::OnShakeRequest() {
    std::shared_ptr<ShakeClock> clock = CurrentClock();
    const std::uint32_t now = clock->Now();
    setup::Trace("flash 280 " + std::to_string(static_cast<int>(now)));
    std::lock_guard<std::mutex> guard(m_shakeLock);
    m_nLastShakeMessage = now;
    if (m_bShaking) return;
    if (m_bShakeStarted && now - m_nLastShakeStart <= kShakePauseMs) return;
    // The rectangle is captured under the lock, and the shake thread reads it from there.
    sys::GetWindowRect(m_hwnd, &m_rcShake);
    m_bShaking = true;
    ++m_nShakes;
    std::thread([self = shared_from_this()] { self->ShakeWindow(); }).detach();
}

void frame::ShakeWindow() {
    std::shared_ptr<ShakeClock> clock = CurrentClock();
    std::mt19937 random(static_cast<std::mt19937::result_type>(std::time(nullptr)));
    std::uniform_int_distribution<int> rand15(0, 32767);
    const std::uint32_t start = clock->Now();
    sys::RECT rc;
    {
        std::lock_guard<std::mutex> guard(m_shakeLock);
        m_nLastShakeStart = start;
        m_bShakeStarted = true;
        rc = m_rcShake;
    }
    setup::Trace("flash start " + std::to_string(static_cast<int>(start)));
    const int width = rc.right - rc.left;
    const int height = rc.bottom - rc.top;
    for (;;) {
        std::uint32_t t;
        {
            std::lock_guard<std::mutex> guard(m_shakeLock);
            t = clock->Now() - start;
            if (t > kShakeLengthMs) break;
        }
        // f falls from 1 to 0 as the fourth power of the remaining time: at t = 0, m = 40 and
        // offsets span -20..20; at t = 250, f = 0.0625, m = 2 and offsets span -1..1.
        const double f = std::pow((static_cast<double>(kShakeLengthMs) - t) / kShakeLengthMs, 4.0);
        const int m = static_cast<int>(kShakeAmplitude * f);
        const int r1 = rand15(random);
        const int r2 = rand15(random);
        sys::SetWindowPos(m_hwnd, nullptr, rc.left + (m * r1) / 32767 - m / 2, rc.top + (m * r2) / 32767 - m / 2, width,
                          height, sys::SWP_NOZORDER | sys::SWP_NOACTIVATE);
        clock->Sleep(kShakeStepMs);
    }
    // The window is put back on the rectangle it had when the shake began.
    sys::SetWindowPos(m_hwnd, nullptr, rc.left, rc.top, width, height, sys::SWP_NOZORDER | sys::SWP_NOACTIVATE);
    {
        std::lock_guard<std::mutex> guard(m_shakeLock);
        m_bShaking = false;
    }
    // Notified after the flag is cleared, so WaitShakeIdle sees the shake as finished.
    m_shakeIdle.notify_all();
    setup::Trace("flash end " + std::to_string(static_cast<int>(clock->Now())));
}

int frame::ShakeCount() const {
    std::lock_guard<std::mutex> guard(m_shakeLock);
    return m_nShakes;
}

void frame::WaitShakeIdle() {
    std::unique_lock<std::mutex> lock(m_shakeLock);
    m_shakeIdle.wait(lock, [this] { return !m_bShaking; });
}

}  // namespace Plovis
