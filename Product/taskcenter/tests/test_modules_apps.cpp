// App installs through the app module and the app partial, e-books and themes, with
// the simulated devices.
#include "devices_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "taskcenter/ResultCodeHelper.h"

namespace devices_test {
namespace {

using drovik::DeviceFolder;

// Counts a device request without answering it.
template <typename T>
class RequestCounter : public BaseGetData<T> {
public:
    // Availability is switched on here and off in the destructor, so a counter declared in a test
    // counts only the requests sent while it is in scope.
    RequestCounter() { this->SetAvailable(true); }
    ~RequestCounter() override { this->SetAvailable(false); }
    using BaseGetData<T>::Handle;
    // The handler may run on a device thread while the test reads `count` with load(), which is
    // why the count is atomic. Returning false marks the request as not handled.
    bool Handle(T* /*msg*/) override {
        ++count;
        return false;
    }
    std::atomic<int> count{0};
};

class AppModulesTest : public DevicesTest {
protected:
    // Polls until a task of `resType` shows up. The result of WaitUntil is ignored, so on time-out
    // this returns the last empty match with _id 0, which callers check with ASSERT_NE.
    TaskItem WaitForTask(int32_t resType) {
        TaskItem task;
        WaitUntil([&] {
            task = FindTask([&](const TaskItem& t) { return t.ResType == resType; });
            return task._id != 0;
        });
        return task;
    }
    // Returns -1 when the task is no longer in the list, so a removed task never reads as its last
    // state.
    int32_t StateOf(int32_t taskId) {
        TaskItem copy;
        return list()->CopyById(taskId, copy) ? copy.State : -1;
    }
};

// Settings 1 and 2 swap codes, 0 stays 0, and an unknown setting such as 7 gets the same code as
// 2.
TEST(InstallPositionTest, SettingToCode) {
    EXPECT_EQ(InstallPositionCode(0), 0);
    EXPECT_EQ(InstallPositionCode(1), 2);
    EXPECT_EQ(InstallPositionCode(2), 1);
    EXPECT_EQ(InstallPositionCode(7), 1);
}

TEST_F(AppModulesTest, DroppedPackageInstallsWithItsToast) {
    Connect(Android(L"A1"));
    // The simulated device takes the package's identifier and version from these text lines, as
    // the checks on apps[0] show.
    std::wstring apk = MakeFile(L"SuperGame.apk", "package=com.example.supergame\nversion=3.1\n");
    Drop(apk);
    Settle();
    auto apps = sim->Apps(L"A1");
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].identifier, L"com.example.supergame");
    EXPECT_EQ(apps[0].version, L"3.1");
    ASSERT_TRUE(WaitUntil([&] { return TaskCount() == 0; }));
    EXPECT_TRUE(Stored().empty());
    bool toast = false;
    for (const auto& shown : CommonToast::Shown()) {
        // One matching toast is enough, whatever else was shown. The nine-letter name appears as
        // its first six letters plus "...".
        toast = toast || (shown.text == L"SuperG... installed" && shown.resultKind == 0);
    }
    EXPECT_TRUE(toast);
    // The device's app list was loaded once the module was made (action 0, status 8).
    EXPECT_EQ(sim->LumiskspaceInstalls(), std::vector<std::wstring>{L"A1"});
}

TEST_F(AppModulesTest, ScriptedInstallFailureFailsTheTaskWithItsText) {
    Connect(Android(L"A1"));
    drovik::SimulatedScript script;
    script.installStatus = 9;
    script.resultCode = 5;
    // The scripted failure carries both a result code and an exception number; the checks below
    // expect the task's code and text to come from result code 5.
    script.exceptionNumber = 3;  // the result code wins
    script.showErrorIcon = true;
    sim->SetScript(L"A1", script);
    Drop(MakeFile(L"app.apk", "package=a\n"));
    Settle();
    TaskItem task = WaitForTask(eResType_App);
    ASSERT_NE(task._id, 0);
    ASSERT_TRUE(WaitUntil([&] { return StateOf(task._id) == eTaskState_Failed; }));
    TaskItem failed;
    ASSERT_TRUE(list()->CopyById(task._id, failed));
    EXPECT_EQ(failed.resultCode, 5);
    EXPECT_EQ(failed.resultString, CreateResultCodeHelper(eResType_App, 5));
    EXPECT_FALSE(failed.resultString.empty());
    EXPECT_TRUE(sim->Apps(L"A1").empty());
}

