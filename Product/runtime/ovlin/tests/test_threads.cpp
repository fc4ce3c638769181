// Named workers, the critical section and the timer.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "ovlin/BaseCSLock.h"
#include "ovlin/BaseThread.h"
#include "ovlin/BaseTimer.h"
#include "ovlin/Singleton.h"
#include "ovlin/ThreadChecker.h"
#include "ovlin/ThreadManager.h"
#include "sys/debug.h"
#include "sys/thread.h"
#include "testing/wait.h"

namespace {

// Counts GateWorker destructions within a test; SetUp resets it so each test starts at zero.
std::atomic<int> g_destroyed{0};

// A worker that runs until released (or asked to stop).
class GateWorker : public BaseThread {
public:
    GateWorker(const std::string& name, std::shared_future<void> gate, std::atomic<int>* runs)
        : BaseThread(name), m_gate(std::move(gate)), m_runs(runs) {}
    ~GateWorker() override { ++g_destroyed; }
    // Polls the gate once a millisecond and leaves early once CheckExit turns true, so either a
    // release or a stop request ends the body.
    sys::DWORD ThreadProc() override {
        ++*m_runs;
        while (m_gate.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            if (CheckExit()) {
                break;
            }
        }
        return 0;
    }

private:
    std::shared_future<void> m_gate;
    std::atomic<int>* m_runs;
};

class ThreadsTest : public ::testing::Test {
protected:
    void SetUp() override { g_destroyed = 0; }
    // Destory stops and deletes every worker a test left running, so no thread outlives its test.
    void TearDown() override { Singleton::Destory(); }
    static bool WaitFor(const std::function<bool()>& done) { return corvalo_testing::WaitUntil(done); }
};

TEST_F(ThreadsTest, OneWorkerPerNameEvenWhenManyStartAtOnceAndFinishedWorkersAreReaped) {
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> runs{0};
    std::atomic<int> started{0};
    std::vector<std::thread> starters;
    // Eight threads start workers with the same name at once, and only one Run may succeed.
    for (int i = 0; i < 8; ++i) {
        starters.emplace_back([&] {
            // Each worker is handed over raw. The seven refused ones are deleted, as the
            // destruction count below checks.
            if ((new GateWorker("TaskStartThread7", gate, &runs))->Run()) {
                ++started;
            }
        });
    }
    for (auto& t : starters) {
        t.join();
    }
    ThreadManager* threads = Singleton::GetThreadManager();
    EXPECT_EQ(started, 1);
    EXPECT_EQ(g_destroyed, 7);  // the refused workers are deleted, not leaked
    EXPECT_TRUE(threads->IsExistThread("TaskStartThread7"));
    EXPECT_NE(threads->GetThread("TaskStartThread7"), nullptr);
    EXPECT_FALSE(threads->IsExistThread("TaskStartThread8"));

    release.set_value();
    // Lookups reap the finished entry, so the name disappears once the released body has returned.
    EXPECT_TRUE(WaitFor([&] { return !threads->IsExistThread("TaskStartThread7"); }));
    EXPECT_EQ(threads->GetThread("TaskStartThread7"), nullptr);
    EXPECT_EQ(g_destroyed, 8);  // reaped once its body returned
    EXPECT_EQ(runs, 1);

    // The name is free again.
    std::atomic<int> again{0};
    // The gate is already released, so this second worker's body returns at once, and the running
    // count falls to zero.
    EXPECT_TRUE((new GateWorker("TaskStartThread7", gate, &again))->Run());
    EXPECT_TRUE(WaitFor([&] { return threads->RunningCount() == 0; }));
    EXPECT_EQ(again, 1);
}

TEST_F(ThreadsTest, ShutdownAsksRunningWorkersToStopAndWaitsForThem) {
    std::promise<void> never;
    std::shared_future<void> gate = never.get_future().share();
    std::atomic<int> runs{0};
    // This gate is never released, so these workers end only through the stop request.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE((new GateWorker("DownloadStartThread-" + std::to_string(i), gate, &runs))->Run());
    }
    // Waiting until every body has started means Destory stops running workers, not ones still
    // starting.
    EXPECT_TRUE(WaitFor([&] { return runs == 3; }));
    Singleton::Destory();  // CheckExit turns true in each; all are joined and deleted
    EXPECT_EQ(g_destroyed, 3);
}

