// Windows and messages between processes of one prefix: FindWindow and WM_COPYDATA from a
// second process, numeric posts, what never crosses, stale sockets of killed processes,
// peers of another user, and registered message numbers shared by every process.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <mutex>
#include <thread>

#include "run_child.h"
#include "sys/debug.h"
#include "sys/prefix.h"
#include "sys/window.h"
#include "testing/prefix_fixture.h"
#include "testing/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sys::HWND;
using sys::LPARAM;
using sys::LRESULT;
using sys::UINT;
using sys::WPARAM;

std::string Helper() { return corvalo_testing::HelperPath("helper_win_peer").string(); }

// The lParam of WM_USER + 5 that makes the serving helper end at once, exit code 7.
constexpr sys::LPARAM kEndsAtOnce = 4242;

std::wstring UniqueClass(const wchar_t* stem) {
    static std::atomic<int> n{0};
    return std::wstring(stem) + L"_" + std::to_wstring(::getpid()) + L"_" + std::to_wstring(++n);
}

std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

// A helper that keeps running (serve mode); its output is read line by line.
class Peer {
public:
    explicit Peer(const std::vector<std::string>& args) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        std::vector<std::string> store{Helper()};
        store.insert(store.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : store) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Peer() {
        Kill();
        if (out_ >= 0) ::close(out_);
    }
    // The next line, or "" after the time-out.
    std::string ReadLine(std::chrono::milliseconds timeout = 120000ms) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[512];
            ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return "";
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    void Kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    // Waits for the process to end on its own; its exit status, or -1 when it did not
    // exit normally.
    int Wait() {
        int status = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// A window owned by a thread of this process that runs a message loop; what reaches
// its procedure is recorded with the thread it ran on.
class LocalWindow {
public:
    struct Seen {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        std::string data;
        sys::ULONG_PTR dwData;
        bool onOwner;
    };

    // `declare`: the window declares WM_COPYDATA and WM_USER + 5, + 6 plain.
    explicit LocalWindow(const std::wstring& cls, bool declare = true) {
        std::promise<HWND> made;
        thread_ = std::thread([&] {
            owner_ = sys::GetCurrentThreadId();
            sys::RegisterWindowClass(cls, [this](HWND h, UINT m, WPARAM w, LPARAM l) { return Proc(h, m, w, l); });
            HWND h = sys::CreateWindowExW(0, cls.c_str(), L"Local", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
            sys::SetWindowPointerMessage(h, 0x464, nullptr);
            if (declare) {
                for (UINT plain : {UINT{sys::WM_COPYDATA}, sys::WM_USER + 5, sys::WM_USER + 6, UINT{0x464}})
                    sys::SetWindowPlainMessage(h, plain);
            }
            made.set_value(h);
            sys::MSG msg;
            while (sys::GetMessageW(&msg, nullptr, 0, 0) > 0) sys::DispatchMessageW(&msg);
        });
        hwnd_ = made.get_future().get();
    }
    ~LocalWindow() {
        sys::PostMessageW(hwnd_, sys::WM_CLOSE, 0, 0);
        thread_.join();
    }
    HWND hwnd() const { return hwnd_; }
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Waits until `count` messages were seen (posts arrive after the poster returned).
    std::vector<Seen> WaitFor(std::size_t count) {
        corvalo_testing::WaitUntil([&] { return seen().size() >= count; }, 120s);
        return seen();
    }

private:
    LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        bool onOwner = sys::GetCurrentThreadId() == owner_;
        if (m == sys::WM_COPYDATA) {
            auto* cds = reinterpret_cast<const sys::COPYDATASTRUCT*>(l);
            std::lock_guard lock(mutex_);
            seen_.push_back(
                {m, w, 0, std::string(static_cast<const char*>(cds->lpData), cds->cbData), cds->dwData, onOwner});
            return 500 + static_cast<LRESULT>(cds->cbData);
        }
        if (m >= sys::WM_USER) {
            std::lock_guard lock(mutex_);
            seen_.push_back({m, w, l, {}, 0, onOwner});
            return 0;
        }
        if (m == sys::WM_DESTROY) sys::PostQuitMessage(0);
        return sys::DefWindowProcW(h, m, w, l);
    }

    HWND hwnd_ = nullptr;
    std::atomic<sys::DWORD> owner_{0};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

class RemoteWindowTest : public corvalo_testing::PrefixTest {};

// The debugger output of this process while the object lives.
class DebugLines {
public:
    DebugLines() {
        sys::SetDebugOutputSink([this](const std::wstring& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~DebugLines() { sys::SetDebugOutputSink(nullptr); }
    // How many lines hold the text.
    std::size_t Count(const wchar_t* text) {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count_if(
            lines_.begin(), lines_.end(), [&](const std::wstring& l) { return l.find(text) != std::wstring::npos; }));
    }

private:
    std::mutex mutex_;
    std::vector<std::wstring> lines_;
};

TEST_F(RemoteWindowTest, CopyDataFromASecondProcessRunsOnOwnerThreadAndAnswers) {
    std::wstring cls = UniqueClass(L"Corvalo5.x_MainWindow");
    LocalWindow window(cls);
    auto r = systest::RunChild(Helper(), {"send", Narrow(cls), "8807", "1", "fromweb&mobiletesk:x"});
    EXPECT_EQ(r.out, "result 520\n");
    auto seen = window.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, sys::WM_COPYDATA);
    EXPECT_EQ(seen[0].wParam, 8807u);
    EXPECT_EQ(seen[0].dwData, 1u);
    EXPECT_EQ(seen[0].data, "fromweb&mobiletesk:x");
    EXPECT_TRUE(seen[0].onOwner);
}

// A post whose handling ends the window's program at once (an exit request) is reported
// as delivered: the sender never takes a post that arrived for a lost one.
TEST_F(RemoteWindowTest, APostThatEndsItsProgramAtOnceIsReportedDelivered) {
    for (int round = 0; round < 20; ++round) {
        const std::wstring cls = UniqueClass(L"EndsOnPost");
        Peer peer({"serve", Narrow(cls), "Ends"});
        const std::string ready = peer.ReadLine();
        ASSERT_EQ(ready.rfind("ready ", 0), 0u);
        const auto h = reinterpret_cast<HWND>(std::stoull(ready.substr(6)));
        EXPECT_TRUE(sys::PostMessageW(h, sys::WM_USER + 5, 0, kEndsAtOnce))
            << "round " << round << ": error " << sys::GetLastError();
        EXPECT_EQ(peer.Wait(), 7) << "round " << round << ": the post reached the window and ended its program";
    }
}

TEST_F(RemoteWindowTest, WindowThatDeclaredNothingTakesOnlyPlainSystemMessagesFromOtherProcesses) {
    std::wstring cls = UniqueClass(L"Undeclared");
    LocalWindow window(cls, false);
    EXPECT_EQ(systest::RunChild(Helper(), {"send", Narrow(cls), "1", "0", "text"}).out, "result 0\n");
    EXPECT_EQ(systest::RunChild(Helper(), {"post", Narrow(cls), "0x405", "1", "2"}).out, "posted 0 5\n");
    EXPECT_EQ(systest::RunChild(Helper(), {"post", Narrow(cls), "0x201", "1", "2"}).out, "posted 1 0\n");
    auto seen = window.WaitFor(0);
    EXPECT_TRUE(seen.empty()) << "WM_COPYDATA and WM_USER + 5 were refused; the click is no application message";
}

TEST_F(RemoteWindowTest, FindWindowAndCopyDataToAWindowOfAnotherProcess) {
    std::wstring cls = UniqueClass(L"Brevane_DeviceProxy");
    Peer peer({"serve", Narrow(cls), "Proxy"});
    ASSERT_EQ(peer.ReadLine().rfind("ready ", 0), 0u);
    HWND h = sys::FindWindowW(cls.c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(sys::FindWindowW(nullptr, L"proxy"), h);
    EXPECT_TRUE(sys::IsWindow(h));
    sys::DWORD pid = 0;
    EXPECT_NE(sys::GetWindowThreadProcessId(h, &pid), 0u);
    EXPECT_EQ(pid, static_cast<sys::DWORD>(peer.pid()));

    std::string json = R"({"protocol_type":"framework","cmd":"quit"})";
    sys::COPYDATASTRUCT cds;
    cds.cbData = static_cast<sys::DWORD>(json.size() + 1);  // with its terminating zero
    cds.lpData = json.data();
    EXPECT_EQ(sys::SendMessageW(h, sys::WM_COPYDATA, 999, reinterpret_cast<LPARAM>(&cds)),
              static_cast<LRESULT>(1000 + json.size() + 1));
    EXPECT_EQ(peer.ReadLine(), "copydata 999 0 " + json + "\\0 owner=1");

    // A numeric post crosses, and so does a numeric send, which waits for the owner
    // thread's answer. A message that carries a pointer is refused at the sender, one the
    // window did not declare at the window.
    EXPECT_TRUE(sys::PostMessageW(h, sys::WM_USER + 5, 55, -7));
    EXPECT_EQ(peer.ReadLine(), "post 55 -7 owner=1");
    EXPECT_EQ(sys::SendMessageW(h, sys::WM_USER + 5, 21, 2), 42);
    EXPECT_EQ(peer.ReadLine(), "post 21 2 owner=1");
    sys::DWORD_PTR result = 99;
    EXPECT_TRUE(sys::SendMessageTimeoutW(h, sys::WM_NULL, 0, 0, sys::SMTO_NORMAL, 60000, &result));
    EXPECT_EQ(result, 0u);
    struct Refusal {
        UINT message;
        sys::DWORD error;
    } refusals[] = {
        {0x0C, sys::ERROR_MESSAGE_SYNC_ONLY},     // WM_SETTEXT carries a pointer
        {0x10000, sys::ERROR_MESSAGE_SYNC_ONLY},  // no message number of any window
        {sys::WM_USER + 6, sys::ERROR_ACCESS_DENIED},
    };
    for (const auto& r : refusals) {
        sys::SetLastError(0);
        EXPECT_FALSE(sys::SendMessageTimeoutW(h, r.message, 1, 2, sys::SMTO_NORMAL, 60000, &result)) << r.message;
        EXPECT_EQ(sys::GetLastError(), r.error) << r.message;
    }
    EXPECT_TRUE(sys::PostMessageW(h, sys::WM_USER + 5, 3, 4));
    EXPECT_EQ(peer.ReadLine(), "post 3 4 owner=1") << "nothing refused reached the window";
}

TEST_F(RemoteWindowTest, OnlyDeclaredAndPlainSystemMessagesCrossAndEachRefusalIsLogged) {
    std::wstring cls = UniqueClass(L"PostTarget");
    std::mutex logMutex;
    std::vector<std::wstring> log;
    sys::SetDebugOutputSink([&](const std::wstring& line) {
        std::lock_guard lock(logMutex);
        log.push_back(line);
    });
    LocalWindow window(cls);
    const std::string registered =
        std::to_string(sys::RegisterWindowMessageW(L"Skarn_RunWork_{8c1f7a53}"));  // declared by nobody here
    struct Case {
        std::string message, wParam, lParam, answer;
        bool logged;
    } cases[] = {
        {"0x405", "11", "-3", "posted 1 0", false},           // declared plain: arrives as sent
        {"0x464", "0", "4096", "posted 0 5", true},           // declared a pointer message too: refused
        {"0x407", "0", "4096", "posted 0 5", true},           // never declared: refused
        {registered, "0", "1", "posted 0 5", true},           // a registered message nobody declared
        {"0x0C", "0", "4096", "posted 0 1159", false},        // WM_SETTEXT carries a pointer: never leaves
        {"0x05", "0", "2147450879", "posted 0 1159", false},  // WM_SIZE tells a window of itself
        {"0x4A", "0", "0", "posted 0 1159", false},           // WM_COPYDATA can only be sent
        {"0x406", "12", "4", "posted 1 0", false},
    };
    for (const auto& c : cases) {
        auto r = systest::RunChild(Helper(), {"post", Narrow(cls), c.message, c.wParam, c.lParam});
        EXPECT_EQ(r.out, c.answer + "\n") << c.message;
    }
    auto seen = window.WaitFor(2);
    sys::SetDebugOutputSink(nullptr);
    std::size_t refusals = 0;
    for (const auto& line : log) refusals += line.find(L"dropped: not declared") != std::wstring::npos;
    EXPECT_EQ(refusals, 3u) << "one line for each message dropped at the window";
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].message, sys::WM_USER + 5);
    EXPECT_EQ(seen[0].wParam, 11u);
    EXPECT_EQ(seen[0].lParam, -3);
    EXPECT_TRUE(seen[0].onOwner);
    EXPECT_EQ(seen[1].message, sys::WM_USER + 6);
}

TEST_F(RemoteWindowTest, StaleSocketOfAKilledProcessIsIgnoredAndCleanedUp) {
    std::wstring cls = UniqueClass(L"Corvalo5.x_MainWindow");
    Peer peer({"serve", Narrow(cls), "Old"});
    std::string ready = peer.ReadLine();
    ASSERT_EQ(ready.rfind("ready ", 0), 0u);
    auto old = reinterpret_cast<HWND>(std::stoull(ready.substr(6)));
    fs::path windows = sys::PrefixRunDir() / "windows";
    std::string stem = std::to_string(peer.pid()) + "-";
    auto leftovers = [&] {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(windows)) n += e.path().filename().string().rfind(stem, 0) == 0;
        return n;
    };
    peer.Kill();
    EXPECT_EQ(leftovers(), 2u) << "a killed process leaves its socket and index entry";

    EXPECT_FALSE(sys::IsWindow(old));
    EXPECT_EQ(sys::FindWindowW(cls.c_str(), nullptr), nullptr);
    EXPECT_EQ(leftovers(), 0u) << "the stale entry is removed once its process is known dead";
    EXPECT_FALSE(sys::PostMessageW(old, sys::WM_USER + 5, 0, 0));

    // A new window of the class is found and answers, from another process too.
    LocalWindow fresh(cls);
    EXPECT_EQ(sys::FindWindowW(cls.c_str(), nullptr), fresh.hwnd());
    auto r = systest::RunChild(Helper(), {"send", Narrow(cls), "1", "0", "again"});
    EXPECT_EQ(r.out, "result 505\n");
}

TEST_F(RemoteWindowTest, PeersOfAnotherUserAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    std::wstring cls = UniqueClass(L"Guarded");
    LocalWindow window(cls);
    // Open every file permission, so that only the peer-credential check stands between
    // the other user and the window.
    fs::path windows = sys::PrefixRunDir() / "windows";
    for (fs::path p = windows; p != p.parent_path() && p != fs::temp_directory_path(); p = p.parent_path()) {
        ::chmod(p.c_str(), 0755);
    }
    for (const auto& e : fs::directory_iterator(windows)) ::chmod(e.path().c_str(), 0666);

    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::string helper = Helper();
    std::string clsArg = Narrow(cls);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(126);
        }
        char* argv[] = {helper.data(),          const_cast<char*>("post"), clsArg.data(), const_cast<char*>("0x405"),
                        const_cast<char*>("1"), const_cast<char*>("2"),    nullptr};
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    char chunk[256];
    ssize_t n;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(out.rfind("posted 0", 0), 0u) << out << " status " << status;
    // A post of this user, on the same way in, comes after anything the refused one sent.
    auto r = systest::RunChild(Helper(), {"post", clsArg, "0x406", "0", "0"});
    EXPECT_EQ(r.out, "posted 1 0\n");
    auto seen = window.WaitFor(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, sys::WM_USER + 6) << "only the permitted post arrived";
}

TEST_F(RemoteWindowTest, RegisteredMessageNumbersAreSharedByTheProcessesOfThePrefix) {
    auto theirs = systest::RunChild(Helper(), {"register", "MESSAGE_FROM_BUSS_CB"});
    UINT mine = sys::RegisterWindowMessageW(L"MESSAGE_FROM_BUSS_1");
    EXPECT_EQ(theirs.out, std::to_string(sys::RegisterWindowMessageW(L"message_from_buss_cb")) + "\n");
    auto again = systest::RunChild(Helper(), {"register", "MESSAGE_FROM_BUSS_1"});
    EXPECT_EQ(again.out, std::to_string(mine) + "\n");
    EXPECT_NE(mine, std::stoul(theirs.out));
}

// The table of registered names is shared by every process of the prefix: one that
// holds its lock for ever, or a table that is no regular file, costs a caller a bounded
// wait and that name, never the caller itself.
TEST_F(RemoteWindowTest, RegisteredNamesWaitForTheSharedTableABoundedTime) {
    const UINT known = sys::RegisterWindowMessageW(L"Registered before the hold");
    ASSERT_NE(known, 0u);
    const fs::path table = sys::PrefixRunDir() / "window_messages";
    DebugLines log;
    {
        // Locks belong to open file descriptions, so this hold excludes this process's
        // own look-ups as much as another process's.
        const int holder = ::open(table.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &fl), 0);
        auto mine = std::async(std::launch::async, [] {
            const UINT number = sys::RegisterWindowMessageW(L"Asked while held");
            return std::make_pair(number, sys::GetLastError());
        });
        const bool returned = mine.wait_for(120s) == std::future_status::ready;
        Peer theirs({"register", "Asked by another process while held"});
        const std::string theirAnswer = theirs.ReadLine(120s);
        ::close(holder);  // lets a caller that waits for ever go on
        ASSERT_TRUE(returned) << "RegisterWindowMessageW still waits for the held table";
        EXPECT_EQ(mine.get(), std::make_pair(UINT{0}, sys::ERROR_TIMEOUT));
        EXPECT_EQ(theirAnswer, "0 error " + std::to_string(sys::ERROR_TIMEOUT));
        EXPECT_EQ(sys::RegisterWindowMessageW(L"registered before the hold"), known) << "known names need no table";
    }
    EXPECT_EQ(log.Count(L"stayed locked by another process"), 1u);
    // Released, the table gives numbers again: the name refused before gets one now.
    EXPECT_NE(sys::RegisterWindowMessageW(L"Asked while held"), 0u);

