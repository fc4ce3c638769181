// The running-task panel: keeping the rows in step with the task centre's messages, the
// device filter, the user's commands (each a request to the task centre) and the check
// whether an app fits its device.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "hesper/CFileOperation.h"
#include "marrix/BaseOperation.h"
#include "marrix/CommonToast.h"
#include "shell/LaunchTexts.h"
#include "ovlin/CConfig.h"
#include "sys/folders.h"
#include "task_panel_support.h"

namespace {

using shell_test::MakeTask;
using shell_test::Pump;
using shell_test::Text;

// Extends the shared panel fixture with helpers for clicking controls, building downloads, sending
// device messages and reading the shown menu. Its TearDown clears menu and file-dialog state
// before the base teardown runs.
class TaskPanelTest : public shell_test::TaskPanelTest {
protected:
    // The ASSERTs here return only from this helper, not from the test. After a failed click the
    // test goes on and fails later on its own checks.
    void Click(CControlUI* control) {
        ASSERT_NE(control, nullptr);
        ASSERT_TRUE(control->Activate());
    }
    // The defaults give a download of an app that is bound to no device (empty device id) and
    // reports iOS as its platform.
    TaskItem Download(int32_t id, int state, const std::wstring& device = L"", int platform = ePhoneOS_IOS) {
        TaskItem task = MakeTask(id, eTaskType_Download, eResType_App, state);
        task.DeviceID = device;
        task.Platform = platform;
        return task;
    }
    // The first argument fills msg.deviceId and the second fills msg.deviceKey. The tests use
    // deviceKey as the table's filter key, so DevicePos(L"D", L"M") filters by "M".
    void DevicePos(const std::wstring& deviceKey, const std::wstring& filterKey) {
        ReponseGetDevicePosMsg msg;
        msg.deviceId = deviceKey;
        msg.deviceKey = filterKey;
        msg.SendToUI();
    }
    // Sets the panel's current device. The filter tests send this before DevicePos, because a
    // position reported for a device that is not current is ignored.
    void CurrentDevice(const std::wstring& key, int platform) {
        NotifyDeviceChangeMsg msg;
        msg.device.deviceId = key;
        msg.device.platform = platform;
        msg.SendToUI();
    }
    // With no menu shown this returns an empty vector, so a std::count over it gives zero instead
    // of touching a null menu.
    std::vector<unsigned> ShownMenuUids() {
        std::vector<unsigned> uids;
        CMenuUI* menu = CMenuUI::GetShownMenu();
        if (menu == nullptr) return uids;
        for (int i = 0; i < menu->GetItemCount(); ++i) uids.push_back(menu->GetItem(i, CMenuUI::BY_POSITION)->GetUID());
        return uids;
    }
    // The configuration file's folder, which the installed program finds in place.
    std::wstring MakeConfigFolder() {
        // Only the directory is created. The returned value is the ini path itself, which the
        // callers then read or write with the ini helpers.
        const std::wstring ini = CConfig::GetInstance()->GetConfigIniPath();
        CFileOperation::MakeLocalDir(CFileOperation::GetFileDir(ini));
        return ini;
    }
    // Closes any shown menu and resets the file chooser and the recorded dialogs before the base
    // teardown. Without this, one test's menu or chooser would carry into the next.
    void TearDown() override {
        CMenuUI::CloseShownMenu();
        BaseOperation::SetFileChooser(nullptr);
        BaseOperation::ClearFileDialogs();
        shell_test::TaskPanelTest::TearDown();
    }
};

// ---- The running list ----

TEST_F(TaskPanelTest, FullRefreshMakesTheRowsEqualTheRunningList) {
    // A first argument of 1 is a full refresh, and the rows follow the list order.
    Batch(1, {MakeTask(1, 3, 4, 3), MakeTask(3, 3, 4, 3)});
    ASSERT_EQ(RowIds(), (std::vector<int32_t>{1, 3}));
    // The row pointer is kept so the next refresh can show that the same row object is reused, not
    // rebuilt.
    TaskListItemData* first = Row(1);
    // This refresh drops task 3, renames task 1 and brings in task 2.
    Batch(1, {MakeTask(1, 3, 4, 3, L"renamed"), MakeTask(2, 3, 4, 3)});
    EXPECT_EQ(RowIds(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(Row(1), first);  // updated in place
    EXPECT_EQ(Row(1)->GetNameLabel()->GetText(), L"renamed");
    // Table position 1 holds id "2": a new row goes after the rows that already exist, and its id
    // is the task id as text.
    EXPECT_EQ(panel->GetTable()->GetListItem(1)->GetId(), L"2");  // appended at the end

    // Changed tasks only: adds, never removes.
    Batch(0, {MakeTask(4, 3, 4, 3)});
    EXPECT_EQ(RowIds(), (std::vector<int32_t>{1, 2, 4}));
    // A list that is not loaded yet leaves the rows alone.
    Batch(1, {}, 1);
    EXPECT_EQ(RowIds().size(), 3u);
    // Without that flag, an empty full refresh empties both the row map and the table.
    Batch(1, {});
    EXPECT_TRUE(RowIds().empty());
    EXPECT_EQ(panel->GetTable()->GetItemCount(), 0);
}

// Handle is called off the window's thread. The row changes must wait in the window's queue until
// Pump runs it.
TEST_F(TaskPanelTest, TaskMessagesFromAnotherThreadChangeRowsOnlyOnTheWindowsThread) {
    Batch(0, {Download(1, eTaskState_Running), Download(2, eTaskState_Running)});
    // As the message centre delivers a message sent on a task-centre thread.
    std::thread([this] {
        ResponseTaskStatusChangedMsg status;
        status.taskId = 1;
        status.state = eTaskState_Paused;
        status.taskType = 1;
        panel->Handle(&status);
        ResponseRunningTaskItemRemovedMsg removed;
        removed.taskId = 2;
        removed.resultFlag = 0;
        panel->Handle(&removed);
    }).join();
    EXPECT_EQ(RowIds(), (std::vector<int32_t>{1, 2}));  // nothing changed off the window's thread
    EXPECT_EQ(Row(1)->GetTask()->State, eTaskState_Running);
    // Pump delivers the queued changes: row 1 becomes paused, and row 2 goes because its removal
    // carried resultFlag 0.
    Pump();
    EXPECT_EQ(Row(1)->GetTask()->State, eTaskState_Paused);
    EXPECT_EQ(RowIds(), (std::vector<int32_t>{1}));
}

TEST_F(TaskPanelTest, RemovedTasksAndRefusedRemovals) {
    Batch(0, {MakeTask(1, 3, 4, 3), MakeTask(2, 3, 4, 3), MakeTask(3, 3, 4, 3)});
    // Sends a removal answer with a result flag and a detail code, as the task centre would.
    auto removed = [](int32_t id, int result, int detail) {
        ResponseRunningTaskItemRemovedMsg msg;
        msg.taskId = id;
        msg.resultFlag = result;
        msg.resultCode = detail;
        msg.SendToUI();
    };
    removed(1, 1, 3001);  // refused, but not asked by this panel
    EXPECT_EQ(RowIds().size(), 3u);
    removed(1, 0, 0);  // gone, whoever asked
    EXPECT_EQ(RowIds(), (std::vector<int32_t>{2, 3}));

    // Clears earlier toasts so the one-toast check below counts only this test's notice.
    CommonToast::ClearShown();
    // Row 2 is clicked twice. RemovalRequests lists it once ({2, 3}), but each click still posts a
    // request, so out.removes is {2, 2, 3}.
    Click(Row(2)->GetRemoveButton());
    Click(Row(2)->GetRemoveButton());
    Click(Row(3)->GetRemoveButton());
    EXPECT_EQ(panel->Commands().RemovalRequests(), (std::vector<int32_t>{2, 3}));
    Pump();
    EXPECT_EQ(out.removes, (std::vector<int32_t>{2, 2, 3}));
    removed(2, 1, 3010);  // an install runs: the row stays, with a notice
    EXPECT_NE(Row(2), nullptr);
    EXPECT_EQ(panel->Commands().LastRemoveNotice(), L"TaskCenter_CanntInstallTaskRemove");
    ASSERT_EQ(CommonToast::Shown().size(), 1u);
    EXPECT_EQ(CommonToast::Shown()[0].text, Text(L"TaskCenter_CanntInstallTaskRemove"));
    removed(3, 1, 3001);  // the task centre has no such task: the row was stale
    EXPECT_EQ(Row(3), nullptr);
    // Both answers, the refusal that keeps row 2 and the one that drops row 3, take their ids out
    // of the pending list.
    EXPECT_TRUE(panel->Commands().RemovalRequests().empty());
}

// Removal answers streaming in from the task centre's worker (one per task, each sent
// to the window and handled before the next) take their rows out at once, and the
// window paints them at most once a frame.
TEST_F(TaskPanelTest, RemovalAnswersStreamingInArePaintedAtMostOnceAFrame) {
    // Three hundred paused downloads, so the worker sends 300 removal answers.
    constexpr int kTasks = 300;
    std::vector<TaskItem> tasks;
    for (int id = 1; id <= kTasks; ++id) tasks.push_back(Download(id, eTaskState_Paused));
    Batch(0, tasks);
    // The window must be shown for its paints to happen and be counted.
    sys::ShowWindow(Hwnd(), sys::SW_SHOW);
    Pump();
    // The baseline is taken after Pump, so paints from building the rows are not counted.
    const long before = sys::PaintCount(Hwnd());
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int id = 1; id <= kTasks; ++id) {
            ResponseRunningTaskItemRemovedMsg removed;
            removed.taskId = id;
            removed.SendToUI();
        }
        done = true;
        // After done is set, the main loop may be blocked in GetMessageW. This posted WM_NULL
        // wakes it so it checks done again and leaves.
        sys::PostMessageW(Hwnd(), sys::WM_NULL, 0, 0);
    });
    sys::MSG msg;
    while (!done && sys::GetMessageW(&msg, nullptr, 0, 0) > 0) sys::DispatchMessageW(&msg);
    worker.join();
    Pump();
    // Counts the elapsed 16 ms frames. For example, 480 ms gives 30 frames, so at most 32 paints
    // pass the bound below.
    const auto frames =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start) /
        std::chrono::milliseconds(16);
    EXPECT_EQ(panel->RowCount(), 0);
    EXPECT_TRUE(panel->GetEmptyTip()->IsShown());
    // Paints are counted before the wait below, so paints made while waiting for the last removal
    // are not counted.
    const long paints = sys::PaintCount(Hwnd()) - before;
    // The last removal is painted too (a paint may ask for one more frame of its own).
    EXPECT_TRUE(shell_test::WaitUntil([&] {
        Pump(1);
        sys::RECT dirty;
        // GetUpdateRect returns zero once no part of the window is left to paint.
        return !sys::GetUpdateRect(Hwnd(), &dirty, sys::FALSE);
    }));
    EXPECT_GE(paints, 1);
    // The two extra paints cover a frame lost to rounding down and a paint that asks for one more
    // frame.
    EXPECT_LE(paints, frames + 2);
}