// A worker that asks for a small stack runs on one of that size; the others keep the
// process's default.
TEST_F(ThreadsTest, AWorkerRunsOnTheStackItAsksFor) {
    // Reports the stack size its own thread actually got, read through pthread_getattr_np.
    struct Measure : BaseThread {
        Measure(const std::string& name, std::size_t ask, std::atomic<std::size_t>* seen)
            : BaseThread(name), m_ask(ask), m_seen(seen) {}
        std::size_t StackBytes() const override { return m_ask; }
        sys::DWORD ThreadProc() override {
            pthread_attr_t attr;
            std::size_t size = 0;
            // If the attributes cannot be read, size stays 0 and the wait below times out.
            if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                pthread_attr_getstacksize(&attr, &size);
                pthread_attr_destroy(&attr);
            }
            *m_seen = size;
            return 0;
        }
        std::size_t m_ask;
        std::atomic<std::size_t>* m_seen;
    };
    std::atomic<std::size_t> small{0}, standard{0};
    ASSERT_TRUE((new Measure("SmallStack", sys::Thread::kSmallStackBytes, &small))->Run());
    ASSERT_TRUE((new Measure("DefaultStack", 0, &standard))->Run());
    ASSERT_TRUE(WaitFor([&] { return small != 0 && standard != 0; }));
    EXPECT_GE(small.load(), sys::Thread::kSmallStackBytes);
    // The upper bound allows some rounding up, yet fails if the thread got a much larger default
    // stack.
    EXPECT_LT(small.load(), 2 * sys::Thread::kSmallStackBytes);
    pthread_attr_t attr;
    std::size_t processDefault = 0;
    // A freshly initialized attribute object holds the default stack size, the one a thread gets
    // when no size is asked for.
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    pthread_attr_getstacksize(&attr, &processDefault);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(standard.load(), processDefault);
}

TEST_F(ThreadsTest, WaitExitReturnsEarlyWhenAskedToStop) {
    struct Sleeper : BaseThread {
        Sleeper() : BaseThread("Sleeper") {}
        sys::DWORD ThreadProc() override { return 0; }
    };
    auto sleeper = std::make_shared<Sleeper>();
    // With no request made, a 5 ms wait times out and returns false.
    EXPECT_FALSE(sleeper->WaitExit(5));
    EXPECT_FALSE(sleeper->CheckExit());
    // A wait of an hour that only the request can end early.
    std::packaged_task<bool()> wait([sleeper] { return sleeper->WaitExit(3600000); });
    std::future<bool> woke = wait.get_future();
    std::thread waiter(std::move(wait));
    sleeper->Exit();
    // On timeout the waiter is detached, so the test fails instead of hanging on join.
    if (woke.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        waiter.detach();
        FAIL() << "WaitExit still waits after Exit";
    }
    waiter.join();
    EXPECT_TRUE(woke.get());
    EXPECT_TRUE(sleeper->CheckExit());
}

TEST_F(ThreadsTest, GuidsAreUniqueAcrossThreads) {
    std::vector<std::thread> takers;
    // Each thread fills only its own vector, so no lock is needed.
    std::vector<std::vector<std::uint32_t>> taken(4);
    for (int i = 0; i < 4; ++i) {
        takers.emplace_back([&, i] {
            for (int n = 0; n < 500; ++n) {
                taken[i].push_back(Singleton::GetThreadManager()->GetGUID());
            }
        });
    }
    for (auto& t : takers) {
        t.join();
    }
    std::set<std::uint32_t> all;
    for (const auto& list : taken) {
        all.insert(list.begin(), list.end());
    }
    // 4 threads times 500 calls gives 2000 ids; any repeat would make the set smaller.
    EXPECT_EQ(all.size(), 2000u);
    EXPECT_EQ(all.count(0), 0u);
    // Their own range: above the download ids (counted from 1), below the device
    // libraries' request ids (from 0x40000000).
    EXPECT_GE(*all.begin(), 0x20000000u);
    EXPECT_LT(*all.rbegin(), 0x40000000u);
}

