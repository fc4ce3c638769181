// The controller with its data list, notification queue and database, driven through
// the shell's window on its own user-interface thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "marrix/CommonToast.h"
#include "sys/text.h"
#include "sys/window.h"
#include "taskcenter/ResultCodeHelper.h"
#include "taskcenter_test_support.h"

using namespace taskcenter_test;

namespace {

// Scans the rows in order and stops at the first whose `_id` matches. An empty vector gives false.
// The tests pass it the database rows from `Stored()` to check whether a task was written or
// deleted.
bool HasTask(const std::vector<TaskItem>& tasks, int32_t id) {
    for (const TaskItem& t : tasks) {
        if (t._id == id) return true;
    }
    return false;
}

// Returns the first row with the id. When no row matches it returns a default-constructed
// `TaskItem`, so a field check on a missing task compares against default values rather than
// failing outright.
TaskItem StoredTask(const std::vector<TaskItem>& tasks, int32_t id) {
    for (const TaskItem& t : tasks) {
        if (t._id == id) return t;
    }
    return TaskItem();
}

// Fixture shared by most tests below. It adds a way to connect a complete iOS phone, a way to add
// records, and a way to read the in-memory list; the shell, panel, devices, data and list it uses
// come from `TaskCenterTest`.
class ControllerTest : public TaskCenterTest {
protected:
    // An iOS device "dev1" that is current and complete.
    void ConnectIos(const std::wstring& id = L"dev1") {
        // The device is registered before it is activated, and the base-info notice with its
        // serial number follows the activation.
        devices->AddDevice(IosDevice(id));
        shell->ActivateDevice(Current(IosDevice(id)));
        ResponseDeviceBaseInfoMsg info;
        info.deviceId = id;
        info.serialNumber = L"SN-" + id;
        shell->PostDeviceBaseInfo(info);
        // Flushing runs the posted device notices on the window's thread before returning, so a
        // caller's assertions see the device as current.
        shell->Flush();
    }

    // A record added straight to the list (and the database).
    int32_t AddRecord(TaskItem record) { return data()->AddTaskItem(record); }

    // Reads the task from the running list, not the database. If `CopyById` finds nothing, the
    // result stays default-constructed, so a removed task reads as default fields.
    TaskItem Copy(int32_t id) {
        TaskItem t;
        list()->CopyById(id, t);
        return t;
    }
};

// Checks three things. The startup command runs only once both window flags are set on top of the
// ready notice. The first offer is a single full-refresh group with zero rows. A second `Release`
// does nothing.
TEST_F(ControllerTest, InitTellsTheWindowAndOffersTheWholeListReleaseTwiceIsHarmless) {
    StartController();
    EXPECT_TRUE(shell->TaskCenterReady());
    EXPECT_EQ(shell->StartupCommandRuns(), 0);  // the window's other two flags are not set
    shell->SetWindowInitialised();
    shell->SetStartupThreadOver();
    // The count moves from 0 to 1 only after both remaining flags are set, and it moves exactly
    // once.
    EXPECT_EQ(shell->StartupCommandRuns(), 1);

    // Waits for the group's end so the one "begin" event is in the log before it is read.
    ASSERT_TRUE(panel->WaitFor("end"));
    const auto begins = panel->Of("begin");
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(begins[0].a, 0);              // ready
    EXPECT_EQ(begins[0].b, 1);              // full refresh
    EXPECT_EQ(begins[0].task.Progress, 0);  // no rows

    // Both releases run on the window's thread, the thread the controller was created on; the
    // second must find the controller already released.
    shell->RunOnUi([this] {
        controller->Release();
        controller->Release();
    });
    EXPECT_TRUE(shell->TaskCenterReleased());
    EXPECT_TRUE(controller->IsReleased());
    StopController();  // the destructor releases once more
}

TEST_F(ControllerTest, WindowGivenAfterStartUpFinishedStillLearnsThatTheTaskCenterIsReady) {
    // The instance is created on the window's thread with no window given. Once its initialisation
    // is done there is nobody to tell that it is ready. `SetWindow` then tells the window right
    // away, as the check on the next line shows without any wait.
    shell->RunOnUi([this] { controller = TaskCenterController::GetInstance(); });
    ASSERT_TRUE(corvalo_testing::WaitUntil([this] { return controller->IsInitDone(); }));
    EXPECT_FALSE(shell->TaskCenterReady());
    controller->SetWindow(shell.get());
    EXPECT_TRUE(shell->TaskCenterReady());
}

// On a slow machine the window can go before it ran the call that the ready notice
// posted to it: the call goes with the window (LeakSanitizer finds it otherwise).
TEST_F(ControllerTest, AReadyNoticeTheWindowNeverRanGoesWithTheWindow) {
    // The handle is taken now because the shell object, and with it the accessor, is gone by the
    // time `IsWindow` is polled.
    const sys::HWND window = shell->Window();
    std::atomic<bool> posted{false};
    // This call occupies the window's thread. The call that `SetTaskCenterReady` posts cannot run
    // until this lambda returns, which happens only after the window is destroyed.
    std::thread busy([&] {
        shell->RunOnUi([&] {
            shell->SetTaskCenterReady();  // its call waits behind this one
            posted = true;
            // Takes the window's end, sent from the test's thread, while the call still waits.
            corvalo_testing::WaitUntil([&] {
                sys::MSG msg;
                // Peeking without removing lets this thread take messages sent to it from the
                // test's thread. The window's destruction can therefore finish while the posted
                // ready call stays queued behind this lambda.
                sys::PeekMessageW(&msg, nullptr, 0, 0, sys::PM_NOREMOVE);
                return !sys::IsWindow(window);
            });
        });
    });
    // The shell is dropped only after the ready call is surely posted, so the window goes with
    // that call still pending.
    ASSERT_TRUE(corvalo_testing::WaitUntil([&] { return posted.load(); }));
    // Destroying the shell ends the window. The busy lambda then sees `IsWindow` false and
    // returns, so the join completes.
    shell.reset();
    busy.join();
}

// Follows one dropped song from its record through a start, a module request, and progress and
// success reports, to removal and the done toast.
TEST_F(ControllerTest, UploadTaskRoadFromListToDatabaseToPanelToDoneAndGone) {
    StartController();
    ConnectIos();
    TestModule* music = AddModule(eResType_Music, L"dev1");
    // Clearing the panel log and the shown toasts leaves only this task's events to count.
    panel->Clear();
    CommonToast::ClearShown();

    DownloadTask dropped(eResType_Music, L"", MakeFile(L"song.mp3"), false);
    dropped.mName = L"MySongLong";
    dropped.mPlatform = ePhoneOS_IOS;
    dropped.mDeviceID = L"dev1";
    // A new record gets a positive id. The duplicate check below refuses the same file for the
    // same device with -1.
    const int32_t id = controller->AddTaskItemForTask(&dropped, eTaskType_Upload);
    ASSERT_GT(id, 0);
    // The same file for the same device again is refused.
    EXPECT_EQ(controller->AddTaskItemForTask(&dropped, eTaskType_Upload), -1);

    TaskItem stored = StoredTask(Stored(), id);
    EXPECT_EQ(stored._id, id);
    // The queued sub-code is read from the running list's copy, while the other fields are read
    // from the stored row.
    EXPECT_EQ(Copy(id).SubCode, eTaskSubCode_Queued);
    EXPECT_EQ(stored.TaskType, eTaskType_Upload);
    // One one-row group.
    ASSERT_TRUE(panel->WaitFor("end"));
    // Other event kinds may be logged in between, so only the group events are kept.
    std::vector<PanelEvent> events;
    for (const PanelEvent& e : panel->Events()) {
        if (e.kind == "begin" || e.kind == "row" || e.kind == "end") events.push_back(e);
    }
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, "begin");
    // `b` is 0 here, a partial offer, unlike the full refresh at start-up. `task.Progress` carries
    // the group's row count, which is 1.
    EXPECT_EQ(events[0].b, 0);
    EXPECT_EQ(events[0].task.Progress, 1);
    EXPECT_EQ(events[1].kind, "row");
    EXPECT_EQ(events[1].taskId, id);
    EXPECT_EQ(events[2].kind, "end");