// Row 1 changes to an install and loses its pause button. Row 2 gets a download type again and
// keeps its pause button.
TEST_F(TaskPanelTest, TypeChangeToInstallHidesThePauseButton) {
    Batch(0, {Download(1, eTaskState_Running), Download(2, eTaskState_Running)});
    ResponseTaskTypeChangedMsg msg;
    msg.taskId = 1;
    msg.fullTaskType = eTaskType_Install;
    msg.SendToUI();
    msg.taskId = 2;
    msg.fullTaskType = eTaskType_Download;
    msg.SendToUI();
    EXPECT_FALSE(Row(1)->GetPauseButton()->IsVisible());
    EXPECT_TRUE(Row(2)->GetPauseButton()->IsVisible());
}

// Folder a holds 300 + 200 = 500 bytes and folder b holds 50. The sizes arrive later, so the wait
// pumps the window until both rows show them.
TEST_F(TaskPanelTest, FolderUploadsGetTheirSizeFromASizeThread) {
    MakeFile("up/a/one.bin", std::string(300, 'x'));
    const std::wstring folderA = CFileOperation::GetFileDir(MakeFile("up/a/two.bin", std::string(200, 'y')));
    const std::wstring folderB = CFileOperation::GetFileDir(MakeFile("up/b/one.bin", std::string(50, 'z')));
    TaskItem a = MakeTask(1, eTaskType_Upload, eResType_Folder, eTaskState_Waiting);
    a.LocalFilePath = folderA;
    TaskItem b = MakeTask(2, eTaskType_Upload, eResType_Folder, eTaskState_Waiting);
    b.LocalFilePath = folderB;
    Batch(0, {a, b});
    ASSERT_TRUE(shell_test::WaitUntil([&] {
        Pump(1);
        return Row(1)->GetTask()->FileSize == 500 && Row(2)->GetTask()->FileSize == 50;
    }));
    // Once the size is known, the row's size label is filled in.
    EXPECT_FALSE(Row(1)->GetSizeLabel()->GetText().empty());
}

