// The WebKitGTK page engine, built as a module of its own: setup.exe loads it (and with
// it WebKit's libraries) only when pages are to be shown, so silent runs never pay for
// them. It calls back into the program that loads it for the window layer, the log and
// the bridge's helpers through the table the program hands it (PageEngineHost), and
// through nothing else.
#include "setupui/page_engine_module.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <map>

#include "gobject_ref.h"

#include "plovis/pack_scheme.h"

namespace {

// The handler name every view registers. The signal detail "::plovis" in CreateView and the
// unregister call in DestroyView must use the same text, or messages from the page reach no one.
constexpr const char* kHandlerName = "plovis";

// The program's table, set once by the entry point before anything else runs.
const PageEngineHost* g_host = nullptr;
// No null check here. Every call depends on CorvaloPageEngineModule having stored a non-null table
// before any engine or dialog is made.
const PageEngineHost& Host() { return *g_host; }

// Adds one script to a view's content manager, for the top frame only. Text that is not valid
// UTF-8 is left out with a trace instead of being handed to WebKit, so one bad script costs only
// itself and the others still load. The manager keeps its own reference, so the adopted one can
// drop on return.
void AddUserScript(WebKitUserContentManager* content, const std::string& source, WebKitUserScriptInjectionTime when) {
    if (!Host().isValidUtf8(source)) {
        Host().trace("Dorrin.exe=>a page script that is not UTF-8 was left out");
        return;
    }
    const auto script = GRef<WebKitUserScript>::Adopt(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, script.get());
}

// Only the exact value "1" counts. "0", "true" or an empty value leave the inspector off. The
// variable is read on each call, so CreateView and OpenInspector each see the environment as it is
// at that moment.
bool InspectorAllowed() {
    const char* value = std::getenv("CORVALO_PAGE_INSPECTOR");
    return value != nullptr && std::string(value) == "1";
}

// Views get ids from nextView_, starting at 1, so 0 can mean failure. Messages from pages wait in
// replies_ until the program answers them by ReplyId through Reply or RejectReply. Async calls
// carry a weak copy of alive_, so their completions do nothing once the engine is gone.
class WebKitPageEngine : public Plovis::PageEngine {
public:
    WebKitPageEngine();
    ~WebKitPageEngine() override;

    void SetResourceResolver(Plovis::PageResourceResolver resolver) override { resolver_ = std::move(resolver); }
    Plovis::PageViewId CreateView(sys::HWND window, Plovis::PageEngineClient* client) override;
    void DestroyView(Plovis::PageViewId view) override;
    void LoadUri(Plovis::PageViewId view, const std::string& uri) override;
    void Reply(Plovis::ReplyId reply, const std::string& envelope) override;
    void RejectReply(Plovis::ReplyId reply, const std::string& message) override;
    void CallPage(Plovis::PageViewId view, const std::string& entry, const Json::Value& args,
                  PageCallDone done) override;
    void ApplyWindowHints(sys::HWND window, const Plovis::WindowHints& hints) override;
    bool BeginResizeDrag(sys::HWND window, int hitTest, int button, int screenX, int screenY,
                         std::uint32_t time) override;
    bool MonitorRect(sys::HWND window, bool workArea, sys::RECT* rect) override;
    void OpenInspector(Plovis::PageViewId view) override;
    void Snapshot(Plovis::PageViewId view, const std::string& pngPath, std::function<void(bool)> done) override;

private:
    // The per-view state. Its address is the user data of every signal connected for the view, so
    // it lives on the heap through a unique_ptr and does not move when views_ changes.
    struct View {
        GRef<WebKitWebView> web;
        GRef<WebKitUserContentManager> content;
        sys::HWND window = nullptr;
        sys::HWND host = nullptr;     // the window whose container holds the view
        GtkWidget* native = nullptr;  // the host's GtkWindow while it lives (weak)
        Plovis::PageEngineClient* client = nullptr;
        WebKitPageEngine* engine = nullptr;
        Plovis::PageViewId id = 0;
    };
    // Holds the reply object and the JS context of the message until the program answers. Reply
    // needs that context to build the string value it returns to the page.
    struct PendingReply {
        GRef<WebKitScriptMessageReply> reply;
        GRef<JSCContext> context;
    };

