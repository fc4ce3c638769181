// The script methods of a frame, as the bridge hands them over (name and arity are
// already checked; the types are checked here), and the table that names them.
#include <cstdlib>

#include "plovis/plovis_frame.h"
#include "setupbase/code_change.h"
#include "setupbase/json_read.h"
#include "setupbase/log_bridge.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/window_role.h"

namespace Plovis {

namespace {

constexpr const char* kUnit = "Plovis_frame";

// Packs a rectangle as a four-element JSON array in the order left, top, right, bottom, the shape
// the screen and box methods answer with.
Json::Value Rect(const sys::RECT& r) {
    Json::Value a(Json::arrayValue);
    a.append(r.left);
    a.append(r.top);
    a.append(r.right);
    a.append(r.bottom);
    return a;
}

// The bytes of a small regular file named by a Windows path; nothing otherwise.
std::string ReadSmallRegularFile(const std::string& windowsPath) {
    auto host = sys::ToHostPath(CCodeChange::UTF8toUTF16(windowsPath));
    if (!host) return std::string();
    return sys::ReadBoundedRegularFile(*host, kMaxPageFile).value_or(std::string());
}

// Keeps only ASCII letters, digits, '-' and '_' and cuts the result to 64 characters, so "../a
// b.png" becomes "abpng"; a name with none of these yields an empty string, which BridgeSnapshot
// refuses.
std::string SafeSnapshotName(const std::string& name) {
    std::string out;
    for (char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            out.push_back(c);
        }
    }
    return out.substr(0, 64);
}

}  // namespace

// The bridge's methods: what pages call on `window.view` and the bridge script's own
// entries ("__" names), with what each answers the page. The number of arguments must
// match exactly. The arity check, this dispatch and the bridge script's list of `view`
// methods are all read from here.
std::span<const BridgeMethod> BridgeMethods() {
    // Static storage keeps the table alive for the whole run, so the returned span never dangles;
    // the arity is the exact argument count checked before dispatch.
    static constexpr BridgeMethod kMethods[] = {
        // The script methods of a frame.
        {"invoke", 2, &frame::ScriptInvoke},                  // string | false
        {"invoke_js", 2, &frame::ScriptInvokeJs},             // value | undefined
        {"invoke_cb", 3, &frame::ScriptInvokeCb},             // "" | false (the function is never called here)
        {"init_trigger", 2, &frame::ScriptInitTrigger},       // true
        {"log", 2, &frame::ScriptLog},                        // true
        {"open_frame", 3, &frame::open_frame},                // true | false | return code
        {"close_frame", 1, &frame::ScriptCloseFrame},         // true
        {"get_screen", 0, &frame::ScriptGetScreen},           // [left, top, right, bottom]
        {"get_screenex", 0, &frame::ScriptGetScreenEx},       // the same, work area
        {"min_frame", 0, &frame::ScriptMinFrame},             // true
        {"get_params", 0, &frame::ScriptGetParams},           // params
        {"setRetCode", 1, &frame::ScriptSetRetCode},          // "success"
        {"switch_glass", 1, &frame::ScriptSwitchGlass},       // undefined
        {"hide_shadow", 1, &frame::ScriptHideShadow},         // undefined
        {"dodrag", 2, &frame::ScriptDoDrag},                  // string
        {"updatedropdesp", 1, &frame::ScriptUpdateDropDesp},  // string | false
        {"force_img_refresh", 2, &frame::ForceImgRefresh},    // true | false
        // The window operations of the view object.
        {"move", 4, &frame::WindowMove},    // true | false (screen pixels)
        {"close", 0, &frame::WindowClose},  // true; closes the window now
        {"state", 0, &frame::WindowState},  // "shown" | "hidden" | "minimized" | "maximized"
        {"box", 1, &frame::WindowBox},      // [left, top, right, bottom] of "window", "client", "screen", "workarea"
        // The bridge script's own entries: error reports, an opener's function run
        // through a proxy, elements with the mini-window behaviour, and the test
        // driver's snapshots.
        {"__report", 2, &frame::BridgeReport},
        {"__fn", 3, &frame::BridgeFunction},
        {"__mini", 2, &frame::BridgeMiniWindow},
        {"__snapshot", 1, &frame::BridgeSnapshot},
    };
    return kMethods;
}

