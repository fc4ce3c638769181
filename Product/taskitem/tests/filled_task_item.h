// A task record for the tests of this folder.
#pragma once

#include "taskcenter/TaskItem.h"

namespace taskitem_test {

// A record with every member moved away from its default, so that a copy that
// skipped any member would show.
inline TaskItem FilledItem() {
    // The constructor's second and third arguments set TaskType and FullTaskType, so Download and
    // Upload differ here and a copy that swapped the two would show.
    TaskItem t(L"song.mp3", eTaskType_Download, eTaskType_Upload, eResType_Music, eTaskState_Running);
    t._id = 42;
    t.RequestId = 7;
    t.SubCode = eTaskSubCode_Combining;
    t.Platform = ePhoneOS_Android;
    t.DeviceType = 512;
    t.CreateTime = 1000;
    // CompletedTime differs from CreateTime because the constructor sets them equal.
    t.CompletedTime = 2000;
    t.resultCode = 10005;
    t.resultString = L"failed";
    // 1LL << 40 is 1099511627776, beyond 32 bits, so narrowing FileSize to 32 bits would lose it.
    t.FileSize = 1LL << 40;
    t.ResID = L"res";
    t.hashtesk = L"hash";
    t.URL = L"http://127.0.0.1/a.mp3";
    t.FileUrl = L"http://127.0.0.1/file.mp3";
    t.LocalFilePath = L"C:\\down\\a.mp3";
    t.IconUrl = L"http://127.0.0.1/i.png";
    t.PreviewImageFilePath = L"C:\\p.png";
    t.Source = L"web";
    t.FileHash = L"0123456789abcdef0123456789abcdef";
    // IsPartner, CreatedThisRun and SaveToDB default to true, so false is their moved value.
    t.IsPartner = false;
    t.LocalFolderPath = L"C:\\down";
    t.ExtraValue = 3;
    t.headinfo = L"X-A: 1";
    t.cookieinfo = L"c=1";
    t.appsrctype = 2;
    t.DeviceID = L"serial";
    t.DeviceName = L"Phone";
    t.DeviceText1 = L"t1";
    t.DeviceText2 = L"t2";
    t.sn = L"sn1";
    t.mergedid = L"merged";
    t.Identifier = L"com.example";
    t.Version = L"1.2";
    t.Summay = L"summary";
    t.ExtraFlag = true;
    t.ringType = 4;
    t.singer = L"singer";
    t.album = L"album";
    t.fileType = L"mp3";
    t.resolution = L"1080p";
    t.Progress = 55;
    t.ProgressExtra = 9;
    t.CreatedThisRun = false;
    // Two entries, so both the map's size and its contents are compared.
    t.ExtraParams = {{"a", "1"}, {"b", "2"}};
    t.SaveToDB = false;
    t.startposition = 1;
    t.IsShowErrorIcon = true;
    t.ExtraFlag2 = true;
    t.MatchOver = true;
    return t;
}

}  // namespace taskitem_test
