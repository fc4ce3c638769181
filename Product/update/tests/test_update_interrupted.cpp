// An install run ended by kill -9 in the middle of the file-by-file update, at a chosen
// file of the backup or of the apply: no program file is ever missing, and the next
// start of the updater (the install again, or a "/silent" start that finds no update or
// no service) finishes or undoes the change, after which the product starts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <algorithm>

#include "sys/file.h"
#include "sys/ini.h"
#include "sys/path.h"
#include "sys/process.h"
#include "sys/text.h"
#include "update/FileUpdater.h"
#include "update_test_support.h"

namespace fs = std::filesystem;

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

// Installs that are ended at a chosen place.
class KilledInstallTest : public UpdaterTest {
protected:
    // The old and the new program files of the package, both programs included.
    std::string OldMain() { return MarkerProgramBytes(); }
    std::string NewMain() { return MarkerProgramBytes() + "new build"; }

    // Starts the install and ends it with SIGKILL once it holds at the chosen place.
    void KillInstallAt(const char* holdAt, std::chrono::seconds limitAfter = std::chrono::seconds(120)) {
        ::setenv("CORVALO_UPDATE_HOLD_AT", holdAt, 1);
        ::setenv("CORVALO_UPDATE_HOLD_SIGNAL", sys::WideToUtf8(kSignal).c_str(), 1);
        void* installer = StartUpdater(Switches(L"/fromlauncher"));
        ::unsetenv("CORVALO_UPDATE_HOLD_AT");
        ::unsetenv("CORVALO_UPDATE_HOLD_SIGNAL");
        ASSERT_NE(installer, nullptr);
        const auto limit = std::chrono::steady_clock::now() + limitAfter;
        while (!Exists(kSignal) && !HasEnded(installer, 0) && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const bool held = Exists(kSignal);
        sys::TerminateProcess(installer, 9);  // SIGKILL
        sys::WaitForSingleObject(installer, 120000);
        sys::CloseHandle(installer);
        const std::string log = LogText();
        ASSERT_TRUE(held) << "the install never reached " << holdAt << "; its log ends with\n"
                          << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    }
};

class InterruptedApplyTest : public KilledInstallTest, public ::testing::WithParamInterface<KillCase> {
protected:
    void PrepareInstall() {
        ASSERT_TRUE(sys::CopyFile(kMainApp, kProgramFolder + L"update.exe", false));
        Offer(Package({{"a.txt", "new a"}, {"sub/b.txt", "new b"}}, "a.txt\nCorvalo.exe\nupdate.exe\nsub\\b.txt\n", "",
                      {{"Corvalo.exe", NewMain(), 0755}, {"update.exe", NewMain(), 0755}}));
        ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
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

// ---- A copy ended while it has its temporary name ----

struct KilledCopyCase {
    const char* name;
    bool packageKept;  // the next start can finish the change; otherwise it can only undo it
};

void PrintTo(const KilledCopyCase& c, std::ostream* os) { *os << c.name; }

class KilledCopyTest : public KilledInstallTest, public ::testing::WithParamInterface<KilledCopyCase> {};

// The install is ended once a big file's copy is whole beside the product, before it
// takes its place. The next start that finishes the change, and one that can only undo
// it, leave the product with its own files and nothing else.
TEST_P(KilledCopyTest, NoTemporaryOutlivesTheNextStart) {
    const KilledCopyCase& c = GetParam();
    WriteFile(kProgramFolder + L"big.bin", "old big");
    const std::string big(4 << 20, 'b');
    Offer(Package({{"a.txt", "new a"}, {"big.bin", big}}, "a.txt\nbig.bin\n"));
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    const auto product = NamesBelow(kProgramFolder);
    KillInstallAt("copied:big.bin");
    std::set<std::string> beside;
    for (const std::string& name : NamesBelow(kProgramFolder)) {
        if (product.count(name) == 0 && !name.starts_with("BackUp")) beside.insert(name);
    }
    ASSERT_EQ(beside.size(), 1u) << "the copy's own name";

    if (c.packageKept) {
        ASSERT_EQ(RunUpdater(Switches(L"/fromlauncher")), 0);
    } else {
        ASSERT_TRUE(sys::RemoveTree(kWorkFolder + L"\\DownLoadFile"));
        service.AnswerNoUpdate();
        ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    }
    EXPECT_EQ(NamesBelow(kProgramFolder), product);
    EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), c.packageKept ? "new a" : "old a");
    EXPECT_EQ(ReadFile(kProgramFolder + L"big.bin"), c.packageKept ? big : "old big");
}

INSTANTIATE_TEST_SUITE_P(NextStarts, KilledCopyTest,
                         ::testing::Values(KilledCopyCase{"FinishesTheChange", true},
                                           KilledCopyCase{"UndoesTheChange", false}),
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

// ---- A forced rollback that cannot put every kept file back ----

const std::wstring kBackUp = kProgramFolder + L"BackUp";
const std::wstring kAside = L"C:\\aside";
const std::wstring kOutside = L"C:\\outside";

class ForcedRollbackTest : public KilledInstallTest {
public:
    fs::path Host(const std::wstring& path) const { return *sys::ToHostPath(path); }
    void Put(const std::wstring& path, const std::string& bytes) { WriteFile(path, bytes); }

    // An install ended after it placed sub\b.txt, a.txt, Corvalo.exe and added.txt (a file
    // the package adds), with update.exe still to come; the package then gone, so the
    // next start can only roll the change back.
    void InterruptInstall() {
        ASSERT_TRUE(sys::CopyFile(kMainApp, kProgramFolder + L"update.exe", false));
        Offer(Package({{"a.txt", "new a"}, {"sub/b.txt", "new b"}, {"added.txt", "added"}},
                      "sub\\b.txt\na.txt\nCorvalo.exe\nadded.txt\nupdate.exe\n", "",
                      {{"Corvalo.exe", NewMain(), 0755}, {"update.exe", NewMain(), 0755}}));
        ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
        KillInstallAt("apply:update.exe");
        ASSERT_EQ(ReadFile(kProgramFolder + L"a.txt"), "new a");
        ASSERT_TRUE(sys::RemoveTree(kWorkFolder + L"\\DownLoadFile"));
        WriteFile(kOutside + L"\\thesis.doc", "thesis");
        service.AnswerNoUpdate();
    }

    // Moves what the backup holds at entry aside (the kept file stays that file).
    void PutAside(const std::wstring& entry) {
        ASSERT_TRUE(sys::CreateDirectories(kAside));
        ASSERT_TRUE(sys::MoveFile(kBackUp + L"\\" + entry, kAside + L"\\" + sys::PathFileName(entry)));
    }
    void BringBack(const std::wstring& entry) {
        if (fs::exists(fs::symlink_status(Host(kBackUp + L"\\" + entry)))) {
            ASSERT_TRUE(sys::RemoveTree(kBackUp + L"\\" + entry));
        }
        ASSERT_TRUE(sys::MoveFile(kAside + L"\\" + sys::PathFileName(entry), kBackUp + L"\\" + entry));
    }

    void ExpectOldProduct() {
        EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "old a");
        EXPECT_EQ(ReadFile(kProgramFolder + L"sub\\b.txt"), "old b");
        EXPECT_EQ(ReadFile(kMainApp), OldMain());
        EXPECT_EQ(ReadFile(kProgramFolder + L"update.exe"), OldMain());
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(Host(kProgramFolder + L"a.txt"))));
    }
};

