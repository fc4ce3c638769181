// The running task list: readiness, order, lookups and the life of found pointers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sys/text.h"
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

// The list keeps its tasks packed: loading, copies, scalar reads, setters and predicate
// walks over many tasks keep every one of them packed, and what they read and write is
// the task's.
TEST(RunningTaskList, ReadsWritesAndWalksKeepTasksPacked) {
    constexpr int kTasks = 1000;
    std::vector<TaskItem> tasks;
    for (int id = 1; id <= kTasks; ++id) {
        TaskItem t = Task(id, id % 10 == 0 ? 5000 + id : -1);
        t.URL = L"http://127.0.0.1/" + std::to_wstring(id);
        t.ExtraParams["k"] = "v";
        tasks.push_back(t);
    }
    RunningTaskList list;
    list.Load(tasks);

    std::vector<TaskItem> snapshot;
    int32_t status = 1;
    list.Snapshot(snapshot, status);
    EXPECT_EQ(snapshot, tasks);
    int visited = 0;
    std::vector<int32_t> matched;
    list.ForEach([&](const TaskItem& t) {
        ++visited;
        if (t.URL == L"http://127.0.0.1/500" && t.ExtraParams.count("k") == 1) matched.push_back(t._id);
    });
    EXPECT_EQ(visited, kTasks);
    EXPECT_EQ(matched, std::vector<int32_t>{500});
    EXPECT_TRUE(list.FindIf([](const TaskItem& t) { return t.Name == L"t999"; }));

    EXPECT_TRUE(list.SetState(7, eTaskState_Paused, 1, nullptr));
    EXPECT_TRUE(list.SetRequestId(7, 77));
    EXPECT_TRUE(list.SetShowErrorIcon(7, true));
    EXPECT_TRUE(list.SetMatchOver(7));
    EXPECT_TRUE(list.SetDeviceInfo(7, ePhoneOS_IOS, L"dev", L"Phone", L"sn", L"merged"));
    int32_t taskId = 0;
    EXPECT_TRUE(list.SetStateByRequestId(77, eTaskState_Failed, 0, 3003, L"no device", nullptr, &taskId));
    EXPECT_EQ(taskId, 7);
    EXPECT_TRUE(list.SetProgressByRequestId(77, 30, 4096, nullptr));
    EXPECT_TRUE(list.SetLocalFilePathByRequestId(77, L"C:\\f.bin"));
    EXPECT_TRUE(list.SetPreviewImagePath(7, L"C:\\p.png"));
    TaskItem expected = tasks[6];
    expected.State = eTaskState_Failed;
    expected.SubCode = 0;
    expected.RequestId = 77;
    expected.IsShowErrorIcon = true;
    expected.MatchOver = true;
    expected.DeviceID = L"dev";
    expected.DeviceName = L"Phone";
    expected.sn = L"sn";
    expected.mergedid = L"merged";
    expected.Platform = ePhoneOS_Android;  // only Android devices have a merged id
    expected.resultCode = 3003;
    expected.resultString = L"no device";
    expected.Progress = 30;
    expected.FileSize = 4096;
    expected.LocalFilePath = L"C:\\f.bin";
    expected.PreviewImageFilePath = L"C:\\p.png";
    TaskItem copy;
    ASSERT_TRUE(list.CopyById(7, copy));
    EXPECT_EQ(copy, expected);
    ASSERT_TRUE(list.CopyByRequestId(77, copy));
    EXPECT_EQ(copy, expected);
    int32_t state = 0;
    EXPECT_TRUE(list.GetState(7, state));
    EXPECT_EQ(state, eTaskState_Failed);
    int32_t resType = 0;
    EXPECT_TRUE(list.GetResType(7, resType));
    EXPECT_EQ(resType, 4);
    EXPECT_EQ(list.GetTaskType(7), 3);

    EXPECT_EQ(list.MaterialisedCount(), 0u);
}

