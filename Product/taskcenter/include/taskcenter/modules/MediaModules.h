// The simple upload modules of a device: music, video, photo and plain files (and
// folders). Each turns a file into a task of the task centre and into one device
// request, stores the request id on the task, and answers the device libraries'
// question what to do with a file that exists on the device, for its own requests.
//
// What a request works on (path, task id, platform, whether it is a restart) travels
// with the request as arguments, never through fields of the module, because a
// module is called from several threads at once (start workers, execute workers, the
// user-interface thread).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "messages/Messages.h"
#include "taskcenter/BaseTask.h"

// Request ids of a module's own uploads that may still ask whether to overwrite.
class PendingRequestIds {
public:
    void Add(int32_t requestId);
    bool Contains(int32_t requestId);
    // Takes the id out; false when it was not there.
    bool Take(int32_t requestId);

private:
    std::mutex m_lock;
    std::vector<int32_t> m_ids;
};

// The part all modules of a device share: the device id the requests carry, and the
// task objects the module made. A module owns its task objects; when it goes (its
// device disconnected) they leave the controller's active tasks and are freed, so no
// active task outlives the module that made it.
class DeviceTaskModule : public BaseTaskModule {
public:
    DeviceTaskModule(int32_t moduleType, const std::wstring& deviceId);
    ~DeviceTaskModule() override;

    const std::wstring& DeviceId() const { return m_deviceId; }

protected:
    // Sends a device request (send gives its request id) and stores the id on the task,
    // holding the request lock so no answer overtakes it; pending keeps the id for the
    // exist question when given.
    void SendAndStore(int32_t taskId, const std::function<int32_t()>& send, PendingRequestIds* pending);
    // What a module does when the file is an active task already.
    enum class WhenActive { ReturnIt, RestartIfFailed };
    // The upload step of a new task: an equal active task is returned (or restarted when
    // it failed); otherwise the task is registered, then its request sent. The task id,
    // or 0 or less when the controller refused it (then nothing is sent).
    int32_t AddAndSend(std::unique_ptr<BaseTask> task, const std::function<int32_t()>& send, PendingRequestIds* pending,
                       WhenActive whenActive);
    // Takes a task the controller accepted; the controller's active list only points at
    // it, so it lives until the module goes.
    void Keep(std::unique_ptr<BaseTask> task);

    const std::wstring m_deviceId;

private:
    std::mutex m_tasksLock;
    std::vector<std::unique_ptr<BaseTask>> m_tasks;
};

// Frees the task objects of modules that went; only when no worker of the controller
// runs (the controller's end, or the module manager's end without a controller).
void FreeRetiredModuleTasks();

// --- Task objects -----------------------------------------------------------------

class AddTask : public BaseTask {
public:
    AddTask() {
        mTaskType = eTaskType_Upload;
        mResType = eResType_Music;
    }
    std::wstring mPath;
};

class VideoImportTask : public BaseTask {
public:
    VideoImportTask() {
        mTaskType = eTaskType_Upload;
        mResType = eResType_Video;
    }
    bool IsSame(const BaseTask* other) const override;
    std::wstring mText;  // never filled
};

class CPhotoTask : public BaseTask {
public:
    CPhotoTask() {
        mTaskType = eTaskType_Upload;
        mResType = eResType_Photo;
    }
    bool IsSame(const BaseTask* other) const override;
    std::wstring mPath;
    int32_t mValue = -1;
    bool mFlag = false;
};

class CCommonFileTask : public BaseTask {
public:
    explicit CCommonFileTask(int32_t resType) {
        mTaskType = eTaskType_Upload;
        mResType = resType;
    }
    bool IsSame(const BaseTask* other) const override;
    std::vector<std::wstring> mPaths;  // one entry
    int32_t mValue = -1;
};

// --- Modules ----------------------------------------------------------------------