    // A table that is no regular file (here a FIFO, which a read would wait on for ever).
    ASSERT_TRUE(fs::remove(table));
    ASSERT_EQ(::mkfifo(table.c_str(), 0600), 0);
    Peer fifo({"register", "Asked of a FIFO"});
    EXPECT_EQ(fifo.ReadLine(120s), "0 error " + std::to_string(sys::ERROR_ACCESS_DENIED));
}

// Index entries of windows are read only as small regular files: an entry that is a
// FIFO, a link to an endless device or a huge sparse file is passed over, and the window
// that is really there is still found and answers.
TEST_F(RemoteWindowTest, IndexEntriesThatAreNoSmallRegularFilesArePassedOver) {
    const fs::path windows = sys::PrefixRunDir() / "windows";
    const std::wstring cls = UniqueClass(L"FoundPastOddEntries");
    LocalWindow window(cls);
    const fs::path fifo = windows / "1-1.info";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", windows / "1-2.info");
    { std::ofstream sparse(windows / "1-3.info"); }
    fs::resize_file(windows / "1-3.info", 8ull << 30);
    const fs::path outside = prefix() / "outside-fifo";
    ASSERT_EQ(::mkfifo(outside.c_str(), 0600), 0);
    fs::create_symlink(outside, windows / "1-4.info");

    Peer sender({"send", Narrow(cls), "1", "0", "hi"});
    const std::string answer = sender.ReadLine(120s);
    EXPECT_EQ(answer, "result 502") << "the sender did not find the window past the odd entries";
    sender.Kill();
    auto seen = window.WaitFor(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].data, "hi");
}