// A named pipe dropped as a song or as a package is no file: its upload and its install
// fail at once with their texts, and the files dropped after them still reach the phone.
TEST_F(AppModulesTest, APipeFailsItsTaskAndTheQueueGoesOn) {
    Connect(Android(L"A1"));
    CFileOperation::MakeLocalDir(L"C:\\work");
    // Named pipes are made at the host paths behind the program's C:\work paths, so the program
    // sees them under those names.
    std::vector<std::filesystem::path> pipes;
    for (const wchar_t* name : {L"C:\\work\\pipe.mp3", L"C:\\work\\pipe.apk"}) {
        pipes.push_back(*sys::ToHostPath(name));
        ASSERT_EQ(::mkfifo(pipes.back().c_str(), 0600), 0);
    }
    // Should the device wait on a pipe all the same, a writer ends the wait at the end,
    // so that the test fails instead of hanging.
    struct Writers {
        std::vector<std::filesystem::path>& pipes;
        // A non-blocking write-only open of a FIFO fails when no reader has it open, so untouched
        // pipes are skipped. If a reader is blocked, the open succeeds and the close gives it
        // end-of-file.
        ~Writers() {
            for (const auto& pipe : pipes) {
                const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
            }
        }
    } writers{pipes};
    // Each real file is dropped right behind a pipe of the same kind, so it can only arrive if the
    // pipe's failure does not stall the queue.
    Drop(L"C:\\work\\pipe.mp3");
    Drop(MakeFile(L"song.mp3", "tune"));
    Drop(L"C:\\work\\pipe.apk");
    Drop(MakeFile(L"game.apk", "package=com.example.game\n"));
    ASSERT_TRUE(WaitUntil(
        [&] { return sys::ReadFile(OnDevice(L"A1", DeviceFolder::Music, L"song.mp3")).value_or("") == "tune"; },
        std::chrono::seconds(120)));
    ASSERT_TRUE(WaitUntil([&] { return sim->Apps(L"A1").size() == 1u; }, std::chrono::seconds(120)));
    EXPECT_EQ(sim->Apps(L"A1")[0].identifier, L"com.example.game");
    TaskItem song, package;
    ASSERT_TRUE(WaitUntil([&] {
        Settle();
        // The task name is the file name without its extension; the resource type tells the two
        // pipe tasks apart.
        song = FindTask([](const TaskItem& t) { return t.Name == L"pipe" && t.ResType == eResType_Music; });
        package = FindTask([](const TaskItem& t) { return t.Name == L"pipe" && t.ResType == eResType_App; });
        return song.State == eTaskState_Failed && package.State == eTaskState_Failed;
    }));
    // Only the song's text is compared with the helper's text for its own code; the package only
    // needs some text.
    EXPECT_EQ(song.resultString, CreateResultCodeHelper(eResType_Music, song.resultCode));
    EXPECT_FALSE(song.resultString.empty());
    EXPECT_FALSE(package.resultString.empty());
    EXPECT_FALSE(sys::PathExists(OnDevice(L"A1", DeviceFolder::Music, L"pipe.mp3")));
}

// Outcomes are taken only for an install task with that request id.
TEST_F(AppModulesTest, StatusReportsChangeOnlyInstallTasks) {
    // The download and the install below differ in task type, state and request id; the reports
    // that follow carry only the download's id.
    TaskItem download(L"dl", eTaskType_Download, eTaskType_Install, eResType_App, eTaskState_Running);
    download.RequestId = 0x40000100;
    download.URL = L"http://h/a.apk";
    int32_t downloadId = data()->AddTaskItem(download);
    ASSERT_NE(downloadId, 0);
    TaskItem install(L"in", eTaskType_Install, eTaskType_Install, eResType_App, eTaskState_Waiting);
    install.RequestId = 0x40000200;
    int32_t installId = data()->AddTaskItem(install);
    ASSERT_NE(installId, 0);
    // Flushed before any report is sent, so both added tasks are in place when the reports come.
    shell->Flush();

    ResponseApplicationStatusMsg failed;
    failed.requestId = 0x40000100;
    failed.actionType = 2;
    failed.status = 9;
    failed.resultCode = 5;
    failed.Send();
    ResponseStatusMsg running;
    running.requestId = 0x40000100;
    running.status = 2;
    running.Send();
    // Neither an application-status failure nor a running status changes a download, even with its
    // request id.
    EXPECT_EQ(StateOf(downloadId), eTaskState_Running);

    struct Case {
        int32_t status;
        int32_t state;
    };
    // The cases run in order on one task, so each starts from the state the previous one left:
    // status 5 after 2 keeps state 2, then 6 gives 4 and 3 gives 3.
    for (const Case& c : {Case{2, 2}, Case{5, 2}, Case{6, 4}, Case{3, 3}}) {
        ResponseStatusMsg status;
        status.requestId = 0x40000200;
        status.status = c.status;
        status.Send();
        EXPECT_EQ(StateOf(installId), c.state) << c.status;
    }
}

