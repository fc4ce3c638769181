/*
 * Builds task-centre notices for the UI: a no-device notice, a network preview request, an
 * upload-done toast and the assistant installer's result notice. Each fills a message from the
 * task record and posts it, except the toast, which is shown directly.
 */
#include "taskcenter/TaskNotices.h"

#include "hesper/CFileOperation.h"
#include "marrix/BaseUI.h"
#include "marrix/CommonToast.h"
#include "messages/Messages.h"

void PostAddTaskNoDevice() {
    RequestAddTaskNoDeviceMsg msg;
    msg.PostToUI();
}

void RequestTaskPreview(const TaskItem& task) {
    // Nothing is requested without an icon URL or when the preview file is already on disk.
    if (task.IconUrl.empty()) {
        return;
    }
    if (!task.PreviewImageFilePath.empty() && CFileOperation::IsFileExist(task.PreviewImageFilePath)) {
        return;
    }
    RequestLoadNetworkPreviewMsg msg;
    msg.taskId = task._id;
    msg.url = task.IconUrl;
    msg.PostToUI();
}

void ShowUploadDoneToast(const TaskItem& task, int32_t isToUDisk) {
    std::wstring text = task.Name;
    // Names longer than six characters are cut, so "HolidayPhotos" shows as "Holida...".
    if (text.size() > 6) {
        text = text.substr(0, 6) + L"...";
    }
    const bool toUDisk = task.ResType == eResType_File || task.ResType == eResType_Folder ||
                         (task.ResType == eResType_EBook && isToUDisk != 0);
    text += BaseUI::LoadStringW(toUDisk ? L"OpStatus_HasUploadToUPanel" : L"OpStatus_HasUploadToPhone");
    CommonToast::Show(text, 0, nullptr, nullptr);
}

void PostAssistantNotice(const TaskItem& task, int32_t requestId, int32_t result, const std::wstring& text) {
    ResponseDownloadOtherCompleteMsg notice;
    notice.requestId = requestId;
    notice.url = task.URL;
    notice.localFilePath = task.LocalFilePath;
    notice.taskItem = task;
    notice.result = result;
    notice.resultString = text;
    notice.PostToUI();
}
