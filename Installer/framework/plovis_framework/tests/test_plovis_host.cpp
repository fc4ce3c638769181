// The page host on the fake engine: the bridge's checks, the script methods, routing of
// controller messages, open_frame's options, modal dialogs, close requests, the shake
// and the pack scheme.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <fstream>
#include <thread>

#include "plovis/bounded_file.h"
#include "plovis/fake_page_engine.h"
#include "plovis/plovis_frame.h"
#include "setupbase/code_change.h"
#include "setupbase/json_read.h"
#include "sys/debug.h"
#include "sys/path.h"
#include "testing/prefix_fixture.h"

namespace {

using Plovis::BridgeCheck;
using Plovis::FakePageEngine;
using Plovis::PageViewId;
using Plovis::ReplyId;

Json::Value Args(std::initializer_list<Json::Value> items) {
    Json::Value a(Json::arrayValue);
    for (const auto& i : items) a.append(i);
    return a;
}
Json::Value Fn(int id) {
    Json::Value f(Json::objectValue);
    f["__plovis_fn"] = id;
    return f;
}
Json::Value Parse(const std::string& text) {
    Json::Value v;
    setup::ParseJson(text, v);
    return v;
}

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

sys::LRESULT TestFrameProc(sys::HWND h, sys::UINT m, sys::WPARAM w, sys::LPARAM l) {
    bool handled = false;
    sys::LRESULT r = Plovis::FrameWindowProc(h, m, w, l, &handled);
    if (handled) return r;
    return sys::DefWindowProcW(h, m, w, l);
}

class FakeClock : public Plovis::ShakeClock {
public:
    std::atomic<std::uint32_t> now{10000};
    std::uint32_t Now() override { return now; }
    void Sleep(std::uint32_t ms) override { now += ms; }
};

class PageHostTest : public corvalo_testing::PrefixTest {
protected:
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
    void Pump() {
        sys::MSG msg;
        while (sys::PeekMessageW(&msg, nullptr, 0, 0, sys::PM_REMOVE)) {
            if (msg.message == sys::WM_QUIT) continue;
            sys::DispatchMessageW(&msg);
        }
    }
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

// ---- The bridge's checks ----

TEST(PlovisBridge, MessagesAreCheckedForSizeShapeOriginNameAndArity) {
    const std::string page = "plovis://pack/app/installer/install.htm";
    struct Case {
        std::string json;
        std::string uri;
        BridgeCheck expected;
    } cases[] = {
        {R"({"method":"get_screen","args":[]})", page, BridgeCheck::Ok},
        {R"({"method":"invoke","args":["a","b"]})", page, BridgeCheck::Ok},
        {R"({"method":"invoke","args":["a"]})", page, BridgeCheck::NoSuchMethod},
        {R"({"method":"invoke","args":["a","b","c"]})", page, BridgeCheck::NoSuchMethod},
        {R"({"method":"Invoke","args":["a","b"]})", page, BridgeCheck::NoSuchMethod},
        {R"({"method":"eval","args":["x"]})", page, BridgeCheck::NoSuchMethod},
        {R"({"method":1,"args":[]})", page, BridgeCheck::Malformed},
        {R"({"method":"get_screen","args":{}})", page, BridgeCheck::Malformed},
        {R"({"method":"get_screen"})", page, BridgeCheck::Malformed},
        {R"(["get_screen"])", page, BridgeCheck::Malformed},
        {R"({"method":"get_screen","args":[]} trailing)", page, BridgeCheck::Malformed},
        {"not json", page, BridgeCheck::Malformed},
        {R"({"method":"get_screen","args":[]})", "http://evil.example/", BridgeCheck::WrongOrigin},
        {R"({"method":"get_screen","args":[]})", "file:///etc/passwd", BridgeCheck::WrongOrigin},
        {R"({"method":"get_screen","args":[]})", "plovis://packx/app", BridgeCheck::WrongOrigin},
        {R"({"method":"log","args":["a",")" + std::string(Plovis::kMaxBridgeMessage, 'x') + R"("]})", page,
         BridgeCheck::TooLarge},
    };
    for (const auto& c : cases) {
        Plovis::BridgeCall call;
        EXPECT_EQ(Plovis::ParseBridgeMessage(c.json, c.uri, &call), c.expected) << c.json.substr(0, 80) << " " << c.uri;
    }
}

// The pages' contract: every method with its number of arguments, from the one table
// the check, the dispatch and the bridge script read; pages see all but the "__" entries.
TEST(PlovisBridge, OneTableGivesTheMethodsTheirArityAndThePagesTheirList) {
    const std::vector<std::pair<std::string, int>> expected = {{"invoke", 2},
                                                               {"invoke_js", 2},
                                                               {"invoke_cb", 3},
                                                               {"init_trigger", 2},
                                                               {"log", 2},
                                                               {"open_frame", 3},
                                                               {"close_frame", 1},
                                                               {"get_screen", 0},
                                                               {"get_screenex", 0},
                                                               {"min_frame", 0},
                                                               {"get_params", 0},
                                                               {"setRetCode", 1},
                                                               {"switch_glass", 1},
                                                               {"hide_shadow", 1},
                                                               {"dodrag", 2},
                                                               {"updatedropdesp", 1},
                                                               {"force_img_refresh", 2},
                                                               {"move", 4},
                                                               {"close", 0},
                                                               {"state", 0},
                                                               {"box", 1},
                                                               {"__report", 2},
                                                               {"__fn", 3},
                                                               {"__mini", 2},
                                                               {"__snapshot", 1}};
    std::vector<std::pair<std::string, int>> table;
    Json::Value pageNames(Json::arrayValue);
    for (const Plovis::BridgeMethod& method : Plovis::BridgeMethods()) {
        table.emplace_back(std::string(method.name), method.arity);
        EXPECT_EQ(Plovis::BridgeMethodArity(std::string(method.name)), method.arity) << method.name;
        EXPECT_NE(method.run, nullptr) << method.name;
        if (Plovis::IsViewMethod(method)) pageNames.append(std::string(method.name));
    }
    EXPECT_EQ(table, expected);
    EXPECT_EQ(Plovis::BridgeMethodArity("eval"), -1);
    EXPECT_EQ(Plovis::FindBridgeMethod("Invoke"), nullptr);
    EXPECT_EQ(pageNames.size(), 21u);

    // The bridge script's list of `window.view` methods is that list.
    const std::string& script = Plovis::PageBridgeScript();
    const std::string before = "var view = {};";
    const std::size_t start = script.find('[', script.find(before));
    const std::size_t end = script.find("].forEach", start);
    ASSERT_NE(script.find(before), std::string::npos);
    ASSERT_NE(end, std::string::npos);
    Json::Value listed;
    ASSERT_TRUE(Plovis::ParseJsonText(script.substr(start, end + 1 - start), &listed));
    EXPECT_EQ(listed, pageNames);
}

// jsoncpp throws past its nesting limit and on numbers asked as ints they do not fit:
// neither may leave the bridge.
TEST(PlovisBridge, ReadersNeverThrow) {
    const std::string deep = std::string(2000, '[') + std::string(2000, ']');
    struct ParseCase {
        std::string text;
        bool parses;
    } parses[] = {
        {"[[[1]]]", true},
        {std::string(900, '[') + std::string(900, ']'), true},
        {deep, false},
        {std::string(2000, '['), false},
        {R"({"a":)" + deep + "}", false},
        {"[1] trailing", false},
        {"[1] // comment", false},
    };
    for (const auto& c : parses) {
        Json::Value v;
        bool ok = false;
        EXPECT_NO_THROW(ok = Plovis::ParseJsonText(c.text, &v)) << c.text.substr(0, 40);
        EXPECT_EQ(ok, c.parses) << c.text.substr(0, 40);
    }
    struct IntCase {
        const char* json;
        std::optional<int> value;
    } ints[] = {
        {"0", 0},
        {"-7", -7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"300.0", 300},
        {"1.5", std::nullopt},
        {"2147483648", std::nullopt},
        {"3000000000", std::nullopt},
        {"1e20", std::nullopt},
        {"-1e20", std::nullopt},
        {"true", std::nullopt},
        {"\"5\"", std::nullopt},
        {"null", std::nullopt},
        {"[5]", std::nullopt},
    };
    for (const auto& c : ints) {
        Json::Value v;
        ASSERT_TRUE(Plovis::ParseJsonText(c.json, &v)) << c.json;
        EXPECT_EQ(Plovis::CheckedInt(v), c.value) << c.json;
    }
    Json::Value infinite(std::numeric_limits<double>::infinity());
    EXPECT_EQ(Plovis::CheckedInt(infinite), std::nullopt);
    EXPECT_EQ(Plovis::CheckedInt(Json::Value(std::nan(""))), std::nullopt);
}

// Text for JavaScriptCore is ASCII: every other character is an escape, bytes that are
// not UTF-8 become U+FFFD, and a page's lone surrogate goes back as itself.
TEST(PlovisBridge, ScriptJsonIsAsciiAndKeepsWhatThePageSent) {
    struct Case {
        std::string text;  // a string value as the host holds it
        std::string json;
    } cases[] = {
        {"plain", R"("plain")"},
        {"caf\xC3\xA9", R"("caf\u00e9")"},
        {"\xE2\x82\xAC", R"("\u20ac")"},
        {"\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},
        {"\xED\xB0\x80", R"("\udc00")"},  // what the reader keeps of "\udc00"
        {"\xFF", R"("\ufffd")"},
        {"\xC3(", R"("\ufffd(")"},
        {"\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},  // overlong
        {std::string("a\0b", 3), R"("a\u0000b")"},
        {"\x7F", "\"\x7F\""},
    };
    for (const auto& c : cases) {
        const std::string out = Plovis::ScriptJson(Json::Value(c.text));
        EXPECT_EQ(out, c.json) << c.text;
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](char ch) { return (ch & 0x80) == 0; })) << c.text;
    }
    // The page's "\udc00" survives the round trip through the host.
    Json::Value parsed;
    ASSERT_TRUE(Plovis::ParseJsonText(R"(["\udc00",{"k\u00e9":"\ud83d\ude00"}])", &parsed));
    EXPECT_EQ(Plovis::ScriptJson(parsed), R"(["\udc00",{"k\u00e9":"\ud83d\ude00"}])");
    EXPECT_EQ(Plovis::PageReplyEnvelope(&parsed[0]), R"({"v":"\udc00"})");

    struct Utf8Case {
        std::string text;
        bool valid;
    } utf8[] = {
        {"", true},
        {"abc", true},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", true},
        {"\xED\x9F\xBF", true},
        {"\xED\xA0\x80", false},
        {"\xED\xB0\x80", false},
        {"\xC0\xAF", false},
        {"\xF4\x90\x80\x80", false},
        {"\xFF\xFE", false},
        {"\xC3", false},
    };
    for (const auto& c : utf8) EXPECT_EQ(Plovis::IsValidUtf8(c.text), c.valid) << c.text;
}

TEST_F(PageHostTest, RefusedBridgeMessagesAreRejectedAndNothingRuns) {
    ReplyId id = engine_->SendRaw(rootView_, R"({"method":"invoke","args":["echo"]})", "plovis://pack/x.htm");
    EXPECT_TRUE(engine_->ReplyOf(id).rejected);
    EXPECT_EQ(engine_->ReplyOf(id).envelope, "no such method");
    id = engine_->SendRaw(rootView_, R"({"method":"invoke","args":["echo","1"]})", "https://example.com/");
    EXPECT_TRUE(engine_->ReplyOf(id).rejected);
    EXPECT_TRUE(view_->invoked.empty());
}

// ---- The script methods ----

TEST_F(PageHostTest, ScriptMethodsCheckTheirArgumentTypes) {
    struct Case {
        std::string method;
        Json::Value args;
        std::string expected;  // compact JSON of the value, or "undefined"
    } cases[] = {
        {"invoke", Args({"echo", "[1]"}), R"("[1]")"},
        {"invoke", Args({"nosuch", "[]"}), R"("error")"},
        {"invoke", Args({1, "[]"}), "false"},
        {"invoke", Args({"echo", Json::Value()}), "false"},
        {"invoke_js", Args({"a", "b"}), "undefined"},
        {"invoke_js", Args({1, 2}), "undefined"},
        {"invoke_cb", Args({"a", "b", Fn(3)}), R"("")"},
        {"invoke_cb", Args({1, "b", Fn(3)}), "false"},
        {"init_trigger", Args({1, Fn(1)}), "false"},
        {"init_trigger", Args({"x", "notafunction"}), "false"},
        {"log", Args({"info", "hello"}), "true"},
        {"open_frame", Args({1, "file://app/installer/dialog.htm", Json::Value()}), "false"},
        {"close_frame", Args({Json::Value(Json::objectValue)}), "true"},
        {"get_screen", Args({}), "[0,0,1024,768]"},
        {"get_screenex", Args({}), "[0,0,1024,740]"},
        {"get_params", Args({}), "undefined"},
        {"setRetCode", Args({42}), R"("success")"},
        {"switch_glass", Args({Args({-1, 0, 0, 0})}), "undefined"},
        {"hide_shadow", Args({true}), "undefined"},
        {"dodrag", Args({R"({"action":1})", Fn(2)}), R"("invalid args")"},
        {"updatedropdesp", Args({5}), R"("invalidarg")"},
        {"force_img_refresh", Args({1, "load"}), "false"},
        {"force_img_refresh", Args({"C:\\nothing.png", "clear"}), "true"},
        {"move", Args({"a", 0, 10, 10}), "false"},
        {"move", Args({10, 20, 300, 200}), "true"},
        {"state", Args({}), R"("hidden")"},
        {"box", Args({"window"}), "[10,20,310,220]"},
        {"box", Args({"workarea"}), "[0,0,1024,740]"},
        {"box", Args({"elsewhere"}), "false"},
    };
    for (const auto& c : cases) {
        const auto& r = Call(rootView_, c.method, c.args);
        ASSERT_TRUE(r.answered) << c.method;
        EXPECT_FALSE(r.rejected) << c.method;
        EXPECT_EQ(r.undefined ? std::string("undefined") : setup::JsonWrite(r.value), c.expected)
            << c.method << " " << setup::JsonWrite(c.args);
    }
    EXPECT_EQ(view_->logged, std::vector<std::string>{"info:hello"});
    EXPECT_EQ(rootFrame_->RetCode()->asInt(), 42);
}

// Calls a page can make that ended the program: each is answered (or refused) and the
// host goes on answering.
TEST_F(PageHostTest, HostileCallsAreAnsweredAndTheHostGoesOn) {
    const std::string deep = std::string(1100, '[') + std::string(1100, ']');
    struct Case {
        std::string json;
        std::string expected;  // compact JSON of the value, "undefined", or "rejected:<message>"
    } cases[] = {
        {R"({"method":"log","args":["x",)" + deep + "]}", "rejected:malformed message"},
        {std::string(2000, '['), "rejected:malformed message"},
        {R"({"method":"invoke","args":["echo",")" + std::string(2000, '[') + R"("]})",
         "\"" + std::string(2000, '[') + "\""},
        {R"({"method":"move","args":[1e20,0,300,200]})", "false"},
        {R"({"method":"move","args":[3000000000,0,300,200]})", "false"},
        {R"({"method":"move","args":[-3000000000,0,300,200]})", "false"},
        {R"({"method":"move","args":[1.5,0,300,200]})", "false"},
        {R"({"method":"move","args":[10,20,300,true]})", "false"},
        {R"({"method":"__mini","args":["attach",{"id":"a","name":"mini-a","type":"popup","box":["x",5,10,10]}]})",
         "true"},
        {R"({"method":"__mini","args":["attach",{"id":"b","name":"mini-b","type":"popup","box":[1e20,5,10,10]}]})",
         "true"},
        {R"({"method":"__mini","args":["attach",{"id":"c","name":"mini-c","type":"popup","box":[5,6,10.5,10]}]})",
         "true"},
        {R"({"method":"__mini","args":["attach",{"id":"d","name":"mini-d","type":"popup","box":[5,6,10,10]}]})",
         "true"},
        {R"({"method":"move","args":[10,20,300,200]})", "true"},
    };
    for (const auto& c : cases) {
        const ReplyId id = engine_->SendRaw(rootView_, c.json, "plovis://pack/app/installer/install.htm");
        Pump();
        const auto& r = engine_->ReplyOf(id);
        ASSERT_TRUE(r.answered) << c.json.substr(0, 60);
        const std::string got = r.rejected    ? "rejected:" + r.envelope
                                : r.undefined ? std::string("undefined")
                                              : setup::JsonWrite(r.value);
        EXPECT_EQ(got, c.expected) << c.json.substr(0, 60);
    }
    // A box with any element that is no int is no box: the popup sits at the window's
    // corner with no size; a box of ints places it.
    struct Mini {
        const wchar_t* name;
        sys::RECT rect;
    } minis[] = {
        {L"mini-a", {10, 20, 10, 20}},
        {L"mini-b", {10, 20, 10, 20}},
        {L"mini-c", {10, 20, 10, 20}},
        {L"mini-d", {15, 26, 25, 36}},
    };
    for (const auto& m : minis) {
        const sys::HWND popup = sys::FindWindowW(Plovis::kFrameClassName, m.name);
        ASSERT_TRUE(sys::IsWindow(popup)) << CCodeChange::UTF16toUTF8(m.name);
        windows_.push_back(popup);
        sys::RECT r;
        ASSERT_TRUE(sys::GetWindowRect(popup, &r));
        EXPECT_EQ(std::vector<int>({r.left, r.top, r.right, r.bottom}),
                  std::vector<int>({m.rect.left, m.rect.top, m.rect.right, m.rect.bottom}))
            << CCodeChange::UTF16toUTF8(m.name);
    }
}

// invoke_cb keeps each call's page function (its answer may come more than once), but
// not without end: the oldest go first, and all go with the window.
TEST_F(PageHostTest, InvokeCbKeepsAtMostTenThousandCallbacksAndDropsThemWithTheWindow) {
    std::vector<std::wstring> lines;
    sys::SetDebugOutputSink([&](const std::wstring& line) { lines.push_back(line); });
    for (int i = 1; i <= 10005; ++i) engine_->Send(rootView_, "invoke_cb", Args({"a", "b", Fn(i)}));
    sys::SetDebugOutputSink(nullptr);
    EXPECT_EQ(rootFrame_->CallbackCount(), 10000u);
    int dropped = 0;
    for (const auto& l : lines) dropped += l.find(L"page callbacks: 10000 kept, the oldest (") != std::wstring::npos;
    EXPECT_EQ(dropped, 5);
    // The newest still reaches its page function.
    view_->completion("late");
    Pump();
    ASSERT_FALSE(engine_->PageCalls().empty());
    EXPECT_EQ(setup::JsonWrite(engine_->PageCalls().back().args), R"([10005,["late"]])");
    rootFrame_->CloseNow();
    EXPECT_EQ(rootFrame_->CallbackCount(), 0u);
}

TEST_F(PageHostTest, InvokeCbCompletionReachesThePageFunctionThroughTheWindow) {
    Call(rootView_, "invoke_cb", Args({"a", "b", Fn(7)}));
    ASSERT_TRUE(view_->completion);
    std::thread([&] { view_->completion("done"); }).join();
    Pump();
    ASSERT_EQ(engine_->PageCalls().size(), 1u);
    EXPECT_EQ(engine_->PageCalls()[0].entry, "call");
    EXPECT_EQ(setup::JsonWrite(engine_->PageCalls()[0].args), R"([7,["done"]])");
}

// ---- Controller messages ----

TEST_F(PageHostTest, SubscriptionsAreSubstringsAndEarlierMessagesWaitForThem) {
    view_->trigger("waitforpath", "{1}");  // before the page subscribed
    view_->trigger("processlist", "{2}");
    Pump();
    EXPECT_EQ(rootFrame_->HeldMessageCount(), 2u);
    ASSERT_TRUE(Call(rootView_, "init_trigger", Args({"changestatus,waitforpath", Fn(5)})).value.asBool());
    view_->trigger("path", "{3}");
    view_->trigger("processlist", "{4}");
    view_->trigger("changestatus", "{5}");
    Pump();
    const auto delivered = engine_->DeliveredTo(rootView_, 5);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"waitforpath", "{1}"}, {"path", "{3}"}, {"changestatus", "{5}"}};
    EXPECT_EQ(delivered, expected);
}