    // The start button: the module gets the upload phase.
    RequestStartTaskMsg start;
    start.taskId = id;
    start.PostToUI();
    ASSERT_TRUE(corvalo_testing::WaitUntil([&] { return music->RunCount() == 1; }));
    auto [task, taskType] = music->Run(0);
    EXPECT_EQ(taskType, eTaskType_Upload);
    EXPECT_EQ(task->mTaskId, id);
    // The module reports the device request that carries it out.
    task->mRequestId = 77;
    int32_t error = 0;
    EXPECT_EQ(controller->AddModuleTask(task, &error), id);
    EXPECT_EQ(Copy(id).RequestId, 77);
    EXPECT_EQ(controller->AddModuleTask(task, &error), -1);
    EXPECT_EQ(error, eTaskResult_Exists);

    // The progress and result reports name the task only through request id 77.
    ResponseProgressValueMsg progress;
    progress.requestId = 77;
    progress.progress = 50;
    progress.PostToUI();
    ResponseResultMsg done;
    done.requestId = 77;
    done.result = ResponseResultMsg::kResultSucceeded;
    done.PostToUI();
    // After the removal arrives, flushing lets every posted status and progress notice reach the
    // panel before the log is read.
    ASSERT_TRUE(panel->WaitFor("removed"));
    shell->Flush();

    // Posted notices keep their order; the removal notice is sent (synchronously, by the
    // notification worker) and so may overtake posted ones.
    std::vector<std::string> kinds;
    for (const PanelEvent& e : panel->Events()) {
        if (e.kind == "status" || e.kind == "progress") {
            kinds.push_back(e.kind + ":" + std::to_string(e.a));
        }
    }
    // Only the posted notices are checked for order; the removal is checked separately because it
    // can arrive ahead of them.
    EXPECT_EQ(kinds, (std::vector<std::string>{"status:2", "progress:50", "status:8"}));
    const auto removed = panel->Of("removed");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].taskId, id);
    EXPECT_EQ(removed[0].a, 0);
    EXPECT_FALSE(HasTask(Stored(), id));
    EXPECT_FALSE(list()->FindById(id) != nullptr);
    // A succeeded last phase leaves no active module task behind.
    EXPECT_EQ(controller->ActiveTaskCount(), 0u);
    const auto toasts = CommonToast::Shown();
    ASSERT_EQ(toasts.size(), 1u);
    // The task's name "MySongLong" has ten characters. The toast keeps the first six and adds
    // "...", then the text key; compare "Sixsix" further down, which is shown whole.
    EXPECT_EQ(toasts[0].text, L"MySong...OpStatus_HasUploadToPhone");
}

// Stores four records in different states, then reloads the controller from the database and
// checks how each unfinished state comes back.
TEST_F(ControllerTest, RestartRestoresUnfinishedTasksByTheRestoreRules) {
    StartController();
    TaskItem runningUpload(L"up", eTaskType_Upload, eTaskType_Upload, eResType_Music, eTaskState_Running);
    runningUpload.Progress = 40;
    const int32_t up = AddRecord(runningUpload);
    TaskItem pausedDownload(L"dl", eTaskType_Download, eTaskType_Download, eResType_Video, eTaskState_Paused);
    pausedDownload.URL = L"http://127.0.0.1:1/v.mp4";
    const int32_t dl = AddRecord(pausedDownload);
    TaskItem installer(L"asst", eTaskType_Install, eTaskType_Install, eResType_AssistantInstaller, eTaskState_Waiting);
    installer.LocalFilePath = L"C:\\missing\\setup.exe";
    const int32_t asst = AddRecord(installer);
    TaskItem done(L"done", eTaskType_Upload, eTaskType_Upload, eResType_Music, eTaskState_Completed);
    const int32_t finished = AddRecord(done);
    // Ids grow with each record, so the last one added is the stored maximum.
    const int32_t maxId = finished;

    RestartController();
    // The id counter resumes one past the largest stored id.
    EXPECT_EQ(GetTaskIdCounter(), maxId + 1);
    TaskItem t = Copy(up);
    // A running upload comes back waiting and queued, with its progress reset to 0 and marked as
    // not created in this run.
    EXPECT_EQ(t.State, eTaskState_Waiting);
    EXPECT_EQ(t.Progress, 0);
    EXPECT_EQ(t.SubCode, eTaskSubCode_Queued);
    EXPECT_FALSE(t.CreatedThisRun);
    // A paused download keeps its state and gets no sub-code.
    t = Copy(dl);
    EXPECT_EQ(t.State, eTaskState_Paused);
    EXPECT_EQ(t.SubCode, eTaskSubCode_None);
    // The installer whose file is missing comes back failed and is given a request id. The panel
    // gets an "assistant" notice with `a` equal to 1 and the text checked below.
    t = Copy(asst);
    EXPECT_EQ(t.State, eTaskState_Failed);
    EXPECT_NE(t.RequestId, -1);
    // The completed record is not loaded into the list.
    EXPECT_EQ(list()->FindById(finished), nullptr);
    ASSERT_TRUE(panel->WaitFor("assistant"));
    const auto told = panel->Of("assistant");
    EXPECT_EQ(told[0].a, 1);
    EXPECT_EQ(told[0].text, L"本地文件不存在，请重新下载");
    // The whole restored list is offered, in order.
    ASSERT_TRUE(panel->WaitFor("end"));
    // Only the three unfinished records are offered as rows; the completed one is left out.
    EXPECT_EQ(panel->Of("row").size(), 3u);
    // The next new task takes the stored maximum plus 2.
    EXPECT_EQ(AddRecord(TaskItem(L"n", 3, 3, 4, 3)), maxId + 2);
}

// `SetTaskState` writes through to the database, so the paused state is what the next start loads.
TEST_F(ControllerTest, StateChangesReachTheDatabaseSoAPausedTaskStaysPaused) {
    StartController();
    TaskItem record(L"u", eTaskType_Upload, eTaskType_Upload, eResType_Video, eTaskState_Waiting);
    const int32_t id = AddRecord(record);
    data()->SetTaskState(id, eTaskState_Paused, 0);
    EXPECT_EQ(StoredTask(Stored(), id).State, eTaskState_Paused);
    RestartController();
    EXPECT_EQ(Copy(id).State, eTaskState_Paused);
}

// A state change (a restart worker's, a device library's) copies the task's row, and
// the user removes the task before the change queues that copy: the removed task stays
// removed, also after a restart; the other tasks' rows are written as before.
TEST_F(ControllerTest, ATaskRemovedWhileAStateChangeSavesItStaysRemoved) {
    // Two equal records: one is removed mid-save, the other shows that ordinary saves keep working
    // afterwards.
    StartController();
    const int32_t removed =
        AddRecord(TaskItem(L"removed", eTaskType_Upload, eTaskType_Upload, eResType_Video, eTaskState_Waiting));
    const int32_t kept =
        AddRecord(TaskItem(L"kept", eTaskType_Upload, eTaskType_Upload, eResType_Video, eTaskState_Waiting));
    // `held` tells the test that the state change has copied the row. `resume` lets the change go
    // on and queue that copy.
    std::promise<void> held;
    std::promise<void> resume;
    std::shared_future<void> resumed = resume.get_future().share();
    std::atomic<bool> once{false};
    // The hook fires only for the removed task and only once, through `exchange`, so the later
    // write of `kept` and the restart's writes pass straight through.
    TaskCenterDataListPartial::SetAfterStoreCopyHookForTest([&, resumed](int32_t taskId) {
        if (taskId != removed || once.exchange(true)) return;
        held.set_value();
        resumed.wait();
    });
    // The change runs on its own thread because it blocks inside the hook until `resume` is set.
    std::thread change([&] { data()->SetTaskState(removed, eTaskState_Paused, 0); });
    // The wait has a deadline so a hook that is never reached fails the test instead of hanging
    // it.
    const bool heldThere = held.get_future().wait_for(std::chrono::milliseconds(corvalo_testing::kDeadlineMs)) ==
                           std::future_status::ready;
    // The task is removed only if the change is really held, so the removal falls between the row
    // copy and its queuing.
    const bool taken = heldThere && data()->RemoveTask(removed);
    // `resume` is set on both paths so the change thread can always finish and be joined.
    resume.set_value();
    change.join();
    // The hook is cleared before any `ASSERT`, because a failing `ASSERT` returns at once and
    // would leave the hook set for later tests.
    TaskCenterDataListPartial::SetAfterStoreCopyHookForTest(nullptr);
    ASSERT_TRUE(heldThere);
    ASSERT_TRUE(taken);
    // A write of the other task after the race must still reach the database, as the restart then
    // shows.
    data()->SetTaskState(kept, eTaskState_Paused, 0);
    EXPECT_FALSE(HasTask(Stored(), removed));
    RestartController();
    EXPECT_EQ(list()->FindById(removed), nullptr);
    EXPECT_EQ(Copy(kept).State, eTaskState_Paused);
}

