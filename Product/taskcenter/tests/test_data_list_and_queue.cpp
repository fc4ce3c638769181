// The data-list partial's own rules (download total, queries, removal notices) and the
// notification queue's order, not-ready group and release.
#include <gtest/gtest.h>

#include "ovlin/CConfig.h"
#include "ovlin/ReadWriteConfig.h"
#include "taskcenter/DefaultResourceFolder.h"
#include "taskcenter/GetDirSizeThread.h"
#include "taskcenter/UtcTime.h"
#include "taskcenter/TaskNotifyUIHelper.h"
#include "taskcenter_test_support.h"

using namespace taskcenter_test;

namespace {

// The task centre's own ini file, in the folder the configuration names; the download total is
// stored there under Data/totDownloadSize.
std::wstring IniPath() {
    return CFileOperation::MakeFilePath(CConfig::GetInstance()->GetTaskCenterIniFolder(), L"TaskCenter.ini");
}

// Makes the folder first, so the value can be written before any controller has started.
void WriteTotal(const std::wstring& text) {
    CFileOperation::MakeLocalDir(CConfig::GetInstance()->GetTaskCenterIniFolder());
    CFileOperation::SetIniFileValue(IniPath(), L"Data", L"totDownloadSize", text);
}

class DataListTest : public TaskCenterTest {};

// Each case writes the text, then starts a fresh controller that reads the total from the file. A
// negative, non-numeric or empty text reads as 0, and a value past 32 bits (10 GiB) reads whole.
// The controller is stopped and the panel cleared between cases, so one case's notices do not
// carry into the next.
TEST_F(DataListTest, StoredDownloadTotalReadsWholeAndOldOrBadValuesReadSafely) {
    const std::pair<std::wstring, int64_t> cases[] = {
        {L"1234", 1234}, {L"-5", 0}, {L"abc", 0}, {L"", 0}, {L"10737418240", 10737418240LL},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(std::string(text.begin(), text.end()));
        WriteTotal(text);
        StartController();
        EXPECT_EQ(data()->GetDownloadTotSize(), expected);
        StopController();
        panel->Clear();
    }
}

// 3 GiB added twice gives 6 GiB, which is 6442450944 bytes and past what a 32-bit count holds.
TEST_F(DataListTest, DownloadTotalGrowsPast4GiBAndSurvivesARestart) {
    StartController();
    TaskItem big(L"big", eTaskType_Download, eTaskType_Download, eResType_Video, 8);
    big.FileSize = 3LL << 30;  // 3 GiB
    data()->AddDownloadedSize(&big);
    data()->AddDownloadedSize(&big);
    TaskItem empty(L"empty", eTaskType_Download, eTaskType_Download, eResType_Video, 8);
    // A task with no FileSize set leaves the total as it was.
    data()->AddDownloadedSize(&empty);  // a zero-size download adds nothing
    EXPECT_EQ(data()->GetDownloadTotSize(), 6LL << 30);
    data()->FlushDownloadTotSize();
    EXPECT_EQ(CFileOperation::GetIniFileValue(IniPath(), L"Data", L"totDownloadSize"), L"6442450944");
    // Totals that come faster than the file is written: the file ends with the last.
    TaskItem small(L"small", eTaskType_Download, eTaskType_Download, eResType_Video, 8);
    small.FileSize = 1000;
    // A hundred additions of 1000 bytes each add 100000, so the file should end at 6442450944 +
    // 100000 = 6442550944.
    for (int i = 0; i < 100; ++i) data()->AddDownloadedSize(&small);
    data()->FlushDownloadTotSize();
    EXPECT_EQ(CFileOperation::GetIniFileValue(IniPath(), L"Data", L"totDownloadSize"), L"6442550944");
    // After the restart the total comes back from the file, and the panel receives it in a "total"
    // notice that carries it in FileSize.
    RestartController();
    EXPECT_EQ(data()->GetDownloadTotSize(), (6LL << 30) + 100000);
    ASSERT_TRUE(panel->WaitFor("total"));
    EXPECT_EQ(panel->Of("total").back().task.FileSize, (6LL << 30) + 100000);
}

// A found task is answered with resultFlag 0 and the task's fields. An unknown id gets resultFlag
// 1 with NoSuchTask. While the list is Created or Releasing, even an existing id is answered with
// ListNotLoaded or ListReleasing.
TEST_F(DataListTest, TaskQueriesAnswerNotLoadedNoSuchTaskOrTheTask) {
    StartController();
    const int32_t id = data()->AddTaskItem(TaskItem(L"q", 3, 3, 4, eTaskState_Paused));
    RequestGetRunningTaskItemInfoMsg found;
    found.taskId = id;
    found.GetData();
    EXPECT_EQ(found.resultFlag, 0);
    EXPECT_EQ(found.taskItem.Name, L"q");
    RequestGetRunningTaskItemInfoMsg missing;
    missing.taskId = id + 100;
    missing.GetData();
    EXPECT_EQ(missing.resultFlag, 1);
    EXPECT_EQ(missing.resultCode, eTaskResult_NoSuchTask);
    RequestTaskStatusMsg status;
    status.taskId = id;
    status.GetData();
    EXPECT_EQ(status.resultFlag, 0);
    EXPECT_EQ(status.state, eTaskState_Paused);

    list()->SetListState(ListState_Created);
    RequestGetRunningTaskItemInfoMsg early;
    early.taskId = id;
    early.GetData();
    EXPECT_EQ(early.resultCode, eTaskResult_ListNotLoaded);
    list()->SetListState(ListState_Releasing);
    RequestGetRunningTaskItemInfoMsg late;
    late.taskId = id;
    late.GetData();
    EXPECT_EQ(late.resultCode, eTaskResult_ListReleasing);
    // The list is put back to Ready before the test ends.
    list()->SetListState(ListState_Ready);
}

// RemoveTask returns false for id 4242, which was never added, yet the panel still gets a
// "removed" notice for it with a == 1.
TEST_F(DataListTest, RemovingAnUnknownTaskStillTellsThePanelThatItFailed) {
    StartController();
    EXPECT_FALSE(data()->RemoveTask(4242));
    ASSERT_TRUE(panel->WaitFor("removed"));
    const auto removed = panel->Of("removed");
    EXPECT_EQ(removed[0].taskId, 4242);
    EXPECT_EQ(removed[0].a, 1);
}

// Task a was added first. After it is replaced it comes after b in the snapshot, its SubCode is
// reset from NoDevice to None, and the stored copy carries the new name.
TEST_F(DataListTest, ReplaceMovesTheTaskLastResetsItsSubCodeAndStoresIt) {
    StartController();
    const int32_t a = data()->AddTaskItem(TaskItem(L"a", 3, 3, 4, 3));
    const int32_t b = data()->AddTaskItem(TaskItem(L"b", 3, 3, 4, 3));
    TaskItem changed;
    list()->CopyById(a, changed);
    changed.SubCode = eTaskSubCode_NoDevice;
    changed.Name = L"a2";
    ASSERT_TRUE(data()->ReplaceTask(changed));
    std::vector<TaskItem> snapshot;
    int32_t status = 1;
    list()->Snapshot(snapshot, status);
    ASSERT_EQ(snapshot.size(), 2u);
    EXPECT_EQ(snapshot[0]._id, b);
    EXPECT_EQ(snapshot[1]._id, a);
    EXPECT_EQ(snapshot[1].SubCode, eTaskSubCode_None);
    // Looks through the stored tasks for a under its new name "a2".
    bool stored = false;
    for (const TaskItem& t : Stored()) {
        stored = stored || (t._id == a && t.Name == L"a2");
    }
    EXPECT_TRUE(stored);
}

// The queue alone, on a list of its own, delivering to the shell's window.
TEST_F(DataListTest, QueueDeliversItemsInOrderAndAWholeListBeforeLoadAsNotReady) {
    // This list is never loaded. The whole-list item therefore arrives as the not-ready group
    // begin:1:1 then end:0:0, followed by the one-task group begin, row, end.
    RunningTaskList list;
    {
        TaskNotifyUIHelper queue(&list);
        queue.Start();
        queue.Add(new CTaskNotifyUIItem(CTaskNotifyUIItem::Kind_WholeList));
        auto* one = new CTaskNotifyUIItem(CTaskNotifyUIItem::Kind_OneTask);
        TaskItem task(L"x", 3, 3, 4, 3);
        task._id = 7;
        one->SetParam(task);
        queue.Add(one);
        auto* removed = new CTaskNotifyUIItem(CTaskNotifyUIItem::Kind_Removed);
        removed->SetParam(true, 7, 4, 3);
        // The item keeps the values given before this call, so the panel's removed event reads 0
        // and 3.
        removed->SetParam(task);  // wrong kind: logged, item unchanged
        queue.Add(removed);
        ASSERT_TRUE(panel->WaitFor("removed"));
    }
    std::vector<std::string> kinds;
    for (const PanelEvent& e : panel->Events()) {
        kinds.push_back(e.kind + ":" + std::to_string(e.a) + ":" + std::to_string(e.b));
    }
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"begin:1:1", "end:0:0", "begin:0:0", "row:0:0", "end:0:0", "removed:0:3"}));
    EXPECT_FALSE(Singleton::GetThreadManager()->IsExistThread("ResponseToUIThread"));
}