TEST_F(PageHostTest, AThousandMessagesFromAWorkerArriveInOrder) {
    Call(rootView_, "init_trigger", Args({"progress", Fn(1)}));
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i) view_->trigger("progress", std::to_string(i));
    });
    worker.join();
    Pump();
    const auto delivered = engine_->DeliveredTo(rootView_, 1);
    ASSERT_EQ(delivered.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(delivered[i].second, std::to_string(i));
}

// ---- Windows a page opens ----

TEST_F(PageHostTest, OpenFrameOptionsBecomeStylesAndWindowHints) {
    struct Case {
        const char* options;
        sys::DWORD exStyle;
        sys::DWORD style;
        Plovis::WindowHints hints;
    };
    const sys::DWORD base = sys::WS_POPUP | sys::WS_CLIPCHILDREN | sys::WS_MINIMIZEBOX | sys::WS_VISIBLE;
    auto hints = [](bool taskbar, bool utility, bool above, bool focus, bool sensitive, bool rgba, sys::HWND owner) {
        Plovis::WindowHints h;
        h.taskbar = taskbar;
        h.utility = utility;
        h.keepAbove = above;
        h.focusOnMap = focus;
        h.sensitive = sensitive;
        h.rgba = rgba;
        h.transientFor = owner;
        return h;
    };
    const Case cases[] = {
        {"{}", sys::WS_EX_TOOLWINDOW | sys::WS_EX_LAYERED, base, hints(false, true, false, true, true, true, nullptr)},
        {R"({"appwindow":true})", sys::WS_EX_APPWINDOW | sys::WS_EX_LAYERED, base | sys::WS_SYSMENU,
         hints(true, false, false, true, true, true, nullptr)},
        {R"({"toolwindow":false,"transparent":false,"topmost":true})", sys::WS_EX_TOPMOST, base,
         hints(true, false, true, true, true, false, nullptr)},
        {R"({"noactivate":true,"transparent":"yes"})",
         sys::WS_EX_TOOLWINDOW | sys::WS_EX_LAYERED | sys::WS_EX_NOACTIVATE, base,
         hints(false, true, false, false, true, true, nullptr)},
        {R"({"disable":true,"transparent":false})", sys::WS_EX_TOOLWINDOW, base | sys::WS_DISABLED,
         hints(false, true, false, false, false, false, nullptr)},
        {R"({"owner":"install","transparent":false})", 0, base, hints(false, false, false, true, true, false, root_)},
        {R"({"owner":"nobody","transparent":false})", sys::WS_EX_TOOLWINDOW, base,
         hints(false, true, false, true, true, false, nullptr)},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "w" + std::to_string(++n);
        const auto& r =
            Call(rootView_, "open_frame", Args({name, "file://app/installer/dialog.htm", Parse(c.options)}));
        ASSERT_TRUE(r.value.asBool()) << c.options;
        auto f = view_->find_frame_by_name(name);
        ASSERT_TRUE(f) << c.options;
        windows_.push_back(f->GetHwnd());
        EXPECT_EQ(static_cast<sys::DWORD>(sys::GetWindowLongW(f->GetHwnd(), sys::GWL_EXSTYLE)), c.exStyle) << c.options;
        EXPECT_EQ(static_cast<sys::DWORD>(sys::GetWindowLongW(f->GetHwnd(), sys::GWL_STYLE)), c.style) << c.options;
        EXPECT_EQ(engine_->Hints().at(f->GetHwnd()), c.hints) << c.options;
        EXPECT_EQ(sys::GetWindowText(f->GetHwnd()), std::wstring(name.begin(), name.end()));
    }
}

