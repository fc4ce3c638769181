// The page interface on the fake engine: the native functions' table of results, the
// relay of controller messages to the pages, Show's modes and the end of Run.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cwchar>
#include <fstream>
#include <thread>

#include "installer/setup_settings.h"
#include "plovis/fake_page_engine.h"
#include "setupbase/code_change.h"
#include "setupbase/file_system.h"
#include "setupbase/json_read.h"
#include "setupbase/log_bridge.h"
#include "setupui/sciter_setup_ui.h"
#include "sys/debug.h"
#include "testing/prefix_fixture.h"
#include "testing/run_file_holder.h"

namespace {

using Plovis::FakePageEngine;

std::vector<std::wstring> g_asserts;
int RecordLine(int level, const wchar_t*, const wchar_t* format, va_list args) {
    wchar_t buffer[2048];
    std::vswprintf(buffer, 2048, format, args);
    if (level == setup::kLogLevelAssert) g_asserts.push_back(buffer);
    return 0;
}

class PageUiTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        g_asserts.clear();
        setup::SetLogModule(&RecordLine);
        sys::SetDebugOutputSink([this](const std::wstring& line) { debug_.push_back(line); });
        engine_ = std::make_shared<FakePageEngine>();
        ui_ = std::make_shared<CSciterSetUpUi>(nullptr, L"install", L"setupui", engine_);
        ui_->Signal()->connect([this](BussMessagePtr m) { sent_.push_back(setup::JsonWrite(*m)); });
        SciterView::SetExitFunction([this](int code) { exitCodes_.push_back(code); });
        unsetenv("CORVALO_SETUP_FOLDER_CHOICE");
    }
    void TearDown() override {
        ui_.reset();
        SciterView::SetExitFunction(nullptr);
        sys::SetDebugOutputSink(nullptr);
        setup::SetLogModule(nullptr);
        PrefixTest::TearDown();
    }
    // Subscribes the page of a view to message types (comma-separated) with the page
    // function id, as a page's init_trigger does.
    void Subscribe(Plovis::PageViewId view, const std::string& types, int function) {
        Json::Value handler(Json::objectValue);
        handler["__plovis_fn"] = function;
        Json::Value args(Json::arrayValue);
        args.append(types);
        args.append(handler);
        engine_->Send(view, "init_trigger", args);
    }
    void Pump() {
        sys::MSG msg;
        while (sys::PeekMessageW(&msg, nullptr, 0, 0, sys::PM_REMOVE)) {
            if (msg.message == sys::WM_QUIT) {
                quit_ = true;
                continue;
            }
            sys::DispatchMessageW(&msg);
        }
    }

    std::shared_ptr<FakePageEngine> engine_;
    std::shared_ptr<CSciterSetUpUi> ui_;
    std::vector<std::string> sent_;
    std::vector<std::wstring> debug_;
    std::vector<int> exitCodes_;
    bool quit_ = false;
};