// A task changes after its row was queued and before the panel has the row: a module
// stores the device request id right after adding the task (as a rule before its row is
// delivered), or its download fails at once and the panel, which had no row for it yet,
// let the failure's notice go by. The row the panel gets is what the list holds then, so
// the device's answers by request id find it and the row does not wait for ever.
TEST_F(DataListTest, ARowCarriesWhatTheListHoldsWhenThePanelTakesIt) {
    // Load({}) leaves the list loaded and empty, so Add can take task 9.
    RunningTaskList list;
    list.Load({});
    TaskItem task(L"app", eTaskType_Install, eTaskType_Install, eResType_App, eTaskState_Waiting);
    task._id = 9;
    ASSERT_TRUE(list.Add(task));
    {
        TaskNotifyUIHelper queue(&list);
        auto* one = new CTaskNotifyUIItem(CTaskNotifyUIItem::Kind_OneTask);
        one->SetParam(task);  // queued before the module had its request id
        queue.Add(one);
        // The request id and the failed state are set after the row was queued but before delivery
        // starts.
        ASSERT_TRUE(list.SetRequestId(9, 0x40000010));
        ASSERT_TRUE(list.SetState(9, eTaskState_Failed, eTaskSubCode_None, nullptr));
        // The queue starts only now, so the row cannot reach the panel before the list changed.
        queue.Start();
        ASSERT_TRUE(panel->WaitFor("row"));
    }
    int rows = 0;
    for (const PanelEvent& e : panel->Events()) {
        if (e.kind == "row") {
            ++rows;
            EXPECT_EQ(e.task._id, 9);
            EXPECT_EQ(e.task.RequestId, 0x40000010);
            EXPECT_EQ(e.task.State, eTaskState_Failed) << "the row came as it was queued";
        }
    }
    EXPECT_EQ(rows, 1);
}

