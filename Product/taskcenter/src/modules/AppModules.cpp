/*
 * Turns downloaded files into install, e-book and theme tasks for one device, registers each with
 * the controller and sends the device the matching request. Each RunTask takes ownership of a
 * DownloadTask and builds a task from its fields. An equal task found by FindSameTask is reused;
 * otherwise a new one is added and kept. E-book and theme work takes two steps: a question goes to
 * the device while the module's own lock is held and an entry is recorded, then the Handle for the
 * answer removes that entry and starts the upload or import. Install requests are sent under
 * DeviceRequestLock.
 */
#include "taskcenter/modules/AppModules.h"

#include "hesper/CStrOperation.h"
#include "marrix/BaseUI.h"
#include "marrix/CommonToast.h"
#include "ovlin/ReadWriteConfig.h"
#include "taskcenter/modules/DeviceRequestLock.h"

using namespace module_steps;

namespace {
// Action type of the application-list load; a completed answer of this kind triggers the
// follow-ups in ApplicationModel and EBook.
constexpr int32_t kAppActionLoadList = 0;
constexpr int32_t kToastResultKind = 2;
}  // namespace

// Maps the configured setting to the code sent to the device: 0 gives 0, 1 gives 2, and any other
// value, such as 2 or -1, gives 1.
int32_t InstallPositionCode(int setting) {
    if (setting == 0) {
        return 0;
    }
    return setting == 1 ? 2 : 1;
}

// --- Task objects ----------------------------------------------------------------------

bool InstallTask::IsSame(const BaseTask* other) const {
    // Adds a case-insensitive package-path check to the base comparison, so C:\X.pkg and c:\x.PKG
    // count as one install task.
    auto* install = dynamic_cast<const InstallTask*>(other);
    return install != nullptr && BaseTask::IsSame(other) &&
           CStrOperation::CompareUnCase(install->mPackagePath, mPackagePath) == 0;
}

// The path counts too: two different books are never one task.
bool EBookTask::IsSame(const BaseTask* other) const {
    // Compares the fields directly rather than through BaseTask::IsSame, and the path comparison
    // is case-sensitive.
    auto* book = dynamic_cast<const EBookTask*>(other);
    return book != nullptr && book->mTaskType == mTaskType && book->mResType == mResType &&
           book->mPlatform == mPlatform && book->mDeviceType == mDeviceType && book->mDeviceID == mDeviceID &&
           book->mTaskId == mTaskId && book->mPath == mPath;
}

// Only the path decides, so two theme tasks for the same file are one task whatever their device
// or task id.
bool CThemeTask::IsSame(const BaseTask* other) const {
    auto* theme = dynamic_cast<const CThemeTask*>(other);
    return theme != nullptr && theme->mPath == mPath;
}

// --- ApplicationModel ------------------------------------------------------------------

ApplicationModel::ApplicationModel(const std::wstring& deviceId) : DeviceTaskModule(eResType_App, deviceId) {
    SetAvailable(true);
    // Asks the device to load its application list at once; the completed answer arrives in
    // Handle(ResponseApplicationStatusMsg).
    RequestLoadApplicationMsg load;
    load.deviceId = m_deviceId;
    load.option1 = true;
    load.option2 = true;
    load.GetData();
}

ApplicationModel::~ApplicationModel() { SetAvailable(false); }

int32_t ApplicationModel::StartTask(BaseTask* task, int32_t lastResultCode) {
    if (task == nullptr) {
        return -1;
    }
    if (task->mTaskType != eTaskType_Install) {
        // A programming error of the caller; the task is not started, the program goes on.
        return Unsupported(L"ApplicationModel", L"StartTask");
    }
    // Guards against a task whose type says install but whose object is not an InstallTask.
    auto* install = dynamic_cast<InstallTask*>(task);
    if (install == nullptr) {
        return -1;
    }
    // The request id is stored before any answer about it can be looked up.
    AutoCSLock registering(DeviceRequestLock());
    RequestInstallApplicationMsg request;
    request.deviceId = task->mDeviceID;
    request.filePath = install->mPackagePath;
    // The position is read from the configuration at restart time, so a setting changed since the
    // first attempt applies.
    request.position = InstallPositionCode(ReadWriteConfig::GetInstance()->GetInstallPosition());
    request.lastResult = lastResultCode;
    request.isMatched = task->mMatchOver;
    request.isRestart = true;
    request.GetData();
    StoreRequestId(mController, task->mTaskId, request.requestId);
    // Returns the request id, whereas Install returns the controller's task id.
    return request.requestId;
}

