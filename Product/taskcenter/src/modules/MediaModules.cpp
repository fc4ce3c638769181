/*
 * Turns a finished download or a restart into an upload request to one device for music, video,
 * photos or common files, and tracks the resulting task. RunTask builds a task object; AddAndSend
 * then either returns the id of an equal active task or registers the new task with the
 * controller, keeps its object and sends the request, while StartTask only resends for a task that
 * is already active. Every send runs inside SendAndStore under the shared device-request lock, and
 * the exist-action handlers first wait on that same lock, so a request id is stored before a
 * question about it is handled. Task objects stay owned by their module and, when it is destroyed,
 * move to a process-wide retired list.
 */
#include "taskcenter/modules/MediaModules.h"

#include <algorithm>

#include "hesper/CFileOperation.h"
#include "marrix/BaseUI.h"
#include "ovlin/LogHelper.h"
#include "ovlin/Singleton.h"
#include "taskcenter/TaskCenterController.h"
#include "taskcenter/modules/DeviceRequestLock.h"

// --- Shared steps --------------------------------------------------------------------

namespace module_steps {

// Trailing slashes and backslashes are removed first, so "C:\\music\\album\\" is passed on as
// "C:\\music\\album".
std::wstring FileNameNoExt(const std::wstring& path) {
    std::wstring trimmed = path;
    while (!trimmed.empty() && (trimmed.back() == L'\\' || trimmed.back() == L'/')) {
        trimmed.pop_back();
    }
    return CFileOperation::GetFileNameNoExt(trimmed);
}

// A folder's size is the byte total from GetDirSizeW, and its file count is discarded; any other
// path is measured as a single file.
int64_t FileSize(const std::wstring& path) {
    if (CFileOperation::IsDirExist(path)) {
        int files = 0;
        int64_t bytes = 0;
        CFileOperation::GetDirSizeW(path, &files, &bytes, nullptr);
        return bytes;
    }
    return CFileOperation::GetFileSizeW(path);
}

// Answers the device's exist-action question for requestId with the fixed action 2.
void AnswerExistAction(int32_t requestId) {
    ResponseExistActionMsg answer;
    answer.requestId = requestId;
    answer.action = 2;
    answer.SendToUI();
}

// Queries the task's status synchronously and posts a start request only when the query's
// resultFlag is 0 and the state is failed; a task in any other state is left alone.
void RestartWhenFailed(int32_t taskId) {
    RequestTaskStatusMsg status;
    status.taskId = taskId;
    status.GetData();
    if (status.resultFlag == 0 && status.state == eTaskState_Failed) {
        RequestStartTaskMsg start;
        start.taskId = taskId;
        start.PostToUI();
    }
}

void StoreRequestId(TaskModuleManager* controller, int32_t taskId, int32_t requestId) {
    // A send that failed yields -1, as Unsupported also returns, so that id is never stored; a
    // null controller is skipped too.
    if (controller != nullptr && requestId != -1) {
        controller->SetTaskRequestId(taskId, requestId);
    }
}

// The upload carries just this one path, and the returned requestId is the id that CommonFile's
// exist-action handler later looks up.
int32_t SendFiles(const std::wstring& deviceId, const std::wstring& path) {
    RequestUploadFileToUSBDiskMsg upload;
    upload.deviceId = deviceId;
    upload.files = {path};
    upload.GetData();
    return upload.requestId;
}

// Returns an empty string for a null task or one without files, otherwise the task's first file.
std::wstring FirstFile(const BaseTask* task) {
    return task == nullptr || task->mFiles.empty() ? std::wstring() : task->mFiles.front();
}

// Logs "module::call" as not implemented and returns -1, which StoreRequestId and
// PendingRequestIds::Add both ignore.
int32_t Unsupported(const wchar_t* module, const wchar_t* call) {
    LogHelper::GetInstance()->WriteError(std::wstring(module) + L"::" + call +
                                         L": The method or operation is not implemented.");
    return -1;
}

}  // namespace module_steps

using namespace module_steps;

namespace {

// Sets the fields common to every upload task; mFileSize is measured from disk at this moment, so
// a folder path gets the total size of its files.
template <typename TaskT>
void FillUpload(TaskT& task, const std::wstring& name, const std::wstring& path, const std::wstring& deviceId,
                int32_t taskId, int32_t platform) {
    task.mName = name;
    task.mFileSize = FileSize(path);
    task.mDeviceID = deviceId;
    task.mTaskId = taskId;
    task.mPlatform = platform;
    task.mFiles = {path};
}

}  // namespace