// Five items means one is taken and four are waiting. One item means the queue is already empty
// while that item is under way.
TEST_F(DataListTest, QueueReleaseDropsWhatIsWaitingAndReturnsAfterTheItemUnderWay) {
    // With items waiting, and with the queue already empty while one is under way.
    for (const int queued : {5, 1}) {
        SCOPED_TRACE(queued);
        panel->Clear();
        RunningTaskList list;
        list.Load({});
        // The window's handler holds the first group until the test lets it go.
        std::atomic<bool> entered{false};
        std::atomic<bool> letGo{false};
        std::atomic<bool> handled{false};
        // Begin blocks until letGo is set, which keeps the first group under way while Release
        // runs.
        struct Holder : BaseHandler<ResponseRunningTaskItemInfoMsg> {
            Holder(std::atomic<bool>& e, std::atomic<bool>& g, std::atomic<bool>& h)
                : entered(e), letGo(g), handled(h) {
                SetAvailable(true);
            }
            ~Holder() override { SetAvailable(false); }
            void Begin(const ResponseRunningTaskItemInfoMsg*) override {
                entered = true;
                corvalo_testing::WaitUntil([this] { return letGo.load(); }, std::chrono::seconds(120));
                handled = true;
            }
            bool Handle(const ResponseRunningTaskItemInfoMsg*) override { return true; }
            std::atomic<bool>& entered;
            std::atomic<bool>& letGo;
            std::atomic<bool>& handled;
        } holder(entered, letGo, handled);
        TaskNotifyUIHelper queue(&list);
        queue.Start();
        for (int i = 0; i < queued; ++i) {
            queue.Add(new CTaskNotifyUIItem(CTaskNotifyUIItem::Kind_WholeList));
        }
        ASSERT_TRUE(corvalo_testing::WaitUntil([&] { return entered.load(); }));
        EXPECT_FALSE(queue.IsIdle());
        bool handledWhenReleased = false;
        // Release waits for the item under way, and that item waits for letGo from this thread, so
        // Release has to run on a thread of its own.
        std::thread release([&] {
            queue.Release(5000);
            handledWhenReleased = handled.load();
        });
        // The waiting items are dropped before the release waits for the one under way.
        EXPECT_TRUE(corvalo_testing::WaitUntil([&] { return queue.IsEmpty(); }));
        // letGo is set only after the queue emptied, which shows the waiting items were dropped
        // before Release began waiting.
        letGo = true;
        release.join();
        // handled was already true when Release returned, so Release returned only after the item
        // under way had finished.
        EXPECT_TRUE(handledWhenReleased);
        shell->Flush();
        EXPECT_TRUE(queue.IsIdle());
        // Only the first whole-list item reached the panel, whatever the number queued.
        EXPECT_EQ(panel->Of("begin").size(), 1u);  // the waiting items were dropped
    }
}