// The table maps each resource type to its allowed task types. Anything outside it is refused,
// including resource types -1, 0 and 12 and every task type not listed. For example, resource 3
// allows task types 3, 8 and 9, while resource 12 allows none.
TEST_F(ControllerTest, AllowedTaskTypesAndModuleTypes) {
    const std::map<int32_t, std::set<int32_t>> allowed = {
        {1, {4}},       {2, {3}}, {3, {3, 8, 9}}, {4, {3}},  {5, {3}},     {6, {3}},
        {7, {3, 6, 7}}, {8, {3}}, {9, {3}},       {10, {4}}, {11, {3, 4}},
    };
    for (int32_t res = -1; res <= 12; ++res) {
        for (int32_t type = 0; type <= 10; ++type) {
            const auto found = allowed.find(res);
            const bool expected = found != allowed.end() && found->second.count(type) != 0;
            EXPECT_EQ(TaskCenterController::IsTaskTypeAllowed(res, type), expected) << res << "/" << type;
        }
    }
    for (int32_t res = 1; res <= 11; ++res) {
        // `ModuleTypeOf` sends resource 3 to module type 4 and resource 9 to 11, and every other
        // type from 1 to 11 to itself; for example, 5 maps to 5.
        const int32_t expected = res == 3 ? 4 : res == 9 ? 11 : res;
        EXPECT_EQ(TaskCenterController::ModuleTypeOf(res), expected) << res;
    }
}

// Modules are looked up by resource type and by exact device key.
TEST_F(ControllerTest, ModuleRegistryFindsByTypeAndExactDeviceKey) {
    StartController();
    TestModule* a = AddModule(eResType_Music, L"devA");
    TestModule* b = AddModule(eResType_Music, L"devB");
    // Registering a module that is already registered keeps a single entry, so the count stays at
    // the two added modules.
    controller->RegisterModule(a);  // twice: one entry
    EXPECT_EQ(controller->ModuleCount(), 2u);
    EXPECT_EQ(controller->FindModule(eResType_Music, L"devB"), b);
    // Device keys are compared case-sensitively, so "DEVB" finds nothing; a wrong type or an empty
    // key also finds nothing.
    EXPECT_EQ(controller->FindModule(eResType_Music, L"DEVB"), nullptr);
    EXPECT_EQ(controller->FindModule(eResType_Video, L"devA"), nullptr);
    EXPECT_EQ(controller->FindModule(eResType_Music, L""), nullptr);
    // Clearing the fixture's modules leaves the controller with none registered.
    modules.clear();
    EXPECT_EQ(controller->ModuleCount(), 0u);
    EXPECT_EQ(controller->GetTask(0), nullptr);
}

// Covers three ends of a finished phase: the task is dropped, handed back to the window as an
// upload, or moved on to its install.
TEST_F(ControllerTest, AdvancePhaseEndsHandsBackOrMovesOnToTheLastPhase) {
    StartController();
    ConnectIos();
    TestModule* apps = AddModule(eResType_App, L"dev1");
    panel->Clear();

    // Last phase done: out of the list and the database.
    const int32_t last = AddRecord(TaskItem(L"a", eTaskType_Upload, eTaskType_Upload, eResType_Music, 8));
    controller->AdvancePhase(Copy(last));
    EXPECT_EQ(list()->FindById(last), nullptr);
    EXPECT_FALSE(HasTask(Stored(), last));

    // A finished music download goes back to the window as an upload.
    TaskItem music(L"m", eTaskType_Download, eTaskType_Upload, eResType_Music, 8);
    music.LocalFilePath = MakeFile(L"m.mp3");
    const int32_t dl = AddRecord(music);
    controller->AdvancePhase(Copy(dl));
    EXPECT_EQ(list()->FindById(dl), nullptr);
    ASSERT_TRUE(panel->WaitFor("upload"));
    EXPECT_EQ(panel->Of("upload")[0].task.LocalFilePath, music.LocalFilePath);

    // A finished app download moves on to its install on the device.
    TaskItem app(L"app", eTaskType_Download, eTaskType_Install, eResType_App, 8);
    app.LocalFilePath = MakeFile(L"app.ipa");
    app.DeviceID = L"dev1";
    app.Platform = ePhoneOS_IOS;
    app.Identifier = L"com.example.app";
    const int32_t ap = AddRecord(app);
    controller->AdvancePhase(Copy(ap));
    const auto changed = panel->Of("type");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].a, eTaskType_Download);
    EXPECT_EQ(changed[0].b, eTaskType_Install);
    TaskItem now = Copy(ap);
    EXPECT_EQ(now.TaskType, eTaskType_Install);
    EXPECT_EQ(now.State, eTaskState_Waiting);
    ASSERT_EQ(apps->RunCount(), 1u);
    // The app module must receive an app-specific task that carries the identifier, not a plain
    // one.
    auto* appTask = dynamic_cast<AppDownloadTask*>(apps->Run(0).first);
    ASSERT_NE(appTask, nullptr);
    EXPECT_EQ(appTask->mIdentifier, L"com.example.app");
    EXPECT_EQ(apps->Run(0).second, eTaskType_Install);
}

// Sends a remove command to three tasks that differ by request and by resource type.
TEST_F(ControllerTest, RemoveCommandRemovesCancelsOrKeepsARunningMusicUpload) {
    StartController();
    CommonToast::ClearShown();
    const int32_t plain = AddRecord(TaskItem(L"p", eTaskType_Upload, eTaskType_Upload, eResType_Video, 3));
    TaskItem withRequest(L"r", eTaskType_Upload, eTaskType_Upload, eResType_Video, 2);
    withRequest.RequestId = 5;
    const int32_t requested = AddRecord(withRequest);
    const int32_t musicUp = AddRecord(TaskItem(L"m", eTaskType_Upload, eTaskType_Upload, eResType_Music, 2));
    // All three removes are posted first, and a single flush then handles them in order.
    for (int32_t id : {plain, requested, musicUp}) {
        RequestRemoveRunningTaskMsg remove;
        remove.taskId = id;
        remove.PostToUI();
    }
    shell->Flush();
    // A task without a request is simply removed.
    EXPECT_EQ(list()->FindById(plain), nullptr);
    // A task with a request is removed, and a cancel notice carrying its request id, 5, goes to
    // the panel.
    EXPECT_EQ(list()->FindById(requested), nullptr);
    // The running music upload is kept. A toast with the music-operating text and result kind 2 is
    // shown instead, and its row stays in the database.
    EXPECT_NE(list()->FindById(musicUp), nullptr);
    const auto cancels = panel->Of("cancel");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].a, 5);
    ASSERT_EQ(CommonToast::Shown().size(), 1u);
    EXPECT_EQ(CommonToast::Shown()[0].text, L"Toast_MusicOperating");
    EXPECT_EQ(CommonToast::Shown()[0].resultKind, 2);
    const auto stored = Stored();
    EXPECT_FALSE(HasTask(stored, plain));
    EXPECT_TRUE(HasTask(stored, musicUp));
}