// With no view or no engine the call is dropped with no reply at all; a known name runs through
// its member pointer, and an unknown one is rejected with the no-such-method text.
void frame::on_script_call(const BridgeCall& call, ReplyId reply) {
    if (m_pView == nullptr || Engine() == nullptr) return;
    if (const BridgeMethod* method = FindBridgeMethod(call.method)) return (this->*method->run)(call.args, reply);
    Engine()->RejectReply(reply, BridgeCheckText(BridgeCheck::NoSuchMethod));
}

// Non-string arguments answer false. The asynchronous path is tried first; if the view accepts it,
// the reply comes later through done, and the weak pointer means a frame destroyed meanwhile sends
// nothing. Otherwise the synchronous invoke answers at once.
void frame::ScriptInvoke(const Json::Value& a, ReplyId reply) {
    if (!a[0].isString() || !a[1].isString()) return Reply(reply, false);
    std::weak_ptr<frame> weak = weak_from_this();
    auto done = [weak, reply](const std::string& result) {
        if (auto self = weak.lock()) self->Reply(reply, result);
    };
    if (m_pView->invoke_async(a[0].asString(), a[1].asString(), done)) return;
    Reply(reply, m_pView->invoke(a[0].asString(), a[1].asString()));
}

void frame::ScriptInvokeJs(const Json::Value& a, ReplyId reply) {
    std::shared_ptr<Json::Value> value;
    if (a[0].isString() && a[1].isString()) value = m_pView->invoke_js(a[0].asString(), a[1].asString());
    // A missing or null result is answered as undefined rather than null.
    if (!value || value->isNull()) return ReplyUndefined(reply);
    Reply(reply, *value);
}

void frame::ScriptInvokeCb(const Json::Value& a, ReplyId reply) {
    if (!a[0].isString() || !a[1].isString()) return Reply(reply, false);
    setup::LogFunc(L"FUNCTION: %s(_func.c_str()=%S)", L"Plovis::frame::invoke_cb", a[0].asCString());
    // The slot is filled before invoke_cb runs, so a result posted for this id finds its entry;
    // without a function in the third argument the slot holds null.
    const int id = NextCallbackId();
    std::weak_ptr<frame> weak = weak_from_this();
    if (auto fn = FunctionRef(a[2])) {
        m_callbacks[id] = [weak, fn = *fn](const std::string& result) {
            Json::Value args(Json::arrayValue);
            args.append(result);
            if (auto self = weak.lock()) self->CallPageFunction(fn, args);
        };
    } else {
        m_callbacks[id] = nullptr;
    }
    // The page gets invoke_cb's immediate string now, while a later result is routed by id through
    // PostCallbackResult.
    const std::string result = m_pView->invoke_cb(a[0].asString(), a[1].asString(), [weak, id](const std::string& r) {
        if (auto self = weak.lock()) self->PostCallbackResult(id, r);
    });
    Reply(reply, result);
}

void frame::ScriptInitTrigger(const Json::Value& a, ReplyId reply) {
    auto fn = FunctionRef(a[1]);
    // The function reference is checked together with the type string; either one missing answers
    // false and keeps the earlier subscription.
    if (!a[0].isString() || !fn) return Reply(reply, false);
    m_strSubscription = a[0].asString();
    m_handler = *fn;
    Reply(reply, true);
    // What arrived before the page subscribed, in order, as if it came now.
    std::deque<std::pair<std::string, std::string>> held;
    // Swapping empties m_held before delivery; held events whose type is not subscribed are
    // dropped here, not kept.
    held.swap(m_held);
    for (const auto& [type, body] : held) {
        if (Subscribed(type)) DeliverToPage(type, body);
    }
}

void frame::ScriptLog(const Json::Value& a, ReplyId reply) {
    // Non-string values are logged as their JSON text.
    m_pView->log(a[0].isString() ? a[0].asString() : setup::JsonWrite(a[0]),
                 a[1].isString() ? a[1].asString() : setup::JsonWrite(a[1]));
    Reply(reply, true);
}

