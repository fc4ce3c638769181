// The next start after an interrupted file-by-file update, with what another user of the
// machine may have left in its way: links at every level below the program, backup and
// unpack folders, markers that are huge, endless or no file at all, and a package or an
// unpack folder changed since the apply began. Nothing outside the program folder is
// read into it or written through it, no marker stops the updater, and an apply is only
// finished with the package's own files, followed by the install's tail on either road.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sys/file.h"
#include "sys/ini.h"
#include "sys/path.h"
#include "sys/text.h"
#include "update/UpdateMarker.h"
#include "update_test_support.h"

namespace fs = std::filesystem;

namespace update_test {
namespace {

const std::wstring kUnpack = kWorkFolder + L"\\UpdateFile";
const std::wstring kOutside = L"C:\\outside";
const std::wstring kMarker = kProgramFolder + L"BackUp.pending";

class RecoveryTest : public UpdaterTest {
protected:
    fs::path Host(const std::wstring& path) const { return *sys::ToHostPath(path); }

    std::string OldMain() { return MarkerProgramBytes(); }
    std::string NewMain() { return MarkerProgramBytes() + "new build"; }

    // A package that replaces a.txt, Corvalo.exe and sub\b.txt and has a follow-up
    // program, left verified and unpacked by a "/silent" run.
    void PreparePackage() {
        Offer(Package({{"a.txt", "new a"}, {"sub/b.txt", "new b"}}, "a.txt\nCorvalo.exe\nsub\\b.txt\n", "",
                      {{"Corvalo.exe", NewMain(), 0755}, {"afterupdate.exe", MarkerProgramBytes(), 0755}}));
        ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
        ASSERT_EQ(ReadFile(kUnpack + L"\\sub\\b.txt"), "new b");
        service.AnswerNoUpdate();
    }

    void WriteMarker(const std::string& phase, const std::vector<std::string>& entries) {
        std::string text = phase + "\n" + sys::WideToUtf8(kUnpack) + "\n";
        for (const std::string& entry : entries) text += entry + "\n";
        WriteFile(kMarker, text);
    }

    // The state a kill leaves in the middle of the apply: every old file backed up, the
    // listed ones already moved from the unpack folder into the program folder.
    void InterruptApplyAfter(const std::vector<std::wstring>& placed) {
        const std::vector<std::wstring> entries = {L"a.txt", L"Corvalo.exe", L"sub\\b.txt"};
        for (const std::wstring& entry : entries) {
            ASSERT_TRUE(sys::CreateDirectories(sys::PathParent(kProgramFolder + L"BackUp\\" + entry)));
            ASSERT_TRUE(sys::CreateHardLink(kProgramFolder + L"BackUp\\" + entry, kProgramFolder + entry));
        }
        WriteMarker("apply", {"a.txt", "Corvalo.exe", "sub\\b.txt"});
        for (const std::wstring& entry : placed)
            ASSERT_TRUE(sys::MoveFileReplace(kUnpack + L"\\" + entry, kProgramFolder + entry));
    }

    void ExpectOldProduct() {
        EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "old a");
        EXPECT_EQ(ReadFile(kProgramFolder + L"sub\\b.txt"), "old b");
        EXPECT_EQ(ReadFile(kMainApp), OldMain());
        EXPECT_FALSE(fs::is_symlink(Host(kMainApp)));
    }

