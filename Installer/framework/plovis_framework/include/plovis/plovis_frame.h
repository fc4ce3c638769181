// The page host: a view (frame_manager) with one frame per page window. A frame binds
// a sys window of class "DeskTopInstall" to the page shown in it by the PageEngine,
// runs the page's bridge calls (see page_engine.h for how pages call them) and hands
// controller messages to the pages that subscribed to them.
//
// Threads: frames, their windows and the bridge live on the display thread. Only
// view::trigger's fan-out and PostCallbackResult may be called elsewhere; both only post.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <json/json.h>

#include <boost/signals2/signal.hpp>

#include "plovis/bridge.h"
#include "plovis/frame_modal.h"
#include "plovis/frame_options.h"
#include "plovis/frame_shake.h"
#include "plovis/ires_loader.h"
#include "plovis/pack_scheme.h"
#include "plovis/page_engine.h"
#include "plovis/plovis_drag.h"
#include "plovis/plovis_resize.h"
#include "plovis/plovis_shadow.h"
#include "sys/shell.h"
#include "sys/window.h"

namespace Plovis {

inline constexpr const wchar_t* kFrameClassName = L"DeskTopInstall";
inline constexpr sys::UINT kShakeRequestMessage = 0x118;

// A controller message (or a callback result) on its way to one page window.
struct FrameBussPost {
    std::string type;
    int id = 0;
    std::string body;
};

// The three registered messages of the page interface; each carries a heap record. Each
// name is looked up once per process; when the prefix's table of names cannot answer, a
// number of the application range stands in (the messages never leave the process).
sys::UINT BussRootMessage();       // "MESSAGE_FROM_BUSS_1": a BussPost to the root window
sys::UINT FrameBussMessage();      // "MESSAGE_FROM_BUSS": a FrameBussPost to a frame window
sys::UINT FrameCallbackMessage();  // "MESSAGE_FROM_BUSS_CB": a callback result
void FreeFrameBussPost(sys::UINT message, sys::WPARAM wParam, sys::LPARAM lParam);

// Restores a minimised window, else shows it, and brings it to the front.
void ForceForeground(sys::HWND hwnd);

class view;

class frame : public std::enable_shared_from_this<frame>,
              public PageEngineClient,
              public CShadowFrameBase,
              public CDragFrameBase,
              public CResizeFrameBase {
public:
    frame();
    ~frame() override;
    frame(const frame&) = delete;
    frame& operator=(const frame&) = delete;

    // Binds the frame to the window and loads the page ("file://app/..." is the pack).
    bool attach(const std::wstring& url, sys::HWND hwnd);

    // A controller message: post = true on the emitting thread (posts to the window),
    // post = false on the window's turn (hands it to the page).
    void OnFrameMessage(const std::string& type, const std::string& body, bool post);
    void OnCallbackMessage(int id, const std::string& result);
    void PostCallbackResult(int id, const std::string& result);

    // The frame's part of the window procedure; *handled says whether it took it.
    virtual sys::LRESULT handle_window_message(sys::UINT message, sys::WPARAM wParam, sys::LPARAM lParam,
                                               bool* handled);

    // A close request (WM_CLOSE, close_frame): asks the page's close handler first.
    void RequestClose();
    // Destroys the window without asking.
    void CloseNow();

    // Body of the shake thread.
    void ShakeWindow();
    static void SetShakeClock(std::shared_ptr<ShakeClock> clock);
    // Shakes started so far, and a wait until none runs (tests).
    int ShakeCount() const;
    void WaitShakeIdle();

    sys::HWND GetHwnd() const { return m_hwnd; }
    PageViewId PageView() const { return m_pageView; }
    const std::string& Name() const { return m_strName; }
    void SetName(const std::string& name) { m_strName = name; }
    void SetView(view* v) { m_pView = v; }
    const std::string& Subscription() const { return m_strSubscription; }
    const Json::Value& Params() const { return m_params; }
    void SetParams(const Json::Value& params) {
        m_params = params;
        m_hasParams = true;
    }
    void SetAllowShake(bool allow) { m_bAllowShake = allow; }
    bool AllowShake() const { return m_bAllowShake; }
    const std::optional<Json::Value>& RetCode() const { return m_retCode; }
    std::vector<sys::HWND>& AttachedPopups() { return m_attachedPopups; }
    bool IsModal() const { return m_modal.IsModal(); }
    std::size_t HeldMessageCount() const { return m_held.size(); }
    std::size_t CallbackCount() const { return m_callbacks.size(); }

    // PageEngineClient
    void OnBridgeMessage(const std::string& json, const std::string& pageUri, ReplyId reply) override;
    void OnPageLoaded(const std::string& uri) override;
    void OnLoadFailed(const std::string& uri, const std::string& error) override;
    void OnWebProcessGone() override;
    bool OnKeyPress(unsigned keyval) override;
    bool OnButtonPress(int screenX, int screenY, int button, std::uint32_t time) override;

protected:
    sys::HWND HostWindow() const override { return m_hwnd; }
    sys::RECT WorkArea() const override;

private:
    friend class view;
    friend std::span<const BridgeMethod> BridgeMethods();

    PageEngine* Engine() const;
    void Reply(ReplyId reply, const Json::Value& value);
    void ReplyUndefined(ReplyId reply);
    void CallPageFunction(int id, const Json::Value& args, PageEngine::PageCallDone done = nullptr);
    // The id for the next "invoke_cb", dropping the oldest kept callback when full.
    int NextCallbackId();
    // Runs a checked bridge call through the method table (BridgeMethods).
    void on_script_call(const BridgeCall& call, ReplyId reply);
    void DeliverToPage(const std::string& type, const std::string& body);
    bool Subscribed(const std::string& type) const;
    // The bridge's methods, one each (BridgeMethods names them).
    void ScriptInvoke(const Json::Value& args, ReplyId reply);
    void ScriptInvokeJs(const Json::Value& args, ReplyId reply);
    void ScriptInvokeCb(const Json::Value& args, ReplyId reply);
    void ScriptInitTrigger(const Json::Value& args, ReplyId reply);
    void ScriptLog(const Json::Value& args, ReplyId reply);
    void open_frame(const Json::Value& args, ReplyId reply);
    void ScriptCloseFrame(const Json::Value& args, ReplyId reply);
    void ScriptGetScreen(const Json::Value& args, ReplyId reply);
    void ScriptGetScreenEx(const Json::Value& args, ReplyId reply);
    void ScriptMinFrame(const Json::Value& args, ReplyId reply);
    void ScriptGetParams(const Json::Value& args, ReplyId reply);
    void ScriptSetRetCode(const Json::Value& args, ReplyId reply);
    void ScriptSwitchGlass(const Json::Value& args, ReplyId reply);
    void ScriptHideShadow(const Json::Value& args, ReplyId reply);
    void ScriptDoDrag(const Json::Value& args, ReplyId reply);
    void ScriptUpdateDropDesp(const Json::Value& args, ReplyId reply);
    void ForceImgRefresh(const Json::Value& args, ReplyId reply);
    void WindowMove(const Json::Value& args, ReplyId reply);
    void WindowClose(const Json::Value& args, ReplyId reply);
    void WindowState(const Json::Value& args, ReplyId reply);
    void WindowBox(const Json::Value& args, ReplyId reply);
    void BridgeReport(const Json::Value& args, ReplyId reply);
    void BridgeFunction(const Json::Value& args, ReplyId reply);
    void BridgeMiniWindow(const Json::Value& args, ReplyId reply);
    void BridgeSnapshot(const Json::Value& args, ReplyId reply);
    void BeginModal(sys::HWND parent, const std::shared_ptr<frame>& opener, ReplyId reply);
    void EndModal();
    void OnShakeRequest();
    // A window "open_frame" made at size 0 is shown (with this command) once its page has
    // given it a size: mapped earlier it would show, take clicks and shake at 1x1.
    void ShowWhenSized(int cmdShow) { m_modal.ShowWhenSized(cmdShow); }
    void ShowIfSized();
    void OnMiniWindow(const Json::Value& action, const Json::Value& info);
    void OnNcDestroy();
    void MoveAttachedPopups(const sys::WINDOWPOS* pos);
    bool KeyDown(unsigned virtualKeyOrKeyval, bool isKeyval);

    std::string m_strSubscription;
    int m_handler = 0;  // the page's message handler (function id), 0: not subscribed
    sys::HWND m_hwnd = nullptr;
    view* m_pView = nullptr;
    int m_nCallbackCounter = 0;
    std::map<int, std::function<void(const std::string&)>> m_callbacks;
    std::vector<sys::HWND> m_attachedPopups;
    Json::Value m_params;
    bool m_hasParams = false;
    std::string m_strName;
    std::optional<Json::Value> m_retCode;
    bool m_bAllowShake = true;
    FrameShake m_shake;

    PageViewId m_pageView = 0;
    std::string m_url;
    bool m_loaded = false;
    bool m_processGone = false;
    bool m_closeAsked = false;
    bool m_closing = false;
    std::deque<std::pair<std::string, std::string>> m_held;

    // A modal dialog: the disabled parent, the opener's pending reply, the held show.
    FrameModal m_modal;
    // Mini-window elements of this page: element id -> window.
    std::map<std::string, sys::HWND> m_miniWindows;
};

class frame_manager {
public:
    using MessageSignal = boost::signals2::signal<void(const std::string&, const std::string&)>;