TEST_F(PageHostTest, SingleRaisesTheOpenWindowAndIdNamesTheFrame) {
    const Json::Value options = Parse(R"({"id":"quit","single":true,"resize":true,"minWidth":200})");
    EXPECT_TRUE(Call(rootView_, "open_frame", Args({"a", "file://app/installer/dialog.htm", options})).value.asBool());
    auto f = view_->find_frame_by_name("quit");
    ASSERT_TRUE(f);
    windows_.push_back(f->GetHwnd());
    EXPECT_TRUE(f->ResizeEnabled());
    EXPECT_EQ(f->MinWidth(), 200);
    EXPECT_EQ(engine_->Hints().at(f->GetHwnd()).minWidth, 200);
    EXPECT_FALSE(Call(rootView_, "open_frame", Args({"b", "file://app/installer/dialog.htm", options})).value.asBool());
    EXPECT_EQ(view_->frame_count(), 2u);
}

TEST_F(PageHostTest, ModalDialogDisablesItsParentAndAnswersWithItsReturnCode) {
    sys::ShowWindow(root_, sys::SW_SHOW);
    const ReplyId open = engine_->Send(
        rootView_, "open_frame", Args({"quit", "file://app/installer/dialog.htm", Parse(R"({"parent":"install"})")}));
    Pump();
    EXPECT_FALSE(engine_->ReplyOf(open).answered);  // the opener waits
    EXPECT_FALSE(sys::IsWindowEnabled(root_));
    auto dialog = view_->find_frame_by_name("quit");
    ASSERT_TRUE(dialog && dialog->IsModal());
    EXPECT_EQ(engine_->Hints().at(dialog->GetHwnd()).transientFor, root_);
    const PageViewId dialogView = engine_->ViewOf(dialog->GetHwnd());
    Call(dialogView, "setRetCode", Args({"quit-now"}));
    Call(dialogView, "close", Args({}));
    EXPECT_FALSE(sys::IsWindow(dialog->GetHwnd()));
    EXPECT_TRUE(sys::IsWindowEnabled(root_));
    ASSERT_TRUE(engine_->ReplyOf(open).answered);
    EXPECT_EQ(engine_->ReplyOf(open).value.asString(), "quit-now");
}