// Replies false for bad arguments, for a single frame whose id already exists (that window is
// brought forward instead) or when the window cannot be created; true for a non-modal window;
// undefined when a modal child could not be set up; otherwise the reply waits until the modal
// dialog ends.
void frame::open_frame(const Json::Value& a, ReplyId reply) {
    view* v = m_pView;
    if (!a[0].isString() || !a[1].isString()) return Reply(reply, false);
    setup::LogFunc(L"FUNCTION: %s(mode.to_string(CVT_JSON_LITERAL).c_str()=%s)", L"Plovis::frame::open_frame",
                   CCodeChange::UTF8toUTF16(setup::JsonWrite(a[2])).c_str());
    const std::string nameArg = a[0].asString();
    // The id falls back to the name argument when the options give none.
    const FrameOptions o = FrameOptions::Read(a[2], nameArg);

    if (o.single) {
        if (auto existing = v->find_frame_by_name(o.id)) {
            ForceForeground(existing->GetHwnd());
            return Reply(reply, false);
        }
    }
    sys::HWND owner = nullptr;
    bool modal = false;
    // Only a parent that is found makes the window modal; an owner is used just for ownership, and
    // only when no parent was found.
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
    const sys::HWND hwnd = sys::CreateWindowExW(style.exStyle, kFrameClassName, title.c_str(), style.style, 0, 0, 0, 0,
                                                owner, nullptr, v->instance(), nullptr);
    if (hwnd == nullptr) return Reply(reply, false);
    // A page's window is a dialog to the window manager; the one that holds its parent is
    // marked modal, so the parent is not offered while it is up.
    sys::SetWindowRole(hwnd, modal ? sys::WindowRole::ModalDialog : sys::WindowRole::Dialog);

    WindowHints hints = HintsForWindow(style.exStyle, style.style, owner);
    // Size limits go into the window hints only with resize, while SetLimits below applies them
    // either way.
    if (o.resize) {
        hints.minWidth = o.minWidth;
        hints.minHeight = o.minHeight;
        hints.maxWidth = o.maxWidth;
        hints.maxHeight = o.maxHeight;
    }
    Engine()->ApplyWindowHints(hwnd, hints);

    const std::wstring url = CCodeChange::UTF8toUTF16(a[1].asString());
    std::shared_ptr<frame> child;
    // With params the frame is built here so its parameters are set before attach loads the page;
    // a failed attach leaves no child. Without params the view creates the frame.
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
    // A disabled frame is shown without being activated.
    const int cmdShow = o.disable ? sys::SW_SHOWNOACTIVATE : sys::SW_SHOW;
    if (child) {
        child->ShowWhenSized(cmdShow);
    } else {
        sys::ShowWindow(hwnd, cmdShow);
        if (sys::IsWindow(hwnd)) ForceForeground(hwnd);
    }

    if (!modal) return Reply(reply, true);
    // A modal dialog whose frame or window is gone is answered as undefined; otherwise BeginModal
    // keeps the reply to answer when the dialog closes.
    if (!child || !sys::IsWindow(hwnd)) return ReplyUndefined(reply);
    // No nested loop: the opener's Promise is answered when the dialog is gone.
    child->BeginModal(owner, shared_from_this(), reply);
}

// A null argument closes this frame, an object with a string id closes the named frame, and an
// unknown id does nothing; the close is posted, so it happens after this call returns, and the
// answer is true in every case.
void frame::ScriptCloseFrame(const Json::Value& a, ReplyId reply) {
    setup::LogFunc(L"FUNCTION: %s", L"Plovis::frame::close_frame");
    if (a[0].isNull()) {
        sys::PostMessageW(m_hwnd, sys::WM_CLOSE, 0, 0);
    } else if (a[0].isObject() && a[0]["id"].isString()) {
        if (auto target = m_pView->find_frame_by_name(a[0]["id"].asString())) {
            sys::PostMessageW(target->GetHwnd(), sys::WM_CLOSE, 0, 0);
        }
    }
    Reply(reply, true);
}

