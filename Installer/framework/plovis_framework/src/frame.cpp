// A frame: one page window and its page. The script methods are in frame_methods.cpp;
// a dialog's modal state and its shake are parts of their own (FrameModal, FrameShake).
#include <cstdlib>
#include <limits>
#include <thread>

#include "plovis/plovis_drag_ole.h"
#include "plovis/plovis_frame.h"
#include "setupbase/code_change.h"
#include "setupbase/log_bridge.h"

namespace Plovis {

namespace {

// F5 and F12 in the two key numberings: OnKeyPress passes keyvals and WM_KEYDOWN passes virtual
// key codes.
constexpr unsigned kKeyvalF5 = 0xffc2;
constexpr unsigned kKeyvalF12 = 0xffc9;
constexpr unsigned kVkF5 = 0x74;
constexpr unsigned kVkF12 = 0x7B;
// A page that never subscribes must not hold every progress message of a run.
constexpr std::size_t kMaxHeldMessages = 10000;
// "invoke_cb" keeps each call's page function for its answer, which may come more than
// once; a page calling without end must not grow the table without end.
constexpr std::size_t kMaxCallbacks = 10000;

// Only the exact value "1" enables the inspector; any other value or an unset variable does not.
bool InspectorAllowed() {
    const char* value = std::getenv("CORVALO_PAGE_INSPECTOR");
    return value != nullptr && std::string(value) == "1";
}

}  // namespace

frame::frame() { setup::LogFunc(L"FUNCTION: %s", L"Plovis::frame::frame"); }

frame::~frame() { setup::LogFunc(L"FUNCTION: %s", L"Plovis::frame::~frame"); }

PageEngine* frame::Engine() const { return m_pView ? m_pView->engine() : nullptr; }

// Returns false only when the window is invalid or there is no view. Later failures are reported
// through OnLoadFailed and still return true, because by then the window already points at this
// frame. m_hwnd and m_url are set before any check.
bool frame::attach(const std::wstring& url, sys::HWND hwnd) {
    m_hwnd = hwnd;
    m_url = CCodeChange::UTF16toUTF8(url);
    if (!sys::IsWindow(hwnd) || m_pView == nullptr) return false;
    // FrameWindowProc finds the frame through this user data.
    sys::SetWindowLongPtrW(hwnd, sys::GWLP_USERDATA, reinterpret_cast<sys::LONG_PTR>(this));
    // These messages carry heap records: never accepted from another process, freed
    // when dropped undelivered.
    sys::SetWindowPointerMessage(hwnd, FrameBussMessage(), &FreeFrameBussPost);
    sys::SetWindowPointerMessage(hwnd, FrameCallbackMessage(), &FreeFrameBussPost);
    // The shell's change notice carries its item list by pointer, whether or not a drag
    // watches the desktop yet.
    sys::SetWindowPointerMessage(hwnd, kShellChangeMessage, [](sys::UINT, sys::WPARAM wParam, sys::LPARAM) {
        plovis_layer::FreeShellNotification(wParam);
    });
    // Registered before the page loads, so broadcasts posted from now on reach it.
    m_pView->add_frame(hwnd, shared_from_this());
    PageEngine* engine = Engine();
    if (engine) m_pageView = engine->CreateView(hwnd, this);
    if (m_pageView == 0) {
        setup::Trace("Dorrin.exe=>Plovis::frame::attach: no page view for " + m_url);
        OnLoadFailed(m_url, "no page view");
        return true;
    }
    const std::string uri = ToPackUri(m_url);
    // Only a URI of the pack scheme is loaded; anything else is reported as a load failure.
    if (!IsPackUri(uri)) {
        OnLoadFailed(m_url, "not a page of the pack");
        return true;
    }
    engine->LoadUri(m_pageView, uri);
    return true;
}

// With post true, the call comes from the view's broadcast signal and the message is posted to the
// window; it returns here with post false on the window's thread. Messages are filtered before
// posting only once a handler exists, so earlier ones are still posted and can be held.
void frame::OnFrameMessage(const std::string& type, const std::string& body, bool post) {
    if (post) {
        if (m_handler != 0 && !Subscribed(type)) return;
        auto* record = new FrameBussPost{type, 0, body};
        if (!sys::PostMessageWithFree(m_hwnd, FrameBussMessage(), 0, reinterpret_cast<sys::LPARAM>(record),
                                      &FreeFrameBussPost)) {
            // A failed post leaves the record with no other owner, so it is freed here.
            delete record;
        }
        return;
    }
    if (m_handler == 0) {
        // Not subscribed yet: kept, and handed over (filtered) when the page subscribes.
        if (m_held.size() >= kMaxHeldMessages) m_held.pop_front();
        m_held.emplace_back(type, body);
        return;
    }
    if (Subscribed(type)) DeliverToPage(type, body);
}

// A type matches when it appears anywhere in m_strSubscription as a substring.
bool frame::Subscribed(const std::string& type) const { return m_strSubscription.find(type) != std::string::npos; }

// The page function receives two arguments, [type, body].
void frame::DeliverToPage(const std::string& type, const std::string& body) {
    Json::Value args(Json::arrayValue);
    args.append(type);
    args.append(body);
    CallPageFunction(m_handler, args);
}

// Calls the page's "call" with [id, args]; non-array args are replaced by an empty array. done is
// called with false when there is no engine or page view, so a caller always gets an answer.
void frame::CallPageFunction(int id, const Json::Value& args, PageEngine::PageCallDone done) {
    PageEngine* engine = Engine();
    if (engine == nullptr || m_pageView == 0) {
        if (done) done(false, Json::Value());
        return;
    }
    Json::Value callArgs(Json::arrayValue);
    callArgs.append(id);
    callArgs.append(args.isArray() ? args : Json::Value(Json::arrayValue));
    engine->CallPage(m_pageView, "call", callArgs, std::move(done));
}

// An unknown id is ignored; a found callback is kept, so it can fire again for a later answer.
void frame::OnCallbackMessage(int id, const std::string& result) {
    auto it = m_callbacks.find(id);
    if (it != m_callbacks.end() && it->second) it->second(result);
}

int frame::NextCallbackId() {
    if (m_callbacks.size() >= kMaxCallbacks) {
        const int oldest = m_callbacks.begin()->first;
        m_callbacks.erase(m_callbacks.begin());
        setup::Trace("Dorrin.exe=>page callbacks: " + std::to_string(kMaxCallbacks) + " kept, the oldest (" +
                     std::to_string(oldest) + ") dropped: " + m_url);
    }
    // Ids only grow, so the smallest is the oldest (a wrap would start them again at 1).
    m_nCallbackCounter = m_nCallbackCounter == std::numeric_limits<int>::max() ? 1 : m_nCallbackCounter + 1;
    return m_nCallbackCounter;
}

// Hands the result to the window's thread; FrameWindowProc passes it on to OnCallbackMessage.
void frame::PostCallbackResult(int id, const std::string& result) {
    auto* record = new FrameBussPost{std::string(), id, result};
    if (!sys::PostMessageWithFree(m_hwnd, FrameCallbackMessage(), 0, reinterpret_cast<sys::LPARAM>(record),
                                  &FreeFrameBussPost)) {
        delete record;
    }
}

void frame::Reply(ReplyId reply, const Json::Value& value) {
    if (PageEngine* engine = Engine()) engine->Reply(reply, PageReplyEnvelope(&value));
}

void frame::ReplyUndefined(ReplyId reply) {
    if (PageEngine* engine = Engine()) engine->Reply(reply, PageReplyEnvelope(nullptr));
}

// A refused call is rejected to the page with the same text that is traced; only a call that
// passes every check reaches on_script_call.
void frame::OnBridgeMessage(const std::string& json, const std::string& pageUri, ReplyId reply) {
    BridgeCall call;
    const BridgeCheck check = ParseBridgeMessage(json, pageUri, &call);
    if (check != BridgeCheck::Ok) {
        setup::Trace("Dorrin.exe=>page bridge refused a call (" + std::string(BridgeCheckText(check)) + ") from " +
                     pageUri);
        if (PageEngine* engine = Engine()) engine->RejectReply(reply, BridgeCheckText(check));
        return;
    }
    on_script_call(call, reply);
}

void frame::OnPageLoaded(const std::string& uri) {
    m_loaded = true;
    setup::Trace("Dorrin.exe=>page loaded: " + uri);
}

void frame::OnLoadFailed(const std::string& uri, const std::string& error) {
    setup::Trace("Dorrin.exe=>page failed to load: " + uri + ": " + error);
    if (m_pView) m_pView->on_page_failed(*this, error);
}

void frame::OnWebProcessGone() {
    m_processGone = true;
    setup::Trace("Dorrin.exe=>page web process ended: " + m_url);
    if (m_pView) m_pView->on_page_failed(*this, "web process ended");
    // Nobody is left to ask.
    CloseNow();
}

bool frame::KeyDown(unsigned key, bool isKeyval) {
    const bool f5 = isKeyval ? key == kKeyvalF5 : key == kVkF5;
    const bool f12 = isKeyval ? key == kKeyvalF12 : key == kVkF12;
    // F5 is always consumed.
    if (f5) return true;  // a reload would lose the page's state
    // F12 is consumed even when the inspector is not allowed.
    if (f12) {
        if (InspectorAllowed() && Engine() && m_pageView) Engine()->OpenInspector(m_pageView);
        return true;
    }
    return false;
}

bool frame::OnKeyPress(unsigned keyval) { return KeyDown(keyval, true); }

// Only button 1 on a resizable frame is considered; a hit inside the client area goes to the page,
// and any border hit starts an engine resize drag.
bool frame::OnButtonPress(int screenX, int screenY, int button, std::uint32_t time) {
    if (!ResizeEnabled() || button != 1) return false;
    const int hit = HitTest(sys::POINT{screenX, screenY});
    if (hit == HTCLIENT) return false;
    if (PageEngine* engine = Engine()) engine->BeginResizeDrag(m_hwnd, hit, button, screenX, screenY, time);
    return true;
}

sys::RECT frame::WorkArea() const {
    sys::RECT r;
    if (PageEngine* engine = Engine()) engine->MonitorRect(m_hwnd, true, &r);
    return r;
}

void frame::RequestClose() {
    // m_closeAsked stops a second ask while the page's answer is pending.
    if (m_closing || m_closeAsked) return;
    PageEngine* engine = Engine();
    if (m_processGone || engine == nullptr || m_pageView == 0) {
        CloseNow();
        return;
    }
    m_closeAsked = true;
    // The answer may come after the frame is gone, so the callback holds only a weak reference.
    std::weak_ptr<frame> weak = weak_from_this();
    engine->CallPage(m_pageView, "askClose", Json::Value(Json::arrayValue), [weak](bool ok, const Json::Value& result) {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before deciding, so a later WM_CLOSE can ask again after the page refuses.
        self->m_closeAsked = false;
        // Only an explicit false keeps the window; a page that cannot answer is closed.
        if (ok && result.isBool() && !result.asBool()) return;
        self->CloseNow();
    });
}

// m_closing makes this run once and makes later WM_CLOSE messages fall through to default
// handling.
void frame::CloseNow() {
    if (m_closing) return;
    m_closing = true;
    // The page's values go before the window does.
    m_handler = 0;
    m_callbacks.clear();
    m_params = Json::Value();
    m_hasParams = false;
    if (sys::IsWindow(m_hwnd)) sys::DestroyWindow(m_hwnd);
}

void frame::BeginModal(sys::HWND parent, const std::shared_ptr<frame>& opener, ReplyId reply) {
    m_modal.Begin(m_hwnd, parent, opener, reply);
}

void frame::ShowIfSized() { m_modal.ShowIfSized(m_hwnd); }

void frame::EndModal() {
    // m_modal.End yields the reply only while a modal is open, so the opener is answered once.
    const std::optional<ReplyId> reply = m_modal.End();
    if (!reply) return;
    // Without a return code, the opener gets undefined.
    std::optional<Json::Value> code = m_retCode;
    if (PageEngine* engine = Engine()) {
        engine->Reply(*reply, PageReplyEnvelope(code ? &*code : nullptr));
    }
}

void frame::OnShakeRequest() {
    if (!m_shake.Request(m_hwnd)) return;
    // The thread holds a shared reference, so the frame stays alive until the shake ends.
    std::thread([self = shared_from_this()] { self->ShakeWindow(); }).detach();
}

void frame::ShakeWindow() { m_shake.Run(m_hwnd); }

void frame::SetShakeClock(std::shared_ptr<ShakeClock> clock) { FrameShake::SetClock(std::move(clock)); }

int frame::ShakeCount() const { return m_shake.Count(); }

void frame::WaitShakeIdle() { m_shake.WaitIdle(); }

void frame::OnNcDestroy() {
    // The modal ends first, so the parent is enabled again and the opener answered while the
    // engine is still there.
    EndModal();
    for (auto& [id, hwnd] : m_miniWindows) {
        if (sys::IsWindow(hwnd)) sys::DestroyWindow(hwnd);
    }
    m_miniWindows.clear();
    m_callbacks.clear();
    PageEngine* engine = Engine();
    if (engine && m_pageView) engine->DestroyView(m_pageView);
    m_pageView = 0;
    if (m_pView) m_pView->remove_frame(m_hwnd);
}

void frame::MoveAttachedPopups(const sys::WINDOWPOS* pos) {
    sys::RECT current;
    if (!sys::GetWindowRect(m_hwnd, &current)) return;
    // Each popup moves by the frame's move: from (100,100) to (130,90), every popup shifts by +30
    // and -10.
    const int dx = pos->x - current.left;
    const int dy = pos->y - current.top;
    if (dx == 0 && dy == 0) return;
    for (sys::HWND popup : m_attachedPopups) {
        sys::RECT r;
        if (!sys::IsWindow(popup) || !sys::GetWindowRect(popup, &r)) continue;
        sys::SetWindowPos(popup, nullptr, r.left + dx, r.top + dy, r.right - r.left, r.bottom - r.top,
                          sys::SWP_NOZORDER | sys::SWP_NOACTIVATE);
    }
}

sys::LRESULT frame::handle_window_message(sys::UINT message, sys::WPARAM wParam, sys::LPARAM lParam, bool* handled) {
    *handled = false;
    sys::LRESULT result = 0;
    // The resize base may consume the message outright; the shadow and drag bases only observe it.
    if (CResizeFrameBase::ProcessMessage(message, wParam, lParam, &result)) {
        *handled = true;
        return result;
    }
    CShadowFrameBase::ProcessMessage(message, wParam, lParam);
    CDragFrameBase::ProcessMessage(message, wParam, lParam);
    switch (message) {
        case sys::WM_CLOSE:
            // Once closing, handled stays false so default processing destroys the window.
            if (!m_closing) {
                // Held: the page's close handler decides.
                RequestClose();
                *handled = true;
            }
            return 0;
        case sys::WM_SHOWWINDOW:
            // Hiding the window ends its modal state just as destroying it does.
            if (wParam == 0) EndModal();
            return 0;
        case sys::WM_DESTROY:
            EndModal();
            return 0;
        case sys::WM_NCDESTROY:
            OnNcDestroy();
            return 0;
        case sys::WM_WINDOWPOSCHANGED:
        case sys::WM_SIZE:
            ShowIfSized();
            return 0;
        case kShakeRequestMessage:
            // A dialog not yet shown has no size of its own to shake about.
            if (IsModal() && m_bAllowShake && !m_modal.ShowPending()) {
                OnShakeRequest();
                *handled = true;
            }
            return 0;
        case sys::WM_WINDOWPOSCHANGING: {
            const auto* pos = reinterpret_cast<const sys::WINDOWPOS*>(lParam);
            // A change that keeps the position leaves the popups where they are.
            if (pos != nullptr && (pos->flags & sys::SWP_NOMOVE) == 0) MoveAttachedPopups(pos);
            return 0;
        }
        case sys::WM_KEYDOWN:
            *handled = KeyDown(static_cast<unsigned>(wParam), false);
            return 0;
        default:
            return 0;
    }
}

}  // namespace Plovis