TEST_F(PageHostTest, ModalDialogWithoutReturnCodeAnswersUndefinedAndUnknownParentIsNotModal) {
    EXPECT_TRUE(
        Call(rootView_, "open_frame", Args({"d1", "file://app/installer/dialog.htm", Parse(R"({"parent":"nobody"})")}))
            .value.asBool());
    EXPECT_TRUE(sys::IsWindowEnabled(root_));
    const ReplyId open = engine_->Send(
        rootView_, "open_frame", Args({"d2", "file://app/installer/dialog.htm", Parse(R"({"parent":"install"})")}));
    auto dialog = view_->find_frame_by_name("d2");
    ASSERT_TRUE(dialog);
    sys::DestroyWindow(dialog->GetHwnd());
    EXPECT_TRUE(engine_->ReplyOf(open).answered);
    EXPECT_TRUE(engine_->ReplyOf(open).undefined);
    EXPECT_TRUE(sys::IsWindowEnabled(root_));
    windows_.push_back(view_->find_frame_by_name("d1")->GetHwnd());
}

TEST_F(PageHostTest, FunctionsInParamsRunInTheOpenersPage) {
    Json::Value options = Parse(R"({"params":{"title":"hi"}})");
    options["params"]["onok"] = Fn(9);
    Call(rootView_, "open_frame", Args({"p", "file://app/installer/dialog.htm", options}));
    auto child = view_->find_frame_by_name("p");
    ASSERT_TRUE(child);
    windows_.push_back(child->GetHwnd());
    const PageViewId childView = engine_->ViewOf(child->GetHwnd());
    const auto& params = Call(childView, "get_params", Args({}));
    EXPECT_EQ(params.value["title"].asString(), "hi");
    const std::string owner = params.value["onok"]["__plovis_owner"].asString();
    EXPECT_EQ(params.value["onok"]["__plovis_fn"].asInt(), 9);
    const ReplyId call = engine_->Send(childView, "__fn", Args({owner, 9, Args({"yes"})}));
    ASSERT_EQ(engine_->PageCalls().size(), 1u);
    EXPECT_EQ(engine_->PageCalls()[0].view, rootView_);
    EXPECT_EQ(setup::JsonWrite(engine_->PageCalls()[0].args), R"([9,["yes"]])");
    engine_->CompletePageCalls(true, Json::Value(17));
    EXPECT_EQ(engine_->ReplyOf(call).value.asInt(), 17);
}

