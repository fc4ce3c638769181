/*
 * Tests TaskItem's constructor, its default values, copy and assignment, and
 * ResetTaskItemForNewRun. Most checks compare whole records with operator==, so a member outside
 * the named checks is still caught. FilledItem supplies a record with every member moved from its
 * default, and TaskItemNow brackets the creation times.
 */
#include <gtest/gtest.h>

#include <utility>

#include "filled_task_item.h"
#include "taskcenter/TaskItem.h"

namespace {

using taskitem_test::FilledItem;

TEST(TaskItemTest, ConstructorTakesArgumentsAndGivesEveryOtherMemberItsDefault) {
    struct Case {
        const wchar_t* name;
        int32_t taskType, fullTaskType, resType, state;
    };
    // The three cases change every constructor argument between them, with two different states.
    const Case cases[] = {
        {L"", 0, 0, 0, eTaskState_Waiting},  // what the database reader builds
        {L"app.apk", eTaskType_Download, eTaskType_Install, eResType_App, eTaskState_Waiting},
        {L"folder", eTaskType_Upload, eTaskType_Upload, eResType_Folder, eTaskState_Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "name=" << testing::PrintToString(std::wstring(c.name)));
        // Reading the clock before and after construction bounds CreateTime, which the constructor
        // takes from TaskItemNow.
        const int64_t before = TaskItemNow();
        const TaskItem t(c.name, c.taskType, c.fullTaskType, c.resType, c.state);
        const int64_t after = TaskItemNow();
        EXPECT_EQ(t.Name, c.name);
        EXPECT_EQ(t.TaskType, c.taskType);
        EXPECT_EQ(t.FullTaskType, c.fullTaskType);
        EXPECT_EQ(t.ResType, c.resType);
        EXPECT_EQ(t.State, c.state);
        EXPECT_GE(t.CreateTime, before);
        EXPECT_LE(t.CreateTime, after);
        // The constructor gives CompletedTime the same value as CreateTime.
        EXPECT_EQ(t.CompletedTime, t.CreateTime);

        // Everything else is the default record's value, apart from the two times.
        TaskItem expected;
        expected.Name = c.name;
        expected.TaskType = c.taskType;
        expected.FullTaskType = c.fullTaskType;
        expected.ResType = c.resType;
        expected.State = c.state;
        // Both times are copied from t because the default record reads the clock itself, and the
        // two readings can differ.
        expected.CreateTime = t.CreateTime;
        expected.CompletedTime = t.CompletedTime;
        EXPECT_EQ(t, expected);
    }
}

TEST(TaskItemTest, DefaultRecordMembers) {
    const TaskItem t;
    EXPECT_EQ(t._id, 0);
    // RequestId defaults to -1, not 0.
    EXPECT_EQ(t.RequestId, -1);
    EXPECT_EQ(t.State, eTaskState_Waiting);
    EXPECT_EQ(t.SubCode, eTaskSubCode_None);
    EXPECT_EQ(t.TaskType, 0);
    EXPECT_EQ(t.FullTaskType, 0);
    EXPECT_EQ(t.ResType, 0);
    EXPECT_EQ(t.Platform, ePhoneOS_None);
    EXPECT_EQ(t.DeviceType, 0);
    EXPECT_TRUE(t.Name.empty());
    // CreateTime is a clock reading, so only its sign is checked.
    EXPECT_GT(t.CreateTime, 0);
    EXPECT_EQ(t.resultCode, 0);
    EXPECT_EQ(t.FileSize, 0);
    EXPECT_TRUE(t.IsPartner);
    EXPECT_EQ(t.ExtraValue, 0);
    EXPECT_EQ(t.appsrctype, 0);
    EXPECT_FALSE(t.ExtraFlag);
    EXPECT_EQ(t.ringType, 0);
    EXPECT_EQ(t.Progress, 0);
    EXPECT_EQ(t.ProgressExtra, 0);
    EXPECT_TRUE(t.CreatedThisRun);
    EXPECT_TRUE(t.ExtraParams.empty());
    EXPECT_TRUE(t.SaveToDB);
    EXPECT_EQ(t.startposition, 0);
    EXPECT_FALSE(t.IsShowErrorIcon);
    EXPECT_FALSE(t.ExtraFlag2);
    EXPECT_FALSE(t.MatchOver);
    // These 26 texts, with Name above, are listed by hand. This test does not check the list
    // against TaskItem's members.
    for (const std::wstring* s : {&t.resultString,    &t.ResID,
                                  &t.hashtesk,        &t.URL,
                                  &t.FileUrl,         &t.LocalFilePath,
                                  &t.IconUrl,         &t.PreviewImageFilePath,
                                  &t.Source,          &t.FileHash,
                                  &t.LocalFolderPath, &t.headinfo,
                                  &t.cookieinfo,      &t.DeviceID,
                                  &t.DeviceName,      &t.DeviceText1,
                                  &t.DeviceText2,     &t.sn,
                                  &t.mergedid,        &t.Identifier,
                                  &t.Version,         &t.Summay,
                                  &t.singer,          &t.album,
                                  &t.fileType,        &t.resolution}) {
        EXPECT_TRUE(s->empty());
    }
}

TEST(TaskItemTest, CopyAndAssignmentAreDeepAndComplete) {
    const TaskItem source = FilledItem();

    TaskItem copy(source);
    EXPECT_EQ(copy, source);
    copy.Name = L"changed";
    // Changing the existing key "a" and adding "c" show that the copy's map is its own, not shared
    // with the source.
    copy.ExtraParams["a"] = "changed";
    copy.ExtraParams["c"] = "3";
    EXPECT_EQ(source.Name, L"song.mp3");
    EXPECT_EQ(source.ExtraParams, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));

