// Windows path <-> host path: the table of rules every path of the programs goes through.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "sys/debug.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/prefix.h"
#include "sys/text.h"
#include "sys/wintypes.h"
#include "testing/prefix_fixture.h"

namespace fs = std::filesystem;

class PathTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        fs::create_directories(prefix() / "drive_c" / "Foo");
        std::ofstream(prefix() / "drive_c" / "Foo" / "Bar.txt") << "x";
        fs::create_directories(prefix() / "drive_c" / "Ünï");
        std::ofstream(prefix() / "drive_c" / "Ünï" / "文件.txt") << "x";
        fs::create_directories(prefix() / "ddrive" / "Data");
        fs::create_symlink("../ddrive", prefix() / "dosdevices" / "d:");
    }
    fs::path C(const fs::path& rel) const { return prefix() / "drive_c" / rel; }
};

TEST_F(PathTest, WindowsToHostTable) {
    struct Case {
        std::wstring in;
        fs::path want;  // relative to the prefix, or absolute for Z:
    };
    const Case cases[] = {
        {L"C:\\Foo\\Bar.txt", "drive_c/Foo/Bar.txt"},
        {L"c:/foo/BAR.TXT", "drive_c/Foo/Bar.txt"},                // other separator, other case
        {L"C:\\foo/bar.txt", "drive_c/Foo/Bar.txt"},               // mixed separators
        {L"C:\\\\Foo\\\\\\Bar.txt", "drive_c/Foo/Bar.txt"},        // doubled separators
        {L"\\\\?\\C:\\Foo\\Bar.txt", "drive_c/Foo/Bar.txt"},       // long-path prefix dropped
        {L"C:\\Foo\\..\\FOO\\.\\bar.TXT", "drive_c/Foo/Bar.txt"},  // . and .. folded
        {L"C:\\FOO\\new.txt", "drive_c/Foo/new.txt"},              // missing name kept as written
        {L"C:\\foo\\Missing\\Deeper", "drive_c/Foo/Missing/Deeper"},
        {L"c:\\üNÏ\\文件.TXT", "drive_c/Ünï/文件.txt"},  // case beyond ASCII
        {L"C:\\", "drive_c"},
        {L"C:", "drive_c"},                         // current folder of C: is its root here
        {L"D:\\data\\x.bin", "ddrive/Data/x.bin"},  // further drive via dosdevices
        {L"d:/", "ddrive"},
        {L"Z:\\etc\\hostname", "/etc/hostname"},
        {L"z:\\", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sys::WideToUtf8(c.in));
        auto host = sys::ToHostPath(c.in);
        ASSERT_TRUE(host.has_value());
        fs::path want = c.want.is_absolute() ? c.want : prefix() / c.want;
        EXPECT_EQ(host->lexically_normal(), want.lexically_normal());
    }
}

TEST_F(PathTest, InvalidPathsAreErrors) {
    struct Case {
        std::wstring in;
        sys::DWORD error;
    };
    const Case cases[] = {
        {L"C:\\..", sys::ERROR_BAD_PATHNAME},  // never above the root: an error, not a clamp
        {L"C:\\Foo\\..\\..\\Windows", sys::ERROR_BAD_PATHNAME},
        {L"Z:\\..\\etc", sys::ERROR_BAD_PATHNAME},
        {L"\\\\?\\C:\\..\\x", sys::ERROR_BAD_PATHNAME},
        {L"", sys::ERROR_PATH_NOT_FOUND},
        {L"Q:\\nothing", sys::ERROR_PATH_NOT_FOUND},  // no such drive
        {L"C:\\a|b", sys::ERROR_INVALID_NAME},
        {L"C:\\a\\b*.txt", sys::ERROR_INVALID_NAME},
        {L"C:\\a:stream", sys::ERROR_INVALID_NAME},
        {L"\\\\server\\share\\x", sys::ERROR_BAD_PATHNAME},  // no network shares
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sys::WideToUtf8(c.in));
        sys::SetLastError(0);
        EXPECT_FALSE(sys::ToHostPath(c.in).has_value());
        EXPECT_EQ(sys::GetLastError(), c.error);
    }
}