class Music : public DeviceTaskModule,
              public BaseHandler<ResponseMusicLoadResultMsg>,
              public BaseHandler<ResponseRingLoadResultMsg>,
              public BaseHandler<RequestExistActionMsg> {
public:
    explicit Music(const std::wstring& deviceId);
    ~Music() override;

    int32_t StartTask(BaseTask* task, int32_t lastResultCode) override;
    int32_t RunTask(DownloadTask* task, int32_t taskType) override;

    bool Handle(const ResponseMusicLoadResultMsg* msg) override;
    bool Handle(const ResponseRingLoadResultMsg* msg) override;
    bool Handle(const RequestExistActionMsg* msg) override;

    bool MusicLoaded() const { return m_musicLoaded; }
    bool RingLoaded() const { return m_ringLoaded; }

private:
    int32_t Upload(int32_t taskId, const std::wstring& path, int32_t platform, bool restart);
    void LoadMusic();

    std::atomic<bool> m_musicLoaded{false};
    std::atomic<bool> m_ringLoaded{false};
    PendingRequestIds m_pending;
};

class VideoModel : public DeviceTaskModule,
                   public BaseHandler<ResponseLoadVideoMsg>,
                   public BaseHandler<RequestExistActionMsg> {
public:
    explicit VideoModel(const std::wstring& deviceId);
    ~VideoModel() override;

    int32_t StartTask(BaseTask* task, int32_t lastResultCode) override;
    int32_t RunTask(DownloadTask* task, int32_t taskType) override;

    bool Handle(const ResponseLoadVideoMsg* msg) override;
    bool Handle(const RequestExistActionMsg* msg) override;

private:
    int32_t Upload(int32_t taskId, const std::wstring& path, int32_t platform, bool restart);

    std::atomic<bool> m_videoLoaded{false};
    PendingRequestIds m_pending;
};

class CPhoto : public DeviceTaskModule,
               public BaseHandler<ResponseTeskPhotoGroupIDMsg>,
               public BaseHandler<ResponsePhotoLoadMsg> {
public:
    explicit CPhoto(const std::wstring& deviceId);
    ~CPhoto() override;

    int32_t StartTask(BaseTask* task, int32_t lastResultCode) override;
    int32_t RunTask(DownloadTask* task, int32_t taskType) override;

    bool Handle(const ResponseTeskPhotoGroupIDMsg* msg) override;
    bool Handle(const ResponsePhotoLoadMsg* msg) override;

private:
    int32_t AskDeviceType();
    int32_t SendPhoto(const std::wstring& path, int32_t deviceType);

    std::mutex m_lock;  // the fields below change on the device libraries' threads
    int32_t m_deviceType = 0;
    bool m_photoLoaded = false;
    std::string m_groupId;
};

class CommonFile : public DeviceTaskModule, public BaseHandler<RequestExistActionMsg> {
public:
    explicit CommonFile(const std::wstring& deviceId);
    ~CommonFile() override;

    int32_t StartTask(BaseTask* task, int32_t lastResultCode) override;
    int32_t RunTask(DownloadTask* task, int32_t taskType) override;

    bool Handle(const RequestExistActionMsg* msg) override;

private:
    PendingRequestIds m_pending;
};

// --- Shared steps ----------------------------------------------------------------

namespace module_steps {
std::wstring FileNameNoExt(const std::wstring& path);
int64_t FileSize(const std::wstring& path);
// Answers the exist question for requestId with action 2, through the window.
void AnswerExistAction(int32_t requestId);
// When the task has failed, asks the controller (through the window) to start it again.
void RestartWhenFailed(int32_t taskId);
// Stores a device request id on a task; -1 (not started) is not stored.
void StoreRequestId(TaskModuleManager* controller, int32_t taskId, int32_t requestId);
// Sends a file or folder to the device's storage; the request id, or -1.
int32_t SendFiles(const std::wstring& deviceId, const std::wstring& path);
// The first file of a task (the one a module's own task uploads), or empty.
std::wstring FirstFile(const BaseTask* task);
// Logs a call that a module does not support; the task is then not started.
int32_t Unsupported(const wchar_t* module, const wchar_t* call);
}  // namespace module_steps