    std::string ShowUpdateLog() {
        return sys::WideToUtf8(sys::GetPrivateProfileString(L"124", L"ShowUpdateLog", L"", kUpdateCfg));
    }

public:
    void Put(const std::wstring& path, const std::string& bytes) { WriteFile(path, bytes); }
};

// ---- Links at every level ----

struct LinkCase {
    const char* name;
    bool package;       // a package was unpacked by a "/silent" run first
    const char* phase;  // the marker's phase; none: no interrupted apply
    std::vector<std::string> entries;
    std::function<void(RecoveryTest&)> plant;  // puts the links in place
    bool installOnly;                          // only the install road meets the link
    // A kept old file cannot go back through the link: the change stays unresolved, its
    // marker stands for the next start.
    bool staysUnresolved = false;
};

struct LinkRun {
    LinkCase c;
    const wchar_t* road;
};

void PrintTo(const LinkRun& r, std::ostream* os) { *os << r.c.name; }

class LinkTest : public RecoveryTest, public ::testing::WithParamInterface<LinkRun> {};

// Puts a link to target in place of whatever stands at link.
void LinkTo(const std::wstring& target, const std::wstring& link) {
    sys::RemoveTree(link);
    ASSERT_TRUE(sys::CreateDirectories(sys::PathParent(link)));
    fs::create_symlink(*sys::ToHostPath(target),
                       *sys::ToHostPath(sys::PathParent(link)) / sys::WideToUtf8(sys::PathFileName(link)));
}

TEST_P(LinkTest, NothingOutsideIsReadInOrWrittenThrough) {
    const LinkCase& c = GetParam().c;
    const wchar_t* road = GetParam().road;
    if (c.package) PreparePackage();
    // The other user's folder, with names the marker and the package use.
    WriteFile(kOutside + L"\\a.txt", "outside a");
    WriteFile(kOutside + L"\\Corvalo.exe", "outside program");
    WriteFile(kOutside + L"\\thesis.doc", "thesis");
    WriteFile(kOutside + L"\\b.txt", "outside b");
    if (c.phase != nullptr) {
        if (std::string(c.phase) == "apply") {
            InterruptApplyAfter({L"a.txt"});
        } else {
            WriteMarker(c.phase, c.entries);
        }
    }
    c.plant(*this);
    const auto outsideBefore = Snapshot(kOutside);

    if (std::wstring(road) == L"/silent") service.AnswerNoUpdate();
    ASSERT_EQ(RunUpdater(Switches(road)), 0);

    EXPECT_EQ(Snapshot(kOutside), outsideBefore);
    EXPECT_FALSE(Exists(kProgramFolder + L"thesis.doc"));
    EXPECT_EQ(Exists(kMarker), c.staysUnresolved);
    if (c.staysUnresolved) {
        EXPECT_EQ(ReadFile(kProgramFolder + L"BackUp\\sub\\b.txt"), "old b");
    }
    EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "old a");
    EXPECT_EQ(ReadFile(kMainApp), OldMain());
    EXPECT_FALSE(fs::is_symlink(Host(kMainApp)));
    EXPECT_NE(LogText().find("refused, a link or no folder"), std::string::npos);
}

const LinkCase kLinkCases[] = {
    {"BackUpIsALinkToAnotherFolder",
     false,
     "backup",
     {"a.txt", "Corvalo.exe", "thesis.doc"},
     [](RecoveryTest&) { LinkTo(kOutside, kProgramFolder + L"BackUp"); },
     false},
    {"FolderInBackUpIsALink",
     false,
     "backup",
     {"sub\\b.txt"},
     [](RecoveryTest&) {
         ASSERT_TRUE(sys::CreateDirectories(kProgramFolder + L"BackUp"));
         LinkTo(kOutside, kProgramFolder + L"BackUp\\sub");
     },
     false},
    {"BackupFileIsALinkToAnotherFile",
     false,
     "backup",
     {"Corvalo.exe"},
     [](RecoveryTest&) {
         ASSERT_TRUE(sys::CreateDirectories(kProgramFolder + L"BackUp"));
         LinkTo(kOutside + L"\\thesis.doc", kProgramFolder + L"BackUp\\Corvalo.exe");
     },
     false},
    // The apply is finished into the product's folder: here a link to another one.
    {"ProgramFolderIsALinkWhileFinishing",
     true,
     "apply",
     {},
     [](RecoveryTest&) {
         sys::RemoveTree(kOutside + L"\\b.txt");
         LinkTo(kOutside, kProgramFolder + L"sub");
     },
     false,
     true},
    {"ProgramFolderIsALinkWhileInstalling",
     true,
     nullptr,
     {},
     [](RecoveryTest&) { LinkTo(kOutside, kProgramFolder + L"sub"); },
     true},
    {"UnpackFolderIsALinkWhileInstalling",
     true,
     nullptr,
     {},
     [](RecoveryTest&) { LinkTo(kOutside, kUnpack + L"\\sub"); },
     true},
    {"NewFileIsALinkWhileInstalling",
     true,
     nullptr,
     {},
     [](RecoveryTest&) { LinkTo(kOutside + L"\\Corvalo.exe", kUnpack + L"\\Corvalo.exe"); },
     true},
};

