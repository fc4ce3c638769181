// Windows and message queues within one process: ordering of posts, SendMessage across
// and within threads, timers, the message loop, window state, and what happens to queued
// messages and blocked senders when a window or its thread goes away.
#include "sys/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "sys/text.h"
#include "testing/prefix_fixture.h"
#include "testing/wait.h"

namespace {

using namespace std::chrono_literals;
using sys::HWND;
using sys::LPARAM;
using sys::LRESULT;
using sys::UINT;
using sys::WPARAM;

// Each call appends a fresh number from a process-wide atomic counter, so windows and tests never
// ask RegisterWindowClass for a name it would refuse as already taken.
std::wstring UniqueClass(const wchar_t* stem) {
    static std::atomic<int> n{0};
    return std::wstring(stem) + L"_" + std::to_wstring(++n);
}

// Registers a new class for every window so each window gets its own procedure; the window is
// top-level, 100 by 100, and belongs to the calling thread.
HWND MakeWindow(sys::WindowProcedure proc, const wchar_t* title = L"", sys::DWORD exStyle = 0) {
    std::wstring cls = UniqueClass(L"TestWindow");
    EXPECT_NE(sys::RegisterWindowClass(cls, std::move(proc)), 0);
    return sys::CreateWindowExW(exStyle, cls.c_str(), title, 0, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
}

// Forwards to DefWindowProcW; tests rely on it for default handling such as WM_CLOSE destroying
// the window.
LRESULT Default(HWND h, UINT m, WPARAM w, LPARAM l) { return sys::DefWindowProcW(h, m, w, l); }

// A thread that owns one window and runs a message loop until its window is closed.
class WindowThread {
public:
    // The constructor blocks on the future until the new thread has made its window, so hwnd() is
    // valid on return; threadId_ is stored before the window is made, so it is valid too.
    explicit WindowThread(sys::WindowProcedure proc, std::function<void(HWND)> beforeLoop = nullptr) {
        std::promise<HWND> made;
        auto madeFuture = made.get_future();
        // Capturing by reference covers made and this; made is only touched before set_value,
        // which comes before the constructor returns and destroys it.
        thread_ = std::thread([&, proc = std::move(proc), beforeLoop = std::move(beforeLoop)]() mutable {
            threadId_ = sys::GetCurrentThreadId();
            HWND h = MakeWindow([proc = std::move(proc)](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                // Posting a quit on WM_DESTROY makes GetMessageW return 0 once the window is gone,
                // which ends the loop so the destructor's join can finish.
                if (m == sys::WM_DESTROY) sys::PostQuitMessage(0);
                return proc(h, m, w, l);
            });
            made.set_value(h);
            // beforeLoop runs on the owner thread before any message is pumped; tests use it to
            // keep the owner busy so posts and sends pile up in its queue.
            if (beforeLoop) beforeLoop(h);
            sys::MSG msg;
            while (sys::GetMessageW(&msg, nullptr, 0, 0) > 0) sys::DispatchMessageW(&msg);
        });
        hwnd_ = madeFuture.get();
    }
    // Posts WM_CLOSE and joins; this relies on the procedure passing WM_CLOSE on to default
    // handling, which destroys the window, whose WM_DESTROY posts the quit that ends the loop.
    ~WindowThread() {
        sys::PostMessageW(hwnd_, sys::WM_CLOSE, 0, 0);
        thread_.join();
    }
    HWND hwnd() const { return hwnd_; }
    sys::DWORD threadId() const { return threadId_; }

private:
    HWND hwnd_ = nullptr;
    // Atomic because it is written on the owner thread and read from the test thread.
    std::atomic<sys::DWORD> threadId_{0};
    std::thread thread_;
};

// A thread that sends one message and waits for its answer. Once constructed, the
// message is in the target's queue: the probe sent here is answered only from inside the
// sender's own wait.
class BlockedSender {
public:
    // The sender is itself a WindowThread whose beforeLoop performs the send, so the send blocks
    // that thread before its own message loop ever starts.
    BlockedSender(HWND target, UINT message)
        : thread_(Default, [this, target, message](HWND) { result_ = sys::SendMessageW(target, message, 0, 0); }) {
        // This WM_NULL goes to the sender thread's window; as that thread is inside its
        // SendMessageW, it can only be answered from within that wait, which shows the real
        // message is already queued at the target.
        sys::SendMessageW(thread_.hwnd(), sys::WM_NULL, 0, 0);
    }
    // -1 while it still waits.
    LRESULT result() const { return result_; }
    // Waits for the answer.
    LRESULT Wait() {
        // The probe may still be answered from inside a send that has not returned, so WaitUntil
        // then polls result_ for up to 120 seconds.
        sys::SendMessageW(thread_.hwnd(), sys::WM_NULL, 0, 0);  // answered once the send returned
        corvalo_testing::WaitUntil([this] { return result_ != -1; }, 120s);
        return result_;
    }

private:
    // -1 is a value no test expects as an answer; declared before thread_, so it is initialised
    // before the thread's lambda can write it.
    std::atomic<LRESULT> result_{-1};
    WindowThread thread_;
};

class WindowTest : public corvalo_testing::PrefixTest {};

TEST_F(WindowTest, PostsArriveInOrderFromEachThread) {
    constexpr int kPerThread = 2000;
    std::vector<std::pair<WPARAM, LPARAM>> seen;
    HWND h = MakeWindow([&](HWND hw, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        // Runs only on this thread during the drain below, so seen needs no lock even though three
        // threads post.
        if (m == sys::WM_USER + 1) seen.emplace_back(w, l);
        return Default(hw, m, w, l);
    });
    ASSERT_NE(h, nullptr);
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t) {
        posters.emplace_back([=] {
            // Each poster sends its index as wParam and a running count as lParam, giving the
            // check below what it needs to verify order per thread.
            for (int i = 0; i < kPerThread; ++i) ASSERT_TRUE(sys::PostMessageW(h, sys::WM_USER + 1, t, i));
        });
    }
    for (auto& p : posters) p.join();
    sys::MSG msg;
    while (sys::PeekMessageW(&msg, nullptr, 0, 0, sys::PM_REMOVE)) sys::DispatchMessageW(&msg);
    ASSERT_EQ(seen.size(), 3u * kPerThread);
    std::vector<LPARAM> next(3, 0);
    // Only order within one thread is required; threads may interleave freely. Example: seen
    // (1,0), (0,0), (1,1) passes, since next[1] goes 0 then 1 and next[0] goes 0.
    for (auto [t, i] : seen) EXPECT_EQ(i, next[t]++) << "thread " << t;
    sys::DestroyWindow(h);
}

TEST_F(WindowTest, CrossThreadSendRunsOnOwnerAndReturnsItsResult) {
    std::atomic<sys::DWORD> ranOn{0};
    std::atomic<bool> finished{false};
    WindowThread owner([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == sys::WM_USER + 7) {
            ranOn = sys::GetCurrentThreadId();
            std::this_thread::sleep_for(20ms);  // the sender must still be waiting
            finished = true;
            // With wParam 5 and lParam 1 this gives 5*3+1 = 16; with 1 and 1 it gives 4, the value
            // SendMessageTimeoutW stores in result.
            return static_cast<LRESULT>(w * 3 + l);
        }
        return Default(h, m, w, l);
    });
    EXPECT_EQ(sys::SendMessageW(owner.hwnd(), sys::WM_USER + 7, 5, 1), 16);
    // finished is true only if the send waited through the 20 ms sleep on the owner rather than
    // returning early.
    EXPECT_TRUE(finished);
    EXPECT_EQ(ranOn, owner.threadId());
    EXPECT_NE(ranOn, sys::GetCurrentThreadId());