    static void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer data);
    static gboolean OnScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data);
    static void OnLoadChanged(WebKitWebView* web, WebKitLoadEvent event, gpointer data);
    static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data);
    static void OnProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data);
    static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
    static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data);
    static gboolean OnWindowFocus(GtkWidget* window, GdkEventFocus* event, gpointer data);
    static gboolean OnQueryTooltip(GtkWidget* web, gint, gint, gboolean, GtkTooltip*, gpointer data);
    // Null for an id that was never made or has already been destroyed.
    View* Find(Plovis::PageViewId id);

    GRef<WebKitWebContext> context_;
    Plovis::PageResourceResolver resolver_;
    std::map<Plovis::PageViewId, std::unique_ptr<View>> views_;
    Plovis::PageViewId nextView_ = 0;
    std::map<Plovis::ReplyId, PendingReply> replies_;
    Plovis::ReplyId nextReply_ = 0;
    std::string driver_;
    // Weak copies travel with each async call. They expire when the engine, this flag's only
    // owner, is destroyed, and the completions check that.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The driver script is read once, so every view of this engine gets the same driver text. Both
// schemes are served by OnSchemeRequest with the engine as data. Only the pack scheme is marked
// secure and CORS-enabled.
WebKitPageEngine::WebKitPageEngine() : driver_(Host().pageDriverScript()) {
    context_ = GRef<WebKitWebContext>::Adopt(webkit_web_context_new_ephemeral());
    webkit_web_context_register_uri_scheme(context_.get(), Plovis::kPackScheme, &OnSchemeRequest, this, nullptr);
    webkit_web_context_register_uri_scheme(context_.get(), Plovis::kResScheme, &OnSchemeRequest, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, Plovis::kPackScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, Plovis::kPackScheme);
}

// The order matters. Pending page promises are first rejected while their reply objects are still
// held. Views are then destroyed through DestroyView, which erases each one, so the loop ends. The
// context goes last, after every view that used it.
WebKitPageEngine::~WebKitPageEngine() {
    *alive_ = false;
    for (auto& [id, reply] : replies_) {
        webkit_script_message_reply_return_error_message(reply.reply.get(), "page host ended");
    }
    replies_.clear();
    while (!views_.empty()) DestroyView(views_.begin()->first);
    context_.Drop();
}

WebKitPageEngine::View* WebKitPageEngine::Find(Plovis::PageViewId id) {
    auto it = views_.find(id);
    return it == views_.end() ? nullptr : it->second.get();
}

// Serves both registered schemes from the resolver. With no resolver set, or when the resolver
// does not find the address, the request fails as not found, and the page sees a failed load.
void WebKitPageEngine::OnSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<WebKitPageEngine*>(data);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    Plovis::PageResource answer;
    if (self->resolver_) answer = self->resolver_(uri);
    if (!answer.found) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // g_bytes_new copies the answer's bytes, so the response does not depend on the local answer
    // after this returns. The stream and the response take their own references, which lets the
    // local refs drop at the end.
    const auto bytes = GRef<GBytes>::Adopt(g_bytes_new(answer.bytes.data(), answer.bytes.size()));
    const auto stream = GRef<GInputStream>::Adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    const auto response = GRef<WebKitURISchemeResponse>::Adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.bytes.size())));
    // The content type gets only the media type. For "text/html; charset=utf-8" it is "text/html".
    // The full text, charset included, goes into the Content-Type header.
    const std::string mime = answer.mime.substr(0, answer.mime.find(';'));
    webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", answer.mime.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// A child window's view goes into its parent's native container at the child's offset. A top-level