TEST_F(PathTest, RelativePathsUseTheCurrentFolder) {
    ASSERT_TRUE(sys::SetCurrentDirectory(L"c:\\foo"));
    EXPECT_EQ(sys::GetCurrentDirectory(), L"C:\\Foo");
    EXPECT_EQ(fs::current_path(), C("Foo"));
    EXPECT_EQ(*sys::ToHostPath(L"bar.txt"), C("Foo/Bar.txt"));
    EXPECT_EQ(*sys::ToHostPath(L".\\bar.txt"), C("Foo/Bar.txt"));
    EXPECT_EQ(*sys::ToHostPath(L"C:bar.txt"), C("Foo/Bar.txt"));  // drive-relative on the current drive
    EXPECT_EQ(*sys::ToHostPath(L"..\\x"), C("x"));
    EXPECT_EQ(*sys::ToHostPath(L"\\x"), C("x"));                     // root of the current drive
    EXPECT_EQ(*sys::ToHostPath(L"D:x"), prefix() / "ddrive" / "x");  // another drive: its root
    EXPECT_FALSE(sys::ToHostPath(L"..\\..\\x").has_value());
    EXPECT_EQ(sys::GetFullPathName(L"a\\..\\b\\.\\c.txt"), L"C:\\Foo\\b\\c.txt");
    EXPECT_EQ(sys::GetFullPathName(L"..\\..\\x"), L"");

    EXPECT_FALSE(sys::SetCurrentDirectory(L"C:\\Foo\\Bar.txt"));
    EXPECT_FALSE(sys::SetCurrentDirectory(L"C:\\NoSuch"));
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(sys::GetCurrentDirectory(), L"C:\\Foo");
}

TEST_F(PathTest, HostToWindowsTable) {
    std::wstring prefixZ = sys::ToWindowsPath(prefix());
    ASSERT_EQ(prefixZ.substr(0, 3), L"Z:\\");
    const std::pair<fs::path, std::wstring> cases[] = {
        {C("Foo/Bar.txt"), L"C:\\Foo\\Bar.txt"},
        {C(""), L"C:\\"},
        {C("Ünï/文件.txt"), L"C:\\Ünï\\文件.txt"},
        {prefix() / "ddrive" / "Data", L"D:\\Data"},
        {prefix() / "dosdevices" / "c:" / "Foo", L"C:\\Foo"},
        {"/etc/hostname", L"Z:\\etc\\hostname"},
        {"/", L"Z:\\"},
        {prefix() / "registry", prefixZ + L"\\registry"},  // inside the prefix but on no drive
    };
    for (const auto& [host, want] : cases) {
        SCOPED_TRACE(host.string());
        EXPECT_EQ(sys::ToWindowsPath(host), want);
        EXPECT_EQ(fs::weakly_canonical(*sys::ToHostPath(want)), fs::weakly_canonical(host));
    }
    // Relative host paths are taken from the host's current folder.
    fs::current_path(C("Foo"));
    EXPECT_EQ(sys::ToWindowsPath("Bar.txt"), L"C:\\Foo\\Bar.txt");
}

TEST(PathStrings, CombineParentFileName) {
    const std::tuple<std::wstring, std::wstring, std::wstring> combine[] = {
        {L"C:\\a", L"b.txt", L"C:\\a\\b.txt"},
        {L"C:\\a\\", L"b.txt", L"C:\\a\\b.txt"},
        {L"C:\\a", L"\\b", L"C:\\a\\b"},
        {L"C:\\", L"b", L"C:\\b"},
        {L"", L"b", L"b"},
        {L"C:\\a", L"", L"C:\\a"},
        {L"C:\\a", L"D:\\b", L"D:\\b"},
    };
    for (const auto& [dir, name, want] : combine) EXPECT_EQ(sys::PathCombine(dir, name), want);

    const std::tuple<std::wstring, std::wstring, std::wstring> split[] = {
        // path, parent, file name
        {L"C:\\a\\b.txt", L"C:\\a", L"b.txt"},
        {L"C:\\a", L"C:\\", L"a"},
        {L"C:\\", L"C:\\", L""},
        {L"C:/a/b", L"C:/a", L"b"},
        {L"b.txt", L"", L"b.txt"},
        {L"C:b.txt", L"C:\\", L"b.txt"},
    };
    for (const auto& [path, parent, file] : split) {
        EXPECT_EQ(sys::PathParent(path), parent) << sys::WideToUtf8(path);
        EXPECT_EQ(sys::PathFileName(path), file) << sys::WideToUtf8(path);
    }
}

