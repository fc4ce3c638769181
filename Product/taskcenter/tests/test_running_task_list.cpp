// The running task list: readiness, order, lookups and the life of found pointers.
#include <gtest/gtest.h>

#include "taskcenter/RunningTaskList.h"

namespace {

TaskItem Task(int32_t id, int32_t requestId = -1) {
    TaskItem t(L"t" + std::to_wstring(id), 3, 3, 4, eTaskState_Waiting);
    t._id = id;
    t.RequestId = requestId;
    return t;
}

std::vector<int32_t> Order(RunningTaskList& list) {
    std::vector<TaskItem> tasks;
    int32_t status = 1;
    list.Snapshot(tasks, status);
    std::vector<int32_t> ids;
    for (const TaskItem& t : tasks) ids.push_back(t._id);
    return ids;
}

TEST(RunningTaskList, BeforeLoadEveryReadyOnlyOperationFailsAndChangesNothing) {
    RunningTaskList list;
    EXPECT_EQ(list.GetListState(), ListState_Created);
    TaskItem out;
    int32_t value = 7;
    EXPECT_FALSE(list.Add(Task(1)));
    EXPECT_FALSE(list.Remove(1));
    EXPECT_FALSE(list.Replace(Task(1)));
    EXPECT_EQ(list.FindById(1), nullptr);
    EXPECT_FALSE(list.CopyById(1, out));
    EXPECT_FALSE(list.GetState(1, value));
    EXPECT_EQ(list.GetTaskType(1), 0);
    EXPECT_FALSE(list.SetState(1, 9, 0, nullptr));
    std::vector<TaskItem> snapshot;
    int32_t status = 0;
    list.Snapshot(snapshot, status);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(snapshot.empty());
    std::vector<TaskItem*> collected;
    EXPECT_FALSE(list.CollectIf([](const TaskItem&) { return true; }, collected));
}

TEST(RunningTaskList, AddRefusesADuplicateIdAndReplaceMovesTheTaskToTheEnd) {
    RunningTaskList list;
    list.Load({Task(1), Task(2), Task(3)});
    EXPECT_TRUE(list.IsReady());
    TaskItem other = Task(2);
    other.Name = L"other";
    EXPECT_FALSE(list.Add(other));
    TaskItem copy;
    ASSERT_TRUE(list.CopyById(2, copy));
    EXPECT_EQ(copy.Name, L"t2");

    TaskItem changed = Task(1);
    changed.Progress = 50;
    EXPECT_TRUE(list.Replace(changed));
    EXPECT_EQ(Order(list), (std::vector<int32_t>{2, 3, 1}));
    EXPECT_FALSE(list.Replace(Task(9)));
    EXPECT_TRUE(list.Remove(3));
    EXPECT_EQ(Order(list), (std::vector<int32_t>{2, 1}));
}

TEST(RunningTaskList, ProgressFillsOnlyAnEmptySizeAndRequestIdFindsTheFirst) {
    RunningTaskList list;
    TaskItem sized = Task(1, 5);
    sized.FileSize = 100;
    list.Load({sized, Task(2, 5), Task(3, 6)});
    EXPECT_TRUE(list.SetProgress(1, 40, 999));
    EXPECT_TRUE(list.SetProgress(3, 10, 777));
    TaskItem t;
    list.CopyById(1, t);
    EXPECT_EQ(t.FileSize, 100);
    EXPECT_EQ(t.Progress, 40);
    list.CopyById(3, t);
    EXPECT_EQ(t.FileSize, 777);

    int32_t taskId = 0;
    EXPECT_TRUE(list.SetStateByRequestId(5, 9, 0, 12, L"bad", nullptr, &taskId));
    EXPECT_EQ(taskId, 1);
    EXPECT_EQ(list.FindByRequestId(5)->_id, 1);
    int32_t state = 0;
    list.GetState(2, state);
    EXPECT_EQ(state, eTaskState_Waiting);
}

TEST(RunningTaskList, FoundPointerStaysReadableAfterRemoveAndReplace) {
    RunningTaskList list;
    list.Load({Task(1), Task(2)});
    TaskItem* first = list.FindById(1);
    TaskItem* second = list.FindById(2);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(list.Remove(1));
    TaskItem changed = Task(2);
    changed.Name = L"new";
    ASSERT_TRUE(list.Replace(changed));
    EXPECT_EQ(first->Name, L"t1");  // the old copy, still alive
    EXPECT_EQ(second->Name, L"t2");
    EXPECT_EQ(list.FindById(2)->Name, L"new");
}

}  // namespace