// window's view fills its own client area. Returns 0 and keeps nothing when the host has no native
// container or the widget cannot be placed.
Plovis::PageViewId WebKitPageEngine::CreateView(sys::HWND window, Plovis::PageEngineClient* client) {
    const bool child = (Host().getWindowLongPtr(window, sys::GWL_STYLE) & sys::WS_CHILD) != 0;
    const sys::HWND host = child ? Host().getParent(window) : window;
    if (Host().getNativeContainer(host) == nullptr) return 0;

    auto view = std::make_unique<View>();
    view->engine = this;
    view->client = client;
    view->window = window;
    view->host = host;
    // The id is taken before placement, so a failed placement still uses up a number and ids may
    // have gaps.
    view->id = ++nextView_;
    view->content = GRef<WebKitUserContentManager>::Adopt(webkit_user_content_manager_new());
    // Each script on its own, in this order: the bridge, then the site line, then the
    // driver; every text is UTF-8 (GLib's rule), and one that failed would take only itself.
    AddUserScript(view->content.get(), Host().pageBridgeScript(), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    AddUserScript(view->content.get(), Host().setupSiteScript(), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    if (!driver_.empty()) AddUserScript(view->content.get(), driver_, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
    // Registered with reply, so each message comes with a WebKitScriptMessageReply.
    // OnScriptMessage keeps it until Reply or RejectReply answers. The detailed signal below fires
    // only for this name.
    webkit_user_content_manager_register_script_message_handler_with_reply(view->content.get(), kHandlerName, nullptr);
    g_signal_connect(view->content.get(), "script-message-with-reply-received::plovis", G_CALLBACK(&OnScriptMessage),
                     view.get());

    const auto settings = GRef<WebKitSettings>::Adopt(webkit_settings_new());
    // Back/forward gestures are turned off so a swipe cannot leave the page. Developer extras
    // follow CORVALO_PAGE_INSPECTOR as it is when the view is created.
    webkit_settings_set_javascript_can_access_clipboard(settings.get(), TRUE);
    webkit_settings_set_default_charset(settings.get(), "utf-8");
    webkit_settings_set_enable_developer_extras(settings.get(), InspectorAllowed());
    webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
    // A new view is a floating widget: sunk, it is a reference of our own.
    view->web = GRef<WebKitWebView>::Adopt(WEBKIT_WEB_VIEW(
        g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                       view->content.get(), "settings", settings.get(), nullptr))));
    g_signal_connect(view->web.get(), "load-changed", G_CALLBACK(&OnLoadChanged), view.get());
    g_signal_connect(view->web.get(), "load-failed", G_CALLBACK(&OnLoadFailed), view.get());
    g_signal_connect(view->web.get(), "web-process-terminated", G_CALLBACK(&OnProcessTerminated), view.get());
    g_signal_connect(view->web.get(), "decide-policy", G_CALLBACK(&OnDecidePolicy), view.get());
    g_signal_connect(view->web.get(), "key-press-event", G_CALLBACK(&OnKeyPress), view.get());
    // No context menu, and no window of the page's own.
    g_signal_connect(view->web.get(), "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    // Returning null tells WebKit that no window was made. Each refusal is traced.
    g_signal_connect(view->web.get(), "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         Host().trace("Dorrin.exe=>page asked for a new window: refused");
                         return nullptr;
                     }),
                     nullptr);
    // Shown before placement, so the widget is visible as soon as the container takes it.
    gtk_widget_show(GTK_WIDGET(view->web.get()));
    bool placed;
    if (child) {
        // Window rectangles are in screen coordinates, so subtracting the parent's origin gives
        // the rectangle inside the parent. For example, a parent at (100,50) and a child at
        // (120,90)-(320,190) give (20,40)-(220,140).
        sys::RECT parentRect, rect;
        Host().getWindowRect(host, &parentRect);
        Host().getWindowRect(window, &rect);
        placed = Host().placeChildWidget(host, GTK_WIDGET(view->web.get()),
                                         sys::RECT{rect.left - parentRect.left, rect.top - parentRect.top,
                                                   rect.right - parentRect.left, rect.bottom - parentRect.top});
    } else {
        placed = Host().fillClientArea(window, GTK_WIDGET(view->web.get()));
    }
    // On a failed placement the view and manager refs are dropped here, and the View struct is
    // freed on return. The id already taken is not given out again.
    if (!placed) {
        view->web.Drop();
        view->content.Drop();
        return 0;
    }
    g_signal_connect(view->web.get(), "query-tooltip", G_CALLBACK(&OnQueryTooltip), view.get());
    if (!child) {
        // The page takes the keys of its window: when placed and whenever the window is
        // activated (a dialog shown, a window brought back), not only after a click.
        view->native = Host().getNativeWindow(host);
        if (view->native) {
            // The weak pointer sets view->native to null if the GtkWindow is destroyed first. That
            // way OnQueryTooltip and DestroyView never reach a dead window. DestroyView removes
            // the weak pointer again.
            g_object_add_weak_pointer(G_OBJECT(view->native), reinterpret_cast<gpointer*>(&view->native));
            // Both focus directions go to one handler, which tells them apart by event->in.
            g_signal_connect(view->native, "focus-in-event", G_CALLBACK(&OnWindowFocus), view.get());
            g_signal_connect(view->native, "focus-out-event", G_CALLBACK(&OnWindowFocus), view.get());
        }
        gtk_widget_grab_focus(GTK_WIDGET(view->web.get()));
    }
    // The id is read before the move, because view is empty afterwards.
    const Plovis::PageViewId id = view->id;
    views_[id] = std::move(view);
    return id;
}

