// A page engine without a display: views are records, and a test plays the page's
// side (sends bridge messages, answers the host's calls into the page). Replies and
// page calls are kept in order for the test to read.
#pragma once
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "plovis/page_engine.h"

namespace Plovis {

class FakePageEngine : public PageEngine {
public:
    struct View {
        sys::HWND window = nullptr;
        PageEngineClient* client = nullptr;
        std::vector<std::string> loaded;  // URIs asked for
        bool alive = true;
        bool inspector = false;
    };
    struct ReplyRecord {
        bool answered = false;
        bool rejected = false;
        std::string envelope;  // or the rejection's message
        // The envelope's value (null when undefined, see `undefined`).
        Json::Value value;
        bool undefined = false;
    };
    struct PageCall {
        PageViewId view = 0;
        std::string entry;
        Json::Value args;
        PageCallDone done;
        bool completed = false;
    };

    void SetResourceResolver(PageResourceResolver resolver) override { resolver_ = std::move(resolver); }
    PageViewId CreateView(sys::HWND window, PageEngineClient* client) override;
    void DestroyView(PageViewId view) override;
    void LoadUri(PageViewId view, const std::string& uri) override;
    void Reply(ReplyId reply, const std::string& envelope) override;
    void RejectReply(ReplyId reply, const std::string& message) override;
    void CallPage(PageViewId view, const std::string& entry, const Json::Value& args, PageCallDone done) override;
    void ApplyWindowHints(sys::HWND window, const WindowHints& hints) override { hints_[window] = hints; }
    bool BeginResizeDrag(sys::HWND window, int hitTest, int, int, int, std::uint32_t) override {
        resizeDrags_.emplace_back(window, hitTest);
        return true;
    }
    bool MonitorRect(sys::HWND window, bool workArea, sys::RECT* rect) override;
    void OpenInspector(PageViewId view) override;
    void Snapshot(PageViewId view, const std::string& pngPath, std::function<void(bool)> done) override;

    // ---- The page's side ----
    // Sends a bridge message from the view's page (its last loaded URI unless given);
    // returns the reply's id.
    ReplyId Send(PageViewId view, const std::string& method, const Json::Value& args,
                 const std::string& pageUri = std::string());
    ReplyId SendRaw(PageViewId view, const std::string& json, const std::string& pageUri);
    const ReplyRecord& ReplyOf(ReplyId id) const { return replies_.at(id); }
    // Answers every page call not yet answered, in order, with ok and a result.
    void CompletePageCalls(bool ok = true, const Json::Value& result = Json::Value());
    // Completes the loads asked for: each view's last URI loaded (or failed when the
    // resolver does not have it).
    void FinishLoads();
    // The page's web process of a view ends.
    void KillWebProcess(PageViewId view);
    PageResource Fetch(const std::string& uri) const { return resolver_ ? resolver_(uri) : PageResource(); }

    std::map<PageViewId, View>& Views() { return views_; }
    PageViewId ViewOf(sys::HWND window) const;
    std::deque<PageCall>& PageCalls() { return calls_; }
    // Controller messages handed to a page: (type, body) of each "call" of its handler.
    std::vector<std::pair<std::string, std::string>> DeliveredTo(PageViewId view, int handlerId) const;
    const std::map<sys::HWND, WindowHints>& Hints() const { return hints_; }
    const std::vector<std::pair<sys::HWND, int>>& ResizeDrags() const { return resizeDrags_; }
    void SetMonitor(const sys::RECT& whole, const sys::RECT& work) {
        monitor_ = whole;
        workArea_ = work;
    }

private:
    PageResourceResolver resolver_;
    std::map<PageViewId, View> views_;
    PageViewId nextView_ = 0;
    std::map<ReplyId, ReplyRecord> replies_;
    ReplyId nextReply_ = 0;
    std::deque<PageCall> calls_;
    std::map<sys::HWND, WindowHints> hints_;
    std::vector<std::pair<sys::HWND, int>> resizeDrags_;
    sys::RECT monitor_{0, 0, 1024, 768};
    sys::RECT workArea_{0, 0, 1024, 740};
};

}  // namespace Plovis
