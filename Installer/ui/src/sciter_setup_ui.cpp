// CSciterSetUpUi: the root window, the first page, the relay of controller messages
// and the message loop.
#include <atomic>
#include <cstdint>

#include "setupbase/code_change.h"
#include "setupbase/json_read.h"
#include "setupbase/log_bridge.h"
#include "setupui/sciter_setup_ui.h"
#include "sys/input.h"

namespace {

// g_root_hwnd and g_view let the static WndProc and Notify reach the one live root window and
// view; they are atomics so that any thread calling Notify can read them.
constexpr const char* kUnit = "CSciterSetUpUi";

std::atomic<sys::HWND> g_root_hwnd{nullptr};
std::atomic<SciterView*> g_view{nullptr};

}  // namespace

// Deletes the BussPost record carried in lParam; it is the releaser handed to both
// PostMessageWithFree and SetWindowPointerMessage for BussRootMessage records.
void FreeBussPost(sys::UINT /*message*/, sys::WPARAM /*wParam*/, sys::LPARAM lParam) {
    delete reinterpret_cast<BussPost*>(lParam);
}

sys::HWND GetRootHwnd() { return g_root_hwnd.load(); }

CSciterSetUpUi::CSciterSetUpUi(sys::HINSTANCE instance, const std::wstring& mode, const std::wstring& uiFolder,
                               std::shared_ptr<Plovis::PageEngine> engine)
    : iSetupUI(uiFolder), m_hInstance(instance), m_engine(std::move(engine)) {
    RegisterWindowClass(instance, mode);
    m_view = std::make_unique<SciterView>(instance, this, m_engine);
    g_view.store(m_view.get());
}

// Order matters: the window is destroyed while g_view is still set, then g_view is cleared before
// the view is freed, so WndProc deletes any late record instead of calling a dead view; the
// compare-exchange clears g_root_hwnd only if it still names this window.
CSciterSetUpUi::~CSciterSetUpUi() {
    if (sys::IsWindow(m_hWnd)) sys::DestroyWindow(m_hWnd);
    g_view.store(nullptr);
    m_view.reset();
    sys::HWND self = m_hWnd;
    g_root_hwnd.compare_exchange_strong(self, nullptr);
}

// Registration is attempted once per process: the static flag makes every later call return true
// at once, and a class already registered counts as success through ERROR_CLASS_ALREADY_EXISTS.
bool CSciterSetUpUi::RegisterWindowClass(sys::HINSTANCE instance, const std::wstring& mode) {
    static std::atomic<bool> registered{false};
    if (registered.exchange(true)) return true;
    sys::WNDCLASSEXW wc;
    wc.style = 0x0002 | 0x0001;  // CS_HREDRAW | CS_VREDRAW
    wc.lpfnWndProc = &CSciterSetUpUi::WndProc;
    wc.hInstance = instance;
    // The group icon's resource id stands for the icon.
    const int icon = mode == L"install" ? kInstallIconId : kOtherIconId;
    wc.hIcon = reinterpret_cast<void*>(static_cast<std::uintptr_t>(icon));
    wc.hIconSm = wc.hIcon;
    wc.lpszClassName = Plovis::kFrameClassName;
    return sys::RegisterClassExW(&wc) != 0 || sys::GetLastError() == sys::ERROR_CLASS_ALREADY_EXISTS;
}

sys::LRESULT CSciterSetUpUi::WndProc(sys::HWND hwnd, sys::UINT message, sys::WPARAM wParam, sys::LPARAM lParam) {
    // Records posted by Notify arrive here. They reach the view only when this is the current root
    // and a view exists, and OnUiMessage then deletes them; in every other case the record is
    // deleted here, so one side or the other frees it.
    if (message == Plovis::BussRootMessage()) {
        auto* record = reinterpret_cast<BussPost*>(lParam);
        SciterView* view = g_view.load();
        if (hwnd == g_root_hwnd.load() && view != nullptr) {
            if (record == nullptr)
                SETUP_ASSERT_FAILED(kUnit, "ui_msg");
            else
                view->OnUiMessage(record);
        } else {
            delete record;  // nobody is left to show it
        }
        return 0;
    }
    if (message == sys::WM_CREATE) wParam = 0x8000;
    bool handled = false;
    const sys::LRESULT result = Plovis::FrameWindowProc(hwnd, message, wParam, lParam, &handled);
    if (handled) return result;
    // When FrameWindowProc does not handle them, WM_DESTROY and WM_WINDOWPOSCHANGING are answered
    // with 0 instead of the default handling.
    if (message == sys::WM_DESTROY || message == sys::WM_WINDOWPOSCHANGING) return 0;
    return sys::DefWindowProcW(hwnd, message, wParam, lParam);
}