// Moving n files into one folder (each target name is new, so it is looked up without
// regard to case) lists the folder a fixed number of times, not once per file; and the
// names stay right through moves, deletions and creations made meanwhile. (A small
// folder is also read once more after the clock tick of a change of this process: how
// often that happens depends on the machine's speed alone, so those reads are counted
// apart; there is at most one for each change.)
TEST_F(PathTest, NewNamesInOneFolderDoNotRelistIt) {
    ASSERT_TRUE(sys::CreateDirectory(L"C:\\From"));
    ASSERT_TRUE(sys::CreateDirectory(L"C:\\Into"));
    constexpr int kFiles = 400;
    for (int i = 0; i < kFiles; ++i) std::ofstream((C("From") / "f") += std::to_string(i)) << i;
    const std::uint64_t before = sys::FolderReadsForTest();
    const std::uint64_t settleBefore = sys::FolderSettleReadsForTest();
    auto reads = [&] { return sys::FolderReadsForTest() - before - (sys::FolderSettleReadsForTest() - settleBefore); };
    std::uint64_t probesBefore = sys::EntryProbesForTest();
    for (int i = 0; i < kFiles; ++i) {
        std::wstring n = std::to_wstring(i);
        ASSERT_TRUE(sys::MoveFile(L"C:\\From\\f" + n, L"C:\\Into\\Moved" + n + L".TXT")) << i;
    }
    EXPECT_LT(reads(), 10u);
    EXPECT_LE(sys::FolderSettleReadsForTest() - settleBefore, static_cast<std::uint64_t>(kFiles));
    // A move looks at its source, the target's folder before and after: not at every
    // component of both paths, nor at both ends twice.
    // (And one more for each time the folder is read.)
    EXPECT_LE(sys::EntryProbesForTest() - probesBefore, 3u * kFiles + (sys::FolderReadsForTest() - before));
    // Other spellings find what the moves made, and what was deleted is gone.
    EXPECT_EQ(C("Into") / "Moved7.TXT", sys::ToHostPath(L"C:\\INTO\\moved7.txt"));
    ASSERT_TRUE(sys::DeleteFile(L"C:\\Into\\moved8.txt"));
    EXPECT_EQ(C("Into") / "moved8.txt", sys::ToHostPath(L"C:\\Into\\moved8.txt"));
    // A case-only rename, and a second spelling made beside the first.
    ASSERT_TRUE(sys::MoveFile(L"C:\\Into\\moved9.txt", L"C:\\Into\\MOVED9.txt"));
    EXPECT_EQ(C("Into") / "MOVED9.txt", sys::ToHostPath(L"C:\\Into\\moved9.TXT"));
    ASSERT_TRUE(sys::CopyFile(L"C:\\Into\\Moved7.TXT", L"C:\\From\\x", false));
    ASSERT_TRUE(sys::CreateDirectory(L"C:\\Into\\Sub"));
    EXPECT_EQ(C("Into") / "Sub", sys::ToHostPath(L"C:\\Into\\SUB"));
    ASSERT_TRUE(sys::RemoveDirectory(L"C:\\Into\\sub"));
    EXPECT_EQ(C("Into") / "sUb", sys::ToHostPath(L"C:\\Into\\sUb"));
    EXPECT_LT(reads(), 10u);
}