// --- PendingRequestIds -----------------------------------------------------------------

void PendingRequestIds::Add(int32_t requestId) {
    // Failed sends (-1) are never recorded, so Contains and Take never find -1 among the pending
    // ids.
    if (requestId == -1) {
        return;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_ids.push_back(requestId);
}

// Linear search that leaves the id in place; the list can hold the same id more than once.
bool PendingRequestIds::Contains(int32_t requestId) {
    std::lock_guard<std::mutex> hold(m_lock);
    return std::find(m_ids.begin(), m_ids.end(), requestId) != m_ids.end();
}

// Removes only the first matching entry, so an id that was added twice needs two Takes to
// disappear.
bool PendingRequestIds::Take(int32_t requestId) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = std::find(m_ids.begin(), m_ids.end(), requestId);
    if (it == m_ids.end()) {
        return false;
    }
    m_ids.erase(it);
    return true;
}

// --- DeviceTaskModule ------------------------------------------------------------------

DeviceTaskModule::DeviceTaskModule(int32_t moduleType, const std::wstring& deviceId)
    : BaseTaskModule(moduleType, deviceId), m_deviceId(deviceId) {}

namespace {
// Task objects of modules that went. A worker may still hold one that it took from
// the active tasks just before, so they are freed only when no worker can: once the
// controller has ended (its end waits for every worker), at the process's end.
std::mutex g_retiredLock;
std::vector<std::unique_ptr<BaseTask>> g_retiredTasks;
}  // namespace

// hold is declared after freed, so the lock is released before the swapped-out tasks are destroyed
// as freed leaves scope.
void FreeRetiredModuleTasks() {
    std::vector<std::unique_ptr<BaseTask>> freed;
    std::lock_guard<std::mutex> hold(g_retiredLock);
    freed.swap(g_retiredTasks);
}

// Under the module's task lock and the controller's lock, each kept task that is still the
// controller's active task for its id is removed from the active set; the objects are then moved
// to the retired list instead of being deleted.
DeviceTaskModule::~DeviceTaskModule() {
    std::lock_guard<std::mutex> hold(m_tasksLock);
    // When PeekInstance yields no controller, the active-set removal is skipped and only the
    // retiring below happens.
    if (TaskCenterController* controller = TaskCenterController::PeekInstance()) {
        AutoCSLock active(*controller);
        for (const auto& task : m_tasks) {
            // The comparison is by pointer, so an active task registered under the same id by
            // another owner is left alone.
            if (controller->FindActiveTask(task->mTaskId) == task.get()) {
                controller->RemoveActiveTask(task->mTaskId);
            }
        }
    }
    std::lock_guard<std::mutex> retired(g_retiredLock);
    for (auto& task : m_tasks) {
        g_retiredTasks.push_back(std::move(task));
    }
    m_tasks.clear();
}

// The module owns every task passed here until its destructor retires it.
void DeviceTaskModule::Keep(std::unique_ptr<BaseTask> task) {
    std::lock_guard<std::mutex> hold(m_tasksLock);
    m_tasks.push_back(std::move(task));
}

// The send and both stores all happen under the device-request lock, so a handler that first calls
// WaitForDeviceRequests finds the id already stored once a send in progress has finished. pending
// may be null, as it is for photos.
void DeviceTaskModule::SendAndStore(int32_t taskId, const std::function<int32_t()>& send, PendingRequestIds* pending) {
    AutoCSLock registering(DeviceRequestLock());
    int32_t requestId = send();
    if (pending != nullptr) {
        pending->Add(requestId);
    }
    StoreRequestId(mController, taskId, requestId);
}