void frame::ScriptGetScreen(const Json::Value&, ReplyId reply) {
    sys::RECT r;
    // false selects the monitor's full rectangle; ScriptGetScreenEx passes true for its work area.
    Engine()->MonitorRect(m_hwnd, false, &r);
    Reply(reply, Rect(r));
}

void frame::ScriptGetScreenEx(const Json::Value&, ReplyId reply) {
    sys::RECT r;
    Engine()->MonitorRect(m_hwnd, true, &r);
    Reply(reply, Rect(r));
}

void frame::ScriptMinFrame(const Json::Value&, ReplyId reply) {
    sys::ShowWindow(m_hwnd, sys::SW_MINIMIZE);
    Reply(reply, true);
}

void frame::ScriptGetParams(const Json::Value&, ReplyId reply) {
    setup::LogFunc(L"FUNCTION: %s", L"Plovis::frame::get_params");
    // Without parameters the page gets undefined rather than an empty object.
    if (!m_hasParams) return ReplyUndefined(reply);
    Reply(reply, m_params);
}

void frame::ScriptSetRetCode(const Json::Value& a, ReplyId reply) {
    setup::LogFunc(L"FUNCTION: %s", L"Plovis::frame::setRetCode");
    // Any JSON value is stored as the return code, unchecked.
    m_retCode = a[0];
    Reply(reply, "success");
}

void frame::ScriptSwitchGlass(const Json::Value&, ReplyId reply) {
    // No blur-behind here: as on a system without the desktop compositor's library.
    ReplyUndefined(reply);
}

// Passes whether the argument was a bool or int and its truth: true gives (true, true), 0 gives
// (true, false), a string gives (false, false).
void frame::ScriptHideShadow(const Json::Value& a, ReplyId reply) {
    const bool isBoolOrInt = a[0].isBool() || a[0].isInt();
    const bool value = a[0].isBool() ? a[0].asBool() : (a[0].isInt() && a[0].asInt() != 0);
    HideShadow(isBoolOrInt, value);
    ReplyUndefined(reply);
}

void frame::ScriptDoDrag(const Json::Value& a, ReplyId reply) {
    std::weak_ptr<frame> weak = weak_from_this();
    auto fn = FunctionRef(a[1]);
    DragCallback callback;
    if (fn) {
        callback = [weak, fn = *fn](const std::string& text) {
            Json::Value args(Json::arrayValue);
            args.append(text);
            if (auto self = weak.lock()) self->CallPageFunction(fn, args);
        };
    }
    // A non-string text is passed as empty, and without a function the drag callback stays empty.
    Reply(reply, Drag(a[0].isString() ? a[0].asString() : std::string(), callback));
}

void frame::ScriptUpdateDropDesp(const Json::Value& a, ReplyId reply) {
    setup::LogFunc(L"FUNCTION: %s", L"Plovis::frame::updatedropdesp");
    Reply(reply, UpdateDropDescription(a[0]));
}

// All four values must pass CheckedInt or nothing moves and the answer is false; the flags leave
// z-order and activation unchanged.
void frame::WindowMove(const Json::Value& a, ReplyId reply) {
    const auto x = CheckedInt(a[0]), y = CheckedInt(a[1]), w = CheckedInt(a[2]), h = CheckedInt(a[3]);
    if (!x || !y || !w || !h) return Reply(reply, false);
    sys::SetWindowPos(m_hwnd, nullptr, *x, *y, *w, *h, sys::SWP_NOZORDER | sys::SWP_NOACTIVATE);
    Reply(reply, true);
}

void frame::WindowClose(const Json::Value&, ReplyId reply) {
    // The reply goes out before CloseNow, so the page receives its answer while the window still
    // exists.
    Reply(reply, true);
    CloseNow();
}

void frame::WindowState(const Json::Value&, ReplyId reply) {
    // Minimized is tested first, so a minimized window never reports shown even when visible, and
    // maximized wins over shown.
    const char* state = sys::IsIconic(m_hwnd)          ? "minimized"
                        : sys::IsZoomed(m_hwnd)        ? "maximized"
                        : sys::IsWindowVisible(m_hwnd) ? "shown"
                                                       : "hidden";
    Reply(reply, state);
}