// Changes made by anyone (here straight on the host, past the layer) show in the next
// look-up of an indexed folder without listing it again, however far apart in time the
// changes and the look-ups come; names outside ASCII fold as Windows folds them.
TEST_F(PathTest, ChangesMadeElsewhereShowWithoutRelistingTheFolder) {
    ASSERT_TRUE(sys::CreateDirectory(L"C:\\Music"));
    // A big folder (small ones are simply read again).
    for (int i = 0; i < 1200; ++i) std::ofstream(C("Music") / ("song" + std::to_string(i) + ".mp3")) << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(C("Music") / "song1.mp3", sys::ToHostPath(L"C:\\Music\\SONG1.MP3"));
    std::uint64_t before = sys::FolderReadsForTest();
    struct Case {
        std::string onDisk;
        std::wstring asked;
    };
    const Case cases[] = {
        {"Foreign.TXT", L"foreign.txt"},
        {"Привет.mp3", L"ПРИВЕТ.MP3"},
        {"Café Noir.mp3", L"CAFÉ NOIR.MP3"},
        {"straße.mp3", L"STRASSE.MP3"},  // no full case mapping: not the same name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.onDisk);
        // A change of this process and the clock tick after it, then one from elsewhere.
        ASSERT_TRUE(sys::MoveFile(L"C:\\Music\\song1.mp3", L"C:\\Music\\song1b.mp3"));
        ASSERT_TRUE(sys::MoveFile(L"C:\\Music\\song1b.mp3", L"C:\\Music\\song1.mp3"));
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::ofstream(C("Music") / fs::u8path(c.onDisk)) << "x";
        bool same = c.onDisk != "straße.mp3";
        fs::path want = C("Music") / (same ? fs::u8path(c.onDisk) : fs::path(sys::WideToUtf8(c.asked)));
        EXPECT_EQ(want, sys::ToHostPath(L"C:\\Music\\" + c.asked));
        // Taken away from elsewhere: the look-up no longer finds it.
        fs::remove(C("Music") / fs::u8path(c.onDisk));
        EXPECT_EQ(C("Music") / sys::WideToUtf8(c.asked), sys::ToHostPath(L"C:\\Music\\" + c.asked));
    }
    EXPECT_EQ(0u, sys::FolderReadsForTest() - before);
}

// A big folder's index follows far more removals and additions than it held names, with
// two spellings of one name side by side, without listing the folder again: every name
// is found in every spelling asked, the smallest spelling on disk when there are two, and
// none that is gone.
TEST_F(PathTest, ABigFolderIndexFollowsEveryChangeOfItsNames) {
    ASSERT_TRUE(sys::CreateDirectory(L"C:\\Big"));
    const fs::path dir = C("Big");
    constexpr int kNames = 1500;
    for (int i = 0; i < kNames; ++i) std::ofstream(dir / ("name" + std::to_string(i) + ".txt")) << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(dir / "name1.txt", sys::ToHostPath(L"C:\\BIG\\NAME1.TXT"));
    const std::uint64_t before = sys::FolderReadsForTest();
    // Each name goes; an even one comes back in capitals, every third in its old
    // spelling (so a name both even and a third has two).
    for (int i = 0; i < kNames; ++i) {
        const std::string n = std::to_string(i);
        fs::remove(dir / ("name" + n + ".txt"));
        if (i % 2 == 0) std::ofstream(dir / ("NAME" + n + ".TXT")) << i;
        if (i % 3 == 0) std::ofstream(dir / ("name" + n + ".txt")) << i;
    }
    for (int i = 0; i < kNames; ++i) {
        const std::string n = std::to_string(i);
        const std::string asked = "Name" + n + ".Txt";
        const fs::path want = dir / (i % 2 == 0 ? "NAME" + n + ".TXT" : i % 3 == 0 ? "name" + n + ".txt" : asked);
        ASSERT_EQ(want, sys::ToHostPath(L"C:\\Big\\" + sys::Utf8ToWide(asked))) << i;
    }
    EXPECT_EQ(0u, sys::FolderReadsForTest() - before);
}