// Both tasks share request id 0x40000300; the failure must skip the download and land on the
// install.
TEST_F(AppModulesTest, AFailureReachesTheInstallBehindADownloadOfTheSameRequestId) {
    TaskItem download(L"dl", eTaskType_Download, eTaskType_Install, eResType_App, eTaskState_Running);
    download.RequestId = 0x40000300;
    const int32_t downloadId = data()->AddTaskItem(download);
    TaskItem install(L"in", eTaskType_Install, eTaskType_Install, eResType_App, eTaskState_Running);
    install.RequestId = 0x40000300;
    const int32_t installId = data()->AddTaskItem(install);
    ASSERT_NE(downloadId, 0);
    ASSERT_NE(installId, 0);
    shell->Flush();

    ResponseApplicationStatusMsg failed;
    failed.requestId = 0x40000300;
    failed.actionType = 2;
    failed.status = 9;
    failed.resultCode = 5;
    failed.isShowErrorIcon = true;
    failed.Send();
    TaskItem got;
    ASSERT_TRUE(list()->CopyById(installId, got));
    EXPECT_EQ(got.State, eTaskState_Failed);
    EXPECT_EQ(got.resultCode, 5);
    EXPECT_EQ(got.resultString, CreateResultCodeHelper(eResType_App, 5));
    EXPECT_TRUE(got.IsShowErrorIcon);
    ASSERT_TRUE(list()->CopyById(downloadId, got));
    EXPECT_EQ(got.State, eTaskState_Running);
    // `download` is the local copy as built, so its resultCode is the value before any report.
    EXPECT_EQ(got.resultCode, download.resultCode);
}

TEST_F(AppModulesTest, RemovingARunningInstallTheDeviceKeepsIsRefused) {
    Connect(Android(L"A1"));
    // The refusal toast's text comes from this table entry.
    BaseUI::SetStringTable({{L"Toast_Installing", L"Installing"}});
    // The device is paused so the install is still active when the removals arrive.
    sim->Pause();
    Drop(MakeFile(L"busy.apk", "package=b\n"));
    TaskItem task = WaitForTask(eResType_App);
    ASSERT_NE(task._id, 0);
    drovik::SimulatedScript refuse;
    refuse.refuseCancel = true;
    sim->SetScript(L"A1", refuse);
    CommonToast::ClearShown();
    RequestRemoveRunningTaskMsg remove;
    remove.taskId = task._id;
    shell->RunOnUi([&] { remove.Send(); });
    ASSERT_TRUE(panel->WaitFor("removed"));
    // Value 1 marks the refused removal, while the task stays listed.
    EXPECT_EQ(panel->Of("removed")[0].a, 1);
    EXPECT_TRUE(HasTask(task._id));
    ASSERT_FALSE(CommonToast::Shown().empty());
    EXPECT_EQ(CommonToast::Shown()[0].text, L"Installing");

    // Cancelled by the device: removed, and the install never runs.
    sim->SetScript(L"A1", drovik::SimulatedScript());
    shell->RunOnUi([&] { remove.Send(); });
    // The panel was not cleared, so this waits for a second "removed" event.
    ASSERT_TRUE(panel->WaitFor("removed", 2));
    EXPECT_FALSE(HasTask(task._id));
    sim->Resume();
    Settle();
    EXPECT_TRUE(sim->Apps(L"A1").empty());
}

// An install that waits for a phone never reached one: a removal without force removes
// it, with its package there and no phone, or with its package gone, kept waiting after
// a phone connected.
TEST_F(AppModulesTest, AnInstallThatNeverReachedAPhoneIsRemovedWithoutForce) {
    BaseUI::SetStringTable({{L"Toast_Installing", L"Installing"}});
    // True when the task went and the panel was told so (not refused).
    auto removeWithoutForce = [&](const TaskItem& task) {
        panel->Clear();
        RequestRemoveRunningTaskMsg remove;
        remove.taskId = task._id;
        remove.isForce = 0;
        shell->RunOnUi([&] { remove.Send(); });
        return panel->WaitFor("removed") && panel->Of("removed")[0].a == 0 && !HasTask(task._id);
    };

    // No device is connected yet, so the install waits.
    Drop(MakeFile(L"later.apk", "package=l\n"));
    TaskItem waiting = WaitForTask(eResType_App);
    ASSERT_NE(waiting._id, 0);
    EXPECT_EQ(waiting.State, eTaskState_Waiting);
    EXPECT_EQ(waiting.TaskType, eTaskType_Install);
    ASSERT_TRUE(removeWithoutForce(waiting));

    const std::wstring gone = MakeFile(L"gone.apk", "package=g\n");
    Drop(gone);
    TaskItem missing = WaitForTask(eResType_App);
    ASSERT_NE(missing._id, 0);
    // The package is deleted before any phone connects; the task still reads Waiting after the
    // connect.
    ASSERT_TRUE(sys::DeleteFile(gone));
    Connect(Android(L"A1"));
    Settle();
    EXPECT_EQ(StateOf(missing._id), eTaskState_Waiting);
    ASSERT_TRUE(removeWithoutForce(missing));
    // Neither removal here shows a toast, unlike the refused removal above.
    EXPECT_TRUE(CommonToast::Shown().empty());
}