void CSciterSetUpUi::Show(const std::wstring& mode, const std::wstring& language) {
    const sys::DWORD exStyle = sys::WS_EX_APPWINDOW;
    const sys::DWORD style =
        sys::WS_POPUP | sys::WS_CLIPSIBLINGS | sys::WS_CLIPCHILDREN | sys::WS_SYSMENU | sys::WS_MINIMIZEBOX;
    // The window is created at the origin with zero size and without WS_VISIBLE, so it stays
    // hidden until a ShowWindow call.
    m_hWnd = sys::CreateWindowExW(exStyle, Plovis::kFrameClassName, L"Corvalo Setup", style, 0, 0, 0, 0, nullptr,
                                  nullptr, m_hInstance, nullptr);
    if (m_hWnd == nullptr) {
        FailRun("no root window");
        return;
    }
    // The root is published to g_root_hwnd and the view only after creation succeeds; a Notify
    // before this point asserts and drops its message.
    sys::SetWindowPointerMessage(m_hWnd, Plovis::BussRootMessage(), &FreeBussPost);
    m_view->m_hRootWnd = m_hWnd;
    g_root_hwnd.store(m_hWnd);
    if (m_engine) {
        Plovis::WindowHints hints = Plovis::HintsForWindow(exStyle, style, nullptr);
        m_engine->ApplyWindowHints(m_hWnd, hints);
    }

    struct Page {
        const wchar_t* mode;
        const char* frame;
        const wchar_t* url;
        const char* notify;  // message type sent with the language, or null
    };
    // mode picks one row; a mode not listed opens nothing and leaves the window hidden. Rows with
    // notify send the language: mode L"noini" with language L"de" posts
    // {"type":"setlanguage","lan":"de"} and shows the window, while install and uninstall leave
    // showing to the page's showwin call.
    static const Page kPages[] = {
        {L"selectlanguage", "", L"file://app/installer/selectlanguage.htm", "initlanguage"},
        {L"uninstall", "uninstall", L"file://app/installer/uninstall.htm", nullptr},
        {L"install", "install", L"file://app/installer/install.htm", nullptr},
        {L"existmutex", "", L"file://app/installer/existmutex.htm", "setlanguage"},
        {L"noini", "", L"file://app/installer/noini.htm", "setlanguage"},
    };
    for (const Page& page : kPages) {
        if (mode != page.mode) continue;
        if (auto f = m_view->OpenPage(page.frame, page.url, m_hWnd)) f->ShowShadow(true, 0xFFFF);
        if (page.notify != nullptr) {
            Json::Value message(Json::objectValue);
            message["type"] = page.notify;
            message["lan"] = CCodeChange::UTF16toUTF8(language);
            // Notify only posts to the root queue, so the page receives this message once Run
            // dispatches it.
            Notify(MakeBussMessage(std::move(message)));
            sys::ShowWindow(m_hWnd, sys::SW_SHOWNORMAL);
        }
        return;
    }
}

// On a successful post, ownership of record passes to the root window's queue; a null message does
// nothing.
void CSciterSetUpUi::Notify(BussMessagePtr message) {
    if (!message) return;
    auto* record = new (std::nothrow) BussPost{setup::JsonText(*message, "type"), Plovis::StyledJson(*message)};
    if (record == nullptr) {
        SETUP_ASSERT_FAILED(kUnit, "m");
        return;
    }
    // Without a root window a post would land on the calling thread's own queue.
    const sys::HWND root = g_root_hwnd.load();
    if (root == nullptr || !sys::PostMessageWithFree(root, Plovis::BussRootMessage(), 0,
                                                     reinterpret_cast<sys::LPARAM>(record), &FreeBussPost)) {
        SETUP_ASSERT_FAILED(kUnit, "PostMessage(g_root_hwnd, sMsg, 0 ,(long)m)");
        delete record;  // the message is lost, its record is not leaked
    }
}

// Marks the run as failed and posts WM_QUIT, which ends Run's GetMessageW loop.
void CSciterSetUpUi::FailRun(const std::string& why) {
    setup::Trace("Dorrin.exe=>CSciterSetUpUi: the first page is lost (" + why + "), the run ends");
    m_result = false;
    sys::PostQuitMessage(0);
}

void CSciterSetUpUi::Run() {
    sys::HACCEL accelerators = sys::LoadAcceleratorsW(
        m_hInstance, reinterpret_cast<const wchar_t*>(static_cast<std::uintptr_t>(kAcceleratorId)));
    sys::MSG msg;
    // GetMessageW returns 0 on WM_QUIT and -1 on error, and both end the loop.
    while (sys::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (accelerators && sys::TranslateAcceleratorW(msg.hwnd, accelerators, &msg)) continue;
        sys::TranslateMessage(&msg);
        sys::DispatchMessageW(&msg);
    }
    if (accelerators) sys::DestroyAcceleratorTable(accelerators);
    // g_view is cleared before the view is freed, for the same reason as in the destructor.
    g_view.store(nullptr);
    m_view.reset();
}