void frame::WindowBox(const Json::Value& a, ReplyId reply) {
    const std::string part = a[0].isString() ? a[0].asString() : std::string();
    sys::RECT r;
    if (part == "window") {
        sys::GetWindowRect(m_hwnd, &r);
    } else if (part == "client") {
        sys::RECT w, c;
        sys::GetWindowRect(m_hwnd, &w);
        sys::GetClientRect(m_hwnd, &c);
        // The client box is the window's top-left corner offset by the rectangle GetClientRect
        // gives.
        r = {w.left + c.left, w.top + c.top, w.left + c.right, w.top + c.bottom};
    } else if (part == "screen" || part == "workarea") {
        Engine()->MonitorRect(m_hwnd, part == "workarea", &r);
    } else {
        // Any other part name answers false.
        return Reply(reply, false);
    }
    Reply(reply, Rect(r));
}

void frame::BridgeReport(const Json::Value& a, ReplyId reply) {
    // The first argument names the kind of report and defaults to "error"; a non-string message is
    // traced as JSON.
    setup::Trace("Dorrin.exe=>page " + (a[0].isString() ? a[0].asString() : std::string("error")) + ": " +
                 ToPackUri(m_url) + ": " + (a[1].isString() ? a[1].asString() : setup::JsonWrite(a[1])));
    Reply(reply, true);
}

void frame::BridgeFunction(const Json::Value& a, ReplyId reply) {
    // A function of another page (the opener's, from "params"), run in that page.
    std::shared_ptr<frame> owner;
    // The owner comes as a decimal string of its window handle; the whole string must be digits,
    // so "1234" is looked up while "", "12x" or a JSON number leaves owner empty.
    if (a[0].isString()) {
        char* end = nullptr;
        const std::string text = a[0].asString();
        const unsigned long long id = std::strtoull(text.c_str(), &end, 10);
        if (!text.empty() && end != nullptr && *end == '\0')
            owner = m_pView->find_frame_by_hwnd(reinterpret_cast<sys::HWND>(id));
    }
    // A missing owner, a non-int function index or a non-array argument list answers undefined.
    if (!owner || !a[1].isInt() || !a[2].isArray()) return ReplyUndefined(reply);
    std::weak_ptr<frame> weak = weak_from_this();
    // The reply waits for the owner's page; a failed call or null result answers undefined, and
    // nothing is sent if this frame is gone by then.
    owner->CallPageFunction(a[1].asInt(), a[2], [weak, reply](bool ok, const Json::Value& result) {
        auto self = weak.lock();
        if (!self) return;
        if (ok && !result.isNull())
            self->Reply(reply, result);
        else
            self->ReplyUndefined(reply);
    });
}

void frame::BridgeMiniWindow(const Json::Value& a, ReplyId reply) {
    // Answers true whatever OnMiniWindow did with the request.
    OnMiniWindow(a[0], a[1]);
    Reply(reply, true);
}

void frame::BridgeSnapshot(const Json::Value& a, ReplyId reply) {
    const char* dir = std::getenv("CORVALO_PAGE_SNAPSHOT_DIR");
    const std::string name = a[0].isString() ? SafeSnapshotName(a[0].asString()) : std::string();
    // Without a non-empty snapshot directory in the environment or a usable name the answer is
    // false; otherwise the image goes to dir/name.png and the reply comes when the engine reports.
    if (dir == nullptr || *dir == '\0' || name.empty()) return Reply(reply, false);
    std::weak_ptr<frame> weak = weak_from_this();
    Engine()->Snapshot(m_pageView, std::string(dir) + "/" + name + ".png", [weak, reply](bool ok) {
        if (auto self = weak.lock()) self->Reply(reply, ok);
    });
}

