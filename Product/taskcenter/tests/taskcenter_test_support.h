// Shared pieces of the task centre's tests: a recorder of what reaches the main
// window's task panel, a task module that records its work, and a fixture with a
// prefix, the shell's window, simulated device answers and the controller.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drovik/sim/DeviceQueries.h"
#include "hesper/CFileOperation.h"
#include "messages/Messages.h"
#include "ovlin/Singleton.h"
#include "ovlin/ThreadManager.h"
#include "taskcenter/download/DownloadManager.h"
#include "taskcenter/assistant/InstallV5Thread.h"
#include "taskcenter/preview/CPreviewManager.h"
#include "taskcenter/BaseTask.h"
#include "taskcenter/CTaskDBManager.h"
#include "taskcenter/TaskCenterController.h"
#include "taskcenter/TaskCenterDataListPartial.h"
#include "testing/prefix_fixture.h"
#include "testing/shell_fixture.h"

namespace taskcenter_test {

// One thing that reached the window, in arrival order.
struct PanelEvent {
    std::string kind;  // "begin", "row", "end", "status", "progress", "type", "removed", "upload",
                       // "cancel", "pause", "remove", "position", "device", "other", "total"
    int32_t taskId = 0;
    // For "begin", Add also stores itemCount into task.Progress, because PanelEvent has no field
    // of its own for it.
    int32_t a = 0;  // state / resultFlag / taskType / itemCount
    int32_t b = 0;  // subCode / batchKind / fullTaskType / removeFlag
    std::wstring text;
    // Holds the whole item for "row", "upload" and "assistant". "status" fills only resultCode and
    // TaskType, and "total" fills only FileSize.
    TaskItem task;
};

// Registers for every listed message from construction to destruction; each handler appends one
// event under the lock, so tests can read while handlers add, and every handler returns true.
class PanelRecorder : public BaseHandler<ResponseRunningTaskItemInfoMsg>,
                      public BaseHandler<ResponseTaskStatusChangedMsg>,
                      public BaseHandler<ResponseTaskProgressChangedMsg>,
                      public BaseHandler<ResponseTaskTypeChangedMsg>,
                      public BaseHandler<ResponseRunningTaskItemRemovedMsg>,
                      public BaseHandler<RequestUploadResource>,
                      public BaseHandler<RequestCancelMsg>,
                      public BaseHandler<RequestPauseTaskMsg>,
                      public BaseHandler<ReponseGetDevicePosMsg>,
                      public BaseHandler<NotifyTaskDeviceInfoChangedMsg>,
                      public BaseHandler<ResponseDownloadOtherCompleteMsg>,
                      public BaseHandler<ResponseDownloadTotSizeMsg> {
public:
    PanelRecorder() { SetAvailable(true); }
    ~PanelRecorder() override { SetAvailable(false); }

    // Begin and End bracket the rows of one ResponseRunningTaskItemInfoMsg batch, so a batch shows
    // as "begin", its "row" events, then "end".
    void Begin(const ResponseRunningTaskItemInfoMsg* m) override {
        Add({"begin", 0, m->resultFlag, m->batchKind, m->resultString, {}}, m->itemCount);
    }
    bool Handle(const ResponseRunningTaskItemInfoMsg* m) override {
        Add({"row", m->taskItem._id, 0, 0, L"", m->taskItem});
        return true;
    }
    void End(const ResponseRunningTaskItemInfoMsg*) override { Add({"end", 0, 0, 0, L"", {}}); }
    bool Handle(const ResponseTaskStatusChangedMsg* m) override {
        PanelEvent e{"status", m->taskId, m->state, m->subCode, m->resultString, {}};
        e.task.resultCode = m->resultCode;
        e.task.TaskType = m->taskType;
        Add(e);
        return true;
    }
    bool Handle(const ResponseTaskProgressChangedMsg* m) override {
        Add({"progress", m->taskId, m->progress, 0, L"", {}});
        return true;
    }
    bool Handle(const ResponseTaskTypeChangedMsg* m) override {
        Add({"type", m->taskId, m->taskType, m->fullTaskType, L"", {}});
        return true;
    }
    bool Handle(const ResponseRunningTaskItemRemovedMsg* m) override {
        Add({"removed", m->taskId, m->resultFlag, m->removeFlag, L"", {}});
        return true;
    }
    bool Handle(const RequestUploadResource* m) override {
        Add({"upload", m->taskItem._id, 0, 0, L"", m->taskItem});
        return true;
    }
    bool Handle(const RequestCancelMsg* m) override {
        Add({"cancel", 0, m->requestId, 0, L"", {}});
        return true;
    }
    bool Handle(const RequestPauseTaskMsg* m) override {
        Add({"pause", m->taskId, 0, 0, L"", {}});
        return true;
    }
    bool Handle(const ReponseGetDevicePosMsg* m) override {
        Add({"position", 0, m->platform, 0, m->deviceKey, {}});
        return true;
    }
    bool Handle(const NotifyTaskDeviceInfoChangedMsg* m) override {
        Add({"device", m->taskId, m->deviceKind, 0, m->deviceId, {}});
        return true;
    }
    bool Handle(const ResponseDownloadOtherCompleteMsg* m) override {
        Add({"assistant", m->taskItem._id, m->result, m->requestId, m->resultString, m->taskItem});
        return true;
    }
    bool Handle(const ResponseDownloadTotSizeMsg* m) override {
        PanelEvent e{"total", 0, 0, 0, L"", {}};
        e.task.FileSize = m->totalDownloadSize;
        Add(e);
        return true;
    }

    // Returns a copy taken under the lock, so callers can scan it without holding the lock.
    std::vector<PanelEvent> Events() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_events;
    }
    std::vector<PanelEvent> Of(const std::string& kind) {
        std::vector<PanelEvent> out;
        for (const PanelEvent& e : Events()) {
            if (e.kind == kind) out.push_back(e);
        }
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_events.clear();
    }
    // Counts every event of the kind recorded since the last Clear and returns whatever WaitUntil
    // returns for reaching count.
    bool WaitFor(const std::string& kind, size_t count = 1) {
        return corvalo_testing::WaitUntil([&] { return Of(kind).size() >= count; });
    }

private:
    // itemCount goes into Progress before the lock is taken; it is ignored for every kind but
    // "begin".
    void Add(PanelEvent e, int32_t itemCount = 0) {
        if (e.kind == "begin") e.task.Progress = itemCount;
        std::lock_guard<std::mutex> hold(m_lock);
        m_events.push_back(std::move(e));
    }
    std::mutex m_lock;
    std::vector<PanelEvent> m_events;
};

