// The silent interface's answers, and a silent run end to end through it.
#include <gtest/gtest.h>

#include "installer/setup_manager.h"
#include "installer/setup_settings.h"
#include "setupbase/file_system.h"
#include "setupbase/json_read.h"
#include "setupui/setup_ui_factory.h"
#include "setupui/silent_setup_ui.h"
#include "sys/file.h"
#include "testing/prefix_fixture.h"
#include "testing/wait.h"

namespace {

using namespace std::chrono_literals;

// Parses with setup::ParseJson and marks the test failed, showing the text, when it cannot; the
// value is returned either way.
Json::Value Parse(const std::string& text) {
    Json::Value v;
    EXPECT_TRUE(setup::ParseJson(text, v)) << text;
    return v;
}

// Each case uses a new interface, so no state carries over. An answer counts only if the interface
// emits it on its own Signal while Notify runs, and it is compared as the exact text JsonWrite
// produces, so spacing and key order must match.
TEST(SilentSetupUI, AnswersEveryQuestionItselfDuringTheEmit) {
    struct Case {
        const char* mode;
        const char* message;
        const char* answer;  // compact JSON, or "" for none
    } cases[] = {
        {"install", R"({"type":"waitforpath","action":"ask"})", ""},
        {"install", R"({"type":"waitforpath","action":"skip"})", ""},
        {"install", R"({"type":"waitforpath","action":"invalid","error":"write"})",
         R"({"action":"cancel","type":"installparameter"})"},
        {"install", R"({"type":"waitforversion"})", R"({"action":"stop","type":"versioncheck"})"},
        {"uninstall", R"({"type":"waitforversion"})", R"({"action":"ok","type":"versioncheck"})"},
        {"install", R"({"type":"waitforstopservice"})", R"({"stop":"stop","type":"stopservice"})"},
        {"install", R"({"type":"waitforrunnow"})", R"({"runnow":false,"type":"runnow"})"},
        {"uninstall", R"({"type":"waitforuninstall"})",
         R"({"action":"ok","deleteall":true,"deleteservice":true,"reason":[" "],"type":"uninstallparameter"})"},
        {"install", R"({"type":"processlist","progress":30})", ""},
        {"install", R"({"type":7})", ""},
    };
    for (const Case& c : cases) {
        auto ui = std::make_shared<CSilentSetupUI>(L"setupui");
        // Only the mode's first letter is read: 'u' shows uninstall mode, anything else install.
        ui->Show(c.mode[0] == 'u' ? L"uninstall" : L"install", L"");
        std::vector<std::string> answers;
        // Connected after Show, so only what Notify emits is collected.
        ui->Signal()->connect([&](BussMessagePtr m) { answers.push_back(setup::JsonWrite(*m)); });
        ui->Notify(MakeBussMessage(Parse(c.message)));
        if (*c.answer == '\0') {
            EXPECT_TRUE(answers.empty()) << c.message;
        } else {
            // ASSERT stops the case before answers[0] is read whenever the count is not one.
            ASSERT_EQ(answers.size(), 1u) << c.message;
            EXPECT_EQ(answers[0], c.answer) << c.message;
        }
    }
}

TEST(SilentSetupUI, ShowModesAndFinalStatuses) {
    CSilentSetupUI ui(L"");
    ui.Show(L"uninstall", L"");
    EXPECT_TRUE(ui.IsUninstallMode());
    ui.Show(L"noini", L"");
    EXPECT_TRUE(ui.IsUninstallMode()) << "other modes leave it";
    ui.Show(L"install", L"");
    EXPECT_FALSE(ui.IsUninstallMode());

    struct Case {
        const char* status;
        bool finished, result;
    } cases[] = {{"install_interrupt", false, false}, {"install_processlist", false, false},
                 {"install_error", true, false},      {"uninstall_error", true, false},
                 {"install_success", true, true},     {"uninstall_success", true, true}};
    // A new interface per status shows that one changestatus message alone decides the outcome:
    // interrupt and processlist leave the run going, an error finishes with a false result, and a
    // success finishes with a true one.
    for (const Case& c : cases) {
        CSilentSetupUI fresh(L"");
        Json::Value m(Json::objectValue);
        m["type"] = "changestatus";
        m["new"] = c.status;
        fresh.Notify(MakeBussMessage(m));
        EXPECT_EQ(fresh.IsFinished(), c.finished) << c.status;
        EXPECT_EQ(fresh.m_result.load(), c.result) << c.status;
    }
}

TEST(SilentSetupUI, FactoryMakesTheSilentInterfaceForSilentRuns) {
    auto ui = CreateSetupUI(true, L"C:\\x\\setupui", L"install");
    ASSERT_TRUE(ui);
    // dynamic_pointer_cast gives null unless the object is a CSilentSetupUI or derives from it.
    EXPECT_TRUE(std::dynamic_pointer_cast<CSilentSetupUI>(ui));
}

class SilentRunTest : public corvalo_testing::PrefixTest {
protected:
    // The module path and settings that a test sets are reset before the prefix is torn down, so
    // no later test sees them.
    void TearDown() override {
        setup::SetModulePathForTest(L"");
        SetupSettings::ResetForTest();
        PrefixTest::TearDown();
    }
};

TEST_F(SilentRunTest, SilentUninstallRunEndsWithSuccessAndTheExitTimer) {
    SetupSettings::ResetForTest();
    setup::SetModulePathForTest(L"C:\\S\\Corvalo\\setup.exe");
    // The product the uninstaller belongs to lies beside it.
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\S\\Corvalo"));
    ASSERT_TRUE(sys::WriteFile(L"C:\\S\\Corvalo\\Corvalo.exe", ""));
    auto manager = std::make_shared<SetupManager>();
    manager->SetScript(R"({"installs":[{"name":"Corvalo","order":1,"regkey":"SOFTWARE\\Quenzel\\Corvalo"}]})");
    // -1 marks an exit timer that has not fired yet.
    std::atomic<int> exitCode{-1};
    manager->SetExitTimer(1ms, [&](int code) { exitCode = code; });
    // The action list runner reports success without doing any work, so the run reaches its end
    // with no real uninstall steps.
    manager->SetActionListRunner([](const std::string&, const std::shared_ptr<SetupManager>&) { return true; });
    auto ui = std::make_shared<CSilentSetupUI>(L"");
    ui->SetPollInterval(2ms);
    // Both directions are wired before the start message is sent: the manager's messages reach the
    // interface, and its silent answers reach the manager.
    ui->Connect(manager->OutgoingSignal());
    manager->ConnectCommandSlot(ui->Signal());
    ui->Show(L"uninstall", L"");
    Json::Value start(Json::objectValue);
    start["type"] = "startuninstall";
    start["silent"] = true;
    ui->SendSignal(MakeBussMessage(start));
    ui->Run();
    EXPECT_TRUE(ui->m_result);
    // The manager's worker must have ended before its uninstall options are read.
    ASSERT_TRUE(manager->JoinWorker(120s));
    EXPECT_TRUE(manager->UninstallOptions()->deleteall) << "the silent answer removes user data";
    // The exit code arrives from the timer's callback, so the test waits for it rather than
    // reading it at once.
    corvalo_testing::WaitUntil([&] { return exitCode >= 0; }, 120s);
    EXPECT_EQ(exitCode, 0);
}

}  // namespace