struct SpoiledCase {
    const char* name;
    const wchar_t* entry;  // the entry whose kept file is spoiled
    std::function<void(ForcedRollbackTest&)> spoil;
    const char* logged;
    // Puts the kept file back where it belongs (null: from where PutAside left it).
    std::function<void(ForcedRollbackTest&)> mend = nullptr;
};

void PrintTo(const SpoiledCase& c, std::ostream* os) { *os << c.name; }

class SpoiledBackupTest : public ForcedRollbackTest, public ::testing::WithParamInterface<SpoiledCase> {};

// The marker stays (so each start tries again), each such file is logged and reported;
// once the kept file is back where it belongs, the next start finishes the rollback.
TEST_P(SpoiledBackupTest, MarkerStaysUntilEveryKeptFileIsBack) {
    const SpoiledCase& c = GetParam();
    InterruptInstall();
    PutAside(c.entry);
    c.spoil(*this);
    const auto outside = Snapshot(kOutside);

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
        EXPECT_TRUE(Exists(kProgramFolder + L"BackUp.pending"));
        EXPECT_TRUE(fs::exists(fs::symlink_status(Host(kBackUp))));
        EXPECT_EQ(service.ErrorReports().size(), static_cast<std::size_t>(start));
        if (!service.ErrorReports().empty()) {
            EXPECT_EQ(service.ErrorReports().back().fields.at("errorDesc"), "setup_error");
        }
        // Every other kept file is back; the spoiled entry keeps its new file.
        EXPECT_EQ(ReadFile(kMainApp), OldMain());
        EXPECT_EQ(ReadFile(kProgramFolder + L"update.exe"), OldMain());
        EXPECT_EQ(ReadFile(kProgramFolder + c.entry), std::wstring(c.entry) == L"a.txt" ? "new a" : "new b");
        EXPECT_EQ(Snapshot(kOutside), outside);
    }
    const std::string log = LogText();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_NE(log.find("interrupted update could not be rolled back; BackUp and its marker stay."), std::string::npos);

    if (c.mend) {
        c.mend(*this);
    } else {
        BringBack(c.entry);
    }
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    ExpectOldProduct();
    EXPECT_EQ(ReadFile(kProgramFolder + L"added.txt"), "added");  // what the package adds stays
    EXPECT_FALSE(Exists(kProgramFolder + L"BackUp.pending"));
    EXPECT_FALSE(Exists(kBackUp));
    EXPECT_EQ(service.ErrorReports().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Backups, SpoiledBackupTest,
    ::testing::Values(
        SpoiledCase{"SymbolicLink", L"a.txt",
                    [](ForcedRollbackTest& t) {
                        fs::create_symlink(t.Host(kOutside + L"\\thesis.doc"), t.Host(kBackUp) / "a.txt");
                    },
                    "refused, a link or no folder on the way out of its folder: "},
        SpoiledCase{"Fifo", L"a.txt",
                    [](ForcedRollbackTest& t) { ASSERT_EQ(::mkfifo((t.Host(kBackUp) / "a.txt").c_str(), 0666), 0); },
                    "refused, a link or no folder on the way out of its folder: "},
        SpoiledCase{"FolderLink", L"sub\\b.txt",
                    [](ForcedRollbackTest& t) {
                        ASSERT_TRUE(sys::RemoveTree(kBackUp + L"\\sub"));
                        fs::create_symlink(t.Host(kOutside), t.Host(kBackUp) / "sub");
                    },
                    "refused, a link or no folder on the way out of its folder: ",
                    [](ForcedRollbackTest& t) {
                        ASSERT_TRUE(sys::RemoveTree(kBackUp + L"\\sub"));  // the link itself
                        ASSERT_TRUE(sys::CreateDirectories(kBackUp + L"\\sub"));
                        t.BringBack(L"sub\\b.txt");
                    }},
        SpoiledCase{"Gone", L"a.txt", [](ForcedRollbackTest&) {}, "the kept old file is gone"},
        SpoiledCase{"AnotherFile", L"a.txt", [](ForcedRollbackTest& t) { t.Put(kBackUp + L"\\a.txt", "old a"); },
                    "refused, not the old file kept: "}),
    [](const auto& info) { return std::string(info.param.name); });

