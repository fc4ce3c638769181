// The page host on the fake engine: the script methods, routing of controller messages,
// open_frame's options, modal dialogs, close requests, keys, resizing and the shake.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>

#include "page_host_fixture.h"
#include "setupbase/code_change.h"
#include "sys/debug.h"
#include "sys/path.h"

namespace {

using namespace plovis_test;

// ---- The script methods ----

TEST_F(PageHostTest, ScriptMethodsCheckTheirArgumentTypes) {
    // Each case is one call from the root page; an argument of the wrong type answers false or
    // undefined, never a rejection. invoke of an unknown name answers the string "error", and
    // invoke_cb answers "" at once. The order matters: the good move puts the root at 10,20, sized
    // 300 by 200. box "window" then reads [10,20,310,220], that is 10+300 and 20+200, while state
    // is still "hidden" after it.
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
    // Every call must be answered and none rejected; the undefined flag keeps an undefined answer
    // apart from a JSON value.
    for (const auto& c : cases) {
        const auto& r = Call(rootView_, c.method, c.args);
        ASSERT_TRUE(r.answered) << c.method;
        EXPECT_FALSE(r.rejected) << c.method;
        EXPECT_EQ(r.undefined ? std::string("undefined") : setup::JsonWrite(r.value), c.expected)
            << c.method << " " << setup::JsonWrite(c.args);
    }
    // The single log call is recorded as level:text.
    EXPECT_EQ(view_->logged, std::vector<std::string>{"info:hello"});
    // setRetCode stores its argument as the frame's return code, read back here as 42.
    EXPECT_EQ(rootFrame_->RetCode()->asInt(), 42);
}

// Calls a page can make that ended the program: each is answered (or refused) and the
// host goes on answering.
TEST_F(PageHostTest, HostileCallsAreAnsweredAndTheHostGoesOn) {
    // Arrays nested 1100 deep in args are rejected whole as malformed, while 2000 '[' inside a
    // string are only characters and come back through echo. move answers false for numbers beyond
    // the int range (1e20 and ±3000000000 exceed 2147483647), for a fraction and for a boolean.
    // The last move shows the host still answers after all of them.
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
        // SendRaw passes the text unparsed, with the page's URL as origin, so text that is not
        // JSON still reaches the host.
        const ReplyId id = engine_->SendRaw(rootView_, c.json, "plovis://pack/app/installer/install.htm");
        Pump();
        const auto& r = engine_->ReplyOf(id);
        ASSERT_TRUE(r.answered) << c.json.substr(0, 60);
        // A rejection is shown with the envelope's message, so the message text is compared as
        // well.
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
    // A sink captures debug lines so the drops can be counted; it is removed before any check.
    std::vector<std::wstring> lines;
    sys::SetDebugOutputSink([&](const std::wstring& line) { lines.push_back(line); });
    // Functions 1 to 10005 are kept in turn. The five oldest, 1 to 5, are dropped, one debug line
    // each.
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
    // Closing the window drops every kept function.
    rootFrame_->CloseNow();
    EXPECT_EQ(rootFrame_->CallbackCount(), 0u);
}

TEST_F(PageHostTest, InvokeCbCompletionReachesThePageFunctionThroughTheWindow) {
    Call(rootView_, "invoke_cb", Args({"a", "b", Fn(7)}));
    ASSERT_TRUE(view_->completion);
    // The answer comes from another thread; the page function runs only after Pump dispatches the
    // window's messages, through entry "call" with [function,[answers]].
    std::thread([&] { view_->completion("done"); }).join();
    Pump();
    ASSERT_EQ(engine_->PageCalls().size(), 1u);
    EXPECT_EQ(engine_->PageCalls()[0].entry, "call");
    EXPECT_EQ(setup::JsonWrite(engine_->PageCalls()[0].args), R"([7,["done"]])");
}

// ---- Controller messages ----

TEST_F(PageHostTest, SubscriptionsAreSubstringsAndEarlierMessagesWaitForThem) {
    // Names triggered before any subscription are held, two here, rather than dropped.
    view_->trigger("waitforpath", "{1}");  // before the page subscribed
    view_->trigger("processlist", "{2}");
    Pump();
    EXPECT_EQ(rootFrame_->HeldMessageCount(), 2u);
    // The subscription is one comma-joined string, and a name matches when it is a substring of
    // it: "path" matches through "waitforpath", while "processlist" matches nothing. The matching
    // held message is delivered first, before the new ones, and the unmatched held one is never
    // delivered.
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
    // The worker triggers from another thread and is joined before Pump, so all 1000 messages wait
    // in the queue and must arrive in the order sent.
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
    // Every opened window has these styles; options only add WS_SYSMENU or WS_DISABLED to them.
    const sys::DWORD base = sys::WS_POPUP | sys::WS_CLIPCHILDREN | sys::WS_MINIMIZEBOX | sys::WS_VISIBLE;
    // Builds the expected WindowHints field by field, in argument order.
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
    // The default is a layered tool window off the taskbar. appwindow swaps the tool window for an
    // app window and adds the system menu, and toolwindow false also puts it on the taskbar.
    // transparent false drops layering and rgba, while a non-bool "yes" keeps the default.
    // noactivate clears focusOnMap, and disable also clears sensitive. A known owner removes both
    // window kinds and sets transientFor; an unknown owner is ignored.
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
        // The windows are named w1, w2 and so on, and each window's title must equal its name.
        const std::string name = "w" + std::to_string(++n);
        const auto& r =
            Call(rootView_, "open_frame", Args({name, "file://app/installer/dialog.htm", Parse(c.options)}));
        ASSERT_TRUE(r.value.asBool()) << c.options;
        auto f = view_->find_frame_by_name(name);
        ASSERT_TRUE(f) << c.options;
        windows_.push_back(f->GetHwnd());
        Call(engine_->ViewOf(f->GetHwnd()), "move", Args({10, 10, 200, 100}));  // its page sizes it: shown
        EXPECT_EQ(static_cast<sys::DWORD>(sys::GetWindowLongW(f->GetHwnd(), sys::GWL_EXSTYLE)), c.exStyle) << c.options;
        EXPECT_EQ(static_cast<sys::DWORD>(sys::GetWindowLongW(f->GetHwnd(), sys::GWL_STYLE)), c.style) << c.options;
        EXPECT_EQ(engine_->Hints().at(f->GetHwnd()), c.hints) << c.options;
        EXPECT_EQ(sys::GetWindowText(f->GetHwnd()), std::wstring(name.begin(), name.end()));
    }
}