// A window whose thread can be held busy: a post of WM_USER + 9 keeps it in its
// procedure until the test lets go. It takes WM_COPYDATA from other processes and
// answers with the number of bytes.
class BusyWindow {
public:
    explicit BusyWindow(const std::wstring& cls) {
        std::promise<HWND> made;
        thread_ = std::thread([&] {
            sys::RegisterWindowClass(cls, [this](HWND h, UINT m, WPARAM w, LPARAM l) { return Proc(h, m, w, l); });
            HWND h = sys::CreateWindowExW(0, cls.c_str(), L"Busy", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
            sys::SetWindowPlainMessage(h, sys::WM_COPYDATA);
            sys::SetWindowPlainMessage(h, kCounted);
            made.set_value(h);
            sys::MSG msg;
            while (sys::GetMessageW(&msg, nullptr, 0, 0) > 0) sys::DispatchMessageW(&msg);
        });
        hwnd_ = made.get_future().get();
    }
    ~BusyWindow() {
        LetGo();
        sys::PostMessageW(hwnd_, sys::WM_CLOSE, 0, 0);
        thread_.join();
    }
    HWND hwnd() const { return hwnd_; }
    // Returns once the window's thread is in its procedure and stays there.
    void HoldBusy() {
        sys::PostMessageW(hwnd_, sys::WM_USER + 9, 0, 0);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return busy_; });
    }
    void LetGo() {
        std::lock_guard lock(mutex_);
        release_ = true;
        changed_.notify_all();
    }
    std::size_t copies() {
        std::lock_guard lock(mutex_);
        return copies_;
    }
    // How many of kCounted the procedure has seen.
    std::size_t counted() {
        std::lock_guard lock(mutex_);
        return counted_;
    }
    // Declared plain, and counted.
    static constexpr UINT kCounted = sys::WM_USER + 10;

