// The unfinished tasks a user leaves in the task database, for the benches that start
// the main program on them: paused downloads and failed uploads to a phone (whose files
// are gone), with names, paths and devices of ordinary length.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "taskcenter/CTaskDBManager.h"

namespace bench {

inline TaskItem StoredTask(int32_t id) {
    const bool download = id % 2 == 0;
    TaskItem t(L"", download ? eTaskType_Download : eTaskType_Upload, download ? eTaskType_Install : eTaskType_Upload,
               download ? eResType_App : eResType_Music, download ? eTaskState_Paused : eTaskState_Failed);
    t._id = id;
    t.Name = (download ? L"A game with a fairly long name " : L"Song number ") + std::to_wstring(id) +
             (download ? L".apk" : L".mp3");
    t.FileSize = 3'000'000 + id;
    t.CreateTime = 1'700'000'000 + id;
    if (download) {
        t.URL = L"http://cdn.example.com/apps/" + std::to_wstring(id) + L".apk?from=web";
        t.ResID = std::to_wstring(100000 + id);
        t.Progress = id % 100;
    } else {
        t.LocalFilePath = L"C:\\Users\\me\\Music\\Song_" + std::to_wstring(id) + L".mp3";
        t.Platform = ePhoneOS_Android;
        t.DeviceID = L"ANDROID-SERIAL-0042";
        t.mergedid = L"merged-0042";
        t.DeviceName = L"Pixel 7";
        t.resultString = L"The phone went away";
    }
    return t;
}

// Writes tasks 1..n through the task database of the current prefix (whose file is
// dbHost, emptied first) and copies it whole to copy, one file without a log beside it.
inline bool MakeStoredTasks(int n, const std::filesystem::path& dbHost, const std::filesystem::path& copy) {
    for (const char* extra : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(dbHost.string() + extra);
    {
        CTaskDBManager db;
        db.Init();
        for (int32_t id = 1; id <= n; ++id) db.InsertTask(StoredTask(id));
        db.Flush(600000);
    }
    // The database keeps recent commits in its write-ahead log: the copy is made by
    // SQLite, so it holds every task whether or not the log was folded back yet.
    std::filesystem::remove(copy);
    sqlite3* source = nullptr;
    sqlite3_open_v2(dbHost.c_str(), &source, SQLITE_OPEN_READWRITE, nullptr);
    const std::string vacuum = "VACUUM INTO '" + copy.string() + "'";
    const bool copied = sqlite3_exec(source, vacuum.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!copied) std::fprintf(stderr, "copying the stored tasks failed: %s\n", sqlite3_errmsg(source));
    sqlite3_close(source);
    return copied;
}

}  // namespace bench