// A path whose linked component is switched to another folder: the index of the new
// folder follows the new folder's changes, and none of the old one's.
TEST_F(PathTest, AFolderReachedThroughASwitchedLinkIsWatchedAnew) {
    for (const char* side : {"SideA", "SideB"}) {
        fs::create_directories(C(side) / "Big");
        // Big enough to be watched rather than read again.
        for (int i = 0; i < 1100; ++i) std::ofstream((C(side) / "Big" / "n") += std::to_string(i)) << i;
    }
    fs::create_directory_symlink("SideA", C("Link"));
    EXPECT_EQ(C("Link") / "Big" / "n1", sys::ToHostPath(L"C:\\Link\\Big\\N1"));
    fs::create_directory_symlink("SideB", C("Link.new"));
    fs::rename(C("Link.new"), C("Link"));
    EXPECT_EQ(C("Link") / "Big" / "n2", sys::ToHostPath(L"C:\\Link\\Big\\N2"));
    // Made straight on the host, one in each folder.
    std::ofstream(C("SideB") / "Big" / "fresh.txt") << "b";
    std::ofstream(C("SideA") / "Big" / "ghost.txt") << "a";
    EXPECT_EQ(C("Link") / "Big" / "fresh.txt", sys::ToHostPath(L"C:\\Link\\Big\\FRESH.TXT"));
    EXPECT_EQ(C("Link") / "Big" / "GHOST.TXT", sys::ToHostPath(L"C:\\Link\\Big\\GHOST.TXT"));
    fs::remove(C("SideB") / "Big" / "n3");
    EXPECT_EQ(C("Link") / "Big" / "N3", sys::ToHostPath(L"C:\\Link\\Big\\N3"));
}

// Other processes rename names of a big watched folder back and forth between two
// spellings as fast as they can, while this one moves files in under a third spelling
// of the same names. Between two moves the others rename so often that the kernel's
// queue of folder events overflows, so each move's look-up lists the folder afresh
// while the renames go on, and such a listing can miss a name being renamed. No move
// may then take the third spelling as a new name, which would leave a lasting second
// spelling beside the first. Timing decides what a listing misses, so this shows that
// none of K rounds made such a twin, not that no timing can. A move whose look-up
// cannot get a listing that no rename overlapped fails as busy (a sharing violation,
// with a line on the debugger output) rather than take the name for a new one. (A move
// may still meet a rename of the same name between its look-up and its own rename: the
// host has no rename that refuses a name in another case, and the other side's rename
// then replaces what the move made; those are counted, not failed.)
TEST_F(PathTest, RenameStormNeverGetsACaseTwin) {
    ASSERT_TRUE(sys::CreateDirectory(L"C:\\Storm"));
    ASSERT_TRUE(sys::CreateDirectory(L"C:\\Parts"));
    std::mutex logMutex;
    std::size_t busyLines = 0;
    sys::SetDebugOutputSink([&](const std::wstring& line) {
        std::lock_guard lock(logMutex);
        busyLines += line.find(L"kept changing while it was listed") != std::wstring::npos;
    });
    const fs::path dir = C("Storm");
    for (int i = 0; i < 2300; ++i) std::ofstream(dir / ("filler" + std::to_string(i))) << i;
    constexpr int kNames = 8;
    for (int n = 0; n < kNames; ++n) std::ofstream(dir / ("storm_" + std::to_string(n) + ".mp3")) << n;
    std::atomic<bool> stop{false};
    std::atomic<long> renames{0};
    auto storm = [&](int first) {
        std::vector<bool> upper(kNames, false);
        while (!stop) {
            for (int n = first; n < kNames; n += 2) {
                const std::string lower = "storm_" + std::to_string(n) + ".mp3";
                const std::string capital = "STORM_" + std::to_string(n) + ".MP3";
                const fs::path from = dir / (upper[n] ? capital : lower), to = dir / (upper[n] ? lower : capital);
                if (::rename(from.c_str(), to.c_str()) == 0) upper[n] = !upper[n];
                if (++renames % 1000 == 0) renames.notify_all();
            }
        }
    };
    std::thread even(storm, 0), odd(storm, 1);
    // Two events a rename: more than the kernel queues by default (16384).
    constexpr long kRenamesBetweenMoves = 10000;
    constexpr int kRounds = 60;
    int twins = 0, refused = 0, busy = 0, replaced = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::string n = std::to_string(round % kNames);
        ASSERT_TRUE(sys::WriteFile(L"C:\\Parts\\download.part", "d"));
        const long target = renames + kRenamesBetweenMoves;
        for (long seen = renames; seen < target; seen = renames) renames.wait(seen);
        if (!sys::MoveFile(L"C:\\Parts\\download.part", L"C:\\Storm\\Storm_" + sys::Utf8ToWide(n) + L".mp3")) {
            const sys::DWORD error = sys::GetLastError();
            if (error == sys::ERROR_SHARING_VIOLATION) {
                ++busy;
            } else {
                ++refused;
                EXPECT_EQ(error, sys::ERROR_ALREADY_EXISTS);
            }
        } else if (fs::remove(dir / ("Storm_" + n + ".mp3"))) {
            ++twins;
        } else {
            ++replaced;
        }
    }
    stop = true;
    even.join();
    odd.join();
    sys::SetDebugOutputSink(nullptr);
    EXPECT_EQ(twins, 0) << refused << " refused, " << busy << " busy, " << replaced << " replaced by the other side";
    EXPECT_EQ(busyLines, static_cast<std::size_t>(busy)) << "one line for each move found busy";
    RecordProperty("moves", std::to_string(kRounds - refused - busy));
    RecordProperty("refused", refused);
    RecordProperty("busy", busy);
    RecordProperty("replaced", replaced);
}