// Unknown ids are ignored, so a second destroy does nothing. The entry leaves the map first. Then
// every handler with this View as data is disconnected from the native window, the web view and
// the manager before the widget goes, so no signal arrives carrying a freed View.
void WebKitPageEngine::DestroyView(Plovis::PageViewId id) {
    auto it = views_.find(id);
    if (it == views_.end()) return;
    std::unique_ptr<View> view = std::move(it->second);
    views_.erase(it);
    if (view->native) {
        g_signal_handlers_disconnect_by_data(view->native, view.get());
        g_object_remove_weak_pointer(G_OBJECT(view->native), reinterpret_cast<gpointer*>(&view->native));
    }
    g_signal_handlers_disconnect_by_data(view->web.get(), view.get());
    g_signal_handlers_disconnect_by_data(view->content.get(), view.get());
    webkit_user_content_manager_unregister_script_message_handler(view->content.get(), kHandlerName);
    // The widget is taken out of the host's container only while the host window still exists.
    if (Host().isWindow(view->host)) Host().removeChildWidget(view->host, GTK_WIDGET(view->web.get()));
    gtk_widget_destroy(GTK_WIDGET(view->web.get()));
    view->web.Drop();
    view->content.Drop();
}

// Unknown views are ignored. An address that is not UTF-8 is reported to the client as a failed
// load and never reaches WebKit. Addresses that do reach it are still checked by OnDecidePolicy.
void WebKitPageEngine::LoadUri(Plovis::PageViewId id, const std::string& uri) {
    View* view = Find(id);
    if (view == nullptr) return;
    if (!Host().isValidUtf8(uri)) {
        if (view->client) view->client->OnLoadFailed(uri, "the address is not UTF-8");
        return;
    }
    webkit_web_view_load_uri(view->web.get(), uri.c_str());
}