// A media module that records the phases it is given and the restarts it is asked for.
class TestModule : public BaseTaskModule {
public:
    TestModule(int32_t moduleType, const std::wstring& deviceKey) : BaseTaskModule(moduleType, deviceKey) {}

    // Records (task id, last result code) and returns startResult, which a test sets beforehand to
    // choose the outcome.
    int32_t StartTask(BaseTask* task, int32_t lastResultCode) override {
        std::lock_guard<std::mutex> hold(m_lock);
        starts.push_back({task->mTaskId, lastResultCode});
        return startResult;
    }
    // Takes ownership of the task through owned, so it is deleted with the module, while runs
    // keeps the raw pointer paired with the task type.
    int32_t RunTask(DownloadTask* task, int32_t taskType) override {
        std::lock_guard<std::mutex> hold(m_lock);
        owned.emplace_back(task);
        runs.push_back({task, taskType});
        return 0;
    }
    size_t RunCount() {
        std::lock_guard<std::mutex> hold(m_lock);
        return runs.size();
    }
    // Uses at, so an index at or past RunCount throws std::out_of_range.
    std::pair<DownloadTask*, int32_t> Run(size_t i) {
        std::lock_guard<std::mutex> hold(m_lock);
        return runs.at(i);
    }
    std::vector<std::pair<int32_t, int32_t>> Starts() {
        std::lock_guard<std::mutex> hold(m_lock);
        return starts;
    }

    int32_t startResult = 0;

private:
    std::mutex m_lock;
    std::vector<std::unique_ptr<DownloadTask>> owned;
    std::vector<std::pair<DownloadTask*, int32_t>> runs;
    std::vector<std::pair<int32_t, int32_t>> starts;
};

// Name and serial are built from id: "7" gives "Phone 7" and "SN-7".
inline drovik::QueryDevice IosDevice(const std::wstring& id) {
    drovik::QueryDevice d;
    d.deviceId = id;
    d.name = L"Phone " + id;
    d.platform = 1;
    d.deviceType = 257;
    d.sn = L"SN-" + id;
    return d;
}

inline drovik::QueryDevice AndroidDevice(const std::wstring& id, const std::wstring& merged) {
    drovik::QueryDevice d;
    d.deviceId = id;
    d.name = L"Android " + id;
    d.platform = 0;
    d.deviceType = 512;
    d.sn = L"SN-" + id;
    d.mergedId = merged;
    return d;
}

