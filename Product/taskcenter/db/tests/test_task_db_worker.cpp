// The write queue's worker: no lost wake-up under concurrent producers, one worker
// per name, and a program shutdown that stops workers before the manager closes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "hesper/CppSQLite3.h"
#include "log_capture.h"
#include "ovlin/Singleton.h"
#include "ovlin/ThreadManager.h"
#include "sys/file.h"
#include "taskcenter/CTaskDBManager.h"
#include "testing/prefix_fixture.h"
#include "testing/wait.h"

namespace {

TaskItem MakeTask(int32_t id) {
    TaskItem t(L"t" + std::to_wstring(id), 1, 4, 1, 3);
    t._id = id;
    return t;
}

int RowCount(const char* path) {
    CppSQLite3DB db;
    db.Open(path);
    return db.ExecScalar("select count(*) from taskList");
}

class TaskDBWorker : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        ASSERT_TRUE(sys::CreateDirectories(L"C:\\d"));
    }
};

TEST_F(TaskDBWorker, ConcurrentProducersAndFlushesLoseNothing) {
    CTaskDBManager db;
    ASSERT_TRUE(db.InitAt(L"C:\\d\\a.db"));
    constexpr int kThreads = 4, kEach = 400;
    std::atomic<int> failedFlushes{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kThreads; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 1; i <= kEach; ++i) {
                db.InsertTask(MakeTask(p * kEach + i));
                if (i % 97 == 0 && !db.Flush(corvalo_testing::kDeadlineMs)) ++failedFlushes;
            }
        });
    }
    for (auto& t : producers) t.join();
    ASSERT_TRUE(db.Flush(corvalo_testing::kDeadlineMs));
    EXPECT_EQ(failedFlushes, 0);
    EXPECT_EQ(RowCount("C:\\d\\a.db"), kThreads * kEach);
    // Single writes, each waking an idle worker.
    for (int i = 1; i <= 50; ++i) {
        db.DeleteTask(i);
        ASSERT_TRUE(db.Flush(corvalo_testing::kDeadlineMs));
    }
    EXPECT_EQ(RowCount("C:\\d\\a.db"), kThreads * kEach - 50);
}

TEST_F(TaskDBWorker, SecondManagerWithoutWorkerDropsItsQueueAtClose) {
    LogCapture log;
    CTaskDBManager first;
    ASSERT_TRUE(first.InitAt(L"C:\\d\\a.db"));
    {
        CTaskDBManager second;  // a worker of that name runs already: none starts
        ASSERT_TRUE(second.InitAt(L"C:\\d\\b.db"));
        second.InsertTask(MakeTask(1));
        EXPECT_FALSE(second.Flush(10));
    }
    EXPECT_EQ(RowCount("C:\\d\\b.db"), 0);
    EXPECT_EQ(log.Starting(L"TaskDBManager CloseDatabase dropped a queued write of task id:1").size(), 1u);
    first.InsertTask(MakeTask(1));
    EXPECT_TRUE(first.Flush(corvalo_testing::kDeadlineMs));
}

TEST_F(TaskDBWorker, ShutdownOfTheWorkersWritesTheQueue) {
    CTaskDBManager db;
    ASSERT_TRUE(db.InitAt(L"C:\\d\\a.db"));
    for (int i = 1; i <= 100; ++i) db.InsertTask(MakeTask(i));
    Singleton::GetThreadManager()->StopAll();  // the worker writes the queue and leaves
    EXPECT_FALSE(Singleton::GetThreadManager()->IsExistThread(TaskDBOperationThread::kName));
    EXPECT_EQ(RowCount("C:\\d\\a.db"), 100);
    db.InsertTask(MakeTask(101));  // nothing writes it any more: dropped at close
    db.CloseDatabase();
    EXPECT_EQ(RowCount("C:\\d\\a.db"), 100);
}

// The worker sleeps while nothing is queued: a stop asked at program shutdown must wake
// it, and work queued after a long sleep is still written.
TEST_F(TaskDBWorker, AnIdleWorkerWakesForWorkAndForTheShutdown) {
    CTaskDBManager db;
    ASSERT_TRUE(db.InitAt(L"C:\\d\\a.db"));
    for (int i = 1; i <= 3; ++i) {
        db.InsertTask(MakeTask(i));
        ASSERT_TRUE(db.Flush(corvalo_testing::kDeadlineMs)) << "write " << i << " to an idle worker";
    }
    auto stopped = std::async(std::launch::async, [] { Singleton::GetThreadManager()->StopAll(); });
    const bool wokeForStop = stopped.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(wokeForStop) << "waited 60 s for the idle worker to leave at the shutdown";
    if (!wokeForStop) db.CloseDatabase();  // its own stop wakes it, so the shutdown ends
    stopped.get();
    EXPECT_FALSE(Singleton::GetThreadManager()->IsExistThread(TaskDBOperationThread::kName));
    EXPECT_EQ(RowCount("C:\\d\\a.db"), 3);
}