// Every message, string or not, gets a ReplyId and a pending entry with its own references, so the
// program may answer after this signal returns. A non-string value arrives as empty text. With no
// client the entry waits until the destructor rejects it. TRUE tells WebKit the reply will come
// later.
gboolean WebKitPageEngine::OnScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                           gpointer data) {
    auto* view = static_cast<View*>(data);
    WebKitPageEngine* self = view->engine;
    const Plovis::ReplyId id = ++self->nextReply_;
    self->replies_[id] = PendingReply{GRef<WebKitScriptMessageReply>::Share(reply),
                                      GRef<JSCContext>::Share(jsc_value_get_context(value))};
    std::string text;
    if (jsc_value_is_string(value)) {
        gchar* s = jsc_value_to_string(value);
        text = s ? s : "";
        g_free(s);
    }
    const char* uri = webkit_web_view_get_uri(view->web.get());
    if (view->client) view->client->OnBridgeMessage(text, uri ? uri : "", id);
    return TRUE;
}

// Unknown or already-answered ids are ignored, since each answer erases its entry. An envelope
// that is not UTF-8 is replaced by "{}", so the page's promise still resolves.
void WebKitPageEngine::Reply(Plovis::ReplyId id, const std::string& envelope) {
    auto it = replies_.find(id);
    if (it == replies_.end()) return;
    // Envelopes are ASCII JSON (PageReplyEnvelope); anything else would be GLib's to refuse.
    const bool utf8 = Host().isValidUtf8(envelope);
    const auto value =
        GRef<JSCValue>::Adopt(jsc_value_new_string(it->second.context.get(), utf8 ? envelope.c_str() : "{}"));
    webkit_script_message_reply_return_value(it->second.reply.get(), value.get());
    replies_.erase(it);
}

// Rejects the page's promise with the message, or with "refused" when the message is not UTF-8.
// The entry is then erased.
void WebKitPageEngine::RejectReply(Plovis::ReplyId id, const std::string& message) {
    auto it = replies_.find(id);
    if (it == replies_.end()) return;
    webkit_script_message_reply_return_error_message(it->second.reply.get(),
                                                     Host().isValidUtf8(message) ? message.c_str() : "refused");
    replies_.erase(it);
}

// Runs window.__plovis.dispatch in the page, with entry and args passed as string arguments and
// not spliced into the source. A missing view answers done(false) at once. The Call is owned by
// the heap until the completion takes it back into a unique_ptr.
void WebKitPageEngine::CallPage(Plovis::PageViewId id, const std::string& entry, const Json::Value& args,
                                PageCallDone done) {
    View* view = Find(id);
    if (view == nullptr) {
        if (done) done(false, Json::Value());
        return;
    }
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "entry", "s", entry.c_str());
    // ASCII JSON: a page's lone surrogate or a byte that is not UTF-8 never reaches GLib raw.
    g_variant_dict_insert(&dict, "args", "s", Host().scriptJson(args).c_str());
    GVariant* arguments = g_variant_dict_end(&dict);
    struct Call {
        PageCallDone done;
        std::weak_ptr<bool> alive;
    };
    auto* call = new Call{std::move(done), alive_};
    webkit_web_view_call_async_javascript_function(
        view->web.get(), "return window.__plovis.dispatch(entry, args);", -1, arguments, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            GError* error = nullptr;
            const auto value = GRef<JSCValue>::Adopt(
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error));
            // ok is true for any returned value, string or not. Only a string value is parsed.
            // Otherwise parsed stays null, and done is skipped once the engine is gone.
            bool ok = static_cast<bool>(value);
            Json::Value parsed;
            if (value && jsc_value_is_string(value.get())) {
                gchar* text = jsc_value_to_string(value.get());
                Host().parseJsonText(text ? text : "null", &parsed);
                g_free(text);
            }
            if (error) g_error_free(error);
            if (call->done && !call->alive.expired()) call->done(ok, parsed);
        },
        call);
}