// Copies only id, name and platform; every other field of CurrentDeviceData keeps its default.
inline CurrentDeviceData Current(const drovik::QueryDevice& d) {
    CurrentDeviceData c;
    c.deviceId = d.deviceId;
    c.deviceName = d.name;
    c.platform = d.platform;
    return c;
}

class TaskCenterTest : public corvalo_testing::PrefixTest {
protected:
    // The recorder exists before any controller starts, so it sees the start-up list that
    // StartController waits for.
    void SetUp() override {
        corvalo_testing::PrefixTest::SetUp();
        shell = std::make_unique<corvalo_testing::ShellWindow>();
        devices = std::make_unique<drovik::SimulatedDeviceQueries>();
        panel = std::make_unique<PanelRecorder>();
    }

    // Teardown runs in reverse: modules go before the controller stops, and the controller goes
    // before the recorder, device answers and window it uses.
    void TearDown() override {
        modules.clear();
        StopController();
        panel.reset();
        devices.reset();
        shell.reset();
        // These singletons attach to the message centre; drop them with it so the next
        // test in this program gets fresh ones on a fresh centre.
        InstallV5Thread::ReleaseInstance();
        CPreviewManager::ReleaseInstance();
        Singleton::Destory();
        corvalo_testing::PrefixTest::TearDown();
    }

    // Creates the controller on the user-interface thread, as the entry does, gives it
    // the window and waits for its start-up worker.
    TaskCenterController* StartController() {
        // A start after a stop in this process is a new program start: its download
        // manager works again.
        DownloadManager::ResetForTest();
        // The controller is created and given the window on the user-interface thread, and is
        // deleted on the same thread in StopController.
        shell->RunOnUi([this] {
            controller = TaskCenterController::GetInstance();
            controller->SetWindow(shell.get());
        });
        EXPECT_TRUE(shell->WaitTaskCenterReady());
        EXPECT_TRUE(corvalo_testing::WaitUntil([this] { return controller->IsInitDone(); }));
        // The whole list is offered once at start-up; let it arrive first.
        EXPECT_TRUE(panel->WaitFor("end"));
        // Flushes the window so work queued behind the "end" event has run before the test goes
        // on.
        shell->Flush();
        return controller;
    }

    void StopController() {
        if (controller == nullptr) return;
        shell->RunOnUi([] { TaskCenterController::DeleteInstance(); });
        controller = nullptr;
    }

    // A restart of the program with the same prefix.
    void RestartController() {
        // Clearing the recorder matters: otherwise the old "end" event would satisfy the
        // WaitFor("end") inside StartController before the new list arrives.
        modules.clear();
        StopController();
        panel->Clear();
        StartController();
    }

    TestModule* AddModule(int32_t type, const std::wstring& key) {
        TestModule* m = nullptr;
        // Built on the user-interface thread but owned by modules, so the returned pointer stays
        // valid until modules is cleared in TearDown or RestartController.
        shell->RunOnUi([&] { m = new TestModule(type, key); });
        modules.emplace_back(m);
        return m;
    }

    // Needs a started controller; after StopController, controller is nullptr.
    TaskCenterDataListPartial* data() { return controller->GetDataList(); }
    RunningTaskList* list() { return data()->GetList(); }

    // Writes bytes, "data" by default, to C:\work\name and returns that full path.
    std::wstring MakeFile(const std::wstring& name, const std::string& bytes = "data") {
        const std::wstring folder = L"C:\\work";
        CFileOperation::MakeLocalDir(folder);
        const std::wstring path = folder + L"\\" + name;
        CFileOperation::WriteBinFile(path, bytes);
        return path;
    }

    // The tasks stored in the database now (after its queue was written).
    std::vector<TaskItem> Stored() {
        // Flushing first, waiting up to 5000, lets queued writes reach the database before it is
        // read; only unfinished tasks come back.
        controller->GetTaskDB()->Flush(5000);
        std::vector<TaskItem> tasks;
        controller->GetTaskDB()->LoadUnfinishedTasks(tasks);
        return tasks;
    }

    std::unique_ptr<corvalo_testing::ShellWindow> shell;
    std::unique_ptr<drovik::SimulatedDeviceQueries> devices;
    std::unique_ptr<PanelRecorder> panel;
    std::vector<std::unique_ptr<TestModule>> modules;
    // nullptr while stopped, which makes StopController do nothing.
    TaskCenterController* controller = nullptr;
};

}  // namespace taskcenter_test