// A marker is met at the start of every road; the install's own links on the install road.
std::vector<LinkRun> LinkRuns() {
    std::vector<LinkRun> runs;
    for (const LinkCase& c : kLinkCases) {
        if (!c.installOnly) runs.push_back({c, L"/silent"});
        runs.push_back({c, L"/fromlauncher"});
    }
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Levels, LinkTest, ::testing::ValuesIn(LinkRuns()), [](const auto& info) {
    return std::string(info.param.c.name) + (std::wstring(info.param.road) == L"/silent" ? "_Silent" : "_FromLauncher");
});

// ---- Markers that are no marker ----

const std::wstring kAsideFolder = kProgramFolder + L"BackUp.unresolved-1";
const std::wstring kAsideMarker = kAsideFolder + L".pending";

struct MarkerCase {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* why;  // what the log says made it corrupt
};

void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }

class BadMarkerTest : public RecoveryTest, public ::testing::WithParamInterface<MarkerCase> {};

std::string CountedMarker(const std::string& phase, const std::string& count, const std::string& entries) {
    return phase + "\n" + sys::WideToUtf8(kUnpack) + "\n\tentries " + count + "\n" + entries;
}

// Nothing can be told from a corrupt marker: nothing is put back by guess and nothing is
// deleted. The failed recovery is reported, and BackUp and then the marker are set aside
// under names of their own beside them, so later starts update again. (Read whole, some
// of these took the updater down at every start or kept it busy for minutes; a FIFO
// would wait for a writer.)
TEST_P(BadMarkerTest, IsSetAsideWithItsBackupAndReported) {
    ASSERT_TRUE(sys::CreateDirectories(kProgramFolder + L"BackUp"));
    WriteFile(kProgramFolder + L"BackUp\\a.txt", "backup a");
    const auto before = Snapshot(kProgramFolder);
    GetParam().make(Host(kMarker));
    std::error_code ec;
    const auto markerType = fs::symlink_status(Host(kMarker), ec).type();

    service.AnswerNoUpdate();
    ASSERT_EQ(RunUpdater(Switches(L"/silent"), std::chrono::seconds(60)), 0);

    EXPECT_FALSE(fs::exists(fs::symlink_status(Host(kMarker), ec)));
    EXPECT_FALSE(Exists(kProgramFolder + L"BackUp"));
    EXPECT_EQ(ReadFile(kAsideFolder + L"\\a.txt"), "backup a");
    EXPECT_EQ(fs::symlink_status(Host(kAsideMarker), ec).type(), markerType);
    ASSERT_EQ(service.ErrorReports().size(), 1u);
    EXPECT_EQ(service.ErrorReports()[0].fields.at("errorDesc"), "setup_error");
    const std::string log = LogText();
    EXPECT_NE(log.find(std::string("its marker is corrupt (") + GetParam().why), std::string::npos) << log;
    EXPECT_EQ(log.find("interrupted update rolled back."), std::string::npos);

    // The rest of the product is as it was (the marker set aside is not read for this).
    ASSERT_GT(fs::remove_all(Host(kAsideMarker), ec), 0u) << ec.message();
    auto after = Snapshot(kProgramFolder);
    auto expected = before;
    for (auto* snapshot : {&after, &expected}) {
        std::erase_if(*snapshot, [](const auto& item) { return item.first.starts_with("BackUp"); });
    }
    EXPECT_EQ(after, expected);
}

// A marker file that holds these bytes.
std::function<void(const fs::path&)> Holding(std::string bytes) {
    return [bytes = std::move(bytes)](const fs::path& p) { std::ofstream(p, std::ios::binary) << bytes; };
}
// A sparse marker file of that size (no disk used) that begins with these bytes.
std::function<void(const fs::path&)> Sparse(std::string head, std::uintmax_t size) {
    return [head = std::move(head), size](const fs::path& p) {
        std::ofstream(p) << head;
        fs::resize_file(p, size);
    };
}
std::function<void(const fs::path&)> SparseHundredGiB(std::string head) {
    return Sparse(std::move(head), 100ULL << 30);
}
// The same for bytes made only when the case runs (megabytes of them).
std::function<void(const fs::path&)> HoldingMade(std::string (*make)()) {
    return [make](const fs::path& p) { std::ofstream(p, std::ios::binary) << make(); };
}