    sys::DWORD_PTR result = 0;
    EXPECT_TRUE(sys::SendMessageTimeoutW(owner.hwnd(), sys::WM_USER + 7, 1, 1, sys::SMTO_NORMAL, 2000, &result));
    EXPECT_EQ(result, 4u);
}

TEST_F(WindowTest, SendOnOwnerThreadNestsAtOnce) {
    std::vector<std::pair<UINT, int>> trace;
    int depth = 0;
    HWND h = MakeWindow([&](HWND hw, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == sys::WM_USER + 1 || m == sys::WM_USER + 2) {
            ++depth;
            trace.emplace_back(m, depth);
            // The outer message adds 1 to the inner answer 40, giving 41; the inner send from the
            // owner thread calls the procedure directly, so depth reads 2 inside it.
            LRESULT r = m == sys::WM_USER + 1 ? sys::SendMessageW(hw, sys::WM_USER + 2, 0, 0) + 1 : 40;
            --depth;
            return r;
        }
        return Default(hw, m, w, l);
    });
    EXPECT_EQ(sys::SendMessageW(h, sys::WM_USER + 1, 0, 0), 41);
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0], std::make_pair(sys::WM_USER + 1, 1));
    EXPECT_EQ(trace[1], std::make_pair(sys::WM_USER + 2, 2));  // ran inside the first call
    sys::MSG msg;
    // A same-thread send queues nothing, so a message left here would mean it had been posted
    // instead of called.
    EXPECT_FALSE(sys::PeekMessageW(&msg, nullptr, 0, 0, sys::PM_REMOVE)) << "nothing was queued";
    sys::DestroyWindow(h);
}