int32_t ApplicationModel::RunTask(DownloadTask* task, int32_t taskType) {
    // Takes ownership of task in every case: it is deleted here when refused, and otherwise
    // Install frees it.
    if (task == nullptr || taskType != eTaskType_Install) {
        delete task;
        return 0;
    }
    return Install(task, ReadWriteConfig::GetInstance()->GetInstallPosition());
}

std::pair<int32_t, int32_t> ApplicationModel::DeviceFacts() {
    {
        std::lock_guard<std::mutex> hold(m_cacheLock);
        auto it = m_cache.find(m_deviceId);
        if (it != m_cache.end()) {
            return it->second;
        }
    }
    // The cache lock is not held during the device query, so two callers that miss together both
    // ask and the later store overwrites the earlier one.
    RequestDeviceInfoCacheMsg info;
    info.deviceId = m_deviceId;
    info.GetData();
    std::pair<int32_t, int32_t> facts(info.info.detail.deviceType, info.info.detail.platform);
    std::lock_guard<std::mutex> hold(m_cacheLock);
    m_cache[m_deviceId] = facts;
    return facts;
}

int32_t ApplicationModel::Install(DownloadTask* task, int setting) {
    // The DownloadTask is freed on every return from here; only its fields are copied into the
    // install task.
    std::unique_ptr<DownloadTask> taken(task);
    if (!taken) {
        return 0;
    }
    auto install = std::make_unique<InstallTask>();
    const std::wstring& path = taken->mLocalPath;
    install->mName = FileNameNoExt(path);
    install->mMatchOver = taken->mMatchOver;
    auto [deviceType, platform] = DeviceFacts();
    install->mDeviceType = deviceType;
    install->mPlatform = platform;
    install->mFileSize = FileSize(path);
    install->mPackagePath = path;
    install->mFiles = {path};
    if (!taken->mPreviewPath.empty()) {
        install->mPreviewPath = taken->mPreviewPath;
    }
    install->mDeviceID = m_deviceId;
    install->mTaskId = taken->mTaskId;

    int32_t id = mController->FindSameTask(install.get());
    // An equal task already registered is restarted through the UI instead of being added twice;
    // its id is returned and the new object is dropped.
    if (id > 0) {
        RequestStartTaskMsg start;
        start.taskId = id;
        start.PostToUI();
        return id;
    }
    // The task is registered first, so a refused task never reaches the device, and
    // its request id is stored before the device can report on it.
    id = mController->AddModuleTask(install.get(), nullptr);
    if (id <= 0) {
        return 0;
    }
    // The raw pointer is taken before the move, because install is empty afterwards.
    InstallTask* kept = install.get();
    Keep(std::move(install));
    AutoCSLock registering(DeviceRequestLock());
    RequestInstallApplicationMsg request;
    request.deviceId = m_deviceId;
    request.filePath = path;
    request.position = InstallPositionCode(setting);
    request.isMatched = kept->mMatchOver;
    // isRestart false and lastResult -1 mark a first attempt, in contrast to StartTask.
    request.isRestart = false;
    request.lastResult = -1;
    request.GetData();
    StoreRequestId(mController, id, request.requestId);
    return id;
}

bool ApplicationModel::Handle(RequestClassExistUIMsg* msg) {
    // Sets exists only on a match and never clears it, so a match by any one module that handles
    // the message still stands.
    if (msg->module == static_cast<const void*>(this)) {
        msg->exists = true;
    }
    return true;
}

bool ApplicationModel::Handle(const ResponseApplicationStatusMsg* msg) {
    // Answers for other devices, other actions or unfinished states are ignored, so the follow-up
    // request goes out only after this device's list has finished loading.
    if (msg->deviceId == m_deviceId && msg->actionType == kAppActionLoadList && msg->status == eTaskState_Completed) {
        RequestInstallLumiskspaceMsg install;
        install.deviceId = m_deviceId;
        install.GetData();
    }
    return true;
}

// Nothing in the program asks for deb identifiers, so no answer has a package waiting.
bool ApplicationModel::Handle(const ResponseGetDebIdentifiersMsg* /*msg*/) { return true; }

