#include <atomic>

#include "plovis/plovis_frame.h"
#include "setupbase/log_bridge.h"

namespace Plovis {

namespace {

std::atomic<view*> g_currentView{nullptr};

// The three messages never leave the process, so when the prefix's table of names
// cannot give a number (another process holds it too long) a number of the application
// range that this framework keeps for itself serves as well. Either answer is kept for
// the process: every window message is compared with these numbers, and asking the
// table again would make each of them wait as long.
sys::UINT RegisteredOr(const wchar_t* name, sys::UINT fallback) {
    const sys::UINT message = sys::RegisterWindowMessageW(name);
    return message != 0 ? message : fallback;
}

}  // namespace

sys::UINT BussRootMessage() {
    static const sys::UINT id = RegisteredOr(L"MESSAGE_FROM_BUSS_1", sys::WM_APP + 0x3E00);
    return id;
}
sys::UINT FrameBussMessage() {
    static const sys::UINT id = RegisteredOr(L"MESSAGE_FROM_BUSS", sys::WM_APP + 0x3E01);
    return id;
}
sys::UINT FrameCallbackMessage() {
    static const sys::UINT id = RegisteredOr(L"MESSAGE_FROM_BUSS_CB", sys::WM_APP + 0x3E02);
    return id;
}

void FreeFrameBussPost(sys::UINT /*message*/, sys::WPARAM /*wParam*/, sys::LPARAM lParam) {
    delete reinterpret_cast<FrameBussPost*>(lParam);
}

void ForceForeground(sys::HWND hwnd) {
    if (!sys::IsWindow(hwnd)) return;
    if (sys::IsIconic(hwnd)) {
        sys::ShowWindow(hwnd, sys::SW_RESTORE);
    } else {
        sys::ShowWindow(hwnd, sys::SW_SHOW);
    }
    sys::SetForegroundWindow(hwnd);
    sys::SetActiveWindow(hwnd);
    sys::BringWindowToTop(hwnd);
}

// ---- frame_manager ----

void frame_manager::add_frame(sys::HWND hwnd, const std::shared_ptr<frame>& f) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_frames[hwnd] = f;
    // The slot holds the frame alive until it is disconnected.
    m_connections[hwnd] = m_signal.connect(
        [f](const std::string& type, const std::string& body) { f->OnFrameMessage(type, body, true); });
}

void frame_manager::remove_frame(sys::HWND hwnd) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_frames.erase(hwnd);
    auto it = m_connections.find(hwnd);
    if (it == m_connections.end()) return;
    it->second.disconnect();
    m_connections.erase(it);
    m_signal("nousemsg", "");
    m_signal("nousemsg2", "");
}

std::shared_ptr<frame> frame_manager::find_frame_by_hwnd(sys::HWND hwnd) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto it = m_frames.find(hwnd);
    return it == m_frames.end() ? nullptr : it->second;
}

std::shared_ptr<frame> frame_manager::find_frame_by_name(const std::string& name) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (const auto& [hwnd, f] : m_frames) {
        if (f->Name() == name) return f;
    }
    return nullptr;
}

std::size_t frame_manager::frame_count() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_frames.size();
}

// ---- view ----

view::view(sys::HINSTANCE instance, std::shared_ptr<PageEngine> engine)
    : m_hInstance(instance), m_engine(std::move(engine)) {
    g_currentView.store(this);
    if (m_engine) {
        m_engine->SetResourceResolver(
            [this](const std::string& uri) { return ResolvePageResource(uri, m_resLoader.get(), &m_overrides); });
    }
    setup::LogFunc(L"FUNCTION: %s", L"Plovis::view::view");
}

view::~view() {
    setup::LogFunc(L"FUNCTION: %s", L"Plovis::view::~view");
    if (m_engine) m_engine->SetResourceResolver(nullptr);
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        for (auto& [hwnd, connection] : m_connections) connection.disconnect();
        m_connections.clear();
        for (auto& [hwnd, f] : m_frames) {
            // The window may outlive its frame: it must not reach it any more.
            if (sys::IsWindow(hwnd) &&
                sys::GetWindowLongPtrW(hwnd, sys::GWLP_USERDATA) == reinterpret_cast<sys::LONG_PTR>(f.get())) {
                sys::SetWindowLongPtrW(hwnd, sys::GWLP_USERDATA, 0);
            }
            if (m_engine && f->m_pageView) m_engine->DestroyView(f->m_pageView);
            f->m_pageView = 0;
            f->m_pView = nullptr;
        }
        m_frames.clear();
    }
    view* self = this;
    g_currentView.compare_exchange_strong(self, nullptr);
}

view* view::current() { return g_currentView.load(); }

bool view::invoke_async(const std::string&, const std::string&, std::function<void(const std::string&)>) {
    return false;
}

void view::on_page_failed(frame&, const std::string&) {}

bool view::trigger(const std::string& type, const std::string& body) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_signal(type, body);
    return true;
}

std::shared_ptr<frame> view::create_frame(const std::string& name, sys::HWND hwnd, const std::wstring& url) {
    auto f = std::make_shared<frame>();
    f->SetName(name);
    f->SetView(this);
    if (!f->attach(url, hwnd)) return nullptr;
    return f;
}

// ---- the window procedure ----

sys::LRESULT FrameWindowProc(sys::HWND hwnd, sys::UINT message, sys::WPARAM wParam, sys::LPARAM lParam, bool* handled) {
    *handled = false;
    sys::LRESULT result = 0;
    auto* raw = reinterpret_cast<frame*>(sys::GetWindowLongPtrW(hwnd, sys::GWLP_USERDATA));
    // The frame may drop its last owner while it handles the message (WM_NCDESTROY).
    std::shared_ptr<frame> f = raw ? raw->shared_from_this() : nullptr;
    if (f) {
        result = f->handle_window_message(message, wParam, lParam, handled);
        if (*handled) return result;
    }
    if (message == FrameBussMessage() || message == FrameCallbackMessage()) {
        std::unique_ptr<FrameBussPost> post(reinterpret_cast<FrameBussPost*>(lParam));
        *handled = true;
        if (f && post) {
            if (message == FrameBussMessage()) {
                f->OnFrameMessage(post->type, post->body, false);
            } else {
                f->OnCallbackMessage(post->id, post->body);
            }
        }
        return 0;
    }
    if (message == sys::WM_NCDESTROY && f) {
        sys::SetWindowLongPtrW(hwnd, sys::GWLP_USERDATA, 0);
    }
    return result;
}

}  // namespace Plovis