// ---- Close requests ----

TEST_F(PageHostTest, CloseRequestsAskThePageFirst) {
    sys::PostMessageW(root_, sys::WM_CLOSE, 0, 0);
    Pump();
    ASSERT_EQ(engine_->PageCalls().size(), 1u);
    EXPECT_EQ(engine_->PageCalls()[0].entry, "askClose");
    engine_->CompletePageCalls(true, Json::Value(false));
    EXPECT_TRUE(sys::IsWindow(root_));
    Call(rootView_, "close_frame", Args({Json::Value()}));
    ASSERT_EQ(engine_->PageCalls().size(), 2u);
    engine_->CompletePageCalls(true, Json::Value(true));
    EXPECT_FALSE(sys::IsWindow(root_));
    EXPECT_EQ(view_->frame_count(), 0u);
}

TEST_F(PageHostTest, AViewWhoseWebProcessIsGoneClosesWithoutAsking) {
    engine_->KillWebProcess(rootView_);
    EXPECT_FALSE(sys::IsWindow(root_));
    EXPECT_TRUE(engine_->PageCalls().empty());
    EXPECT_EQ(view_->failures, std::vector<std::string>{"web process ended"});
}

TEST_F(PageHostTest, AMissingPageIsReportedToTheView) {
    sys::HWND w = NewWindow(L"missing");
    ASSERT_TRUE(view_->create_frame("", w, L"file://app/installer/nothere.htm"));
    engine_->FinishLoads();
    EXPECT_EQ(view_->failures, std::vector<std::string>{"not found"});
}

