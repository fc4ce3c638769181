// The modules that hold a two-step dialogue with the device libraries: apps (install
// with the user's install position), e-books (through the maker's reader app when the
// device has it, else to storage) and themes (imported when the device says the file
// is a theme package, else uploaded as a plain file).
#pragma once
#include <map>
#include <utility>

#include "taskcenter/modules/MediaModules.h"

class InstallTask : public BaseTask {
public:
    InstallTask() {
        mTaskType = eTaskType_Install;
        mResType = eResType_App;
    }
    bool IsSame(const BaseTask* other) const override;
    std::wstring mPackagePath;
    int32_t mValue = 1;
};

class EBookTask : public BaseTask {
public:
    EBookTask() {
        mTaskType = eTaskType_Upload;
        mResType = eResType_EBook;
    }
    bool IsSame(const BaseTask* other) const override;
    std::wstring mPath;
};

class CThemeTask : public BaseTask {
public:
    CThemeTask() {
        mTaskType = eTaskType_Upload;
        mResType = eResType_Theme;
    }
    bool IsSame(const BaseTask* other) const override;
    std::wstring mPath;
    int32_t mValue = -1;
    bool mFlag = false;
};

// Install position code of RequestInstallApplicationMsg for the user's setting.
int32_t InstallPositionCode(int setting);

class ApplicationModel : public DeviceTaskModule,
                         public BaseGetData<RequestClassExistUIMsg>,
                         public BaseHandler<ResponseApplicationStatusMsg>,
                         public BaseHandler<ResponseGetDebIdentifiersMsg> {
public:
    explicit ApplicationModel(const std::wstring& deviceId);
    ~ApplicationModel() override;

    int32_t StartTask(BaseTask* task, int32_t lastResultCode) override;
    int32_t RunTask(DownloadTask* task, int32_t taskType) override;
    // Installs a package; takes the task object. The task id, or 0.
    int32_t Install(DownloadTask* task, int setting);

    using BaseGetData<RequestClassExistUIMsg>::Handle;
    bool Handle(RequestClassExistUIMsg* msg) override;
    bool Handle(const ResponseApplicationStatusMsg* msg) override;
    bool Handle(const ResponseGetDebIdentifiersMsg* msg) override;

private:
    std::pair<int32_t, int32_t> DeviceFacts();  // (device type, platform)

    std::mutex m_cacheLock;
    std::map<std::wstring, std::pair<int32_t, int32_t>> m_cache;
};

class EBook : public DeviceTaskModule,
              public BaseCSLock,
              public BaseHandler<ResponseLumiskReaderInstallStatusMsg>,
              public BaseHandler<ResponseApplicationStatusMsg>,
              public BaseGetData<RequestCheckAppLoadStatus> {
public:
    explicit EBook(const std::wstring& deviceId);
    ~EBook() override;

    int32_t StartTask(BaseTask* task, int32_t lastResultCode) override;
    int32_t RunTask(DownloadTask* task, int32_t taskType) override;

    void CheckReader(int32_t taskId, const std::wstring& path);
    int32_t UploadByReader(int32_t taskId, const std::wstring& path);
    int32_t UploadToStorage(const std::wstring& path, int32_t taskId);

    bool Handle(const ResponseLumiskReaderInstallStatusMsg* msg) override;
    bool Handle(const ResponseApplicationStatusMsg* msg) override;
    using BaseGetData<RequestCheckAppLoadStatus>::Handle;
    bool Handle(RequestCheckAppLoadStatus* msg) override;

    bool AppListLoaded() const { return m_appListLoaded; }
    size_t PendingChecks();

private:
    std::map<int32_t, std::pair<std::wstring, int32_t>> m_pending;  // request id -> (path, task id)
    std::atomic<bool> m_appListLoaded{false};
};

class Theme : public DeviceTaskModule,
              public BaseCSLock,
              public BaseHandler<ResponseIsThemeZipAndInstallAppMsg>,
              public BaseHandler<ResponseThemeREPEATMsg> {
public:
    explicit Theme(const std::wstring& deviceId);
    ~Theme() override;

    int32_t StartTask(BaseTask* task, int32_t lastResultCode) override;
    int32_t RunTask(DownloadTask* task, int32_t taskType) override;
    int32_t UploadToStorage(int32_t taskId, const std::wstring& path);

    bool Handle(const ResponseIsThemeZipAndInstallAppMsg* msg) override;
    bool Handle(const ResponseThemeREPEATMsg* msg) override;

    size_t PendingChecks();

private:
    void CheckTheme(int32_t taskId, const std::wstring& path);

    std::map<std::wstring, int32_t> m_pending;  // path -> task id
};