// A file the package adds has no kept file: its missing backup is no failure.
TEST_F(ForcedRollbackTest, AFileThePackageAddsNeedsNoBackup) {
    InterruptInstall();
    ASSERT_FALSE(Exists(kBackUp + L"\\added.txt"));
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    ExpectOldProduct();
    EXPECT_EQ(ReadFile(kProgramFolder + L"added.txt"), "added");
    EXPECT_FALSE(Exists(kProgramFolder + L"BackUp.pending"));
    EXPECT_FALSE(Exists(kBackUp));
    EXPECT_TRUE(service.ErrorReports().empty());
}

// A start that finds an update after a kill in the backup ends without the clean-up:
// the backup folder of the undone change goes all the same.
TEST_F(KilledInstallTest, BackupFolderGoesAfterAKillInTheBackup) {
    Offer(Package({{"a.txt", "new a"}, {"sub/b.txt", "new b"}}, "a.txt\nsub\\b.txt\n"));
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    KillInstallAt("backup:sub\\b.txt");
    ASSERT_TRUE(Exists(kBackUp + L"\\a.txt"));
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);  // the update is still offered
    EXPECT_TRUE(Exists(kWorkFolder + L"\\deploy.ini"));
    EXPECT_FALSE(Exists(kProgramFolder + L"BackUp.pending"));
    EXPECT_FALSE(Exists(kBackUp));
    EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "old a");
}

