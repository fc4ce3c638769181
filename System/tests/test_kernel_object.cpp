// Named kernel objects: mutexes and file mappings shared by processes, whose life ends
// with the last holder however it ends; events within the process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "proc_helpers.h"
#include "sys/debug.h"
#include "sys/kernel_object.h"
#include "sys/prefix.h"
#include "sys/text.h"

using namespace sys;

namespace {

// Adds nothing to PrefixTest; the named objects keep their files in the prefix's run folder, which
// the last tests inspect.
class KernelObjectTest : public corvalo_testing::PrefixTest {};

// Opens and at once closes, so the check leaves no extra reference; a failure other than
// ERROR_FILE_NOT_FOUND is recorded as a test failure while still answering false.
bool MutexExists(const wchar_t* name) {
    HANDLE h = OpenMutex(MUTEX_ALL_ACCESS, 0, name);
    if (!h) {
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
        return false;
    }
    CloseHandle(h);
    return true;
}

// The same open-and-close check for mappings, without looking at the error code.
bool MappingExists(const wchar_t* name) {
    HANDLE h = OpenFileMapping(FILE_MAP_READ, 0, name);
    if (!h) return false;
    CloseHandle(h);
    return true;
}

TEST_F(KernelObjectTest, MutexCreateOpenAndOwnership) {
    const wchar_t* name = L"Global\\AssistantInstall-{2BE9DD16-9A94-47ED-AB8A-FEC97925F5B8}";
    EXPECT_FALSE(MutexExists(name));
    HANDLE a = CreateMutex(nullptr, 1, name);
    ASSERT_NE(nullptr, a);
    // The first create makes the object with ERROR_SUCCESS; the second returns another handle to
    // the same mutex with ERROR_ALREADY_EXISTS, and its initial-owner flag adds no ownership, as
    // the two releases below show.
    EXPECT_EQ(ERROR_SUCCESS, GetLastError());
    HANDLE b = CreateMutex(nullptr, 1, name);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
    // Names are kept apart exactly: another namespace or letter case is another object.
    EXPECT_FALSE(MutexExists(L"AssistantInstall-{2BE9DD16-9A94-47ED-AB8A-FEC97925F5B8}"));
    EXPECT_FALSE(MutexExists(L"global\\AssistantInstall-{2BE9DD16-9A94-47ED-AB8A-FEC97925F5B8}"));

    // Owned by this thread, recursively; another thread waits until it is released.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(b, 0));
    // The sentinel shows whether a thread stored a result at all.
    std::atomic<DWORD> other{0xdead};
    std::thread t([&] { other = WaitForSingleObject(a, 50); });
    t.join();
    EXPECT_EQ(WAIT_TIMEOUT, other.load());
    // A thread that does not own the mutex cannot release it and gets ERROR_NOT_OWNER.
    std::thread notOwner([&] { other = ReleaseMutex(a) ? 1 : GetLastError(); });
    notOwner.join();
    EXPECT_EQ(ERROR_NOT_OWNER, other.load());
    // Two releases match the two acquisitions; only then can the taker thread get the mutex, which
    // it releases before ending.
    EXPECT_TRUE(ReleaseMutex(a));
    EXPECT_TRUE(ReleaseMutex(a));
    std::thread taker([&] {
        other = WaitForSingleObject(a, 120000);
        ReleaseMutex(a);
    });
    taker.join();
    EXPECT_EQ(WAIT_OBJECT_0, other.load());
    // This thread owns nothing now, so one more release fails.
    EXPECT_FALSE(ReleaseMutex(a));

    // The name stays while any handle is open and goes with the last one; closing an already
    // closed handle fails with ERROR_INVALID_HANDLE.
    CloseHandle(a);
    EXPECT_TRUE(MutexExists(name));
    CloseHandle(b);
    EXPECT_FALSE(MutexExists(name));
    EXPECT_FALSE(CloseHandle(b));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

TEST_F(KernelObjectTest, MutexHeldByChildIsGoneAfterTheChildIsKilled) {
    const wchar_t* name = L"Brevane_UPDATE_MUTEX";
    DWORD pid = 0;
    // The helper creates and holds the named mutex; WaitUntil polls until the name shows up.
    HANDLE child = proctest::StartHelper("helper_proc_objects", L"hold-mutex Brevane_UPDATE_MUTEX", &pid);
    ASSERT_NE(nullptr, child);
    ASSERT_TRUE(proctest::WaitUntil([&] { return MutexExists(name); }));
    HANDLE h = CreateMutex(nullptr, 1, name);
    ASSERT_NE(nullptr, h);
    // Create on the held name opens it, and a wait times out because the child owns the mutex.
    EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(h, 30));
    // Closed before the kill, so the child holds the last reference.
    CloseHandle(h);

    ASSERT_TRUE(TerminateProcess(child, 9));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child, 120000));
    CloseHandle(child);
    // Once the killed child is reaped, no holder is left and the name is gone.
    EXPECT_FALSE(MutexExists(name));
    // Created again, it is a fresh, unowned object.
    h = CreateMutex(nullptr, 0, name);
    EXPECT_EQ(ERROR_SUCCESS, GetLastError());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(h, 0));
    ReleaseMutex(h);
    CloseHandle(h);
}

