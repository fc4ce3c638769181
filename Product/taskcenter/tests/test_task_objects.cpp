// The task objects that carry a task's records to its module and the list of active
// tasks, beside the core rules they follow.
#include <gtest/gtest.h>

#include "taskcenter/BaseTask.h"
#include "taskcenter/NonOwningTaskList.h"
#include "taskcenter/TaskObjects.h"
#include "taskcenter/core/RoutingRules.h"

namespace {

// For each resource type in the table, builds one waiting upload record with every carried field
// set, and checks that routing::TaskObjectFor copies those fields into the task object, gives it
// the id passed as its second argument (42) and leaves mKeepAsGiven false.
TEST(CoreRoutingTest, ATaskObjectCarriesTheRecordToItsModule) {
    struct Case {
        int32_t resType;
        bool appTask;
        bool hasDeviceModule;
    } cases[] = {
        {eResType_App, true, true},         {eResType_Music, false, true}, {eResType_Ringtone, false, false},
        {eResType_Folder, false, true},     {eResType_Theme, false, true}, {eResType_AssistantInstaller, false, false},
        {eResType_Wallpaper, false, false}, {eResType_File, false, true},
    };
    for (const Case& c : cases) {
        TaskItem record(L"t", eTaskType_Upload, eTaskType_Upload, c.resType, eTaskState_Waiting);
        record.URL = L"http://a/b";
        record.LocalFilePath = L"C:\\b";
        record.Identifier = L"com.b";
        record.PreviewImageFilePath = L"C:\\b.png";
        record.MatchOver = true;
        const std::unique_ptr<DownloadTask> task = routing::TaskObjectFor(record, 42);
        ASSERT_NE(task, nullptr);
        // Only the app row expects an AppDownloadTask; for every other row the dynamic_cast yields
        // null, and only for the app row is mIdentifier compared.
        const auto* app = dynamic_cast<const AppDownloadTask*>(task.get());
        EXPECT_EQ(app != nullptr, c.appTask) << c.resType;
        if (app != nullptr) {
            EXPECT_EQ(app->mIdentifier, L"com.b");
        }
        EXPECT_EQ(task->mResType, c.resType);
        EXPECT_EQ(task->mUrl, L"http://a/b");
        EXPECT_EQ(task->mLocalPath, L"C:\\b");
        EXPECT_EQ(task->mPreviewPath, L"C:\\b.png");
        EXPECT_TRUE(task->mMatchOver);
        EXPECT_EQ(task->mTaskId, 42);
        EXPECT_FALSE(task->mKeepAsGiven);
        // HasDeviceModule is checked separately from the object's kind: music, folder, theme, file
        // and app rows expect true, while ringtone, assistant installer and wallpaper rows expect
        // false.
        EXPECT_EQ(routing::HasDeviceModule(c.resType), c.hasDeviceModule) << c.resType;
    }
}

TEST(CoreRoutingTest, APreparedTaskWaitsInTheQueue) {
    DownloadTask dropped(eResType_Music, L"", L"C:\\a.mp3", true);
    dropped.mName = L"a";
    // The queued record must keep the object's path and resource type, take both TaskType and
    // FullTaskType from the type passed in, and be waiting with the queued sub-code.
    const TaskItem queued = routing::QueuedRecordFor(dropped, eTaskType_Upload);
    EXPECT_EQ(queued.LocalFilePath, L"C:\\a.mp3");
    EXPECT_TRUE(queued.ExtraFlag2);
    EXPECT_EQ(queued.TaskType, eTaskType_Upload);
    EXPECT_EQ(queued.FullTaskType, eTaskType_Upload);
    EXPECT_EQ(queued.State, eTaskState_Waiting);
    EXPECT_EQ(queued.SubCode, eTaskSubCode_Queued);
    EXPECT_EQ(queued.ResType, eResType_Music);
}

TEST(CoreNonOwningTaskListTest, ListsTasksByIdAndKeepsTheExpectedHiddenTaskApart) {
    BaseTask a;
    a.mTaskId = 1;
    a.mName = L"a";
    BaseTask b;
    b.mTaskId = 2;
    b.mName = L"b";
    NonOwningTaskList list;
    list.Add(&a);
    list.Add(&b);
    EXPECT_EQ(list.Find(2), &b);
    EXPECT_EQ(list.Find(3), nullptr);
    // The copy differs from b only by id 0, and FindSame must still answer 2, so the match cannot
    // rest on the id alone.
    BaseTask copyOfB = b;
    copyOfB.mTaskId = 0;
    EXPECT_EQ(list.FindSame(&copyOfB), 2);
    EXPECT_TRUE(list.Remove(1));
    EXPECT_FALSE(list.Remove(1));
    EXPECT_EQ(list.Count(), 1u);

    BaseTask hidden;
    hidden.mTaskId = 9;
    // TakeHidden succeeds only after ExpectHidden has named the same id. The taken task is then
    // held apart from the listed ones, so Count stays at 1.
    EXPECT_FALSE(list.TakeHidden(&hidden));  // not expected yet
    list.ExpectHidden(9);
    EXPECT_TRUE(list.TakeHidden(&hidden));
    EXPECT_EQ(list.Hidden(), &hidden);
    EXPECT_EQ(list.Count(), 1u);
}

}  // namespace
