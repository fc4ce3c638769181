// An install run ended by kill -9 in the middle of the file-by-file update, at a chosen
// file of the backup or of the apply: no program file is ever missing, and the next
// start of the updater (the install again, or a "/silent" start that finds no update or
// no service) finishes or undoes the change, after which the product starts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "sys/file.h"
#include "sys/ini.h"
#include "sys/process.h"
#include "sys/text.h"
#include "update_test_support.h"

namespace update_test {
namespace {

enum class Road { kFromLauncher, kSilentNoUpdate, kSilentNoService };

struct KillCase {
    const char* name;
    const char* holdAt;  // step:entry where the install run is ended
    Road road;
    bool finished;  // the apply had begun: the next start completes it
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

const std::wstring kSignal = L"C:\\held.signal";

class InterruptedApplyTest : public UpdaterTest, public ::testing::WithParamInterface<KillCase> {
protected:
    // The old and the new program files of the package, both programs included.
    std::string OldMain() { return MarkerProgramBytes(); }
    std::string NewMain() { return MarkerProgramBytes() + "new build"; }

    void PrepareInstall() {
        ASSERT_TRUE(sys::CopyFile(kMainApp, kProgramFolder + L"update.exe", false));
        Offer(Package({{"a.txt", "new a"}, {"sub/b.txt", "new b"}}, "a.txt\nCorvalo.exe\nupdate.exe\nsub\\b.txt\n", "",
                      {{"Corvalo.exe", NewMain(), 0755}, {"update.exe", NewMain(), 0755}}));
        ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    }

    // Starts the install and ends it with SIGKILL once it holds at the chosen place.
    void KillInstallAt(const char* holdAt) {
        ::setenv("CORVALO_UPDATE_HOLD_AT", holdAt, 1);
        ::setenv("CORVALO_UPDATE_HOLD_SIGNAL", sys::WideToUtf8(kSignal).c_str(), 1);
        void* installer = StartUpdater(Switches(L"/fromlauncher"));
        ::unsetenv("CORVALO_UPDATE_HOLD_AT");
        ::unsetenv("CORVALO_UPDATE_HOLD_SIGNAL");
        ASSERT_NE(installer, nullptr);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!Exists(kSignal) && !HasEnded(installer, 0) && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const bool held = Exists(kSignal);
        sys::TerminateProcess(installer, 9);  // SIGKILL
        sys::WaitForSingleObject(installer, 120000);
        sys::CloseHandle(installer);
        ASSERT_TRUE(held) << "the install never reached " << holdAt;
    }

    void ExpectEveryProgramFilePresent() {
        for (const wchar_t* name : {L"a.txt", L"Corvalo.exe", L"update.exe", L"sub\\b.txt"}) {
            EXPECT_TRUE(Exists(kProgramFolder + name)) << sys::WideToUtf8(name);
        }
    }
};

TEST_P(InterruptedApplyTest, NextStartFinishesOrUndoesItAndTheProductStarts) {
    const KillCase& c = GetParam();
    PrepareInstall();
    KillInstallAt(c.holdAt);
    ExpectEveryProgramFilePresent();
    EXPECT_TRUE(Exists(kProgramFolder + L"BackUp.pending"));

    switch (c.road) {
        case Road::kFromLauncher:
            ASSERT_EQ(RunUpdater(Switches(L"/fromlauncher")), 0);
            break;
        case Road::kSilentNoUpdate:
            service.AnswerNoUpdate();
            ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
            break;
        case Road::kSilentNoService:
            ::setenv("CORVALO_UPDATE_CHECK_HOST_1", "http://127.0.0.1:9/", 1);
            ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
            break;
    }

    ExpectEveryProgramFilePresent();
    // The install run installs again after an undone change; a "/silent" start leaves
    // the product as the recovery left it.
    const bool expectNew = c.finished || c.road == Road::kFromLauncher;
    EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), expectNew ? "new a" : "old a");
    EXPECT_EQ(ReadFile(kProgramFolder + L"sub\\b.txt"), expectNew ? "new b" : "old b");
    EXPECT_EQ(ReadFile(kMainApp), expectNew ? NewMain() : OldMain());
    EXPECT_EQ(ReadFile(kProgramFolder + L"update.exe"), expectNew ? NewMain() : OldMain());
    EXPECT_FALSE(Exists(kProgramFolder + L"BackUp.pending"));
    EXPECT_FALSE(Exists(kProgramFolder + L"BackUp"));

    // The product starts: the install run restarts it, otherwise the user does.
    if (c.road != Road::kFromLauncher) {
        void* main = StartProgram(kMainApp, L"");
        ASSERT_NE(main, nullptr);
        EXPECT_TRUE(HasEnded(main, 120000));
        CloseProgram(main);
    } else {
        EXPECT_EQ(sys::GetPrivateProfileString(L"124", L"ShowUpdateLog", L"", kUpdateCfg), L"1");
    }
    EXPECT_EQ(AwaitMarker(L"Corvalo.exe"), " \n");
}

INSTANTIATE_TEST_SUITE_P(
    Roads, InterruptedApplyTest,
    ::testing::Values(KillCase{"InstallAgainAfterBackup", "backup:Corvalo.exe", Road::kFromLauncher, false},
                      KillCase{"InstallAgainDuringApply", "apply:Corvalo.exe", Road::kFromLauncher, true},
                      KillCase{"NoUpdateAfterBackup", "backup:Corvalo.exe", Road::kSilentNoUpdate, false},
                      KillCase{"NoUpdateDuringApply", "apply:Corvalo.exe", Road::kSilentNoUpdate, true},
                      KillCase{"NoServiceAfterBackup", "backup:Corvalo.exe", Road::kSilentNoService, false},
                      KillCase{"NoServiceDuringApply", "apply:Corvalo.exe", Road::kSilentNoService, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A change that cannot be undone yet (the old file's place is taken by a folder) keeps
// its marker, and with it the backup: no clean-up deletes the only copy of the old file.
TEST_F(UpdaterTest, BackupStaysWhileItsMarkerStands) {
    ASSERT_TRUE(sys::CreateDirectories(kProgramFolder + L"BackUp"));
    WriteFile(kProgramFolder + L"BackUp\\a.txt", "old a");
    ASSERT_TRUE(sys::DeleteFile(kProgramFolder + L"a.txt"));
    ASSERT_TRUE(sys::CreateDirectories(kProgramFolder + L"a.txt"));
    WriteFile(kProgramFolder + L"a.txt\\inner", "in the way");
    WriteFile(kProgramFolder + L"BackUp.pending",
              "apply-incomplete\n" + sys::WideToUtf8(kWorkFolder) + "\\UpdateFile\na.txt\n");
    service.AnswerNoUpdate();
    for (const wchar_t* mode : {L"/silent", L"/fromlauncher"}) {
        ASSERT_EQ(RunUpdater(Switches(mode)), 0);
        EXPECT_EQ(ReadFile(kProgramFolder + L"BackUp\\a.txt"), "old a") << sys::WideToUtf8(mode);
        EXPECT_TRUE(Exists(kProgramFolder + L"BackUp.pending"));
    }
    EXPECT_NE(LogText().find("回滚【失败】"), std::string::npos);

    // Once the way is clear, the next start puts the old file back and lets the backup go.
    ASSERT_TRUE(sys::RemoveTree(kProgramFolder + L"a.txt"));
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "old a");
    EXPECT_FALSE(Exists(kProgramFolder + L"BackUp.pending"));
    EXPECT_FALSE(Exists(kProgramFolder + L"BackUp"));
}

}  // namespace
}  // namespace update_test