// Only the finished event reaches the client, together with the address the view ended at.
void WebKitPageEngine::OnLoadChanged(WebKitWebView* web, WebKitLoadEvent event, gpointer data) {
    auto* view = static_cast<View*>(data);
    if (event != WEBKIT_LOAD_FINISHED || view->client == nullptr) return;
    const char* uri = webkit_web_view_get_uri(web);
    view->client->OnPageLoaded(uri ? uri : "");
}

// Returns TRUE in every case, so WebKit shows no error page of its own.
gboolean WebKitPageEngine::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* view = static_cast<View*>(data);
    // A refused navigation reports itself as a failed load: it is not the page's failure.
    if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
        return TRUE;
    }
    if (view->client) view->client->OnLoadFailed(uri ? uri : "", error ? error->message : "");
    return TRUE;
}

// The client learns only that the web process ended. The reason for the termination is not passed
// on.
void WebKitPageEngine::OnProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* view = static_cast<View*>(data);
    if (view->client) view->client->OnWebProcessGone();
}

// Response decisions are left to WebKit. Navigations to an address isPackUri accepts go ahead. A
// new-window action, or any other address, is ignored with a trace.
gboolean WebKitPageEngine::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                          gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    const std::string target = uri ? uri : "";
    // Pages stay pages of the pack: a link or a dropped file cannot replace them.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !Host().isPackUri(target)) {
        Host().trace("Dorrin.exe=>page navigation refused: " + target);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// Passes the key value to the client. TRUE, meaning the client handled it, keeps the key from
// reaching the page.
gboolean WebKitPageEngine::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* view = static_cast<View*>(data);
    return view->client && view->client->OnKeyPress(event->keyval) ? TRUE : FALSE;
}

// On focus in, the web view takes the focus unless it, or a widget inside it, already has it, so a
// window that comes back sends its keys to the page. FALSE lets GTK's own focus handling run as
// well.
gboolean WebKitPageEngine::OnWindowFocus(GtkWidget* window, GdkEventFocus* event, gpointer data) {
    auto* view = static_cast<View*>(data);
    GtkWidget* web = GTK_WIDGET(view->web.get());
    if (event->in) {
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
        if (focus == nullptr || (focus != web && !gtk_widget_is_ancestor(focus, web))) gtk_widget_grab_focus(web);
    } else {
        // A window that lost the keys (to a dialog over it) keeps no tooltip up.
        gtk_widget_set_has_tooltip(web, FALSE);
        gtk_widget_trigger_tooltip_query(web);
    }
    return FALSE;
}

// Stopping the emission keeps the web view's own tooltip handler from answering. With FALSE
// returned, no tooltip is shown.
gboolean WebKitPageEngine::OnQueryTooltip(GtkWidget* web, gint, gint, gboolean, GtkTooltip*, gpointer data) {
    auto* view = static_cast<View*>(data);
    // Tooltips only for the window that has the keys: none over a dialog it opened.
    if (view->native && !gtk_window_is_active(GTK_WINDOW(view->native))) {
        g_signal_stop_emission_by_name(web, "query-tooltip");
    }
    return FALSE;
}