TEST_F(WindowTest, SentMessageOvertakesQueuedPosts) {
    std::mutex m;
    std::vector<WPARAM> order;
    std::promise<void> go;
    auto goFuture = go.get_future().share();
    WindowThread owner(
        [&](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
            if (msg == sys::WM_USER + 1) {
                std::lock_guard lock(m);
                order.push_back(w);
            }
            return Default(h, msg, w, l);
        },
        [goFuture](HWND) { goFuture.wait(); });  // the owner is busy until told to go
    // Three posts with wParam 1, 2, 3 queue first; the blocked sender's message follows with
    // wParam 0, since BlockedSender always sends 0.
    for (WPARAM i = 1; i <= 3; ++i) sys::PostMessageW(owner.hwnd(), sys::WM_USER + 1, i, 99);
    BlockedSender sender(owner.hwnd(), sys::WM_USER + 1);  // queued behind the posts
    go.set_value();
    sender.Wait();
    sys::SendMessageW(owner.hwnd(), sys::WM_NULL, 0, 0);  // the posts have run once this returns...
    corvalo_testing::WaitUntil([&] {                      // ...or very soon after
        std::lock_guard lock(m);
        return order.size() == 4;
    });
    std::lock_guard lock(m);
    EXPECT_EQ(order, (std::vector<WPARAM>{0, 1, 2, 3})) << "the sent message (wParam 0) ran first";
}

TEST_F(WindowTest, WaitingSenderStillRunsMessagesSentToItsThread) {
    // A sends to B; B's procedure sends back to A while A waits: A must run it, or both
    // threads would wait for each other for ever.
    HWND windowA = nullptr;
    WindowThread b([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == sys::WM_USER + 1) return sys::SendMessageW(windowA, sys::WM_USER + 2, 0, 0) + 100;
        return Default(h, m, w, l);
    });
    WindowThread a([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == sys::WM_USER + 1) return sys::SendMessageW(b.hwnd(), sys::WM_USER + 1, 0, 0) + 1000;
        if (m == sys::WM_USER + 2) return 7;
        return Default(h, m, w, l);
    });
    windowA = a.hwnd();
    // A answers 7 to B's send, B adds 100, A adds 1000: 1107, reached only if A runs B's nested
    // send while it waits on B.
    EXPECT_EQ(sys::SendMessageW(a.hwnd(), sys::WM_USER + 1, 0, 0), 1107);
}

TEST_F(WindowTest, SendMessageTimeoutGivesUpAndTheMessageNeverRuns) {
    std::atomic<int> ran{0};
    std::promise<void> go;
    auto goFuture = go.get_future().share();
    WindowThread owner(
        [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            if (m == sys::WM_USER + 3) ++ran;
            return Default(h, m, w, l);
        },
        [goFuture](HWND) { goFuture.wait(); });
    sys::DWORD_PTR result = 123;
    auto start = std::chrono::steady_clock::now();
    // The owner is held in beforeLoop, so the 100 ms run out; the call fails, sets ERROR_TIMEOUT
    // and writes 0 over the 123 that result held.
    EXPECT_FALSE(sys::SendMessageTimeoutW(owner.hwnd(), sys::WM_USER + 3, 0, 0, sys::SMTO_NORMAL, 100, &result));
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_TIMEOUT);
    EXPECT_EQ(result, 0u);
    // 90 ms rather than 100 leaves room for clock granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
    go.set_value();
    // This send is answered only after the owner pumps again; ran staying 0 shows the timed-out
    // message was taken out of the queue, not run late.
    sys::SendMessageW(owner.hwnd(), sys::WM_NULL, 0, 0);
    EXPECT_EQ(ran, 0);
}