std::string Repeated(const std::string& line, int times) {
    std::string text;
    text.reserve(line.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) text += line;
    return text;
}

// Four MB of two million entry lines below a count line.
std::string TwoMillionLinesCounting(const std::string& count) {
    return "rollback\nC:\\elsewhere\n\tentries " + count + "\n" + Repeated("a\n", 2000000);
}

INSTANTIATE_TEST_SUITE_P(
    Markers, BadMarkerTest,
    ::testing::Values(
        MarkerCase{"SparseHundredGiB", SparseHundredGiB("backup\nC:\\elsewhere\n"),
                   "its first lines are longer than 131072 bytes"},
        MarkerCase{"TwoMillionEntries",
                   HoldingMade([] { return "backup\nC:\\elsewhere\n" + Repeated("thesis.doc\n", 2000000); }),
                   "it is larger than its entry count allows"},
        // A marker states its package's entry count; it may not be larger than that allows.
        MarkerCase{"LargerThanItsEntryCountAllows",
                   HoldingMade([] { return "backup\nC:\\elsewhere\n\tentries 1\n" + Repeated("thesis.doc\n", 20000); }),
                   "it is larger than its entry count allows"},
        MarkerCase{"SparseHundredGiBStatingAnImpossibleCount",
                   SparseHundredGiB("backup\nC:\\elsewhere\n\tentries 99999999999999\n"),
                   "its entry count is not a plain decimal number"},
        // Within its byte bound, but with more entry lines than it counts.
        MarkerCase{"MoreEntryLinesThanItsCount",
                   Holding(CountedMarker("rollback", "2", "a.txt\nCorvalo.exe\nsub\\b.txt\n")),
                   "it holds more entries than its entry count (2)"},
        MarkerCase{"MoreKeptRecordsThanItsCount",
                   Holding(CountedMarker("rollback", "1", "a.txt\n\tkept 0 1 2\n\tkept 0 1 3\n")),
                   "it holds more kept records than its entry count (1)"},
        // Four MB that claim a million entries and hold two million: refused at the first
        // line past the count, not read and rolled back entry by entry.
        MarkerCase{"TwoMillionLinesClaimingAMillion", HoldingMade([] { return TwoMillionLinesCounting("1048576"); }),
                   "it holds more entries than its entry count (1048576)"},
        // The same whose count covers its lines: a count over the limit is no count.
        // As large as a marker may be, and corrupt: judged by its first bad line without
        // being held (a start that read it whole was killed under a memory limit). Sparse:
        // one line of NULs after its first lines; dense: an entry of 255 bytes past its count.
        MarkerCase{
            "SparseAtItsCountsLimit",
            Sparse("apply\nC:\\elsewhere\n\tentries 1048576\n", update_marker::Bound(update_marker::kMaxEntries)),
            "line 4 is not an entry: \"\\x00\\x00"},
        MarkerCase{"DenseOneEntryPastItsCount", HoldingMade([] {
                       return "apply\nC:\\elsewhere\n\tentries 131072\n" +
                              Repeated(std::string(255, 'a') + "\n", 131073);
                   }),
                   "it holds more entries than its entry count (131072)"},
        MarkerCase{"TwoMillionLinesCountingTwoMillion", HoldingMade([] { return TwoMillionLinesCounting("2000000"); }),
                   "its entry count is not a plain decimal number up to 1048576: \"2000000\""},
        MarkerCase{"CountTwoToTheSixtyThird",
                   Holding(CountedMarker("rollback", "9223372036854775808", "a.txt\n\tkept 0 1 2\n")),
                   "its entry count is not a plain decimal number"},
        MarkerCase{"CountMinusOne", Holding(CountedMarker("rollback", "-1", "a.txt\n\tkept 0 1 2\n")),
                   "its entry count is not a plain decimal number"},
        MarkerCase{"CountWithLetters", Holding(CountedMarker("rollback", "12x", "a.txt\n\tkept 0 1 2\n")),
                   "its entry count is not a plain decimal number up to 1048576: \"12x\""},
        MarkerCase{"CrLf", Holding("rollback\r\n" + sys::WideToUtf8(kUnpack) + "\r\n\tentries 1\r\na.txt\r\n"),
                   "its phase is not one this build knows"},
        MarkerCase{"UnknownPhase", Holding(CountedMarker("restore", "1", "a.txt\n")),
                   "its phase is not one this build knows: \"restore\""},
        MarkerCase{"EntryLeavingTheFolder", Holding(CountedMarker("rollback", "2", "..\\..\\thesis.doc\na.txt\n")),
                   "line 4 is not an entry"},
        MarkerCase{"Folder",
                   [](const fs::path& p) {
                       fs::create_directory(p);
                       std::ofstream(p / "inner") << "in the way";
                   },
                   "it is a folder"},
        MarkerCase{"Fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }, "it is no regular file"},
        MarkerCase{"LinkToAnEndlessDevice", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
                   "it is a symbolic link"}),
    [](const auto& info) { return std::string(info.param.name); });

// A corrupt marker beside the old file it kept of a change that may be half done: the
// kept bytes stay in the product's folder over the starts that follow, the failure is
// reported once, and a later start installs an offered package as usual.
TEST_F(RecoveryTest, ACorruptMarkersKeptFileOutlivesTheNextStartsAndUpdatesGoOn) {
    ASSERT_TRUE(sys::CreateDirectories(kProgramFolder + L"BackUp"));
    ASSERT_TRUE(sys::CreateHardLink(kProgramFolder + L"BackUp\\a.txt", kProgramFolder + L"a.txt"));
    WriteFile(kProgramFolder + L"a.txt.new", "new a");
    ASSERT_TRUE(sys::MoveFileReplace(kProgramFolder + L"a.txt.new", kProgramFolder + L"a.txt"));
    // Line ends a Windows editor left: every entry would end in a CR.
    WriteFile(kMarker, "apply\r\n" + sys::WideToUtf8(kUnpack) + "\r\n\tentries 1\r\na.txt\r\n\tkept 0 1 2\r\n");

    service.AnswerNoUpdate();
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        ASSERT_EQ(RunUpdater(Switches(start == 1 ? L"/silent" : L"/fromlauncher")), 0);
        EXPECT_EQ(ReadFile(kAsideFolder + L"\\a.txt"), "old a");
        EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "new a");  // nothing put back by guess
        EXPECT_TRUE(Exists(kAsideMarker));
        EXPECT_FALSE(Exists(kMarker));
        EXPECT_EQ(service.ErrorReports().size(), 1u);
    }
    EXPECT_EQ(service.ErrorReports()[0].fields.at("errorDesc"), "setup_error");

    Offer(Package({{"a.txt", "newer a"}}, "a.txt\n"));
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    ASSERT_EQ(RunUpdater(Switches(L"/fromlauncher")), 0);
    EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "newer a");
    EXPECT_EQ(sys::WideToUtf8(sys::GetPrivateProfileString(L"124", L"ShowUpdateLog", L"", kUpdateCfg)), "1");
    EXPECT_EQ(ReadFile(kAsideFolder + L"\\a.txt"), "old a");  // no clean-up removes it
    EXPECT_TRUE(Exists(kAsideMarker));
    EXPECT_EQ(service.ErrorReports().size(), 1u);
}

