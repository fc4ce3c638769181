/*
 * Implements the display-less page engine. Views are map records with ids counted from 1, and
 * bridge messages sent by the test go straight to the view's client. Answers, page calls, window
 * hints and load requests are stored for the test to read or to complete later. A typical run is
 * CreateView and LoadUri from the host, then FinishLoads to deliver the load result through the
 * resolver. Send then hands a message to the client, and the client's Reply or RejectReply fills
 * the record Send created.
 */
#include "plovis/fake_page_engine.h"

#include "plovis/bridge.h"
#include "setupbase/json_read.h"

namespace Plovis {

PageViewId FakePageEngine::CreateView(sys::HWND window, PageEngineClient* client) {
    // Ids start at 1, so 0 can mean "no view", as ViewOf returns.
    const PageViewId id = ++nextView_;
    views_[id] = View{window, client, {}, true, false};
    return id;
}

// The record is kept with alive cleared and client nulled. Later sends, loads and kills skip it,
// while tests can still read its loaded URIs.
void FakePageEngine::DestroyView(PageViewId view) {
    auto it = views_.find(view);
    if (it != views_.end()) {
        it->second.alive = false;
        it->second.client = nullptr;
    }
}

void FakePageEngine::LoadUri(PageViewId view, const std::string& uri) {
    auto it = views_.find(view);
    if (it != views_.end()) it->second.loaded.push_back(uri);
}

// A missing "v" member marks the reply undefined. In that case value is parsed["v"], a null value.
void FakePageEngine::Reply(ReplyId reply, const std::string& envelope) {
    ReplyRecord& r = replies_[reply];
    r.answered = true;
    r.envelope = envelope;
    Json::Value parsed;
    ParseJsonText(envelope, &parsed);
    r.undefined = !parsed.isMember("v");
    r.value = parsed["v"];
}

void FakePageEngine::RejectReply(ReplyId reply, const std::string& message) {
    ReplyRecord& r = replies_[reply];
    r.answered = true;
    r.rejected = true;
    // The rejection's message is stored in envelope, and value stays null.
    r.envelope = message;
}

void FakePageEngine::CallPage(PageViewId view, const std::string& entry, const Json::Value& args, PageCallDone done) {
    calls_.push_back(PageCall{view, entry, args, std::move(done), false});
}

bool FakePageEngine::MonitorRect(sys::HWND, bool workArea, sys::RECT* rect) {
    *rect = workArea ? workArea_ : monitor_;
    return true;
}

void FakePageEngine::OpenInspector(PageViewId view) {
    auto it = views_.find(view);
    if (it != views_.end()) it->second.inspector = true;
}

void FakePageEngine::Snapshot(PageViewId, const std::string&, std::function<void(bool)> done) {
    // Always reports failure; no image is written.
    if (done) done(false);
}

ReplyId FakePageEngine::Send(PageViewId view, const std::string& method, const Json::Value& args,
                             const std::string& pageUri) {
    Json::Value message(Json::objectValue);
    message["method"] = method;
    message["args"] = args;
    return SendRaw(view, setup::JsonWrite(message), pageUri);
}

ReplyId FakePageEngine::SendRaw(PageViewId view, const std::string& json, const std::string& pageUri) {
    const ReplyId id = ++nextReply_;
    // The record exists before dispatch, so a reply the client gives synchronously inside
    // OnBridgeMessage lands in it. An unknown, dead or client-less view leaves it unanswered.
    replies_[id] = ReplyRecord{};
    auto it = views_.find(view);
    if (it == views_.end() || !it->second.alive || it->second.client == nullptr) return id;
    std::string uri = pageUri;
    // Without an explicit page URI the view's last loaded URI is used. It is empty if nothing was
    // loaded.
    if (uri.empty() && !it->second.loaded.empty()) uri = it->second.loaded.back();
    it->second.client->OnBridgeMessage(json, uri, id);
    return id;
}

void FakePageEngine::CompletePageCalls(bool ok, const Json::Value& result) {
    // A completion may add calls; those wait for the next round.
    const std::size_t count = calls_.size();
    // Only the calls present at entry are answered. For example, with 2 pending calls, if the
    // first completion adds a third, count stays 2 and the third waits. done is copied out before
    // it runs because a completion may push onto calls_.
    for (std::size_t i = 0; i < count && i < calls_.size(); ++i) {
        if (calls_[i].completed) continue;
        calls_[i].completed = true;
        PageCallDone done = calls_[i].done;
        if (done) done(ok, result);
    }
}

void FakePageEngine::FinishLoads() {
    for (auto& [id, v] : views_) {
        if (!v.alive || v.client == nullptr || v.loaded.empty()) continue;
        const std::string uri = v.loaded.back();
        // Only the last URI asked for is completed. Whether it loads or fails depends on the
        // resource resolver alone.
        if (Fetch(uri).found)
            v.client->OnPageLoaded(uri);
        else
            v.client->OnLoadFailed(uri, "not found");
    }
}

void FakePageEngine::KillWebProcess(PageViewId view) {
    auto it = views_.find(view);
    if (it == views_.end() || it->second.client == nullptr) return;
    it->second.client->OnWebProcessGone();
}

PageViewId FakePageEngine::ViewOf(sys::HWND window) const {
    PageViewId found = 0;
    for (const auto& [id, v] : views_) {
        // Later ids overwrite found, so the live view with the highest id wins. The result is 0
        // when the window has no live view.
        if (v.window == window && v.alive) found = id;
    }
    return found;
}

std::vector<std::pair<std::string, std::string>> FakePageEngine::DeliveredTo(PageViewId view, int handlerId) const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& c : calls_) {
        // A delivered message is a "call" page call whose args are [handlerId, [type, body]].
        if (c.view != view || c.entry != "call" || c.args[0].asInt() != handlerId) continue;
        out.emplace_back(c.args[1][0].asString(), c.args[1][1].asString());
    }
    return out;
}

}  // namespace Plovis