// --- EBook -----------------------------------------------------------------------------

EBook::EBook(const std::wstring& deviceId) : DeviceTaskModule(eResType_EBook, deviceId) { SetAvailable(true); }

EBook::~EBook() { SetAvailable(false); }

size_t EBook::PendingChecks() {
    AutoCSLock hold(*this);
    return m_pending.size();
}

void EBook::CheckReader(int32_t taskId, const std::wstring& path) {
    // Held across the question, so its answer finds the entry.
    AutoCSLock hold(*this);
    RequestLumiskReaderInstallStatusMsg status;
    status.deviceId = m_deviceId;
    status.GetData();
    // Entries are keyed by request id, so two checks of one path are both kept, each with its own
    // task id.
    m_pending[status.requestId] = {path, taskId};
}

int32_t EBook::UploadByReader(int32_t taskId, const std::wstring& path) {
    SendAndStore(
        taskId,
        [&] {
            RequestUpLoadLocalEBookMsg upload;
            upload.deviceId = m_deviceId;
            upload.filePath = path;
            upload.GetData();
            return upload.requestId;
        },
        nullptr);
    // Returns taskId whatever the send produced.
    return taskId;
}

int32_t EBook::UploadToStorage(const std::wstring& path, int32_t taskId) {
    SendAndStore(
        taskId, [&] { return SendFiles(m_deviceId, path); }, nullptr);
    return taskId;
}

bool EBook::Handle(const ResponseLumiskReaderInstallStatusMsg* msg) {
    if (msg->deviceId != m_deviceId) {
        return true;
    }
    std::pair<std::wstring, int32_t> entry;
    {
        AutoCSLock hold(*this);
        auto it = m_pending.find(msg->requestId);
        if (it == m_pending.end()) {
            return true;
        }
        entry = it->second;
        m_pending.erase(it);  // each answer is used once
    }
    // The upload runs after the lock is released; the two calls take task id and path in opposite
    // orders, matching their signatures.
    if (msg->installed) {
        UploadByReader(entry.second, entry.first);
    } else {
        UploadToStorage(entry.first, entry.second);
    }
    return true;
}

int32_t EBook::StartTask(BaseTask* task, int32_t /*lastResultCode*/) {
    if (task == nullptr) {
        return 0;
    }
    auto* book = dynamic_cast<EBookTask*>(task);
    // A task that is not an EBookTask falls back to its first file.
    std::wstring path = book != nullptr ? book->mPath : FirstFile(task);
    int32_t id = mController->FindSameTask(task);
    if (id > 0) {
        // The reader check decides the one upload of a restart.
        CheckReader(id, path);
        return 0;
    }
    // A refused task (id <= 0) gets no reader check.
    id = mController->AddModuleTask(task, nullptr);
    if (id > 0) {
        CheckReader(id, path);
    }
    // Always returns 0, unlike RunTask, which returns the task id.
    return 0;
}

int32_t EBook::RunTask(DownloadTask* task, int32_t /*taskType*/) {
    std::unique_ptr<DownloadTask> taken(task);
    if (!taken) {
        return 0;
    }
    const std::wstring& path = taken->mLocalPath;
    auto book = std::make_unique<EBookTask>();
    book->mName = FileNameNoExt(path);
    book->mFileSize = FileSize(path);
    book->mPath = path;
    book->mDeviceID = m_deviceId;
    book->mTaskId = taken->mTaskId;
    book->mPlatform = taken->mPlatform;
    book->mFiles = {path};
    int32_t id = mController->FindSameTask(book.get());
    // A duplicate re-checks the reader under the existing id, and the new object is freed on
    // return.
    if (id > 0) {
        CheckReader(id, path);
        return id;
    }
    id = mController->AddModuleTask(book.get(), nullptr);
    if (id > 0) {
        Keep(std::move(book));
        CheckReader(id, path);
    }
    return id;
}

bool EBook::Handle(const ResponseApplicationStatusMsg* msg) {
    if (msg->deviceId == m_deviceId && msg->actionType == kAppActionLoadList && msg->status == eTaskState_Completed) {
        m_appListLoaded = true;
    }
    return true;
}

bool EBook::Handle(RequestCheckAppLoadStatus* msg) {
    if (msg->deviceId != m_deviceId) {
        return true;
    }
    // Works both ways: a message reporting loaded records it, and a later message reporting not
    // loaded is switched to loaded once the flag is set.
    if (msg->loaded) {
        m_appListLoaded = true;
    } else if (m_appListLoaded) {
        msg->loaded = true;
    }
    return true;
}

