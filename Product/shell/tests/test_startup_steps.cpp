// Start-up steps around the window: the silent update check and the logging switch.
#include "drovik/DeviceManager.h"
#include "hesper/CFileOperation.h"
#include "hesper/GlobalOption.h"
#include "ovlin/LogHelper.h"
#include "program_folder_support.h"
#include "shell/ShellPaths.h"
#include "shell/ShellStartup.h"
#include "sys/text.h"

namespace {

// The base fixture supplies the programs folder and RecordedCommandLines, against which the
// updater's switches are checked.
class StartupStepsTest : public shell_test::ProgramFolderTest {};

TEST_F(StartupStepsTest, SilentUpdateCheckStartsTheUpdaterWithItsSwitches) {
    ASSERT_TRUE(shell::LaunchUpdateCheck());
    // One recorded line is expected. It starts with a space, joins the switches with semicolons,
    // holds the update work folder in UTF-8 and ends with a newline.
    const std::string expected =
        " /silent;/productname=Corvalo;/applicationid=126;/companyname=Quenzel;/updateid=124;"
        "/path=" +
        sys::WideToUtf8(shell::UpdateWorkFolder()) + ";/lang=1\n";
    EXPECT_EQ(RecordedCommandLines(), expected);
}

TEST_F(StartupStepsTest, MissingUpdaterIsNoObstacle) {
    // With update.exe gone, the check only reports false.
    std::filesystem::remove(programs / "update.exe");
    EXPECT_FALSE(shell::LaunchUpdateCheck());
}

TEST_F(StartupStepsTest, LoggingIsSwitchedOnOnlyByTheMarkerFile) {
    // Option 26 and the device log are reset first, so the first call shows that without the
    // marker file EnableModuleLogs changes neither.
    GlobalOption::GetInstance()->Remove(26);
    Drovik::DeviceManager::GetInstance()->EnableLog(false, L"");
    shell::EnableModuleLogs();
    EXPECT_FALSE(GlobalOption::GetInstance()->GetInt(26).has_value());
    EXPECT_FALSE(Drovik::DeviceManager::GetInstance()->IsLogEnabled());

    // An empty Velmo.dll in the programs folder is the marker that switches logging on.
    std::ofstream(programs / "Velmo.dll") << "";
    const std::wstring ini = CConfig::GetInstance()->GetConfigIniPath();
    CFileOperation::MakeLocalDir(CFileOperation::GetFileDir(ini));
    // The ini's Common/Log value picks the level: "error" and "alert" map to their own levels.
    // "Error" and an empty value fall back to debug, so the match is case-sensitive.
    for (const auto& [value, level] : {std::pair{L"error", LOG_LEVEL_ERROR}, std::pair{L"alert", LOG_LEVEL_ALERT},
                                       std::pair{L"Error", LOG_LEVEL_DEBUG}, std::pair{L"", LOG_LEVEL_DEBUG}}) {
        CFileOperation::SetIniFileValue(ini, L"Common", L"Log", value);
        shell::EnableModuleLogs();
        EXPECT_EQ(LogHelper::GetInstance()->GetLevel(), level);
    }
    EXPECT_EQ(GlobalOption::GetInstance()->GetInt(26), 1);
    EXPECT_EQ(GlobalOption::GetInstance()->Get(0), CConfig::GetInstance()->GetLogFolder());
    // The device library's log folder is made even though no module could be loaded.
    EXPECT_TRUE(CFileOperation::IsDirExist(shell::ModuleLogFolder(L"Grisk.dll")));
    // ... and the device library, which is linked rather than loaded, is switched on with it.
    EXPECT_TRUE(Drovik::DeviceManager::GetInstance()->IsLogEnabled());
    EXPECT_EQ(Drovik::DeviceManager::GetInstance()->LogFolder(), shell::ModuleLogFolder(L"Grisk.dll"));
    // The singletons' log state is put back so that later tests start with logging off.
    Drovik::DeviceManager::GetInstance()->EnableLog(false, L"");
    LogHelper::GetInstance()->SetLevel(LOG_LEVEL_DEBUG);
    GlobalOption::GetInstance()->Remove(26);
}

}  // namespace