// ---- Keys, resizing, shake ----

TEST_F(PageHostTest, F5IsSwallowedAndF12NeedsTheInspectorSetting) {
    EXPECT_TRUE(rootFrame_->OnKeyPress(0xffc2));
    EXPECT_FALSE(rootFrame_->OnKeyPress('a'));
    unsetenv("CORVALO_PAGE_INSPECTOR");
    EXPECT_TRUE(rootFrame_->OnKeyPress(0xffc9));
    EXPECT_FALSE(engine_->Views()[rootView_].inspector);
    setenv("CORVALO_PAGE_INSPECTOR", "1", 1);
    EXPECT_TRUE(rootFrame_->OnKeyPress(0xffc9));
    unsetenv("CORVALO_PAGE_INSPECTOR");
    EXPECT_TRUE(engine_->Views()[rootView_].inspector);
}

TEST(PlovisResize, HitTestBordersAndCorners) {
    const Plovis::ResizeBorders b;  // 7 each, corner 0
    struct Case {
        int x, y;
        int expected;
    } cases[] = {
        {200, 150, Plovis::HTCLIENT}, {399, 299, Plovis::HTBOTTOMRIGHT}, {393, 293, Plovis::HTBOTTOMRIGHT},
        {392, 292, Plovis::HTCLIENT}, {0, 0, Plovis::HTTOPLEFT},         {7, 3, Plovis::HTTOPLEFT},
        {7, 7, Plovis::HTCLIENT},     {392, 296, Plovis::HTBOTTOMRIGHT}, {391, 296, Plovis::HTBOTTOM},
        {399, 0, Plovis::HTTOPRIGHT}, {0, 299, Plovis::HTBOTTOMLEFT},    {399, 150, Plovis::HTRIGHT},
        {200, 299, Plovis::HTBOTTOM}, {200, 0, Plovis::HTTOP},           {0, 150, Plovis::HTLEFT},
        {8, 150, Plovis::HTCLIENT},   {6, 150, Plovis::HTLEFT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Plovis::HitTestClient(400, 300, sys::POINT{c.x, c.y}, b, false), c.expected) << c.x << "," << c.y;
    }
    EXPECT_EQ(Plovis::HitTestClient(400, 300, sys::POINT{0, 0}, b, true), Plovis::HTCLIENT);
}

TEST_F(PageHostTest, ABorderPressStartsAResizeDragOnlyWhenResizable) {
    sys::MoveWindow(root_, 100, 100, 400, 300, sys::TRUE);
    EXPECT_FALSE(rootFrame_->OnButtonPress(499, 399, 1, 0));
    rootFrame_->EnableResize();
    EXPECT_FALSE(rootFrame_->OnButtonPress(300, 250, 1, 0));
    EXPECT_TRUE(rootFrame_->OnButtonPress(499, 399, 1, 0));
    ASSERT_EQ(engine_->ResizeDrags().size(), 1u);
    EXPECT_EQ(engine_->ResizeDrags()[0].second, Plovis::HTBOTTOMRIGHT);
}