TEST_F(PageUiTest, NativeFunctionsAnswerAsTheirTableSays) {
    ui_->Show(L"install", L"");
    const std::string parseAssert = "Json::Reader().parse(args,jv,false)";
    struct Case {
        const char* name;
        std::string args;
        std::string result;
        bool asserts = false;
    } cases[] = {
        {"DecisionPath", R"(["C:\\Apps"])", "{\n   \"path\" : \"C:\\\\Apps\\\\Quenzel\",\n   \"statue\" : true\n}\n"},
        {"DecisionPath", R"(["C:\\Apps\\"])", "{\n   \"path\" : \"C:\\\\Apps\\\\Quenzel\",\n   \"statue\" : true\n}\n"},
        {"DecisionPath", R"(["C:\\Apps\\\\Tools"])",
         "{\n   \"path\" : \"C:\\\\Apps\\\\Tools\\\\Quenzel\",\n   \"statue\" : true\n}\n"},
        {"DecisionPath", R"(["C:\\Apps\\QUENZEL"])",
         "{\n   \"path\" : \"C:\\\\Apps\\\\QUENZEL\",\n   \"statue\" : true\n}\n"},
        {"DecisionPath", "[]", ""},
        {"DecisionPath", "{}", ""},
        {"DecisionPath", "[\"C:\\\\Apps\"", "", true},
        {"DecisionPath", "not json", "", true},
        {"SendSignal", R"([{"type":"x"}])", ""},
        {"SendSignal", "[", ""},
        {"SendSignal", R"({"type":"installparameter","action":"ok"})", "true"},
        {"OnInstallFinish", "[]", "true"},
        {"OnInstallFinish", R"(["runnow"])", "true"},
        {"OnDetail", "[true]", "true"},
        {"OnDetail", R"(["false"])", "true"},
        {"OnDetail", "{}", "true"},
        {"OnDetail", "[", "", true},
        {"showwin", R"(["nothing"])", "true"},
        {"showwin", "[}", "", true},
        {"GetSystemPath", R"(["CSIDL_WINDOWS"])", "true"},
        {"PostSetupLog", R"(["anything"])", "true"},
        {"OutputDebugStringAA", "raw text, not JSON", "true"},
        {"SetLanguage", std::string(2000, '['), "", true},  // past the reader's nesting limit
        {"DecisionPath", R"([)" + std::string(1100, '[') + std::string(1100, ']') + "]", "", true},
        // A lone surrogate names no folder (it was three U+FFFD and "true").
        {"DecisionPath", R"(["C:\\Apps\\\udc00"])", "{\n   \"error_code\" : \"write\",\n   \"statue\" : false\n}\n"},
        {"DecisionPath", "[\"C:\\\\Apps\\\\\xFF\"]", "{\n   \"error_code\" : \"write\",\n   \"statue\" : false\n}\n"},
        {"SetLanguage", R"(["th_TH"])", "true"},
        {"SelectFolderPostion", "[]", ""},
        {"NoSuchFunction", "[]", "error"},
        {"ExitProcess", "[]", ""},
    };
    for (const auto& c : cases) {
        g_asserts.clear();
        EXPECT_EQ(ui_->View()->invoke(c.name, c.args), c.result) << c.name << " " << c.args;
        if (c.asserts) {
            ASSERT_EQ(g_asserts.size(), 1u) << c.name << " " << c.args;
            EXPECT_NE(g_asserts[0].find(std::wstring(parseAssert.begin(), parseAssert.end())), std::wstring::npos);
        } else {
            EXPECT_TRUE(g_asserts.empty()) << c.name << " " << c.args;
        }
    }
    const std::vector<std::string> expectedSent = {
        R"({"action":"ok","type":"installparameter"})",
        R"({"action":"","type":"installcontrol"})",
        R"({"action":"runnow","type":"installcontrol"})",
    };
    EXPECT_EQ(sent_, expectedSent);
    EXPECT_FALSE(ui_->m_result);  // "false", then {} read as empty
    EXPECT_EQ(SetupSettings::Get().language, L"th_TH");
    EXPECT_EQ(exitCodes_, std::vector<int>{0});
    EXPECT_NE(ui_->View()->invoke("GetSystemPath", R"(["CSIDL_PROGRAM_FILES"])").find("Program Files"),
              std::string::npos);
    bool traced = false;
    for (const auto& line : debug_) {
        traced = traced || line == L"Dorrin.exe=>EventOutputDebugStringAAHandler:raw text, not JSON";
    }
    EXPECT_TRUE(traced);
    SetupSettings::ResetForTest();
}

TEST_F(PageUiTest, OnDetailTrueAndTheFolderChoiceSetting) {
    ui_->Show(L"install", L"");
    EXPECT_EQ(ui_->View()->invoke("OnDetail", R"(["true"])"), "true");
    EXPECT_TRUE(ui_->m_result);
    std::filesystem::create_directories(prefix() / "drive_c" / "Games");
    setenv("CORVALO_SETUP_FOLDER_CHOICE", "C:\\Games", 1);
    const Json::Value chosen = [&] {
        Json::Value v;
        setup::ParseJson(ui_->View()->invoke("SelectFolderPostion", "[]"), v);
        return v;
    }();
    EXPECT_TRUE(chosen["statue"].asBool());
    EXPECT_EQ(chosen["pos"].asString(), "C:\\Games");
    setenv("CORVALO_SETUP_FOLDER_CHOICE", "", 1);
    EXPECT_EQ(ui_->View()->invoke("SelectFolderPostion", "[]"), "");
    unsetenv("CORVALO_SETUP_FOLDER_CHOICE");
    EXPECT_EQ(SciterView::FolderChoiceResult(std::wstring()), "null\n");
}

