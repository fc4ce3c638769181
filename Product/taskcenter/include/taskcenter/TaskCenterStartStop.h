// What the task centre starts beside itself when it comes up, and what it saves when it
// goes.
#pragma once
#include <cstdint>

class CTaskDBManager;
class TaskCenterDataListPartial;

// The task centre's services that live beside the controller: the download recorder,
// the download manager with the engine (its log switched on by "Halvik.dll" in the
// program folder; working folder "DownloadTemp\" of the data folder) and the preview
// manager.
void StartDownloadServices();

// What the task centre keeps on disk, written within timeoutMs in all: the download
// total reaches "TaskCenter.ini", then the task database is written, folded into its
// one file and closed. True when everything was saved; either part may be absent.
bool SaveTaskCentreFiles(TaskCenterDataListPartial* dataList, CTaskDBManager* taskDB, uint32_t timeoutMs);
