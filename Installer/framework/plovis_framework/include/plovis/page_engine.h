// The seam between the page host and the engine that shows pages. The host logic
// (frames, views, the bridge, the pack scheme) only talks to this interface; the
// WebKitGTK engine (Installer/ui) implements it on the display, and the tests'
// FakePageEngine (tests/support) implements it as records so the host can be tested
// without one.
//
// Everything here runs on the display (user-interface) thread: the engine calls its
// clients there, and the host calls the engine there.
//
// How a page talks to the host
// ----------------------------
// The engine adds the bridge script (PageBridgeScript()) to every page at document
// start. It defines `window.view` with one method for each entry of the bridge's method
// table (BridgeMethods() in bridge.h; the table in frame_methods.cpp gives each method's
// number of arguments and answer). Each method posts one message
// {"method": name, "args": [...]} to the host and returns a Promise of the answer.
// Beyond what the table says:
//   init_trigger(types, handler): handler(type, bodyText) then gets every controller
//     message whose type is a substring of `types`, in order (earlier ones are held
//     until now)
//   get_params(): functions the opener put into its "params" come back as functions
//     that run in the opener's page and resolve with its JSON result
//   force_img_refresh(path, action): <img> elements showing that path reload it
// A call with another number of arguments, or a name not listed, rejects with
// "no such method". Close requests (close_frame, the window's close button, the
// window manager) first call `view.onclose` when the page set it: a result of false
// (or a Promise of false) keeps the window open; anything else closes it.
//
// How the host talks to the page: PageEngine::CallPage runs one of the bridge's
// entries (window.__plovis.<entry>) with JSON arguments passed as arguments, never
// pasted into script text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <json/json.h>

#include "sys/window.h"

namespace Plovis {

using PageViewId = std::uint64_t;  // 0: no view
using ReplyId = std::uint64_t;     // one pending bridge reply

// Window-manager properties of a frame's native window, from its window styles.
struct WindowHints {
    bool taskbar = true;               // shown in the task bar (WS_EX_APPWINDOW or no tool window)
    bool utility = false;              // tool window (WS_EX_TOOLWINDOW): off the task bar
    bool keepAbove = false;            // WS_EX_TOPMOST
    bool focusOnMap = true;            // false with WS_EX_NOACTIVATE or WS_DISABLED
    bool sensitive = true;             // false with WS_DISABLED
    bool rgba = false;                 // WS_EX_LAYERED: a visual with alpha
    sys::HWND transientFor = nullptr;  // owner
    int minWidth = 0;                  // size limits of a resizable window (0: none)
    int minHeight = 0;
    int maxWidth = 0;
    int maxHeight = 0;
    bool operator==(const WindowHints&) const = default;
};

// What the engine tells the host about one view.
class PageEngineClient {
public:
    // One message of the page's bridge: the raw JSON text, the address of the page that
    // sent it, and the reply to answer (PageEngine::Reply / RejectReply), exactly once.
    virtual void OnBridgeMessage(const std::string& json, const std::string& pageUri, ReplyId reply) = 0;
    virtual void OnPageLoaded(const std::string& uri) = 0;
    virtual void OnLoadFailed(const std::string& uri, const std::string& error) = 0;
    // The page's web process ended (crashed or was killed).
    virtual void OnWebProcessGone() = 0;
    // A key press, before the page sees it (GDK key value); true takes it.
    virtual bool OnKeyPress(unsigned keyval) = 0;
    // A button press at a screen point, before the page sees it; true takes it.
    virtual bool OnButtonPress(int screenX, int screenY, int button, std::uint32_t time) = 0;

protected:
    ~PageEngineClient() = default;
};

// What a request on the pack scheme gets.
struct PageResource {
    bool found = false;
    std::string bytes;
    std::string mime;  // with "; charset=utf-8" for text
};
// Answers the engine's requests on the pack scheme ("plovis://pack/...") and the
// resource scheme ("res:TYPE/ID").
using PageResourceResolver = std::function<PageResource(const std::string& uri)>;

class PageEngine {
public:
    virtual ~PageEngine() = default;

    // The page resources come from here; set once, before the first view.
    virtual void SetResourceResolver(PageResourceResolver resolver) = 0;
    // A view that fills the client area of the window (a child window: its rectangle in
    // its parent). 0 when it cannot be made.
    virtual PageViewId CreateView(sys::HWND window, PageEngineClient* client) = 0;
    virtual void DestroyView(PageViewId view) = 0;
    virtual void LoadUri(PageViewId view, const std::string& uri) = 0;
    // Answers a bridge message: the JSON text of the reply envelope (PageReplyEnvelope).
    virtual void Reply(ReplyId reply, const std::string& envelope) = 0;
    virtual void RejectReply(ReplyId reply, const std::string& message) = 0;
    // Runs window.__plovis.<entry>(...args) in the page; done (may be empty) gets whether
    // it ran and its JSON result.
    using PageCallDone = std::function<void(bool ok, const Json::Value& result)>;
    virtual void CallPage(PageViewId view, const std::string& entry, const Json::Value& args, PageCallDone done) = 0;

    virtual void ApplyWindowHints(sys::HWND window, const WindowHints& hints) = 0;
    // Starts the window manager's resize drag from a border (an HT* edge code).
    virtual bool BeginResizeDrag(sys::HWND window, int hitTest, int button, int screenX, int screenY,
                                 std::uint32_t time) = 0;
    // The monitor of the window (the primary one when it is on none), whole or work area.
    virtual bool MonitorRect(sys::HWND window, bool workArea, sys::RECT* rect) = 0;
    virtual void OpenInspector(PageViewId view) = 0;
    // Writes a PNG of what the view shows.
    virtual void Snapshot(PageViewId view, const std::string& pngPath, std::function<void(bool)> done) = 0;
};

// The reply envelope: {"v": value}, or {} for undefined.
std::string PageReplyEnvelope(const Json::Value* value);

// The page side of the bridge, added to every page at document start.
const std::string& PageBridgeScript();
// The line that gives pages the maker's web site (`view.setup_site`, from
// CORVALO_SETUP_SITE): a user script of its own, after the bridge, so a bad setting can
// never take the bridge with it. A value that is not UTF-8 is traced and the default
// site taken.
std::string SetupSiteScript();
// The largest file a page refresh or the page driver may read: such files are read on
// the display thread.
inline constexpr std::size_t kMaxPageFile = 1024 * 1024;
// The test driver's script (the file CORVALO_PAGE_DRIVER names): empty when unset, and
// empty with a trace when the file is not a regular UTF-8 file of at most kMaxPageFile.
std::string PageDriverScript();

}  // namespace Plovis