// A failed task with result code 13 is given an active module task, then started twice: once
// refused and once accepted.
TEST_F(ControllerTest, StartCommandRestartsAModuleTaskAndARefusedStartCanBeRetried) {
    StartController();
    ConnectIos();
    TestModule* video = AddModule(eResType_Video, L"dev1");
    TaskItem record(L"v", eTaskType_Upload, eTaskType_Upload, eResType_Video, eTaskState_Failed);
    record.resultCode = 13;
    const int32_t id = AddRecord(record);
    DownloadTask active(eResType_Video, L"", L"C:\\v.mp4", false);
    active.mTaskType = eTaskType_Upload;
    active.mTaskId = id;
    // Passing `nullptr` for the error output is accepted.
    ASSERT_EQ(controller->AddModuleTask(&active, nullptr), id);

    // The module's `startResult` is what its start returns; 0 makes the controller treat the start
    // as refused.
    video->startResult = 0;  // refused
    RequestStartTaskMsg start;
    start.taskId = id;
    start.PostToUI();
    ASSERT_TRUE(corvalo_testing::WaitUntil([&] { return video->Starts().size() == 1; }));
    // After the refused start the task ends in the failed state again. The module was handed the
    // old result code 13, as the next line checks.
    ASSERT_TRUE(corvalo_testing::WaitUntil([&] { return Copy(id).State == eTaskState_Failed; }));
    EXPECT_EQ(video->Starts()[0].second, 13);

    video->startResult = 42;
    // The first start runs on a thread named after the task id. The retry is posted only once that
    // thread is gone.
    ASSERT_TRUE(corvalo_testing::WaitUntil(
        [&] { return !Singleton::GetThreadManager()->IsExistThread("TaskStartThread" + std::to_string(id)); }));
    start.PostToUI();
    // An accepted start's return value, 42, becomes the task's request id.
    ASSERT_TRUE(corvalo_testing::WaitUntil([&] { return Copy(id).RequestId == 42; }));
    EXPECT_EQ(video->Starts().size(), 2u);
    // The active module task is removed so the test leaves none behind.
    EXPECT_TRUE(controller->RemoveActiveTask(id));
}

// A waiting upload whose file is missing is started, and then the panel's row refresh reports on
// it.
TEST_F(ControllerTest, AMissingUploadFileLeavesTheStateAndTheRowRefreshFailsTheTask) {
    StartController();
    ConnectIos();
    TestModule* video = AddModule(eResType_Video, L"dev1");
    TaskItem record(L"v", eTaskType_Upload, eTaskType_Upload, eResType_Video, eTaskState_Waiting);
    record.SubCode = eTaskSubCode_Queued;
    record.LocalFilePath = L"C:\\gone\\v.mp4";
    const int32_t id = AddRecord(record);
    // `StartTask` still returns true even though no module runs and the state is left alone.
    EXPECT_TRUE(controller->StartTask(id, false));
    EXPECT_EQ(video->RunCount(), 0u);
    EXPECT_EQ(Copy(id).State, eTaskState_Waiting) << "a missing file leaves the state as it was";
    EXPECT_EQ(Copy(id).SubCode, eTaskSubCode_Queued);

    // The task panel's row refresh finds the file missing and reports -1000 for the
    // task (it has no request, so by its id): it ends failed instead of waiting for ever.
    ResponseResultMsg refresh;
    // The report names the task by request id, which is none here, and carries the task id in
    // `reserved`.
    refresh.requestId = Copy(id).RequestId;
    refresh.reserved = id;
    refresh.result = ResponseResultMsg::kResultFailed;
    refresh.PostToUI();
    // The report is posted, so flushing is needed before the state is checked.
    shell->Flush();
    EXPECT_EQ(Copy(id).State, eTaskState_Failed);
}

// With no phone, three dropped songs wait; after a restart (no task has a request) the
// third one's file is gone. The row refresh's report fails that task, not the first of
// the three that have no request.
TEST_F(ControllerTest, AWaitingUploadWhoseFileIsGoneFailsItselfAndNoOther) {
    // With no phone connected, three songs are added and wait; after a restart none of them has a
    // request.
    StartController();
    std::map<std::wstring, int32_t> ids;
    for (const wchar_t* name : {L"Alpha", L"Bravo", L"Charlie"}) {
        DownloadTask dropped(eResType_Music, L"", MakeFile(std::wstring(name) + L".mp3"), false);
        dropped.mName = name;
        ids[name] = controller->AddTaskItemForTask(&dropped, eTaskType_Upload);
        ASSERT_GT(ids[name], 0) << sys::WideToUtf8(name);
    }
    RestartController();
    // `MakeFile` evidently creates its files under `C:\work`, since deleting this path must
    // succeed. The file goes after the restart, so the reload still finds it.
    ASSERT_TRUE(CFileOperation::DeleteFileW(L"C:\\work\\Charlie.mp3"));
    for (const auto& [name, id] : ids) ASSERT_EQ(Copy(id).RequestId, -1) << sys::WideToUtf8(name);

    // The first report leaves `reserved` unset. It must leave all three tasks waiting even though
    // each of them has request -1.
    ResponseResultMsg unnamed;  // a negative request id alone names no task
    unnamed.requestId = -1;
    unnamed.result = ResponseResultMsg::kResultFailed;
    unnamed.PostToUI();
    // The second report is the same one with `reserved` set to Charlie's id.
    ResponseResultMsg refresh = unnamed;
    refresh.reserved = ids[L"Charlie"];
    refresh.PostToUI();
    shell->Flush();

    EXPECT_EQ(Copy(ids[L"Alpha"]).State, eTaskState_Waiting);
    EXPECT_EQ(Copy(ids[L"Bravo"]).State, eTaskState_Waiting);
    const TaskItem charlie = Copy(ids[L"Charlie"]);
    EXPECT_EQ(charlie.State, eTaskState_Failed);
    // The failure text is the one the helper builds for music and code 0.
    EXPECT_EQ(charlie.resultString, CreateResultCodeHelper(eResType_Music, 0));
    const std::vector<TaskItem> stored = Stored();
    // The database rows agree with the list: Alpha still waiting, Charlie failed.
    EXPECT_EQ(StoredTask(stored, ids[L"Alpha"]).State, eTaskState_Waiting);
    EXPECT_EQ(StoredTask(stored, ids[L"Charlie"]).State, eTaskState_Failed);
}

// A library's record ends with its sixth field; whatever lies after it (padding, or the
// next thing in memory) is not the record's. Here those bytes hold another task's id:
// the report of a task without a request fails the task its reserved field names, and
// only that one.
TEST_F(ControllerTest, ALibraryResultRecordIsReadWithinItsSixFields) {
    // Two equal video records with no request. One is named by the report; the other's id is
    // planted in the bytes right after the record.
    StartController();
    ConnectIos();
    TaskItem record(L"v", eTaskType_Upload, eTaskType_Upload, eResType_Video, eTaskState_Waiting);
    const int32_t named = AddRecord(record);
    const int32_t other = AddRecord(record);
    ASSERT_EQ(Copy(named).RequestId, -1);

    // The buffer is aligned for the record, has room for one extra `int32_t` past it, and is
    // zero-filled.
    alignas(ResponseResultMsg) unsigned char storage[sizeof(ResponseResultMsg) + sizeof(int32_t)] = {};
    auto* library = new (storage) ResponseResultMsg();
    // `end` is the offset just past `result`, which the test treats as the end of the record's six
    // fields.
    const auto end =
        static_cast<std::size_t>(reinterpret_cast<unsigned char*>(&library->result) + sizeof(int32_t) - storage);
    // The other task's id is written into the bytes past that end, so any read beyond the record
    // would name it.
    std::memcpy(storage + end, &other, sizeof other);
    library->requestId = -1;
    library->reserved = named;
    library->errorCode = 13;
    library->result = ResponseResultMsg::kResultFailed;
    // The report is sent, not posted: the states below are checked without a flush. The explicit
    // destructor call is needed because the record was built with placement new.
    library->Send();
    library->~ResponseResultMsg();

    // Only the task named in `reserved` fails, taking error code 13 as its result code; the
    // planted id changes nothing.
    EXPECT_EQ(Copy(named).State, eTaskState_Failed);
    EXPECT_EQ(Copy(named).resultCode, 13);
    EXPECT_EQ(Copy(other).State, eTaskState_Waiting);
}

