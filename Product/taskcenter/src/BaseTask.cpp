/*
 * Compares tasks, fills task records, builds download tasks, and keeps the controller's registry
 * of task modules together with a count of users per module. A module registers with the
 * controller singleton when it is built and unregisters when it is destroyed. UseModule finds a
 * module and counts a user, and the ModuleRef it returns gives that user back when destroyed.
 * RetireModule unregisters a module and deletes it at once when nobody uses it; otherwise
 * ReleaseModule deletes it when its last user goes.
 */
#include "taskcenter/BaseTask.h"

#include <algorithm>

#include "taskcenter/TaskCenterController.h"
#include "taskcenter/DeviceTexts.h"

bool BaseTask::IsSame(const BaseTask* other) const {
    if (other == nullptr) {
        return false;
    }
    // Six fields decide sameness: type, resource type, size, device id, name and preview path. The
    // address, files and request id play no part, so two downloads that differ only in address
    // count as the same.
    return mTaskType == other->mTaskType && mResType == other->mResType && mFileSize == other->mFileSize &&
           mDeviceID == other->mDeviceID && mName == other->mName && mPreviewPath == other->mPreviewPath;
}

bool BaseTask::ToTaskItem(TaskItem& record) const {
    record.TaskType = mTaskType;
    record.ResType = mResType;
    record.Name = mName;
    record.FileSize = mFileSize;
    record.PreviewImageFilePath = mPreviewPath;
    record.RequestId = mRequestId;
    // The local path is set only for a task with exactly one file; with none or several, the
    // record keeps the path it had.
    if (mFiles.size() == 1) {
        record.LocalFilePath = mFiles.front();
    }
    record.FullTaskType = record.TaskType;
    record.DeviceName = mDeviceName;
    record.DeviceID = mDeviceID;
    record.DeviceType = mDeviceType;
    record.Platform = mPlatform;
    FillDeviceInfo(record, mDeviceID);
    return true;
}

DownloadTask::DownloadTask(int32_t resType, const std::wstring& url, const std::wstring& localPath, bool keepAsGiven)
    : mUrl(url), mLocalPath(localPath), mKeepAsGiven(keepAsGiven) {
    mTaskType = eTaskType_Download;
    mResType = resType;
}

// An app download never keeps its local path as given, because keepAsGiven is passed as false.
AppDownloadTask::AppDownloadTask(int32_t resType, const std::wstring& url, const std::wstring& localPath,
                                 const std::wstring& identifier)
    : DownloadTask(resType, url, localPath, false), mIdentifier(identifier) {}

BaseTaskModule::BaseTaskModule(int32_t moduleType, const std::wstring& deviceKey)
    : mModuleType(moduleType), mDeviceID(deviceKey) {
    TaskCenterController* controller = TaskCenterController::GetInstance();
    controller->RegisterModule(this);
    mController = controller;
}

BaseTaskModule::~BaseTaskModule() {
    // mController is cleared before unregistering. When RetireModule deletes a module, it has
    // already unregistered it, so this second UnregisterModule finds nothing and does nothing.
    TaskModuleManager* controller = mController;
    mController = nullptr;
    if (controller != nullptr) {
        controller->UnregisterModule(this);
    }
}

void TaskModuleManager::RegisterModule(BaseTaskModule* module) {
    AutoCSLock hold(*this);
    if (std::find(mModules.begin(), mModules.end(), module) == mModules.end()) {
        mModules.push_back(module);
    }
}

void TaskModuleManager::UnregisterModule(BaseTaskModule* module) {
    AutoCSLock hold(*this);
    const auto found = std::find(mModules.begin(), mModules.end(), module);
    if (found != mModules.end()) {
        mModules.erase(found);
    }
}

BaseTaskModule* TaskModuleManager::FindModule(int32_t moduleType, const std::wstring& deviceKey) {
    AutoCSLock hold(*this);
    for (BaseTaskModule* module : mModules) {
        if (module->mModuleType == moduleType && module->mDeviceID == deviceKey) {
            return module;
        }
    }
    return nullptr;
}

size_t TaskModuleManager::ModuleCount() {
    AutoCSLock hold(*this);
    return mModules.size();
}

// The user count is raised under the same lock that found the module, so RetireModule, which takes
// that lock, sees the user and defers deletion.
TaskModuleManager::ModuleRef TaskModuleManager::UseModule(int32_t moduleType, const std::wstring& deviceKey) {
    AutoCSLock hold(*this);
    BaseTaskModule* module = FindModule(moduleType, deviceKey);
    if (module == nullptr) {
        return ModuleRef();
    }
    auto user = std::find_if(mModuleUsers.begin(), mModuleUsers.end(),
                             [module](const auto& entry) { return entry.first == module; });
    if (user == mModuleUsers.end()) {
        mModuleUsers.emplace_back(module, 1);
    } else {
        ++user->second;
    }
    return ModuleRef(this, module);
}

TaskModuleManager::ModuleRef::~ModuleRef() {
    if (mOwner != nullptr && mModule != nullptr) {
        mOwner->ReleaseModule(mModule);
    }
}

void TaskModuleManager::ReleaseModule(BaseTaskModule* module) {
    bool deleteNow = false;
    {
        AutoCSLock hold(*this);
        auto user = std::find_if(mModuleUsers.begin(), mModuleUsers.end(),
                                 [module](const auto& entry) { return entry.first == module; });
        // A release without a recorded user does nothing; otherwise the count drops, and deletion
        // is considered only at zero. Example: two refs and then a retire put the module on the
        // retired list; the first release drops 2 to 1 and returns, and the second drops 1 to 0,
        // removes the entry and deletes the module.
        if (user == mModuleUsers.end() || --user->second > 0) {
            return;
        }
        mModuleUsers.erase(user);
        auto retired = std::find(mRetiredModules.begin(), mRetiredModules.end(), module);
        if (retired != mRetiredModules.end()) {
            mRetiredModules.erase(retired);
            deleteNow = true;
        }
    }
    // Outside the lock: the module's destructor waits for its handlers and takes the lock.
    if (deleteNow) {
        delete module;
    }
}

void TaskModuleManager::RetireModule(BaseTaskModule* module) {
    if (module == nullptr) {
        return;
    }
    {
        AutoCSLock hold(*this);
        UnregisterModule(module);
        auto user = std::find_if(mModuleUsers.begin(), mModuleUsers.end(),
                                 [module](const auto& entry) { return entry.first == module; });
        // The module is still in use, so it stays alive on the retired list until the last
        // ModuleRef releases it.
        if (user != mModuleUsers.end()) {
            mRetiredModules.push_back(module);
            return;
        }
    }
    // With no user it is deleted at once, outside the lock for the same reason as in
    // ReleaseModule.
    delete module;
}