TEST_F(PageHostTest, ShakeCalmsDownOverHalfASecondAndReturnsToRest) {
    auto clock = std::make_shared<FakeClock>();
    Plovis::frame::SetShakeClock(clock);
    sys::MoveWindow(root_, 100, 100, 400, 300, sys::TRUE);
    sys::ShowWindow(root_, sys::SW_SHOW);
    const ReplyId open = engine_->Send(
        rootView_, "open_frame", Args({"quit", "file://app/installer/dialog.htm", Parse(R"({"parent":"install"})")}));
    auto dialog = view_->find_frame_by_name("quit");
    ASSERT_TRUE(dialog);
    sys::MoveWindow(dialog->GetHwnd(), 300, 200, 200, 100, sys::TRUE);
    sys::SendMessageW(dialog->GetHwnd(), Plovis::kShakeRequestMessage, 0, 0);
    dialog->WaitShakeIdle();
    EXPECT_EQ(dialog->ShakeCount(), 1);
    // 17 steps of 30 ms fit in 500 ms; the shake then rests where it started.
    EXPECT_EQ(clock->now.load(), 10000u + 17 * 30);
    sys::RECT r;
    sys::GetWindowRect(dialog->GetHwnd(), &r);
    EXPECT_EQ(r.left, 300);
    EXPECT_EQ(r.top, 200);
    EXPECT_EQ(r.right - r.left, 200);
    // A second click within 1.5 s of the start does not shake; one after it does.
    clock->now = 10000 + 1500;
    sys::SendMessageW(dialog->GetHwnd(), Plovis::kShakeRequestMessage, 0, 0);
    dialog->WaitShakeIdle();
    EXPECT_EQ(dialog->ShakeCount(), 1);
    clock->now = 10000 + 1501;
    sys::SendMessageW(dialog->GetHwnd(), Plovis::kShakeRequestMessage, 0, 0);
    dialog->WaitShakeIdle();
    EXPECT_EQ(dialog->ShakeCount(), 2);
    sys::DestroyWindow(dialog->GetHwnd());
    EXPECT_TRUE(engine_->ReplyOf(open).answered);
}

TEST_F(PageHostTest, ShakeMovesStayWithinTheirShrinkingAmplitude) {
    // Samples the dialog's place before each pause of the shake.
    struct Sampler : Plovis::ShakeClock {
        FakeClock inner;
        sys::HWND w = nullptr;
        std::vector<std::pair<std::uint32_t, sys::RECT>> samples;
        std::uint32_t Now() override { return inner.Now(); }
        void Sleep(std::uint32_t ms) override {
            sys::RECT r;
            sys::GetWindowRect(w, &r);
            samples.emplace_back(inner.Now(), r);
            inner.Sleep(ms);
        }
    };
    auto sampler = std::make_shared<Sampler>();
    Plovis::frame::SetShakeClock(sampler);
    engine_->Send(rootView_, "open_frame",
                  Args({"quit", "file://app/installer/dialog.htm", Parse(R"({"parent":"install"})")}));
    auto dialog = view_->find_frame_by_name("quit");
    ASSERT_TRUE(dialog);
    windows_.push_back(dialog->GetHwnd());
    sampler->w = dialog->GetHwnd();
    sys::MoveWindow(dialog->GetHwnd(), 300, 200, 200, 100, sys::TRUE);
    dialog->SetAllowShake(false);
    sys::SendMessageW(dialog->GetHwnd(), Plovis::kShakeRequestMessage, 0, 0);
    EXPECT_EQ(dialog->ShakeCount(), 0);
    dialog->SetAllowShake(true);
    sys::SendMessageW(dialog->GetHwnd(), Plovis::kShakeRequestMessage, 0, 0);
    dialog->WaitShakeIdle();
    ASSERT_EQ(sampler->samples.size(), 17u);
    bool moved = false;
    for (const auto& [now, r] : sampler->samples) {
        const double t = now - 10000.0;
        const int m = static_cast<int>(40 * std::pow((500 - t) / 500, 4));
        EXPECT_LE(std::abs(r.left - 300), m / 2 + 1) << t;
        EXPECT_LE(std::abs(r.top - 200), m / 2 + 1) << t;
        EXPECT_EQ(r.right - r.left, 200);
        moved = moved || r.left != 300 || r.top != 200;
    }
    EXPECT_TRUE(moved);
}

// ---- force_img_refresh and the pack scheme ----

TEST_F(PageHostTest, ForceImgRefreshServesRegularSmallFilesOnly) {
    const auto dir = prefix() / "drive_c" / "img";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "a.png", std::ios::binary) << "PNGDATA";
    std::ofstream(dir / "big.png", std::ios::binary) << std::string(1024 * 1024 + 1, 'x');
    ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
    struct Case {
        const char* path;
        const char* action;
        const char* uri;
        bool found;
        std::string bytes;
    } cases[] = {
        {"C:\\img\\a.png", "load", "plovis://pack/C:/img/a.png", true, "PNGDATA"},
        {"C:\\img\\big.png", "load", "plovis://pack/C:/img/big.png", true, ""},
        {"C:\\img\\fifo.png", "load", "plovis://pack/C:/img/fifo.png", true, ""},
        {"C:\\img\\a.png", "clear", "plovis://pack/C:/img/a.png?refresh=2", true, "1"},
        {"C:\\img\\other.png", "other", "plovis://pack/C:/img/other.png", true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(Call(rootView_, "force_img_refresh", Args({c.path, c.action})).value.asBool());
        const auto answer = engine_->Fetch(c.uri);
        EXPECT_EQ(answer.found, c.found) << c.path;
        EXPECT_EQ(answer.bytes, c.bytes) << c.path << " " << c.action;
    }
}