// Hints apply only to windows that have a native container and whose native widget is a GtkWindow.
// Other windows are left as they are. The taskbar flag controls both the taskbar hint and the
// pager hint. sensitive false makes the whole window ignore input.
void WebKitPageEngine::ApplyWindowHints(sys::HWND window, const Plovis::WindowHints& hints) {
    if (Host().getNativeContainer(window) == nullptr) return;
    GtkWidget* native = Host().getNativeWindow(window);
    if (native == nullptr || !GTK_IS_WINDOW(native)) return;
    GtkWindow* w = GTK_WINDOW(native);
    gtk_window_set_skip_taskbar_hint(w, !hints.taskbar);
    gtk_window_set_skip_pager_hint(w, !hints.taskbar);
    gtk_window_set_keep_above(w, hints.keepAbove);
    gtk_window_set_focus_on_map(w, hints.focusOnMap);
    gtk_widget_set_sensitive(native, hints.sensitive);
    if (hints.transientFor) {
        Host().getNativeContainer(hints.transientFor);
        GtkWidget* owner = Host().getNativeWindow(hints.transientFor);
        if (owner && GTK_IS_WINDOW(owner)) gtk_window_set_transient_for(w, GTK_WINDOW(owner));
    }
    // The visual can only be changed before the window is realized, so a realized window keeps its
    // visual.
    if (hints.rgba && !gtk_widget_get_realized(native)) {
        // Per-pixel alpha only where a compositor draws it; elsewhere it would show black.
        GdkScreen* screen = gtk_widget_get_screen(native);
        GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
        if (visual && gdk_screen_is_composited(screen)) gtk_widget_set_visual(native, visual);
    }
    // Zero means no limit. With only a maximum width of 800, the maximum height becomes
    // G_MAXSHORT. With only a minimum width, the minimum height stays 0 from the zeroed geometry.
    if (hints.minWidth > 0 || hints.minHeight > 0 || hints.maxWidth > 0 || hints.maxHeight > 0) {
        GdkGeometry geometry{};
        int mask = 0;
        if (hints.minWidth > 0 || hints.minHeight > 0) {
            geometry.min_width = hints.minWidth;
            geometry.min_height = hints.minHeight;
            mask |= GDK_HINT_MIN_SIZE;
        }
        if (hints.maxWidth > 0 || hints.maxHeight > 0) {
            geometry.max_width = hints.maxWidth > 0 ? hints.maxWidth : G_MAXSHORT;
            geometry.max_height = hints.maxHeight > 0 ? hints.maxHeight : G_MAXSHORT;
            mask |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(w, nullptr, &geometry, static_cast<GdkWindowHints>(mask));
    }
}

// Maps a Windows hit-test code for an edge or corner to GDK's edge and lets the window manager run
// the drag. Any other code returns false and starts nothing.
bool WebKitPageEngine::BeginResizeDrag(sys::HWND window, int hitTest, int button, int screenX, int screenY,
                                       std::uint32_t time) {
    GtkWidget* native = Host().getNativeWindow(window);
    if (native == nullptr || !GTK_IS_WINDOW(native)) return false;
    GdkWindowEdge edge;
    switch (hitTest) {
        case sys::HTLEFT:
            edge = GDK_WINDOW_EDGE_WEST;
            break;
        case sys::HTRIGHT:
            edge = GDK_WINDOW_EDGE_EAST;
            break;
        case sys::HTTOP:
            edge = GDK_WINDOW_EDGE_NORTH;
            break;
        case sys::HTBOTTOM:
            edge = GDK_WINDOW_EDGE_SOUTH;
            break;
        case sys::HTTOPLEFT:
            edge = GDK_WINDOW_EDGE_NORTH_WEST;
            break;
        case sys::HTTOPRIGHT:
            edge = GDK_WINDOW_EDGE_NORTH_EAST;
            break;
        case sys::HTBOTTOMLEFT:
            edge = GDK_WINDOW_EDGE_SOUTH_WEST;
            break;
        case sys::HTBOTTOMRIGHT:
            edge = GDK_WINDOW_EDGE_SOUTH_EAST;
            break;
        default:
            return false;
    }
    gtk_window_begin_resize_drag(GTK_WINDOW(native), edge, button, screenX, screenY, time);
    return true;
}

// A window off every monitor gets the primary monitor. workArea chooses rcWork over the full
// monitor rectangle.
bool WebKitPageEngine::MonitorRect(sys::HWND window, bool workArea, sys::RECT* rect) {
    sys::MONITORINFO info;
    if (!Host().getMonitorInfo(Host().monitorFromWindow(window, sys::MONITOR_DEFAULTTOPRIMARY), &info)) return false;
    *rect = workArea ? info.rcWork : info.rcMonitor;
    return true;
}

// Shows nothing unless the variable allows it now. The view's developer extras were set from the
// value the variable had at creation.
void WebKitPageEngine::OpenInspector(Plovis::PageViewId id) {
    View* view = Find(id);
    if (view == nullptr || !InspectorAllowed()) return;
    webkit_web_inspector_show(webkit_web_view_get_inspector(view->web.get()));
}

// Writes the visible part of the page to pngPath as a PNG. done gets false for an unknown view, a
// failed snapshot or a failed write. It is not called once the engine is gone, and WebKit's errors
// are traced.
void WebKitPageEngine::Snapshot(Plovis::PageViewId id, const std::string& pngPath, std::function<void(bool)> done) {
    View* view = Find(id);
    if (view == nullptr) {
        if (done) done(false);
        return;
    }
    struct Call {
        std::string path;
        std::function<void(bool)> done;
        std::weak_ptr<bool> alive;
    };
    auto* call = new Call{pngPath, std::move(done), alive_};
    webkit_web_view_get_snapshot(
        view->web.get(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            GError* error = nullptr;
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            bool ok = false;
            if (surface) {
                ok = cairo_surface_write_to_png(surface, call->path.c_str()) == CAIRO_STATUS_SUCCESS;
                cairo_surface_destroy(surface);
            }
            if (error) {
                Host().trace(std::string("Dorrin.exe=>page snapshot failed: ") + error->message);
                g_error_free(error);
            }
            if (call->done && !call->alive.expired()) call->done(ok);
        },
        call);
}

}  // namespace

