// A prefix with a controller whose run list comes from a script, the action engine
// created for it, the progress it reports and the trace lines it writes.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "installer/action_engine.h"
#include "installer/setup_manager.h"
#include "installer/setup_settings.h"
#include "scripted_ui.h"
#include "setupbase/code_change.h"
#include "setupbase/file_system.h"
#include "setupbase/json_read.h"
#include "sys/debug.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/registry.h"
#include "testing/prefix_fixture.h"

class EngineTest : public corvalo_testing::PrefixTest {
protected:
    static constexpr const wchar_t* kSetupDir = L"C:\\Setup\\Corvalo\\";
    static constexpr const wchar_t* kInstallDir = L"C:\\Apps\\Quenzel";

    void SetUp() override {
        PrefixTest::SetUp();
        SetupSettings::ResetForTest();
        SetupSettings::Get().language = L"en_US";
        setup::SetModulePathForTest(std::wstring(kSetupDir) + L"setup.exe");
        ASSERT_TRUE(sys::CreateDirectories(kSetupDir));
        ASSERT_TRUE(sys::WriteFile(std::wstring(kSetupDir) + L"finish.bin", ""));
        sys::SetDebugOutputSink([this](const std::wstring& line) {
            std::lock_guard<std::mutex> guard(traceLock_);
            traces_.push_back(CCodeChange::UTF16toUTF8(line));
        });
    }
    void TearDown() override {
        sys::SetDebugOutputSink(nullptr);
        engine_.reset();
        manager_.reset();
        ui_.reset();
        setup::SetModulePathForTest(L"");
        SetupSettings::ResetForTest();
        PrefixTest::TearDown();
    }

    // A copy of the recording helper in this test's prefix: it writes "started.txt" beside
    // itself, so tests running at the same time never share (or delete) each other's record.
    static std::wstring PrivateRecordingHelper() {
        const std::wstring helper = L"C:\\Tools\\helper_record";
        EXPECT_TRUE(sys::CreateDirectories(L"C:\\Tools"));
        std::error_code ec;
        std::filesystem::copy_file(corvalo_testing::HelperPath("helper_record"), *sys::ToHostPath(helper),
                                   std::filesystem::copy_options::overwrite_existing, ec);
        EXPECT_FALSE(ec) << ec.message();
        return helper;
    }

    // One component "Corvalo" in C:\Apps\Quenzel with these actions (a JSON array).
    static std::string Script(const std::string& actions, const std::string& mode = "") {
        return std::string("{") + (mode.empty() ? "" : "\"mode\":\"" + mode + "\",") +
               R"("installs":[{"id":"c","name":"Corvalo","order":1,"version":"5.0.3.100",)"
               R"("regkey":"SOFTWARE\\Quenzel\\Corvalo","installDir":"C:\\Apps\\Quenzel","actions":)" +
               actions + "}]}";
    }

    // Loads an install script as the controller does and creates the engine for it.
    void Load(const std::string& script, const std::string& kind = "install") {
        manager_ = std::make_shared<SetupManager>();
        manager_->SetScript(script);
        manager_->SetCurrentPath(CCodeChange::UTF16toUTF8(kSetupDir));
        ui_ = std::make_shared<ScriptedUI>();
        ui_->Connect(manager_->OutgoingSignal());
        ASSERT_TRUE(manager_->LoadInstallScript());
        manager_->CheckVersion();
        engine_ = CreateInstaller(kind, manager_);
    }
    bool Run(const std::string& script) {
        Load(script);
        return engine_->ProcessList();
    }

    std::vector<int> Progress() {
        std::vector<int> out;
        for (const Json::Value& m : ui_->MessagesOfType("processlist")) out.push_back(m["progress"].asInt());
        return out;
    }
    std::vector<std::string> Details() {
        std::vector<std::string> out;
        for (const Json::Value& m : ui_->MessagesOfType("processlist")) out.push_back(setup::JsonText(m, "detail"));
        return out;
    }
    bool Traced(const std::string& text) {
        std::lock_guard<std::mutex> guard(traceLock_);
        for (const std::string& line : traces_)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    static std::optional<std::wstring> Hklm(const std::wstring& key, const std::wstring& value) {
        return sys::RegGetString(sys::HKEY_LOCAL_MACHINE, key, value);
    }

    std::shared_ptr<SetupManager> manager_;
    std::shared_ptr<ScriptedUI> ui_;
    std::shared_ptr<iInstaller> engine_;
    std::mutex traceLock_;
    std::vector<std::string> traces_;
};

// An uninstall run through the whole controller with the real engine; the interface
// answers the uninstall question with deleteall. Returns the final status.
inline std::string RunUninstall(std::shared_ptr<SetupManager>& manager, std::shared_ptr<ScriptedUI>& ui,
                                const std::string& script, bool deleteall) {
    manager = std::make_shared<SetupManager>();
    manager->SetScript(script);
    manager->SetExitTimer(std::chrono::milliseconds(1), [](int) {});
    ui = std::make_shared<ScriptedUI>();
    ui->Connect(manager->OutgoingSignal());
    manager->ConnectCommandSlot(ui->Signal());
    ui->OnType("waitforuninstall", [deleteall](const Json::Value&) {
        return Msg({{"type", "uninstallparameter"}, {"action", "ok"}, {"deleteall", deleteall}});
    });
    ui->SendSignal(MakeBussMessage(Msg({{"type", "startuninstall"}, {"silent", false}, {"nosc", false}})));
    ui->Run();
    manager->JoinWorker(std::chrono::seconds(120));
    std::vector<std::string> statuses = ui->Statuses();
    return statuses.empty() ? std::string() : statuses.back();
}