TEST_F(KernelObjectTest, MutexOfAKilledOwnerIsAbandonedToTheNextWaiter) {
    DWORD pid = 0;
    HANDLE child = proctest::StartHelper("helper_proc_objects", L"hold-mutex Abandoned", &pid);
    ASSERT_NE(nullptr, child);
    ASSERT_TRUE(proctest::WaitUntil([&] { return MutexExists(L"Abandoned"); }));
    HANDLE h = OpenMutex(MUTEX_ALL_ACCESS, 0, L"Abandoned");
    ASSERT_NE(nullptr, h);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // The child is killed by signal without releasing; the next waiter gets WAIT_ABANDONED and
    // owns the mutex, and after its release a new wait returns a plain WAIT_OBJECT_0.
    EXPECT_EQ(WAIT_ABANDONED, WaitForSingleObject(h, 120000));
    EXPECT_TRUE(ReleaseMutex(h));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(h, 0));
    ReleaseMutex(h);
    CloseHandle(h);
    WaitForSingleObject(child, 120000);
    CloseHandle(child);
}

TEST_F(KernelObjectTest, FileMappingIsSharedAndEndsWithItsLastHolder) {
    const wchar_t* name = L"TeskAssist_Update_FileMappingObject";
    DWORD pid = 0;
    HANDLE child =
        proctest::StartHelper("helper_proc_objects", L"hold-mapping TeskAssist_Update_FileMappingObject a||b||", &pid);
    ASSERT_NE(nullptr, child);
    HANDLE m = nullptr;
    // Polls until the helper's mapping exists and holds the string; a handle opened too early is
    // closed before the retry, and the ready one stays in m.
    ASSERT_TRUE(proctest::WaitUntil([&] {
        m = OpenFileMapping(FILE_MAP_ALL_ACCESS, 0, name);
        if (!m) return false;
        auto* v = static_cast<char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 256));
        bool ready = v && std::strcmp(v, "a||b||") == 0;
        if (v) UnmapViewOfFile(v);
        if (!ready) CloseHandle(m);
        return ready;
    }));
    // Create on an existing mapping opens it and keeps its size.
    HANDLE again = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 260, name);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
    auto* view = static_cast<char*>(MapViewOfFile(again, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(nullptr, view);
    std::strcpy(view, "parent");
    // A third process sees what the parent wrote and writes back.
    EXPECT_EQ(0u, proctest::RunHelper("helper_proc_objects",
                                      L"check-mapping TeskAssist_Update_FileMappingObject parent third"));
    EXPECT_STREQ("third", view);
    EXPECT_EQ(nullptr, MapViewOfFile(again, FILE_MAP_READ, 0, 100, 0));  // not on the allocation granularity

    // Every handle to the object goes here, the child's included; only the view still holds it.
    ASSERT_TRUE(TerminateProcess(child, 0));
    WaitForSingleObject(child, 120000);
    CloseHandle(child);
    CloseHandle(m);
    CloseHandle(again);
    // The view still holds the object, as on Windows.
    EXPECT_TRUE(MappingExists(name));
    EXPECT_STREQ("third", view);
    UnmapViewOfFile(view);
    // Unmapping the last view ends the object, and the helper now exits with 2 instead of 0.
    EXPECT_FALSE(MappingExists(name));
    EXPECT_EQ(2u, proctest::RunHelper("helper_proc_objects", L"check-mapping TeskAssist_Update_FileMappingObject x y"));
}

TEST_F(KernelObjectTest, NewMappingIsZeroFilledAndNamesAreSeparate) {
    // A new mapping under Local: all 260 bytes start at zero.
    HANDLE m = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 260, L"Local\\M");
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(ERROR_SUCCESS, GetLastError());
    auto* v = static_cast<unsigned char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(nullptr, v);
    for (int i = 0; i < 260; ++i) ASSERT_EQ(0, v[i]);
    // Local\M and plain M name the same object, Global\M another, and a mutex lookup does not see
    // mappings.
    EXPECT_TRUE(MappingExists(L"M"));  // the session's namespace
    EXPECT_FALSE(MappingExists(L"Global\\M"));
    EXPECT_FALSE(MutexExists(L"Local\\M"));
    HANDLE ro = OpenFileMapping(FILE_MAP_READ, 0, L"Local\\M");
    // A handle opened for reading cannot map a writable view: the result is null with
    // ERROR_ACCESS_DENIED.
    EXPECT_EQ(nullptr, MapViewOfFile(ro, FILE_MAP_WRITE, 0, 0, 0));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    CloseHandle(ro);
    UnmapViewOfFile(v);
    // With the view unmapped and the last handle closed, opening by name fails with
    // ERROR_FILE_NOT_FOUND.
    CloseHandle(m);
    EXPECT_EQ(nullptr, OpenFileMapping(FILE_MAP_READ, 0, L"Local\\M"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
}

TEST_F(KernelObjectTest, ObjectsMadeThroughSudoBelongToTheInvokingUser) {
    // Runs only as root; SUDO_UID and SUDO_GID are set just around the two creates and unset right
    // after, so only these objects see them.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ::setenv("SUDO_UID", "65534", 1);
    ::setenv("SUDO_GID", "65534", 1);
    HANDLE m = CreateMutex(nullptr, 0, L"Elevated");
    HANDLE f = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 260, L"Elevated");
    ::unsetenv("SUDO_UID");
    ::unsetenv("SUDO_GID");
    ASSERT_NE(nullptr, m);
    ASSERT_NE(nullptr, f);
    struct stat st {};
    // The mutex file, the mapping file and the shared lock file in the run folder must each belong
    // to the uid taken from SUDO_UID.
    for (const char* file : {"mutex.Elevated", "mapping.Elevated", ".objects.lock"}) {
        ASSERT_EQ(0, ::stat((PrefixRunDir() / file).c_str(), &st)) << file;
        EXPECT_EQ(65534u, st.st_uid) << file;
    }
    CloseHandle(m);
    CloseHandle(f);
}

// True while some open file description holds a lock on part of run/file.
bool RunFileLocked(const char* file) {
    // A fresh descriptor holds no locks of its own, so F_OFD_GETLK reports a conflicting lock of
    // any other description; a file that cannot be opened counts as unlocked.
    const int fd = ::open((PrefixRunDir() / file).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock fl {};
    // A write lock from offset 0 with l_len 0 covers the whole file, so a lock on any part of it
    // conflicts.
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

// Every process of the prefix can open the files of its named objects. One that locks
// the folder's lock file or an object's own file and never lets go costs a caller a
// bounded wait and a clear failure, never a hang of every program that starts.
TEST_F(KernelObjectTest, AFileLockedForEverByAnotherProcessGivesABoundedFailure) {
    const wchar_t* name = L"CORVALO_MUTEX_112233445566778899";
    // Runs once with the folder's lock file held and once with the mutex's own file held.
    for (const char* held : {".objects.lock", "mutex.CORVALO_MUTEX_112233445566778899"}) {
        SCOPED_TRACE(held);
        std::mutex linesMutex;
        std::vector<std::wstring> lines;
        // The sink collects debug lines under a mutex, as the async threads below may write them.
        SetDebugOutputSink([&](const std::wstring& line) {
            std::lock_guard<std::mutex> lock(linesMutex);
            lines.push_back(line);
        });
        // Made before the hold, so its close below has to go through the held files.
        HANDLE before = CreateMutex(nullptr, 0, L"Made before the hold");
        ASSERT_NE(nullptr, before);
        HANDLE holder = proctest::StartHelper("helper_proc_objects", L"hold-lock " + Utf8ToWide(held));
        ASSERT_NE(nullptr, holder);
        ASSERT_TRUE(proctest::WaitUntil([&] { return RunFileLocked(held); })) << "the helper never locked " << held;

        // Create and close run on async threads so a hang shows as a timed-out wait instead of a
        // stuck test.
        auto create = std::async(std::launch::async, [&] {
            HANDLE h = CreateMutex(nullptr, 1, name);
            return std::make_pair(h, GetLastError());
        });
        auto close = std::async(std::launch::async, [&] { return CloseHandle(before); });
        const bool created = create.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
        const bool closed = close.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
        // Ending the holder lets a caller that waits for ever go on.
        TerminateProcess(holder, 9);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(holder, 120000));
        CloseHandle(holder);
        ASSERT_TRUE(created) << "CreateMutex still waits for the held file";
        ASSERT_TRUE(closed) << "CloseHandle still waits for the held file";
        // The refused create gives a null handle and ERROR_TIMEOUT, while the close still
        // succeeds.
        EXPECT_EQ(std::make_pair(HANDLE{nullptr}, DWORD{ERROR_TIMEOUT}), create.get());
        EXPECT_TRUE(close.get());
        SetDebugOutputSink(nullptr);
        // Only a held lock file is expected to produce a debug line naming it.
        if (std::string(held) == ".objects.lock") {
            std::lock_guard<std::mutex> lock(linesMutex);
            EXPECT_NE(lines.end(), std::find_if(lines.begin(), lines.end(), [](const std::wstring& l) {
                          return l.find(L"run/.objects.lock stayed locked by another process") != std::wstring::npos;
                      }));
        }

        // Let go, the objects work again: the one closed meanwhile is gone, and the
        // refused one is made afresh, owned by its creator.
        EXPECT_FALSE(MutexExists(L"Made before the hold"));
        // With the holder gone the name is made afresh with ERROR_SUCCESS and owned by this
        // thread, so ReleaseMutex succeeds.
        HANDLE h = CreateMutex(nullptr, 1, name);
        ASSERT_NE(nullptr, h);
        EXPECT_EQ(ERROR_SUCCESS, GetLastError());
        EXPECT_TRUE(ReleaseMutex(h));
        CloseHandle(h);
    }
}

TEST_F(KernelObjectTest, Events) {
    HANDLE manual = CreateEvent(nullptr, 1, 0, L"run-event");
    ASSERT_NE(nullptr, manual);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(manual, 10));
    HANDLE same = OpenEvent(EVENT_ALL_ACCESS, 0, L"run-event");
    ASSERT_NE(nullptr, same);
    std::atomic<DWORD> woke{0xdead};
    // A waiter on the second handle wakes when the first sets the event, since both name one
    // manual-reset event.
    std::thread waiter([&] { woke = WaitForSingleObject(same, 120000); });
    SetEvent(manual);
    waiter.join();
    EXPECT_EQ(WAIT_OBJECT_0, woke.load());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(manual, 0));  // stays set
    ResetEvent(manual);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(manual, 0));

    // An unnamed auto-reset event created signalled: the first wait consumes the signal.
    HANDLE autoReset = CreateEvent(nullptr, 0, 1, nullptr);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(autoReset, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(autoReset, 0));  // reset by the wait
    // Create on the existing name opens the manual event with ERROR_ALREADY_EXISTS, so dup is a
    // third handle to it.
    HANDLE dup = CreateEvent(nullptr, 0, 0, L"run-event");
    EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
    for (HANDLE h : {manual, same, autoReset, dup}) CloseHandle(h);
    // With every handle to run-event closed, OpenEvent finds nothing.
    EXPECT_EQ(nullptr, OpenEvent(EVENT_ALL_ACCESS, 0, L"run-event"));
}

}  // namespace