TEST_F(PageHostTest, SingleRaisesTheOpenWindowAndIdNamesTheFrame) {
    // id names the frame "quit" instead of "a". With single set, a second open under the same id
    // answers false and opens nothing, which leaves two frames: the root and this one.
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

// The opener's call stays unanswered while the dialog is open, and the parent is disabled. Closing
// the dialog answers the call with the return code its page set, and enables the parent again.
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
    // An unknown parent makes no modal dialog: the call answers true at once and the root stays
    // enabled.
    EXPECT_TRUE(
        Call(rootView_, "open_frame", Args({"d1", "file://app/installer/dialog.htm", Parse(R"({"parent":"nobody"})")}))
            .value.asBool());
    EXPECT_TRUE(sys::IsWindowEnabled(root_));
    const ReplyId open = engine_->Send(
        rootView_, "open_frame", Args({"d2", "file://app/installer/dialog.htm", Parse(R"({"parent":"install"})")}));
    auto dialog = view_->find_frame_by_name("d2");
    ASSERT_TRUE(dialog);
    // Destroying the window with no return code set answers the opener with undefined and enables
    // the root again.
    sys::DestroyWindow(dialog->GetHwnd());
    EXPECT_TRUE(engine_->ReplyOf(open).answered);
    EXPECT_TRUE(engine_->ReplyOf(open).undefined);
    EXPECT_TRUE(sys::IsWindowEnabled(root_));
    windows_.push_back(view_->find_frame_by_name("d1")->GetHwnd());
}