private:
    LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        if (m == sys::WM_USER + 9) {
            std::unique_lock lock(mutex_);
            busy_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return release_; });
            return 0;
        }
        if (m == sys::WM_COPYDATA) {
            std::lock_guard lock(mutex_);
            ++copies_;
            return static_cast<LRESULT>(reinterpret_cast<const sys::COPYDATASTRUCT*>(l)->cbData);
        }
        if (m == kCounted) {
            std::lock_guard lock(mutex_);
            ++counted_;
            return 0;
        }
        if (m == sys::WM_DESTROY) sys::PostQuitMessage(0);
        return sys::DefWindowProcW(h, m, w, l);
    }

    HWND hwnd_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool busy_ = false;
    bool release_ = false;
    std::size_t copies_ = 0;
    std::size_t counted_ = 0;
};

// Resident memory of this process in KiB: now ("VmRSS:") or its peak ("VmHWM:").
long ResidentKiB(const char* field = "VmRSS:") {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

// Starts the peak of resident memory afresh from what is resident now.
void ResetResidentPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Sixteen processes copy the largest data a window takes while its thread is busy. The
// window holds two of them (its bound in bytes); the rest are answered at once as not
// delivered, while the window is still busy, with one line for the busy spell. Once the
// thread is free the two held copies run, and the window takes copies again.
TEST_F(RemoteWindowTest, CopiesBeyondWhatABusyWindowHoldsAreRefusedAtOnce) {
    const std::wstring cls = UniqueClass(L"BusyTarget");
    DebugLines log;
    BusyWindow window(cls);
    window.HoldBusy();
    ResetResidentPeak();
    const long residentBefore = ResidentKiB();
    constexpr std::size_t kLargest = 64u << 20;
    constexpr int kSenders = 16;
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < kSenders; ++i) {
        peers.push_back(
            std::make_unique<Peer>(std::vector<std::string>{"sendsize", Narrow(cls), std::to_string(kLargest)}));
        Peer* peer = peers.back().get();
        answers.push_back(std::async(std::launch::async, [peer] { return peer->ReadLine(300s); }));
    }
    const std::string refused = "result 0 error " + std::to_string(sys::ERROR_NOT_ENOUGH_QUOTA);
    std::vector<std::string> early;
    std::vector<std::size_t> held;
    for (std::size_t i = 0; i < answers.size(); ++i) held.push_back(i);
    const bool refusedAll = corvalo_testing::WaitUntil(
        [&] {
            std::vector<std::size_t> still;
            for (std::size_t i : held) {
                if (answers[i].wait_for(0s) == std::future_status::ready) {
                    early.push_back(answers[i].get());
                } else {
                    still.push_back(i);
                }
            }
            held.swap(still);
            return early.size() >= kSenders - 2;
        },
        300s);
    EXPECT_TRUE(refusedAll) << early.size() << " of the " << kSenders - 2 << " refusals arrived";
    for (const std::string& answer : early) EXPECT_EQ(answer, refused);
    EXPECT_EQ(window.copies(), 0u) << "the window's thread is still busy";

    window.LetGo();
    ASSERT_EQ(held.size(), 2u);
    for (std::size_t i : held) EXPECT_EQ(answers[i].get(), "result " + std::to_string(kLargest) + " error 0");
    EXPECT_EQ(window.copies(), 2u);
    // At its peak the process held the two copies the window took, and a tenth more at most
    // (under the address sanitizer also the eighth of them that it keeps as shadow).
    const long growth = ResidentKiB("VmHWM:") - residentBefore;
    RecordProperty("resident_kib_peak_growth", std::to_string(growth));
    std::size_t bound = 2 * kLargest * 11 / 10;
#if defined(__SANITIZE_ADDRESS__)
    bound += 2 * kLargest / 8;
#endif
    EXPECT_LE(growth, static_cast<long>(bound / 1024)) << "KiB more resident memory at the peak";
    Peer after({"sendsize", Narrow(cls), "1000"});
    EXPECT_EQ(after.ReadLine(120s), "result 1000 error 0");
    EXPECT_EQ(log.Count(L"holds as many requests of other processes"), 1u) << "one line for the busy spell";
}