TEST_F(WindowTest, TimersFireOnOwnerThreadUntilKilled) {
    std::mutex m;
    std::vector<std::pair<WPARAM, sys::DWORD>> ticks;
    std::promise<void> lateTick;
    WindowThread owner([&](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        if (msg == sys::WM_TIMER && w == 1002) {
            // Due four periods of the killed timer after its kill: any tick of it that was
            // still to come has come by now.
            sys::KillTimer(h, w);
            // set_value may only be called once, so KillTimer just before keeps 1002 from firing
            // again and throwing on a second set.
            lateTick.set_value();
        } else if (msg == sys::WM_TIMER) {
            std::lock_guard lock(m);
            ticks.emplace_back(w, sys::GetCurrentThreadId());
            // The third tick kills 1001 from inside its own handler and arms 1002 at 60 ms, four
            // times the 15 ms period.
            if (ticks.size() == 3) {
                sys::KillTimer(h, w);
                sys::SetTimer(h, 1002, 60, nullptr);
            }
        }
        return Default(h, msg, w, l);
    });
    // Set from another thread: the timer still belongs to the window's thread.
    EXPECT_EQ(sys::SetTimer(owner.hwnd(), 1001, 15, nullptr), 1001u);
    // Bounds the test at 120 seconds if the timers never fire.
    ASSERT_EQ(lateTick.get_future().wait_for(120s), std::future_status::ready);
    std::lock_guard lock(m);
    ASSERT_EQ(ticks.size(), 3u) << "three ticks, then none after KillTimer";
    for (auto [id, thread] : ticks) {
        EXPECT_EQ(id, 1001u);
        EXPECT_EQ(thread, owner.threadId());
    }
}

// ---- Heap copies and blocked senders when a window or its thread goes away ----

struct HeapCopy {
    // Counts live instances across threads; tests reset it to 0 first and expect 0 again once
    // every queued copy has been freed by someone.
    static inline std::atomic<int> alive{0};
    HeapCopy() { ++alive; }
    ~HeapCopy() { --alive; }
    std::vector<char> bytes = std::vector<char>(64);
};

// Matches the free callback taken by SetWindowPointerMessage and PostMessageWithFree; deletes the
// HeapCopy whose pointer travels in lParam.
void FreeHeapCopy(UINT, WPARAM, LPARAM l) { delete reinterpret_cast<HeapCopy*>(l); }

TEST_F(WindowTest, DestroyDropsQueuedHeapCopiesAndReleasesBlockedSender) {
    constexpr UINT kBus = sys::WM_USER + 100;
    HeapCopy::alive = 0;
    std::promise<HWND> made;
    std::promise<void> destroy;
    std::atomic<int> dispatched{0};
    std::thread owner([&] {
        HWND h = MakeWindow([&](HWND hw, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            if (m == kBus) {
                ++dispatched;
                delete reinterpret_cast<HeapCopy*>(l);  // the procedure owns what it was given
                return 0;
            }
            return Default(hw, m, w, l);
        });
        // Marks kBus as a message whose lParam is a heap pointer, so kBus messages dropped without
        // dispatch are freed through FreeHeapCopy.
        sys::SetWindowPointerMessage(h, kBus, FreeHeapCopy);
        made.set_value(h);
        destroy.get_future().wait();
        // Destroyed on the owner thread while 15 copies are queued and a sender is blocked; none
        // of them has been dispatched.
        EXPECT_TRUE(sys::DestroyWindow(h));
        EXPECT_FALSE(sys::IsWindow(h));
    });
    HWND h = made.get_future().get();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(sys::PostMessageW(h, kBus, 0, reinterpret_cast<LPARAM>(new HeapCopy)));
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(
            sys::PostMessageWithFree(h, sys::WM_USER + 1, 0, reinterpret_cast<LPARAM>(new HeapCopy), FreeHeapCopy));
    }
    // 10 kBus posts freed by the class-level callback plus 5 posts carrying their own callback.
    EXPECT_EQ(HeapCopy::alive, 15);
    BlockedSender sender(h, sys::WM_USER + 2);
    EXPECT_EQ(sender.result(), -1) << "the sender waits while the owner is busy";
    destroy.set_value();
    owner.join();
    // The blocked send is released with 0 rather than waiting for ever.
    EXPECT_EQ(sender.Wait(), 0);
    // dispatched staying 0 shows the copies were freed by the callbacks, not by the procedure's
    // delete.
    EXPECT_EQ(dispatched, 0);
    EXPECT_EQ(HeapCopy::alive, 0);
    // The handle is dead for posters too; the caller keeps what it tried to post.
    auto* late = new HeapCopy;
    EXPECT_FALSE(sys::PostMessageW(h, kBus, 0, reinterpret_cast<LPARAM>(late)));
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_INVALID_WINDOW_HANDLE);
    // The failed post left ownership with the caller, so the caller frees it.
    delete late;
}