TEST_F(ControllerTest, AddThatCannotBeListedFailsWithoutAnOrphanActiveTask) {
    StartController();
    // Putting the list back to created refuses every add as if it were not loaded yet.
    list()->SetListState(ListState_Created);  // as before the list is loaded
    DownloadTask task(eResType_Video, L"", L"C:\\v.mp4", false);
    task.mTaskType = eTaskType_Upload;
    int32_t error = 0;
    // The module task is refused with the list-not-loaded error, and no active task is left
    // registered for it.
    EXPECT_EQ(controller->AddModuleTask(&task, &error), -1);
    EXPECT_EQ(error, eTaskResult_ListNotLoaded);
    EXPECT_EQ(controller->ActiveTaskCount(), 0u);
    DownloadTask dropped(eResType_Video, L"", MakeFile(L"v.mp4"), false);
    // This refusal returns 0, unlike the -1 that a duplicate gets.
    EXPECT_EQ(controller->AddTaskItemForTask(&dropped, eTaskType_Upload), 0) << "the list did not take it";
    list()->SetListState(ListState_Ready);
    // Once the list is ready the same module task is accepted, and its `mTaskId` is filled in for
    // the cleanup below.
    EXPECT_GT(controller->AddModuleTask(&task, &error), 0);
    EXPECT_TRUE(controller->RemoveActiveTask(task.mTaskId));
}

// Holds the first caller of the app-icon request (sent while a new install record is
// added to the list) until released; later callers pass.
class HeldIconRequest : public BaseGetData<RequestLoadLocalAppIconMsg> {
public:
    // The handler is made available while the object lives, so icon requests reach it; the
    // destructor withdraws it.
    HeldIconRequest() { SetAvailable(true); }
    ~HeldIconRequest() override { SetAvailable(false); }
    using BaseGetData<RequestLoadLocalAppIconMsg>::Handle;
    // Only the first call blocks: it wakes `WaitHeld` and waits up to 60 seconds for `Release`.
    // Every call returns false.
    bool Handle(RequestLoadLocalAppIconMsg* /*msg*/) override {
        std::unique_lock<std::mutex> hold(lock);
        if (++calls == 1) {
            changed.notify_all();
            changed.wait_for(hold, std::chrono::seconds(60), [this] { return released; });
        }
        return false;
    }
    // Waits up to 60 seconds for a first call and returns false if none came.
    bool WaitHeld() {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(60), [this] { return calls > 0; });
    }
    // Setting `released` under the lock and notifying lets the held first call go on.
    void Release() {
        std::lock_guard<std::mutex> hold(lock);
        released = true;
        changed.notify_all();
    }

private:
    // `lock` guards `calls` and `released`; `changed` wakes both the held caller and `WaitHeld`.
    std::mutex lock;
    std::condition_variable changed;
    int calls = 0;
    bool released = false;
};

TEST_F(ControllerTest, TwoEqualTasksAddedAtOnceMakeOneActiveTask) {
    StartController();
    HeldIconRequest icon;
    // Builds two tasks with identical fields, so the controller sees them as the same task.
    auto install = [] {
        auto task = std::make_unique<DownloadTask>(eResType_App, L"", L"C:\\apps\\chess.apk", false);
        task->mTaskType = eTaskType_Install;
        task->mName = L"Chess";
        task->mDeviceID = L"dev1";
        return task;
    };
    const auto first = install(), second = install();
    int32_t firstError = 0, secondError = 0, firstId = 0;
    // The first is held while its record goes into the list; the second comes meanwhile.
    std::thread adding([&] { firstId = controller->AddModuleTask(first.get(), &firstError); });
    ASSERT_TRUE(icon.WaitHeld());
    // The second add comes while the first is still inside the list. It is refused as existing,
    // not listed a second time.
    const int32_t secondId = controller->AddModuleTask(second.get(), &secondError);
    icon.Release();
    adding.join();

    EXPECT_GT(firstId, 0);
    EXPECT_EQ(secondId, -1);
    EXPECT_EQ(secondError, eTaskResult_Exists);
    EXPECT_EQ(controller->ActiveTaskCount(), 1u);
    // The refused task is matched to the first task's id.
    EXPECT_EQ(controller->FindSameTask(second.get()), firstId);
    size_t records = 0;
    // Exactly one app record is in the list.
    list()->ForEach([&records](const TaskItem& t) { records += t.ResType == eResType_App ? 1 : 0; });
    EXPECT_EQ(records, 1u);
    EXPECT_TRUE(controller->RemoveActiveTask(firstId));
}

TEST_F(ControllerTest, PackageForTheOtherPlatformIsStoredAsAFileUploadAndStaysOne) {
    StartController();
    // An Android phone with merged id M1 is made current, so a ".ipa" package belongs to the other
    // platform.
    devices->AddDevice(AndroidDevice(L"and1", L"M1"));
    shell->ActivateDevice(Current(AndroidDevice(L"and1", L"M1")));
    shell->Flush();
    TestModule* files = AddModule(eResType_File, L"");
    TestModule* apps = AddModule(eResType_App, L"");

    // Both packages are ".ipa" files and differ only in the last constructor argument. With false
    // the package is converted at start; with true it is kept as given.
    DownloadTask ipa(eResType_App, L"", MakeFile(L"game.ipa"), false);
    const int32_t converted = controller->AddTaskItemForTask(&ipa, eTaskType_Install);
    DownloadTask kept(eResType_App, L"", MakeFile(L"other.ipa"), true);
    const int32_t asGiven = controller->AddTaskItemForTask(&kept, eTaskType_Install);
    ASSERT_GT(converted, 0);
    ASSERT_GT(asGiven, 0);

    // Starting the converted task turns it into a file upload in the list and in the stored row,
    // and the file module runs it as an upload.
    EXPECT_TRUE(controller->StartTask(converted, false));
    TaskItem now = Copy(converted);
    EXPECT_EQ(now.ResType, eResType_File);
    EXPECT_EQ(now.TaskType, eTaskType_Upload);
    EXPECT_EQ(now.FullTaskType, eTaskType_Upload);
    TaskItem stored = StoredTask(Stored(), converted);
    EXPECT_EQ(stored.ResType, eResType_File);
    EXPECT_EQ(stored.FullTaskType, eTaskType_Upload);
    ASSERT_EQ(files->RunCount(), 1u);
    EXPECT_EQ(files->Run(0).second, eTaskType_Upload);

    // The other package stays an app install and goes to the app module.
    EXPECT_TRUE(controller->StartTask(asGiven, false));
    EXPECT_EQ(Copy(asGiven).ResType, eResType_App);
    ASSERT_EQ(apps->RunCount(), 1u);
    EXPECT_EQ(apps->Run(0).second, eTaskType_Install);
}