// ---- The device filter ----

TEST_F(TaskPanelTest, SelectingADeviceFiltersRowsAndPausesOtherDownloads) {
    // Tasks 2, 3 and 4 are all on device Y. Only running download 2 is paused: waiting task 3 and
    // the running installer task 4 are not.
    TaskItem installer = Download(4, eTaskState_Running, L"Y");
    installer.ResType = eResType_AssistantInstaller;
    Batch(0, {Download(1, eTaskState_Running, L"X"), Download(2, eTaskState_Running, L"Y"),
              Download(3, eTaskState_Waiting, L"Y"), installer});
    // The current key is "x" and the reported key is "X", yet the position is accepted and task 2
    // is paused, so the keys match here despite the case.
    CurrentDevice(L"x", ePhoneOS_IOS);
    DevicePos(L"X", L"X");
    Pump();
    EXPECT_EQ(out.pauses, (std::vector<int32_t>{2}));
    std::vector<int32_t> visible;
    // Only row 1 stays visible; rows 2, 3 and 4 of device Y are filtered out.
    panel->GetVisibleTaskIds(visible);
    EXPECT_EQ(visible, (std::vector<int32_t>{1}));
    EXPECT_TRUE(Row(2)->GetTableItem()->IsFilter());
    EXPECT_FALSE(Row(2)->GetTableItem()->IsVisible());
    // A check of everything checks only what is shown.
    panel->CheckAll(true);
    std::vector<int32_t> checked;
    panel->GetCheckedTaskIds(checked);
    EXPECT_EQ(checked, (std::vector<int32_t>{1}));

    // A device that is not the current one is ignored.
    DevicePos(L"Y", L"Y");
    Pump();
    EXPECT_EQ(out.pauses.size(), 1u);

    // A disconnect clears the current key, the platform and the filter key. All four rows show
    // again, and the compare box is closed once.
    ReponseCurrentDeviceDisConnectMsg gone;
    gone.SendToUI();
    EXPECT_EQ(panel->GetCurrentDeviceKey(), L"");
    EXPECT_EQ(panel->GetCurrentPlatform(), ePhoneOS_None);
    EXPECT_EQ(dynamic_cast<CFilterTableUI*>(panel->GetTable())->GetFilterKey(), L"");
    EXPECT_EQ(panel->GetVisibleRowCount(), 4);
    EXPECT_EQ(CompareBox::ClosedForDeviceOut(), 1);
    // With no current device, this position report is ignored and all four rows stay visible.
    DevicePos(L"X", L"X");
    EXPECT_EQ(panel->GetVisibleRowCount(), 4);
}