// The driver script is read as force_img_refresh reads files (a FIFO blocked the program
// before any window, /dev/zero ate its memory), and only UTF-8 text goes to the engine.
TEST_F(PageHostTest, ThePageDriverIsASmallRegularUtf8FileOrNothing) {
    const auto dir = prefix() / "driver";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "ok.js", std::ios::binary) << "view.log('a', '\xC3\xA9');";
    std::ofstream(dir / "max.js", std::ios::binary) << std::string(Plovis::kMaxPageFile, ' ');
    std::ofstream(dir / "big.js", std::ios::binary) << std::string(Plovis::kMaxPageFile + 1, ' ');
    std::ofstream(dir / "latin1.js", std::ios::binary) << "// caf\xE9";
    ASSERT_EQ(::mkfifo((dir / "fifo.js").c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::size_t size;
    } cases[] = {
        {(dir / "ok.js").string(), 20},
        {(dir / "max.js").string(), Plovis::kMaxPageFile},
        {(dir / "big.js").string(), 0},
        {(dir / "latin1.js").string(), 0},
        {(dir / "fifo.js").string(), 0},
        {"/dev/zero", 0},
        {dir.string(), 0},
        {(dir / "missing.js").string(), 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        ::setenv("CORVALO_PAGE_DRIVER", c.path.c_str(), 1);
        EXPECT_EQ(Plovis::PageDriverScript().size(), c.size) << c.path;
    }
    ::unsetenv("CORVALO_PAGE_DRIVER");
    EXPECT_EQ(Plovis::PageDriverScript(), "");
}

// The site line is a script of its own, in escapes; a value that is not UTF-8 gives the
// default site (it took the whole bridge with it, and setup waited for ever).
TEST(PlovisPageScripts, TheSiteLineIsAsciiAndFallsBackWhenNotUtf8) {
    struct Case {
        const char* value;
        std::string line;
    } cases[] = {
        {nullptr, "window.view.setup_site = \"https://www.quenzel.example\";\n"},
        {"", "window.view.setup_site = \"https://www.quenzel.example\";\n"},
        {"http://127.0.0.1:9/", "window.view.setup_site = \"http://127.0.0.1:9/\";\n"},
        {"https://caf\xC3\xA9.example/\"</script>",
         R"(window.view.setup_site = "https://caf\u00e9.example/\"</script>";)"
         "\n"},
        {"https://\xFF\xFE.example/", "window.view.setup_site = \"https://www.quenzel.example\";\n"},
    };
    for (const auto& c : cases) {
        if (c.value)
            ::setenv("CORVALO_SETUP_SITE", c.value, 1);
        else
            ::unsetenv("CORVALO_SETUP_SITE");
        EXPECT_EQ(Plovis::SetupSiteScript(), c.line) << (c.value ? c.value : "(unset)");
    }
    ::unsetenv("CORVALO_SETUP_SITE");
    EXPECT_EQ(Plovis::PageBridgeScript().find("setup_site"), std::string::npos);
}

TEST(PlovisPackScheme, AddressesMapToThePackAndTypes) {
    EXPECT_EQ(Plovis::ToPackUri("file://app/installer/install.htm"), "plovis://pack/app/installer/install.htm");
    EXPECT_EQ(Plovis::ToPackUri("FILE://app\\x.htm"), "plovis://pack/app/x.htm");
    EXPECT_EQ(Plovis::ToPackUri("http://example.com/"), "http://example.com/");
    EXPECT_EQ(*Plovis::PackPath("plovis://pack/sdk/veltui.tis?x=1#top"), "/sdk/veltui.tis");
    EXPECT_EQ(*Plovis::PackPath("plovis://pack/app/a%20b.png"), "/app/a b.png");
    EXPECT_FALSE(Plovis::PackPath("plovis://other/app"));
    EXPECT_EQ(Plovis::LoaderRequestFor("/app/installer/install.htm"), L"app\\installer\\install.htm");
    struct Case {
        const char* path;
        const char* mime;
    } cases[] = {
        {"/a/b.htm", "text/html; charset=utf-8"},
        {"/a/b.HTML", "text/html; charset=utf-8"},
        {"/a/b.css", "text/css; charset=utf-8"},
        {"/sdk/veltui.tis", "text/javascript; charset=utf-8"},
        {"/a/b.js", "text/javascript; charset=utf-8"},
        {"/a/lang.json", "application/json; charset=utf-8"},
        {"/a/b.png", "image/png"},
        {"/a/b.jpg", "image/jpeg"},
        {"/a.dir/noext", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(Plovis::MimeTypeFor(c.path), c.mime) << c.path;
}

// A decoded NUL cut the name short for the loader: install.htm%00.png was the page,
// served as a picture. No control character reaches the loader.
TEST_F(PageHostTest, PackAddressesWithAControlCharacterMiss) {
    struct Case {
        const char* uri;
        bool found;
    } cases[] = {
        {"plovis://pack/app/installer/install.htm", true},
        {"plovis://pack/app/installer/install.htm?x=%00", true},
        {"plovis://pack/app/installer/install.htm%00.png", false},
        {"plovis://pack/app/installer/install.htm%00", false},
        {"plovis://pack/app/installer/install.htm%0a", false},
        {"plovis://pack/app/installer/install.htm%09", false},
        {"plovis://pack/app/installer/install.htm%7f", false},
        {"plovis://pack/app/installer/install.htm%c2%85", false},
        {"plovis://pack/app/installer/%1finstall.htm", false},
    };
    for (const auto& c : cases) {
        const auto answer = engine_->Fetch(c.uri);
        EXPECT_EQ(answer.found, c.found) << c.uri;
        if (c.found) {
            EXPECT_EQ(answer.mime, "text/html; charset=utf-8") << c.uri;
        }
        EXPECT_EQ(Plovis::PackPath(c.uri).has_value(), c.found) << c.uri;
    }
}

TEST_F(PageHostTest, ThePackSchemeAnswersFromTheLoaderAndMissesEverythingElse) {
    auto page = engine_->Fetch("plovis://pack/app/installer/install.htm");
    EXPECT_TRUE(page.found);
    EXPECT_EQ(page.bytes, "<html>install</html>");
    EXPECT_EQ(page.mime, "text/html; charset=utf-8");
    EXPECT_FALSE(engine_->Fetch("plovis://pack/app/installer/missing.htm").found);
    EXPECT_FALSE(engine_->Fetch("file:///etc/passwd").found);
    EXPECT_FALSE(engine_->Fetch("this://app/installer/install.htm").found);
    EXPECT_FALSE(engine_->Fetch("res:PNG/99999").found);
    EXPECT_FALSE(engine_->Fetch("res:PNG").found);
    EXPECT_EQ(engine_->Views()[rootView_].loaded, std::vector<std::string>{"plovis://pack/app/installer/install.htm"});
}

}  // namespace