    virtual ~frame_manager() = default;
    virtual void add_frame(sys::HWND hwnd, const std::shared_ptr<frame>& f);
    virtual void remove_frame(sys::HWND hwnd);

    std::shared_ptr<frame> find_frame_by_hwnd(sys::HWND hwnd) const;
    std::shared_ptr<frame> find_frame_by_name(const std::string& name) const;
    std::size_t frame_count() const;

protected:
    MessageSignal m_signal;
    std::map<sys::HWND, std::shared_ptr<frame>> m_frames;
    std::map<sys::HWND, boost::signals2::connection> m_connections;
    mutable std::recursive_mutex m_lock;
};

class view : public frame_manager {
public:
    view(sys::HINSTANCE instance, std::shared_ptr<PageEngine> engine);
    ~view() override;

    // Five operations the concrete view gives meaning to.
    virtual sys::HWND CreateMaskWindow(const std::string& name, const std::string& type, const std::string& src,
                                       sys::HWND parent) = 0;
    virtual std::string invoke(const std::string& name, const std::string& args) = 0;
    virtual std::shared_ptr<Json::Value> invoke_js(const std::string& name, const std::string& args) = 0;
    virtual std::string invoke_cb(const std::string& name, const std::string& args,
                                  std::function<void(const std::string&)> completion) = 0;
    virtual void log(const std::string& type, const std::string& text) = 0;