// An equal active task wins: if FindSameTask returns 17, then 17 is returned, nothing is sent, and
// with RestartIfFailed that task is restarted if it failed; the new object is freed along with the
// unique_ptr.
int32_t DeviceTaskModule::AddAndSend(std::unique_ptr<BaseTask> task, const std::function<int32_t()>& send,
                                     PendingRequestIds* pending, WhenActive whenActive) {
    int32_t id = mController->FindSameTask(task.get());
    if (id > 0) {
        if (whenActive == WhenActive::RestartIfFailed) {
            RestartWhenFailed(id);
        }
        return id;
    }
    // The controller receives the raw pointer; the unique_ptr moves into Keep only after a
    // positive id, so a refused task is freed on return.
    id = mController->AddModuleTask(task.get(), nullptr);
    if (id <= 0) {
        return id;  // refused: no device request for a task nobody follows
    }
    Keep(std::move(task));
    SendAndStore(id, send, pending);
    return id;
}

// --- Task objects ----------------------------------------------------------------------

bool VideoImportTask::IsSame(const BaseTask* other) const {
    // Equal only to another video import that also passes the base comparison.
    return dynamic_cast<const VideoImportTask*>(other) != nullptr && BaseTask::IsSame(other);
}

// Beyond the base check, another CPhotoTask must match both mFlag and mPath; a task of another
// type that passes the base check counts as the same.
bool CPhotoTask::IsSame(const BaseTask* other) const {
    if (!BaseTask::IsSame(other)) {
        return false;
    }
    auto* photo = dynamic_cast<const CPhotoTask*>(other);
    return photo == nullptr || (photo->mFlag == mFlag && photo->mPath == mPath);
}

// Equality rests on the path list alone, and an empty list never matches, so two tasks without
// paths are never treated as one.
bool CCommonFileTask::IsSame(const BaseTask* other) const {
    auto* file = dynamic_cast<const CCommonFileTask*>(other);
    return file != nullptr && !mPaths.empty() && file->mPaths == mPaths;
}

// --- Music -----------------------------------------------------------------------------

Music::Music(const std::wstring& deviceId) : DeviceTaskModule(eResType_Music, deviceId) {
    SetAvailable(true);
    // Loading is requested at construction, and Upload asks again for as long as no load result
    // has set m_musicLoaded.
    LoadMusic();
}

Music::~Music() { SetAvailable(false); }

void Music::LoadMusic() {
    RequestLoadMusicMsg load;
    load.deviceId = m_deviceId;
    load.GetData();
}

int32_t Music::RunTask(DownloadTask* task, int32_t /*taskType*/) {
    // RunTask takes ownership of the DownloadTask and frees it on return; a null task gives 0.
    std::unique_ptr<DownloadTask> taken(task);
    if (!taken) {
        return 0;
    }
    return Upload(taken->mTaskId, taken->mLocalPath, taken->mPlatform, false);
}

int32_t Music::StartTask(BaseTask* task, int32_t /*lastResultCode*/) {
    if (task == nullptr) {
        return 0;
    }
    auto* add = dynamic_cast<AddTask*>(task);
    // An AddTask's mPath is preferred and any other task uses its first file; Upload's result is
    // ignored and 0 is returned.
    Upload(task->mTaskId, add != nullptr ? add->mPath : FirstFile(task), task->mPlatform, true);
    return 0;
}

int32_t Music::Upload(int32_t taskId, const std::wstring& path, int32_t platform, bool restart) {
    // While m_musicLoaded is false, every upload first asks the device to load music again.
    if (!m_musicLoaded) {
        LoadMusic();
    }
    // Captures path and this by reference, which is sound only because the lambda runs inside
    // SendAndStore during this call.
    auto send = [&] {
        RequestAddMusicMsg add;
        add.deviceId = m_deviceId;
        add.filePath = path;
        add.GetData();
        return add.requestId;
    };
    if (restart) {
        // The restarted task is active already: only its request goes out again.
        SendAndStore(taskId, send, &m_pending);
        return taskId;
    }
    auto task = std::make_unique<AddTask>();
    FillUpload(*task, FileNameNoExt(path), path, m_deviceId, taskId, platform);
    task->mPath = path;
    // With ReturnIt, an equal active task's id is returned and that task is not restarted.
    return AddAndSend(std::move(task), send, &m_pending, WhenActive::ReturnIt);
}

// A load result for another device is ignored; true is returned either way.
bool Music::Handle(const ResponseMusicLoadResultMsg* msg) {
    if (msg->deviceId == m_deviceId) {
        m_musicLoaded = msg->loaded;
    }
    return true;
}

bool Music::Handle(const ResponseRingLoadResultMsg* msg) {
    if (msg->deviceId == m_deviceId) {
        m_ringLoaded = msg->loaded;
    }
    return true;
}

