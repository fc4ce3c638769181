// The install applies and starts only what the verified package holds. Whatever another
// user of the machine changed in the unpack folder after the "/silent" run (a file put
// there, a file changed, a hard link to a file of theirs, a longer check.info, another
// follow-up program) makes the install stop before any file moves or program starts,
// with a log line and an error report, and the product stays as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sys/file.h"
#include "sys/ini.h"
#include "sys/path.h"
#include "sys/text.h"
#include "update/FileUpdater.h"
#include "update/OpenedPackage.h"
#include "update_test_support.h"

namespace fs = std::filesystem;

namespace update_test {
namespace {

const std::wstring kUnpack = kWorkFolder + L"\\UpdateFile";
const std::wstring kOutside = L"C:\\outside";

class UnpackCheckTest : public UpdaterTest {
public:
    fs::path Host(const std::wstring& path) const { return *sys::ToHostPath(path); }
    void Put(const std::wstring& path, const std::string& bytes) { WriteFile(path, bytes); }
    // Replaces the file at path by a hard link to target.
    void HardLink(const std::wstring& target, const std::wstring& path) {
        ASSERT_TRUE(sys::DeleteFile(path));
        ASSERT_TRUE(sys::CreateHardLink(path, target));
    }
};

struct TamperCase {
    const char* name;
    int updatetype;  // 1: file by file, 0: the package's own setup program
    std::function<void(UnpackCheckTest&)> change;
    const char* logged;  // what the log says of the file
};

void PrintTo(const TamperCase& c, std::ostream* os) { *os << c.name; }

class TamperTest : public UnpackCheckTest, public ::testing::WithParamInterface<TamperCase> {};

TEST_P(TamperTest, InstallStopsBeforeAnyMoveOrStart) {
    const TamperCase& c = GetParam();
    const std::string hook = MarkerProgramBytes();
    if (c.updatetype == 0) {
        Offer(BuildZip({{"setup.exe", hook, 0755}, {"setup.ini", "{}"}, {"afterupdate.exe", hook, 0755}}), 0);
    } else {
        Offer(Package({{"a.txt", "new a"}, {"sub/b.txt", "new b"}, {"keep.cfg", "package cfg"}},
                      "a.txt\nsub\\b.txt\nkeep.cfg\n", "keep.cfg\n",
                      {{"beforeupdate.exe", hook, 0755}, {"afterupdate.exe", hook, 0755}}));
    }
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    ASSERT_TRUE(Exists(kWorkFolder + L"\\deploy.ini"));
    WriteFile(kOutside + L"\\mine.txt", "new a");  // another user's file, with the package's bytes
    c.change(*this);
    const auto product = Snapshot(kProgramFolder);
    const auto outside = Snapshot(kOutside);

    ASSERT_EQ(RunUpdater(Switches(L"/fromlauncher")), 0);

    EXPECT_EQ(Snapshot(kProgramFolder), product);
    EXPECT_EQ(Snapshot(kOutside), outside);
    for (const wchar_t* program : {L"beforeupdate.exe", L"afterupdate.exe", L"setup.exe", L"Corvalo.exe"}) {
        EXPECT_EQ(Marker(program), "") << sys::WideToUtf8(program) << " was started";
    }
    const std::string log = LogText();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_NE(log.find("the unpack folder is not the package's own, nothing is installed."), std::string::npos);
    EXPECT_EQ(log.find("Execution:"), std::string::npos);
    EXPECT_EQ(log.find("Install: CloseAllProcess"), std::string::npos);
    EXPECT_EQ(log.find("升级前移动到BackUp"), std::string::npos);
    const auto reports = service.ErrorReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].fields.at("errorDesc"), "unzip_error");
    // The run stops as after a failed check: cleaned up, nothing recorded, no restart.
    EXPECT_FALSE(Exists(kWorkFolder + L"\\UpdateFile"));
    EXPECT_FALSE(Exists(kWorkFolder + L"\\deploy.ini"));
    EXPECT_FALSE(Exists(kUpdateCfg));
    EXPECT_FALSE(Exists(kProgramFolder + L"BackUp"));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, TamperTest,
    ::testing::Values(
        TamperCase{"PlantedFile", 1, [](UnpackCheckTest& t) { t.Put(kUnpack + L"\\note.txt", "planted\n"); },
                   "UpdateFile\\note.txt: not in the package"},
        TamperCase{"PlantedFileInAPackageFolder", 1,
                   [](UnpackCheckTest& t) { t.Put(kUnpack + L"\\sub\\note.txt", "planted\n"); },
                   "UpdateFile\\sub\\note.txt: not in the package"},
        TamperCase{"PlantedFolder", 1,
                   [](UnpackCheckTest&) { ASSERT_TRUE(sys::CreateDirectories(kUnpack + L"\\plugins")); },
                   "UpdateFile\\plugins: not in the package"},
        TamperCase{"ChangedFile", 1, [](UnpackCheckTest& t) { t.Put(kUnpack + L"\\sub\\b.txt", "NEW b"); },
                   "UpdateFile\\sub\\b.txt: differs from the package"},
        TamperCase{"MissingFile", 1, [](UnpackCheckTest&) { ASSERT_TRUE(sys::DeleteFile(kUnpack + L"\\a.txt")); },
                   "UpdateFile\\a.txt: missing"},
        TamperCase{"HardLinkWithThePackagesBytes", 1,
                   [](UnpackCheckTest& t) { t.HardLink(kOutside + L"\\mine.txt", kUnpack + L"\\a.txt"); },
                   "UpdateFile\\a.txt: has another name (a hard link)"},
        TamperCase{"SymbolicLink", 1,
                   [](UnpackCheckTest& t) {
                       ASSERT_TRUE(sys::DeleteFile(kUnpack + L"\\a.txt"));
                       fs::create_symlink(t.Host(kOutside + L"\\mine.txt"), t.Host(kUnpack) / "a.txt");
                   },
                   "refused, a link or no folder on the way out of its folder: "},
        TamperCase{"ExtendedCheckInfo", 1,
                   [](UnpackCheckTest& t) { t.Put(kUnpack + L"\\check.info", "a.txt\nsub\\b.txt\nkeep.cfg\nmine\n"); },
                   "UpdateFile\\check.info: differs from the package"},
        TamperCase{"EmptiedExcludeInfo", 1, [](UnpackCheckTest& t) { t.Put(kUnpack + L"\\exclude.info", "\n"); },
                   "UpdateFile\\exclude.info: differs from the package"},
        TamperCase{"ChangedAfterUpdateProgram", 1,
                   [](UnpackCheckTest& t) { t.Put(kUnpack + L"\\afterupdate.exe", "#!/bin/sh\necho mine\n"); },
                   "UpdateFile\\afterupdate.exe: differs from the package"},
        TamperCase{"ChangedBeforeUpdateProgram", 1,
                   [](UnpackCheckTest& t) { t.Put(kUnpack + L"\\beforeupdate.exe", "#!/bin/sh\necho mine\n"); },
                   "UpdateFile\\beforeupdate.exe: differs from the package"},
        TamperCase{"ChangedSetupProgram", 0,
                   [](UnpackCheckTest& t) { t.Put(kUnpack + L"\\setup.exe", "#!/bin/sh\necho mine\n"); },
                   "UpdateFile\\setup.exe: differs from the package"},
        TamperCase{"ChangedSetupScript", 0, [](UnpackCheckTest& t) { t.Put(kUnpack + L"\\setup.ini", "{\"x\":1}"); },
                   "UpdateFile\\setup.ini: differs from the package"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Changed after the check, at the moment of its use ----

// What the install starts is the file it checked, through the descriptor it compared: a
// program put at a hook's or setup's name after the check, or written into the checked
// file, never starts (nor does the checked one, no longer the package's own there).
struct AfterCheckCase {
    const char* name;
    int updatetype;
    const char* holdAt;  // the run waits there, after the check and before the start
    bool inPlace;        // written into the same file, else another file renamed over it
    const wchar_t* program;
    bool installed;
};

void PrintTo(const AfterCheckCase& c, std::ostream* os) { *os << c.name; }

class AfterCheckTest : public UnpackCheckTest, public ::testing::WithParamInterface<AfterCheckCase> {};

TEST_P(AfterCheckTest, OnlyTheProgramCheckedStarts) {
    const AfterCheckCase& c = GetParam();
    const std::string hook = MarkerProgramBytes();
    if (c.updatetype == 0) {
        Offer(BuildZip({{"setup.exe", hook, 0755}, {"setup.exitcode", "1"}, {"afterupdate.exe", hook, 0755}}), 0);
    } else {
        Offer(Package({{"a.txt", "new a"}}, "a.txt\n", "",
                      {{"beforeupdate.exe", hook, 0755}, {"afterupdate.exe", hook, 0755}}));
    }
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    const fs::path evilMark = Host(L"C:\\evil.txt");
    const std::string evil = "#!/bin/sh\necho ran >> '" + evilMark.string() + "'\nexit 1\n";
    void* run = StartHeld(Switches(L"/fromlauncher"), c.holdAt);
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(AwaitHeld(run)) << LogText();
    if (c.inPlace) {
        WriteInPlace(kUnpack + L"\\" + c.program, evil);
    } else {
        RenameOver(kUnpack + L"\\" + c.program, evil);
    }
    ResumeAndWait(run);

    EXPECT_FALSE(fs::exists(evilMark)) << "the file put there after the check was started";
    EXPECT_EQ(Marker(c.program), "");
    EXPECT_NE(LogText().find("not started, no longer the package's own"), std::string::npos) << LogText();
    if (c.updatetype != 0) {
        EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), c.installed ? "new a" : "old a");
    }
    EXPECT_EQ(sys::GetPrivateProfileString(L"124", L"ShowUpdateLog", L"", kUpdateCfg), c.installed ? L"1" : L"0");
}

INSTANTIATE_TEST_SUITE_P(
    Programs, AfterCheckTest,
    ::testing::Values(
        AfterCheckCase{"HookRenamedOver", 1, "start:beforeupdate.exe", false, L"beforeupdate.exe", false},
        AfterCheckCase{"HookWrittenInPlace", 1, "start:beforeupdate.exe", true, L"beforeupdate.exe", false},
        AfterCheckCase{"FollowUpRenamedOver", 1, "start:afterupdate.exe", false, L"afterupdate.exe", true},
        AfterCheckCase{"SetupRenamedOver", 0, "start:setup.exe", false, L"setup.exe", false},
        AfterCheckCase{"SetupWrittenInPlace", 0, "start:setup.exe", true, L"setup.exe", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Once a program's file has been compared, the name no longer matters: a program renamed
// over it at that moment does not start, the one compared does, and the install goes on.
struct AfterComparisonCase {
    const char* name;
    int updatetype;
    const wchar_t* program;
};

void PrintTo(const AfterComparisonCase& c, std::ostream* os) { *os << c.name; }

class AfterComparisonTest : public UnpackCheckTest, public ::testing::WithParamInterface<AfterComparisonCase> {};

TEST_P(AfterComparisonTest, TheProgramComparedStartsNotTheOneRenamedOverIt) {
    const AfterComparisonCase& c = GetParam();
    const std::string hook = MarkerProgramBytes();
    if (c.updatetype == 0) {
        Offer(BuildZip({{"setup.exe", hook, 0755}, {"setup.exitcode", "1"}}), 0);
    } else {
        Offer(Package({{"a.txt", "new a"}}, "a.txt\n", "",
                      {{"beforeupdate.exe", hook, 0755}, {"afterupdate.exe", hook, 0755}}));
    }
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    const fs::path evilMark = Host(L"C:\\evil.txt");
    const std::string evil = "#!/bin/sh\necho ran >> '" + evilMark.string() + "'\nexit 1\n";
    void* run = StartHeld(Switches(L"/fromlauncher"), "compared:" + sys::WideToUtf8(c.program));
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(AwaitHeld(run)) << LogText();
    RenameOver(kUnpack + L"\\" + c.program, evil);
    ResumeAndWait(run);

    EXPECT_FALSE(fs::exists(evilMark)) << "the program renamed over the compared one was started";
    EXPECT_NE(AwaitMarker(c.program), "") << "the program compared did not start";
    if (c.updatetype != 0) {
        EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "new a");
    }
    EXPECT_EQ(sys::GetPrivateProfileString(L"124", L"ShowUpdateLog", L"", kUpdateCfg), L"1");
}

INSTANTIATE_TEST_SUITE_P(Programs, AfterComparisonTest,
                         ::testing::Values(AfterComparisonCase{"Hook", 1, L"beforeupdate.exe"},
                                           AfterComparisonCase{"FollowUp", 1, L"afterupdate.exe"},
                                           AfterComparisonCase{"Setup", 0, L"setup.exe"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder of another file system, mapped as drive D:, that goes with the test however
// it ends.
class OtherDrive {
public:
    explicit OtherDrive(const fs::path& prefix)
        : folder_(fs::path("/dev/shm") / ("corvalo-upd-" + std::to_string(::getpid()))) {
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        fs::create_symlink(folder_, prefix / "dosdevices" / "d:");
    }
    ~OtherDrive() {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    OtherDrive(const OtherDrive&) = delete;
    OtherDrive& operator=(const OtherDrive&) = delete;

private:
    fs::path folder_;
};

// A new file written to while it is copied into the product is never placed: the
// install stops and the change is rolled back. Shown with the unpack folder on another
// file system than the product, whose copy takes the longest.
TEST_F(UnpackCheckTest, ANewFileWrittenToWhileItIsCopiedIsNotPlaced) {
    const OtherDrive drive(prefix());
    const std::wstring work = L"D:\\UpdateTry";
    auto switches = [&](const std::wstring& mode) {
        std::wstring text = Switches(mode);
        const std::size_t at = text.find(kWorkFolder);
        return text.replace(at, kWorkFolder.size(), work);
    };
    const std::string big(8 << 20, 'n');
    Offer(Package({{"a.txt", "new a"}, {"sub/b.txt", big}}, "a.txt\nsub\\b.txt\n"));
    ASSERT_EQ(RunUpdater(switches(L"/silent")), 0);
    ASSERT_TRUE(Exists(work + L"\\UpdateFile\\sub\\b.txt"));
    const auto product = Snapshot(kProgramFolder);
    void* run = StartHeld(switches(L"/fromlauncher"), "place:sub\\b.txt");
    ASSERT_NE(run, nullptr);
    const bool held = AwaitHeld(run);
    std::string log;
    for (const auto& f : sys::FindFiles(work + L"\\log(*).log")) log += ReadFile(work + L"\\" + f.name);
    ASSERT_TRUE(held) << log;
    WriteInPlace(work + L"\\UpdateFile\\sub\\b.txt", "34 bytes of someone else's making\n");
    ResumeAndWait(run);

    // The product as it was, and nothing beside it (no copy, no marker).
    EXPECT_EQ(Snapshot(kProgramFolder), product);
}

struct PlacedMode {
    const wchar_t* name;
    mode_t mode;
};

// Placed files are the installing run's own: the mode of the file replaced (or a plain
// one for a file the package adds), never a set-user-ID bit or a mode that lets others
// write them, whatever the unpacking user made of the unpack folder.
class PlacedFilesTest : public UnpackCheckTest {
protected:
    void Install(bool otherUnpackingUser) {
        Offer(Package({{"a.txt", "new a"}, {"note.txt", "new note"}, {"big.bin", "new bin"}, {"open.txt", "new open"}},
                      "a.txt\nnote.txt\nbig.bin\nopen.txt\n"));
        // A file of the product that everyone may write (as someone left it).
        WriteFile(kProgramFolder + L"open.txt", "old open");
        ASSERT_EQ(::chmod(Host(kProgramFolder + L"open.txt").c_str(), 0666), 0);
        ASSERT_EQ(::stat(Host(kProgramFolder + L"a.txt").c_str(), &replaced), 0);
        ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
        if (otherUnpackingUser) {
            for (const auto& entry : fs::recursive_directory_iterator(Host(kUnpack)))
                ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chown(Host(kUnpack).c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(::chmod(Host(kUnpack + L"\\note.txt").c_str(), 0666), 0);
        ASSERT_EQ(::chmod(Host(kUnpack + L"\\big.bin").c_str(), 04755), 0);
        ASSERT_EQ(::chmod(Host(kUnpack + L"\\a.txt").c_str(), 0666), 0);
        ASSERT_EQ(RunUpdater(Switches(L"/fromlauncher")), 0);
        ASSERT_EQ(ReadFile(kProgramFolder + L"big.bin"), "new bin");
        ASSERT_EQ(ReadFile(kProgramFolder + L"open.txt"), "new open");
    }
    // The modes of the placed files, and with owners set that they are the run's own.
    void ExpectPlaced(bool owners) const {
        for (const PlacedMode& e :
             {PlacedMode{L"a.txt", replaced.st_mode & 0777 & ~S_IWOTH}, PlacedMode{L"note.txt", 0644},
              PlacedMode{L"big.bin", 0755}, PlacedMode{L"open.txt", 0664}}) {
            struct stat st {};
            ASSERT_EQ(::stat(Host(kProgramFolder + e.name).c_str(), &st), 0) << sys::WideToUtf8(e.name);
            EXPECT_EQ(st.st_mode & 07777, e.mode) << sys::WideToUtf8(e.name);
            if (!owners) continue;
            EXPECT_EQ(st.st_uid, ::geteuid()) << sys::WideToUtf8(e.name);
            EXPECT_EQ(st.st_gid, ::getegid()) << sys::WideToUtf8(e.name);
        }
    }
    struct stat replaced {};
};

TEST_F(PlacedFilesTest, TakeTheModeOfTheFileReplacedAndAreNeverWritableByOthers) {
    Install(false);
    ExpectPlaced(false);
}

TEST_F(PlacedFilesTest, BelongToTheInstallingRunWhoeverUnpackedThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a root test run (the unpack folder is given to nobody)";
    Install(true);
    ExpectPlaced(true);
}

// The unpack folder as the package left it installs as before, hooks and all.
TEST_F(UnpackCheckTest, AnUntouchedUnpackFolderInstalls) {
    const std::string hook = MarkerProgramBytes();
    Offer(Package({{"a.txt", "new a"}, {"sub/b.txt", "new b"}}, "a.txt\nsub\\b.txt\n", "",
                  {{"afterupdate.exe", hook, 0755}, {"sub/", ""}}));
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    ASSERT_EQ(RunUpdater(Switches(L"/fromlauncher")), 0);
    EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "new a");
    EXPECT_EQ(ReadFile(kProgramFolder + L"sub\\b.txt"), "new b");
    EXPECT_FALSE(AwaitMarker(L"afterupdate.exe").empty());
    EXPECT_TRUE(service.ErrorReports().empty());
}

// A package whose check.info is missing or empty passes the check, installs nothing and
// fails, and its follow-up program still starts.
class NoEntriesTest : public UnpackCheckTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NoEntriesTest, InstallFailsAndTheFollowUpStillStarts) {
    const std::string hook = MarkerProgramBytes();
    std::vector<ZipEntry> entries = {{"a.txt", "new a"}, {"afterupdate.exe", hook, 0755}};
    if (GetParam()) entries.push_back({"check.info", "\n"});
    Offer(BuildZip(entries));
    const auto product = Snapshot(kProgramFolder);
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    ASSERT_EQ(RunUpdater(Switches(L"/fromlauncher")), 0);
    EXPECT_FALSE(AwaitMarker(L"afterupdate.exe").empty());
    EXPECT_EQ(sys::GetPrivateProfileString(L"124", L"ShowUpdateLog", L"", kUpdateCfg), L"0");
    const std::string log = LogText();
    EXPECT_NE(log.find("本次准备更新文件为0"), std::string::npos) << log;
    EXPECT_EQ(log.find("the unpack folder is not the package's own"), std::string::npos);
    EXPECT_EQ(Snapshot(kProgramFolder), product);
    EXPECT_TRUE(service.ErrorReports().empty());
}

INSTANTIATE_TEST_SUITE_P(CheckInfo, NoEntriesTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Empty" : "Missing"); });

// ---- A file changed after the check: refused where it is used ----

class VerifiedFilesTest : public UnpackCheckTest {
protected:
    // The package unpacked into C:\U and checked against the opened package.
    void Prepare() {
        WriteFile(L"C:\\P\\a.txt", "old a");
        WriteFile(L"C:\\P\\b.txt", "old b");
        const std::string package =
            BuildZip({{"a.txt", "new a"}, {"b.txt", "new b"}, {"check.info", "a.txt\nb.txt\n"}});
        WriteFile(L"C:\\pkg.zip", package);
        for (const auto& [name, bytes] : std::map<std::string, std::string>{
                 {"a.txt", "new a"}, {"b.txt", "new b"}, {"check.info", "a.txt\nb.txt\n"}})
            WriteFile(L"C:\\U\\" + sys::Utf8ToWide(name), bytes);
        const auto opened = OpenedPackage::Open(L"C:\\pkg.zip");
        ASSERT_NE(opened, nullptr);
        std::wstring mismatch;
        ASSERT_TRUE(opened->FolderMatches(L"C:\\U", verified, mismatch)) << sys::WideToUtf8(mismatch);
    }
    bool RunVerified() {
        FileUpdater files(L"C:\\P\\", L"C:\\P\\BackUp", L"C:\\U");
        files.SetVerified(&verified);
        return files.Run();
    }
    VerifiedFiles verified;
};

TEST_F(VerifiedFilesTest, AFileReplacedAfterTheCheckIsNotApplied) {
    Prepare();
    // Same bytes, another file: not the one that was checked.
    ASSERT_TRUE(sys::DeleteFile(L"C:\\U\\b.txt"));
    WriteFile(L"C:\\U\\b.txt", "new b");
    EXPECT_FALSE(RunVerified());
    EXPECT_EQ(ReadFile(L"C:\\P\\a.txt"), "old a");
    EXPECT_EQ(ReadFile(L"C:\\P\\b.txt"), "old b");
}

TEST_F(VerifiedFilesTest, AHardLinkMadeAfterTheCheckIsNotApplied) {
    Prepare();
    ASSERT_TRUE(sys::CreateHardLink(L"C:\\elsewhere.txt", L"C:\\U\\b.txt"));
    EXPECT_FALSE(RunVerified());
    EXPECT_EQ(ReadFile(L"C:\\P\\a.txt"), "old a");
    EXPECT_EQ(ReadFile(L"C:\\P\\b.txt"), "old b");
}

TEST_F(VerifiedFilesTest, ACheckListChangedAfterTheCheckIsNotRead) {
    Prepare();
    WriteFile(L"C:\\U\\check.info", "a.txt\n");
    EXPECT_FALSE(RunVerified());
    EXPECT_EQ(ReadFile(L"C:\\P\\a.txt"), "old a");
    EXPECT_FALSE(sys::PathExists(L"C:\\P\\BackUp.pending"));
}

TEST_F(VerifiedFilesTest, UnchangedFilesApply) {
    Prepare();
    EXPECT_TRUE(RunVerified());
    EXPECT_EQ(ReadFile(L"C:\\P\\a.txt"), "new a");
    EXPECT_EQ(ReadFile(L"C:\\P\\b.txt"), "new b");
}

// The package is read through the one file opened: what lies at its name later is not it.
TEST_F(UnpackCheckTest, TheOpenedPackageIsTheOneRead) {
    const std::string package = BuildZip({{"a.txt", "new a"}});
    WriteFile(L"C:\\pkg.zip", package);
    WriteFile(L"C:\\U\\a.txt", "new a");
    const auto opened = OpenedPackage::Open(L"C:\\pkg.zip");
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->Unchanged());
    ASSERT_TRUE(sys::MoveFile(L"C:\\pkg.zip", L"C:\\old.zip"));
    WriteFile(L"C:\\pkg.zip", BuildZip({{"a.txt", "other a"}}));
    EXPECT_EQ(sys::ReadFile(opened->OpenedName()), package);
    VerifiedFiles files;
    std::wstring mismatch;
    EXPECT_TRUE(opened->FolderMatches(L"C:\\U", files, mismatch)) << sys::WideToUtf8(mismatch);
    // The opened file itself was renamed: that shows, as a write to it would.
    EXPECT_FALSE(opened->Unchanged());
    // A link at the package's name is not opened.
    fs::create_symlink(Host(L"C:\\old.zip"), Host(L"C:\\link.zip"));
    EXPECT_EQ(OpenedPackage::Open(L"C:\\link.zip"), nullptr);
}

}  // namespace
}  // namespace update_test