// --- Theme -----------------------------------------------------------------------------

Theme::Theme(const std::wstring& deviceId) : DeviceTaskModule(eResType_Theme, deviceId) { SetAvailable(true); }

Theme::~Theme() { SetAvailable(false); }

size_t Theme::PendingChecks() {
    AutoCSLock hold(*this);
    return m_pending.size();
}

void Theme::CheckTheme(int32_t taskId, const std::wstring& path) {
    // Held across the question, so its answer finds the entry.
    AutoCSLock hold(*this);
    m_pending.emplace(path, taskId);  // a pending check of the path stays as it is
    // The request is sent even when the path already had an entry, so the first answer goes to the
    // earlier task id and the second finds no entry and is dropped.
    RequestIsThemeZipAndInstallAppMsg check;
    check.filePath = path;
    check.deviceId = m_deviceId;
    check.GetData();
}

int32_t Theme::StartTask(BaseTask* task, int32_t /*lastResultCode*/) {
    if (task == nullptr) {
        return 0;
    }
    auto* theme = dynamic_cast<CThemeTask*>(task);
    // Uses the task's own mTaskId as the check key, without asking the controller for a matching
    // or new id.
    CheckTheme(task->mTaskId, theme != nullptr ? theme->mPath : FirstFile(task));
    return 0;
}

int32_t Theme::RunTask(DownloadTask* task, int32_t /*taskType*/) {
    std::unique_ptr<DownloadTask> taken(task);
    // Downloads of any other resource type are freed and ignored.
    if (!taken || taken->mResType != eResType_Theme) {
        return 0;
    }
    const std::wstring& path = taken->mLocalPath;
    auto theme = std::make_unique<CThemeTask>();
    theme->mPlatform = taken->mPlatform;
    theme->mTaskId = taken->mTaskId;
    theme->mDeviceID = m_deviceId;
    // A blank download name falls back to the file name without its extension.
    theme->mName = taken->mName.empty() ? FileNameNoExt(path) : taken->mName;
    theme->mFileSize = FileSize(path);
    theme->mPath = path;
    theme->mFiles = {path};
    theme->mTaskType = eTaskType_ThemeImport;
    int32_t id = mController->FindSameTask(theme.get());
    if (id > 0) {
        // An equal task already registered is restarted through RestartWhenFailed, and the new
        // object is freed on return.
        RestartWhenFailed(id);
        return id;
    }
    id = mController->AddModuleTask(theme.get(), nullptr);
    if (id <= 0) {
        return id;  // refused: nothing is asked of the device
    }
    Keep(std::move(theme));
    CheckTheme(id, path);
    return id;
}

int32_t Theme::UploadToStorage(int32_t taskId, const std::wstring& path) {
    SendAndStore(
        taskId, [&] { return SendFiles(m_deviceId, path); }, nullptr);
    return taskId;
}

bool Theme::Handle(const ResponseIsThemeZipAndInstallAppMsg* msg) {
    if (msg->deviceId != m_deviceId) {
        return true;
    }
    int32_t taskId = 0;
    {
        AutoCSLock hold(*this);
        // Answers are matched by file path, so one answer must carry the same path text that
        // CheckTheme stored.
        auto it = m_pending.find(msg->filePath);
        if (it == m_pending.end()) {
            return true;
        }
        taskId = it->second;
        m_pending.erase(it);
    }
    // A file that is not a theme archive is sent to storage as an ordinary file; otherwise a theme
    // import is requested.
    if (!msg->isThemeZip) {
        UploadToStorage(taskId, msg->filePath);
        return true;
    }
    SendAndStore(
        taskId,
        [&] {
            RequestThemeImportMsg import;
            import.filePath = msg->filePath;
            import.deviceId = m_deviceId;
            import.GetData();
            return import.requestId;
        },
        nullptr);
    return true;
}

bool Theme::Handle(const ResponseThemeREPEATMsg* msg) {
    if (msg->deviceId == m_deviceId) {
        // The notice is shown only for answers about this module's device.
        CommonToast::Show(BaseUI::LoadStringW(L"UploadTheme_REPEAT"), kToastResultKind, nullptr, nullptr);
    }
    return true;
}
