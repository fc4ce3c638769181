// The marker of a file-by-file change read by one rule: every marker an install writes
// (and every one an earlier build wrote, without a count) reads back as written, and
// anything else is corrupt, with what made it so. Nothing is ever passed over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sys/file.h"
#include "sys/path.h"
#include "sys/text.h"
#include "testing/allocation_peak.h"
#include "testing/prefix_fixture.h"
#include "testing/wait.h"
#include "update/UpdateMarker.h"

namespace fs = std::filesystem;

namespace update_marker_test {
namespace {

using update_marker::FileId;
using update_marker::Marker;

// The unpack-folder line with its line end, so the earlier-build cases can append it as it stands;
// Written strips the last character because Lines adds one per line.
const std::string kUnpackLine = "C:\\ProgramData\\Quenzel\\Corvalo\\update\\124\\UpdateFile\n";

// Each line gets its own "\n", so the text always ends in a line end; an empty list gives an empty
// string.
std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// A marker as this build writes it: count, entries, kept records.
std::string Written(const std::string& phase, const std::string& count, const std::vector<std::string>& rest) {
    std::vector<std::string> lines = {phase, kUnpackLine.substr(0, kUnpackLine.size() - 1), "\tentries " + count};
    lines.insert(lines.end(), rest.begin(), rest.end());
    return Lines(lines);
}

// One corrupt input: the test name, the bytes handed to Parse, and a piece of text that the
// returned reason must contain.
struct BadCase {
    const char* name;
    std::string bytes;
    const char* why;  // a part of what the reader says made it corrupt
};

// gtest prints a parameter through PrintTo; printing only the name keeps byte strings of hundreds
// of thousands of lines out of failure messages.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadMarker : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadMarker, IsCorruptAndSaysWhy) {
    // A known phase set beforehand shows whether a failed Parse touched the marker.
    Marker marker;
    marker.phase = L"untouched";
    std::wstring why;
    EXPECT_FALSE(update_marker::Parse(GetParam().bytes, marker, why));
    // The reason is matched as a substring of its UTF-8 form, so a case gives only the part that
    // matters; the whole reason is printed when it does not match.
    EXPECT_NE(sys::WideToUtf8(why).find(GetParam().why), std::string::npos) << sys::WideToUtf8(why);
    EXPECT_EQ(marker.phase, L"untouched");  // nothing of a corrupt marker is taken
}

// Reserving count times (line size + 1) first avoids repeated growth for the 500000-line case.
std::string ManyLines(std::size_t count, const std::string& line) {
    std::string text;
    text.reserve(count * (line.size() + 1));
    for (std::size_t i = 0; i < count; ++i) text += line + "\n";
    return text;
}

// A carriage return is kept as part of its line, so "apply\r" is an unknown phase and "a.txt\r" no
// entry. The count must be plain decimal digits up to 1048576 inclusive; a sign, a blank, a
// letter, an empty count or a value past 64 bits all fail alike. In "\tkept i x y" the index i
// must be below the number of entries read, at most once per entry. A marker without a count line
// may hold entries but no kept records, and the whole size is bounded by the count.
INSTANTIATE_TEST_SUITE_P(
    Markers, BadMarker,
    ::testing::Values(
        BadCase{"Empty", "", "it is empty"}, BadCase{"PhaseOnly", "apply\n", "ends inside line 2"},
        BadCase{"NoLineEndAtTheEnd", Written("apply", "2", {"a.txt"}) + "b.txt", "ends inside line 5"},
        BadCase{"CrLf", "apply\r\nC:\\w\\UpdateFile\r\n\tentries 1\r\na.txt\r\n", "phase is not one this build knows"},
        BadCase{"CrAtAnEntrysEnd", Written("rollback", "2", {"a.txt\r", "b.txt"}), "line 4 is not an entry"},
        BadCase{"UnknownPhase", Written("restore", "1", {"a.txt"}), "phase is not one this build knows: \"restore\""},
        BadCase{"PhaseInCapitals", Written("APPLY", "1", {"a.txt"}), "phase is not one"},
        BadCase{"EmptyUnpackFolder", "apply\n\n\tentries 1\na.txt\n", "unpack folder is not a path"},
        BadCase{"CountTwoMillion", Written("apply", "2000000", {"a.txt"}), "not a plain decimal number up to 1048576"},
        BadCase{"CountJustOverTheLimit", Written("apply", "1048577", {"a.txt"}), "not a plain decimal"},
        BadCase{"CountTwoToTheSixtyThird", Written("apply", "9223372036854775808", {"a.txt"}), "not a plain decimal"},
        BadCase{"CountTwoToTheSixtyFourPlusOne", Written("apply", "18446744073709551617", {}), "not a plain decimal"},
        BadCase{"CountMinusOne", Written("apply", "-1", {"a.txt"}), "not a plain decimal number up to 1048576: \"-1\""},
        BadCase{"CountWithLetters", Written("apply", "12x", {"a.txt"}), "\"12x\""},
        BadCase{"CountWithBlank", Written("apply", " 12", {"a.txt"}), "not a plain decimal"},
        BadCase{"CountWithPlus", Written("apply", "+12", {"a.txt"}), "not a plain decimal"},
        BadCase{"CountEmpty", Written("apply", "", {"a.txt"}), "not a plain decimal"},
        BadCase{"MoreEntriesThanTheCount", Written("rollback", "2", {"a.txt", "Corvalo.exe", "sub\\b.txt"}),
                "more entries than its entry count (2)"},
        BadCase{"EntriesWhereTheCountSaysNone", Written("apply", "0", {"a.txt"}), "more entries than its entry count"},
        BadCase{"NulInAnEntry", Written("apply", "1", {std::string("a\0b.txt", 7)}),
                "line 4 is not an entry: \"a\\x00b"},
        BadCase{"EntryLeavingTheFolder", Written("apply", "2", {"a.txt", "..\\..\\thesis.doc"}),
                "line 5 is not an entry"},
        BadCase{"EntryWithADrive", Written("apply", "1", {"C:\\Windows\\x.dll"}), "line 4 is not an entry"},
        BadCase{"AbsoluteEntry", Written("apply", "1", {"\\x.dll"}), "not an entry"},
        BadCase{"EntryNotUtf8", Written("apply", "1", {"\xFF.txt"}), "line 4 is not an entry: \"\\xFF.txt\""},
        BadCase{"EmptyLineAmongEntries", Written("apply", "3", {"a.txt", "", "b.txt"}), "line 5 is not an entry"},
        BadCase{"UnknownRecord", Written("apply", "1", {"a.txt", "\tmoved 0"}), "no record this build knows"},
        BadCase{"CountRecordAgain", Written("apply", "2", {"a.txt", "\tentries 2"}), "no record this build knows"},
        BadCase{"KeptRecordShort", Written("apply", "1", {"a.txt", "\tkept 0 1"}), "line 5 is not a kept record"},
        BadCase{"KeptRecordNotANumber", Written("apply", "1", {"a.txt", "\tkept 0 x 2"}), "not a kept record"},
        BadCase{"KeptRecordNegative", Written("apply", "1", {"a.txt", "\tkept -1 1 2"}), "not a kept record"},
        BadCase{"KeptRecordForNoEntry", Written("apply", "3", {"a.txt", "\tkept 1 1 2"}), "names entry 1 of 1"},
        BadCase{"TwoKeptRecordsForOneEntry", Written("apply", "2", {"a.txt", "b.txt", "\tkept 0 1 2", "\tkept 0 1 3"}),
                "two kept records name entry 0"},
        BadCase{"MoreKeptRecordsThanTheCount", Written("rollback", "1", {"a.txt", "\tkept 0 1 2", "\tkept 0 1 3"}),
                "more kept records than its entry count (1)"},
        BadCase{"KeptRecordWithoutACount", Lines({"rollback", "C:\\w", "a.txt", "\tkept 0 1 2"}),
                "line 4 is a kept record, but the marker states no entry count"},
        BadCase{"LargerThanItsCountAllows", Written("apply", "1", {"a.txt"}) + ManyLines(20000, "\tkept 0 1 2"),
                "larger than its entry count allows"},
        BadCase{"LargerThanAMarkerWithoutCount", "backup\nC:\\w\n" + ManyLines(500000, "thesis.doc"),
                "larger than its entry count allows"},
        BadCase{"FirstLinesLongerThanAMarkerHas", "apply\nC:\\" + std::string(200 << 10, 'w') + "\n", "first lines"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Markers that read back ----

struct GoodCase {
    const char* name;
    std::string bytes;
    // Compared whole with operator==, so phase, unpack folder, count, entries and kept records
    // must all match.
    Marker expected;
};

// Only the name is printed, as for BadCase.
void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }

class GoodMarker : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodMarker, ReadsAsWritten) {
    Marker marker;
    std::wstring why;
    // ASSERT, so a failed parse prints its reason and skips the comparison.
    ASSERT_TRUE(update_marker::Parse(GetParam().bytes, marker, why)) << sys::WideToUtf8(why);
    EXPECT_EQ(marker, GetParam().expected);
}

// The unpack folder is kUnpackLine without its line end, and count goes into checkEntries. For
// markers with a count, kept has one slot per entry, nullopt where no kept record names it; for
// earlier-build markers it stays empty.
Marker Expected(const wchar_t* phase, std::size_t count, std::vector<std::wstring> entries,
                std::vector<std::optional<FileId>> kept) {
    Marker marker;
    marker.phase = phase;
    marker.unpack = L"C:\\ProgramData\\Quenzel\\Corvalo\\update\\124\\UpdateFile";
    marker.checkEntries = count;
    marker.entries = std::move(entries);
    marker.kept = std::move(kept);
    return marker;
}

// With a count, kept is sized to the entries: "\tkept 0 2049 17" fills slot 0 with FileId{2049,
// 17}, and added.txt at index 1 stays nullopt. The count may exceed the entries (4 stated, 3
// present), and the same entry may appear twice. UTF-8 entries come back as wide strings, and the
// second number of a kept record reaches the largest unsigned 64-bit value.
INSTANTIATE_TEST_SUITE_P(
    Markers, GoodMarker,
    ::testing::Values(
        // Written before the count was recorded: no kept records, so nothing tells which
        // old files were kept (the rollback then takes a missing backup as a file added).
        GoodCase{"EarlierBuildWithoutCount", "apply-incomplete\n" + kUnpackLine + "a.txt\nsub\\b.txt\n",
                 Expected(L"apply-incomplete", 0, {L"a.txt", L"sub\\b.txt"}, {})},
        GoodCase{"EarlierBuildWithoutEntries", "backup\n" + kUnpackLine, Expected(L"backup", 0, {}, {})},
        GoodCase{"KeptAndAdded",
                 Written("rollback", "4", {"a.txt", "added.txt", "sub\\b.txt", "\tkept 0 2049 17", "\tkept 2 2049 18"}),
                 Expected(L"rollback", 4, {L"a.txt", L"added.txt", L"sub\\b.txt"},
                          {FileId{2049, 17}, std::nullopt, FileId{2049, 18}})},
        GoodCase{"CountAtTheLimit", Written("apply", "1048576", {"a.txt"}),
                 Expected(L"apply", 1048576, {L"a.txt"}, {std::nullopt})},
        GoodCase{"EntriesUpToTheCount", Written("backup", "2", {"a.txt", "a.txt"}),
                 Expected(L"backup", 2, {L"a.txt", L"a.txt"}, {std::nullopt, std::nullopt})},
        GoodCase{"ChineseEntry",
                 Written("apply", "1", {"\xE8\xAF\xB4\\\xE6\x98\x8E.txt", "\tkept 0 1 18446744073709551615"}),
                 Expected(L"apply", 1, {L"\u8BF4\\\u660E.txt"}, {FileId{1, 18446744073709551615ULL}})}),
    [](const auto& info) { return std::string(info.param.name); });

// What the install writes is read back as it was, and what it could not read back it
// does not write.
TEST(UpdateMarkerText, WhatIsWrittenReadsBackAndNothingElseIsWritten) {
    // The count of 3 is above the two entries, which Parse accepts; kept has one slot per entry.
    Marker marker = Expected(L"apply", 3, {L"a.txt", L"sub\\b.txt"}, {FileId{7, 9}, std::nullopt});
    std::wstring why;
    // Text returns an optional: empty, with a reason in why, when Parse could not read back what
    // it would write.
    const auto text = update_marker::Text(marker, why);
    ASSERT_TRUE(text) << sys::WideToUtf8(why);
    Marker read;
    ASSERT_TRUE(update_marker::Parse(*text, read, why)) << sys::WideToUtf8(why);
    EXPECT_EQ(read, marker);

    // Each change breaks one rule that Parse keeps: an unknown phase, a carriage return in the
    // unpack folder, an entry leaving the folder, a count below the entries, a count over
    // kMaxEntries, kept records no longer one per entry, and an entry longer than kHeaderBytes.
    const std::vector<std::pair<const char*, std::function<void(Marker&)>>> unreadable = {
        {"phase", [](Marker& m) { m.phase = L"restore"; }},
        {"unpack folder", [](Marker& m) { m.unpack = L"C:\\w\r"; }},
        {"entry", [](Marker& m) { m.entries[1] = L"..\\x"; }},
        {"count", [](Marker& m) { m.checkEntries = 1; }},
        {"over the limit", [](Marker& m) { m.checkEntries = update_marker::kMaxEntries + 1; }},
        {"kept records", [](Marker& m) { m.kept.clear(); }},
        {"entry longer than a line may be",
         [](Marker& m) {
             m.checkEntries = 1000;  // the marker's size is within what this count allows
             m.entries[1] = std::wstring(update_marker::kHeaderBytes + 1, L'a');
         }},
    };
    for (const auto& [name, spoil] : unreadable) {
        // Each change is made on a fresh copy of the sound marker, so each check breaks only the
        // one rule named.
        Marker spoiled = marker;
        spoil(spoiled);
        EXPECT_FALSE(update_marker::Text(spoiled, why)) << name;
    }
}

// ---- Markers read from their file ----

class UpdateMarkerFile : public corvalo_testing::PrefixTest {
protected:
    // The marker lies in the test's prefix folder; each step of a test removes it before the next
    // kind is made.
    fs::path Path() const { return prefix() / "BackUp.pending"; }
    // ReadFrom is expected to fail here; the reason comes back as UTF-8 for exact or substring
    // checks.
    std::string ReadWhy() const {
        Marker marker;
        std::wstring why;
        EXPECT_FALSE(update_marker::ReadFrom(Path(), marker, why));
        return sys::WideToUtf8(why);
    }
};

TEST_F(UpdateMarkerFile, WhatIsNoMarkerFileIsCorruptWithoutBeingRead) {
    ASSERT_EQ(::mkfifo(Path().c_str(), 0600), 0);
    EXPECT_EQ(ReadWhy(), "it is no regular file");  // a FIFO is not waited on
    fs::remove(Path());
    fs::create_directory(Path());
    EXPECT_EQ(ReadWhy(), "it is a folder");
    fs::remove(Path());
    // The link points at /dev/zero, which never ends when read; the link is refused for what it
    // is, not followed.
    fs::create_symlink("/dev/zero", Path());
    EXPECT_EQ(ReadWhy(), "it is a symbolic link");
    fs::remove(Path());
    // Sparse: only the first bytes are read before the size refuses it.
    std::ofstream(Path()) << Written("apply", "99999", {});
    // 100 << 30 is 107374182400 bytes, far beyond what a count of 99999 allows, so the size alone
    // refuses it.
    fs::resize_file(Path(), 100ULL << 30);
    EXPECT_NE(ReadWhy().find("larger than its entry count allows"), std::string::npos);
    fs::remove(Path());
    // With nothing at the path, the failure is in opening it.
    EXPECT_NE(ReadWhy().find("it cannot be opened"), std::string::npos);
}

// A corrupt marker as large as its count allows is told by its first bad line, and
// judged without being held: sparse, its first lines and then NULs up to that size (no
// disk used); dense, one entry of 255 bytes more than its count. What reading it holds
// at once stays far below its size (a line, a block of the file, a bit per stated entry).
TEST_F(UpdateMarkerFile, ALargeCorruptMarkerIsToldByItsFirstBadLineWithoutBeingHeld) {
    std::string nuls;
    // Eighty copies of the four-character escape "\x00": the reason shows NUL bytes escaped and
    // quotes only the start of a long bad line, then "...".
    for (int i = 0; i < 80; ++i) nuls += "\\x00";
    struct LargeCase {
        const char* name;
        std::size_t count;
        bool dense;
        std::string why;
    };
    const LargeCase cases[] = {
        {"sparse", update_marker::kMaxEntries, false, "line 4 is not an entry: \"" + nuls + "\"..."},
        {"dense", 131072, true, "it holds more entries than its entry count (131072)"},
    };
    for (const LargeCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Binary mode writes "\n" unchanged; the inner scope closes the stream so the file is
            // complete before it is resized or read.
            std::ofstream out(Path(), std::ios::binary);
            out << Written("apply", std::to_string(c.count), {});
            const std::string entry = std::string(255, 'a') + "\n";
            // i <= count writes count + 1 entries.
            for (std::size_t i = 0; c.dense && i <= c.count; ++i) out << entry;
        }
        // Bound(count) is the largest size a marker with this count may have; resize_file fills it
        // with zeros without writing them.
        if (!c.dense) fs::resize_file(Path(), update_marker::Bound(c.count));
        // Peak allocation is measured only where the counter is available; elsewhere only the
        // reason is checked.
        const bool counted = corvalo_testing::AllocationPeak::Available();
        if (counted) corvalo_testing::AllocationPeak::Start();
        EXPECT_EQ(ReadWhy(), c.why);
        if (counted) {
            // Under 1 MiB held at once, against files of tens of MiB and more.
            EXPECT_LT(corvalo_testing::AllocationPeak::Stop(), 1 << 20) << "bytes held at once";
        }
        fs::remove(Path());
    }
}

// A marker is judged before it is read for its entries; one that changes in between
// (in its first lines, in an entry, in its size) is corrupt, not read half old.
TEST_F(UpdateMarkerFile, AMarkerThatChangesWhileItIsReadIsCorrupt) {
    // A sound rollback marker: two entries and a kept record for entry 0.
    const std::string sound = Written("rollback", "2", {"a.txt", "b.txt", "\tkept 0 1 2"});
    // "apple" over the first bytes turns the phase "rollback" into "appleack"; "..\ab" over
    // "a.txt" makes an entry that leaves the folder; truncating to 20 bytes cuts the marker inside
    // its first lines.
    const std::vector<std::pair<const char*, std::function<void(int)>>> changes = {
        {"first lines", [](int fd) { ASSERT_EQ(::pwrite(fd, "apple", 5, 0), 5); }},
        {"an entry",
         [&sound](int fd) { ASSERT_EQ(::pwrite(fd, "..\\ab", 5, static_cast<off_t>(sound.find("a.txt"))), 5); }},
        {"size", [](int fd) { ASSERT_EQ(::ftruncate(fd, 20), 0); }},
    };
    const fs::path fifo = prefix() / "resume.fifo";
    const std::wstring signal = L"C:\\judged.signal";
    // With these variables the reader stops at "marker:judged": it makes the signal file, then
    // waits on the FIFO until a writer opens it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::setenv("CORVALO_UPDATE_HOLD_AT", "marker:judged", 1);
    ::setenv("CORVALO_UPDATE_HOLD_SIGNAL", sys::WideToUtf8(signal).c_str(), 1);
    ::setenv("CORVALO_UPDATE_HOLD_RESUME", fifo.c_str(), 1);
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        std::ofstream(Path(), std::ios::binary) << sound;
        // Removed before each round, so a signal left from the last round cannot pass for this
        // hold.
        sys::DeleteFile(signal);
        Marker marker;
        std::wstring why;
        bool read = true;
        // ReadFrom runs on its own thread because it stops at the hold; read starts true, so false
        // can only come from the reader.
        std::thread reader([&] { read = update_marker::ReadFrom(Path(), marker, why); });
        const bool held =
            corvalo_testing::WaitUntil([&] { return sys::ToHostPath(signal) && fs::exists(*sys::ToHostPath(signal)); });
        EXPECT_TRUE(held) << "the reader stops between judging and reading";
        if (held) {
            // No O_TRUNC, so only the bytes the change writes, or the size it sets, differ.
            const int fd = ::open(Path().c_str(), O_WRONLY | O_CLOEXEC);
            change(fd);
            ::close(fd);
            ::close(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));  // the reader goes on
        }
        // Joined even when the hold never came, so the thread never outlives the locals it
        // captures.
        reader.join();
        EXPECT_FALSE(read);
        // Every kind of change gives this same reason.
        EXPECT_EQ(sys::WideToUtf8(why), "it changed while it was read");
    }
    // Cleared so later tests in this process read markers without stopping.
    for (const char* name : {"CORVALO_UPDATE_HOLD_AT", "CORVALO_UPDATE_HOLD_SIGNAL", "CORVALO_UPDATE_HOLD_RESUME"})
        ::unsetenv(name);
}

TEST_F(UpdateMarkerFile, AWrittenMarkerIsReadFromItsFile) {
    const std::wstring path = L"C:\\BackUp.pending";
    Marker marker = Expected(L"rollback", 2, {L"a.txt", L"b.txt"}, {std::nullopt, FileId{3, 4}});
    std::wstring why;
    // Write takes a Windows-style path and ReadFrom a host path, so the marker makes the round
    // trip through a real file.
    ASSERT_TRUE(update_marker::Write(path, marker, why)) << sys::WideToUtf8(why);
    Marker read;
    ASSERT_TRUE(update_marker::ReadFrom(*sys::ToHostPath(path), read, why)) << sys::WideToUtf8(why);
    EXPECT_EQ(read, marker);
}

}  // namespace
}  // namespace update_marker_test