TEST(ThreadCheckerTest, BindsToTheFirstThreadAndRefusesOthersUntilDetached) {
    ThreadChecker checker;
    // The first caller, here another thread, binds the checker.
    EXPECT_TRUE(std::async(std::launch::async, [&] { return checker.CalledOnValidThread(); }).get());
    EXPECT_FALSE(checker.CalledOnValidThread());  // bound to the first thread
    checker.DetachFromThread();
    EXPECT_TRUE(checker.CalledOnValidThread());
    EXPECT_TRUE(checker.CalledOnValidThread());
    // After the detach, the main thread bound the checker again, so another thread is refused.
    EXPECT_FALSE(std::async(std::launch::async, [&] { return checker.CalledOnValidThread(); }).get());
}

TEST(ThreadCheckerDeathTest, ACheckOffTheBoundThreadEndsTheProcess) {
#ifdef NDEBUG
    GTEST_SKIP() << "checks are off in release builds";
#else
    ThreadChecker checker;
    // The first check binds the checker to the test's thread. The check on a new thread must then
    // abort with the message.
    DCHECK_CALLED_ON_VALID_THREAD(checker);
    EXPECT_DEATH(std::thread([&] { DCHECK_CALLED_ON_VALID_THREAD(checker); }).join(), "Called on the wrong thread");
#endif
}

TEST(BaseCSLockTest, ReentrantOnItsThreadExclusiveAcrossThreads) {
    // The base is inherited privately; the using-declarations expose just the three lock calls.
    struct Guarded : private BaseCSLock {
        using BaseCSLock::Lock;
        using BaseCSLock::TryLock;
        using BaseCSLock::Unlock;
    } guarded;
    guarded.Lock();
    guarded.Lock();  // the holder enters again
    // The main thread holds the lock twice, so another thread cannot enter.
    EXPECT_FALSE(std::async(std::launch::async, [&] { return guarded.TryLock(); }).get());
    guarded.Unlock();
    // One Unlock leaves one level still held, so another thread is still shut out.
    EXPECT_FALSE(std::async(std::launch::async, [&] { return guarded.TryLock(); }).get());
    guarded.Unlock();
    // After the second Unlock the lock is free, and another thread can take and release it.
    auto other = std::async(std::launch::async, [&] {
        const bool entered = guarded.TryLock();
        if (entered) {
            guarded.Unlock();
        }
        return entered;
    });
    EXPECT_TRUE(other.get());
}

class CountingTimer : public BaseTimer {
public:
    CountingTimer(sys::DWORD interval, bool once) : BaseTimer(interval, once) {}
    // StopTimer runs here, before the base destructor, so no tick can reach OnTimer after ticks
    // and tickTakes are gone.
    ~CountingTimer() override { StopTimer(); }
    std::atomic<int> ticks{0};
    std::atomic<int> slowTicks{0};
    std::chrono::milliseconds tickTakes{0};

protected:
    void OnTimer() override {
        ++ticks;
        if (tickTakes.count() > 0) {
            std::this_thread::sleep_for(tickTakes);
            ++slowTicks;
        }
    }
};

TEST(BaseTimerTest, TicksEveryIntervalUntilStoppedAndOnceTicksOnce) {
    ManualTimerClock clock;
    CountingTimer periodic(10, false);
    // The manual clock fires the timer only when Advance moves it, so tick counts are exact.
    periodic.UseClock(&clock);
    EXPECT_FALSE(periodic.IsTimerRunning());
    periodic.StartTimer();
    // At 9 ms there is no tick yet; the 10th ms brings the first one.
    clock.Advance(std::chrono::milliseconds(9));
    EXPECT_EQ(periodic.ticks, 0);
    clock.Advance(std::chrono::milliseconds(1));
    EXPECT_EQ(periodic.ticks, 1);
    // 25 more ms take the clock from 10 to 35 ms, passing 20 and 30: two more ticks, three in all.
    clock.Advance(std::chrono::milliseconds(25));
    EXPECT_EQ(periodic.ticks, 3);
    periodic.StopTimer();
    clock.Advance(std::chrono::milliseconds(100));
    EXPECT_EQ(periodic.ticks, 3);  // no tick after StopTimer returned

    CountingTimer once(10, true);
    once.UseClock(&clock);
    once.StartTimer();
    // A one-shot timer ticks once within 100 ms and then reports it is no longer running.
    clock.Advance(std::chrono::milliseconds(100));
    EXPECT_EQ(once.ticks, 1);
    EXPECT_FALSE(once.IsTimerRunning());
}