// A second corrupt marker takes the next free names; a marker that stands without its
// BackUp (ended between the two renames) joins the set-aside folder that has no marker.
TEST_F(RecoveryTest, SetAsideNamesAreNeverReplaced) {
    const std::wstring second = kProgramFolder + L"BackUp.unresolved-2";
    WriteFile(kAsideFolder + L"\\a.txt", "first a");
    WriteFile(kAsideMarker, "first marker");
    WriteFile(second + L"\\a.txt", "second a");  // its marker still stands at BackUp.pending
    WriteFile(kMarker, "second marker");
    service.AnswerNoUpdate();
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    EXPECT_EQ(ReadFile(second + L".pending"), "second marker");
    EXPECT_EQ(ReadFile(kAsideMarker), "first marker");

    WriteFile(kProgramFolder + L"BackUp\\a.txt", "third a");
    WriteFile(kMarker, "third marker");
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    EXPECT_EQ(ReadFile(kProgramFolder + L"BackUp.unresolved-3\\a.txt"), "third a");
    EXPECT_EQ(ReadFile(kProgramFolder + L"BackUp.unresolved-3.pending"), "third marker");
    EXPECT_EQ(ReadFile(kAsideFolder + L"\\a.txt"), "first a");
    EXPECT_EQ(ReadFile(second + L"\\a.txt"), "second a");
    EXPECT_EQ(service.ErrorReports().size(), 2u);
}