TEST_F(PageHostTest, FunctionsInParamsRunInTheOpenersPage) {
    // A function inside params reaches the child as an object naming its owner and id. The child's
    // __fn call with these runs function 9 in the opener's view, rootView_, and the child gets the
    // opener's result, 17, once that page call completes.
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
    // A posted WM_CLOSE only asks the page, through askClose, and an answer of false keeps the
    // window. close_frame asks again; true closes the window and leaves no frames.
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
    // With the web process gone, no askClose is made: the window closes and the view gets "web
    // process ended".
    engine_->KillWebProcess(rootView_);
    EXPECT_FALSE(sys::IsWindow(root_));
    EXPECT_TRUE(engine_->PageCalls().empty());
    EXPECT_EQ(view_->failures, std::vector<std::string>{"web process ended"});
}

TEST_F(PageHostTest, AMissingPageIsReportedToTheView) {
    sys::HWND w = NewWindow(L"missing");
    // create_frame succeeds for a missing file; the failure is reported only once the loads
    // finish.
    ASSERT_TRUE(view_->create_frame("", w, L"file://app/installer/nothere.htm"));
    engine_->FinishLoads();
    EXPECT_EQ(view_->failures, std::vector<std::string>{"not found"});
}

// ---- Keys, resizing, shake ----

TEST_F(PageHostTest, F5IsSwallowedAndF12NeedsTheInspectorSetting) {
    // F5 is swallowed, while an ordinary key such as 'a' is passed on.
    EXPECT_TRUE(rootFrame_->OnKeyPress(0xffc2));
    EXPECT_FALSE(rootFrame_->OnKeyPress('a'));
    // F12 is taken either way, but the inspector opens only when CORVALO_PAGE_INSPECTOR is set at
    // the press; unsetting it afterwards leaves the inspector open.
    unsetenv("CORVALO_PAGE_INSPECTOR");
    EXPECT_TRUE(rootFrame_->OnKeyPress(0xffc9));
    EXPECT_FALSE(engine_->Views()[rootView_].inspector);
    setenv("CORVALO_PAGE_INSPECTOR", "1", 1);
    EXPECT_TRUE(rootFrame_->OnKeyPress(0xffc9));
    unsetenv("CORVALO_PAGE_INSPECTOR");
    EXPECT_TRUE(engine_->Views()[rootView_].inspector);
}

// On a 400 by 300 client with borders of 7, the side bands are x<7, x≥393, y<7 and y≥293, but
// inside an edge band the corner reaches one pixel further. So (7,3) is top-left and (392,296)
// bottom-right, while (391,296) is plain bottom. (7,7) and (392,292) lie in no band and are
// client.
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
    // With the last argument true, even the corner pixel is client.
    EXPECT_EQ(Plovis::HitTestClient(400, 300, sys::POINT{0, 0}, b, true), Plovis::HTCLIENT);
}

TEST_F(PageHostTest, ABorderPressStartsAResizeDragOnlyWhenResizable) {
    // The window covers the screen from 100,100 to 499,399, so the presses use screen points:
    // 499,399 is its bottom-right pixel (100+399, 100+299) and 300,250 its middle.
    sys::MoveWindow(root_, 100, 100, 400, 300, sys::TRUE);
    // Before EnableResize, even a press on the corner is not taken.
    EXPECT_FALSE(rootFrame_->OnButtonPress(499, 399, 1, 0));
    rootFrame_->EnableResize();
    EXPECT_FALSE(rootFrame_->OnButtonPress(300, 250, 1, 0));
    EXPECT_TRUE(rootFrame_->OnButtonPress(499, 399, 1, 0));
    // The press starts exactly one resize drag, recorded with the hit-test it began on.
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
    // WaitShakeIdle returns once the shake is over, so the count and the clock can be read.
    dialog->WaitShakeIdle();
    EXPECT_EQ(dialog->ShakeCount(), 1);
    // 17 steps of 30 ms fit in 500 ms; the shake then rests where it started.
    EXPECT_EQ(clock->now.load(), 10000u + 17 * 30);
    // After the shake the dialog is back at 300,200 with its width unchanged.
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
    // Destroying the modal dialog answers the opener's call.
    EXPECT_TRUE(engine_->ReplyOf(open).answered);
}