// Another process posts 20,000 messages to a window whose thread is busy: 10,000 wait,
// and every post beyond them is refused at once with ERROR_NOT_ENOUGH_QUOTA, with one line
// for the spell. The window's own process still posts. Once the thread has taken them all,
// posts of other processes arrive again.
TEST_F(RemoteWindowTest, PostsOfOtherProcessesStopAtTenThousandWaiting) {
    const std::wstring cls = UniqueClass(L"FloodTarget");
    DebugLines log;
    BusyWindow window(cls);
    window.HoldBusy();
    const std::string counted = std::to_string(BusyWindow::kCounted);
    const auto flood = systest::RunChild(Helper(), {"postmany", Narrow(cls), counted, "20000"});
    EXPECT_EQ(flood.out, "accepted 10000 refused " + std::to_string(sys::ERROR_NOT_ENOUGH_QUOTA) + " 10000\n");
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(sys::PostMessageW(window.hwnd(), BusyWindow::kCounted, 0, 0)) << i;
    EXPECT_EQ(log.Count(L"posted messages waiting; posts of other processes are refused"), 1u);
    EXPECT_EQ(window.counted(), 0u) << "the window's thread is still busy";

    window.LetGo();
    EXPECT_TRUE(corvalo_testing::WaitUntil([&] { return window.counted() >= 10050; }, 120s)) << window.counted();
    EXPECT_EQ(systest::RunChild(Helper(), {"post", Narrow(cls), counted, "0", "0"}).out, "posted 1 0\n");
    EXPECT_TRUE(corvalo_testing::WaitUntil([&] { return window.counted() == 10051; }, 120s)) << window.counted();
}

