// The one object that owns the task centre: the task database, the data-list,
// download and app partials, the active tasks and the module registry, and what it
// knows of the devices it has seen. The program's entry creates it (which starts the
// "TaskCenterInitDataThread" worker), gives it the main window, and deletes it after
// the window's message loop has returned (which releases the task centre).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "marrix/NotifyDeviceChangeHandler.h"
#include "messages/Messages.h"
#include "ovlin/ThreadChecker.h"
#include "taskcenter/ActiveTasks.h"
#include "taskcenter/BaseTask.h"
#include "taskcenter/ITaskCenterWindow.h"
#include "taskcenter/SharedDeviceBook.h"

class CTaskDBManager;
class TaskCenterLock;
class TaskCenterDataListPartial;
class TaskCenterAppPartial;
class TaskCenterDownloadPartial;

class TaskCenterController : public TaskModuleManager,
                             public BaseHandler<NotifyDeviceChangeMsg>,
                             public BaseHandler<ReponseCurrentDeviceDisConnectMsg>,
                             public BaseGetData<RequestAddDownloadTaskMsg>,
                             public BaseHandler<ResponseResultMsg>,
                             public BaseHandler<RequestRemoveRunningTaskMsg>,
                             public BaseHandler<RequestStartTaskMsg>,
                             public BaseHandler<ResponseDeviceBaseInfoMsg>,
                             public BaseHandler<NotifyModuleCreatedMsg>,
                             public BaseHandler<NotifyRunningDlgDownload>,
                             public BaseHandler<ResponseMatchAppMsg>,
                             public BaseHandler<NotifyMapOverMsg> {
public:
    static constexpr const char* kInitThreadName = "TaskCenterInitDataThread";

    // Created on the first call (on the user-interface thread, before any other part
    // of the task centre runs).
    static TaskCenterController* GetInstance();
    // The controller when one exists, else null (never makes one).
    static TaskCenterController* PeekInstance();
    // The program's entry: deletes the controller (releasing the task centre) and
    // clears the instance pointer.
    static void DeleteInstance();
    static bool HasInstance();

    ~TaskCenterController() override;

    // The main window. When the task centre was ready before the window was given,
    // the window is told at once.
    void SetWindow(ITaskCenterWindow* window);
    ITaskCenterWindow* GetWindow() const { return mWindow.load(); }

    // The body of "TaskCenterInitDataThread".
    void Init();
    // Tears the task centre down; later calls do nothing.
    void Release();
    // The window's close, which ends the process without Release: within timeoutMs in
    // all, the download total reaches "TaskCenter.ini" and the task database is written,
    // folded into its one file and closed. True when everything was saved.
    bool SaveForExit(uint32_t timeoutMs);

    // --- Execution and phases ---
    static bool IsTaskTypeAllowed(int32_t resType, int32_t taskType);
    static int32_t ModuleTypeOf(int32_t resType);
    static TaskItem PrepareTaskItem(const TaskItem& source, int32_t taskType);

    bool ExecuteTask(std::wstring& deviceKey, const TaskItem& record, int32_t taskType, int32_t& code, int32_t taskId);
    bool ExecuteTaskItem(const TaskItem& record, int32_t taskType);
    bool ResolveTaskDevice(const TaskItem& record, bool platformNeeded, std::wstring& deviceKey,
                           std::wstring& deviceName);
    bool AddTaskAtPhase(TaskItem& record, int32_t taskType, int32_t& taskId, const std::wstring& deviceKey);
    void AdvancePhase(TaskItem record);
    void ResetPhase(TaskItem& record, int32_t taskType);
    bool StartTask(int32_t taskId, bool wait);
    // Called by StartTask with the task id once it has looked the task's object up among
    // the active tasks, before it uses it (tests).
    static void SetAfterFindActiveTaskHookForTest(std::function<void(int32_t)> hook);
    // Called by Init before the running list loads (tests hold the load there).
    static void SetBeforeListLoadHookForTest(std::function<void()> hook);
    // The new task id; 0 when the list did not take the record, -1 for no task or a
    // task that repeats a running one.
    int32_t AddTaskItemForTask(const DownloadTask* task, int32_t taskType);
    bool ExistSameLocalTask(const std::wstring& localPath, int32_t resType, int32_t fullTaskType, int32_t platform,
                            const std::wstring& deviceId, const std::wstring& mergedId);
    // The add request's own duplicate test: a task that IsSameDownload holds for.
    bool ExistSameDownload(const std::wstring& url, int32_t resType);

    // --- TaskModuleManager: the active tasks (forwarded to mActiveTasks) ---
    int32_t FindSameTask(const BaseTask* task) override;
    BaseTask* GetTask(int32_t taskId) override;
    int32_t AddModuleTask(BaseTask* task, int32_t* error) override;
    bool SetTaskRequestId(int32_t taskId, int32_t requestId) override;
    BaseTask* FindActiveTask(int32_t taskId);
    bool RemoveActiveTask(int32_t taskId);
    size_t ActiveTaskCount();
    BaseTask* HiddenTask();

    // --- Devices ---
    // The record or null. The pointer outlives the book's lock (a record lives as long as
    // the book) and is read under the book's rules: on the user-interface thread, where
    // the device notices write the records (taskcenter/SharedDeviceBook.h).
    DeviceRecord* FindDeviceRecord(const std::wstring& key);
    DeviceRecord* UpdateDeviceRecord(const std::wstring& key, const std::wstring& name, int32_t platform);
    DeviceRecord* UpdateDeviceBaseInfo(const std::wstring& key, const std::wstring& serial,
                                       const std::wstring& mergedId);
    void ReportDevicePosition(const std::wstring& key);
    // On the user-interface thread once the running list is ready (the window calls it
    // when it handles the task centre's ready notice): a position report of a device that
    // met the list still loading resumed nothing, so the current device's position is
    // reported again, once. Nothing when every report since found the list ready.
    void ReportPositionMissedWhileLoading();
    bool ExistContinueTaskItem(const DeviceRecord& record, int32_t& count);
    void CompleteTask();
    std::wstring GetCurrentDeviceKey();
    int32_t GetCurrentDeviceOS();
    bool IsDeviceConnected();

    TaskCenterDataListPartial* GetDataList() { return mDataList.get(); }
    CTaskDBManager* GetTaskDB() { return mTaskDB.get(); }
    TaskCenterDownloadPartial* GetDownloadPartial() { return mDownloadPartial.get(); }
    bool IsReleased() const { return mReleased.load(); }
    bool IsInitDone() const { return mInitDone.load(); }

    // --- Handlers ---
    bool Handle(const NotifyDeviceChangeMsg* msg) override;
    bool Handle(const ReponseCurrentDeviceDisConnectMsg* msg) override;
    using BaseGetData<RequestAddDownloadTaskMsg>::Handle;
    bool Handle(RequestAddDownloadTaskMsg* msg) override;
    bool Handle(const ResponseResultMsg* msg) override;
    bool Handle(const RequestRemoveRunningTaskMsg* msg) override;
    bool Handle(const RequestStartTaskMsg* msg) override;
    bool Handle(const ResponseDeviceBaseInfoMsg* msg) override;
    bool Handle(const NotifyModuleCreatedMsg* msg) override;
    bool Handle(const NotifyRunningDlgDownload* msg) override;
    bool Handle(const ResponseMatchAppMsg* msg) override;
    bool Handle(const NotifyMapOverMsg* msg) override;

    // Calls into the task centre from other threads (and the workers it starts) are
    // counted, so the release can wait for them before it frees what they use.
    bool EnterCall();
    void LeaveCall();

private:
    TaskCenterController();
    bool IsSameDownload(const TaskItem& task, const std::wstring& url, int32_t resType);

    std::atomic<bool> mReleased{false};
    std::atomic<ITaskCenterWindow*> mWindow{nullptr};
    // The parts below are owned, made by the constructor and ended by Release in the
    // order it needs; the task-centre lock goes last, once the notification queue that
    // takes it has stopped.
    std::unique_ptr<TaskCenterLock> mTaskCenterLock;
    std::unique_ptr<CTaskDBManager> mTaskDB;
    std::unique_ptr<TaskCenterDataListPartial> mDataList;
    std::unique_ptr<TaskCenterAppPartial> mAppPartial;
    std::unique_ptr<TaskCenterDownloadPartial> mDownloadPartial;
    ActiveTasks mActiveTasks{*this};  // and the hidden task, under the controller lock
    std::vector<int32_t> mContinueTaskIds;
    // The last position report met the running list still loading (user-interface thread).
    bool mPositionMissedWhileLoading = false;
    // The device records and the current device, written on the user-interface thread
    // and read by workers: each call holds the book's lock.
    SharedDeviceBook mDevices;
    std::mutex mWindowLock;  // the ready flag reaches the window exactly once
    bool mWindowTold = false;
    std::atomic<bool> mInitDone{false};
    std::atomic<int> mCalls{0};
    // The members meant for the user-interface thread (the device notices and the end)
    // run on the thread that made the controller; checked in debug builds.
    ThreadChecker mOwnerThread;
};
