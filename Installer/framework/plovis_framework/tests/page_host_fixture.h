// The page host on the fake engine, for its tests: a view that records what reaches it,
// a resource loader over a map, a shake clock the test moves, and a fixture with a
// root frame showing the install page.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plovis/fake_page_engine.h"
#include "plovis/plovis_frame.h"
#include "setupbase/json_read.h"
#include "testing/prefix_fixture.h"

namespace plovis_test {

using Plovis::BridgeCheck;
using Plovis::FakePageEngine;
using Plovis::PageViewId;
using Plovis::ReplyId;

// Builds a JSON array in the given order, shaped as a bridge message's "args".
inline Json::Value Args(std::initializer_list<Json::Value> items) {
    Json::Value a(Json::arrayValue);
    for (const auto& i : items) a.append(i);
    return a;
}
inline Json::Value Fn(int id) {
    Json::Value f(Json::objectValue);
    f["__plovis_fn"] = id;
    return f;
}
// ParseJson's result is not checked, so callers get v in whatever state ParseJson left it.
inline Json::Value Parse(const std::string& text) {
    Json::Value v;
    setup::ParseJson(text, v);
    return v;
}

// Serves resources from an in-memory map keyed by the exact request, such as
// L"app\\installer\\install.htm". The data pointer points into the map's string, so it is valid
// only while that entry is unchanged. Release therefore has nothing to free.
class MapLoader : public Plovis::iResLoader {
public:
    std::map<std::wstring, std::string> files;
    bool Load(Plovis::ResRequest& r) override {
        auto it = files.find(r.url);
        if (it == files.end()) return false;
        r.data = reinterpret_cast<const std::uint8_t*>(it->second.c_str());
        r.size = it->second.size();
        return true;
    }
    void Release(Plovis::ResRequest&) override {}
    bool Init() override { return true; }
};

// Stands in for the host view and records what reaches it. invoke stores "name|args" and answers
// "echo" with its args, anything else with "error". invoke_cb keeps the last completion for the
// test to call. Log lines and page failures are collected as well.
class TestView : public Plovis::view {
public:
    explicit TestView(std::shared_ptr<FakePageEngine> engine) : view(nullptr, engine) {}
    std::vector<std::string> invoked;
    std::vector<std::string> logged;
    std::vector<std::string> failures;
    sys::HWND CreateMaskWindow(const std::string&, const std::string&, const std::string&, sys::HWND) override {
        return nullptr;
    }
    std::string invoke(const std::string& name, const std::string& args) override {
        invoked.push_back(name + "|" + args);
        return name == "echo" ? args : "error";
    }
    std::shared_ptr<Json::Value> invoke_js(const std::string&, const std::string&) override { return nullptr; }
    std::string invoke_cb(const std::string&, const std::string&, std::function<void(const std::string&)> c) override {
        completion = std::move(c);
        return std::string();
    }
    void log(const std::string& type, const std::string& text) override { logged.push_back(type + ":" + text); }
    void on_page_failed(Plovis::frame&, const std::string& why) override { failures.push_back(why); }
    std::function<void(const std::string&)> completion;
};

// Lets Plovis::FrameWindowProc handle the message first and falls back to DefWindowProcW only when
// it reports the message as unhandled.
inline sys::LRESULT TestFrameProc(sys::HWND h, sys::UINT m, sys::WPARAM w, sys::LPARAM l) {
    bool handled = false;
    sys::LRESULT r = Plovis::FrameWindowProc(h, m, w, l, &handled);
    if (handled) return r;
    return sys::DefWindowProcW(h, m, w, l);
}

// Starts at 10000. Sleep moves the clock forward instead of waiting, so code timed by the shake
// clock runs at once.
class FakeClock : public Plovis::ShakeClock {
public:
    std::atomic<std::uint32_t> now{10000};
    std::uint32_t Now() override { return now; }
    void Sleep(std::uint32_t ms) override { now += ms; }
};

class PageHostTest : public corvalo_testing::PrefixTest {
protected:
    // The order matters here. The window class must exist before NewWindow creates windows of it.
    // The loader must be set before create_frame so the frame's first page is found. rootView_ is
    // looked up only after the frame has created its view on the root window.
    void SetUp() override {
        PrefixTest::SetUp();
        sys::WNDCLASSEXW wc;
        wc.lpfnWndProc = &TestFrameProc;
        wc.lpszClassName = Plovis::kFrameClassName;
        sys::RegisterClassExW(&wc);
        engine_ = std::make_shared<FakePageEngine>();
        view_ = std::make_unique<TestView>(engine_);
        loader_ = std::make_shared<MapLoader>();
        loader_->files[L"app\\installer\\install.htm"] = "<html>install</html>";
        loader_->files[L"app\\installer\\dialog.htm"] = "<html>dialog</html>";
        view_->set_res_loader(loader_);
        root_ = NewWindow(L"root");
        rootFrame_ = view_->create_frame("install", root_, L"file://app/installer/install.htm");
        ASSERT_TRUE(rootFrame_);
        rootView_ = engine_->ViewOf(root_);
    }
    // Releases the frame before its windows are destroyed and the view is reset. The shake clock
    // is cleared so that a clock installed by a test does not outlive it.
    void TearDown() override {
        rootFrame_.reset();
        for (sys::HWND h : windows_) {
            if (sys::IsWindow(h)) sys::DestroyWindow(h);
        }
        view_.reset();
        Plovis::frame::SetShakeClock(nullptr);
        PrefixTest::TearDown();
    }
    sys::HWND NewWindow(const wchar_t* name) {
        sys::HWND h = sys::CreateWindowExW(0, Plovis::kFrameClassName, name, sys::WS_POPUP, 100, 100, 400, 300, nullptr,
                                           nullptr, nullptr, nullptr);
        windows_.push_back(h);
        return h;
    }
    // WM_QUIT is skipped rather than ending the loop, so a posted quit does not stop the dispatch.
    // The loop ends only when the queue is empty.
    void Pump() {
        sys::MSG msg;
        while (sys::PeekMessageW(&msg, nullptr, 0, 0, sys::PM_REMOVE)) {
            if (msg.message == sys::WM_QUIT) continue;
            sys::DispatchMessageW(&msg);
        }
    }
    // Pumping after the send lets any work the handler posted to the window run before the reply
    // is read. The returned reference points into the engine's reply map.
    const FakePageEngine::ReplyRecord& Call(PageViewId v, const std::string& method, const Json::Value& args) {
        lastReply_ = engine_->Send(v, method, args);
        Pump();
        return engine_->ReplyOf(lastReply_);
    }

    std::shared_ptr<FakePageEngine> engine_;
    std::unique_ptr<TestView> view_;
    std::shared_ptr<MapLoader> loader_;
    std::vector<sys::HWND> windows_;
    sys::HWND root_ = nullptr;
    std::shared_ptr<Plovis::frame> rootFrame_;
    PageViewId rootView_ = 0;
    ReplyId lastReply_ = 0;
};

}  // namespace plovis_test