    TaskItem assigned;
    assigned = source;
    EXPECT_EQ(assigned, source);
    assigned.URL.clear();
    EXPECT_FALSE(source.URL.empty());

    // Self-assignment through a reference must leave the record equal to FilledItem.
    TaskItem self = FilledItem();
    TaskItem& alias = self;
    self = alias;
    EXPECT_EQ(self, source);
}

TEST(TaskItemTest, NewRunResetsRunMembersAndKeepsIdentity) {
    const TaskItem old = FilledItem();
    TaskItem next = old;
    const int64_t before = TaskItemNow();
    // The given type becomes both TaskType and FullTaskType.
    ResetTaskItemForNewRun(next, eTaskType_Install);

    EXPECT_EQ(next.State, eTaskState_Waiting);
    EXPECT_EQ(next.SubCode, eTaskSubCode_None);
    // After a reset, resultCode is -1, while the default record's is 0.
    EXPECT_EQ(next.resultCode, -1);
    EXPECT_TRUE(next.resultString.empty());
    EXPECT_EQ(next.TaskType, eTaskType_Install);
    EXPECT_EQ(next.FullTaskType, eTaskType_Install);
    EXPECT_GE(next.CreateTime, before);
    EXPECT_EQ(next.CompletedTime, next.CreateTime);
    EXPECT_EQ(next.Progress, 0);
    EXPECT_EQ(next.ProgressExtra, 0);
    EXPECT_EQ(next.startposition, 0);
    // CreatedThisRun is true again, although FilledItem set it to false.
    EXPECT_TRUE(next.CreatedThisRun);
    EXPECT_TRUE(next.DeviceID.empty());
    EXPECT_TRUE(next.DeviceName.empty());
    EXPECT_TRUE(next.DeviceText1.empty());
    EXPECT_TRUE(next.DeviceText2.empty());
    // RequestId returns to -1, its default; FilledItem had set it to 7.
    EXPECT_EQ(next.RequestId, -1);

    // Putting the reset members back gives the old record: nothing else was touched.
    TaskItem restored = next;
    restored.State = old.State;
    restored.SubCode = old.SubCode;
    restored.resultCode = old.resultCode;
    restored.resultString = old.resultString;
    restored.TaskType = old.TaskType;
    restored.FullTaskType = old.FullTaskType;
    restored.CreateTime = old.CreateTime;
    restored.CompletedTime = old.CompletedTime;
    restored.Progress = old.Progress;
    restored.ProgressExtra = old.ProgressExtra;
    restored.startposition = old.startposition;
    restored.CreatedThisRun = old.CreatedThisRun;
    restored.DeviceID = old.DeviceID;
    restored.DeviceName = old.DeviceName;
    restored.DeviceText1 = old.DeviceText1;
    restored.DeviceText2 = old.DeviceText2;
    // These 17 members are exactly those the reset changes. A reset member missing here, or any
    // other member it changed, makes the comparison below fail.
    restored.RequestId = old.RequestId;
    EXPECT_EQ(restored, old);
    // The ones a reader would most miss, named.
    EXPECT_EQ(next._id, 42);
    EXPECT_EQ(next.sn, L"sn1");
    EXPECT_EQ(next.mergedid, L"merged");
    // The local file path survives the reset, so a new run finds the same file.
    EXPECT_EQ(next.LocalFilePath, L"C:\\down\\a.mp3");
}

}  // namespace