// A link opened while the phone is still connecting makes a download bound to no device
// (with the link's guess of the platform, iOS). When the phone then becomes active as an
// Android device and reports its position, that download is shown and keeps running:
// nothing would ever resume it once paused.
TEST_F(TaskPanelTest, DownloadWithoutADeviceKeepsRunningWhenAnAndroidDeviceReports) {
    TaskItem unbound = MakeTask(1, eTaskType_Download, eResType_Music, eTaskState_Running, L"song");
    unbound.FullTaskType = eTaskType_Upload;
    unbound.Platform = ePhoneOS_IOS;
    TaskItem otherPhone = Download(2, eTaskState_Running, L"B", ePhoneOS_Android);
    // Its merged id "MB" differs from the filter key "Mdemo1", so this download is paused and
    // hidden.
    otherPhone.mergedid = L"MB";
    // This task has no merged id. It stays visible and running, though its device "C" is not the
    // current one.
    TaskItem unmergedAndroid = Download(3, eTaskState_Running, L"C", ePhoneOS_Android);
    Batch(0, {unbound, otherPhone, unmergedAndroid});
    CurrentDevice(L"demo1", ePhoneOS_Android);
    DevicePos(L"demo1", L"Mdemo1");
    Pump();
    // Only the download of another phone is paused and hidden.
    EXPECT_EQ(out.pauses, (std::vector<int32_t>{2}));
    std::vector<int32_t> visible;
    panel->GetVisibleTaskIds(visible);
    EXPECT_EQ(visible, (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(Row(1)->GetTask()->State, eTaskState_Running);
}

// A device change names the row's device, and the filter then compares against the merged id "M",
// not the device id "D".
TEST_F(TaskPanelTest, TaskDeviceChangesMoveTheRowToItsDevice) {
    TaskItem upload = MakeTask(1, eTaskType_Upload, eResType_Music, eTaskState_Waiting);
    Batch(0, {upload});
    NotifyTaskDeviceInfoChangedMsg msg;
    msg.taskId = 1;
    msg.deviceKind = ePhoneOS_Android;
    msg.deviceId = L"D";
    msg.deviceName = L"Phone";
    msg.mergedDeviceId = L"M";
    msg.SendToUI();
    ASSERT_NE(Row(1)->GetDeviceNameLabel(), nullptr);
    EXPECT_TRUE(Row(1)->GetDeviceNameLabel()->IsVisible());
    EXPECT_EQ(Row(1)->GetDeviceNameLabel()->GetText(), L"Phone");
    CurrentDevice(L"D", ePhoneOS_Android);
    DevicePos(L"D", L"M");
    EXPECT_EQ(panel->GetVisibleRowCount(), 1);
    // A filter key that matches no task hides the only row and shows the empty tip.
    DevicePos(L"D", L"OTHER");
    EXPECT_EQ(panel->GetVisibleRowCount(), 0);
    EXPECT_TRUE(panel->GetEmptyTip()->IsShown());
}

// ---- Commands ----

TEST_F(TaskPanelTest, RowButtonsAndActivationPostRequests) {
    Batch(0, {Download(1, eTaskState_Paused), Download(2, eTaskState_Running), Download(3, eTaskState_Waiting),
              Download(4, eTaskState_Failed)});
    Click(Row(1)->GetStartButton());
    Click(Row(2)->GetPauseButton());
    // The retry button is made visible before the click. Its click posts a start, as the start
    // button's does, so starts is {1, 4}.
    Row(4)->GetRetryButton()->SetVisible(true);
    Click(Row(4)->GetRetryButton());
    Pump();
    EXPECT_EQ(out.starts, (std::vector<int32_t>{1, 4}));
    EXPECT_EQ(out.pauses, (std::vector<int32_t>{2}));

    out.starts.clear();
    out.pauses.clear();
    // Activating a row starts paused row 1 and pauses running row 2. Waiting row 3 and failed row
    // 4 post nothing.
    for (int id = 1; id <= 4; ++id) Row(id)->GetTableItem()->Activate();
    Pump();
    EXPECT_EQ(out.starts, (std::vector<int32_t>{1}));
    EXPECT_EQ(out.pauses, (std::vector<int32_t>{2}));
}

TEST_F(TaskPanelTest, BatchButtonsFollowTheChecksAndPostInTableOrder) {
    Batch(0, {Download(1, eTaskState_Paused), Download(2, eTaskState_Running), Download(3, eTaskState_Running)});
    CControlUI* start = Top(L"Top.OperateLayout.btnStartSel");
    CControlUI* pause = Top(L"Top.OperateLayout.btnPauseSel");
    CControlUI* remove = Top(L"Top.OperateLayout.btnDeleteSel");
    // With nothing checked, the batch start button is disabled.
    EXPECT_FALSE(start->IsEnabled());
    Row(3)->GetTableItem()->GetCheckBox()->Activate();  // a click on the row's check box
    EXPECT_FALSE(start->IsEnabled());                   // a running task cannot be started
    EXPECT_TRUE(pause->IsEnabled());
    EXPECT_TRUE(remove->IsEnabled());
    Row(1)->GetTableItem()->GetCheckBox()->Activate();
    EXPECT_TRUE(start->IsEnabled());
    // Row 1 is set to 60% so that the start below can be seen to reset it.
    Row(1)->SetProgress(60, L"60%");
    panel->StartChecked();
    Pump();
    // Every checked row is posted, in table order rather than in check order: row 3 was checked
    // first but comes second, and it is posted though it is running.
    EXPECT_EQ(out.starts, (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(Row(1)->GetPercentLabel()->GetText(), L"0%");
    EXPECT_EQ(Row(1)->GetProgressBar()->GetPos(), 0);

    // Select all checks every shown row; the box follows the checks.
    auto* all = dynamic_cast<CCheckBoxUI*>(Top(L"Top.chkSelAll"));
    Click(all);
    EXPECT_TRUE(panel->IsAllChecked());
    EXPECT_TRUE(all->IsSelected());
    // Unchecking a single row clears the select-all box.
    Row(2)->GetTableItem()->GetCheckBox()->Activate();
    EXPECT_FALSE(all->IsSelected());
}

// The check counts the top bar and the menu read are kept as check marks, filters and
// task states change: after every step they equal a walk of the whole table.
TEST_F(TaskPanelTest, CheckCountsFollowChecksFiltersAndStatesAsAWalkWouldCountThem) {
    TaskItem installer = Download(6, eTaskState_Waiting, L"X");
    installer.ResType = eResType_AssistantInstaller;  // its check box is disabled
    TaskItem upload = MakeTask(5, eTaskType_Upload, eResType_Music, eTaskState_Paused);
    upload.DeviceID = L"Y";
    Batch(0, {Download(1, eTaskState_Paused, L"X"), Download(2, eTaskState_Running, L"Y"),
              Download(3, eTaskState_Waiting, L"X"), Download(4, eTaskState_Failed, L"Y"), upload, installer});
    CControlUI* start = Top(L"Top.OperateLayout.btnStartSel");
    CControlUI* pause = Top(L"Top.OperateLayout.btnPauseSel");
    // Each step has a name so that SCOPED_TRACE can say which step broke the counts.
    struct Step {
        const char* name;
        std::function<void()> act;
    };
    const std::vector<Step> steps = {
        {"check by its box", [&] { Row(2)->GetTableItem()->GetCheckBox()->Activate(); }},
        {"check", [&] { Check(1); }},
        {"uncheck", [&] { Check(1, false); }},
        {"check all", [&] { panel->CheckAll(true); }},
        {"invert", [&] { panel->InvertChecks(true); }},
        {"invert back", [&] { panel->InvertChecks(false); }},
        {"filter to one device",
         [&] {
             // The current key "x" with the filter key "X" leaves rows 1, 3, 6 and the new row 7
             // of device X in view.
             CurrentDevice(L"x", ePhoneOS_IOS);
             DevicePos(L"x", L"X");
         }},
        {"uncheck all while filtered", [&] { panel->CheckAll(false); }},
        {"check all while filtered", [&] { panel->CheckAll(true); }},
        {"state change: paused", [&] { Status(3, eTaskState_Paused, 0, eTaskType_Download); }},
        {"state change in a progress", [&] { Progress(1, eTaskState_Running, 10, eTaskType_Download); }},
        {"a task moves to the other device",
         [&] {
             // Task 3 moves to device Y. The position is reported again so the filter is applied
             // once more and hides row 3.
             NotifyTaskDeviceInfoChangedMsg moved;
             moved.taskId = 3;
             moved.deviceKind = ePhoneOS_IOS;
             moved.deviceId = L"Y";
             moved.SendToUI();
             DevicePos(L"x", L"X");
         }},
        {"a row added", [&] { Add(Download(7, eTaskState_Paused, L"X")); }},
        {"a checked row removed",
         [&] {
             ResponseRunningTaskItemRemovedMsg removed;
             removed.taskId = 1;
             removed.SendToUI();
         }},
        {"filter cleared", [&] { ReponseCurrentDeviceDisConnectMsg().SendToUI(); }},
        {"state change: failed", [&] { Status(2, eTaskState_Failed, 0, eTaskType_Download); }},
        {"full refresh drops rows",
         [&] {
             // The full refresh keeps only tasks 2 and 5, so any checked rows that are dropped
             // must leave the counts.
             Batch(1, {Download(2, eTaskState_Failed, L"Y"), upload});
         }},
        {"everything removed", [&] { Batch(1, {}); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        Pump();
        // CountedChecks are the figures kept as things change, and WalkedChecks come from walking
        // the whole table. Every field must agree after each step.
        const BaseTaskUI::CheckCounts counted = panel->CountedChecks();
        const BaseTaskUI::CheckCounts walked = panel->WalkedChecks();
        EXPECT_EQ(counted.checked, walked.checked);
        EXPECT_EQ(counted.usable, walked.usable);
        EXPECT_EQ(counted.checkedUsable, walked.checkedUsable);
        EXPECT_EQ(counted.checkedStartable, walked.checkedStartable);
        EXPECT_EQ(counted.checkedPausable, walked.checkedPausable);
        // The top bar, refreshed from the counts, shows what the walk finds.
        panel->RefreshTopBar();
        // Start is enabled only when some checked row is usable and some checked row can be
        // started; pause follows the same rule with pausable rows.
        EXPECT_EQ(start->IsEnabled(), walked.checkedUsable > 0 && walked.checkedStartable > 0);
        EXPECT_EQ(pause->IsEnabled(), walked.checkedUsable > 0 && walked.checkedPausable > 0);
    }
}

TEST_F(TaskPanelTest, OpenFolderPostsPerCheckedTaskOrTheDefaultFolder) {
    Batch(0, {Download(1, 4), Download(2, 4), Download(3, 4)});
    // With nothing checked, one default-folder request is posted and no per-task folders.
    panel->OpenFolderOfSelected();
    Pump();
    EXPECT_EQ(out.defaultFolders.size(), 1u);
    EXPECT_TRUE(out.folders.empty());
    // With all three rows checked, one request is posted per task in table order, and no further
    // default-folder request.
    for (int id = 1; id <= 3; ++id) Check(id);
    panel->OpenFolderOfSelected();
    Pump();
    EXPECT_EQ(out.folders, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(out.defaultFolders.size(), 1u);
}

TEST_F(TaskPanelTest, ContextMenuOffersWhatFitsTheDevice) {
    Batch(0, {Download(1, eTaskState_Running)});
    panel->GetTable()->ContextMenu();
    std::vector<unsigned> uids = ShownMenuUids();
    // With no current device, the menu has no item 120102 or 120106 and has item 120109 once.
    EXPECT_EQ(std::count(uids.begin(), uids.end(), 120102u), 0);
    EXPECT_EQ(std::count(uids.begin(), uids.end(), 120106u), 0);
    EXPECT_EQ(std::count(uids.begin(), uids.end(), 120109u), 1);
    CMenuUI* menu = CMenuUI::GetShownMenu();
    EXPECT_FALSE(menu->GetItem(120011, CMenuUI::BY_COMMAND)->IsEnabled());  // nothing checked
    EXPECT_TRUE(menu->GetItem(120010, CMenuUI::BY_COMMAND)->IsEnabled());
    EXPECT_TRUE(menu->GetItem(1201093, CMenuUI::BY_COMMAND)->IsChecked());  // "2" by default
    // The install-position submenu stays reachable whatever else is disabled.
    ASSERT_NE(nullptr, menu->GetItem(120190, CMenuUI::BY_COMMAND));
    EXPECT_TRUE(menu->GetItem(120190, CMenuUI::BY_COMMAND)->IsEnabled());

    // An iOS current device removes item 120109, and an Android one brings it back, so that item
    // follows the current platform.
    CurrentDevice(L"I", ePhoneOS_IOS);
    panel->GetTable()->ContextMenu();
    uids = ShownMenuUids();
    EXPECT_EQ(std::count(uids.begin(), uids.end(), 120109u), 0);
    CurrentDevice(L"A", ePhoneOS_Android);
    panel->GetTable()->ContextMenu();
    uids = ShownMenuUids();
    EXPECT_EQ(std::count(uids.begin(), uids.end(), 120109u), 1);
}

TEST_F(TaskPanelTest, MenuCommandsCheckAndStoreTheInstallPosition) {
    // Creates the configuration file's directory so the chosen position can be written to the ini
    // file.
    MakeConfigFolder();
    Batch(0, {Download(1, eTaskState_Paused), Download(2, eTaskState_Paused)});
    panel->GetTable()->ContextMenu();
    // Command 120010 checks every row.
    ASSERT_TRUE(CMenuUI::GetShownMenu()->Choose(120010));
    EXPECT_TRUE(panel->IsAllChecked());
    panel->GetTable()->ContextMenu();
    // Command 1201092 sets install position "1", stores it under BaseSetting/InstallPosition, and
    // records one statistic for 290001.
    ASSERT_TRUE(CMenuUI::GetShownMenu()->Choose(1201092));
    EXPECT_EQ(panel->Commands().GetInstallPosition(), L"1");
    EXPECT_EQ(
        CFileOperation::GetIniFileValue(CConfig::GetInstance()->GetConfigIniPath(), L"BaseSetting", L"InstallPosition"),
        L"1");
    EXPECT_EQ(StatisticTexts(290001).size(), 1u);
    panel->GetTable()->ContextMenu();
    EXPECT_TRUE(CMenuUI::GetShownMenu()->GetItem(1201092, CMenuUI::BY_COMMAND)->IsChecked());
    // Command 120101 posts starts for checked rows 1 and 2, both of which are paused.
    ASSERT_TRUE(CMenuUI::GetShownMenu()->Choose(120101));
    Pump();
    EXPECT_EQ(out.starts, (std::vector<int32_t>{1, 2}));
}

TEST_F(TaskPanelTest, AddFilesDialogStartsOnTheDesktopOnce) {
    std::vector<std::wstring> answer;
    // The chooser captures answer by reference, so later changes to answer change what every
    // following dialog returns.
    BaseOperation::SetFileChooser([&](const BaseOperation::FileDialogRequest&) { return answer; });
    // The empty answer stands for a cancelled dialog: nothing is opened and the dialog is not
    // marked as used.
    panel->OpenFilesDialog(true);  // cancelled
    Pump();
    EXPECT_TRUE(out.openedFiles.empty());
    EXPECT_FALSE(panel->Commands().IsDialogUsed());
    answer = {L"C:\\a.mp3", L"C:\\b.apk"};
    Click(Top(L"Top.ModuleIcon"));
    Pump();
    panel->OpenFilesDialog(false);
    Pump();
    const auto dialogs = BaseOperation::FileDialogs();
    // Three dialogs were opened: the cancelled one, the module icon's and the last call. The first
    // two start on the desktop and the third does not, because the desktop start is dropped only
    // after a dialog returns files.
    ASSERT_EQ(dialogs.size(), 3u);
    const std::wstring desktop = sys::GetSpecialFolderPath(sys::CSIDL_DESKTOPDIRECTORY);
    EXPECT_EQ(dialogs[0].startFolder, desktop);
    EXPECT_EQ(dialogs[1].startFolder, desktop);
    EXPECT_EQ(dialogs[2].startFolder, L"");
    EXPECT_EQ(dialogs[1].flags, 0x81A00u);
    ASSERT_EQ(out.openedFiles.size(), 2u);
    // The module icon's dialog returned both files, and each dialog that returned files was
    // recorded as an open.
    EXPECT_EQ(out.openedFiles[0], answer);
    EXPECT_EQ(StatisticTexts(270001).size(), 1u);
    EXPECT_EQ(StatisticTexts(280001).size(), 1u);
}

TEST_F(TaskPanelTest, StoredInstallPositionIsReadAtCreation) {
    const std::wstring ini = MakeConfigFolder();
    auto value = [&] { return CFileOperation::GetIniFileValue(ini, L"BaseSetting", L"InstallPosition"); };
    {
        // A new configuration file gets the default.
        RunningTaskPanelUI fresh;
        EXPECT_EQ(value(), L"2");
    }
    CFileOperation::SetIniFileValue(ini, L"BaseSetting", L"InstallPosition", L"0");
    auto* area = new CLayoutUI();
    panel->GetParent()->Add(area);
    // A panel created after the stored value becomes "0" reads "0", and its pause and open-folder
    // buttons start hidden.
    auto* other = new RunningTaskPanelUI();
    other->CreatePanel(area);
    EXPECT_EQ(other->Commands().GetInstallPosition(), L"0");
    EXPECT_FALSE(other->FindControl(L"Top.OperateLayout.btnPauseSel")->IsVisible());
    EXPECT_FALSE(other->FindControl(L"Top.OperateLayout.btnOpenFoderSel")->IsVisible());
    // An existing file is not rewritten by a new panel.
    { RunningTaskPanelUI again; }
    EXPECT_EQ(value(), L"0");
}

TEST_F(TaskPanelTest, RequestIdQueryReachesTheRow) {
    Batch(0, {Download(1, eTaskState_Waiting)});
    RequestNotifyTaskReturnIDMsg msg;
    msg.taskId = 1;
    msg.requestId = 42;
    // GetData reaches row 1 at once and stores request id 42 on its task.
    EXPECT_TRUE(msg.GetData());
    EXPECT_EQ(Row(1)->GetTask()->RequestId, 42);
    // An unknown task id still makes GetData return true.
    msg.taskId = 9;
    EXPECT_TRUE(msg.GetData());
}

// ---- App-to-device matching ----

TEST_F(TaskPanelTest, DisplayNameIsShortenedToItsBudget) {
    // At budget 47, "Maps" is kept but 20 letters become 6 plus "...". At budget 150, 25
    // characters are kept whole but 30 become 24 plus "...".
    EXPECT_EQ(MatchDisplayName(L"Maps", 47), L"Maps");
    EXPECT_EQ(MatchDisplayName(L"ABCDEFGHIJKLMNOPQRST", 47), L"ABCDEF...");
    EXPECT_EQ(MatchDisplayName(std::wstring(30, L'x'), 150), std::wstring(24, L'x') + L"...");
    EXPECT_EQ(MatchDisplayName(std::wstring(25, L'x'), 150), std::wstring(25, L'x'));
}

TEST_F(TaskPanelTest, AndroidPackageForAnIosTaskIsCaughtOnce) {
    TaskItem task = Download(1, eTaskState_Running, L"DEV");
    // The URL's p=android does not fit this task's default iOS platform, so a device report for
    // DEV raises the mismatch.
    task.URL = L"http://h/x?id=5&p=android";
    task.RequestId = 8;
    task.Name = L"Maps";
    Batch(0, {task});
    ResponseDeviceBaseInfoMsg info;
    info.deviceId = L"DEV";
    info.SendToUI();
    Pump();
    EXPECT_EQ(out.pauses, (std::vector<int32_t>{1}));
    EXPECT_EQ(out.mapOver, (std::vector<int32_t>{1}));
    auto shown = CompareBox::Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, shell::FillPackText(Text(L"Compare_ApkToIOS"), {L"Maps"}, 1024));
    EXPECT_EQ(shown[0].requestId, 8);
    EXPECT_EQ(shown[0].mode, 0);
    EXPECT_EQ(shown[0].taskId, 1);
    // MatchOver is set, so the repeated device report below neither pauses again nor prompts
    // again.
    EXPECT_TRUE(Row(1)->GetTask()->MatchOver);
    info.SendToUI();
    Pump();
    EXPECT_EQ(out.pauses.size(), 1u);
    EXPECT_EQ(CompareBox::Shown().size(), 1u);
}

TEST_F(TaskPanelTest, IpadPackageOnlyMismatchesAnIphone) {
    TaskItem task = Download(1, eTaskState_Running, L"DEV");
    task.URL = L"p=IPAD";
    Batch(0, {task});
    ResponseDeviceBaseInfoMsg info;
    info.deviceId = L"DEV";
    // Device type 0x101 raises no prompt and 0x100 raises one, so the iPad package is refused only
    // for the second.
    info.deviceType = 0x101;
    info.SendToUI();
    EXPECT_TRUE(CompareBox::Shown().empty());
    info.deviceType = 0x100;
    info.SendToUI();
    ASSERT_EQ(CompareBox::Shown().size(), 1u);
    // The name filled into the text is "task1", the name the expected text shows for task 1.
    EXPECT_EQ(CompareBox::Shown()[0].text, shell::FillPackText(Text(L"Compare_IpadToIPhone"), {L"task1"}, 1024));
}

TEST_F(TaskPanelTest, JailbreakAppOnlyAsksTheDeviceLibraries) {
    TaskItem task = Download(1, eTaskState_Running, L"DEV");
    task.URL = L"f_jailbreak=1&p=iphone";
    task.Identifier = L"com.example";
    Batch(0, {task});
    ResponseDeviceBaseInfoMsg info;
    info.deviceId = L"DEV";
    info.deviceText = L"dt";
    info.SendToUI();
    Pump();
    // A jailbreak URL sends one query with the task's identifier, the device text and the p= value
    // "iphone", and neither pauses nor prompts.
    ASSERT_EQ(out.matchQueries.size(), 1u);
    EXPECT_EQ(out.matchQueries[0].taskId, 1);
    EXPECT_EQ(out.matchQueries[0].identifier, L"com.example");
    EXPECT_EQ(out.matchQueries[0].deviceText, L"dt");
    EXPECT_EQ(out.matchQueries[0].platformText, L"iphone");
    EXPECT_TRUE(out.pauses.empty());
    EXPECT_TRUE(CompareBox::Shown().empty());

    // The libraries' answer: pause, mark, prompt with the jailbreak text.
    ResponseMatchAppMsg answer;
    answer.taskId = 1;
    answer.requestId = 31;
    answer.value1 = 1;
    answer.matchText1 = "a";
    answer.matchValue = 7;
    answer.SendToUI();
    Pump();
    EXPECT_EQ(out.pauses, (std::vector<int32_t>{1}));
    ASSERT_EQ(CompareBox::Shown().size(), 1u);
    EXPECT_EQ(CompareBox::Shown()[0].mode, 1);
    EXPECT_EQ(CompareBox::Shown()[0].matchText1, "a");
    EXPECT_EQ(CompareBox::Shown()[0].matchValue, 7);
    answer.SendToUI();  // matched already: answered, not asked again
    Pump();
    // The two answers led to exactly one acknowledgement, which carries the answer's request id
    // 31.
    EXPECT_EQ(out.matchAnswers, (std::vector<int32_t>{31}));
}

TEST_F(TaskPanelTest, MatchRequestsWithoutARowAreStillAnswered) {
    TaskItem task = Download(1, eTaskState_Running, L"DEV", ePhoneOS_Android);
    task.RequestId = 5;
    TaskItem noRequest = Download(2, eTaskState_Running, L"DEV", ePhoneOS_Android);
    noRequest.RequestId = -1;
    Batch(0, {task, noRequest});
    RequestMatchAppToUIMsg ask;
    ask.taskName = L"DEV";
    ask.requestId = 6;
    // No row holds request id 6 (task 1 holds 5), so the request is answered at once without a
    // prompt.
    ask.SendToUI();
    Pump();
    EXPECT_EQ(out.matchAnswers, (std::vector<int32_t>{6}));
    // A negative request id belongs to no task (never to the tasks without a request
    // of their own), with or without a device: answered at once, nothing prompted.
    ask.requestId = -1;
    // Each of the four option and device combinations adds one immediate -1 answer.
    for (bool option : {false, true}) {
        for (const wchar_t* device : {L"DEV", L""}) {
            ask.option = option;
            ask.taskName = device;
            ask.SendToUI();
        }
    }
    Pump();
    EXPECT_EQ(out.matchAnswers, (std::vector<int32_t>{6, -1, -1, -1, -1}));
    EXPECT_TRUE(CompareBox::Shown().empty());

    // A valid request id finds its row even when the device text is empty.
    ask.requestId = 5;
    ask.option = true;
    ask.taskName = L"";
    ask.SendToUI();
    ASSERT_EQ(CompareBox::Shown().size(), 1u);
    EXPECT_EQ(CompareBox::Shown()[0].text, shell::FillPackText(Text(L"Compare_IpaToAndroid"), {L"task1"}, 1024));
    EXPECT_EQ(CompareBox::Shown()[0].mode, 3);  // no URL
    Pump();
    // This prompt neither pauses the task nor marks it with mapOver.
    EXPECT_TRUE(out.pauses.empty());
    EXPECT_TRUE(out.mapOver.empty());
}

TEST_F(TaskPanelTest, CreatedDownloadIsCheckedForTheCurrentDevice) {
    TaskItem task = Download(1, eTaskState_Running, L"DEV");
    task.URL = L"p=android";
    task.RequestId = 12;
    Batch(0, {task});
    ResponseDeviceBaseInfoMsg info;
    info.deviceId = L"OTHER";
    // The device report is for OTHER, not for the task's device DEV.
    info.SendToUI();
    ResponseDownloadCreatedMsg created;
    created.isSuccess = true;
    created.downloadId = 12;
    created.url = L"key";
    created.SendToUI();
    // The created message finds task 1 by request id 12, but with no current device nothing is
    // checked yet.
    EXPECT_TRUE(CompareBox::Shown().empty());  // no current device yet
    CurrentDevice(L"OTHER", ePhoneOS_IOS);
    // With OTHER now the current iOS device, the same message checks the task's p=android against
    // it and prompts once.
    created.SendToUI();
    EXPECT_EQ(CompareBox::Shown().size(), 1u);
}

}  // namespace
