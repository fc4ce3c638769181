// The write queue's worker: no lost wake-up under concurrent producers, one worker
// per name, and a program shutdown that stops workers before the manager closes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "hesper/CppSQLite3.h"
#include "log_capture.h"
#include "ovlin/Singleton.h"
#include "ovlin/ThreadManager.h"
#include "sys/file.h"
#include "taskcenter/CTaskDBManager.h"
#include "testing/prefix_fixture.h"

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
                if (i % 97 == 0 && !db.Flush(10000)) ++failedFlushes;
            }
        });
    }
    for (auto& t : producers) t.join();
    ASSERT_TRUE(db.Flush(10000));
    EXPECT_EQ(failedFlushes, 0);
    EXPECT_EQ(RowCount("C:\\d\\a.db"), kThreads * kEach);
    // Single writes, each waking an idle worker.
    for (int i = 1; i <= 50; ++i) {
        db.DeleteTask(i);
        ASSERT_TRUE(db.Flush(10000));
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
    EXPECT_TRUE(first.Flush(5000));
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

}  // namespace
