/*
 * Converts between stored task records and download task objects. TaskObjectFor builds an app task
 * or a plain download task from a record and copies over its preview path, match flag and the
 * given id. QueuedRecordFor turns a task back into a waiting record that is marked as queued.
 */
#include "taskcenter/TaskObjects.h"

#include "taskcenter/core/RoutingRules.h"

namespace routing {

std::unique_ptr<DownloadTask> TaskObjectFor(const TaskItem& record, int32_t taskId) {
    std::unique_ptr<DownloadTask> task;
    // Records whose module type is app get an AppDownloadTask carrying the record's identifier;
    // every other type becomes a plain DownloadTask built with false.
    if (ModuleTypeOf(record.ResType) == eResType_App) {
        task = std::make_unique<AppDownloadTask>(record.ResType, record.URL, record.LocalFilePath, record.Identifier);
    } else {
        task = std::make_unique<DownloadTask>(record.ResType, record.URL, record.LocalFilePath, false);
    }
    task->mPreviewPath = record.PreviewImageFilePath;
    task->mMatchOver = record.MatchOver;
    task->mTaskId = taskId;
    return task;
}

TaskItem QueuedRecordFor(const DownloadTask& task, int32_t taskType) {
    TaskItem record(L"", 0, 0, 0, eTaskState_Waiting);
    // ToTaskItem fills the record first, so the path, flag, types and sub code set after it
    // override anything it wrote for those fields.
    task.ToTaskItem(record);
    record.LocalFilePath = task.mLocalPath;
    record.ExtraFlag2 = task.mKeepAsGiven;
    record.TaskType = taskType;
    record.FullTaskType = taskType;
    record.SubCode = eTaskSubCode_Queued;
    return record;
}

}  // namespace routing