// 0 gives the epoch. 1700000000 s is 19675 days and 80000 s, and 80000 s is 22:13:20, so it reads
// 2023-11-14 22:13:20. A negative time gives an empty text.
TEST(TaskCenterServices, FormatUtcTimeAndDefaultFolders) {
    EXPECT_EQ(FormatUtcTime(0), L"1970-01-01 00:00:00");
    EXPECT_EQ(FormatUtcTime(1700000000), L"2023-11-14 22:13:20");
    EXPECT_EQ(FormatUtcTime(-1), L"");
}

// For apps on platform 1, the folder from ReadIni(1, 3) gains an iPad subfolder for 258 and an
// iPhone subfolder for 257. Platform -1 gets the bare folder. Themes on platform 0 gain an Android
// subfolder, and the other types map straight to their ini entries.
TEST_F(DataListTest, DefaultResourceFolderAddsThePlatformFolderForAppsAndThemes) {
    const std::wstring apps = ReadWriteConfig::GetInstance()->ReadIni(1, 3);
    ASSERT_FALSE(apps.empty());
    EXPECT_EQ(GetDefaultResourceFolder(1, 1, 258), CFileOperation::MakeFilePath(apps, L"iPad"));
    EXPECT_EQ(GetDefaultResourceFolder(1, 1, 257), CFileOperation::MakeFilePath(apps, L"iPhone"));
    EXPECT_EQ(GetDefaultResourceFolder(1, -1, 0), apps);
    const std::wstring themes = ReadWriteConfig::GetInstance()->ReadIni(1, 9);
    EXPECT_EQ(GetDefaultResourceFolder(7, 0, 0), CFileOperation::MakeFilePath(themes, L"Android"));
    EXPECT_EQ(GetDefaultResourceFolder(4, 0, 0), ReadWriteConfig::GetInstance()->ReadIni(1, 4));
    EXPECT_EQ(GetDefaultResourceFolder(9, 0, 0), ReadWriteConfig::GetInstance()->ReadIni(1, 12));
    EXPECT_EQ(GetDefaultResourceFolder(10, 0, 0), ReadWriteConfig::GetInstance()->ReadIni(1, 11));
}

// The empty folder posts no size. The full folder posts 100 + 23 = 123 bytes under task id 2,
// which counts the file in its subfolder.
TEST_F(DataListTest, FolderSizeWorkerPostsTheSizeOfAFolderAndNothingForAnEmptyOne) {
    struct Sizes : BaseHandler<ResponseFileSizeMsg> {
        Sizes() { SetAvailable(true); }
        ~Sizes() override { SetAvailable(false); }
        bool Handle(const ResponseFileSizeMsg* m) override {
            std::lock_guard<std::mutex> hold(lock);
            seen.emplace_back(m->taskId, m->size);
            return true;
        }
        std::mutex lock;
        std::vector<std::pair<int32_t, int64_t>> seen;
    } sizes;
    CFileOperation::MakeLocalDir(L"C:\\full\\sub");
    CFileOperation::WriteBinFile(L"C:\\full\\a.bin", std::string(100, 'a'));
    CFileOperation::WriteBinFile(L"C:\\full\\sub\\b.bin", std::string(23, 'b'));
    CFileOperation::MakeLocalDir(L"C:\\empty");
    (new GetDirSizeThread("GetDirSizeThread1", 1, L"C:\\empty"))->Run();
    (new GetDirSizeThread("GetDirSizeThread2", 2, L"C:\\full"))->Run();
    // Both workers have ended before Flush delivers what they posted, so every size is seen before
    // it is read.
    ASSERT_TRUE(corvalo_testing::WaitUntil([] { return Singleton::GetThreadManager()->RunningCount() == 0; }));
    shell->Flush();
    // Takes the same lock that Handle writes under.
    std::lock_guard<std::mutex> hold(sizes.lock);
    ASSERT_EQ(sizes.seen.size(), 1u);
    EXPECT_EQ(sizes.seen[0], (std::pair<int32_t, int64_t>{2, 123}));
}

}  // namespace