// Where BackUp and its corrupt marker cannot be set aside (every name taken), both stay:
// the failure is reported at every start and no package goes over them, until they can.
TEST_F(RecoveryTest, ACorruptMarkerThatCannotBeSetAsideStaysAndNoPackageGoesOverIt) {
    WriteFile(kProgramFolder + L"BackUp\\a.txt", "backup a");
    WriteFile(kMarker, CountedMarker("apply", "12x", "a.txt\n"));
    for (int n = 1; n <= 100; ++n)
        WriteFile(kProgramFolder + L"BackUp.unresolved-" + std::to_wstring(n) + L".pending", "");
    Offer(Package({{"a.txt", "new a"}}, "a.txt\n"));
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    ASSERT_EQ(RunUpdater(Switches(L"/fromlauncher")), 0);
    EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "old a");
    EXPECT_EQ(ReadFile(kProgramFolder + L"BackUp\\a.txt"), "backup a");
    EXPECT_TRUE(Exists(kMarker));
    EXPECT_EQ(service.ErrorReports().size(), 2u);
    const std::string log = LogText();
    EXPECT_NE(log.find("cannot be set aside"), std::string::npos) << log;
    EXPECT_NE(log.find("no package is installed over it"), std::string::npos);

    ASSERT_TRUE(sys::DeleteFile(kProgramFolder + L"BackUp.unresolved-7.pending"));
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    ASSERT_EQ(RunUpdater(Switches(L"/fromlauncher")), 0);
    EXPECT_EQ(ReadFile(kProgramFolder + L"BackUp.unresolved-7\\a.txt"), "backup a");
    EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "new a");
    EXPECT_EQ(service.ErrorReports().size(), 3u);
}

// A marker an earlier build wrote (no count, no kept records) is still read and its
// change rolled back.
TEST_F(RecoveryTest, AMarkerOfAnEarlierBuildIsStillRolledBack) {
    PreparePackage();
    InterruptApplyAfter({L"a.txt", L"Corvalo.exe"});
    ASSERT_TRUE(sys::RemoveTree(kWorkFolder + L"\\DownLoadFile"));  // cannot be finished
    ASSERT_EQ(ReadFile(kProgramFolder + L"a.txt"), "new a");
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    ExpectOldProduct();
    EXPECT_FALSE(Exists(kMarker));
    EXPECT_FALSE(Exists(kProgramFolder + L"BackUp"));
    EXPECT_FALSE(Exists(kAsideFolder));
    EXPECT_TRUE(service.ErrorReports().empty());
    EXPECT_NE(LogText().find("interrupted update rolled back."), std::string::npos);
}

// ---- A changed package or unpack folder, and the tail on both roads ----

struct FinishCase {
    const char* name;
    const wchar_t* road;
    std::function<void(RecoveryTest&)> change;  // what changed since the apply began
    bool finished;
};

void PrintTo(const FinishCase& c, std::ostream* os) { *os << c.name; }

class FinishTest : public RecoveryTest, public ::testing::WithParamInterface<FinishCase> {};