TEST_F(ControllerTest, DeviceReportResumesItsTasksAndPausesAnotherDevicesDownload) {
    StartController();
    TestModule* music = AddModule(eResType_Music, L"dev1");
    // A music upload waits for a device, with the no-device sub-code, while a running app download
    // belongs to another device.
    TaskItem waiting(L"w", eTaskType_Upload, eTaskType_Upload, eResType_Music, eTaskState_Waiting);
    waiting.SubCode = eTaskSubCode_NoDevice;
    waiting.LocalFilePath = MakeFile(L"w.mp3");
    const int32_t w = AddRecord(waiting);
    TaskItem otherDownload(L"o", eTaskType_Download, eTaskType_Install, eResType_App, eTaskState_Running);
    otherDownload.DeviceID = L"devOther";
    otherDownload.Platform = ePhoneOS_IOS;
    const int32_t o = AddRecord(otherDownload);
    panel->Clear();

    ConnectIos(L"dev1");
    // The position notice is awaited first; flushing then delivers the posted pause and device
    // notices.
    ASSERT_TRUE(panel->WaitFor("position"));
    shell->Flush();
    // The position is reported with the device id as its text.
    EXPECT_EQ(panel->Of("position")[0].text, L"dev1");
    const auto pauses = panel->Of("pause");
    ASSERT_EQ(pauses.size(), 1u);
    // Only the other device's download is paused.
    EXPECT_EQ(pauses[0].taskId, o);
    const auto bound = panel->Of("device");
    ASSERT_EQ(bound.size(), 1u);
    // The waiting upload is bound to dev1 and then run once by the music module.
    EXPECT_EQ(bound[0].taskId, w);
    EXPECT_EQ(bound[0].text, L"dev1");
    EXPECT_EQ(Copy(w).DeviceID, L"dev1");
    ASSERT_EQ(music->RunCount(), 1u);
    EXPECT_EQ(music->Run(0).first->mTaskId, w);
}

// A phone attached when the program starts can report its position while the running
// list is still loading: that report finds no task to resume. Once the list is ready the
// position is reported again, so the task that waited for the phone is sent, and sent
// once, also when a notice after the load has already resumed it.
class ListLoadTest : public ControllerTest {
protected:
    // Letting the list load comes first because the load hook waits with no timeout. A test that
    // fails before it lets the list load would otherwise leave the loader blocked and the base
    // teardown unable to stop the controller.
    void TearDown() override {
        LetTheListLoad();
        TaskCenterController::SetBeforeListLoadHookForTest(nullptr);
        ControllerTest::TearDown();
    }

    // A music upload waiting for a phone, stored by an earlier run of the program.
    int32_t StoreWaitingUpload() {
        // The record is stored in one run and the controller is stopped, so the next start has to
        // load it from the database.
        StartController();
        TaskItem waiting(L"w", eTaskType_Upload, eTaskType_Upload, eResType_Music, eTaskState_Waiting);
        waiting.SubCode = eTaskSubCode_NoDevice;
        waiting.LocalFilePath = MakeFile(L"w.mp3");
        const int32_t id = AddRecord(waiting);
        StopController();
        panel->Clear();
        return id;
    }

    // A new start whose running list waits to load until LetTheListLoad.
    void StartHoldingTheListLoad() {
        // The hook marks itself held and then waits, with no timeout, until `m_go` is set.
        TaskCenterController::SetBeforeListLoadHookForTest([this] {
            std::unique_lock<std::mutex> hold(m_lock);
            m_held = true;
            m_changed.notify_all();
            m_changed.wait(hold, [this] { return m_go; });
        });
        DownloadManager::ResetForTest();
        // The instance is created and given its window on the window's thread. Its list load then
        // stops in the hook.
        shell->RunOnUi([this] {
            controller = TaskCenterController::GetInstance();
            controller->SetWindow(shell.get());
        });
        std::unique_lock<std::mutex> hold(m_lock);
        // Returns only once the loader is inside the hook, so the phone can be connected while the
        // list is still loading.
        ASSERT_TRUE(m_changed.wait_for(hold, std::chrono::seconds(120), [this] { return m_held; }));
    }

    // Setting `m_go` is harmless to repeat, since tests call this and the teardown calls it again.
    void LetTheListLoad() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_go = true;
        m_changed.notify_all();
    }

private:
    // `m_lock` guards `m_held` and `m_go`; `m_changed` wakes both the loader and the test.
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_go = false;
};

TEST_F(ListLoadTest, APhoneThatReportedWhileTheListLoadedGetsItsWaitingTaskOnce) {
    const int32_t w = StoreWaitingUpload();
    StartHoldingTheListLoad();
    TestModule* music = AddModule(eResType_Music, L"dev1");
    // The phone connects and reports its position while the load is held, so no task can be
    // resumed yet.
    ConnectIos(L"dev1");
    ASSERT_TRUE(panel->WaitFor("position"));
    EXPECT_EQ(music->RunCount(), 0u) << "the list was loaded already";

    LetTheListLoad();
    // After the load, the ready notice is awaited, then the module's first run. The flush that
    // follows makes sure a second run would show up.
    ASSERT_TRUE(shell->WaitTaskCenterReady());
    ASSERT_TRUE(corvalo_testing::WaitUntil([&] { return music->RunCount() > 0; })) << "the waiting task was not sent";
    shell->Flush();
    ASSERT_EQ(music->RunCount(), 1u);
    EXPECT_EQ(music->Run(0).first->mTaskId, w);
    // The task sent is the stored waiting upload, now bound to dev1.
    EXPECT_EQ(Copy(w).DeviceID, L"dev1");
}

TEST_F(ListLoadTest, ATaskANoticeResumedAfterTheLoadIsNotSentAgain) {
    const int32_t w = StoreWaitingUpload();
    StartHoldingTheListLoad();
    TestModule* music = AddModule(eResType_Music, L"dev1");
    ConnectIos(L"dev1");
    ASSERT_EQ(music->RunCount(), 0u);
    // The list loads while the window's thread is busy with this call, in which the phone
    // reports again: the ready notice comes after that report.
    shell->RunOnUi([&] {
        LetTheListLoad();
        ASSERT_TRUE(corvalo_testing::WaitUntil([&] { return list()->IsReady(); }));
        controller->ReportDevicePosition(L"dev1");
    });
    ASSERT_TRUE(shell->WaitTaskCenterReady());
    shell->Flush();
    // The later ready notice must not send the task again.
    ASSERT_EQ(music->RunCount(), 1u);
    EXPECT_EQ(music->Run(0).first->mTaskId, w);
}

// The companion installer's task is bound to the phone that connects while it waits,
// whatever platform it had: bound to an Android phone it is an Android task, so the task
// list, which files Android tasks under the merged id, shows it on that phone.
TEST_F(ControllerTest, CompanionInstallerBoundToAnAndroidPhoneIsAnAndroidTask) {
    StartController();
    // Each of the three installer records is keyed by the platform it was stored with.
    std::map<int32_t, int32_t> ids;  // platform -> task id
    for (const int32_t platform : {ePhoneOS_None, ePhoneOS_Android, ePhoneOS_IOS}) {
        TaskItem installer(L"assistant", eTaskType_Install, eTaskType_Install, eResType_AssistantInstaller,
                           eTaskState_Paused);
        installer.Platform = platform;
        // The file name is built from the platform so each record has its own file.
        installer.LocalFilePath = MakeFile(L"assistant" + std::to_wstring(platform + 1) + L".exe");
        ids[platform] = AddRecord(installer);
    }
    // An Android phone with merged id Mdemo1 connects, and its base info carries that merged id.
    devices->AddDevice(AndroidDevice(L"demo1", L"Mdemo1"));
    shell->ActivateDevice(Current(AndroidDevice(L"demo1", L"Mdemo1")));
    ResponseDeviceBaseInfoMsg info;
    info.deviceId = L"demo1";
    info.mergedDeviceId = L"Mdemo1";
    shell->PostDeviceBaseInfo(info);
    shell->Flush();
    // Every installer is bound to the phone with its merged id and becomes an Android task,
    // whatever platform it was stored with.
    for (const auto& [platform, id] : ids) {
        SCOPED_TRACE(platform);
        const TaskItem bound = Copy(id);
        EXPECT_EQ(bound.DeviceID, L"demo1");
        EXPECT_EQ(bound.mergedid, L"Mdemo1");
        EXPECT_EQ(bound.Platform, ePhoneOS_Android);
        data()->SetTaskState(id, eTaskState_Paused, 0);  // a later write stores the binding
        EXPECT_EQ(StoredTask(Stored(), id).Platform, ePhoneOS_Android);
    }
}