// The dialog is made at size 0 and its page sizes it a moment later: until then it is
// not shown, and a click on its disabled parent does not shake it, so no shake can save
// the empty size and put it back over the page's.
TEST_F(PageHostTest, AModalDialogShowsAndShakesOnlyOnceItsPageHasSizedIt) {
    // A fresh clock, so no earlier shake's start time can block this one.
    Plovis::frame::SetShakeClock(std::make_shared<FakeClock>());
    sys::MoveWindow(root_, 100, 100, 400, 300, sys::TRUE);
    sys::ShowWindow(root_, sys::SW_SHOW);
    const ReplyId open = engine_->Send(
        rootView_, "open_frame", Args({"quit", "file://app/installer/dialog.htm", Parse(R"({"parent":"install"})")}));
    auto dialog = view_->find_frame_by_name("quit");
    ASSERT_TRUE(dialog && dialog->IsModal());
    const sys::HWND w = dialog->GetHwnd();
    EXPECT_FALSE(sys::IsWindowEnabled(root_)) << "modal from the start";
    EXPECT_FALSE(sys::IsWindowVisible(w)) << "not shown before it has a size";
    sys::SendMessageW(w, Plovis::kShakeRequestMessage, 0, 0);
    dialog->WaitShakeIdle();
    EXPECT_EQ(dialog->ShakeCount(), 0);

    // Its page's move gives it 300,200, sized 200 by 100, which shows it. Only now does a shake
    // request count, and afterwards it rests at 300,200,500,300 (300+200, 200+100).
    Call(engine_->ViewOf(w), "move", Args({300, 200, 200, 100}));
    EXPECT_TRUE(sys::IsWindowVisible(w));
    sys::SendMessageW(w, Plovis::kShakeRequestMessage, 0, 0);
    dialog->WaitShakeIdle();
    EXPECT_EQ(dialog->ShakeCount(), 1);
    sys::RECT r;
    sys::GetWindowRect(w, &r);
    EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{300, 200, 500, 300}));
    sys::DestroyWindow(w);
    EXPECT_TRUE(engine_->ReplyOf(open).answered);
    EXPECT_TRUE(sys::IsWindowEnabled(root_));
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
    // With shaking disallowed the request does nothing, so the count reads 0 without any wait.
    dialog->SetAllowShake(false);
    sys::SendMessageW(dialog->GetHwnd(), Plovis::kShakeRequestMessage, 0, 0);
    EXPECT_EQ(dialog->ShakeCount(), 0);
    dialog->SetAllowShake(true);
    sys::SendMessageW(dialog->GetHwnd(), Plovis::kShakeRequestMessage, 0, 0);
    dialog->WaitShakeIdle();
    // One sample for each of the 17 steps.
    ASSERT_EQ(sampler->samples.size(), 17u);
    bool moved = false;
    for (const auto& [now, r] : sampler->samples) {
        const double t = now - 10000.0;
        // m is 40·((500−t)/500)^4, truncated. At t=0 m is 40 and an offset of 21 is allowed; at
        // t=240, 0.52^4 ≈ 0.073 gives m=2 and a bound of 2; near t=480 m is 0 and only 1 pixel is
        // allowed.
        const int m = static_cast<int>(40 * std::pow((500 - t) / 500, 4));
        EXPECT_LE(std::abs(r.left - 300), m / 2 + 1) << t;
        EXPECT_LE(std::abs(r.top - 200), m / 2 + 1) << t;
        // Shaking moves the dialog without resizing it.
        EXPECT_EQ(r.right - r.left, 200);
        moved = moved || r.left != 300 || r.top != 200;
    }
    // At least one sample must be away from rest, so a shake that never moved fails here.
    EXPECT_TRUE(moved);
}

}  // namespace
