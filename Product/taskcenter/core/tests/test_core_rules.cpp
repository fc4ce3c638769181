// The task centre's core rules, on the core library alone: where a task goes, what
// follows a finished phase, which tasks start, the download folders and the device book.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "taskcenter/core/DeviceBook.h"
#include "taskcenter/core/ResourceFolders.h"
#include "taskcenter/core/RoutingRules.h"

namespace {

// For each resource type, including 0 and 12, which have no cases in the rules, every task type
// from 0 to 10 is tried. The sets hold the raw task type numbers that must be allowed. Module type
// and the need for a platform are checked as well.
TEST(CoreRoutingTest, EachResourceTypeRunsItsPhasesInTheModuleThatServesIt) {
    struct Case {
        int32_t resType;
        std::set<int32_t> allowed;
        int32_t moduleType;
        bool needsPlatform;
    } cases[] = {
        {0, {}, 0, false},
        {eResType_App, {4}, eResType_App, true},
        {eResType_Wallpaper, {3}, eResType_Wallpaper, false},
        {eResType_Ringtone, {3, 8, 9}, eResType_Music, false},
        {eResType_Music, {3}, eResType_Music, false},
        {eResType_EBook, {3}, eResType_EBook, false},
        {eResType_Video, {3}, eResType_Video, false},
        {eResType_Theme, {3, 6, 7}, eResType_Theme, true},
        {eResType_Photo, {3}, eResType_Photo, false},
        {eResType_Folder, {3}, eResType_File, false},
        {eResType_AssistantInstaller, {4}, eResType_AssistantInstaller, false},
        {eResType_File, {3, 4}, eResType_File, false},
        {12, {}, 12, false},
    };
    for (const Case& c : cases) {
        // Trying the whole range means an extra allowed phase fails as surely as a missing one.
        for (int32_t taskType = 0; taskType <= 10; ++taskType) {
            EXPECT_EQ(routing::IsTaskTypeAllowed(c.resType, taskType), c.allowed.count(taskType) == 1)
                << "resource type " << c.resType << " task type " << taskType;
        }
        EXPECT_EQ(routing::ModuleTypeOf(c.resType), c.moduleType) << c.resType;
        EXPECT_EQ(routing::NeedsPlatform(c.resType), c.needsPlatform) << c.resType;
    }
    // Only a ringtone's upload is renamed; its install and a music upload stay as they are.
    EXPECT_EQ(routing::PhaseToRun(eResType_Ringtone, eTaskType_Upload), eTaskType_RingtoneUpload);
    EXPECT_EQ(routing::PhaseToRun(eResType_Music, eTaskType_Upload), eTaskType_Upload);
    EXPECT_EQ(routing::PhaseToRun(eResType_Ringtone, eTaskType_Install), eTaskType_Install);
}

// Equal task and full task types always remove the task, whatever the path. An empty path keeps a
// download on its next phase. Apps and the installer never go to the upload window.
TEST(CoreRoutingTest, AFinishedPhaseRemovesTheTaskHandsADownloadedFileUpOrGoesOn) {
    struct Case {
        const char* what;
        int32_t taskType, fullTaskType, resType;
        std::wstring localPath;
        routing::AfterPhase after;
    } cases[] = {
        {"last phase done", 3, 3, eResType_Music, L"C:\\a.mp3", routing::AfterPhase::Remove},
        {"download only", 1, 1, eResType_Music, L"C:\\a.mp3", routing::AfterPhase::Remove},
        {"downloaded music", 1, 3, eResType_Music, L"C:\\a.mp3", routing::AfterPhase::UploadByWindow},
        {"downloaded file without a path", 1, 3, eResType_Music, L"", routing::AfterPhase::NextPhase},
        {"downloaded app installs", 1, 4, eResType_App, L"C:\\a.apk", routing::AfterPhase::NextPhase},
        {"assistant installer", 1, 4, eResType_AssistantInstaller, L"C:\\s.exe", routing::AfterPhase::NextPhase},
    };
    for (const Case& c : cases) {
        TaskItem task(L"t", c.taskType, c.fullTaskType, c.resType, eTaskState_Completed);
        task.LocalFilePath = c.localPath;
        EXPECT_EQ(routing::AfterFinishedPhase(task), c.after) << c.what;
    }
}

// The table covers every sub-code a waiting task may have here; paused and failed tasks start with
// no sub-code.
TEST(CoreRoutingTest, WaitingForADeviceOrModuleQueuedPausedAndFailedTasksStart) {
    struct Case {
        int32_t state, subCode;
        bool startable;
    } cases[] = {
        {eTaskState_Waiting, eTaskSubCode_Queued, true},     {eTaskState_Waiting, eTaskSubCode_NoDevice, true},
        {eTaskState_Waiting, eTaskSubCode_NoModule, true},   {eTaskState_Waiting, eTaskSubCode_None, false},
        {eTaskState_Waiting, eTaskSubCode_Combining, false}, {eTaskState_Paused, eTaskSubCode_None, true},
        {eTaskState_Failed, eTaskSubCode_None, true},        {eTaskState_Running, eTaskSubCode_None, false},
        {eTaskState_Completed, eTaskSubCode_None, false},
    };
    for (const Case& c : cases) {
        TaskItem task(L"t", eTaskType_Upload, eTaskType_Upload, eResType_Music, c.state);
        task.SubCode = c.subCode;
        EXPECT_EQ(routing::IsStartable(task), c.startable) << c.state << "/" << c.subCode;
    }
}

// NoModule and NoDevice leave the task waiting with a matching sub-code, except that a paused
// download keeps its state. Other codes change only a missing assistant installer.
TEST(CoreRoutingTest, ARefusedRunLeavesTheTaskWaitingForWhatItLacks) {
    struct Case {
        const char* what;
        int32_t code, taskType, state, resType;
        bool changes;
        int32_t newState, subCode;
    } cases[] = {
        {"no module", eTaskResult_NoModule, eTaskType_Upload, eTaskState_Failed, eResType_Music, true,
         eTaskState_Waiting, eTaskSubCode_NoModule},
        {"paused download keeps its state", eTaskResult_NoModule, eTaskType_Download, eTaskState_Paused, eResType_Music,
         false, 0, 0},
        {"no device", eTaskResult_NoDevice, eTaskType_Upload, eTaskState_Running, eResType_Music, true,
         eTaskState_Waiting, eTaskSubCode_NoDevice},
        {"missing upload file stays", eTaskResult_UploadFileMissing, eTaskType_Upload, eTaskState_Waiting,
         eResType_Music, false, 0, 0},
        {"assistant installer gone", eTaskResult_UploadFileMissing, eTaskType_Install, eTaskState_Waiting,
         eResType_AssistantInstaller, true, eTaskState_Failed, 0},
    };
    for (const Case& c : cases) {
        TaskItem task(L"t", c.taskType, c.taskType, c.resType, c.state);
        // The test relies on this path not existing, so IsFileExist is false.
        task.LocalFilePath = L"C:\\nowhere\\setup.exe";
        const auto change = routing::StateAfterRefusedRun(task, c.taskType, c.code);
        ASSERT_EQ(change.has_value(), c.changes) << c.what;
        if (change) {
            EXPECT_EQ(change->state, c.newState) << c.what;
            EXPECT_EQ(change->subCode, c.subCode) << c.what;
        }
    }
}

TEST(CoreRoutingTest, DialogDownloadsTakeTheDialogsValues) {
    struct Case {
        std::wstring params, name, icon, url;
    } cases[] = {
        {L"name%3DGame%26url%3Dhttp%253A%252F%252Fh%252Fg.apk%26icon%3Di.png", L"Game", L"i.png", L"http://h/g.apk"},
        {L"name%3DA%26name%3DB", L"B", L"", L""},
        {L"noequals%26url%3Dx", L"", L"", L"x"},
    };
    for (const Case& c : cases) {
        TaskItem task(L"old", eTaskType_Install, eTaskType_Install, eResType_App, eTaskState_Running);
        task.URL = L"http://old";
        routing::TurnIntoDialogDownload(task, c.params, L"dev9");
        EXPECT_EQ(task.Name, c.name) << c.params;
        EXPECT_EQ(task.IconUrl, c.icon) << c.params;
        EXPECT_EQ(task.URL, c.url) << c.params;
        EXPECT_EQ(task.DeviceID, L"dev9");
        EXPECT_TRUE(task.MatchOver);
    }
}

// An uppercase "APK" and an "npk" both count as Android packages. An ipa goes as a file only to
// Android. A kept-as-given install or an upload never goes as a file.
TEST(CoreRoutingTest, APackageTheDeviceCannotInstallGoesAsAFile) {
    struct Case {
        std::wstring path;
        int32_t taskType;
        bool keepAsGiven;
        int32_t deviceOS;
        bool asFile;
    } cases[] = {
        {L"C:\\a.apk", eTaskType_Install, false, ePhoneOS_IOS, true},
        {L"C:\\a.APK", eTaskType_Install, false, ePhoneOS_Android, false},
        {L"C:\\a.npk", eTaskType_Install, false, ePhoneOS_IOS, true},
        {L"C:\\a.ipa", eTaskType_Install, false, ePhoneOS_Android, true},
        {L"C:\\a.ipa", eTaskType_Install, false, ePhoneOS_IOS, false},
        {L"C:\\a.apk", eTaskType_Install, true, ePhoneOS_IOS, false},
        {L"C:\\a.apk", eTaskType_Upload, false, ePhoneOS_IOS, false},
    };
    for (const Case& c : cases) {
        TaskItem task(L"t", c.taskType, c.taskType, eResType_App, eTaskState_Waiting);
        task.LocalFilePath = c.path;
        task.ExtraFlag2 = c.keepAsGiven;
        EXPECT_EQ(routing::InstallGoesAsFile(task, c.deviceOS), c.asFile) << c.path << " on " << c.deviceOS;
    }
}

// Only a running download, not of the installer, bound to a device whose key differs from the
// shown one in more than case, pauses.
TEST(CoreRoutingTest, ThePanelPausesOnlyDownloadsRunningForAnotherDevice) {
    struct Case {
        const char* what;
        int32_t state, taskType, resType;
        std::wstring taskKey;
        bool pauses;
    } cases[] = {
        {"another device's download", eTaskState_Running, eTaskType_Download, eResType_App, L"other", true},
        {"the shown device, any case", eTaskState_Running, eTaskType_Download, eResType_App, L"SHOWN", false},
        {"bound to no device", eTaskState_Running, eTaskType_Download, eResType_App, L"", false},
        {"waiting", eTaskState_Waiting, eTaskType_Download, eResType_App, L"other", false},
        {"an upload", eTaskState_Running, eTaskType_Upload, eResType_Music, L"other", false},
        {"the assistant's installer", eTaskState_Running, eTaskType_Download, eResType_AssistantInstaller, L"other",
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(routing::PausesForShownDevice(c.state, c.taskType, c.resType, c.taskKey, L"shown"), c.pauses)
            << c.what;
    }
}

// The iphone flag matters only for "ipad". An empty platform text with no app platform never
// mismatches.
TEST(CoreRoutingTest, AnAppForAnotherPlatformDoesNotFitTheDevice) {
    struct Case {
        std::wstring platformText;
        int32_t appPlatform;
        bool iphone;
        bool mismatch;
    } cases[] = {
        {L"android", ePhoneOS_Android, false, false}, {L"android", ePhoneOS_IOS, false, true},
        {L"iphone", ePhoneOS_Android, true, true},    {L"iphone", ePhoneOS_IOS, true, false},
        {L"ipad", ePhoneOS_IOS, true, true},          {L"ipad", ePhoneOS_IOS, false, false},
        {L"", ePhoneOS_None, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(routing::AppMismatchesDevice(c.platformText, c.appPlatform, c.iphone), c.mismatch)
            << c.platformText << " " << c.appPlatform << " " << c.iphone;
    }
}

// The setting column is the integer value of ResourceFolder. Photo and Folder share File's value
// because ResourceFolderOf has no case for them.
TEST(CoreResourceFoldersTest, EachResourceTypeHasItsNamedFolderAndAppsAndThemesAPlatformFolder) {
    struct Case {
        int32_t resType;
        int setting;
        std::wstring android, iphone, ipad;
    } cases[] = {
        {eResType_App, 3, L"Android", L"iPhone", L"iPad"},
        {eResType_Wallpaper, 6, L"", L"", L""},
        {eResType_Ringtone, 5, L"", L"", L""},
        {eResType_Music, 4, L"", L"", L""},
        {eResType_EBook, 7, L"", L"", L""},
        {eResType_Video, 8, L"", L"", L""},
        {eResType_Theme, 9, L"Android", L"iPhone", L"iPad"},
        {eResType_Photo, 12, L"", L"", L""},
        {eResType_Folder, 12, L"", L"", L""},
        {eResType_AssistantInstaller, 11, L"", L"", L""},
        {eResType_File, 12, L"", L"", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<int>(ResourceFolderOf(c.resType)), c.setting) << c.resType;
        // Device type 0 counts as an iPhone, and 258 selects iPad.
        EXPECT_EQ(PlatformSubFolder(c.resType, ePhoneOS_Android, 0), c.android) << c.resType;
        EXPECT_EQ(PlatformSubFolder(c.resType, ePhoneOS_IOS, 0), c.iphone) << c.resType;
        EXPECT_EQ(PlatformSubFolder(c.resType, ePhoneOS_IOS, 258), c.ipad) << c.resType;
        EXPECT_EQ(PlatformSubFolder(c.resType, ePhoneOS_None, 0), L"") << c.resType;
    }
}

// The book is expected to ignore a device with no platform, look ids up without regard to case,
// and return the same record from UpdateBaseInfo. It should give null for an empty id and keep
// records after ForgetCurrent clears the current device.
TEST(CoreDeviceBookTest, TheCurrentDeviceAndItsRecordFollowTheNotices) {
    DeviceBook book;
    book.SetCurrent(L"dev1", L"Phone", ePhoneOS_None);  // no platform: nothing changes
    EXPECT_FALSE(book.IsConnected());
    EXPECT_EQ(book.Find(L"dev1"), nullptr);

    book.SetCurrent(L"dev1", L"Phone", ePhoneOS_Android);
    EXPECT_TRUE(book.IsConnected());
    EXPECT_EQ(book.CurrentKey(), L"dev1");
    EXPECT_EQ(book.CurrentOS(), ePhoneOS_Android);
    DeviceRecord* record = book.Find(L"DEV1");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->mDeviceName, L"Phone");
    // An Android device resumes its tasks only once its merged id is known.
    EXPECT_FALSE(book.ReadyCurrent(L"dev1").has_value());
    EXPECT_EQ(book.UpdateBaseInfo(L"Dev1", L"SN1", L"merged1"), record);
    ASSERT_TRUE(book.ReadyCurrent(L"DEV1").has_value());
    EXPECT_EQ(book.ReadyCurrent(L"dev1")->mDeviceSN, L"SN1");
    EXPECT_FALSE(book.ReadyCurrent(L"dev2").has_value());
    EXPECT_EQ(book.UpdateBaseInfo(L"", L"x", L"y"), nullptr);

    book.ForgetCurrent();
    EXPECT_FALSE(book.IsConnected());
    EXPECT_EQ(book.CurrentOS(), ePhoneOS_None);
    EXPECT_FALSE(book.Current().has_value());
    EXPECT_EQ(book.Find(L"dev1"), record);  // records stay
}

// The same-device callback treats merged id "m1" as a match, which is how the Android device with
// merged id "m1" finds its task. Running downloads bound to another device are expected to be
// paused, not only skipped.
TEST(CoreDeviceBookTest, TasksContinueOnTheirDeviceAndRunningDownloadsOfOthersPause) {
    DeviceRecord iphone{L"ios1", L"iPhone", L"", L"", ePhoneOS_IOS};
    DeviceRecord android{L"and1", L"Droid", L"", L"m1", ePhoneOS_Android};
    struct Case {
        const char* what;
        int32_t state, taskType, resType, platform;
        std::wstring deviceId, mergedId;
        const DeviceRecord* device;
        ContinueDecision decision;
    } cases[] = {
        {"completed", eTaskState_Completed, 3, eResType_Music, -1, L"", L"", &iphone, ContinueDecision::Skip},
        {"running upload", eTaskState_Running, 3, eResType_Music, -1, L"ios1", L"", &iphone, ContinueDecision::Skip},
        {"unbound music", eTaskState_Waiting, 3, eResType_Music, -1, L"", L"", &iphone, ContinueDecision::Continue},
        {"unbound app of any platform", eTaskState_Waiting, 1, eResType_App, -1, L"", L"", &android,
         ContinueDecision::Continue},
        {"unbound Android app on iOS", eTaskState_Waiting, 1, eResType_App, 0, L"", L"", &iphone,
         ContinueDecision::Skip},
        {"unbound iOS theme on iOS", eTaskState_Paused, 3, eResType_Theme, 1, L"", L"", &iphone,
         ContinueDecision::Continue},
        {"same iOS device, any case", eTaskState_Failed, 3, eResType_Music, 1, L"IOS1", L"", &iphone,
         ContinueDecision::Continue},
        {"other iOS device", eTaskState_Waiting, 3, eResType_Music, 1, L"ios2", L"", &iphone, ContinueDecision::Skip},
        {"other device's running app download", eTaskState_Running, 1, eResType_App, 1, L"ios2", L"", &iphone,
         ContinueDecision::SkipAndPause},
        {"same Android device by merged id", eTaskState_Waiting, 3, eResType_Music, 0, L"x", L"m1", &android,
         ContinueDecision::Continue},
        {"other Android device", eTaskState_Running, 1, eResType_App, 0, L"x", L"m2", &android,
         ContinueDecision::SkipAndPause},
        {"bound iOS task on Android", eTaskState_Waiting, 3, eResType_Music, 1, L"ios1", L"", &android,
         ContinueDecision::Skip},
    };
    auto same = [](const std::wstring&, const std::wstring& merged) { return merged == L"m1"; };
    std::vector<std::wstring> lines;
    auto log = [&](const std::wstring& line) { lines.push_back(line); };
    for (const Case& c : cases) {
        TaskItem task(L"t", c.taskType, c.taskType, c.resType, c.state);
        task.Platform = c.platform;
        task.DeviceID = c.deviceId;
        task.mergedid = c.mergedId;
        EXPECT_EQ(DecideContinue(task, *c.device, same, log), c.decision) << c.what;
    }
    // Deciding is expected to write at least one line to the log callback over these cases.
    EXPECT_FALSE(lines.empty());
}

// The first two addresses differ only in case and are expected to count as one download. The
// earlier copy is reported as a further copy, and the last one stays. The task walk is expected to
// run once across all three calls.
TEST(CoreDeviceBookTest, OnlyFurtherCopiesOfOneDownloadAreDropped) {
    std::vector<TaskItem> tasks;
    for (const wchar_t* url : {L"http://a/x", L"HTTP://A/X", L"http://a/y"}) {
        TaskItem task(L"t", eTaskType_Download, eTaskType_Install, eResType_App, eTaskState_Waiting);
        task.URL = url;
        tasks.push_back(task);
    }
    int walks = 0;
    DuplicateDownloads duplicates([&](const std::function<void(const TaskItem&)>& visit) {
        ++walks;
        for (const TaskItem& task : tasks) visit(task);
    });
    EXPECT_TRUE(duplicates.IsFurtherCopy(tasks[0]));
    EXPECT_FALSE(duplicates.IsFurtherCopy(tasks[1]));  // the one left
    EXPECT_FALSE(duplicates.IsFurtherCopy(tasks[2]));
    EXPECT_EQ(walks, 1);
}

}  // namespace
