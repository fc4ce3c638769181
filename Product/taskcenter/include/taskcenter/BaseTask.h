// Task objects (what a media task module works on), the base of the task modules,
// and TaskModuleManager: the registry of modules and the operations with which a
// module reports the tasks it starts. The controller implements the manager.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ovlin/BaseCSLock.h"
#include "taskcenter/TaskItem.h"

class BaseTask {
public:
    BaseTask() = default;
    virtual ~BaseTask() = default;

    // Equal phase, resource type, size, device, name and preview (case counts).
    virtual bool IsSame(const BaseTask* other) const;
    virtual std::wstring GetText() const { return std::wstring(); }

    // Fills the record from the task; always true.
    bool ToTaskItem(TaskItem& record) const;

    int32_t mTaskType = 0;
    int32_t mResType = 0;
    int32_t mPlatform = ePhoneOS_None;
    int32_t mDeviceType = 0;
    std::wstring mDeviceID;
    std::wstring mDeviceName;
    std::wstring mName;
    int64_t mFileSize = 0;
    std::wstring mPreviewPath;
    int32_t mRequestId = -1;
    int32_t mTaskId = 0;
    bool mMatchOver = false;
    std::vector<std::wstring> mFiles;
};

class DownloadTask : public BaseTask {
public:
    DownloadTask(int32_t resType, const std::wstring& url, const std::wstring& localPath, bool keepAsGiven);

    std::wstring mUrl;
    std::wstring mLocalPath;
    bool mKeepAsGiven = false;
};

class AppDownloadTask : public DownloadTask {
public:
    AppDownloadTask(int32_t resType, const std::wstring& url, const std::wstring& localPath,
                    const std::wstring& identifier);

    std::wstring mIdentifier;
};

class TaskModuleManager;

class BaseTaskModule {
public:
    // Enrols in the controller's registry.
    BaseTaskModule(int32_t moduleType, const std::wstring& deviceKey);
    virtual ~BaseTaskModule();

    // Starts or restarts a task on the device: a request id > 0, or 0 or less when
    // not started.
    virtual int32_t StartTask(BaseTask* task, int32_t lastResultCode) = 0;
    // Carries out one phase of a task whose file is on the PC; takes the task object.
    virtual int32_t RunTask(DownloadTask* task, int32_t taskType) = 0;
    // The same, the task handed over owned: what callers use.
    int32_t RunTask(std::unique_ptr<DownloadTask> task, int32_t taskType) { return RunTask(task.release(), taskType); }

    int32_t mModuleType;
    std::wstring mDeviceID;
    TaskModuleManager* mController = nullptr;
};

class TaskModuleManager : public BaseCSLock {
public:
    TaskModuleManager() = default;
    ~TaskModuleManager() override = default;

    virtual int32_t FindSameTask(const BaseTask* task) = 0;
    virtual BaseTask* GetTask(int32_t taskId) = 0;
    virtual int32_t AddModuleTask(BaseTask* task, int32_t* error) = 0;
    virtual bool SetTaskRequestId(int32_t taskId, int32_t requestId) = 0;

    void RegisterModule(BaseTaskModule* module);
    void UnregisterModule(BaseTaskModule* module);
    BaseTaskModule* FindModule(int32_t moduleType, const std::wstring& deviceKey);
    size_t ModuleCount();

    // A registered module held for a call into it: a module retired meanwhile (its
    // device went) is deleted only when its last holder lets go, so no module is freed
    // while a worker is inside it.
    class ModuleRef {
    public:
        ModuleRef() = default;
        ModuleRef(TaskModuleManager* owner, BaseTaskModule* module) : mOwner(owner), mModule(module) {}
        ModuleRef(ModuleRef&& other) noexcept : mOwner(other.mOwner), mModule(other.mModule) {
            other.mModule = nullptr;
        }
        ModuleRef& operator=(ModuleRef&&) = delete;
        ModuleRef(const ModuleRef&) = delete;
        ~ModuleRef();
        BaseTaskModule* get() const { return mModule; }
        BaseTaskModule* operator->() const { return mModule; }
        explicit operator bool() const { return mModule != nullptr; }

    private:
        TaskModuleManager* mOwner = nullptr;
        BaseTaskModule* mModule = nullptr;
    };
    // FindModule, held.
    ModuleRef UseModule(int32_t moduleType, const std::wstring& deviceKey);
    // Takes the module out of the registry and deletes it (through its virtual
    // destructor) now, or when the last ModuleRef on it ends.
    void RetireModule(BaseTaskModule* module);

protected:
    std::vector<BaseTaskModule*> mModules;  // not owned, in registration order

private:
    void ReleaseModule(BaseTaskModule* module);
    std::vector<std::pair<BaseTaskModule*, int>> mModuleUsers;  // holders per module; controller lock
    std::vector<BaseTaskModule*> mRetiredModules;               // waiting for their last holder
};