// SQLite's default file system with every sync counted: the syncs are what each commit
// costs the whole program (they flush the file system's journal, and every other file
// operation of the program waits for that).
class SyncCounter {
public:
    SyncCounter() {
        real_ = sqlite3_vfs_find(nullptr);
        vfs_ = *real_;
        vfs_.zName = "sync-counter";
        vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
        vfs_.xOpen = &Open;
        vfs_.pNext = nullptr;
        instance_ = this;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~SyncCounter() {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(real_, 1);
        instance_ = nullptr;
    }
    int Syncs() const { return syncs_.load(); }

private:
    // Our part of an open file, followed by the real file system's own.
    struct File {
        sqlite3_file base;
        sqlite3_file* Inner() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };
    static sqlite3_file* In(sqlite3_file* f) { return reinterpret_cast<File*>(f)->Inner(); }
    static const sqlite3_io_methods* M(sqlite3_file* f) { return In(f)->pMethods; }

    static int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
        auto* file = reinterpret_cast<File*>(f);
        file->base.pMethods = nullptr;
        const int rc = instance_->real_->xOpen(instance_->real_, name, file->Inner(), flags, outFlags);
        if (file->Inner()->pMethods != nullptr) file->base.pMethods = &kMethods;
        return rc;
    }
    static const sqlite3_io_methods kMethods;
    static inline SyncCounter* instance_ = nullptr;

    sqlite3_vfs* real_ = nullptr;
    sqlite3_vfs vfs_{};
    std::atomic<int> syncs_{0};

    friend struct SyncCounterMethods;
};

struct SyncCounterMethods {
    using F = sqlite3_file;
    static sqlite3_file* In(F* f) { return SyncCounter::In(f); }
    static const sqlite3_io_methods* M(F* f) { return SyncCounter::M(f); }
    static int Close(F* f) { return M(f)->xClose(In(f)); }
    static int Read(F* f, void* b, int n, sqlite3_int64 o) { return M(f)->xRead(In(f), b, n, o); }
    static int Write(F* f, const void* b, int n, sqlite3_int64 o) { return M(f)->xWrite(In(f), b, n, o); }
    static int Truncate(F* f, sqlite3_int64 s) { return M(f)->xTruncate(In(f), s); }
    static int Sync(F* f, int flags) {
        ++SyncCounter::instance_->syncs_;
        return M(f)->xSync(In(f), flags);
    }
    static int FileSize(F* f, sqlite3_int64* s) { return M(f)->xFileSize(In(f), s); }
    static int Lock(F* f, int l) { return M(f)->xLock(In(f), l); }
    static int Unlock(F* f, int l) { return M(f)->xUnlock(In(f), l); }
    static int CheckReservedLock(F* f, int* r) { return M(f)->xCheckReservedLock(In(f), r); }
    static int FileControl(F* f, int op, void* a) { return M(f)->xFileControl(In(f), op, a); }
    static int SectorSize(F* f) { return M(f)->xSectorSize(In(f)); }
    static int DeviceCharacteristics(F* f) { return M(f)->xDeviceCharacteristics(In(f)); }
    static int ShmMap(F* f, int r, int s, int e, void volatile** p) { return M(f)->xShmMap(In(f), r, s, e, p); }
    static int ShmLock(F* f, int o, int n, int fl) { return M(f)->xShmLock(In(f), o, n, fl); }
    static void ShmBarrier(F* f) { M(f)->xShmBarrier(In(f)); }
    static int ShmUnmap(F* f, int d) { return M(f)->xShmUnmap(In(f), d); }
    static int Fetch(F* f, sqlite3_int64 o, int n, void** p) { return M(f)->xFetch(In(f), o, n, p); }
    static int Unfetch(F* f, sqlite3_int64 o, void* p) { return M(f)->xUnfetch(In(f), o, p); }
};

const sqlite3_io_methods SyncCounter::kMethods = {
    3,
    &SyncCounterMethods::Close,
    &SyncCounterMethods::Read,
    &SyncCounterMethods::Write,
    &SyncCounterMethods::Truncate,
    &SyncCounterMethods::Sync,
    &SyncCounterMethods::FileSize,
    &SyncCounterMethods::Lock,
    &SyncCounterMethods::Unlock,
    &SyncCounterMethods::CheckReservedLock,
    &SyncCounterMethods::FileControl,
    &SyncCounterMethods::SectorSize,
    &SyncCounterMethods::DeviceCharacteristics,
    &SyncCounterMethods::ShmMap,
    &SyncCounterMethods::ShmLock,
    &SyncCounterMethods::ShmBarrier,
    &SyncCounterMethods::ShmUnmap,
    &SyncCounterMethods::Fetch,
    &SyncCounterMethods::Unfetch,
};

// A download changes its row about four times, each change written when it comes (its
// own commit). Those commits must not each sync the disk: the syncs stalled every
// other file operation of the program (a finished download's move waited for them).
TEST_F(TaskDBWorker, CommitsDoNotSyncTheDiskEachTime) {
    SyncCounter counter;
    CTaskDBManager db;
    ASSERT_TRUE(db.InitAt(L"C:\\TaskCenter.db"));
    constexpr int kCommits = 60;
    const int before = counter.Syncs();
    for (int32_t id = 1; id <= kCommits; ++id) {
        db.InsertTask(MakeTask(id));
        ASSERT_TRUE(db.Flush(corvalo_testing::kDeadlineMs));  // one write, one commit
    }
    EXPECT_LE(counter.Syncs() - before, 3);
    db.CloseDatabase();
    EXPECT_EQ(RowCount("C:\\TaskCenter.db"), kCommits);
}

}  // namespace
