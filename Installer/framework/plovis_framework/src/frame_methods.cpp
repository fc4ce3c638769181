// The script methods of a frame, as the bridge hands them over (name and arity are
// already checked; the types are checked here).
#include <cstdlib>

#include "plovis/bounded_file.h"
#include "plovis/plovis_frame.h"
#include "setupbase/code_change.h"
#include "setupbase/json_read.h"
#include "setupbase/log_bridge.h"
#include "sys/path.h"

namespace Plovis {

namespace {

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
    return ReadBoundedRegularFile(host->string(), kMaxPageFile).value_or(std::string());
}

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

void frame::on_script_call(const BridgeCall& call, ReplyId reply) {
    const std::string& m = call.method;
    const Json::Value& a = call.args;
    view* v = m_pView;
    PageEngine* engine = Engine();
    if (v == nullptr || engine == nullptr) return;

    if (m == "invoke") {
        if (!a[0].isString() || !a[1].isString()) return Reply(reply, false);
        std::weak_ptr<frame> weak = weak_from_this();
        auto done = [weak, reply](const std::string& result) {
            if (auto self = weak.lock()) self->Reply(reply, result);
        };
        if (v->invoke_async(a[0].asString(), a[1].asString(), done)) return;
        return Reply(reply, v->invoke(a[0].asString(), a[1].asString()));
    }
    if (m == "invoke_js") {
        std::shared_ptr<Json::Value> value;
        if (a[0].isString() && a[1].isString()) value = v->invoke_js(a[0].asString(), a[1].asString());
        if (!value || value->isNull()) return ReplyUndefined(reply);
        return Reply(reply, *value);
    }
    if (m == "invoke_cb") {
        if (!a[0].isString() || !a[1].isString()) return Reply(reply, false);
        setup::LogFunc(L"FUNCTION: %s(_func.c_str()=%S)", L"Plovis::frame::invoke_cb", a[0].asCString());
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
        const std::string result = v->invoke_cb(a[0].asString(), a[1].asString(), [weak, id](const std::string& r) {
            if (auto self = weak.lock()) self->PostCallbackResult(id, r);
        });
        return Reply(reply, result);
    }
    if (m == "init_trigger") {
        auto fn = FunctionRef(a[1]);
        if (!a[0].isString() || !fn) return Reply(reply, false);
        m_strSubscription = a[0].asString();
        m_handler = *fn;
        Reply(reply, true);
        // What arrived before the page subscribed, in order, as if it came now.
        std::deque<std::pair<std::string, std::string>> held;
        held.swap(m_held);
        for (const auto& [type, body] : held) {
            if (Subscribed(type)) DeliverToPage(type, body);
        }
        return;
    }
    if (m == "log") {
        v->log(a[0].isString() ? a[0].asString() : setup::JsonWrite(a[0]),
               a[1].isString() ? a[1].asString() : setup::JsonWrite(a[1]));
        return Reply(reply, true);
    }
    if (m == "open_frame") return open_frame(call, reply);
    if (m == "close_frame") {
        setup::LogFunc(L"FUNCTION: %s", L"Plovis::frame::close_frame");
        if (a[0].isNull()) {
            sys::PostMessageW(m_hwnd, sys::WM_CLOSE, 0, 0);
        } else if (a[0].isObject() && a[0]["id"].isString()) {
            if (auto target = v->find_frame_by_name(a[0]["id"].asString())) {
                sys::PostMessageW(target->GetHwnd(), sys::WM_CLOSE, 0, 0);
            }
        }
        return Reply(reply, true);
    }
    if (m == "get_screen" || m == "get_screenex") {
        sys::RECT r;
        engine->MonitorRect(m_hwnd, m == "get_screenex", &r);
        return Reply(reply, Rect(r));
    }
    if (m == "min_frame") {
        sys::ShowWindow(m_hwnd, sys::SW_MINIMIZE);
        return Reply(reply, true);
    }
    if (m == "get_params") {
        setup::LogFunc(L"FUNCTION: %s", L"Plovis::frame::get_params");
        if (!m_hasParams) return ReplyUndefined(reply);
        return Reply(reply, m_params);
    }
    if (m == "setRetCode") {
        setup::LogFunc(L"FUNCTION: %s", L"Plovis::frame::setRetCode");
        m_retCode = a[0];
        return Reply(reply, "success");
    }
    if (m == "switch_glass") {
        // No blur-behind here: as on a system without the desktop compositor's library.
        return ReplyUndefined(reply);
    }
    if (m == "hide_shadow") {
        const bool isBoolOrInt = a[0].isBool() || a[0].isInt();
        const bool value = a[0].isBool() ? a[0].asBool() : (a[0].isInt() && a[0].asInt() != 0);
        HideShadow(isBoolOrInt, value);
        return ReplyUndefined(reply);
    }
    if (m == "dodrag") {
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
        return Reply(reply, Drag(a[0].isString() ? a[0].asString() : std::string(), callback));
    }
    if (m == "updatedropdesp") {
        setup::LogFunc(L"FUNCTION: %s", L"Plovis::frame::updatedropdesp");
        return Reply(reply, UpdateDropDescription(a[0]));
    }
    if (m == "force_img_refresh") return ForceImgRefresh(a[0], a[1], reply);

    // The window operations of the view object.
    if (m == "move") {
        const auto x = CheckedInt(a[0]), y = CheckedInt(a[1]), w = CheckedInt(a[2]), h = CheckedInt(a[3]);
        if (!x || !y || !w || !h) return Reply(reply, false);
        sys::SetWindowPos(m_hwnd, nullptr, *x, *y, *w, *h, sys::SWP_NOZORDER | sys::SWP_NOACTIVATE);
        return Reply(reply, true);
    }
    if (m == "close") {
        Reply(reply, true);
        return CloseNow();
    }
    if (m == "state") {
        const char* state = sys::IsIconic(m_hwnd)          ? "minimized"
                            : sys::IsZoomed(m_hwnd)        ? "maximized"
                            : sys::IsWindowVisible(m_hwnd) ? "shown"
                                                           : "hidden";
        return Reply(reply, state);
    }
    if (m == "box") {
        const std::string part = a[0].isString() ? a[0].asString() : std::string();
        sys::RECT r;
        if (part == "window") {
            sys::GetWindowRect(m_hwnd, &r);
        } else if (part == "client") {
            sys::RECT w, c;
            sys::GetWindowRect(m_hwnd, &w);
            sys::GetClientRect(m_hwnd, &c);
            r = {w.left + c.left, w.top + c.top, w.left + c.right, w.top + c.bottom};
        } else if (part == "screen" || part == "workarea") {
            engine->MonitorRect(m_hwnd, part == "workarea", &r);
        } else {
            return Reply(reply, false);
        }
        return Reply(reply, Rect(r));
    }

    // The bridge script's own entries.
    if (m == "__report") {
        setup::Trace("Dorrin.exe=>page " + (a[0].isString() ? a[0].asString() : std::string("error")) + ": " +
                     ToPackUri(m_url) + ": " + (a[1].isString() ? a[1].asString() : setup::JsonWrite(a[1])));
        return Reply(reply, true);
    }
    if (m == "__fn") {
        // A function of another page (the opener's, from "params"), run in that page.
        std::shared_ptr<frame> owner;
        if (a[0].isString()) {
            char* end = nullptr;
            const std::string text = a[0].asString();
            const unsigned long long id = std::strtoull(text.c_str(), &end, 10);
            if (!text.empty() && end != nullptr && *end == '\0')
                owner = v->find_frame_by_hwnd(reinterpret_cast<sys::HWND>(id));
        }
        if (!owner || !a[1].isInt() || !a[2].isArray()) return ReplyUndefined(reply);
        std::weak_ptr<frame> weak = weak_from_this();
        owner->CallPageFunction(a[1].asInt(), a[2], [weak, reply](bool ok, const Json::Value& result) {
            auto self = weak.lock();
            if (!self) return;
            if (ok && !result.isNull())
                self->Reply(reply, result);
            else
                self->ReplyUndefined(reply);
        });
        return;
    }
    if (m == "__mini") {
        OnMiniWindow(a[0], a[1]);
        return Reply(reply, true);
    }
    if (m == "__snapshot") {
        const char* dir = std::getenv("CORVALO_PAGE_SNAPSHOT_DIR");
        const std::string name = a[0].isString() ? SafeSnapshotName(a[0].asString()) : std::string();
        if (dir == nullptr || *dir == '\0' || name.empty()) return Reply(reply, false);
        std::weak_ptr<frame> weak = weak_from_this();
        engine->Snapshot(m_pageView, std::string(dir) + "/" + name + ".png", [weak, reply](bool ok) {
            if (auto self = weak.lock()) self->Reply(reply, ok);
        });
        return;
    }
    if (PageEngine* e = Engine()) e->RejectReply(reply, BridgeCheckText(BridgeCheck::NoSuchMethod));
}

void frame::ForceImgRefresh(const Json::Value& path, const Json::Value& action, ReplyId reply) {
    if (!path.isString()) return Reply(reply, false);
    const std::string act = action.isString() ? action.asString() : std::string();
    std::string data;
    if (act == "load")
        data = ReadSmallRegularFile(path.asString());
    else if (act == "clear")
        data = "1";
    std::string key = path.asString();
    for (char& c : key) {
        if (c == '\\') c = '/';
    }
    if (key.empty() || key.front() != '/') key.insert(key.begin(), '/');
    m_pView->overrides().Set(key, std::move(data));
    Reply(reply, true);
}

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
    if (hwnd) m_miniWindows[id] = hwnd;
}

}  // namespace Plovis