// Rows stored bound to a phone with a merged id but not as Android tasks (by earlier
// builds) are mended when the list loads; rows without a merged id keep their platform.
TEST_F(ControllerTest, StoredRowsWithAMergedIdLoadAsAndroidTasks) {
    StartController();
    // Each case gives a stored platform, a merged id, and the platform expected after loading.
    struct Case {
        int32_t stored;
        const wchar_t* mergedId;
        int32_t loaded;
    } cases[] = {
        {ePhoneOS_None, L"Mdemo1", ePhoneOS_Android}, {ePhoneOS_Android, L"Mdemo1", ePhoneOS_Android},
        {ePhoneOS_IOS, L"Mdemo1", ePhoneOS_Android},  {ePhoneOS_None, L"", ePhoneOS_None},
        {ePhoneOS_Android, L"", ePhoneOS_Android},    {ePhoneOS_IOS, L"", ePhoneOS_IOS},
    };
    std::vector<int32_t> ids;
    for (const Case& c : cases) {
        TaskItem installer(L"assistant", eTaskType_Install, eTaskType_Install, eResType_AssistantInstaller,
                           eTaskState_Paused);
        // The file name comes from the case's index, so each record has its own file.
        installer.LocalFilePath = MakeFile(L"assistant" + std::to_wstring(ids.size()) + L".exe");
        installer.DeviceID = L"demo1";
        installer.mergedid = c.mergedId;
        installer.Platform = c.stored;
        ids.push_back(AddRecord(installer));
    }
    // All six rows must be in the database before the restart.
    ASSERT_EQ(Stored().size(), std::size(cases));
    // The restart loads the rows, which is where a platform is mended.
    RestartController();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << cases[i].stored << " " << sys::WideToUtf8(cases[i].mergedId));
        EXPECT_EQ(Copy(ids[i]).Platform, cases[i].loaded);
    }
}

TEST_F(ControllerTest, AndroidDeviceWithoutMergedIdResumesNothing) {
    // An Android phone that reports without a merged id leads to no position notice, and the
    // waiting task stays unbound.
    StartController();
    devices->AddDevice(AndroidDevice(L"and1", L""));
    const int32_t w = AddRecord(TaskItem(L"w", eTaskType_Upload, eTaskType_Upload, eResType_Music, 4));
    panel->Clear();
    shell->ActivateDevice(Current(AndroidDevice(L"and1", L"")));
    ResponseDeviceBaseInfoMsg info;
    info.deviceId = L"and1";
    shell->PostDeviceBaseInfo(info);
    shell->Flush();
    EXPECT_TRUE(panel->Of("position").empty());
    EXPECT_TRUE(Copy(w).DeviceID.empty());
}

// Two unbound app downloads whose URLs differ only in letter case count as duplicates when a
// device reports.
TEST_F(ControllerTest, DuplicateUnboundAppDownloadsKeepOneAtADeviceReport) {
    StartController();
    TaskItem first(L"a", eTaskType_Download, eTaskType_Install, eResType_App, eTaskState_Paused);
    first.URL = L"http://127.0.0.1:1/app.ipa";
    TaskItem second = first;
    second.URL = L"HTTP://127.0.0.1:1/APP.IPA";
    const int32_t a = AddRecord(first);
    const int32_t b = AddRecord(second);
    ConnectIos();
    // The wait ends when exactly one of the two is still listed; which one survives is not fixed.
    ASSERT_TRUE(corvalo_testing::WaitUntil(
        [&] { return (list()->FindById(a) == nullptr) != (list()->FindById(b) == nullptr); }));
    shell->Flush();
    const int32_t kept = list()->FindById(a) != nullptr ? a : b;
    EXPECT_TRUE(list()->FindById(a) == nullptr || list()->FindById(b) == nullptr);
    // The survivor is bound to the reporting device.
    EXPECT_EQ(Copy(kept).DeviceID, L"dev1");
}

// Many copies of one unbound download: one stays, and finding the copies takes a walk of
// the list, not one walk per copy.
TEST_F(ControllerTest, ManyDuplicateDownloadsAreFoundInOneWalkOfTheList) {
    // Thirty copies whose URLs alternate in letter case, plus one distinct download.
    StartController();
    constexpr int kCopies = 30;
    TaskItem download(L"a", eTaskType_Download, eTaskType_Install, eResType_App, eTaskState_Paused);
    std::vector<int32_t> copies;
    for (int i = 0; i < kCopies; ++i) {
        download.URL = i % 2 == 0 ? L"http://127.0.0.1:1/app.ipa" : L"HTTP://127.0.0.1:1/App.ipa";
        copies.push_back(AddRecord(download));
    }
    TaskItem other = download;
    other.URL = L"http://127.0.0.1:1/other.ipa";
    const int32_t single = AddRecord(other);
    // The walk count is taken just before the device report that triggers the duplicate search.
    const size_t walksBefore = list()->WalkCount();
    ConnectIos();
    // Counts the copies still present in the list.
    auto remaining = [&] {
        return std::count_if(copies.begin(), copies.end(), [&](int32_t id) {
            TaskItem copy;
            return list()->CopyById(id, copy);
        });
    };
    // The wait ends when a single copy is left.
    ASSERT_TRUE(corvalo_testing::WaitUntil([&] { return remaining() == 1; }));
    shell->Flush();
    EXPECT_EQ(remaining(), 1);
    // The distinct download is not taken for a duplicate and is bound to the device.
    EXPECT_EQ(Copy(single).DeviceID, L"dev1");
    // The bound is half the number of copies, 30 / 2 = 15 walks, which rules out one walk per
    // copy.
    EXPECT_LT(list()->WalkCount() - walksBefore, static_cast<size_t>(kCopies / 2));
}

// A download request for the current device whose URL differs from a stored task's only in letter
// case is refused.
TEST_F(ControllerTest, DuplicateDownloadRequestForTheCurrentDeviceIsRefused) {
    StartController();
    ConnectIos();
    TaskItem existing(L"a", eTaskType_Download, eTaskType_Download, eResType_Video, eTaskState_Paused);
    existing.URL = L"http://127.0.0.1:1/a.mp4";
    existing.DeviceID = L"dev1";
    AddRecord(existing);
    RequestAddDownloadTaskMsg again;
    again.deviceId = L"dev1";
    again.taskType = eTaskType_Download;
    again.resource.resType = eResType_Video;
    again.resource.url = L"HTTP://127.0.0.1:1/A.MP4";
    again.resource.name = L"a";
    // `GetData` returns false. The refusal is reported through the result flag 1, the
    // existing-task code and the text checked below.
    EXPECT_FALSE(again.GetData());
    EXPECT_EQ(again.resultFlag, 1);
    EXPECT_EQ(again.resultCode, eTaskResult_Exists);
    EXPECT_EQ(again.resultString, L"task has exist!");
}

TEST_F(ControllerTest, DeviceNoticesKeepOneRecordAndDisconnectForgetsTheCurrentDevice) {
    StartController();
    ResponseDeviceBaseInfoMsg info;
    // The base info names the device in upper case and arrives before the device is activated in
    // lower case.
    info.deviceId = L"DEV1";
    info.serialNumber = L"S";
    shell->PostDeviceBaseInfo(info);
    shell->ActivateDevice(Current(IosDevice(L"dev1")));
    NotifyDeviceChangeMsg none;
    none.device.deviceId = L"x";
    none.device.platform = ePhoneOS_None;
    // A notice with no platform must not replace the current device.
    none.PostToUI();
    shell->Flush();
    // One record for dev1 holds the serial number that was sent for DEV1, so device records match
    // ids regardless of case.
    DeviceRecord* record = controller->FindDeviceRecord(L"dev1");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->mDeviceSN, L"S");
    EXPECT_EQ(record->mDeviceOS, ePhoneOS_IOS);
    EXPECT_EQ(controller->GetCurrentDeviceKey(), L"dev1");
    // Disconnecting clears the current device's OS and the connected state, but the device's
    // record is kept.
    shell->DisconnectCurrentDevice();
    shell->Flush();
    EXPECT_EQ(controller->GetCurrentDeviceOS(), ePhoneOS_None);
    EXPECT_FALSE(controller->IsDeviceConnected());
    EXPECT_NE(controller->FindDeviceRecord(L"dev1"), nullptr);
}

