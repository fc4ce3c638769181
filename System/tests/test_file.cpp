// File operations on Windows paths, with the results and error numbers Windows gives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "move_race.h"
#include "run_child.h"
#include "sys/debug.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/prefix.h"
#include "sys/process.h"
#include "sys/text.h"
#include "testing/prefix_fixture.h"

namespace fs = std::filesystem;
using namespace sys;

namespace {

// Reads a host file whole, in binary. A file that cannot be opened yields an empty string.
std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

// Each test starts with C:\Work holding a.txt ("alpha"), b.txt ("bravo") and an empty folder Sub.
class FileTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        ASSERT_TRUE(CreateDirectories(L"C:\\Work\\Sub"));
        ASSERT_TRUE(WriteFile(L"C:\\Work\\a.txt", "alpha"));
        ASSERT_TRUE(WriteFile(L"C:\\Work\\b.txt", "bravo"));
    }
    // Dereferences the optional without a check, so it is only for paths that map to the host.
    fs::path Host(const std::wstring& w) { return *ToHostPath(w); }
};

TEST_F(FileTest, MoveRefusesAnExistingTarget) {
    // The target differs from b.txt only in case and still counts as existing, because names are
    // compared case-insensitively.
    EXPECT_FALSE(MoveFile(L"C:\\Work\\a.txt", L"C:\\work\\B.TXT"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(*ReadFile(L"C:\\Work\\a.txt"), "alpha");
    EXPECT_EQ(*ReadFile(L"C:\\Work\\b.txt"), "bravo");
    // A folder as target is refused the same way.
    EXPECT_FALSE(MoveFile(L"C:\\Work\\a.txt", L"C:\\Work\\Sub"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    EXPECT_TRUE(MoveFile(L"C:\\Work\\a.txt", L"C:\\Work\\Sub\\c.txt"));
    EXPECT_FALSE(PathExists(L"C:\\Work\\a.txt"));
    EXPECT_EQ(*ReadFile(L"C:\\Work\\Sub\\c.txt"), "alpha");

    EXPECT_FALSE(MoveFile(L"C:\\Work\\missing.txt", L"C:\\Work\\d.txt"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A missing source gives ERROR_FILE_NOT_FOUND. A missing folder in the target gives
    // ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(MoveFile(L"C:\\Work\\b.txt", L"C:\\NoFolder\\d.txt"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    // Renaming to another case of the same name is a rename, not a clash.
    EXPECT_TRUE(MoveFile(L"C:\\Work\\b.txt", L"C:\\Work\\B.txt"));
    // Checked on the host, where the spelling really changed.
    EXPECT_TRUE(fs::exists(prefix() / "drive_c/Work/B.txt"));
    EXPECT_FALSE(fs::exists(prefix() / "drive_c/Work/b.txt"));

    ASSERT_TRUE(WriteFile(L"C:\\Work\\e.txt", "echo"));
    // MoveFileReplace overwrites. The result is read back as b.txt, which finds the entry now
    // spelled B.txt.
    EXPECT_TRUE(MoveFileReplace(L"C:\\Work\\e.txt", L"C:\\Work\\B.txt"));
    EXPECT_EQ(*ReadFile(L"C:\\Work\\b.txt"), "echo");
    // A folder as the replacement target is refused with ERROR_ACCESS_DENIED, not
    // ERROR_ALREADY_EXISTS.
    EXPECT_FALSE(MoveFileReplace(L"C:\\Work\\b.txt", L"C:\\Work\\Sub"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// Two processes, or two threads of one, move files into one folder, one side under
// "nameN.txt" and the other under "NAMEN.TXT", the two moves of each N at the same moment:
// for each N exactly one move succeeds and the other is refused as an existing name, and
// the folder never holds both spellings.
TEST_F(FileTest, RacingMovesNeverMakeTwoSpellingsOfOneName) {
    // Each side moves kPairs files, so a round ends with 2000 moves and 2000 refusals when every
    // pair splits one and one.
    constexpr int kPairs = 2000;
    const std::string mover = corvalo_testing::HelperPath("helper_mover").string();
    for (const bool processes : {true, false}) {
        SCOPED_TRACE(processes ? "two processes" : "two threads");
        // Each round gets a prefix root of its own, so the thread round does not start among the
        // process round's files.
        SetPrefixRoot(prefix() / (processes ? "processes" : "threads"));
        for (const wchar_t* folder : {L"C:\\Race", L"C:\\FromLower", L"C:\\FromUpper"}) {
            ASSERT_TRUE(CreateDirectory(folder));
        }
        for (const char* folder : {"FromLower", "FromUpper"}) {
            // Both source folders hold f0 to f1999, each file holding its number.
            for (int i = 0; i < kPairs; ++i) std::ofstream(PrefixDriveC() / folder / ("f" + std::to_string(i))) << i;
        }
        std::uint32_t arrivals = 0;  // the threads' count; the processes keep theirs in a mapping
        // Starts one mover asynchronously and yields its output line. The thread side appends the
        // newline that the helper process prints, so both outputs parse the same way.
        auto start = [&](const char* from, const char* stem, const char* ext) {
            return std::async(std::launch::async, [=, &arrivals] {
                if (processes) {
                    return systest::RunChild(mover, {from, "C:\\Race", stem, ext, std::to_string(kPairs), "MoveRace"})
                        .out;
                }
                return systest::MoveInStep(Utf8ToWide(from), L"C:\\Race", Utf8ToWide(stem), Utf8ToWide(ext), kPairs,
                                           arrivals) +
                       "\n";
            });
        };
        auto lower = start("C:\\FromLower", "name", "txt");
        auto upper = start("C:\\FromUpper", "NAME", "TXT");
        const std::string lowerOut = lower.get(), upperOut = upper.get();
        // Each says "moved M refused 183 R" (ERROR_ALREADY_EXISTS), in any split.
        int moved = 0, refused = 0;
        for (const std::string& out : {lowerOut, upperOut}) {
            int m = -1, r = 0;
            // sscanf gives 1 when a side was never refused and the line ends after "moved M", and
            // 2 otherwise. The ASSERT_EQ then rebuilds the exact line, so any other text fails.
            const int fields = std::sscanf(out.c_str(), "moved %d refused 183 %d\n", &m, &r);
            ASSERT_GE(fields, 1) << out;
            ASSERT_EQ(out, fields == 1 ? "moved " + std::to_string(m) + "\n"
                                       : "moved " + std::to_string(m) + " refused 183 " + std::to_string(r) + "\n");
            moved += m;
            refused += r;
        }
        std::map<std::string, int> spellings;
        for (const auto& e : fs::directory_iterator(PrefixDriveC() / "Race")) {
            // Names are upper-cased, so "name5.txt" and "NAME5.TXT" land under one key. A key
            // counted twice is a pair that got both spellings.
            ++spellings[WideToUtf8(ToUpper(Utf8ToWide(e.path().filename().string())))];
        }
        int twins = 0;
        for (const auto& [name, n] : spellings) twins += n > 1;
        EXPECT_EQ(twins, 0) << lowerOut << upperOut;
        // With 2000 pairs, exactly one move per pair succeeded and one was refused, and 2000
        // distinct names remain.
        EXPECT_EQ(moved, kPairs);
        EXPECT_EQ(refused, kPairs);
        EXPECT_EQ(spellings.size(), static_cast<std::size_t>(kPairs));
    }
}

// Any process of the prefix can write the table of turns that moves take
// (run/.folder-moves): whatever it holds, a move goes on. A turn held by no live process
// is taken at once; one that a live process never gives back is taken over after the
// bounded wait, with a line; with something else in the table's place, moves go on
// without turns, with a line.
TEST_F(FileTest, MovesGoOnWhateverTheSharedTableOfTurnsHolds) {
    // A live process of the prefix that never moves anything.
    const std::wstring sleeper =
        L"\"" + ToWindowsPath(corvalo_testing::HelperPath("helper_proc_objects")) + L"\" sleep 600000";
    sys::STARTUPINFO si;
    sys::PROCESS_INFORMATION pi;
    // The sleeper's process id serves as the holder value for the live-process case. It is ended
    // only after all cases.
    ASSERT_TRUE(sys::CreateProcess(nullptr, sleeper.c_str(), nullptr, nullptr, 0, 0, nullptr, nullptr, &si, &pi));
    // Builds a table of 2048 uint32 values, 8192 bytes, with every even slot set to holder and
    // every odd slot zero.
    auto fill = [](std::uint32_t holder) {
        return [holder](const fs::path& table) {
            std::vector<std::uint32_t> turns(2 * 1024, 0);
            for (std::size_t i = 0; i < turns.size(); i += 2) turns[i] = holder;
            std::ofstream(table, std::ios::binary)
                .write(reinterpret_cast<const char*>(turns.data()), static_cast<std::streamsize>(turns.size() * 4));
        };
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        const wchar_t* line;  // said on the debugger output, or null
    } cases[] = {
        {"bytes-of-no-process", fill(0xFFFFFFFFu), nullptr},
        {"a-dead-process", fill(0x3FFFFFu), nullptr},
        {"a-live-process", fill(static_cast<std::uint32_t>(pi.dwProcessId)), L"too long; taken over"},
        {"a-fifo", [](const fs::path& table) { ASSERT_EQ(0, ::mkfifo(table.c_str(), 0600)); }, L"cannot be used"},
    };
    // Each case gets its own prefix root, so each table is planted fresh before that case's only
    // move.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetPrefixRoot(prefix() / c.name);
        c.plant(PrefixRunDir() / ".folder-moves");
        ASSERT_TRUE(CreateDirectory(L"C:\\Into"));
        ASSERT_TRUE(WriteFile(L"C:\\moved", "m"));
        std::vector<std::wstring> lines;
        // The sink is set only around the one move, so the lines counted come from it alone.
        SetDebugOutputSink([&](const std::wstring& line) { lines.push_back(line); });
        EXPECT_TRUE(MoveFile(L"C:\\moved", L"C:\\Into\\Moved")) << GetLastError();
        SetDebugOutputSink(nullptr);
        EXPECT_TRUE(fs::exists(prefix() / c.name / "drive_c" / "Into" / "Moved"));
        // When a case expects no line, c.line is null and nothing is counted. The check then
        // requires zero lines.
        const auto said = std::count_if(lines.begin(), lines.end(), [&](const std::wstring& l) {
            return c.line && l.find(c.line) != std::wstring::npos;
        });
        EXPECT_EQ(said, c.line ? 1 : 0);
    }
    // Ends the sleeper, waits up to 120 s for it, then closes both handles.
    sys::TerminateProcess(pi.hProcess, 9);
    sys::WaitForSingleObject(pi.hProcess, 120000);
    sys::CloseHandle(pi.hProcess);
    sys::CloseHandle(pi.hThread);
}

TEST_F(FileTest, HardLinkIsASecondNameOfTheSameFile) {
    // The new name comes first and the existing file second.
    EXPECT_TRUE(CreateHardLink(L"C:\\Work\\Sub\\a2.txt", L"C:\\Work\\a.txt"));
    EXPECT_EQ(*ReadFile(L"C:\\Work\\Sub\\a2.txt"), "alpha");
    struct stat one {
    }, two{};
    ASSERT_EQ(::stat(Host(L"C:\\Work\\a.txt").c_str(), &one), 0);
    ASSERT_EQ(::stat(Host(L"C:\\Work\\Sub\\a2.txt").c_str(), &two), 0);
    // Equal inode numbers show that the two names are one file, not a copy.
    EXPECT_EQ(one.st_ino, two.st_ino);
    // Replacing one name leaves the other with the old content.
    ASSERT_TRUE(WriteFile(L"C:\\Work\\new.txt", "new"));
    // The replacement puts another file under a.txt's name instead of writing into it. a2.txt
    // still names the old file, so it keeps "alpha".
    EXPECT_TRUE(MoveFileReplace(L"C:\\Work\\new.txt", L"C:\\Work\\a.txt"));
    EXPECT_EQ(*ReadFile(L"C:\\Work\\Sub\\a2.txt"), "alpha");

    EXPECT_FALSE(CreateHardLink(L"C:\\Work\\b.txt", L"C:\\Work\\a.txt"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateHardLink(L"C:\\Work\\c.txt", L"C:\\Work\\missing.txt"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(CreateHardLink(L"C:\\Work\\d", L"C:\\Work\\Sub"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FileTest, MoveAcrossFileSystemsCopiesThenDeletes) {
    // /dev/shm is a tmpfs of its own on the machines we test on.
    fs::path other = fs::path("/dev/shm") / ("corvalo-move-" + std::to_string(::getpid()));
    struct stat a, b;
    // Skips when /dev/shm is missing or on the same device as the prefix, since then no copy
    // across file systems would happen.
    if (::stat("/dev/shm", &b) != 0 || ::stat(prefix().c_str(), &a) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    fs::create_directories(other);
    std::wstring otherW = ToWindowsPath(other);

    ASSERT_TRUE(WriteFile(L"C:\\Work\\Sub\\inner.bin", std::string("\0\1\2", 3)));
    // A relative link inside Sub, to check that links are carried as links by the folder move.
    fs::create_symlink("inner.bin", Host(L"C:\\Work\\Sub\\link"));
    ::chmod(Host(L"C:\\Work\\a.txt").c_str(), 0640);

    EXPECT_TRUE(MoveFile(L"C:\\Work\\a.txt", otherW + L"\\a.txt"));
    EXPECT_FALSE(PathExists(L"C:\\Work\\a.txt"));
    EXPECT_EQ(Slurp(other / "a.txt"), "alpha");
    EXPECT_EQ(fs::status(other / "a.txt").permissions() & fs::perms::all, fs::perms(0640));

    // A whole folder is moved across file systems, with its binary file and its link.
    EXPECT_TRUE(MoveFile(L"C:\\Work\\Sub", otherW + L"\\Sub"));
    EXPECT_FALSE(PathExists(L"C:\\Work\\Sub"));
    EXPECT_EQ(Slurp(other / "Sub/inner.bin"), std::string("\0\1\2", 3));
    EXPECT_TRUE(fs::is_symlink(other / "Sub/link"));

    // An existing target is refused across file systems too, and nothing is lost.
    EXPECT_FALSE(MoveFile(L"C:\\Work\\b.txt", otherW + L"\\A.TXT"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(*ReadFile(L"C:\\Work\\b.txt"), "bravo");
    EXPECT_EQ(Slurp(other / "a.txt"), "alpha");

    // Replacing across file systems overwrites the target and removes the source.
    EXPECT_TRUE(MoveFileReplace(L"C:\\Work\\b.txt", otherW + L"\\a.txt"));
    EXPECT_EQ(Slurp(other / "a.txt"), "bravo");
    EXPECT_FALSE(PathExists(L"C:\\Work\\b.txt"));
    fs::remove_all(other);
}

TEST_F(FileTest, CopyAndItsFailIfExistsFlag) {
    // Setting the source 48 hours back makes the equal-time check meaningful, since a fresh copy
    // would otherwise carry about the same time anyway.
    fs::last_write_time(Host(L"C:\\Work\\a.txt"), fs::file_time_type::clock::now() - std::chrono::hours(48));
    // With the fail-if-exists flag the error is ERROR_FILE_EXISTS, unlike the ERROR_ALREADY_EXISTS
    // that MoveFile gives.
    EXPECT_FALSE(CopyFile(L"C:\\Work\\a.txt", L"C:\\Work\\B.txt", true));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(*ReadFile(L"C:\\Work\\b.txt"), "bravo");
    EXPECT_TRUE(CopyFile(L"C:\\Work\\a.txt", L"C:\\Work\\b.txt", false));
    EXPECT_EQ(*ReadFile(L"C:\\Work\\b.txt"), "alpha");
    // The copy keeps the source's last write time.
    EXPECT_EQ(fs::last_write_time(Host(L"C:\\Work\\b.txt")), fs::last_write_time(Host(L"C:\\Work\\a.txt")));
    EXPECT_TRUE(CopyFile(L"C:\\Work\\a.txt", L"C:\\Work\\Sub\\new.txt", true));
    EXPECT_EQ(*ReadFile(L"C:\\Work\\Sub\\new.txt"), "alpha");

    const std::tuple<std::wstring, std::wstring, DWORD> errors[] = {
        {L"C:\\Work\\none.txt", L"C:\\Work\\x.txt", ERROR_FILE_NOT_FOUND},
        {L"C:\\Work\\a.txt", L"C:\\NoFolder\\x.txt", ERROR_PATH_NOT_FOUND},
        {L"C:\\Work\\Sub", L"C:\\Work\\x.txt", ERROR_ACCESS_DENIED},
        {L"C:\\Work\\a.txt", L"C:\\Work\\Sub", ERROR_ACCESS_DENIED},
        {L"C:\\Work\\a.txt", L"C:\\WORK\\A.TXT", ERROR_SHARING_VIOLATION},  // onto itself: never truncated
    };
    // Every row is copied with the fail-if-exists flag off, so only the listed error can refuse
    // it.
    for (const auto& [from, to, error] : errors) {
        EXPECT_FALSE(CopyFile(from, to, false)) << WideToUtf8(from) << " -> " << WideToUtf8(to);
        EXPECT_EQ(GetLastError(), error) << WideToUtf8(from) << " -> " << WideToUtf8(to);
    }
    // Copying a.txt onto itself, spelled in other case, left its content intact.
    EXPECT_EQ(*ReadFile(L"C:\\Work\\a.txt"), "alpha");
}

// Only a regular file is read or copied: a FIFO without a writer, a socket, a device
// or a folder is refused at once with ERROR_ACCESS_DENIED, and nothing is left behind.
TEST_F(FileTest, OnlyRegularFilesAreReadOrCopied) {
    // A FIFO with no writer: opening it for reading blocks until a writer comes.
    ASSERT_EQ(::mkfifo(Host(L"C:\\Work\\pipe.mp3").c_str(), 0600), 0);
    const fs::path socketPath = Host(L"C:\\Work") / "sock.apk";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The length is checked before strcpy, so the path fits sun_path with its terminator.
    ASSERT_LT(socketPath.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The outcome of a call on another thread; should it wait all the same, a writer
    // ends the wait so that the test fails instead of hanging.
    const fs::path fifo = Host(L"C:\\Work\\pipe.mp3");
    // Waits up to 120 s. If the call is still running, opening the FIFO's write end without
    // blocking lets a reader stuck in open go on, so call.get() returns.
    auto outcome = [&fifo](std::future<std::pair<bool, DWORD>> call) {
        if (call.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            ADD_FAILURE() << "the call waits";
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
        return call.get();
    };
    const std::pair<bool, DWORD> refused{false, ERROR_ACCESS_DENIED};
    // The four kinds, in order: a FIFO, a bound socket, a device (/dev/null reached through a
    // Windows path), and a folder.
    const std::vector<std::wstring> sources = {L"C:\\Work\\pipe.mp3", ToWindowsPath(socketPath),
                                               ToWindowsPath("/dev/null"), L"C:\\Work\\Sub"};
    for (const std::wstring& source : sources) {
        SCOPED_TRACE(WideToUtf8(source));
        EXPECT_EQ(outcome(std::async(std::launch::async,
                                     [&] {
                                         const bool ok = CopyFile(source, L"C:\\Work\\copy", false);
                                         return std::make_pair(ok, GetLastError());
                                     })),
                  refused);
        // A refused copy must leave no destination behind.
        EXPECT_FALSE(PathExists(L"C:\\Work\\copy"));
        EXPECT_EQ(outcome(std::async(std::launch::async,
                                     [&] {
                                         const bool ok = ReadFile(source).has_value();
                                         return std::make_pair(ok, GetLastError());
                                     })),
                  refused);
    }
    ::close(listener);
    // A regular file is still copied and read, also through a link to it.
    ASSERT_EQ(::symlink(Host(L"C:\\Work\\a.txt").c_str(), Host(L"C:\\Work\\link.txt").c_str()), 0);
    // A symlink to a regular file is followed and copied as that file's content.
    EXPECT_TRUE(CopyFile(L"C:\\Work\\link.txt", L"C:\\Work\\copy", false));
    EXPECT_EQ(ReadFile(L"C:\\Work\\copy").value_or(""), "alpha");
}

// Files another user may have put in place of a small one: only a regular file of at
// most the limit is read, and nothing waits or reads without end.
TEST_F(FileTest, BoundedReadTakesOnlySmallRegularFiles) {
    const fs::path dir = Host(L"C:\\Work");
    // 64 bytes sits exactly at the limit used below; 65 bytes is one over it.
    std::ofstream(dir / "max", std::ios::binary) << std::string(64, 'x');
    std::ofstream(dir / "over", std::ios::binary) << std::string(65, 'x');
    std::ofstream(dir / "empty", std::ios::binary);
    ASSERT_EQ(::truncate((dir / "empty").c_str(), 0), 0);
    { std::ofstream sparse(dir / "sparse", std::ios::binary); }
    // An 8 GiB sparse file, which takes no disk space. Its size already passes the 1 MiB limit, so
    // it is refused without being read.
    ASSERT_EQ(::truncate((dir / "sparse").c_str(), 8LL << 30), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A link to /dev/zero, a device that never ends, tests that non-regular files are refused even
    // behind a link.
    ASSERT_EQ(::symlink("/dev/zero", (dir / "zero").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "max").c_str(), (dir / "link").c_str()), 0);
    struct Case {
        fs::path path;
        std::size_t limit;
        std::optional<std::size_t> size;
    } cases[] = {
        {dir / "max", 64, 64},
        {dir / "link", 64, 64},
        {dir / "empty", 64, 0},
        {dir / "over", 64, std::nullopt},
        {dir / "sparse", 1 << 20, std::nullopt},
        {dir / "fifo", 64, std::nullopt},
        {dir / "zero", 64, std::nullopt},
        {dir / "Sub", 64, std::nullopt},
        {dir / "missing", 64, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        // Each read runs on another thread with a 20 s deadline. On timeout, a writer opens the
        // FIFO so the read can end.
        auto read = std::async(std::launch::async, [&c] { return ReadBoundedRegularFile(c.path, c.limit); });
        if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the read waits";
            const int fd = ::open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
        const auto bytes = read.get();
        // Presence must match, and sizes are compared only when both are present.
        EXPECT_EQ(bytes.has_value(), c.size.has_value());
        if (bytes && c.size) {
            EXPECT_EQ(bytes->size(), *c.size);
        }
    }
    // A file whose size reads as 0 is read to its end, and refused once that passes the limit.
    const auto status = ReadBoundedRegularFile("/proc/self/status", 1 << 20);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(status->find("Pid:"), std::string::npos);
    EXPECT_FALSE(ReadBoundedRegularFile("/proc/self/status", status->size() / 2).has_value());
}

TEST_F(FileTest, FoldersAndDeletion) {
    EXPECT_FALSE(CreateDirectory(L"C:\\Work\\sub"));  // exists in another case
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // The parent No is missing, so the single-level create fails with ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(CreateDirectory(L"C:\\Work\\No\\Deeper"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(CreateDirectory(L"C:\\Work\\New"));
    EXPECT_TRUE(CreateDirectories(L"C:\\Work\\X\\Y\\Z"));
    // The lower-case spelling finds the folder just made, so lookup is case-insensitive.
    EXPECT_TRUE(IsDirectory(L"c:\\work\\x\\y\\z"));
    EXPECT_TRUE(CreateDirectories(L"C:\\Work\\X\\Y\\Z"));  // already there: fine, but said so
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // A file already stands at the path, so no folder can be made there.
    EXPECT_FALSE(CreateDirectories(L"C:\\Work\\a.txt"));

    EXPECT_FALSE(RemoveDirectory(L"C:\\Work\\X"));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    // RemoveDirectory on a file gives ERROR_DIRECTORY, and DeleteFile on a folder gives
    // ERROR_ACCESS_DENIED.
    EXPECT_FALSE(RemoveDirectory(L"C:\\Work\\a.txt"));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    EXPECT_TRUE(RemoveDirectory(L"C:\\Work\\New"));

    EXPECT_FALSE(DeleteFile(L"C:\\Work\\none.txt"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(DeleteFile(L"C:\\NoFolder\\none.txt"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(DeleteFile(L"C:\\Work\\Sub"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(DeleteFile(L"C:\\WORK\\A.TXT"));
    EXPECT_FALSE(PathExists(L"C:\\Work\\a.txt"));

    // A tree with a link to a folder outside it: the link goes, its target stays.
    ASSERT_TRUE(CreateDirectories(L"C:\\Outside"));
    ASSERT_TRUE(WriteFile(L"C:\\Outside\\keep.txt", "keep"));
    // The link to a folder outside the tree sits two levels deep, so removal must meet it during
    // the walk.
    fs::create_directory_symlink(Host(L"C:\\Outside"), Host(L"C:\\Work\\X\\Y\\link"));
    EXPECT_TRUE(RemoveTree(L"C:\\Work"));
    EXPECT_FALSE(PathExists(L"C:\\Work"));
    EXPECT_EQ(*ReadFile(L"C:\\Outside\\keep.txt"), "keep");
    // Removing the tree a second time finds nothing and reports ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(RemoveTree(L"C:\\Work"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileTest, AttributesAndSize) {
    // A folder reports only FILE_ATTRIBUTE_DIRECTORY, and a plain file only
    // FILE_ATTRIBUTE_ARCHIVE.
    EXPECT_EQ(GetFileAttributes(L"C:\\Work\\Sub"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributes(L"C:\\Work\\a.txt"), FILE_ATTRIBUTE_ARCHIVE);
    ::chmod(Host(L"C:\\Work\\a.txt").c_str(), 0444);
    // Mode 0444 removes every write bit, which reads back as FILE_ATTRIBUTE_READONLY added to
    // ARCHIVE.
    EXPECT_EQ(GetFileAttributes(L"C:\\Work\\a.txt"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(GetFileAttributes(L"C:\\Work\\none"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetFileSize(L"C:\\Work\\a.txt"), 5u);
    EXPECT_FALSE(GetFileSize(L"C:\\Work\\none").has_value());
    EXPECT_TRUE(PathExists(L"C:\\WORK"));
    EXPECT_FALSE(IsDirectory(L"C:\\Work\\a.txt"));
}

TEST_F(FileTest, SetAttributesAreReadBackWithOrWithoutExtendedAttributes) {
    // Runs twice: attributes are kept in an extended attribute, or in the prefix's store when
    // those are made unavailable. Each pass uses a folder of its own.
    for (bool extended : {true, false}) {
        SCOPED_TRACE(extended ? "extended attribute" : "prefix store");
        SetExtendedAttributesUnavailableForTest(!extended);
        const std::wstring dir = extended ? L"C:\\Xa" : L"C:\\Store";
        ASSERT_TRUE(CreateDirectories(dir + L"\\Sub"));
        ASSERT_TRUE(WriteFile(dir + L"\\f.txt", "x"));
        ASSERT_TRUE(WriteFile(dir + L"\\.dot", "x"));
        struct Case {
            const wchar_t* name;
            DWORD set, read;
        } cases[] = {
            {L"f.txt", FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN},
            {L"f.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY,
             FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY},
            {L"f.txt", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | 0x100,
             FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
            {L"f.txt", FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL},
            {L".dot", FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL},  // a dot-name is hidden only by default
            {L"Sub", FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN},
            {L"Sub", FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY},
        };
        for (const Case& c : cases) {
            const std::wstring path = dir + L"\\" + c.name;
            // Every set value is read back twice, through GetFileAttributes and through FindFiles.
            ASSERT_TRUE(SetFileAttributes(path, c.set)) << WideToUtf8(c.name) << " " << c.set;
            EXPECT_EQ(GetFileAttributes(path), c.read) << WideToUtf8(c.name) << " " << c.set;
            EXPECT_EQ(FindFiles(path)[0].attributes, c.read) << WideToUtf8(c.name);
        }
        // A read-only file refuses writes; clearing it lets them in again. A read-only
        // folder still takes new files, as on Windows.
        ASSERT_TRUE(SetFileAttributes(dir + L"\\f.txt", FILE_ATTRIBUTE_READONLY));
        // Read-only maps to missing host write permission. Root bypasses permission checks, so
        // access then succeeds.
        EXPECT_EQ(::access(Host(dir + L"\\f.txt").c_str(), W_OK), geteuid() == 0 ? 0 : -1);
        ASSERT_TRUE(SetFileAttributes(dir + L"\\f.txt", FILE_ATTRIBUTE_HIDDEN));
        // After the read-only bit was cleared (only HIDDEN is set), the write goes through, and
        // HIDDEN survives it.
        EXPECT_TRUE(WriteFile(dir + L"\\f.txt", "y"));
        EXPECT_EQ(GetFileAttributes(dir + L"\\f.txt"), FILE_ATTRIBUTE_HIDDEN);
        // Sub was last set READONLY in the cases above, yet a new file still goes into it.
        EXPECT_TRUE(WriteFile(dir + L"\\Sub\\new.txt", "n"));
        char text[16];
        // The extended attribute holds one byte when present. In store mode getxattr finds nothing
        // and returns -1.
        EXPECT_EQ(::getxattr(Host(dir + L"\\f.txt").c_str(), "user.corvalo.attributes", text, sizeof text),
                  extended ? 1 : -1);
        EXPECT_FALSE(SetFileAttributes(dir + L"\\none", FILE_ATTRIBUTE_HIDDEN));
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }
    SetExtendedAttributesUnavailableForTest(false);
    // The attribute travels with the file.
    ASSERT_TRUE(MoveFile(L"C:\\Xa\\f.txt", L"C:\\Xa\\g.txt"));
    EXPECT_EQ(GetFileAttributes(L"C:\\Xa\\g.txt"), FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(FileTest, FindFilesByPattern) {
    ASSERT_TRUE(WriteFile(L"C:\\Work\\Ab.TXT", "x"));
    ASSERT_TRUE(WriteFile(L"C:\\Work\\noext", "x"));
    ASSERT_TRUE(WriteFile(L"C:\\Work\\a.txt.bak", "x"));
    auto names = [](const std::wstring& pattern) {
        std::vector<std::wstring> out;
        for (const auto& f : FindFiles(pattern)) out.push_back(f.name);
        return out;
    };
    using V = std::vector<std::wstring>;
    // Results come in case-insensitive name order. "*" and "*.*" both match names without a dot,
    // "*.txt" does not match a.txt.bak, and '?' stands for exactly one character.
    const std::pair<std::wstring, V> cases[] = {
        {L"C:\\Work\\*.txt", V{L"a.txt", L"Ab.TXT", L"b.txt"}},
        {L"c:\\work\\?.TXT", V{L"a.txt", L"b.txt"}},
        {L"C:\\Work\\*", V{L"a.txt", L"a.txt.bak", L"Ab.TXT", L"b.txt", L"noext", L"Sub"}},
        {L"C:\\Work\\*.*", V{L"a.txt", L"a.txt.bak", L"Ab.TXT", L"b.txt", L"noext", L"Sub"}},
        {L"C:\\Work\\noext.*", V{L"noext"}},
        {L"C:\\Work\\A*.t?t", V{L"a.txt", L"Ab.TXT"}},
        {L"C:/Work/SUB", V{L"Sub"}},
        {L"C:\\Work\\*.doc", V{}},
    };
    for (const auto& [pattern, want] : cases) EXPECT_EQ(names(pattern), want) << WideToUtf8(pattern);
    // Only the last case's error remains to be read: the *.doc search that found nothing.
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);  // of the last, empty search
    EXPECT_TRUE(FindFiles(L"C:\\NoFolder\\*").empty());
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    // A plain path without wildcards returns that single entry, with its attributes and size.
    auto found = FindFiles(L"C:\\Work\\Sub");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].attributes, FILE_ATTRIBUTE_DIRECTORY);
    found = FindFiles(L"C:\\Work\\a.txt");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].size, 5u);
    EXPECT_GT(found[0].lastWriteUnix, 0);
}

TEST_F(FileTest, ReadAndWrite) {
    EXPECT_FALSE(ReadFile(L"C:\\Work\\none").has_value());
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(ReadFile(L"C:\\Work\\Sub").has_value());
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(WriteFile(L"C:\\NoFolder\\x", "x"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    EXPECT_TRUE(WriteFile(L"C:\\Work\\a.txt", "AB"));  // truncates
    EXPECT_EQ(*ReadFile(L"C:\\Work\\a.txt"), "AB");
    // Writing "cd" at offset 4 into the 2-byte file fills bytes 2 and 3 with zeros, making 6
    // bytes.
    EXPECT_TRUE(WriteFileAt(L"C:\\Work\\a.txt", 4, "cd"));  // no truncation, gap filled with zeros
    EXPECT_EQ(*ReadFile(L"C:\\Work\\a.txt"), std::string("AB\0\0cd", 6));
    EXPECT_TRUE(WriteFileAt(L"C:\\Work\\a.txt", 1, "x"));
    EXPECT_EQ(*ReadFile(L"C:\\Work\\a.txt"), std::string("Ax\0\0cd", 6));
    // Appending "!" to the 6 bytes makes 7.
    EXPECT_TRUE(AppendFile(L"C:\\Work\\a.txt", "!"));
    EXPECT_EQ(GetFileSize(L"C:\\Work\\a.txt"), 7u);

    ::chmod(Host(L"C:\\Work\\b.txt").c_str(), 0604);
    // The replacement keeps the target's mode 0604.
    EXPECT_TRUE(WriteFileAtomic(L"C:\\Work\\b.txt", "replaced"));
    EXPECT_EQ(*ReadFile(L"C:\\Work\\b.txt"), "replaced");
    EXPECT_EQ(fs::status(Host(L"C:\\Work\\b.txt")).permissions() & fs::perms::all, fs::perms(0604));
    // Three entries, a.txt, b.txt and Sub, show that the atomic write left no temporary file
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(Host(L"C:\\Work")), fs::directory_iterator()), 3);
}

TEST_F(FileTest, TemporaryNamesAndFreeSpace) {
    std::wstring temp = GetTempPath();
    EXPECT_EQ(temp.back(), L'\\');
    EXPECT_TRUE(IsDirectory(temp));

    // Two temporary folders with one prefix get different names, both under the temp path, with
    // mode 0700.
    std::wstring d1 = CreateTempDirectory(L"cv"), d2 = CreateTempDirectory(L"cv");
    ASSERT_FALSE(d1.empty());
    EXPECT_NE(d1, d2);
    EXPECT_EQ(d1.rfind(temp, 0), 0u);
    EXPECT_EQ(fs::status(Host(d1)).permissions() & fs::perms::all, fs::perms(0700));

    // A temporary file is made in the given folder, named from the prefix, with mode 0600 and
    // empty. A missing folder gives an empty name.
    std::wstring f1 = CreateTempFile(L"cv", L"C:\\Work");
    ASSERT_FALSE(f1.empty());
    EXPECT_EQ(f1.rfind(L"C:\\Work\\cv", 0), 0u);
    EXPECT_EQ(fs::status(Host(f1)).permissions() & fs::perms::all, fs::perms(0600));
    EXPECT_EQ(GetFileSize(f1), 0u);
    EXPECT_TRUE(CreateTempFile(L"cv", L"C:\\NoFolder").empty());

    auto free = GetDiskFreeSpace(L"C:\\");
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0u);
    // A path that does not exist yet still gets a free-space answer.
    EXPECT_EQ(GetDiskFreeSpace(L"C:\\Not\\Yet\\There").has_value(), true);
}