// A handed-out pointer is the task: it sees the setters' later writes, and it stays
// valid, with the task's last values, after the task was removed or replaced.
TEST(RunningTaskList, HandedOutPointerSeesLaterWritesAndOutlivesRemoveAndReplace) {
    RunningTaskList list;
    list.Load({Task(1, 11), Task(2), Task(3)});
    TaskItem* byRequest = list.FindByRequestId(11);
    TaskItem* second = list.FindById(2);
    ASSERT_NE(byRequest, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(list.FindById(2), second);  // kept whole once: the same record
    std::vector<TaskItem*> collected;
    EXPECT_TRUE(list.CollectIf([](const TaskItem& t) { return t._id >= 2; }, collected));
    EXPECT_EQ(collected, (std::vector<TaskItem*>{second, list.FindById(3)}));
    EXPECT_EQ(list.MaterialisedCount(), 3u);

    list.SetStateByRequestId(11, eTaskState_Failed, 0, 5, L"failed", nullptr, nullptr);
    list.SetDeviceInfo(2, ePhoneOS_None, L"dev", L"Phone", L"sn", L"m");
    list.SetRequestId(2, 22);
    EXPECT_EQ(byRequest->State, eTaskState_Failed);
    EXPECT_EQ(byRequest->resultString, L"failed");
    EXPECT_EQ(second->DeviceID, L"dev");
    EXPECT_EQ(list.FindByRequestId(22), second);
    // Writes through the pointer are the list's too.
    second->Progress = 60;
    TaskItem copy;
    list.CopyById(2, copy);
    EXPECT_EQ(copy.Progress, 60);

    ASSERT_TRUE(list.Remove(1));
    TaskItem changed = Task(2);
    changed.Name = L"new";
    ASSERT_TRUE(list.Replace(changed));
    EXPECT_EQ(byRequest->resultString, L"failed");
    EXPECT_EQ(second->Name, L"t2");
    EXPECT_EQ(second->DeviceID, L"dev");
    EXPECT_EQ(second->Progress, 60);
    // The replacement is a new task, packed until a pointer to it is asked for.
    EXPECT_EQ(list.MaterialisedCount(), 3u);
    list.CopyById(2, copy);
    EXPECT_EQ(copy.Name, L"new");
    EXPECT_EQ(copy.Progress, 0);
    TaskItem* replaced = list.FindById(2);
    EXPECT_NE(replaced, second);
    EXPECT_EQ(replaced->Name, L"new");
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

namespace {

// A device's tasks resumed one after another on a long list: each is read, given its
// device and moved to the end. Every step finds its task through the id index, so the
// places looked at grow with log n per step, not with the list.
TEST(RunningTaskList, LookUpsByIdStayLogarithmicAndTakingOutKeepsTheOrder) {
    constexpr int32_t kTasks = 4096;
    std::vector<TaskItem> stored;
    for (int32_t id = 1; id <= kTasks; ++id) stored.push_back(Task(id));
    RunningTaskList list;
    list.Load(stored);
    TaskItem* kept = list.FindById(kTasks);  // handed out before the list is compacted
    const std::size_t before = list.IdProbeCount();
    for (int32_t id = 1; id <= kTasks; id += 2) {
        TaskItem task;
        ASSERT_TRUE(list.CopyById(id, task));
        ASSERT_TRUE(list.SetDeviceInfo(id, ePhoneOS_None, L"dev", L"Phone", L"", L""));
        task.DeviceID = L"dev";
        ASSERT_TRUE(list.Replace(task));
    }
    for (int32_t id = 2; id < kTasks; id += 2) ASSERT_TRUE(list.Remove(id));
    // 2,048 resumed (three look-ups each) and 2,047 removed: about 13 places a look-up.
    EXPECT_LT(list.IdProbeCount() - before, static_cast<std::size_t>(8192 * 16));

    std::vector<int32_t> expected{kTasks};
    for (int32_t id = 1; id <= kTasks; id += 2) expected.push_back(id);
    EXPECT_EQ(Order(list), expected);
    EXPECT_EQ(list.FindById(kTasks), kept);
    kept->Progress = 50;
    TaskItem copy;
    ASSERT_TRUE(list.CopyById(kTasks, copy));
    EXPECT_EQ(copy.Progress, 50);
    EXPECT_EQ(copy.DeviceID, L"");
    ASSERT_TRUE(list.CopyById(kTasks - 1, copy));
    EXPECT_EQ(copy.DeviceID, L"dev");
    EXPECT_FALSE(list.CopyById(2, copy));
    // A task added with an id below the highest, and one that comes back after removal.
    EXPECT_TRUE(list.Add(Task(2)));
    EXPECT_FALSE(list.Add(Task(2)));
    EXPECT_TRUE(list.CopyById(2, copy));
    EXPECT_EQ(Order(list).back(), 2);
}

// A predicate that takes tasks out while the walk runs: every task is still seen once.
TEST(RunningTaskList, AWalkThatRemovesTasksStillSeesEachTaskOnce) {
    std::vector<TaskItem> stored;
    for (int32_t id = 1; id <= 200; ++id) stored.push_back(Task(id));
    RunningTaskList list;
    list.Load(stored);
    std::vector<int32_t> seen;
    list.ForEach([&](const TaskItem& task) {
        seen.push_back(task._id);
        list.Remove(task._id);
    });
    ASSERT_EQ(seen.size(), 200u);
    for (int32_t id = 1; id <= 200; ++id) EXPECT_EQ(seen[static_cast<std::size_t>(id - 1)], id);
    EXPECT_TRUE(Order(list).empty());
    EXPECT_TRUE(list.Add(Task(5)));
    EXPECT_EQ(Order(list), (std::vector<int32_t>{5}));
}

// The first task in list order with that request id, found by walking a snapshot (what
// every look-up by request id must agree with).
// Steps of the look-up tables: the task moved to the end with its values, or taken out.
using Step = std::function<void(RunningTaskList&)>;
Step ReplaceStep(int32_t id) {
    return [id](RunningTaskList& l) {
        TaskItem t;
        ASSERT_TRUE(l.CopyById(id, t));
        ASSERT_TRUE(l.Replace(t));
    };
}
Step RemoveStep(int32_t id) {
    return [id](RunningTaskList& l) { ASSERT_TRUE(l.Remove(id)); };
}
// A list loaded with tasks, then changed step by step.
struct StepCase {
    const char* name;
    std::vector<TaskItem> loaded;
    std::vector<Step> steps;
};
// check(list, step) on each case's list as loaded (step 0) and after each step.
template <typename Check>
void RunSteps(const std::vector<StepCase>& cases, Check check) {
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        RunningTaskList list;
        list.Load(c.loaded);
        for (std::size_t step = 0; step <= c.steps.size(); ++step) {
            if (step > 0) c.steps[step - 1](list);
            check(list, step);
        }
    }
}

int32_t FirstByWalk(RunningTaskList& list, int32_t requestId) {
    std::vector<TaskItem> tasks;
    int32_t status = 1;
    list.Snapshot(tasks, status);
    for (const TaskItem& t : tasks) {
        if (t.RequestId == requestId) return t._id;
    }
    return 0;
}

// Look-ups by request id through the index agree with a walk of the list after every
// step of each case: shared ids, -1, Replace (to the end), Remove, SetRequestId, tasks
// kept whole whose request id is written through their pointer, and compaction.
TEST(RunningTaskList, RequestIdLookUpsAgreeWithAWalkOfTheList) {
    auto replace = ReplaceStep;
    auto setRequest = [](int32_t id, int32_t requestId) {
        return [id, requestId](RunningTaskList& l) { ASSERT_TRUE(l.SetRequestId(id, requestId)); };
    };
    auto remove = RemoveStep;
    auto throughPointer = [](int32_t id, int32_t requestId) {
        return [id, requestId](RunningTaskList& l) {
            TaskItem* whole = l.FindById(id);
            ASSERT_NE(whole, nullptr);
            auto hold = l.HoldList();
            whole->RequestId = requestId;
        };
    };
    auto add = [](int32_t id, int32_t requestId) {
        return [id, requestId](RunningTaskList& l) { ASSERT_TRUE(l.Add(Task(id, requestId))); };
    };
    const std::vector<StepCase> cases = {
        {"shared ids, the first replaced to the end",
         {Task(1, 5), Task(2, 5), Task(3, 6), Task(4, 5)},
         {replace(1), replace(2), remove(4), replace(1)}},
        {"-1 everywhere, set and cleared",
         {Task(1), Task(2), Task(3, 7)},
         {setRequest(1, 7), setRequest(3, -1), remove(1), add(9, -1), setRequest(2, 7), replace(2)}},
        {"whole tasks written through their pointer",
         {Task(1), Task(2, 8), Task(3, 8), Task(4)},
         {throughPointer(4, 8), remove(2), throughPointer(1, 8), replace(3), throughPointer(1, -1), remove(3),
          setRequest(4, 9), throughPointer(4, 8), replace(4)}},
        {"a whole task replaced becomes packed again",
         {Task(1, 3), Task(2, 3)},
         {throughPointer(1, 4), replace(1), setRequest(2, 4), add(5, 4)}},
    };
    RunSteps(cases, [&](RunningTaskList& list, std::size_t step) {
        for (int32_t requestId : {-1, 3, 4, 5, 6, 7, 8, 9, 42}) {
            SCOPED_TRACE("step " + std::to_string(step) + ", request id " + std::to_string(requestId));
            TaskItem found;
            const bool any = list.CopyByRequestId(requestId, found);
            const int32_t expected = FirstByWalk(list, requestId);
            EXPECT_EQ(any ? found._id : 0, expected);
        }
    });

    // Many tasks taken out (the list is compacted on the way) and moved to the end.
    std::vector<TaskItem> stored;
    for (int32_t id = 1; id <= 1000; ++id) stored.push_back(Task(id, id % 10));
    RunningTaskList list;
    list.Load(stored);
    list.FindById(500)->RequestId = 3;  // whole, and its id written through the pointer
    for (int32_t id = 1; id <= 1000; id += 3) ASSERT_TRUE(list.Remove(id));
    for (int32_t id = 2; id <= 1000; id += 9) replace(id)(list);
    for (int32_t requestId = -1; requestId < 11; ++requestId) {
        TaskItem found;
        const bool any = list.CopyByRequestId(requestId, found);
        EXPECT_EQ(any ? found._id : 0, FirstByWalk(list, requestId)) << requestId;
    }
}

// A task with a local file and a download address (either may be empty).
TaskItem TextTask(int32_t id, const std::wstring& path, const std::wstring& url, int32_t requestId = -1) {
    TaskItem t = Task(id, requestId);
    t.LocalFilePath = path;
    t.URL = url;
    return t;
}

// The first task, by a walk through FindIf and by the text index, whose path or address
// equals text ignoring case (0 for none).
int32_t FirstWithText(RunningTaskList& list, std::wstring TaskItem::*member, const std::wstring& text, bool indexed) {
    int32_t found = 0;
    auto same = [&](const TaskItem& t) {
        if (sys::ToLower(t.*member) != sys::ToLower(text) || (t.*member).empty()) return false;
        found = t._id;
        return true;
    };
    if (indexed) {
        list.FindIfByText({{member, text}}, same);
    } else {
        list.FindIf(same);
    }
    return found;
}

// Walks by text through the index find what a walk of the whole list finds, the first
// in list order, after every step: paths and addresses in other case, shared by several
// tasks, tasks replaced to the end, removed, kept whole and changed through their
// pointer, a path given by request id, and compaction.
TEST(RunningTaskList, TextLookUpsAgreeWithAWalkOfTheList) {
    auto replace = ReplaceStep;
    auto remove = RemoveStep;
    auto throughPointer = [](int32_t id, const std::wstring& path, const std::wstring& url) {
        return [id, path, url](RunningTaskList& l) {
            TaskItem* whole = l.FindById(id);
            ASSERT_NE(whole, nullptr);
            auto hold = l.HoldList();
            whole->LocalFilePath = path;
            whole->URL = url;
        };
    };
    auto pathByRequest = [](int32_t requestId, const std::wstring& path) {
        return [requestId, path](RunningTaskList& l) { ASSERT_TRUE(l.SetLocalFilePathByRequestId(requestId, path)); };
    };
    auto add = [](const TaskItem& t) { return [t](RunningTaskList& l) { ASSERT_TRUE(l.Add(t)); }; };
    const std::vector<std::wstring> texts = {L"C:\\a.mp3",  L"c:\\A.MP3",  L"C:\\b.mp3",   L"http://h/X",
                                             L"HTTP://H/x", L"http://h/y", L"C:\\new.mp3", L"none"};
    const std::vector<StepCase> cases = {
        {"shared texts in other case, the first replaced to the end",
         {TextTask(1, L"C:\\A.mp3", L"http://h/x"), TextTask(2, L"c:\\a.MP3", L""), TextTask(3, L"", L"http://H/X"),
          TextTask(4, L"C:\\b.mp3", L"http://h/y")},
         {replace(1), remove(2), replace(3), add(TextTask(9, L"C:\\a.mp3", L"http://h/X")), remove(1)}},
        {"whole tasks changed through their pointer",
         {TextTask(1, L"C:\\a.mp3", L""), TextTask(2, L"C:\\b.mp3", L"http://h/y"), TextTask(3, L"C:\\a.mp3", L"")},
         {throughPointer(3, L"C:\\new.mp3", L"http://h/x"), throughPointer(1, L"", L""), replace(1),
          throughPointer(2, L"C:\\A.MP3", L""), remove(2), replace(3)}},
        {"paths given by request id",
         {TextTask(1, L"", L"http://h/x", 7), TextTask(2, L"C:\\a.mp3", L"", 8), TextTask(3, L"", L"", 7)},
         {pathByRequest(7, L"C:\\b.mp3"), pathByRequest(8, L"C:\\NEW.mp3"), remove(1), pathByRequest(7, L"c:\\a.mp3"),
          throughPointer(3, L"", L""), pathByRequest(7, L"C:\\b.mp3")}},
    };
    RunSteps(cases, [&](RunningTaskList& list, std::size_t step) {
        for (auto member : {&TaskItem::LocalFilePath, &TaskItem::URL}) {
            for (const std::wstring& text : texts) {
                SCOPED_TRACE("step " + std::to_string(step) + ", " + sys::WideToUtf8(text));
                EXPECT_EQ(FirstWithText(list, member, text, true), FirstWithText(list, member, text, false));
            }
        }
    });

    // Many tasks taken out (the list is compacted on the way) and moved to the end.
    std::vector<TaskItem> stored;
    for (int32_t id = 1; id <= 1000; ++id) {
        stored.push_back(
            TextTask(id, L"C:\\f" + std::to_wstring(id % 10) + L".mp3", L"http://h/" + std::to_wstring(id)));
    }
    RunningTaskList list;
    list.Load(stored);
    list.FindById(500)->LocalFilePath = L"C:\\F3.MP3";  // whole, and its path written through the pointer
    for (int32_t id = 1; id <= 1000; id += 3) ASSERT_TRUE(list.Remove(id));
    for (int32_t id = 2; id <= 1000; id += 9) replace(id)(list);
    for (int32_t i = 0; i < 12; ++i) {
        const std::wstring path = L"c:\\F" + std::to_wstring(i) + L".mp3";
        const std::wstring url = L"HTTP://H/" + std::to_wstring(i * 97);
        EXPECT_EQ(FirstWithText(list, &TaskItem::LocalFilePath, path, true),
                  FirstWithText(list, &TaskItem::LocalFilePath, path, false))
            << i;
        EXPECT_EQ(FirstWithText(list, &TaskItem::URL, url, true), FirstWithText(list, &TaskItem::URL, url, false)) << i;
    }
}

// The duplicate test of an added file looks at a few tasks, not the whole list; an empty
// text (which no index keeps) is a walk.
TEST(RunningTaskList, ALookUpByTextLooksAtAFewTasks) {
    constexpr int32_t kTasks = 100000;
    std::vector<TaskItem> stored;
    for (int32_t id = 1; id <= kTasks; ++id) {
        stored.push_back(TextTask(id, L"C:\\music\\" + std::to_wstring(id) + L".mp3", L""));
    }
    RunningTaskList list;
    list.Load(stored);
    ASSERT_NE(list.FindById(10), nullptr);  // a task kept whole, walked beside the index
    const std::size_t probes = list.TextProbeCount();
    const std::size_t walks = list.WalkCount();
    for (int32_t id = kTasks - 999; id <= kTasks; ++id) {
        EXPECT_EQ(FirstWithText(list, &TaskItem::LocalFilePath, L"C:\\MUSIC\\" + std::to_wstring(id) + L".MP3", true),
                  id);
    }
    EXPECT_LE(list.TextProbeCount() - probes, 1000u * 2);
    EXPECT_EQ(list.WalkCount(), walks);
    EXPECT_EQ(FirstWithText(list, &TaskItem::URL, L"", true), 0);
    EXPECT_EQ(list.WalkCount(), walks + 1);
}

// A progress tick by request id looks at a few tasks, not the whole list.
TEST(RunningTaskList, ALookUpByRequestIdLooksAtAFewTasks) {
    constexpr int32_t kTasks = 100000;
    std::vector<TaskItem> stored;
    for (int32_t id = 1; id <= kTasks; ++id) stored.push_back(Task(id));
    RunningTaskList list;
    list.Load(stored);
    for (int32_t id = kTasks - 4; id <= kTasks; ++id) list.SetRequestId(id, 1000 + id);
    TaskItem* shown = list.FindById(10);  // a few tasks kept whole, walked beside the index
    ASSERT_NE(shown, nullptr);
    const std::size_t before = list.RequestProbeCount();
    int32_t taskId = 0;
    for (int tick = 0; tick < 1000; ++tick) {
        ASSERT_TRUE(list.SetProgressByRequestId(1000 + kTasks, tick % 100, 0, &taskId));
    }
    EXPECT_EQ(taskId, kTasks);
    EXPECT_LE(list.RequestProbeCount() - before, 1000u * 2);
}

}  // namespace
