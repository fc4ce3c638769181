// Notices the task centre posts to the user-interface thread about its tasks.
#pragma once
#include <cstdint>
#include <string>

#include "taskcenter/TaskItem.h"

// Posts RequestAddTaskNoDeviceMsg to the user-interface thread.
void PostAddTaskNoDevice();

// When the record has an icon address and no preview file on disk yet, asks the
// preview manager (posted to the user-interface thread) to fetch it.
void RequestTaskPreview(const TaskItem& task);

// The toast of a finished upload: the task's name (its first 6 characters and "..."
// when longer) and where it went, the phone or its storage.
void ShowUploadDoneToast(const TaskItem& task, int32_t isToUDisk);

// Posts ResponseDownloadOtherCompleteMsg for the companion-assistant installer.
void PostAssistantNotice(const TaskItem& task, int32_t requestId, int32_t result, const std::wstring& text);