// The page road refuses what the file actions would refuse, typed or browsed: a folder
// on a drive that stands for the host's root (Browse hands the host's folders over as
// Z:\ paths), behind a link to it, or with a character the file layer does not take
// (the cleaning takes out only the first of each, such as the first "|"). A mapped D:
// is a drive like C:.
TEST_F(PageUiTest, TypedAndBrowsedFoldersAreCheckedAsTheFileActionsWouldTake) {
    ui_->Show(L"install", L"");
    corvalo_testing::MapDrive(prefix(), 'd', "../ddrive");
    corvalo_testing::MapDrive(prefix(), 'e', "/");
    std::filesystem::create_directories(prefix() / "drive_c" / "Apps");
    std::filesystem::create_directory_symlink("/", prefix() / "drive_c" / "Apps" / "host");
    struct Case {
        std::string folder;  // as JSON text
        bool ok;
    } cases[] = {
        {R"(D:\\Apps)", true},
        {R"(C:\\Apps)", true},
        {R"(Z:\\tmp)", false},
        {R"(E:\\tmp)", false},
        {R"(Z:\\)", false},
        {R"(C:\\Apps\\host\\tmp)", false},
        {R"(C:\\Apps\\a|b|c)", false},
        {R"(C:\\Apps\\a<b<c)", false},
        {R"(C:\\Apps\\a?b?c)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        Json::Value typed, browsed;
        ASSERT_TRUE(setup::ParseJson(ui_->View()->invoke("DecisionPath", "[\"" + c.folder + "\"]"), typed));
        EXPECT_EQ(typed["statue"].asBool(), c.ok);
        EXPECT_EQ(typed["error_code"].asString(), c.ok ? "" : "write");
        Json::Value folder;
        ASSERT_TRUE(setup::ParseJson("\"" + c.folder + "\"", folder));
        setenv("CORVALO_SETUP_FOLDER_CHOICE", folder.asCString(), 1);
        ASSERT_TRUE(setup::ParseJson(ui_->View()->invoke("SelectFolderPostion", "[]"), browsed));
        EXPECT_EQ(browsed["statue"].asBool(), c.ok);
        EXPECT_EQ(browsed["pos"].asString(), folder.asString());
        EXPECT_EQ(browsed["error_code"].asString(), c.ok ? "" : "write");
    }
    unsetenv("CORVALO_SETUP_FOLDER_CHOICE");
}

// A typed or browsed folder is checked as it stands, by the rules of the command line's
// folder: it is taken with only the product's own folder added (and doubled separators
// made single), or refused with that check's key. Nothing is cut out of it, so a name
// that holds "con", "nul" or a dot stays the name the person gave; a name Windows keeps
// for a device is refused, whole or before its first dot.
TEST_F(PageUiTest, AFolderIsTakenAsTypedOrRefused) {
    ui_->Show(L"install", L"");
    corvalo_testing::MapDrive(prefix(), 'd', "../ddrive");
    struct Case {
        const char* typed;
        const char* decided;  // "" refused with "write"
    } cases[] = {
        {R"(D:\\Apps\\second)", R"(D:\\Apps\\second\\Quenzel)"},
        {R"(D:\\Icons)", R"(D:\\Icons\\Quenzel)"},
        {R"(D:\\v1.2)", R"(D:\\v1.2\\Quenzel)"},
        {R"(C:\\Apps\\Quenzel\\)", R"(C:\\Apps\\Quenzel\\)"},
        {R"(C:\\Apps\\con.txt)", ""},
        {R"(C:\\con)", ""},
        {R"(d:\\nul)", ""},
        {R"(C:\\Apps\\Aux .log)", ""},
        {R"(C:\\Apps\\NUL)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Json::Value typed, browsed, folder;
        ASSERT_TRUE(setup::ParseJson(ui_->View()->invoke("DecisionPath", std::string("[\"") + c.typed + "\"]"), typed));
        ASSERT_TRUE(setup::ParseJson(std::string("\"") + c.decided + "\"", folder));
        EXPECT_EQ(typed["statue"].asBool(), *c.decided != '\0');
        EXPECT_EQ(typed["path"].asString(), folder.asString());
        EXPECT_EQ(typed["error_code"].asString(), *c.decided != '\0' ? "" : "write");
        ASSERT_TRUE(setup::ParseJson(std::string("\"") + c.typed + "\"", folder));
        setenv("CORVALO_SETUP_FOLDER_CHOICE", folder.asCString(), 1);
        ASSERT_TRUE(setup::ParseJson(ui_->View()->invoke("SelectFolderPostion", "[]"), browsed));
        EXPECT_EQ(browsed["statue"].asBool(), *c.decided != '\0');
        EXPECT_EQ(browsed["pos"].asString(), folder.asString());
    }
    unsetenv("CORVALO_SETUP_FOLDER_CHOICE");
}

TEST_F(PageUiTest, ShellExecuteOpensOnlyWebAddresses) {
    ui_->Show(L"install", L"");
    const std::string opener = (prefix() / "opened.txt").string();
    const std::string script = (prefix() / "opener.sh").string();
    {
        std::ofstream out(script);
        out << "#!/bin/sh\necho \"$1\" >> '" << opener << "'\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    setenv("CORVALO_URL_OPENER", script.c_str(), 1);
    const char* refused[] = {R"(["open","C:\\Windows\\system32\\cmd.exe"])", R"(["runas","https://example.com/"])",
                             R"(["open","file:///etc/passwd"])", R"x(["open","javascript:alert(1)"])x"};
    for (const char* args : refused) EXPECT_EQ(ui_->View()->invoke("ShellExecute", args), "true") << args;
    EXPECT_FALSE(std::filesystem::exists(opener));
    unsetenv("CORVALO_URL_OPENER");
}

TEST_F(PageUiTest, ShowOpensTheModesFirstPageAndLeavesInstallHidden) {
    ui_->Show(L"install", L"");
    const sys::HWND root = ui_->RootWindow();
    ASSERT_TRUE(sys::IsWindow(root));
    EXPECT_EQ(sys::GetWindowText(root), L"Corvalo Setup");
    EXPECT_EQ(GetRootHwnd(), root);
    EXPECT_FALSE(sys::IsWindowVisible(root));
    const auto view = engine_->ViewOf(root);
    ASSERT_NE(view, 0u);
    EXPECT_EQ(engine_->Views()[view].loaded, std::vector<std::string>{"plovis://pack/app/installer/install.htm"});
    EXPECT_TRUE(ui_->View()->find_frame_by_name("install"));
    EXPECT_EQ(ui_->View()->invoke("showwin", R"(["show"])"), "true");
    EXPECT_TRUE(sys::IsWindowVisible(root));
    EXPECT_EQ(ui_->View()->invoke("showwin", R"(["hide"])"), "true");
    EXPECT_FALSE(sys::IsWindowVisible(root));
}

TEST_F(PageUiTest, InformationPagesShowAtOnceAndGetTheLanguage) {
    ui_->Show(L"noini", L"en_US");
    const sys::HWND root = ui_->RootWindow();
    EXPECT_TRUE(sys::IsWindowVisible(root));
    const auto view = engine_->ViewOf(root);
    EXPECT_EQ(engine_->Views()[view].loaded, std::vector<std::string>{"plovis://pack/app/installer/noini.htm"});
    Subscribe(view, "setlanguage", 1);
    Pump();
    const auto delivered = engine_->DeliveredTo(view, 1);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].first, "setlanguage");
    Json::Value body;
    setup::ParseJson(delivered[0].second, body);
    EXPECT_EQ(body["lan"].asString(), "en_US");
    EXPECT_NE(delivered[0].second.find("\n   \"lan\""), std::string::npos);  // styled, indent 3
}

TEST_F(PageUiTest, ControllerMessagesFromAWorkerReachTheSubscribedPageInOrder) {
    ui_->Show(L"install", L"");
    const auto view = engine_->ViewOf(ui_->RootWindow());
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i) {
            Json::Value m(Json::objectValue);
            m["type"] = i % 2 ? "processlist" : "changestatus";
            m["n"] = i;
            ui_->Notify(MakeBussMessage(m));
        }
        Json::Value noType(Json::objectValue);
        noType["n"] = -1;
        ui_->Notify(MakeBussMessage(noType));
    });
    worker.join();
    Subscribe(view, "changestatus,waitforpath", 2);  // subscribes after the messages were sent
    Pump();
    const auto delivered = engine_->DeliveredTo(view, 2);
    ASSERT_EQ(delivered.size(), 501u);
    for (int i = 0; i < 500; ++i) {
        Json::Value body;
        setup::ParseJson(delivered[i].second, body);
        ASSERT_EQ(body["n"].asInt(), 2 * i);
    }
    EXPECT_EQ(delivered[500].first, "");  // no "type": relayed with an empty type
}