// The descriptors a process holds open, and the processor time it used (ticks).
std::size_t OpenDescriptors(pid_t pid) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++n;
    return n;
}
long CpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

// The socket of the one window a peer process published.
fs::path PeerSocket(pid_t pid) {
    for (const auto& e : fs::directory_iterator(sys::PrefixRunDir() / "windows")) {
        const std::string name = e.path().filename().string();
        if (name.rfind(std::to_string(pid) + "-", 0) == 0 && e.path().extension() == ".sock") return e.path();
    }
    return {};
}

// Connections that never send a request; each is closed with the object.
class IdlePeers {
public:
    IdlePeers(const fs::path& socket, int count, bool blocking) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
        for (int i = 0; i < count; ++i) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
            if (fd < 0) break;
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
                ::close(fd);
                continue;
            }
            fds_.push_back(fd);
        }
    }
    ~IdlePeers() {
        for (int fd : fds_) ::close(fd);
    }
    std::size_t size() const { return fds_.size(); }
    int fd(std::size_t i) const { return fds_[i]; }

private:
    std::vector<int> fds_;
};

TEST_F(RemoteWindowTest, OutOfDescriptorsTheListenerBacksOffInsteadOfSpinning) {
    std::wstring cls = UniqueClass(L"Starved");
    // The peer can open only a few more descriptors once its window is up.
    Peer peer({"serve", Narrow(cls), "Starved", "8"});
    ASSERT_EQ(peer.ReadLine().rfind("ready ", 0), 0u);
    const fs::path socket = PeerSocket(peer.pid());
    ASSERT_FALSE(socket.empty());
    const std::size_t baseline = OpenDescriptors(peer.pid());
    IdlePeers idle(socket, 40, false);
    ASSERT_GT(idle.size(), 8u);
    ASSERT_TRUE(corvalo_testing::WaitUntil([&] { return OpenDescriptors(peer.pid()) >= baseline + 8; }, 120s));
    const long before = CpuTicks(peer.pid());
    std::this_thread::sleep_for(1s);  // a spinning listener would use this whole second
    const long used = CpuTicks(peer.pid()) - before;
    EXPECT_LT(used, ::sysconf(_SC_CLK_TCK) / 4) << "ticks of processor time in one idle second";
}