TEST_F(WindowTest, ThreadEndDropsItsWindowsMessagesAndReleasesSenders) {
    constexpr UINT kBus = sys::WM_USER + 100;
    HeapCopy::alive = 0;
    std::promise<HWND> made;
    std::promise<void> end;
    std::thread owner([&] {
        HWND h = MakeWindow(Default);
        sys::SetWindowPointerMessage(h, kBus, FreeHeapCopy);
        made.set_value(h);
        end.get_future().wait();  // ends without a message loop and without DestroyWindow
    });
    HWND h = made.get_future().get();
    // Only the class-level pointer message is used here, no per-post callback.
    for (int i = 0; i < 4; ++i) sys::PostMessageW(h, kBus, 0, reinterpret_cast<LPARAM>(new HeapCopy));
    BlockedSender sender(h, sys::WM_USER + 2);
    end.set_value();
    owner.join();
    // The thread ending alone releases the sender with 0, frees all four copies and invalidates
    // the handle.
    EXPECT_EQ(sender.Wait(), 0);
    EXPECT_EQ(HeapCopy::alive, 0);
    EXPECT_FALSE(sys::IsWindow(h));
}

TEST_F(WindowTest, CreationAndDestructionMessages) {
    std::vector<UINT> trace;
    auto proc = [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == sys::WM_NCCREATE || m == sys::WM_CREATE || m == sys::WM_DESTROY || m == sys::WM_NCDESTROY) {
            trace.push_back(m);
        }
        if (m == sys::WM_CREATE) {
            auto* cs = reinterpret_cast<const sys::CREATESTRUCTW*>(l);
            EXPECT_EQ(std::wstring(cs->lpszName), L"Named");
            return cs->lpCreateParams ? -1 : 0;  // a create parameter asks to fail
        }
        return Default(h, m, w, l);
    };
    std::wstring cls = UniqueClass(L"Lifecycle");
    ASSERT_NE(sys::RegisterWindowClass(cls, proc), 0);
    // A second registration of the same name returns 0.
    EXPECT_EQ(sys::RegisterWindowClass(cls, proc), 0);
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_CLASS_ALREADY_EXISTS);

    int failFlag = 1;
    // A non-null create parameter makes WM_CREATE return -1; CreateWindowExW then returns null
    // after WM_DESTROY and WM_NCDESTROY, as the trace checks.
    EXPECT_EQ(sys::CreateWindowExW(0, cls.c_str(), L"Named", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, &failFlag),
              nullptr);
    EXPECT_EQ(trace, (std::vector<UINT>{sys::WM_NCCREATE, sys::WM_CREATE, sys::WM_DESTROY, sys::WM_NCDESTROY}));
    EXPECT_EQ(sys::FindWindowW(cls.c_str(), nullptr), nullptr);

    trace.clear();
    HWND h = sys::CreateWindowExW(0, cls.c_str(), L"Named", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    // A class cannot be unregistered while a window of it exists; after the window is gone the
    // same call succeeds.
    EXPECT_EQ(sys::UnregisterClassW(cls.c_str(), nullptr), sys::FALSE);
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_CLASS_HAS_WINDOWS);
    // WM_CLOSE through DefWindowProc destroys the window.
    sys::SendMessageW(h, sys::WM_CLOSE, 0, 0);
    EXPECT_EQ(trace, (std::vector<UINT>{sys::WM_NCCREATE, sys::WM_CREATE, sys::WM_DESTROY, sys::WM_NCDESTROY}));
    EXPECT_FALSE(sys::IsWindow(h));
    EXPECT_EQ(sys::UnregisterClassW(cls.c_str(), nullptr), sys::TRUE);
    EXPECT_EQ(sys::CreateWindowExW(0, L"NoSuchClass", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_CANNOT_FIND_WND_CLASS);
}