// An install ended after its change was done and its marker removed, but before its
// clean-up, leaves the old files in BackUp. The next start lets them go, even a start
// that ends without a clean-up of its own (an update still offered); a BackUp whose
// marker stands stays.
TEST_F(KilledInstallTest, BackupOfAFinishedInstallGoesAtTheNextStart) {
    Offer(Package({{"a.txt", "new a"}, {"sub/b.txt", "new b"}}, "a.txt\nsub\\b.txt\n"));
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    KillInstallAt("cleanup:begin");
    ASSERT_EQ(ReadFile(kProgramFolder + L"a.txt"), "new a");
    ASSERT_FALSE(Exists(kProgramFolder + L"BackUp.pending"));
    ASSERT_EQ(ReadFile(kBackUp + L"\\a.txt"), "old a");

    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);  // the update is still offered
    EXPECT_TRUE(Exists(kWorkFolder + L"\\deploy.ini"));
    EXPECT_FALSE(Exists(kBackUp));
    EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "new a");
    EXPECT_NE(LogText().find("BackUp of a finished update removed"), std::string::npos);

    // A marker that stands (its old file cannot go back yet) keeps its BackUp.
    ASSERT_TRUE(sys::CreateDirectories(kBackUp));
    WriteFile(kBackUp + L"\\a.txt", "old a");
    ASSERT_TRUE(sys::DeleteFile(kProgramFolder + L"a.txt"));
    WriteFile(kProgramFolder + L"a.txt\\inner", "in the way");
    WriteFile(kProgramFolder + L"BackUp.pending", "apply\n" + sys::WideToUtf8(kWorkFolder) + "\\UpdateFile\na.txt\n");
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    EXPECT_EQ(ReadFile(kBackUp + L"\\a.txt"), "old a");
    EXPECT_TRUE(Exists(kProgramFolder + L"BackUp.pending"));
}

// A corrupt marker's BackUp is set aside before the marker: ended between the two, the
// marker still stands, so the next start sets it aside too, beside its BackUp.
TEST_F(KilledInstallTest, ACorruptMarkerLeftBetweenItsSetAsideIsSetAsideAtTheNextStart) {
    WriteFile(kBackUp + L"\\a.txt", "old a");
    WriteFile(kProgramFolder + L"BackUp.pending",
              "apply\r\n" + sys::WideToUtf8(kWorkFolder) + "\\UpdateFile\r\na.txt\r\n");
    KillInstallAt("aside:marker");
    EXPECT_FALSE(Exists(kBackUp));
    EXPECT_EQ(ReadFile(kBackUp + L".unresolved-1\\a.txt"), "old a");
    EXPECT_TRUE(Exists(kProgramFolder + L"BackUp.pending"));

    service.AnswerNoUpdate();
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    EXPECT_FALSE(Exists(kProgramFolder + L"BackUp.pending"));
    EXPECT_TRUE(Exists(kBackUp + L".unresolved-1.pending"));
    EXPECT_EQ(ReadFile(kBackUp + L".unresolved-1\\a.txt"), "old a");
    EXPECT_FALSE(Exists(kBackUp + L".unresolved-2"));
    EXPECT_FALSE(Exists(kBackUp + L".unresolved-2.pending"));
    ASSERT_EQ(service.ErrorReports().size(), 1u);
    EXPECT_EQ(service.ErrorReports()[0].fields.at("errorDesc"), "setup_error");
}