TEST_P(FinishTest, FinishedOnlyWithThePackagesOwnFilesThenTheTailRuns) {
    const FinishCase& c = GetParam();
    PreparePackage();
    InterruptApplyAfter({L"a.txt"});
    c.change(*this);

    ASSERT_EQ(RunUpdater(Switches(c.road)), 0);

    EXPECT_FALSE(Exists(kMarker));
    EXPECT_FALSE(Exists(kProgramFolder + L"BackUp"));
    const std::string log = LogText();
    if (c.finished) {
        EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "new a");
        EXPECT_EQ(ReadFile(kProgramFolder + L"sub\\b.txt"), "new b");
        EXPECT_EQ(ReadFile(kMainApp), NewMain());
        EXPECT_FALSE(AwaitMarker(L"afterupdate.exe").empty()) << "the follow-up program never ran";
        EXPECT_EQ(ShowUpdateLog(), "1");
        EXPECT_FALSE(Exists(kUnpack));
        // Only the install road restarts the main program; a check run was started by it.
        if (std::wstring(c.road) == L"/fromlauncher") {
            EXPECT_EQ(AwaitMarker(L"Corvalo.exe"), " \n");
        } else {
            EXPECT_EQ(log.find("run mainapp"), std::string::npos);
        }
    } else {
        ExpectOldProduct();
        EXPECT_NE(log.find("interrupted update rolled back."), std::string::npos);
        EXPECT_EQ(log.find("Execution: afterupdate.exe"), std::string::npos);
        EXPECT_EQ(ShowUpdateLog(), "");
    }
}

const wchar_t* kSilent = L"/silent";
const wchar_t* kFromLauncher = L"/fromlauncher";