TEST_F(WindowTest, DestroyingAWindowDestroysItsChildren) {
    HWND parent = MakeWindow(Default);
    HWND child = MakeWindow(Default);
    sys::DestroyWindow(child);
    std::wstring cls = UniqueClass(L"Child");
    sys::RegisterWindowClass(cls, Default);
    // WS_CHILD with a parent makes this a child of parent, not a top-level window.
    child = sys::CreateWindowExW(0, cls.c_str(), L"", sys::WS_CHILD, 0, 0, 1, 1, parent, nullptr, nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(sys::GetParent(child), parent);
    EXPECT_EQ(sys::FindWindowW(cls.c_str(), nullptr), nullptr) << "child windows are not top-level";
    // Destroying the parent takes the child with it.
    sys::DestroyWindow(parent);
    EXPECT_FALSE(sys::IsWindow(child));
}

TEST_F(WindowTest, FindWindowByClassAndNameWithoutRegardToCase) {
    std::wstring cls = UniqueClass(L"Finder");
    sys::RegisterWindowClass(cls, Default);
    HWND first = sys::CreateWindowExW(0, cls.c_str(), L"First", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    HWND second = sys::CreateWindowExW(0, cls.c_str(), L"Second", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    std::wstring upper = cls;
    // Upper-cases the class name to check that class matching ignores case.
    for (auto& c : upper) c = static_cast<wchar_t>(towupper(c));
    struct Case {
        const wchar_t* cls;
        const wchar_t* name;
        HWND expected;
    } cases[] = {
        {upper.c_str(), L"first", first}, {cls.c_str(), L"SECOND", second},
        {nullptr, L"First", first},       {cls.c_str(), nullptr, second},  // the newest is on top
        {cls.c_str(), L"Third", nullptr}, {L"OtherClass", L"First", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sys::FindWindowW(c.cls, c.name), c.expected) << (c.name ? sys::WideToUtf8(c.name) : "");
    }
    // FindWindowW returns the topmost match, so after this the first window wins over the newer
    // second.
    sys::BringWindowToTop(first);
    EXPECT_EQ(sys::FindWindowW(cls.c_str(), nullptr), first);
    sys::SetWindowTextW(first, L"Renamed");
    // Title lookup ignores case after a rename too.
    EXPECT_EQ(sys::FindWindowW(nullptr, L"renamed"), first);
    EXPECT_EQ(sys::GetWindowText(first), L"Renamed");
    EXPECT_EQ(sys::GetClassName(first), cls);
    sys::DestroyWindow(first);
    sys::DestroyWindow(second);
    EXPECT_EQ(sys::FindWindowW(cls.c_str(), nullptr), nullptr);
}

TEST_F(WindowTest, ShowWindowFromAnotherThreadDoesNotWaitForTheOwner) {
    std::promise<void> go;
    auto goFuture = go.get_future().share();
    std::atomic<int> shows{0};
    WindowThread owner(
        [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            if (m == sys::WM_SHOWWINDOW) ++shows;
            return Default(h, m, w, l);
        },
        [goFuture](HWND) { goFuture.wait(); });
    // The call returns while the owner is held in beforeLoop, yet visibility already reads true on
    // this thread.
    EXPECT_FALSE(sys::ShowWindow(owner.hwnd(), sys::SW_SHOW));  // returns while the owner is busy
    EXPECT_TRUE(sys::IsWindowVisible(owner.hwnd()));
    go.set_value();
    sys::SendMessageW(owner.hwnd(), sys::WM_NULL, 0, 0);
    // WM_SHOWWINDOW reached the owner exactly once, after it started pumping.
    EXPECT_EQ(shows, 1);
}

TEST_F(WindowTest, RegisteredMessagesAreStablePerName) {
    UINT a = sys::RegisterWindowMessageW(L"MESSAGE_FROM_BUSS_1");
    UINT b = sys::RegisterWindowMessageW(L"MESSAGE_FROM_BUSS_CB");
    // Registered ids lie in 0xC000..0xFFFF and are matched without regard to case; an empty name
    // or one with a newline gives 0.
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_NE(a, b);
    EXPECT_EQ(sys::RegisterWindowMessageW(L"message_from_buss_1"), a);
    EXPECT_EQ(sys::RegisterWindowMessageW(L""), 0u);
    EXPECT_EQ(sys::RegisterWindowMessageW(L"two\nlines"), 0u);
}

}  // namespace
