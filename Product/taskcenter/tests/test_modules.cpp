// The device module manager and the media modules against the controller and the
// simulated devices: module life with the current device, purviews, uploads into the
// device's storage, the exist-action answer, and tasks that wait for a device.
#include "devices_test_support.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ovlin/MessageCenter.h"
#include "ovlin/Singleton.h"

namespace devices_test {
namespace {

using drovik::DeviceFolder;

class ModulesTest : public DevicesTest {
protected:
    // The device's uploads fail from now on; the task of a file of `resType` dropped on
    // it, once it has failed (_id 0 when it never did).
    TaskItem FailedUpload(const std::wstring& deviceId, const std::wstring& file, int32_t resType) {
        drovik::SimulatedScript failing;
        failing.uploadResult = -1000;
        failing.uploadErrorCode = 7;
        sim->SetScript(deviceId, failing);
        Drop(file);
        Settle();
        TaskItem task = FindTask([resType](const TaskItem& t) { return t.ResType == resType; });
        if (task._id == 0 || !WaitUntil([&] {
                TaskItem now;
                return list()->CopyById(task._id, now) && now.State == eTaskState_Failed;
            })) {
            task._id = 0;
        }
        return task;
    }
};

TEST_F(ModulesTest, ModulesFollowTheCurrentDevice) {
    DeviceModuleManager* manager = DeviceModuleManager::GetInstance();
    Connect(Android(L"A1"));
    EXPECT_EQ(controller->ModuleCount(), 7u);
    EXPECT_EQ(sim->InternationalString(85), L"Copy of");

    // Resource types and their modules.
    EXPECT_EQ(manager->GetModule(3), nullptr);
    EXPECT_EQ(manager->GetModule(10), nullptr);
    EXPECT_EQ(manager->GetModule(9), manager->GetModule(11));
    for (int32_t type : {1, 4, 5, 6, 7, 8, 11}) {
        BaseTaskModule* module = manager->GetModule(type);
        ASSERT_NE(module, nullptr) << type;
        EXPECT_EQ(module->mModuleType, type);
        EXPECT_EQ(controller->FindModule(type, L"A1"), module);
    }

    // The same device again, or a record without a platform, changes nothing.
    BaseTaskModule* music = manager->GetModule(4);
    NotifyDeviceChangeMsg again;
    again.device.deviceId = L"A1";
    again.device.platform = 0;
    shell->RunOnUi([&] { manager->Handle(&again); });
    NotifyDeviceChangeMsg none;
    none.device.deviceId = L"NEW";
    none.device.platform = -1;
    shell->RunOnUi([&] { manager->Handle(&none); });
    EXPECT_EQ(manager->GetModule(4), music);
    EXPECT_EQ(manager->CurrentDeviceId(), L"A1");

    // A disconnect of another device leaves the modules.
    ReponseCurrentDeviceDisConnectMsg other;
    other.deviceId = L"B";
    shell->RunOnUi([&] { manager->Handle(&other); });
    EXPECT_EQ(manager->GetModule(4), music);

    // A second current device without a disconnect: the first device's modules go.
    ASSERT_TRUE(sim->Attach(Android(L"A2")));
    Settle();
    CurrentDeviceData second;
    second.deviceId = L"A2";
    second.platform = ePhoneOS_Android;
    shell->ActivateDevice(second);
    ASSERT_TRUE(WaitUntil([&] { return manager->CurrentDeviceId() == L"A2" && manager->GetModule(4) != nullptr; }));
    EXPECT_EQ(manager->CurrentDeviceId(), L"A2");
    EXPECT_EQ(controller->ModuleCount(), 7u);
    EXPECT_EQ(controller->FindModule(4, L"A1"), nullptr);
    EXPECT_NE(controller->FindModule(4, L"A2"), nullptr);

    // The current device disconnects: no modules.
    ASSERT_TRUE(sim->Detach(L"A2"));
    ASSERT_TRUE(WaitUntil([&] { return manager->GetModule(4) == nullptr && controller->ModuleCount() == 0; }));
    EXPECT_TRUE(manager->Purviews().empty());
}

TEST_F(ModulesTest, PurviewTable) {
    drovik::SimulatedDeviceSpec spec = Android(L"A1");
    spec.functions[4][1] = 2;
    spec.functions[4][2] = 1;
    Connect(spec);
    ASSERT_TRUE(WaitUntil([] { return !DeviceModuleManager::GetInstance()->Purviews().empty(); }));
    struct Case {
        int32_t module;
        int32_t function;
        bool allowed;
    };
    for (const Case& c : {Case{4, 1, true}, Case{4, 2, false}, Case{4, 3, true}, Case{99, 1, true}}) {
        RequestFunctionPurviewMsg ask;
        ask.moduleKey = c.module;
        ask.functionKey = c.function;
        ask.GetData();  // the devices ask from their own thread; any thread may
        EXPECT_EQ(ask.isAllowed, c.allowed) << c.module << "/" << c.function;
    }
    // A report for an earlier device is dropped.
    ResponseModuleAvailable stale;
    stale.deviceId = L"OLD";
    stale.functions[4][1] = 0;
    stale.Send();
    EXPECT_EQ(DeviceModuleManager::GetInstance()->Purviews().at(4).at(1), 2);
}

// A device library that answers the availability question at once, on the asking
// thread: the answer is for the device that is current by then, and is kept.
class AnswersAtOnce : public BaseHandler<RequestModuleAvailable> {
public:
    AnswersAtOnce() { SetAvailable(true); }
    ~AnswersAtOnce() override { SetAvailable(false); }
    bool Handle(const RequestModuleAvailable* msg) override {
        ResponseModuleAvailable answer;
        answer.deviceId = msg->deviceId;
        answer.functions[5][3] = 1;
        answer.Send();
        return true;
    }
};

TEST_F(ModulesTest, AvailabilityAnsweredAtOnceIsKept) {
    AnswersAtOnce library;
    NotifyDeviceChangeMsg change;
    change.device.deviceId = L"SYNC";
    change.device.platform = ePhoneOS_IOS;
    shell->RunOnUi([&] { DeviceModuleManager::GetInstance()->Handle(&change); });
    auto purviews = DeviceModuleManager::GetInstance()->Purviews();
    ASSERT_EQ(purviews.count(5), 1u);
    EXPECT_EQ(purviews[5][3], 1);
    RequestFunctionPurviewMsg ask;
    ask.moduleKey = 5;
    ask.functionKey = 3;
    ask.GetData();
    EXPECT_FALSE(ask.isAllowed);
}

// A dropped music file goes to the device's storage; the task then leaves the list and
// the database.
TEST_F(ModulesTest, DroppedMusicLandsOnTheDeviceAndTheTaskEnds) {
    Connect(Android(L"A1"));
    std::wstring song = MakeFile(L"Song A.mp3", "tune");
    sim->Pause();
    Drop(song);
    TaskItem task = FindTask([](const TaskItem& t) { return t.ResType == eResType_Music; });
    ASSERT_NE(task._id, 0);
    EXPECT_EQ(task.TaskType, eTaskType_Upload);
    EXPECT_GE(task.RequestId, 0x40000000);
    EXPECT_TRUE(StoredTask(task._id));

    // The same file again while its task is active: no second task, no second upload.
    Drop(song);
    EXPECT_EQ(TaskCount(), 1u);
    sim->Resume();
    Settle();
    EXPECT_EQ(sys::ReadFile(OnDevice(L"A1", DeviceFolder::Music, L"Song A.mp3")).value_or(""), "tune");
    ASSERT_TRUE(WaitUntil([&] { return !HasTask(task._id); }));
    EXPECT_FALSE(StoredTask(task._id));
    auto toasts = CommonToast::Shown();
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back().text, L"Song A uploaded");
}

// The device asks what to do with a file it has; the module of the upload answers
// "replace" through the window, once per request for music, every time for files.
TEST_F(ModulesTest, ExistActionAnswer) {
    Connect(Android(L"A1"));
    std::wstring target = OnDevice(L"A1", DeviceFolder::Music, L"old.mp3");
    sys::CreateDirectories(sys::PathParent(target));
    sys::WriteFile(target, "before");
    Drop(MakeFile(L"old.mp3", "after"));
    Settle();
    EXPECT_EQ(sys::ReadFile(target).value_or(""), "after");
    ASSERT_EQ(sim->ExistQuestions().size(), 1u);
    int32_t answered = sim->ExistQuestions()[0];

    // A question for that request again, or for an id nobody sent, is not answered.
    RequestExistActionMsg again;
    again.requestId = answered;
    EXPECT_TRUE(again.Send());

    // A folder whose three files exist on the device: three answers.
    std::wstring folder = L"C:\\work\\album";
    sys::CreateDirectories(folder);
    std::wstring onDevice = OnDevice(L"A1", DeviceFolder::Files, L"album");
    sys::CreateDirectories(onDevice);
    for (const wchar_t* name : {L"1.txt", L"2.txt", L"3.txt"}) {
        sys::WriteFile(sys::PathCombine(folder, name), "new");
        sys::WriteFile(sys::PathCombine(onDevice, name), "old");
    }
    Drop(folder);
    Settle();
    for (const wchar_t* name : {L"1.txt", L"2.txt", L"3.txt"}) {
        EXPECT_EQ(sys::ReadFile(sys::PathCombine(onDevice, name)).value_or(""), "new") << name;
    }
    EXPECT_EQ(sim->ExistQuestions().size(), 4u);
}

// A file dropped without a device waits (sub-code 5) and runs once a device connects.
TEST_F(ModulesTest, DroppedFileWaitsForADevice) {
    std::wstring clip = MakeFile(L"clip.mp4", "frames");
    Drop(clip);
    TaskItem waiting = FindTask([](const TaskItem& t) { return t.ResType == eResType_Video; });
    ASSERT_NE(waiting._id, 0);
    EXPECT_EQ(waiting.State, eTaskState_Waiting);
    EXPECT_EQ(waiting.SubCode, eTaskSubCode_Queued);

    Connect(Android(L"A1"));
    ASSERT_TRUE(WaitUntil([&] {
        Settle();
        return sys::PathExists(OnDevice(L"A1", DeviceFolder::Video, L"clip.mp4"));
    }));
    ASSERT_TRUE(WaitUntil([&] { return TaskCount() == 0; }));
}

TEST_F(ModulesTest, PhotoAndFileModulesIgnoreOtherResourceTypes) {
    Connect(Android(L"A1"));
    auto* manager = DeviceModuleManager::GetInstance();
    std::wstring song = MakeFile(L"x.mp3");
    shell->RunOnUi([&] {
        EXPECT_EQ(manager->GetModule(8)->RunTask(new DownloadTask(eResType_Music, L"", song, false), 3), 0);
        EXPECT_EQ(manager->GetModule(11)->RunTask(new DownloadTask(eResType_Photo, L"", song, false), 3), 0);
        EXPECT_EQ(manager->GetModule(7)->RunTask(new DownloadTask(eResType_File, L"", song, false), 3), 0);
    });
    EXPECT_EQ(TaskCount(), 0u);
}

TEST_F(ModulesTest, PhotoDroppedAgainRestartsOnlyAFailedTask) {
    Connect(Android(L"A1"));
    std::wstring photo = MakeFile(L"pic.jpg", "pixels");
    TaskItem task = FailedUpload(L"A1", photo, eResType_Photo);
    ASSERT_NE(task._id, 0);
    sim->SetScript(L"A1", drovik::SimulatedScript());
    Drop(photo);  // the failed task starts again, no new task
    ASSERT_TRUE(WaitUntil([&] {
        Settle();
        return sys::PathExists(OnDevice(L"A1", DeviceFolder::Photo, L"pic.jpg")) ||
               sys::PathExists(sys::PathCombine(
                   sys::PathCombine(drovik::SimulatedDevices::StorageFolder(L"A1", DeviceFolder::Photo),
                                    L"PhotoGroupName"),
                   L"pic.jpg"));
    }));
    ASSERT_TRUE(WaitUntil([&] { return !HasTask(task._id); }));
    EXPECT_EQ(TaskCount(), 0u);
}

// A worker inside a module while its device disconnects: the module leaves the
// registry at once but is freed only when the call is over.
TEST_F(ModulesTest, NoModuleIsFreedWhileAWorkerUsesIt) {
    Connect(Android(L"A1"));
    TaskModuleManager::ModuleRef held = controller->UseModule(eResType_Music, L"A1");
    ASSERT_TRUE(held);
    ASSERT_TRUE(sim->Detach(L"A1"));
    ASSERT_TRUE(WaitUntil([&] { return controller->ModuleCount() == 0; }));
    EXPECT_EQ(DeviceModuleManager::GetInstance()->GetModule(eResType_Music), nullptr);
    EXPECT_EQ(controller->FindModule(eResType_Music, L"A1"), nullptr);

    // Still whole: the call goes on (the device is gone, so nothing is started).
    std::thread worker([&] {
        EXPECT_EQ(held->mModuleType, eResType_Music);
        held->RunTask(new DownloadTask(eResType_Music, L"", MakeFile(L"late.mp3"), false), eTaskType_Upload);
    });
    worker.join();
    const size_t handlers = Singleton::GetMessageCenter()->HandlerCount();
    { TaskModuleManager::ModuleRef done = std::move(held); }
    EXPECT_LT(Singleton::GetMessageCenter()->HandlerCount(), handlers);  // the module went with its handlers
}

// The program's orderly end while a worker restarts a failed device task: the worker took
// the task's object from the active tasks just before the device modules end, and uses
// it after. The object stays until the controller's end has waited for the worker, and
// the restart fails for want of a module.
TEST_F(ModulesTest, OrderlyEndKeepsATaskAWorkerTookUntilTheWorkerIsDone) {
    Connect(Android(L"A1"));
    const TaskItem task = FailedUpload(L"A1", MakeFile(L"song.mp3", "tune"), eResType_Music);
    ASSERT_NE(task._id, 0);
    ASSERT_NE(controller->FindActiveTask(task._id), nullptr);

    std::mutex lock;
    std::condition_variable changed;
    bool taken = false;
    bool released = false;
    TaskCenterController::SetAfterFindActiveTaskHookForTest([&](int32_t taskId) {
        if (taskId != task._id) return;
        std::unique_lock<std::mutex> hold(lock);
        taken = true;
        changed.notify_all();
        changed.wait_for(hold, std::chrono::milliseconds(corvalo_testing::kDeadlineMs), [&] { return released; });
    });
    shell->RunOnUi([&] {
        RequestStartTaskMsg start;
        start.taskId = task._id;
        start.Send();
    });
    {
        std::unique_lock<std::mutex> hold(lock);
        EXPECT_TRUE(
            changed.wait_for(hold, std::chrono::milliseconds(corvalo_testing::kDeadlineMs), [&] { return taken; }));
    }
    const size_t seen = panel->Events().size();
    // The end, in its order: the device modules, then the controller, which waits for the
    // worker that goes on meanwhile.
    shell->RunOnUi([&] {
        DeviceModuleManager::DeleteInstance();
        {
            std::lock_guard<std::mutex> hold(lock);
            released = true;
        }
        changed.notify_all();
        TaskCenterController::DeleteInstance();
    });
    controller = nullptr;
    TaskCenterController::SetAfterFindActiveTaskHookForTest(nullptr);
    EXPECT_FALSE(Singleton::GetThreadManager()->IsExistThread("TaskStartThread" + std::to_string(task._id)));
    // The restart fails on the modules that went; whether its notices still reach the
    // panel depends on how far the end had gone when they came, but the task only ever
    // waits or fails: it never runs or completes on a module that is gone.
    const auto events = panel->Events();
    for (size_t i = seen; i < events.size(); ++i) {
        if (events[i].kind == "status" && events[i].taskId == task._id) {
            EXPECT_TRUE(events[i].a == eTaskState_Waiting || events[i].a == eTaskState_Failed)
                << "the restart did not end as failed: state " << events[i].a;
        }
    }
}

}  // namespace
}  // namespace devices_test
