// The configuration folders, the INI settings and the file operations.
#include <gtest/gtest.h>

#include "ovlin/CConfig.h"
#include "ovlin/ReadWriteConfig.h"
#include "ovlin/Singleton.h"
#include "ovlin/UACManager.h"
#include "sys/file.h"
#include "sys/folders.h"
#include "sys/ini.h"
#include "sys/path.h"
#include "testing/prefix_fixture.h"

namespace {

using ConfigTest = corvalo_testing::PrefixTest;

// rfind starting at position 0 can only match at the very start, so this tests for a prefix
// without scanning the whole text.
bool StartsWith(const std::wstring& text, const std::wstring& start) { return text.rfind(start, 0) == 0; }

TEST_F(ConfigTest, FoldersLieInThePrefixAndTheDownloadFolderIsMadeOnRequest) {
    CConfig* config = CConfig::GetInstance();
    const std::wstring appData = sys::GetSpecialFolderPath(sys::CSIDL_APPDATA);
    EXPECT_EQ(config->GetDataFolder(), appData + L"\\Quenzel\\Corvalo\\");
    EXPECT_EQ(config->GetTaskCenterIniFolder(), config->GetDataFolder() + L"TaskCenter\\");
    EXPECT_EQ(config->GetConfigIniPath(), config->GetDataFolder() + L"config.ini");
    EXPECT_TRUE(StartsWith(config->GetLogFolder(), config->GetDataFolder()));
    EXPECT_TRUE(StartsWith(config->GetDumpFolder(), config->GetDataFolder()));
    EXPECT_TRUE(StartsWith(config->GetDefaultDownloadFolder(), sys::GetSpecialFolderPath(sys::CSIDL_PERSONAL)));

    const auto host = sys::ToHostPath(config->GetDefaultDownloadFolder());
    ASSERT_TRUE(host.has_value());
    // The download folder's host path must begin with the fixture's prefix directory, so the test
    // never writes outside it.
    EXPECT_EQ(host->string().rfind(prefix().string(), 0), 0u) << "inside this test's prefix";
    // The folder does not exist until MakeDownLoadPath is called.
    EXPECT_FALSE(sys::IsDirectory(config->GetDefaultDownloadFolder()));
    EXPECT_TRUE(config->MakeDownLoadPath());
    EXPECT_TRUE(sys::IsDirectory(config->GetDefaultDownloadFolder()));

    config->SetProgramFolder(L"C:\\Program Files (x86)\\Quenzel\\Corvalo\\");
    // The trailing backslash given to SetProgramFolder is dropped, and the main program path joins
    // the folder with Corvalo.exe.
    EXPECT_EQ(config->GetProgramFolder(), L"C:\\Program Files (x86)\\Quenzel\\Corvalo");
    EXPECT_EQ(config->GetMainProgramPath(), L"C:\\Program Files (x86)\\Quenzel\\Corvalo\\Corvalo.exe");
}

TEST_F(ConfigTest, DownloadFolderByResourceKindAndInstallPosition) {
    ReadWriteConfig* settings = ReadWriteConfig::GetInstance();
    const std::wstring downloads = CConfig::GetInstance()->GetDefaultDownloadFolder();
    const std::wstring ini = CConfig::GetInstance()->GetConfigIniPath();
    // Key 3 is the first kind and key 12 the last. With no INI entry, both fall back to the
    // default download folder plus the kind's name.
    EXPECT_EQ(settings->ReadIni(1, 3), downloads + L"App");
    EXPECT_EQ(settings->ReadIni(1, 12), downloads + L"Other");
    // Keys just outside 3 to 12, and any section other than 1, give an empty string.
    EXPECT_EQ(settings->ReadIni(1, 2), L"");
    EXPECT_EQ(settings->ReadIni(1, 13), L"");
    EXPECT_EQ(settings->ReadIni(2, 3), L"");
    // The data folder is made first so the INI file can be written inside it.
    sys::CreateDirectories(CConfig::GetInstance()->GetDataFolder());
    sys::WritePrivateProfileString(L"DownloadPath", L"Music", L"D:\\Songs", ini);
    // A stored value replaces the fallback; key 4 is the Music entry.
    EXPECT_EQ(settings->ReadIni(1, 4), L"D:\\Songs");

    // With no entry, the default position 2 comes back.
    EXPECT_EQ(settings->GetInstallPosition(), 2);
    sys::WritePrivateProfileString(L"BaseSetting", L"InstallPosition", L"0", ini);
    EXPECT_EQ(settings->GetInstallPosition(), 0);
}

TEST_F(ConfigTest, FileOperations) {
    UACManager* files = Singleton::GetUACManager();
    sys::DWORD error = 1;
    // Nested folders are made in one call, and error is reset from 1 to 0 on success.
    EXPECT_TRUE(files->CreateDirectoryW(L"C:\\data\\a\\b", &error));
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(files->CreateDirectoryW(L"C:\\data\\a\\b", &error));  // existing: success
    // An empty path fails and leaves a non-zero error.
    EXPECT_FALSE(files->CreateDirectoryW(L"", &error));
    EXPECT_NE(error, 0u);

    // A free name: the path itself, else name(1).ext, name(2).ext ...
    EXPECT_EQ(files->RenameFile(L"C:\\data\\song.mp3"), L"C:\\data\\song.mp3");
    sys::WriteFile(L"C:\\data\\song.mp3", "x");
    EXPECT_EQ(files->RenameFile(L"C:\\data\\song.mp3"), L"C:\\data\\song(1).mp3");
    sys::WriteFile(L"C:\\data\\song(1).mp3", "x");
    EXPECT_EQ(files->RenameFile(L"C:\\data\\song.mp3"), L"C:\\data\\song(2).mp3");
    sys::WriteFile(L"C:\\data\\README", "x");
    EXPECT_EQ(files->RenameFile(L"C:\\data\\README"), L"C:\\data\\README(1)");

    EXPECT_FALSE(files->MoveFileW(L"C:\\data\\song.mp3", L"C:\\data\\song(1).mp3"));  // target exists
    EXPECT_TRUE(files->MoveFileW(L"C:\\data\\song.mp3", L"C:\\data\\a\\song.mp3"));
    EXPECT_TRUE(files->UACDeleteFile(L"C:\\data\\a\\song.mp3"));
    EXPECT_FALSE(sys::PathExists(L"C:\\data\\a\\song.mp3"));
    // Deleting a file that is already gone fails.
    EXPECT_FALSE(files->UACDeleteFile(L"C:\\data\\a\\song.mp3"));

    // The elevate flag is ignored; the value is written directly and read back below.
    EXPECT_TRUE(files->WriteIniFile(L"C:\\data\\x.ini", L"BaseSetting", L"InstallPosition", L"2", false));
    EXPECT_EQ(sys::GetPrivateProfileString(L"BaseSetting", L"InstallPosition", L"", L"C:\\data\\x.ini"), L"2");
    // Frees the UACManager so a later test gets a fresh one.
    Singleton::Destory();
}

}  // namespace
