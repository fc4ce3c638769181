/*
 * Keeps the process-wide engine: a table of control factories, the tracking of the main window,
 * and the message loop that runs until that window goes away. CreateControl looks a lower-cased
 * class name up among the registered factories first, then in the built-in table. So a registered
 * class can replace a built-in one of the same name. The first top-level window announced through
 * WindowCreated becomes the main window, and its destruction posts the quit message that ends
 * MessageLoop. UnInitEngine closes any shown menu, forgets the factories and the main window, and
 * clears the resources.
 */
#include "skarn/UIEngine.h"

#include <map>
#include <mutex>

#include "Engine.h"
#include "Resources.h"
#include "skarn/CListUI.h"
#include "skarn/CMenuUI.h"
#include "skarn/CWindowUI.h"

namespace {

// Built-in factory that default-constructs a control; the caller of CreateControl receives the new
// object.
template <class T>
CControlUI* Make() {
    return new T();
}

class UIEngine : public IUIEngine {
public:
    bool InitEngine() override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_initialised = true;
        return true;
    }

    int MessageLoop() override {
        sys::MSG msg;
        for (;;) {
            const sys::BOOL rc = sys::GetMessageW(&msg, nullptr, 0, 0);
            // GetMessageW gives 0 for WM_QUIT and -1 on failure; both end the loop.
            if (rc == 0 || rc == -1) break;
            // Escape closes an open menu whichever window of the thread has the keys.
            if ((msg.message == sys::WM_KEYDOWN || msg.message == sys::WM_SYSKEYDOWN) && msg.wParam == sys::VK_ESCAPE &&
                CMenuUI::GetShownMenuWindow()) {
                CMenuUI::CloseShownMenu();
                continue;
            }
            // Only windows of this library get a pre-handler; a true result swallows the message
            // before translation and dispatch.
            auto* window = msg.hwnd ? dynamic_cast<CWindowUI*>(skarn_detail::WindowFromHandle(msg.hwnd)) : nullptr;
            if (window && window->PreMessageHandler(&msg)) continue;
            sys::TranslateMessage(&msg);
            sys::DispatchMessageW(&msg);
        }
        // After a failure, msg need not hold WM_QUIT, so the loop returns 0 then.
        return msg.message == sys::WM_QUIT ? static_cast<int>(msg.wParam) : 0;
    }

    void UnInitEngine() override {
        CMenuUI::CloseShownMenu();
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_initialised = false;
            m_classes.clear();
            m_mainWindow = nullptr;
        }
        // Resources are cleared after the engine lock is released, so the two locks are never held
        // together.
        skarn_detail::Resources().Clear();
    }

    bool RegisterControl(const std::wstring& className, ControlFactory factory) override {
        if (className.empty() || !factory) return false;
        std::lock_guard<std::mutex> lock(m_lock);
        // Lower-cased, so "Button" and "button" share one entry; a later registration replaces an
        // earlier one.
        m_classes[skarn_detail::Lower(className)] = factory;
        return true;
    }

    CControlUI* CreateControl(const std::wstring& className) override {
        static const std::map<std::wstring, ControlFactory> builtIn = {
            {L"control", &Make<CControlUI>},
            {L"container", &Make<CContainerUI>},
            {L"layout", &Make<CLayoutUI>},
            {L"composite", &Make<CCompositeUI>},
            {L"label", &Make<CLabelUI>},
            {L"button", &Make<CButtonUI>},
            {L"autosizebutton", &Make<CAutoSizeButtonUI>},
            {L"checkbox", &Make<CCheckBoxUI>},
            {L"progressbar", &Make<CProgressBarUI>},
            {L"animation", &Make<CAnimationUI>},
            {L"list", &Make<CListUI>},
            {L"table", &Make<CTableUI>},
            {L"listitem", &Make<CListItemUI>},
            {L"tableitem", &Make<CTableItemUI>},
            {L"scrollbar", &Make<CScrollbarUI>},
            {L"menuitem", &Make<CMenuItemUI>},
            // Until a table class of that name is registered, a plain table stands in.
            {L"simpletable", &Make<CTableUI>},
        };
        const std::wstring key = skarn_detail::Lower(className);
        ControlFactory factory = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            const auto found = m_classes.find(key);
            if (found != m_classes.end()) factory = found->second;
        }
        if (!factory) {
            const auto found = builtIn.find(key);
            if (found != builtIn.end()) factory = found->second;
        }
        return factory ? factory() : nullptr;
    }

    void WindowCreated(CWindowUI* window, bool topLevel) {
        std::lock_guard<std::mutex> lock(m_lock);
        // Later top-level windows never replace the main window while it lives.
        if (topLevel && !m_mainWindow) m_mainWindow = window;
    }

    CWindowUI* MainWindow() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_mainWindow;
    }

    void WindowDestroyed(CWindowUI* window) {
        bool wasMain = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_mainWindow == window) {
                m_mainWindow = nullptr;
                wasMain = true;
            }
        }
        // Posted outside the lock; MessageLoop then returns 0.
        if (wasMain) sys::PostQuitMessage(0);
    }

private:
    std::mutex m_lock;
    bool m_initialised = false;
    std::map<std::wstring, ControlFactory> m_classes;
    CWindowUI* m_mainWindow = nullptr;
};

UIEngine& Engine() {
    // Allocated once and never freed, so calls made while other static objects are destroyed still
    // find it.
    static auto* engine = new UIEngine();
    return *engine;
}

}  // namespace

namespace skarn_detail {

namespace {

// Both messages stay inside the process, so when the prefix's table of names cannot
// give a number (another process holds it too long) a number of the application range
// that this library keeps for itself serves as well.
UINT RegisteredOr(const wchar_t* name, UINT fallback) {
    const UINT message = sys::RegisterWindowMessageW(name);
    return message != 0 ? message : fallback;
}

}  // namespace

UINT WindowInitMessage() {
    // Resolved once on first use; later calls return the same number.
    static const UINT message = RegisteredOr(L"Skarn_WindowInit_{8c1f7a52}", sys::WM_APP + 0x3F00);
    return message;
}

UINT RunWorkMessage() {
    static const UINT message = RegisteredOr(L"Skarn_RunWork_{8c1f7a53}", sys::WM_APP + 0x3F01);
    return message;
}

void WindowCreated(CWindowUI* window, bool topLevel) { Engine().WindowCreated(window, topLevel); }
void WindowDestroyed(CWindowUI* window) { Engine().WindowDestroyed(window); }
CWindowUI* MainWindow() { return Engine().MainWindow(); }

}  // namespace skarn_detail

IUIEngine* GetUIEngine() { return &Engine(); }
IUIRes* GetUIRes() { return &skarn_detail::Resources(); }

// A key with no string returns itself, e.g. I18NSTR(L"ok") without an entry gives L"ok".
std::wstring I18NSTR(const std::wstring& key, int reserved) {
    (void)reserved;
    std::wstring text;
    return skarn_detail::Resources().FindString(key, text) ? text : key;
}