// Take removes the id, so only the first question about an upload is answered here; false is
// returned only when this module answered, and true for ids it never sent.
bool Music::Handle(const RequestExistActionMsg* msg) {
    WaitForDeviceRequests();  // the question may come before the request id is kept
    if (!m_pending.Take(msg->requestId)) {
        return true;
    }
    AnswerExistAction(msg->requestId);
    return false;
}

// --- VideoModel ------------------------------------------------------------------------

VideoModel::VideoModel(const std::wstring& deviceId) : DeviceTaskModule(eResType_Video, deviceId) {
    SetAvailable(true);
}

VideoModel::~VideoModel() { SetAvailable(false); }

// Same ownership rule as Music::RunTask: the task is freed on return, and a null task gives 0.
int32_t VideoModel::RunTask(DownloadTask* task, int32_t /*taskType*/) {
    std::unique_ptr<DownloadTask> taken(task);
    if (!taken) {
        return 0;
    }
    return Upload(taken->mTaskId, taken->mLocalPath, taken->mPlatform, false);
}

int32_t VideoModel::StartTask(BaseTask* task, int32_t /*lastResultCode*/) {
    if (task == nullptr) {
        return 0;
    }
    // A video restart always resends the task's first file.
    Upload(task->mTaskId, FirstFile(task), task->mPlatform, true);
    return 0;
}

// Unlike music, no load is requested here; each request carries the current m_videoLoaded value.
int32_t VideoModel::Upload(int32_t taskId, const std::wstring& path, int32_t platform, bool restart) {
    auto send = [&] {
        RequestAddVideoMsg add;
        add.deviceId = m_deviceId;
        add.filePath = path;
        add.loaded = m_videoLoaded;
        add.GetData();
        return add.requestId;
    };
    if (restart) {
        SendAndStore(taskId, send, &m_pending);
        return taskId;
    }
    auto task = std::make_unique<VideoImportTask>();
    FillUpload(*task, FileNameNoExt(path), path, m_deviceId, taskId, platform);
    return AddAndSend(std::move(task), send, &m_pending, WhenActive::ReturnIt);
}

bool VideoModel::Handle(const ResponseLoadVideoMsg* msg) {
    if (msg->deviceId == m_deviceId) {
        m_videoLoaded = msg->loaded;
    }
    return true;
}

// Uses the same one-shot Take as music, so a later question about the same id returns true
// unanswered.
bool VideoModel::Handle(const RequestExistActionMsg* msg) {
    WaitForDeviceRequests();  // the question may come before the request id is kept
    if (!m_pending.Take(msg->requestId)) {
        return true;
    }
    AnswerExistAction(msg->requestId);
    return false;
}

// --- CPhoto ----------------------------------------------------------------------------

CPhoto::CPhoto(const std::wstring& deviceId) : DeviceTaskModule(eResType_Photo, deviceId) { SetAvailable(true); }

CPhoto::~CPhoto() { SetAvailable(false); }

// Asks synchronously, caches the answer in m_deviceType under m_lock, and also returns it so the
// caller uses exactly the value it asked for.
int32_t CPhoto::AskDeviceType() {
    RequestDeviceTypeMsg type;
    type.deviceId = m_deviceId;
    type.GetData();
    std::lock_guard<std::mutex> hold(m_lock);
    m_deviceType = type.deviceType;
    return type.deviceType;
}

// The group id and load flag are copied under m_lock because the handlers below set them; with
// deviceType 0, neither a group id nor a group name is sent. The message's reserved1 serves as the
// request id.
int32_t CPhoto::SendPhoto(const std::wstring& path, int32_t deviceType) {
    QuilletRequestAddPhotosMsg add;
    add.deviceId = m_deviceId;
    add.kind = 3;
    add.filePath = path;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (deviceType != 0 && !m_groupId.empty()) {
            add.groupId = m_groupId;
        }
        add.loaded = m_photoLoaded;
    }
    if (deviceType != 0) {
        // The group name is a string looked up by the key PhotoGroupName through BaseUI.
        add.groupName = BaseUI::LoadStringW(L"PhotoGroupName");
    }
    add.GetData();
    return add.reserved1;
}