void frame::ForceImgRefresh(const Json::Value& a, ReplyId reply) {
    const Json::Value& path = a[0];
    const Json::Value& action = a[1];
    if (!path.isString()) return Reply(reply, false);
    const std::string act = action.isString() ? action.asString() : std::string();
    // "load" stores the file's bytes (empty if it cannot be read), "clear" stores "1", and any
    // other action stores an empty string.
    std::string data;
    if (act == "load")
        data = ReadSmallRegularFile(path.asString());
    else if (act == "clear")
        data = "1";
    // The key uses forward slashes and always starts with one: "C:\img\a.png" becomes
    // "/C:/img/a.png", and an empty path becomes "/".
    std::string key = path.asString();
    for (char& c : key) {
        if (c == '\\') c = '/';
    }
    if (key.empty() || key.front() != '/') key.insert(key.begin(), '/');
    m_pView->overrides().Set(key, std::move(data));
    Reply(reply, true);
}

// Detach removes the window from both lists and the view and destroys it; attach for an id already
// present is ignored.
void frame::OnMiniWindow(const Json::Value& action, const Json::Value& info) {
    if (!action.isString() || !info.isObject() || !info["id"].isString()) return;
    const std::string id = info["id"].asString();
    if (action.asString() == "detach") {
        auto it = m_miniWindows.find(id);
        if (it == m_miniWindows.end()) return;
        const sys::HWND hwnd = it->second;
        m_miniWindows.erase(it);
        std::erase(m_attachedPopups, hwnd);
        m_pView->remove_frame(hwnd);
        if (sys::IsWindow(hwnd)) sys::DestroyWindow(hwnd);
        return;
    }
    if (action.asString() != "attach" || m_miniWindows.count(id)) return;
    const std::string name = info["name"].isString() ? info["name"].asString() : std::string();
    const std::string src = info["src"].isString() ? info["src"].asString() : std::string();
    const std::string type = info["type"].isString() ? info["type"].asString() : std::string();
    const Json::Value& box = info["box"];
    // A box with an element that is no int counts as no box.
    int x = 0, y = 0, w = 0, h = 0;
    // Only a four-element array is read; otherwise the window gets position 0,0 and zero size.
    if (box.isArray() && box.size() == 4) {
        const auto bx = CheckedInt(box[0]), by = CheckedInt(box[1]), bw = CheckedInt(box[2]), bh = CheckedInt(box[3]);
        if (bx && by && bw && bh) {
            x = *bx;
            y = *by;
            w = *bw;
            h = *bh;
        }
    }
    const std::wstring wname = CCodeChange::UTF8toUTF16(name);
    const std::wstring wsrc = CCodeChange::UTF8toUTF16(src);
    sys::HWND hwnd = nullptr;
    // An empty type makes a visible child placed in this window's client coordinates; "mask" is
    // left to the view; any other type makes a layered popup whose box is offset from this
    // window's screen position.
    if (type.empty()) {
        hwnd = sys::CreateWindowExW(0, kFrameClassName, wname.c_str(), sys::WS_CHILD | sys::WS_VISIBLE, x, y, w, h,
                                    m_hwnd, nullptr, m_pView->instance(), nullptr);
        if (hwnd) m_pView->create_frame(std::string(), hwnd, wsrc);
    } else if (type == "mask") {
        hwnd = m_pView->CreateMaskWindow(name, type, src, m_hwnd);
    } else {
        sys::RECT r;
        sys::GetWindowRect(m_hwnd, &r);
        hwnd = sys::CreateWindowExW(sys::WS_EX_LAYERED | sys::WS_EX_APPWINDOW, kFrameClassName, wname.c_str(),
                                    sys::WS_POPUP | sys::WS_VISIBLE, r.left + x, r.top + y, w, h, m_hwnd, nullptr,
                                    m_pView->instance(), nullptr);
        if (hwnd) {
            m_pView->create_frame(std::string(), hwnd, wsrc);
            // The popup follows this window when it moves (never the other way round).
            m_attachedPopups.push_back(hwnd);
        }
    }
    // The id is recorded only when a window was created, so a failed attach can be tried again.
    if (hwnd) m_miniWindows[id] = hwnd;
}

}  // namespace Plovis