TEST_F(RemoteWindowTest, IdleConnectionsAreCappedAndARealRequestStillArrives) {
    std::wstring cls = UniqueClass(L"Crowded");
    Peer peer({"serve", Narrow(cls), "Crowded"});
    ASSERT_EQ(peer.ReadLine().rfind("ready ", 0), 0u);
    const fs::path socket = PeerSocket(peer.pid());
    ASSERT_FALSE(socket.empty());
    const std::size_t baseline = OpenDescriptors(peer.pid());
    IdlePeers idle(socket, 300, true);
    ASSERT_EQ(idle.size(), 300u);
    EXPECT_TRUE(corvalo_testing::WaitUntil([&] { return OpenDescriptors(peer.pid()) <= baseline + 64; }, 120s))
        << OpenDescriptors(peer.pid()) << " descriptors, " << baseline << " before";
    auto r = systest::RunChild(Helper(), {"post", Narrow(cls), "0x405", "3", "4"});
    EXPECT_EQ(r.out, "posted 1 0\n");
    EXPECT_EQ(peer.ReadLine(), "post 3 4 owner=1");
}

// The listener sleeps until something is due; a peer's time limit is one such thing, so a
// connection that never sends its request is still closed once its time is up.
TEST_F(RemoteWindowTest, APeerThatNeverSendsItsRequestIsClosedWhenItsTimeIsUp) {
    std::wstring cls = UniqueClass(L"Silent");
    Peer peer({"serve", Narrow(cls), "Silent"});
    ASSERT_EQ(peer.ReadLine().rfind("ready ", 0), 0u);
    const fs::path socket = PeerSocket(peer.pid());
    ASSERT_FALSE(socket.empty());
    IdlePeers idle(socket, 1, true);
    ASSERT_EQ(idle.size(), 1u);
    pollfd p{idle.fd(0), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 120000), 1) << "waited 120 s for the peer to close a connection that sent nothing";
    char byte;
    EXPECT_EQ(::recv(idle.fd(0), &byte, 1, 0), 0) << "the peer closed the connection without an answer";
}

}  // namespace