// While a change that could not be undone stands, no package is installed over it: not
// file by file, and not by the package's own setup program either.
TEST_F(KilledInstallTest, NoPackageIsInstalledOverAStandingMarker) {
    ASSERT_TRUE(sys::CreateDirectories(kBackUp));
    WriteFile(kBackUp + L"\\a.txt", "old a");
    ASSERT_TRUE(sys::DeleteFile(kProgramFolder + L"a.txt"));
    WriteFile(kProgramFolder + L"a.txt\\inner", "in the way");  // the old file cannot go back
    WriteFile(kProgramFolder + L"BackUp.pending", "apply\n" + sys::WideToUtf8(kWorkFolder) + "\\UpdateFile\na.txt\n");
    const std::string setup = MarkerProgramBytes();
    Offer(BuildZip({{"setup.exe", setup, 0755}, {"afterupdate.exe", setup, 0755}}), /*updatetype=*/0);
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    ASSERT_EQ(RunUpdater(Switches(L"/fromlauncher")), 0);
    EXPECT_EQ(Marker(L"setup.exe"), "");
    EXPECT_EQ(Marker(L"afterupdate.exe"), "");
    EXPECT_NE(LogText().find("no package is installed over it"), std::string::npos);
    EXPECT_EQ(sys::GetPrivateProfileString(L"124", L"ShowUpdateLog", L"", kUpdateCfg), L"0");
    EXPECT_EQ(ReadFile(kBackUp + L"\\a.txt"), "old a");
    EXPECT_TRUE(Exists(kProgramFolder + L"BackUp.pending"));
}

// ---- A package of more entries than a marker of 4 MiB holds ----

// 72,000 entries of 60 characters make a marker of more than 4 MiB.
constexpr int kManyEntries = 72000;

std::string ManyEntry(int i) {
    std::string name = "folder" + std::to_string(i % 720) + "\\file-of-a-large-package-" + std::to_string(i);
    name.resize(60, 'x');
    return name;
}

// The install writes such a marker, and after a kill in the apply the next start reads it
// and undoes the change. (The package names the entries in its check.info but brings only
// a.txt: the apply is ended before it would miss the first of the others.)
TEST_F(KilledInstallTest, AMarkerOfSeventyTwoThousandEntriesIsWrittenAndRead) {
    std::string checkInfo = "a.txt\n";
    for (int i = 0; i < kManyEntries; ++i) checkInfo += ManyEntry(i) + "\n";
    ASSERT_GT(checkInfo.size(), std::size_t{4} << 20);
    Offer(Package({{"a.txt", "new a"}}, checkInfo));
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);

    const std::string hold = "apply:" + ManyEntry(0);
    // The backup of 72,000 entries (each one logged) comes first: minutes on a loaded machine.
    KillInstallAt(hold.c_str(), std::chrono::seconds(600));
    EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "new a");
    ASSERT_GT(fs::file_size(*sys::ToHostPath(kProgramFolder + L"BackUp.pending")), std::size_t{4} << 20);
    service.AnswerNoUpdate();
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);

    const std::string log = LogText();
    EXPECT_EQ(log.find("marker is corrupt"), std::string::npos);
    EXPECT_NE(log.find("interrupted update rolled back."), std::string::npos);
    EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "old a");
    EXPECT_FALSE(Exists(kProgramFolder + L"BackUp.pending"));
}

// A file-by-file update whose marker passes 4 MiB installs: 18,000 files whose names
// are 240 characters long (the marker's bound grows with the length an entry may have,
// not only with the count).
TEST_F(KilledInstallTest, APackageWhoseMarkerPassesFourMiBInstalls) {
    constexpr int kFiles = 18000;
    auto entry = [](int i) {
        std::string name = "folder" + std::to_string(i % 180) + "\\file-" + std::to_string(i) + "-";
        name.resize(240, 'x');
        return name;
    };
    const fs::path unpack = *sys::ToHostPath(L"C:\\U");
    std::string checkInfo;
    for (int i = 0; i < kFiles; ++i) {
        std::string name = entry(i);
        checkInfo += name + "\n";
        std::replace(name.begin(), name.end(), '\\', '/');
        fs::create_directories((unpack / name).parent_path());
        std::ofstream(unpack / name) << "n";
    }
    ASSERT_GT(checkInfo.size(), std::size_t{4} << 20);
    std::ofstream(unpack / "check.info") << checkInfo;
    FileUpdater files(kProgramFolder, kProgramFolder + L"BackUp", L"C:\\U");
    EXPECT_TRUE(files.Run());
    EXPECT_EQ(ReadFile(kProgramFolder + sys::Utf8ToWide(entry(kFiles - 1))), "n");
    EXPECT_FALSE(Exists(kProgramFolder + L"BackUp.pending"));
}

}  // namespace
}  // namespace update_test