// Other threads rename the names of a small folder back and forth without a pause, so
// no listing of the folder is ever free of a change. A new name moved into it is never
// taken as new on the strength of such a listing (it might be a name being renamed): the
// move fails as busy, a sharing violation with a line on the debugger output, and its
// source stays where it was.
TEST_F(PathTest, ANewNameInAFolderWhoseListingNeverSettlesIsBusy) {
    ASSERT_TRUE(sys::CreateDirectory(L"C:\\Churn"));
    ASSERT_TRUE(sys::CreateDirectory(L"C:\\Parts"));
    const fs::path dir = C("Churn");
    constexpr int kNames = 400;
    for (int i = 0; i < kNames; ++i) std::ofstream(dir / ("churn" + std::to_string(i))) << i;
    std::mutex logMutex;
    std::size_t busyLines = 0;
    sys::SetDebugOutputSink([&](const std::wstring& line) {
        std::lock_guard lock(logMutex);
        busyLines += line.find(L"kept changing while it was listed") != std::wstring::npos;
    });
    std::atomic<bool> stop{false};
    auto churn = [&](int first) {
        std::vector<bool> upper(kNames, false);
        while (!stop) {
            for (int i = first; i < kNames; i += 2) {
                const std::string lower = "churn" + std::to_string(i), capital = "CHURN" + std::to_string(i);
                const fs::path from = dir / (upper[i] ? capital : lower), to = dir / (upper[i] ? lower : capital);
                if (::rename(from.c_str(), to.c_str()) == 0) upper[i] = !upper[i];
            }
        }
    };
    std::thread even(churn, 0), odd(churn, 1);
    // A listing may still come out whole now and then (the renamers were not running):
    // the move then succeeds, rightly. Tried until one is found busy.
    int busy = 0, moved = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int i = 0; busy == 0 && std::chrono::steady_clock::now() < deadline; ++i) {
        const std::wstring n = std::to_wstring(i);
        ASSERT_TRUE(sys::WriteFile(L"C:\\Parts\\part" + n, "p"));
        if (sys::MoveFile(L"C:\\Parts\\part" + n, L"C:\\Churn\\Arrived" + n)) {
            ++moved;
            continue;
        }
        EXPECT_EQ(sys::GetLastError(), sys::ERROR_SHARING_VIOLATION);
        EXPECT_TRUE(fs::exists(C("Parts") / ("part" + std::to_string(i)))) << "the source stays";
        ++busy;
    }
    stop = true;
    even.join();
    odd.join();
    sys::SetDebugOutputSink(nullptr);
    EXPECT_EQ(busy, 1) << moved << " moved before";
    EXPECT_EQ(busyLines, 1u);
}

TEST_F(PathTest, HostToWindowsFollowsDriveLinksAsTheyChange) {
    fs::create_directories(prefix() / "edrive");
    EXPECT_EQ(L'Z', sys::ToWindowsPath(prefix() / "edrive" / "a")[0]);
    fs::create_symlink("../edrive", prefix() / "dosdevices" / "e:");
    EXPECT_EQ(L"E:\\a", sys::ToWindowsPath(prefix() / "edrive" / "a"));
    fs::remove(prefix() / "dosdevices" / "e:");
    EXPECT_EQ(L'Z', sys::ToWindowsPath(prefix() / "edrive" / "a")[0]);
}