namespace {

// The caller owns the new engine. The program's table must already be set, because the constructor
// reads the driver script through it.
Plovis::PageEngine* NewEngine() { return new WebKitPageEngine(); }

// A modal folder chooser over owner's GtkWindow, or with no parent when owner is null or has no
// native window. Button texts come from GTK's own translation domain, so they follow the language
// the environment selects. The trace records that language and both texts.
void ChooseFolderAsync(sys::HWND owner, const std::string& startFolder,
                       std::function<void(std::optional<std::string>)> done) {
    GtkWidget* native = owner ? Host().getNativeWindow(owner) : nullptr;
    const char* cancel = g_dgettext("gtk30", "_Cancel");
    const char* ok = g_dgettext("gtk30", "_OK");
    // The language its texts come in, decided at the program's start.
    const char* language = g_getenv("LANGUAGE");
    Host().trace(std::string("Dorrin.exe=>folder dialog: ") + (language ? language : "") + ", buttons " + cancel + " " +
                 ok);
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new("", native ? GTK_WINDOW(native) : nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                    cancel, GTK_RESPONSE_CANCEL, ok, GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    if (!startFolder.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), startFolder.c_str());
    // done moves to the heap, and the response handler frees it. The dialog is destroyed before
    // done runs.
    auto* callback = new std::function<void(std::optional<std::string>)>(std::move(done));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         std::unique_ptr<std::function<void(std::optional<std::string>)>> cb(
                             static_cast<std::function<void(std::optional<std::string>)>*>(data));
                         // Any response other than accept, closing the dialog included, gives an
                         // empty optional.
                         std::optional<std::string> chosen;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
                             chosen = path ? std::string(path) : std::string();  // no local path: empty
                             g_free(path);
                         }
                         gtk_widget_destroy(GTK_WIDGET(d));
                         (*cb)(chosen);
                     }),
                     callback);
    // The host shows the dialog. This function returns at once, and the choice arrives later
    // through done.
    Host().showToolkitDialog(dialog, owner);
}

}  // namespace

// A null host gets null, and g_host stays as it was. Otherwise the table is stored, and a later
// call replaces it. The static entries returned live as long as the module.
const PageEngineModuleEntries* CorvaloPageEngineModule(const PageEngineHost* host) {
    static constexpr PageEngineModuleEntries kEntries = {&NewEngine, &ChooseFolderAsync};
    if (host == nullptr) return nullptr;
    g_host = host;
    return &kEntries;
}