// A task type the app module cannot start, asked on a worker: a logged refusal.
TEST_F(AppModulesTest, UnsupportedCallIsARefusalNotTheEnd) {
    Connect(Android(L"A1"));
    BaseTaskModule* app = DeviceModuleManager::GetInstance()->GetModule(eResType_App);
    ASSERT_NE(app, nullptr);
    InstallTask task;
    // An install task with the upload type, which the app module cannot start.
    task.mTaskType = eTaskType_Upload;
    int32_t result = 0;
    // Joining before reading `result` makes the worker's write visible to the test thread.
    std::thread worker([&] { result = app->StartTask(&task, -1); });
    worker.join();
    EXPECT_EQ(result, -1);
}

TEST_F(AppModulesTest, EBookGoesThroughTheReaderOrToStorage) {
    drovik::SimulatedDeviceSpec withReader = Android(L"R1");
    // The reader flag decides whether the book goes to the Books folder or to plain Files.
    withReader.readerInstalled = true;
    Connect(withReader);
    Drop(MakeFile(L"novel.txt", "once upon"));
    Settle();
    ASSERT_TRUE(WaitUntil([&] { return TaskCount() == 0; }));
    EXPECT_TRUE(sys::PathExists(OnDevice(L"R1", DeviceFolder::Books, L"novel.txt")));

    ASSERT_TRUE(sim->Detach(L"R1"));
    // R1 is detached first, so S1 becomes the current device and its modules serve the next drop.
    Connect(Android(L"S1"));  // no reader: the book goes to storage
    Drop(MakeFile(L"story.txt", "the end"));
    Settle();
    ASSERT_TRUE(WaitUntil([&] { return TaskCount() == 0; }));
    EXPECT_TRUE(sys::PathExists(OnDevice(L"S1", DeviceFolder::Files, L"story.txt")));
}

TEST_F(AppModulesTest, EBookRestartUploadsOnceAndTwoBooksAreTwoTasks) {
    drovik::SimulatedDeviceSpec spec = Android(L"R1");
    spec.readerInstalled = true;
    Connect(spec);
    // Paused so both books stay queued; two tasks show that two books are not merged.
    sim->Pause();
    Drop(MakeFile(L"one.txt", "1"));
    Drop(MakeFile(L"two.txt", "2"));
    EXPECT_EQ(TaskCount(), 2u);

    RequestCounter<RequestUpLoadLocalEBookMsg> uploads;
    TaskItem one = FindTask([](const TaskItem& t) { return t.Name == L"one"; });
    ASSERT_NE(one._id, 0);
    // The first book's active task object is started again through the module while its upload is
    // still queued.
    BaseTask* active = controller->FindActiveTask(one._id);
    ASSERT_NE(active, nullptr);
    EBook* module = dynamic_cast<EBook*>(DeviceModuleManager::GetInstance()->GetModule(eResType_EBook));
    ASSERT_NE(module, nullptr);
    module->StartTask(active, 0);
    sim->Resume();
    Settle();
    // Two reader checks from the drops and one from the restart: three uploads, one each.
    EXPECT_EQ(uploads.count.load(), 3);
    // No reader check is left waiting once all uploads are done.
    EXPECT_EQ(module->PendingChecks(), 0u);
}

TEST_F(AppModulesTest, ThemePackageIsImportedOtherFilesUploaded) {
    Connect(Android(L"A1"));
    // This file begins with the four-byte zip local-header signature; the second file lacks it and
    // is expected to land in Files.
    Drop(MakeFile(L"ocean.theme", std::string("PK\x03\x04", 4) + "zip"));
    Drop(MakeFile(L"plain.theme", "not a zip"));
    Settle();
    // Settle runs inside the wait so steps queued by each task keep being processed until both
    // tasks end.
    ASSERT_TRUE(WaitUntil([&] {
        Settle();
        return TaskCount() == 0;
    }));
    EXPECT_TRUE(sys::PathExists(OnDevice(L"A1", DeviceFolder::Themes, L"ocean.theme")));
    EXPECT_TRUE(sys::PathExists(OnDevice(L"A1", DeviceFolder::Files, L"plain.theme")));
    Theme* theme = dynamic_cast<Theme*>(DeviceModuleManager::GetInstance()->GetModule(eResType_Theme));
    ASSERT_NE(theme, nullptr);
    // No theme check is left pending after both drops.
    EXPECT_EQ(theme->PendingChecks(), 0u);
}

}  // namespace
}  // namespace devices_test