INSTANTIATE_TEST_SUITE_P(
    Changes, FinishTest,
    ::testing::Values(FinishCase{"NothingOnTheCheckRoad", kSilent, [](RecoveryTest&) {}, true},
                      FinishCase{"NothingOnTheInstallRoad", kFromLauncher, [](RecoveryTest&) {}, true},
                      FinishCase{"WaitingFileChanged", kSilent,
                                 [](RecoveryTest& t) { t.Put(kUnpack + L"\\sub\\b.txt", "changed b"); }, false},
                      FinishCase{"FollowUpProgramChanged", kSilent,
                                 [](RecoveryTest& t) { t.Put(kUnpack + L"\\afterupdate.exe", "#!/bin/sh\n"); }, false},
                      FinishCase{"PlacedFileChanged", kSilent,
                                 [](RecoveryTest& t) { t.Put(kProgramFolder + L"a.txt", "changed a"); }, false},
                      FinishCase{"PackageGone", kSilent,
                                 [](RecoveryTest&) { ASSERT_TRUE(sys::RemoveTree(kWorkFolder + L"\\DownLoadFile")); },
                                 false},
                      FinishCase{"PackageChanged", kSilent,
                                 [](RecoveryTest& t) {
                                     for (const auto& f : sys::FindFiles(kWorkFolder + L"\\DownLoadFile\\*")) {
                                         const std::wstring path = kWorkFolder + L"\\DownLoadFile\\" + f.name;
                                         t.Put(path, *sys::ReadFile(path) + "x");
                                     }
                                 },
                                 false},
                      FinishCase{"AnswerGone", kSilent,
                                 [](RecoveryTest&) { ASSERT_TRUE(sys::DeleteFile(kWorkFolder + L"\\update.xml")); },
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The recovery's own copy changed after its comparison ----

// The recovery places and starts only what it checked of its fresh copy: a waiting file
// written to after the comparison is not placed (the change is rolled back), and a
// follow-up program replaced or written to is not started.
struct RecoveryChangeCase {
    const char* name;
    const char* holdAt;
    const wchar_t* file;  // below UpdateFile.again
    bool inPlace;
    bool finished;
};

void PrintTo(const RecoveryChangeCase& c, std::ostream* os) { *os << c.name; }

class RecoveryChangeTest : public RecoveryTest, public ::testing::WithParamInterface<RecoveryChangeCase> {};

TEST_P(RecoveryChangeTest, WhatChangedAfterTheComparisonIsNotUsed) {
    const RecoveryChangeCase& c = GetParam();
    PreparePackage();
    InterruptApplyAfter({L"a.txt"});
    const fs::path evilMark = Host(L"C:\\evil.txt");
    const std::string evil = "#!/bin/sh\necho ran >> '" + evilMark.string() + "'\n";

    void* run = StartHeld(Switches(L"/silent"), c.holdAt);
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(AwaitHeld(run)) << LogText();
    const std::wstring path = kWorkFolder + L"\\UpdateFile.again\\" + c.file;
    if (c.inPlace) {
        WriteInPlace(path, c.file == std::wstring(L"afterupdate.exe") ? evil : std::string("EVILb"));
    } else {
        RenameOver(path, evil);
    }
    ResumeAndWait(run);

    EXPECT_FALSE(fs::exists(evilMark)) << "a file changed after the comparison was started";
    if (c.finished) {
        EXPECT_EQ(ReadFile(kProgramFolder + L"sub\\b.txt"), "new b");
        EXPECT_EQ(ReadFile(kMainApp), NewMain());
    } else {
        ExpectOldProduct();
        EXPECT_NE(LogText().find("interrupted update rolled back."), std::string::npos) << LogText();
    }
    EXPECT_EQ(Marker(L"afterupdate.exe"), "");
    EXPECT_FALSE(Exists(kMarker));
}

INSTANTIATE_TEST_SUITE_P(Changes, RecoveryChangeTest,
                         ::testing::Values(RecoveryChangeCase{"WaitingFileWrittenInPlace", "finish:sub\\b.txt",
                                                              L"sub\\b.txt", true, false},
                                           RecoveryChangeCase{"FollowUpRenamedOver", "start:afterupdate.exe",
                                                              L"afterupdate.exe", false, true},
                                           RecoveryChangeCase{"FollowUpWrittenInPlace", "start:afterupdate.exe",
                                                              L"afterupdate.exe", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A link kept at the folder an unpacking makes ----

// Whoever may write the work folder keeps a link at the name of the folder the updater
// unpacks into, making it again as soon as it is gone. The updater makes that folder
// itself and writes only through it: nothing is written where the link points, and the
// run ends as it would without the link (the interrupted change finished or rolled
// back; the package unpacked, or refused as a package that cannot be unpacked).
struct KeptLinkCase {
    const char* name;
    const wchar_t* folder;  // below the work folder
    bool recovery;          // an interrupted apply is met (else a "/silent" run unpacks)
};

void PrintTo(const KeptLinkCase& c, std::ostream* os) { *os << c.name; }

class KeptLinkTest : public RecoveryTest, public ::testing::WithParamInterface<KeptLinkCase> {};

TEST_P(KeptLinkTest, NothingIsWrittenWhereItPoints) {
    const KeptLinkCase& c = GetParam();
    if (c.recovery) {
        PreparePackage();
        InterruptApplyAfter({L"a.txt"});
    } else {
        Offer(Package({{"a.txt", "new a"}, {"sub/b.txt", "new b"}}, "a.txt\nsub\\b.txt\n"));
    }
    WriteFile(kOutside + L"\\a.txt", "outside a");
    const auto outsideBefore = Snapshot(kOutside);
    const fs::path target = Host(kOutside);
    const fs::path link = Host(kWorkFolder) / sys::WideToUtf8(c.folder);

    std::atomic<bool> stop{false};
    std::atomic<long> planted{0};
    std::thread keeper([&] {
        while (!stop.load()) {
            if (::symlink(target.c_str(), link.c_str()) == 0) ++planted;
            std::this_thread::yield();
        }
    });
    const int code = RunUpdater(Switches(L"/silent"));
    stop = true;
    keeper.join();
    ASSERT_EQ(code, 0);
    EXPECT_GT(planted.load(), 0);

    EXPECT_EQ(Snapshot(kOutside), outsideBefore);
    const std::string log = LogText();
    if (c.recovery) {
        EXPECT_FALSE(Exists(kMarker));
        if (ReadFile(kMainApp) == NewMain()) {
            EXPECT_EQ(ReadFile(kProgramFolder + L"a.txt"), "new a");
            EXPECT_EQ(ReadFile(kProgramFolder + L"sub\\b.txt"), "new b");
        } else {
            ExpectOldProduct();
            EXPECT_NE(log.find("interrupted update rolled back."), std::string::npos) << log;
        }
    } else if (log.find("UnZipFile: success.") != std::string::npos) {
        EXPECT_FALSE(fs::is_symlink(Host(kUnpack)));
        EXPECT_EQ(ReadFile(kUnpack + L"\\sub\\b.txt"), "new b");
    } else {
        EXPECT_NE(log.find("UnZipFile: UnZipFile error."), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, KeptLinkTest,
                         ::testing::Values(KeptLinkCase{"RecoveryCopy", L"UpdateFile.again", true},
                                           KeptLinkCase{"UnpackFolder", L"UpdateFile", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace update_test
