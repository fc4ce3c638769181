// Outcome records that request messages carry as a second base, after BaseMessage<T>,
// so their fields come before the message's own.
#pragma once

#include <cstdint>
#include <string>

// Outcome of a task-centre request.
struct TaskCenterResultBase {
    int32_t resultFlag = 0;  // 0 succeeded, 1 failed or refused
    int32_t resultCode = 0;  // task result code of the failure, 0 when none
    std::wstring resultString;
    bool isShowResult = false;  // the receiver is to show the result to the user
};

struct TaskCenterTaskItemResultBase : public TaskCenterResultBase {
    int32_t taskId = 0;  // the task (TaskItem::_id)
};

struct TaskCenterTaskResItemResultBase : public TaskCenterResultBase {
    int32_t taskId = 0;  // the task whose resource the message concerns
};

// Outcome of a download request.
struct DownloadMessageResultBase {
    bool isSuccess = false;
    int32_t resultCode = 0;  // download result code of a failure
    int32_t detailCode = 0;  // the engine's own code with a failed creation
    std::wstring resultString;
};

// Outcome of a preview load.
struct PreviewMessageResultBase {
    bool isSuccess = false;
    int32_t resultCode = 0;
    std::wstring resultString;
};