    // An "invoke" whose answer comes later (a dialog, say): true when the view took the
    // call and will call done exactly once; false runs invoke instead.
    virtual bool invoke_async(const std::string& name, const std::string& args,
                              std::function<void(const std::string&)> done);
    // A page failed to load or its web process ended (the frame decides what else happens).
    virtual void on_page_failed(frame& f, const std::string& why);

    bool trigger(const std::string& type, const std::string& body);
    std::shared_ptr<frame> create_frame(const std::string& name, sys::HWND hwnd, const std::wstring& url);
    std::shared_ptr<iResLoader> get_res_loader() const { return m_resLoader; }
    void set_res_loader(std::shared_ptr<iResLoader> loader) { m_resLoader = std::move(loader); }
    PageEngine* engine() const { return m_engine.get(); }
    PackOverrides& overrides() { return m_overrides; }
    sys::HINSTANCE instance() const { return m_hInstance; }
    const std::wstring& class_name() const { return m_strClassName; }

    static view* current();

private:
    sys::HINSTANCE m_hInstance;
    std::wstring m_strClassName = kFrameClassName;
    std::shared_ptr<iResLoader> m_resLoader;
    std::shared_ptr<PageEngine> m_engine;
    PackOverrides m_overrides;
};

// The frame part of the window procedure of class "DeskTopInstall".
sys::LRESULT FrameWindowProc(sys::HWND hwnd, sys::UINT message, sys::WPARAM wParam, sys::LPARAM lParam, bool* handled);

}  // namespace Plovis