// Another process of the prefix holds its table of window message names, so a look-up
// of a name waits out its bound and fails. The page interface asks once per name and
// keeps a number of its own: the window's messages (a person's clicks) and the
// controller's messages reach the page without that wait, however many come.
TEST_F(PageUiTest, WithTheTableOfNamesHeldElsewhereEachNameIsAskedForOnce) {
    corvalo_testing::RunFileHolder holder("window_messages");
    ASSERT_TRUE(holder.Holding());
    ui_->Show(L"install", L"");
    const sys::HWND root = ui_->RootWindow();
    const auto view = engine_->ViewOf(root);
    Subscribe(view, "changestatus", 2);
    constexpr int kRounds = 3;
    for (int i = 0; i < kRounds; ++i) {
        sys::PostMessageW(root, sys::WM_LBUTTONDOWN, 1, 0);
        sys::PostMessageW(root, sys::WM_LBUTTONUP, 0, 0);
        Json::Value m(Json::objectValue);
        m["type"] = "changestatus";
        m["n"] = i;
        ui_->Notify(MakeBussMessage(m));
        Pump();
    }
    EXPECT_EQ(engine_->DeliveredTo(view, 2).size(), static_cast<std::size_t>(kRounds));
    for (const wchar_t* name : {L"\"MESSAGE_FROM_BUSS_1\"", L"\"MESSAGE_FROM_BUSS\"", L"\"MESSAGE_FROM_BUSS_CB\""}) {
        int asked = 0;
        for (const auto& line : debug_)
            asked += line.find(std::wstring(name) + L" not registered") != std::wstring::npos;
        EXPECT_LE(asked, 1) << CCodeChange::UTF16toUTF8(name);
    }
}