TEST_F(ControllerTest, DeviceOperationResultsFailRemoveOrLeaveTheTask) {
    StartController();
    struct Case {
        int32_t resType;
        int32_t result;
        int32_t errorCode;
        int32_t state;  // -1: removed
        int32_t subCode;
        std::wstring text;
    };
    // Each result is tried on its own running record. "failed" with code 13 on a photo fails the
    // task with the lack-of-space text. "no device" fails it with the no-device sub-code.
    // "removed" drops it. 0 and 5 leave it running.
    const Case cases[] = {
        {eResType_Photo, ResponseResultMsg::kResultFailed, 13, eTaskState_Failed, 0, L"UploadPhoto_Fail_LACK_OF_SPACE"},
        {eResType_Video, ResponseResultMsg::kResultNoDevice, 0, eTaskState_Failed, eTaskSubCode_NoDevice, L""},
        {eResType_Video, ResponseResultMsg::kResultRemoved, 0, -1, 0, L""},
        {eResType_Video, 0, 0, eTaskState_Running, 0, L""},
        {eResType_Video, 5, 0, eTaskState_Running, 0, L""},
    };
    // Request ids start at 501 and go up by one per case, and each report is posted right after
    // its record is added.
    int32_t requestId = 500;
    std::vector<std::pair<int32_t, const Case*>> added;
    for (const Case& c : cases) {
        TaskItem record(L"r", eTaskType_Upload, eTaskType_Upload, c.resType, eTaskState_Running);
        record.RequestId = ++requestId;
        added.emplace_back(AddRecord(record), &c);
        ResponseResultMsg result;
        result.requestId = requestId;
        result.result = c.result;
        result.errorCode = c.errorCode;
        result.PostToUI();
    }
    // One flush handles all five posted reports.
    shell->Flush();
    for (const auto& [id, c] : added) {
        SCOPED_TRACE(c->result);
        if (c->state == -1) {
            EXPECT_EQ(list()->FindById(id), nullptr);
            continue;
        }
        TaskItem t = Copy(id);
        EXPECT_EQ(t.State, c->state);
        EXPECT_EQ(t.SubCode, c->subCode);
        EXPECT_EQ(t.resultString, c->text);
        // The result code is checked only where the task failed.
        if (c->state == eTaskState_Failed) {
            EXPECT_EQ(t.resultCode, c->errorCode);
        }
    }
}

TEST_F(ControllerTest, EBookToRemovableStorageAndShortNamesInTheDoneToast) {
    StartController();
    CommonToast::ClearShown();
    TaskItem book(L"Book", eTaskType_Upload, eTaskType_Upload, eResType_EBook, eTaskState_Running);
    book.RequestId = 61;
    AddRecord(book);
    // The second book is a copy of the first, with its own request and a six-character name, so
    // its name is shown whole.
    TaskItem phone = book;
    phone.RequestId = 62;
    phone.Name = L"Sixsix";
    AddRecord(phone);
    // `isToUDisk` 1 picks the removable-storage text and 0 the phone text.
    for (auto [request, uDisk] : {std::pair{61, 1}, std::pair{62, 0}}) {
        ResponseResultMsg done;
        done.requestId = request;
        done.isToUDisk = uDisk;
        done.result = ResponseResultMsg::kResultSucceeded;
        done.PostToUI();
    }
    shell->Flush();
    const auto shown = CommonToast::Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, L"BookOpStatus_HasUploadToUPanel");
    EXPECT_EQ(shown[1].text, L"SixsixOpStatus_HasUploadToPhone");
}

TEST_F(ControllerTest, DialogDownloadTurnsTheTaskIntoANewDownloadWithItsParameters) {
    StartController();
    TaskItem record(L"old", eTaskType_Upload, eTaskType_Upload, eResType_App, eTaskState_Failed);
    record.RequestId = 71;
    record.URL = L"http://127.0.0.1:1/old";
    const int32_t id = AddRecord(record);
    // A download dialog's notice reaches the failed task by its request id 71.
    NotifyRunningDlgDownload dialog;
    dialog.requestId = 71;
    dialog.deviceId = L"dev9";
    // The parameter string is percent-encoded as a whole, and the name once more inside it:
    // `%2520` becomes a space, giving "New App".
    dialog.params = L"name%3DNew%2520App%26icon%3Dhttp%3A%2F%2Fx%2Fi.png";  // no "url" part
    dialog.PostToUI();
    shell->Flush();
    TaskItem now = Copy(id);
    EXPECT_EQ(now.Name, L"New App");
    EXPECT_EQ(now.IconUrl, L"http://x/i.png");
    // With no "url" part, the task's old URL is cleared rather than kept.
    EXPECT_TRUE(now.URL.empty());
    EXPECT_EQ(now.DeviceID, L"dev9");
    // The task is marked as matched, becomes a download for dev9, and no longer carries request
    // 71.
    EXPECT_TRUE(now.MatchOver);
    EXPECT_EQ(now.TaskType, eTaskType_Download);
    EXPECT_NE(now.RequestId, 71);  // the old request is gone; the start asks for a new download
}

TEST_F(ControllerTest, HiddenTasksAndMatchNotices) {
    StartController();
    BaseTask hidden;
    hidden.mTaskType = eTaskType_Hidden;
    // A hidden-type task is refused, and `HiddenTask` does not take it up either.
    EXPECT_EQ(controller->AddModuleTask(&hidden, nullptr), -1);
    EXPECT_EQ(controller->HiddenTask(), nullptr);  // not the awaited one
    int32_t error = 0;
    // A null task is refused with the invalid error.
    EXPECT_EQ(controller->AddModuleTask(nullptr, &error), -1);
    EXPECT_EQ(error, eTaskResult_Invalid);

    BaseTask active;
    active.mTaskType = eTaskType_Upload;
    active.mResType = eResType_Video;
    const int32_t id = controller->AddModuleTask(&active, nullptr);
    ASSERT_GT(id, 0);
    // A match notice for a known active task is accepted when sent and sets `mMatchOver` on the
    // module task itself.
    ResponseMatchAppMsg match;
    match.taskId = id;
    EXPECT_TRUE(match.Send());
    EXPECT_TRUE(active.mMatchOver);
    ResponseMatchAppMsg unknown;
    // An id 50 past the active one names no active task, so that notice is refused.
    unknown.taskId = id + 50;
    EXPECT_FALSE(unknown.Send());  // no active task: not accepted
    // The map-over notice marks the listed task as matched.
    NotifyMapOverMsg mapped;
    mapped.taskId = id;
    mapped.Send();
    EXPECT_TRUE(Copy(id).MatchOver);
    EXPECT_TRUE(controller->RemoveActiveTask(id));
}

TEST_F(ControllerTest, ReleaseOnTheWindowThreadWhileTheNotificationWorkerSendsABatch) {
    StartController();
    // A row handler that takes its time keeps the worker inside a batch.
    struct SlowRows : BaseHandler<ResponseRunningTaskItemInfoMsg> {
        SlowRows() { SetAvailable(true); }
        ~SlowRows() override { SetAvailable(false); }
        bool Handle(const ResponseRunningTaskItemInfoMsg*) override {
            ++rows;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return true;
        }
        std::atomic<int> rows{0};
    } slow;
    for (int i = 0; i < 40; ++i) {
        // Each added record produces a row notice that goes through the slow handler.
        AddRecord(TaskItem(L"t", eTaskType_Upload, eTaskType_Upload, eResType_Video, 3));
    }
    // Waits until the worker is inside the batch before releasing the controller.
    ASSERT_TRUE(corvalo_testing::WaitUntil([&] { return slow.rows > 0; }));
    // The release returns (no deadlock with the worker delivering to this thread), and
    // the worker is gone with it, not left behind.
    StopController();
    EXPECT_TRUE(shell->TaskCenterReleased());
    // The notification worker's thread, named "ResponseToUIThread", no longer exists after the
    // release.
    EXPECT_FALSE(Singleton::GetThreadManager()->IsExistThread("ResponseToUIThread"));
}

}  // namespace
