// The copies the updater makes (placing a new file, keeping an old one, putting one back)
// take no name that a file of the product may have and leave none of their own behind;
// what a change placed is on disk before the change is declared done; every folder the
// update makes below the program folder is 0755 whatever the umask of the run; and an
// old file kept by copy is never copied back over a program file that still has its bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sys/file.h"
#include "sys/ini.h"
#include "sys/path.h"
#include "sys/text.h"
#include "testing/mount_namespace.h"
#include "update/ConfinedFolder.h"
#include "update/FileUpdater.h"
#include "update/UpdateMarker.h"
#include "update_test_support.h"

namespace fs = std::filesystem;

namespace update_test {
namespace {

class CopyTest : public UpdaterTest {
public:
    fs::path Host(const std::wstring& path) const { return *sys::ToHostPath(path); }
    void Put(const std::wstring& path, const std::string& bytes) { WriteFile(path, bytes); }
};

// ---- Names: a copy never takes, removes or needs a name beside its target ----

struct CopyNamesCase {
    const char* name;
    std::vector<ZipEntry> package;              // check.info included
    std::function<void(CopyTest&)> product;     // what the product holds beforehand, beside its usual files
    std::map<std::wstring, std::string> after;  // program files and their bytes after the install
};

void PrintTo(const CopyNamesCase& c, std::ostream* os) { *os << c.name; }

class CopyNamesTest : public CopyTest, public ::testing::WithParamInterface<CopyNamesCase> {};

TEST_P(CopyNamesTest, TheUpdateInstallsAndTouchesNoOtherName) {
    const CopyNamesCase& c = GetParam();
    if (c.product) c.product(*this);
    Offer(BuildZip(c.package));
    std::set<std::string> expected = NamesBelow(kProgramFolder);
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    ASSERT_EQ(RunUpdater(Switches(L"/fromlauncher")), 0);

    const std::string log = LogText();
    EXPECT_NE(log.find("update success."), std::string::npos) << log;
    EXPECT_EQ(sys::GetPrivateProfileString(L"124", L"ShowUpdateLog", L"", kUpdateCfg), L"1");
    for (const auto& [name, bytes] : c.after) {
        EXPECT_EQ(ReadFile(kProgramFolder + name), bytes) << sys::WideToUtf8(name);
        std::string added = sys::WideToUtf8(name);
        std::replace(added.begin(), added.end(), '\\', '/');
        expected.insert(added);
    }
    // Nothing else was made or removed: no temporary, and every file of the product kept.
    EXPECT_EQ(NamesBelow(kProgramFolder), expected);
}

const std::string kLong250 = std::string(246, 'L') + ".txt";
const std::string kLong255 = std::string(251, 'M') + ".txt";
// 83 times 中 (three bytes each) and ".txt": 253 bytes.
std::string Chinese253() {
    std::string name;
    for (int i = 0; i < 83; ++i) name += "\xE4\xB8\xAD";
    return name + ".txt";
}

INSTANTIATE_TEST_SUITE_P(
    Names, CopyNamesTest,
    ::testing::Values(
        // The package's own file of the name an earlier build gave its temporary copies.
        CopyNamesCase{"ListedPartialNameThenItsFile",
                      {{"a.txt.partial", "new partial"}, {"a.txt", "new a"}, {"check.info", "a.txt.partial\na.txt\n"}},
                      nullptr,
                      {{L"a.txt.partial", "new partial"}, {L"a.txt", "new a"}}},
        CopyNamesCase{"ProductFileOfThatNameNotInThePackage",
                      {{"a.txt", "new a"}, {"check.info", "a.txt\n"}},
                      [](CopyTest& t) { t.Put(kProgramFolder + L"a.txt.partial", "the user's own"); },
                      {{L"a.txt", "new a"}, {L"a.txt.partial", "the user's own"}}},
        CopyNamesCase{"ProductFolderOfThatName",
                      {{"a.txt", "new a"}, {"check.info", "a.txt\n"}},
                      [](CopyTest& t) { t.Put(kProgramFolder + L"a.txt.partial\\inner.txt", "inner"); },
                      {{L"a.txt", "new a"}, {L"a.txt.partial\\inner.txt", "inner"}}},
        // An entry listed twice (and once more in other letters) is kept once and placed.
        CopyNamesCase{"AnEntryListedTwice",
                      {{"a.txt", "new a"}, {"sub/b.txt", "new b"}, {"check.info", "a.txt\nsub\\b.txt\na.txt\nA.TXT\n"}},
                      nullptr,
                      {{L"a.txt", "new a"}, {L"sub\\b.txt", "new b"}}},
        // Names of 248 to 255 bytes: one the package adds, one it replaces (kept first).
        CopyNamesCase{"NamesOf250And255Bytes",
                      {{kLong250, "new 250"}, {kLong255, "new 255"}, {"check.info", kLong250 + "\n" + kLong255 + "\n"}},
                      [](CopyTest& t) { t.Put(kProgramFolder + sys::Utf8ToWide(kLong255), "old 255"); },
                      {{sys::Utf8ToWide(kLong250), "new 250"}, {sys::Utf8ToWide(kLong255), "new 255"}}},
        CopyNamesCase{"ChineseNameOf253Bytes",
                      {{"sub/" + Chinese253(), "new chinese"}, {"check.info", "sub\\" + Chinese253() + "\n"}},
                      [](CopyTest& t) { t.Put(kProgramFolder + L"sub\\" + sys::Utf8ToWide(Chinese253()), "old"); },
                      {{L"sub\\" + sys::Utf8ToWide(Chinese253()), "new chinese"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Folders the update makes: 0755 whatever the umask ----

class FolderModeTest : public CopyTest, public ::testing::WithParamInterface<mode_t> {};

mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Another user runs the product and reads its new files; nobody but the installing run
// changes a folder of the product or of its backup.
TEST_P(FolderModeTest, FoldersOfTheProductAndOfItsBackupAre0755) {
    Put(L"C:\\U\\sub\\b.txt", "new b");
    Put(L"C:\\U\\added\\deeper\\c.txt", "new c");
    Put(L"C:\\U\\check.info", "sub\\b.txt\nadded\\deeper\\c.txt\n");
    const mode_t before = ::umask(GetParam());
    FileUpdater files(kProgramFolder, kProgramFolder + L"BackUp", L"C:\\U");
    const bool applied = files.Run();
    ::umask(before);
    ASSERT_TRUE(applied);

    const fs::path program = Host(kProgramFolder);
    for (const char* folder : {"added", "added/deeper", "BackUp", "BackUp/sub"})
        EXPECT_EQ(ModeOf(program / folder), 0755u) << folder;
    EXPECT_EQ(ModeOf(program / "added/deeper/c.txt"), 0644u);
    EXPECT_EQ(ReadFile(kProgramFolder + L"BackUp\\sub\\b.txt"), "old b");
}

INSTANTIATE_TEST_SUITE_P(Umasks, FolderModeTest, ::testing::Values(mode_t{0}, mode_t{077}),
                         [](const auto& info) { return info.param == 0 ? "Umask000" : "Umask077"; });

// ---- Durability: one sync before the change is declared done ----

struct SyncSeen {
    int calls = 0;
    bool markerStood = true;  // the change's marker stood at every sync
    int error = 0;            // what the sync reports (0: success)
    std::function<void()> then;
};
SyncSeen g_syncSeen;
fs::path g_markerHost;

int CountedSync(int) {
    ++g_syncSeen.calls;
    g_syncSeen.markerStood = g_syncSeen.markerStood && fs::exists(fs::symlink_status(g_markerHost));
    if (g_syncSeen.then) g_syncSeen.then();
    if (g_syncSeen.error == 0) return 0;
    errno = g_syncSeen.error;
    return -1;
}

class DurabilityTest : public CopyTest {
protected:
    void SetUp() override {
        CopyTest::SetUp();
        g_syncSeen = SyncSeen();
        g_markerHost = Host(kProgramFolder + L"BackUp.pending");
        confined::WrittenFileSystems::SetSyncForTesting(&CountedSync);
    }
    void TearDown() override {
        confined::WrittenFileSystems::SetSyncForTesting(nullptr);
        g_syncSeen = SyncSeen();
        CopyTest::TearDown();
    }
    // Twenty files in four folders, replaced and added.
    void Unpack() {
        std::string checkInfo;
        for (int i = 0; i < 20; ++i) {
            const std::wstring entry = L"d" + std::to_wstring(i % 4) + L"\\f" + std::to_wstring(i) + L".bin";
            if (i % 2 == 0) Put(kProgramFolder + entry, "old " + std::to_string(i));
            Put(L"C:\\U\\" + entry, "new " + std::to_string(i));
            checkInfo += sys::WideToUtf8(entry) + "\n";
        }
        Put(L"C:\\U\\check.info", checkInfo);
    }
    bool Apply() { return FileUpdater(kProgramFolder, kProgramFolder + L"BackUp", L"C:\\U").Run(); }
};

TEST_F(DurabilityTest, OneSyncForTheWholeApplyBeforeItsMarkerGoes) {
    Unpack();
    EXPECT_TRUE(Apply());
    EXPECT_EQ(g_syncSeen.calls, 1);
    EXPECT_TRUE(g_syncSeen.markerStood);
    EXPECT_EQ(ReadFile(kProgramFolder + L"d3\\f19.bin"), "new 19");
    EXPECT_FALSE(Exists(kProgramFolder + L"BackUp.pending"));
}

// A file system that reports an error writing back: the change is undone, every old
// file is back, and the files the package adds stay (as after any rollback).
TEST_F(DurabilityTest, AnErrorWritingBackRollsTheChangeBack) {
    Unpack();
    const auto product = Snapshot(kProgramFolder);
    g_syncSeen.error = EIO;
    EXPECT_FALSE(Apply());
    for (const auto& [name, bytes] : product) EXPECT_EQ(Snapshot(kProgramFolder)[name], bytes) << name;
    EXPECT_FALSE(Exists(kProgramFolder + L"BackUp.pending"));
    // The unpacked files are all still there: an apply interrupted before its sync can
    // be finished from them.
    EXPECT_EQ(ReadFile(L"C:\\U\\d0\\f0.bin"), "new 0");
}

// A rollback whose marker cannot be written (no room, or something at its name) goes
// on and puts every old file back.
TEST_F(DurabilityTest, ARollbackWhoseMarkerCannotBeWrittenGoesOn) {
    Unpack();
    const auto product = Snapshot(kProgramFolder);
    g_syncSeen.error = EIO;
    g_syncSeen.then = [] {
        fs::remove(g_markerHost);
        fs::create_directory(g_markerHost);
    };
    EXPECT_FALSE(Apply());
    for (const auto& [name, bytes] : product) EXPECT_EQ(Snapshot(kProgramFolder)[name], bytes) << name;
}

// The same, end to end: the log says so.
TEST_F(CopyTest, ARollbackWhoseMarkerCannotBeWrittenSaysSo) {
    // "d" comes as a folder and cannot take the place of the file "d": the change rolls back.
    Put(kProgramFolder + L"d", "old d");
    Offer(Package({{"a.txt", "new a"}, {"d/inner.txt", "new"}}, "a.txt\nd\n"));
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    void* run = StartHeld(Switches(L"/fromlauncher"), "apply:d");
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(AwaitHeld(run));
    const fs::path marker = Host(kProgramFolder + L"BackUp.pending");
    ASSERT_TRUE(fs::remove(marker));
    ASSERT_TRUE(fs::create_directory(marker));
    ResumeAndWait(run);

    EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "old a");
    EXPECT_EQ(ReadFile(kProgramFolder + L"d"), "old d");
    const std::string log = LogText();
    EXPECT_NE(log.find("the update marker cannot be written, the rollback goes on"), std::string::npos) << log;
}

// ---- A kept copy and a full drive ----

std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct FullDriveCase {
    const char* name;
    bool markerWritten;  // a start meets the marker of a rollback; otherwise the install rolls back
    const char* logged;  // the outcome the log tells
};

void PrintTo(const FullDriveCase& c, std::ostream* os) { *os << c.name; }

class FullDriveTest : public CopyTest, public ::testing::WithParamInterface<FullDriveCase> {
protected:
    // The copy kept before an apply (BackUp on another file system than sub\b.txt), and
    // the marker of its rollback.
    void WriteRollbackMarker() {
        Put(kProgramFolder + L"BackUp\\sub\\b.txt", "old b");
        struct stat st {};
        ASSERT_EQ(::stat(Host(kProgramFolder + L"BackUp\\sub\\b.txt").c_str(), &st), 0);
        update_marker::Marker marker;
        marker.phase = update_marker::kPhaseRollback;
        marker.unpack = kWorkFolder + L"\\UpdateFile";
        marker.checkEntries = 1;
        marker.entries = {L"sub\\b.txt"};
        marker.kept = {update_marker::FileId{st.st_dev, st.st_ino}};
        std::wstring why;
        ASSERT_TRUE(update_marker::Write(kProgramFolder + L"BackUp.pending", marker, why)) << sys::WideToUtf8(why);
    }
};

// The product's folder "sub" is a small drive of its own (a tmpfs mounted in a namespace
// of the run's own), so sub\b.txt is kept by copy in BackUp, and it is full. The install
// rolls back (the new sub\b.txt finds no room), or a start finds the marker of a change
// that was rolling back: sub\b.txt was never replaced, so nothing is copied back to the
// full drive, the rollback succeeds, its marker and BackUp go, and the product is all old.
TEST_P(FullDriveTest, ARollbackLeavesAnOldFileOfAFullDriveAsItIs) {
    const FullDriveCase& c = GetParam();
    const std::string unshare = corvalo_testing::MountNamespaceCommand();
    if (unshare.empty()) GTEST_SKIP() << "no mount namespace can be made here to mount a small drive in";
    if (c.markerWritten) {
        WriteRollbackMarker();
        service.AnswerNoUpdate();
    } else {
        Offer(Package({{"sub/b.txt", "new b"}, {"a.txt", "new a"}}, "a.txt\nsub\\b.txt\n"));
        ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    }
    const std::string sub = Quote(Host(kProgramFolder + L"sub").string());
    const std::string before = Quote(Host(L"C:\\full-before").string());
    const std::string after = Quote(Host(L"C:\\full-after").string());
    const std::wstring arguments = Switches(c.markerWritten ? L"/silent" : L"/fromlauncher");
    const std::string script =
        "mount -t tmpfs -o size=256k tmpfs " + sub + " && printf 'old b' >" + sub +
        "/b.txt && { dd if=/dev/zero of=" + sub + "/fill bs=4096 >/dev/null 2>&1; true; } && cp -a " + sub + " " +
        before + " && CORVALO_CMDLINE=" + Quote(" " + sys::WideToUtf8(arguments)) + " " + Quote(UPDATE_EXE_PATH) +
        " >/dev/null 2>&1; echo $? >" + Quote(Host(L"C:\\full-code").string()) + "; cp -a " + sub + " " + after;
    std::system((unshare + " sh -c " + Quote(script)).c_str());

    const auto old = Snapshot(L"C:\\full-before");
    ASSERT_EQ(old.count("b.txt"), 1u) << "the small drive was not made";
    EXPECT_EQ(ReadFile(L"C:\\full-code"), "0\n");
    EXPECT_EQ(Snapshot(L"C:\\full-after"), old);
    EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "old a");
    EXPECT_FALSE(Exists(kProgramFolder + L"BackUp.pending"));
    EXPECT_FALSE(Exists(kProgramFolder + L"BackUp"));
    const std::string log = LogText();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(log.find("回滚【失败】"), std::string::npos) << log;
    EXPECT_TRUE(service.ErrorReports().empty());
}

INSTANTIATE_TEST_SUITE_P(Rollbacks, FullDriveTest,
                         ::testing::Values(FullDriveCase{"TheInstallsOwn", false, "Incremental update error."},
                                           FullDriveCase{"AMarkerAlreadyWritten", true,
                                                         "interrupted update rolled back."}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file the package ships unchanged, on a small drive with no room left when a later
// entry fails: the rollback leaves the person's file as it was, with its owner and its
// mode (set-ID bits included), where no copy of it fits any more.
struct SameBytesCase {
    const char* name;
    unsigned uid, gid, mode;  // the old file's
};

void PrintTo(const SameBytesCase& c, std::ostream* os) { *os << c.name; }

class SameBytesRollbackTest : public CopyTest, public ::testing::WithParamInterface<SameBytesCase> {};

TEST_P(SameBytesRollbackTest, TheOldFileKeepsItsOwnerAndMode) {
    const SameBytesCase& c = GetParam();
    const std::string unshare = corvalo_testing::MountNamespaceCommand();
    if (unshare.empty()) GTEST_SKIP() << "no mount namespace can be made here to mount a small drive in";
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    Offer(Package({{"sub/same.txt", "same"}, {"sub/big.txt", std::string(64 << 10, 'x')}},
                  "sub\\same.txt\nsub\\big.txt\n"));
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    const std::string sub = Quote(Host(kProgramFolder + L"sub").string());
    const std::string fifo = Quote((prefix() / "resume.fifo").string());
    const auto out = [this](const wchar_t* name) { return Quote(Host(std::wstring(L"C:\\") + name).string()); };
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", c.mode);
    // The run places same.txt, then waits before big.txt while the drive is filled to the
    // brim: big.txt finds no room, and neither would a copy of same.txt.
    const std::string script =
        "mount -t tmpfs -o size=256k tmpfs " + sub + " && printf same >" + sub + "/same.txt && chown " +
        std::to_string(c.uid) + ":" + std::to_string(c.gid) + " " + sub + "/same.txt && chmod " + mode + " " + sub +
        "/same.txt && mkfifo " + fifo +
        " && { CORVALO_CMDLINE=" + Quote(" " + sys::WideToUtf8(Switches(L"/fromlauncher"))) +
        " CORVALO_UPDATE_HOLD_AT='apply:sub\\big.txt' CORVALO_UPDATE_HOLD_SIGNAL='C:\\held' "
        "CORVALO_UPDATE_HOLD_RESUME=" +
        fifo + " " + Quote(UPDATE_EXE_PATH) + " >/dev/null 2>&1 & } && i=0 && " + "while [ ! -e " + out(L"held") +
        " ] && [ $i -lt 3000 ]; do sleep 0.1; i=$((i+1)); done; " + "dd if=/dev/zero of=" + sub +
        "/fill bs=4096 >/dev/null 2>&1; : >" + fifo + "; wait $!; echo $? >" + out(L"same-code") +
        "; stat -c '%u %g %a' " + sub + "/same.txt >" + out(L"same-state") + "; cat " + sub + "/same.txt >" +
        out(L"same-bytes") + "; ls -A " + sub + " >" + out(L"same-names");
    std::system((unshare + " sh -c " + Quote(script)).c_str());

    ASSERT_TRUE(Exists(L"C:\\held")) << "the run did not reach big.txt";
    EXPECT_EQ(ReadFile(L"C:\\same-code"), "0\n");
    EXPECT_EQ(ReadFile(L"C:\\same-state"), std::to_string(c.uid) + " " + std::to_string(c.gid) + " " + mode + "\n");
    EXPECT_EQ(ReadFile(L"C:\\same-bytes"), "same");
    EXPECT_EQ(ReadFile(L"C:\\same-names"), "fill\nsame.txt\n");  // no big.txt, no temporary
    const std::string log = LogText();
    EXPECT_NE(log.find("Incremental update error."), std::string::npos) << log;
    EXPECT_EQ(log.find("回滚【失败】"), std::string::npos) << log;
    EXPECT_FALSE(Exists(kProgramFolder + L"BackUp.pending"));
    EXPECT_FALSE(Exists(kProgramFolder + L"BackUp"));
}

INSTANTIATE_TEST_SUITE_P(Rollbacks, SameBytesRollbackTest,
                         ::testing::Values(SameBytesCase{"APersonsFileWritableByAll", 4242, 4242, 0666},
                                           SameBytesCase{"ASetUserIdProgram", 0, 0, 04755},
                                           SameBytesCase{"ASetGroupIdFileOfAGroup", 0, 4242, 02775}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace update_test
