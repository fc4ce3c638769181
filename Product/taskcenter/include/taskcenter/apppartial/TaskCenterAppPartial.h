// The install side of the task centre: follows install tasks (task type 4) on the
// device. The device libraries report an install's states and its outcome; this
// partial moves the task, completes it with a toast, or fails it with the result
// text; it pauses and removes install tasks for the task panel, asking the device to
// cancel a running install first.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "messages/Messages.h"

class TaskCenterDataListPartial;
class TaskCenterController;

class TaskCenterAppPartial : public BaseHandler<RequestRemoveRunningTaskMsg>,
                             public BaseHandler<RequestPauseTaskMsg>,
                             public BaseHandler<ResponseStatusMsg>,
                             public BaseHandler<ResponseApplicationStatusMsg>,
                             public BaseHandler<ResponseParseOneAppFileInfoMsg>,
                             public BaseHandler<ResponseAppRecommendedInstallingMsg>,
                             public BaseHandler<ResponseAppRecommendedInstalledMsg> {
public:
    TaskCenterAppPartial(TaskCenterDataListPartial* dataList, TaskCenterController* controller);
    ~TaskCenterAppPartial() override;

    bool Handle(const RequestRemoveRunningTaskMsg* msg) override;
    bool Handle(const RequestPauseTaskMsg* msg) override;
    bool Handle(const ResponseStatusMsg* msg) override;
    bool Handle(const ResponseApplicationStatusMsg* msg) override;
    bool Handle(const ResponseParseOneAppFileInfoMsg* msg) override;
    bool Handle(const ResponseAppRecommendedInstallingMsg* msg) override;
    bool Handle(const ResponseAppRecommendedInstalledMsg* msg) override;

    bool IsRecommendedInstall(int32_t requestId);

private:
    // The install task (task type 4) that holds the request id; false when none.
    bool FindInstall(int32_t requestId, TaskItem& copy);
    // Sets the install's state; by request id only when no other task holds that id.
    void SetInstallState(const TaskItem& install, int32_t state, int32_t resultCode, bool errorIcon,
                         const std::wstring& text);
    bool RemoveInstall(const TaskItem& task);
    void Installed(const ResponseApplicationStatusMsg& msg, const TaskItem& install);
    void InstallFailed(const ResponseApplicationStatusMsg& msg, const TaskItem& install);

    TaskCenterDataListPartial* m_dataList;
    TaskCenterController* m_controller;
    std::mutex m_recommendedLock;
    std::vector<int32_t> m_recommended;
};