TEST(BaseTimerTest, TicksOnTheRealClock) {
    CountingTimer periodic(10, false);
    periodic.StartTimer();
    EXPECT_TRUE(corvalo_testing::WaitUntil([&] { return periodic.ticks >= 3; }));
    periodic.StopTimer();
    EXPECT_FALSE(periodic.IsTimerRunning());
}

TEST(BaseTimerTest, RestartMovesTheTickAndStopWaitsForATickUnderWay) {
    ManualTimerClock clock;
    CountingTimer debounce(150, false);
    debounce.UseClock(&clock);
    debounce.StartTimer();
    // Each restart sets the deadline 150 ms after that restart. After the loop the last start was
    // at 80 ms, so nothing fires after 149 ms more, and one tick fires at 150.
    for (int i = 0; i < 4; ++i) {  // restarted every 20 ms: never reaches its 150 ms
        clock.Advance(std::chrono::milliseconds(20));
        debounce.StopTimer();
        debounce.StartTimer();
    }
    EXPECT_EQ(debounce.ticks, 0);
    clock.Advance(std::chrono::milliseconds(149));
    EXPECT_EQ(debounce.ticks, 0);
    clock.Advance(std::chrono::milliseconds(1));
    EXPECT_EQ(debounce.ticks, 1);
    debounce.StopTimer();

    // The tick's own work takes a while, so that StopTimer comes while it is under way.
    CountingTimer slow(5, false);
    // Each tick sleeps 50 ms, so StopTimer very likely lands in the middle of one.
    slow.tickTakes = std::chrono::milliseconds(50);
    slow.StartTimer();
    ASSERT_TRUE(corvalo_testing::WaitUntil([&] { return slow.ticks != 0; }));
    slow.StopTimer();  // a tick is under way: returns after it
    // Every tick that started finished its sleep before StopTimer returned, so the two counts
    // match.
    EXPECT_EQ(slow.slowTicks, slow.ticks);
}

}  // namespace

namespace {

// A worker whose work throws (a library call on input it cannot take) ends that work
// only: the failure is reported, the worker counts as finished and the program runs on.
class ThrowingWorker : public BaseThread {
public:
    explicit ThrowingWorker(const std::string& name) : BaseThread(name) {}
    // The message carries the words the check at the end looks for.
    sys::DWORD ThreadProc() override { throw std::runtime_error("filesystem error: File name too long"); }
};

TEST_F(ThreadsTest, AnExceptionEndsOnlyThatWorkerAndIsReported) {
    std::mutex lock;
    std::vector<std::wstring> lines;
    // Collects debug output lines so the report of the exception can be checked.
    sys::SetDebugOutputSink([&](const std::wstring& line) {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back(line);
    });
    ThreadManager* manager = Singleton::GetThreadManager();
    ASSERT_TRUE((new ThrowingWorker("CFileOperation"))->Run());
    // The throwing worker counts as finished, so the running count drops to zero.
    ASSERT_TRUE(WaitFor([&] { return manager->RunningCount() == 0; }));
    // The same name may run again: the failed one is over.
    std::promise<void> release;
    std::atomic<int> runs{0};
    // The same name starts again, which shows the failed entry was treated as finished and reaped.
    ASSERT_TRUE((new GateWorker("CFileOperation", release.get_future().share(), &runs))->Run());
    release.set_value();
    ASSERT_TRUE(WaitFor([&] { return manager->RunningCount() == 0; }));
    EXPECT_EQ(runs.load(), 1);
    sys::SetDebugOutputSink(nullptr);
    std::lock_guard<std::mutex> g(lock);
    // Exactly one line is expected: the report, naming the worker and the exception's text.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(L"CFileOperation"), std::wstring::npos);
    EXPECT_NE(lines[0].find(L"File name too long"), std::wstring::npos);
}

}  // namespace