int32_t CPhoto::StartTask(BaseTask* task, int32_t /*lastResultCode*/) {
    if (task == nullptr) {
        return 0;
    }
    // The device type is asked again before each restart, so the group fields follow the device's
    // current answer.
    int32_t deviceType = AskDeviceType();
    auto* photo = dynamic_cast<CPhotoTask*>(task);
    std::wstring path = photo != nullptr ? photo->mPath : FirstFile(task);
    // No pending list is passed, so only the controller stores the request id of a photo upload.
    SendAndStore(
        task->mTaskId, [&] { return SendPhoto(path, deviceType); }, nullptr);
    return 0;
}

int32_t CPhoto::RunTask(DownloadTask* task, int32_t /*taskType*/) {
    std::unique_ptr<DownloadTask> taken(task);
    // Only photo downloads are taken; anything else is freed and gives 0.
    if (!taken || taken->mResType != eResType_Photo) {
        return 0;
    }
    int32_t deviceType = AskDeviceType();  // asked again before every new task
    auto photo = std::make_unique<CPhotoTask>();
    const std::wstring path = taken->mLocalPath;
    // The download's own name is used when it has one, otherwise the file name without extension.
    FillUpload(*photo, taken->mName.empty() ? FileNameNoExt(path) : taken->mName, path, m_deviceId, taken->mTaskId,
               taken->mPlatform);
    photo->mPath = path;
    // With RestartIfFailed, a repeated photo whose equal task had failed restarts that task
    // instead of adding a new one.
    return AddAndSend(
        std::move(photo), [&] { return SendPhoto(path, deviceType); }, nullptr, WhenActive::RestartIfFailed);
}

// The group id is replaced under m_lock only for this module's device; the next SendPhoto picks it
// up.
bool CPhoto::Handle(const ResponseTeskPhotoGroupIDMsg* msg) {
    if (msg->deviceId == m_deviceId) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_groupId = msg->groupId;
    }
    return true;
}

// Written under m_lock, where SendPhoto reads it.
bool CPhoto::Handle(const ResponsePhotoLoadMsg* msg) {
    if (msg->deviceId == m_deviceId) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_photoLoaded = msg->loaded;
    }
    return true;
}

// --- CommonFile ------------------------------------------------------------------------

CommonFile::CommonFile(const std::wstring& deviceId) : DeviceTaskModule(eResType_File, deviceId) { SetAvailable(true); }

CommonFile::~CommonFile() { SetAvailable(false); }

int32_t CommonFile::StartTask(BaseTask* task, int32_t /*lastResultCode*/) {
    // The id comes from the controller's equal active task, not from task->mTaskId; with no such
    // task (id below 1) nothing is sent.
    int32_t id = mController->FindSameTask(task);
    if (id < 1) {
        return 0;
    }
    auto* file = dynamic_cast<CCommonFileTask*>(task);
    // Prefers the first of the task's mPaths, otherwise its first file.
    std::wstring path = file != nullptr && !file->mPaths.empty() ? file->mPaths.front() : FirstFile(task);
    SendAndStore(
        id, [&] { return SendFiles(m_deviceId, path); }, &m_pending);
    return 0;
}

int32_t CommonFile::RunTask(DownloadTask* task, int32_t /*taskType*/) {
    std::unique_ptr<DownloadTask> taken(task);
    // Both folder and file downloads are accepted; a folder goes out as a single path in the
    // request.
    if (!taken || (taken->mResType != eResType_Folder && taken->mResType != eResType_File)) {
        return 0;
    }
    const std::wstring path = taken->mLocalPath;
    auto file = std::make_unique<CCommonFileTask>(taken->mResType);
    FillUpload(*file, FileNameNoExt(path), path, m_deviceId, taken->mTaskId, taken->mPlatform);
    // mPaths holds just this path, which is what CCommonFileTask::IsSame compares.
    file->mPaths = {path};
    return AddAndSend(
        std::move(file), [&] { return SendFiles(m_deviceId, path); }, &m_pending, WhenActive::RestartIfFailed);
}

bool CommonFile::Handle(const RequestExistActionMsg* msg) {
    // A folder asks once per existing file: the id stays for the later questions.
    WaitForDeviceRequests();
    // Because Contains keeps the id, this handler never removes it from m_pending, and every later
    // question with the same id is answered too.
    if (!m_pending.Contains(msg->requestId)) {
        return true;
    }
    AnswerExistAction(msg->requestId);
    return false;
}
