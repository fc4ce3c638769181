// A start with many stored tasks: the roads that run over every task (restoring them,
// offering the whole list to the window, the download part's start, the searches for
// duplicates and for the tasks a device continues) leave every task packed.
#include <gtest/gtest.h>

#include "taskcenter_test_support.h"
#include "testing/wait.h"

using namespace taskcenter_test;

namespace {

class TaskListStartUpTest : public TaskCenterTest {};

constexpr wchar_t kDevice[] = L"IPHONE-0042";

// Paused app downloads and failed uploads to one phone, as users leave them.
TaskItem StoredTask(int32_t id) {
    const bool download = id % 2 == 0;
    TaskItem t(L"", download ? eTaskType_Download : eTaskType_Upload, download ? eTaskType_Install : eTaskType_Upload,
               download ? eResType_App : eResType_Music, download ? eTaskState_Paused : eTaskState_Failed);
    t._id = id;
    t.Name = L"Task " + std::to_wstring(id);
    if (download) {
        t.URL = L"http://127.0.0.1:1/apps/" + std::to_wstring(id) + L".apk";
    } else {
        t.LocalFilePath = L"C:\\music\\" + std::to_wstring(id) + L".mp3";
        t.Platform = ePhoneOS_IOS;
        t.DeviceID = kDevice;
        t.DeviceName = L"Phone";
        t.resultString = L"The phone went away";
    }
    return t;
}

TEST_F(TaskListStartUpTest, RestoringAThousandTasksKeepsEveryOnePacked) {
    constexpr int kTasks = 1000;
    StartController();
    for (int32_t id = 1; id <= kTasks; ++id) ASSERT_TRUE(controller->GetTaskDB()->InsertTask(StoredTask(id)));
    ASSERT_TRUE(controller->GetTaskDB()->Flush(corvalo_testing::kDeadlineMs));

    RestartController();
    ASSERT_EQ(panel->Of("row").size(), static_cast<size_t>(kTasks));
    TaskItem copy;
    ASSERT_TRUE(list()->CopyById(kTasks, copy));
    EXPECT_EQ(copy.URL, StoredTask(kTasks).URL);

    // What runs over every task when a request or a device comes.
    EXPECT_FALSE(controller->ExistSameLocalTask(L"C:\\music\\none.mp3", eResType_Music, eTaskType_Upload, ePhoneOS_IOS,
                                                kDevice, L""));
    EXPECT_TRUE(controller->ExistSameLocalTask(L"C:\\MUSIC\\1.mp3", eResType_Music, eTaskType_Upload, ePhoneOS_IOS,
                                               kDevice, L""));
    DeviceRecord phone;
    phone.mDeviceID = kDevice;
    phone.mDeviceName = L"Phone";
    phone.mDeviceOS = ePhoneOS_IOS;
    int32_t continuing = 0;
    EXPECT_TRUE(controller->ExistContinueTaskItem(phone, continuing));
    EXPECT_EQ(continuing, kTasks);  // its uploads, and downloads for any phone

    EXPECT_EQ(list()->MaterialisedCount(), 0u);
}

}  // namespace