TEST_F(PageUiTest, AFirstPageThatCannotLoadEndsRunFalse) {
    ui_->m_result = true;
    ui_->Show(L"uninstall", L"");  // the test pack has no pages
    engine_->FinishLoads();
    ui_->Run();
    EXPECT_FALSE(ui_->m_result);
    EXPECT_EQ(ui_->View(), nullptr);
}

TEST_F(PageUiTest, DestroyWindowEndsRunAndAKilledWebProcessEndsItFalse) {
    ui_->Show(L"install", L"");
    EXPECT_EQ(ui_->View()->invoke("OnDetail", R"(["true"])"), "true");
    EXPECT_EQ(ui_->View()->invoke("DestroyWindow", "[]"), "true");
    ui_->Run();
    EXPECT_TRUE(ui_->m_result);

    auto second = std::make_shared<CSciterSetUpUi>(nullptr, L"install", L"setupui", engine_);
    second->Show(L"install", L"");
    second->m_result = true;
    engine_->KillWebProcess(engine_->ViewOf(second->RootWindow()));
    second->Run();
    EXPECT_FALSE(second->m_result);
}

TEST_F(PageUiTest, AFailedPostFreesItsRecord) {
    // No root window yet, or one already gone: the post fails, the assertion is logged
    // and nothing leaks (the leak checker of the sanitizer build would report the record).
    Json::Value m(Json::objectValue);
    m["type"] = "x";
    ui_->Notify(MakeBussMessage(m));
    ui_->Show(L"install", L"");
    sys::DestroyWindow(ui_->RootWindow());
    ui_->Notify(MakeBussMessage(m));
    ASSERT_EQ(g_asserts.size(), 2u);
    EXPECT_NE(g_asserts[0].find(L"PostMessage(g_root_hwnd, sMsg, 0 ,(long)m)"), std::wstring::npos);
}

TEST_F(PageUiTest, LogWritesOneDebuggerLineWithTheFullWidthColon) {
    ui_->View()->log("info", "hello");
    ASSERT_FALSE(debug_.empty());
    EXPECT_EQ(debug_.back(), L"Dorrin.exe=>SciterView::log:info\uFF1Ahello\r\n");
    EXPECT_EQ(ui_->View()->invoke_js("a", "b"), nullptr);
    bool called = false;
    EXPECT_EQ(ui_->View()->invoke_cb("a", "b", [&](const std::string&) { called = true; }), "");
    EXPECT_FALSE(called);
}

}  // namespace
