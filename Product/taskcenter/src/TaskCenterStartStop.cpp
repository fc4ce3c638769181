/*
 * Saves the task centre's state within one time budget and starts the download services.
 * SaveTaskCentreFiles flushes the download total first, then gives the task database only what is
 * left of timeoutMs. StartDownloadServices creates the recorder, initialises the manager with a
 * temp folder under the data folder, and then creates the preview manager.
 */
#include "taskcenter/TaskCenterStartStop.h"

#include <chrono>

#include "hesper/CFileOperation.h"
#include "ovlin/CConfig.h"
#include "ovlin/LogHelper.h"
#include "taskcenter/CTaskDBManager.h"
#include "taskcenter/TaskCenterDataListPartial.h"
#include "taskcenter/download/DownloadManager.h"
#include "taskcenter/download/DownloadRecorder.h"
#include "taskcenter/preview/CPreviewManager.h"

bool SaveTaskCentreFiles(TaskCenterDataListPartial* dataList, CTaskDBManager* taskDB, uint32_t timeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    // A null list counts as saved, and the database is still saved when the flush fails.
    bool saved = dataList == nullptr || dataList->FlushDownloadTotSize(timeoutMs);
    if (!saved) {
        LogHelper::GetInstance()->WriteError(L"TaskCenter.ini: download total not written in time");
    }
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // With timeoutMs 500 and 620 ms already spent, left is 0 rather than a wrapped unsigned value.
    const uint32_t left = spent >= timeoutMs ? 0 : timeoutMs - static_cast<uint32_t>(spent);
    if (taskDB != nullptr && !taskDB->SaveAndClose(left)) {
        saved = false;
        LogHelper::GetInstance()->WriteError(L"Task database not saved in time");
    }
    return saved;
}

void StartDownloadServices() {
    const std::wstring programFolder = CConfig::GetInstance()->GetProgramFolder();
    const bool logSwitch = CFileOperation::IsFileExist(CFileOperation::MakeFilePath(programFolder, L"Halvik.dll"));
    DownloadRecorder::GetInstance();
    DownloadManager::GetInstance()->Init(
        logSwitch, -1, CFileOperation::MakeFilePath(CConfig::GetInstance()->GetDataFolder(), L"DownloadTemp\\"));
    CPreviewManager::GetInstance();
}
