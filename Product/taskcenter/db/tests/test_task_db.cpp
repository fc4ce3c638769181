// The task database: row round trips, upgrades, load filter and order, the write
// queue (order, flush, close, batches that survive a failing write).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hesper/CppSQLite3.h"
#include "log_capture.h"
#include "sys/file.h"
#include "ovlin/CConfig.h"
#include "taskcenter/CTaskDBManager.h"
#include "testing/prefix_fixture.h"
#include "testing/wait.h"

namespace {

// Raw and RawExec open the same file through a narrow copy of this path, so the two must stay in
// step.
const wchar_t kDbPath[] = L"C:\\data\\TaskCenter\\TaskCenter.db";

// A Waiting download whose full type is an install, so its row is unfinished and loads; the id is
// set afterwards.
TaskItem MakeTask(int32_t id, std::wstring name = L"task") {
    TaskItem t(name, eTaskType_Download, eTaskType_Install, eResType_App, eTaskState_Waiting);
    t._id = id;
    return t;
}

class TaskDB : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        ASSERT_TRUE(sys::CreateDirectories(L"C:\\data\\TaskCenter"));
    }
    // A second connection that reads what is really in the file.
    CppSQLite3Table Raw(const std::string& sql) {
        CppSQLite3DB raw;
        raw.Open("C:\\data\\TaskCenter\\TaskCenter.db");
        return raw.GetTable(sql.c_str());
    }
    void RawExec(const std::string& sql) {
        CppSQLite3DB raw;
        raw.Open("C:\\data\\TaskCenter\\TaskCenter.db");
        raw.ExecDML(sql.c_str());
    }
    // A failing load marks the test failed and hands back an empty list.
    std::vector<TaskItem> Load(CTaskDBManager& db) {
        std::vector<TaskItem> tasks;
        EXPECT_TRUE(db.LoadUnfinishedTasks(tasks));
        return tasks;
    }
    std::vector<int32_t> LoadedIds(CTaskDBManager& db) {
        std::vector<int32_t> ids;
        for (const auto& t : Load(db)) ids.push_back(t._id);
        return ids;
    }
    LogCapture log;
};

// Members that a row keeps; the others are not stored.
void ExpectStoredEqual(const TaskItem& a, const TaskItem& b) {
    TaskItem x = a, y = b;
    // Both copies get the same fixed values for the members a row does not keep, so the == below
    // compares only stored members.
    for (TaskItem* t : {&x, &y}) {
        t->RequestId = -1;
        t->SubCode = 0;
        t->ExtraValue = 0;
        t->DeviceText1.clear();
        t->DeviceText2.clear();
        t->ExtraFlag = false;
        t->ProgressExtra = 0;
        t->CreatedThisRun = true;
        t->ExtraParams.clear();
        t->SaveToDB = true;
        t->ExtraFlag2 = false;
        t->MatchOver = false;
    }
    EXPECT_TRUE(x == y);
}

TEST_F(TaskDB, RowRoundTrips) {
    struct Case {
        const char* what;
        std::function<void(TaskItem&)> set;
        std::function<void(const TaskItem&)> check;  // of the record read back
    } cases[] = {
        {"escape characters",
         [](TaskItem& t) {
             t.Name = L"50% [a]_b";
             t.URL = L"http://h/a?b=1&c=(2)/x";
         },
         [](const TaskItem& t) { EXPECT_EQ(t.Name, L"50% [a]_b"); }},
        {"apostrophes",
         [](TaskItem& t) {
             // Single, doubled and trailing apostrophes exercise both steps: storing Escape's
             // output with doubled apostrophes made single, and doubling them again on reading.
             t.Name = L"it's ''quoted'' '";
             t.Summay = L"'";
         },
         [](const TaskItem& t) { EXPECT_EQ(t.Name, L"it's ''quoted'' '"); }},
        {"escape sequences themselves", [](TaskItem& t) { t.LocalFilePath = L"C:\\a//b/[c/]d/%"; },
         [](const TaskItem& t) { EXPECT_EQ(t.LocalFilePath, L"C:\\a//b/[c/]d/%"); }},
        {"wide text",
         [](TaskItem& t) {
             t.Name = L"歌曲 \U0001F600";
             t.DeviceName = L"张三的 iPhone";
         },
         [](const TaskItem& t) { EXPECT_EQ(t.DeviceName, L"张三的 iPhone"); }},
        {"long text", [](TaskItem& t) { t.Summay = std::wstring(200000, L'x') + L"'end"; },
         [](const TaskItem& t) { EXPECT_EQ(t.Summay.size(), 200004u); }},
        {"android",
         [](TaskItem& t) {
             t.Platform = ePhoneOS_Android;
             // 512 is a known device kind, so it is stored and read unchanged.
             t.DeviceType = 512;
         },
         [](const TaskItem& t) { EXPECT_EQ(t.Platform, ePhoneOS_Android); }},
        {"ios ipad",
         [](TaskItem& t) {
             t.Platform = ePhoneOS_IOS;
             t.DeviceType = 258;
         },
         [](const TaskItem& t) { EXPECT_EQ(t.DeviceType, 258); }},
        {"64-bit size and times",
         [](TaskItem& t) {
             // All three exceed 32 bits: 3<<30 is 3221225472, 1<<40 is 1099511627776.
             t.FileSize = 3LL << 30;
             t.CreateTime = 4102444800LL;
             t.CompletedTime = 1LL << 40;
         },
         [](const TaskItem& t) { EXPECT_EQ(t.FileSize, 3LL << 30); }},
        {"tag texts",
         [](TaskItem& t) {
             // 4 and 2 are in the kept sets for ring type and app source; the texts hold '&', '=',
             // '%' and line breaks that must come back through the Tag column.
             t.ringType = 4;
             t.singer = L"A&B=C";
             t.album = L"100% 歌";
             t.fileType = L"mp3";
             t.resolution = L"1920*1080";
             t.headinfo = L"Referer: http://x/?a=1&b=2\r\nX: y";
             t.cookieinfo = L"k=v; k2=v+2";
             t.appsrctype = 2;
             t.sn = L"SN 1";
             t.mergedid = L"m/1";
             t.startposition = 1;
             t.hashtesk = L"ABC==";
         },
         [](const TaskItem& t) { EXPECT_EQ(t.headinfo, L"Referer: http://x/?a=1&b=2\r\nX: y"); }},
        {"result text",
         [](TaskItem& t) {
             // A negative code is nonzero, so it is written with its sign and read back.
             t.resultCode = -10003;
             t.resultString = L"MD5 错误 & more=1%";
         },
         [](const TaskItem& t) { EXPECT_EQ(t.resultString, L"MD5 错误 & more=1%"); }},
        {"flags and numbers",
         [](TaskItem& t) {
             // IsPartner false stores 0, which reads back as false.
             t.IsPartner = false;
             t.IsShowErrorIcon = true;
             t.Progress = 99;
             t.State = eTaskState_Failed;
             t.TaskType = eTaskType_Install;
             t.ResType = eResType_File;
         },
         [](const TaskItem& t) { EXPECT_TRUE(t.IsShowErrorIcon); }},
    };
    CTaskDBManager db;
    ASSERT_TRUE(db.InitAt(kDbPath));
    std::vector<TaskItem> written;
    int32_t id = 0;
    // Each case becomes one task with the next id; loading goes in id order, so loaded[i],
    // streamed[i] and written[i] all belong to cases[i].
    for (const auto& c : cases) {
        TaskItem t = MakeTask(++id);
        t.FileHash = L"d41d8cd98f00b204e9800998ecf8427e";
        c.set(t);
        ASSERT_TRUE(db.InsertTask(t));
        written.push_back(t);
    }
    // Inserts are only queued; the flush makes them visible to the load.
    ASSERT_TRUE(db.Flush(corvalo_testing::kDeadlineMs));
    std::vector<TaskItem> loaded = Load(db);
    // The streaming road hands over the same records, one row at a time.
    std::vector<TaskItem> streamed;
    EXPECT_TRUE(db.ForEachUnfinishedTask([&](TaskItem& t) { streamed.push_back(std::move(t)); }));
    ASSERT_EQ(loaded.size(), written.size());
    ASSERT_EQ(streamed.size(), written.size());
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        cases[i].check(loaded[i]);
        ExpectStoredEqual(loaded[i], written[i]);
        EXPECT_TRUE(streamed[i] == loaded[i]);
    }
    // No statement of the whole round trip failed.
    EXPECT_TRUE(log.Starting(L"do sql result").empty());
}

TEST_F(TaskDB, ColumnEncodings) {
    CTaskDBManager db;
    ASSERT_TRUE(db.InitAt(kDbPath));
    TaskItem t = MakeTask(1, L"50% [a]_b");
    t.Platform = ePhoneOS_Android;
    // 300 is not a known kind and is written as 256.
    t.DeviceType = 300;
    t.ringType = 2;
    t.singer = L"Abc";
    t.resultCode = 3003;
    t.FileSize = 3LL << 30;
    TaskItem u = MakeTask(2);
    u.Platform = 7;
    u.ringType = 3;  // not a ring type: written as nothing
    // 5 is no app source: it is written as nothing, like the ring type.
    u.appsrctype = 5;
    ASSERT_TRUE(db.InsertTask(t));
    ASSERT_TRUE(db.InsertTask(u));
    ASSERT_TRUE(db.Flush(corvalo_testing::kDeadlineMs));

    CppSQLite3Table raw = Raw("select * from taskList order by _id");
    ASSERT_EQ(raw.NumRows(), 2);
    // Stored texts are Escape's output: '%', '[', ']' and '_' each carry a '/'.
    EXPECT_STREQ(raw.FieldValue("Name"), "50/% /[a/]/_b");
    EXPECT_STREQ(raw.FieldValue("Platform"), "1");
    EXPECT_STREQ(raw.FieldValue("DeviceType"), "256");
    // The Tag text ringType=2&singer=Abc is escaped as a whole, so its '&' is stored as /&.
    EXPECT_STREQ(raw.FieldValue("Tag"), "ringType=2/&singer=Abc");
    EXPECT_STREQ(raw.FieldValue("result"), "resultCode=3003");
    // Escape doubles the lone apostrophe and RowValues makes it single again, so one character is
    // stored.
    EXPECT_STREQ(raw.FieldValue("MimeType"), "'");
    EXPECT_STREQ(raw.FieldValue("SoftCategoryId"), "'");
    EXPECT_STREQ(raw.FieldValue("FileSize"), "3221225472");
    // Columns that have no TaskItem member are always written as 0.
    EXPECT_STREQ(raw.FieldValue("Priority"), "0");
    EXPECT_STREQ(raw.FieldValue("DownLoadMode"), "0");
    raw.SetRow(1);
    // Platform 7 maps to -1; every tag and result entry of u is zero or empty, so both texts are
    // empty.
    EXPECT_STREQ(raw.FieldValue("Platform"), "-1");
    EXPECT_STREQ(raw.FieldValue("Tag"), "");
    EXPECT_STREQ(raw.FieldValue("result"), "");

    // Values as other writers left them.
    RawExec(
        "insert into taskList (_id,Name,State,TaskType,FullTaskType,Platform,DeviceType,FileSize,CreateTime,"
        "result,Tag) values (10,'old',3,1,4,0,300,-1073741824,1700000000,"
        "'resultCode=3003','x/&ringType=7/&RINGTYPE=1/&SINGER=a%2Bb/&noequals/&startposition=12/&=v');"
        "insert into taskList (_id,Name,State,TaskType,FullTaskType,FileSize,result,Tag) values "
        "(11,NULL,3,1,4,NULL,'resultString=a%20b/&resultCode=abc','')");
    // Loaded by id: 1, 2, 10, 11.
    auto tasks = Load(db);
    ASSERT_EQ(tasks.size(), 4u);
    EXPECT_EQ(tasks[0].Platform, ePhoneOS_Android);
    EXPECT_EQ(tasks[0].DeviceType, 256);  // an unknown kind is stored as 256
    EXPECT_EQ(tasks[1].Platform, ePhoneOS_None);
    EXPECT_EQ(tasks[1].ringType, 0);
    EXPECT_EQ(tasks[1].appsrctype, 0);
    // -1073741824 read as unsigned 32 bits gives 3221225472, which is 3<<30.
    const TaskItem& old = tasks[2];
    EXPECT_EQ(old.Platform, ePhoneOS_IOS);
    // 300 from another writer is not a known kind and reads as 0.
    EXPECT_EQ(old.DeviceType, 0);
    EXPECT_EQ(old.FileSize, 3LL << 30);  // cut to 32 bits by an old writer
    EXPECT_EQ(old.CreateTime, 1700000000);
    EXPECT_EQ(old.resultCode, 3003);
    EXPECT_EQ(old.resultString, L"");
    EXPECT_EQ(old.ringType, 1);  // keys ignore case; the later one wins
    // a%2Bb decodes to a+b.
    EXPECT_EQ(old.singer, L"a+b");
    EXPECT_EQ(old.startposition, 12);
    const TaskItem& nulls = tasks[3];
    EXPECT_EQ(nulls.Name, L"");
    // NULL texts read as empty and a NULL size as 0; resultCode=abc has no digits and gives 0.
    EXPECT_EQ(nulls.FileSize, 0);
    EXPECT_EQ(nulls.resultCode, 0);
    EXPECT_EQ(nulls.resultString, L"a b");
}

TEST_F(TaskDB, LoadFilterOrderAndHighestId) {
    CTaskDBManager db;
    ASSERT_TRUE(db.InitAt(kDbPath));
    // Empty tables and an unknown table all give 0.
    EXPECT_EQ(db.GetMaxId(CTaskDBManager::kTaskTable), 0);
    EXPECT_EQ(db.GetMaxId(CTaskDBManager::kResTable), 0);
    EXPECT_EQ(db.GetMaxId(L"noSuchTable"), 0);
    struct Row {
        int32_t id, state, taskType, fullTaskType;
        bool loaded;
    } rows[] = {
        {9, eTaskState_Completed, 4, 4, false},  // finished
        {3, eTaskState_Completed, 1, 4, true},   // completed download, install to come
        {7, eTaskState_Failed, 4, 4, true},     {1, eTaskState_Waiting, 3, 3, true},
        {5, eTaskState_Done, 3, 3, true},       {12, eTaskState_Completed, 3, 3, false},
    };
    std::vector<int32_t> expected;
    for (const auto& r : rows) {
        TaskItem t(L"t", r.taskType, r.fullTaskType, eResType_Music, r.state);
        t._id = r.id;
        db.InsertTask(t);
        if (r.loaded) expected.push_back(r.id);
    }
    ASSERT_TRUE(db.Flush(corvalo_testing::kDeadlineMs));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(LoadedIds(db), expected);
    std::vector<int32_t> streamed;
    EXPECT_TRUE(db.ForEachUnfinishedTask([&](TaskItem& t) { streamed.push_back(t._id); }));
    EXPECT_EQ(streamed, expected);
    // The highest id counts every row, loaded or not: 12 is finished.
    EXPECT_EQ(db.GetMaxId(CTaskDBManager::kTaskTable), 12);
    EXPECT_EQ(db.GetMaxId(CTaskDBManager::kResTable), 0);
    RawExec("insert into resList (_id) values (-5)");
    // A negative id does not take the result below 0.
    EXPECT_EQ(db.GetMaxId(CTaskDBManager::kResTable), 0);

    // A failing load leaves the caller's list as it was.
    RawExec("drop table taskList");
    std::vector<TaskItem> tasks(2);
    // With the table gone both loads fail; the list keeps its two items and the callback never
    // runs.
    EXPECT_FALSE(db.LoadUnfinishedTasks(tasks));
    EXPECT_EQ(tasks.size(), 2u);
    int handed = 0;
    EXPECT_FALSE(db.ForEachUnfinishedTask([&](TaskItem&) { ++handed; }));
    EXPECT_EQ(handed, 0);
}

TEST_F(TaskDB, Upgrades) {
    // A database as this version writes it, with one task row, then changed by the case.
    auto prepare = [&](const std::string& change) {
        sys::DeleteFile(kDbPath);
        if (change == "-") return;  // no database at all
        {
            CTaskDBManager db;
            EXPECT_TRUE(db.InitAt(kDbPath));
            db.InsertTask(MakeTask(1));
            EXPECT_TRUE(db.Flush(corvalo_testing::kDeadlineMs));
        }
        if (!change.empty()) RawExec(change);
    };
    // Version 4 is upgraded by dropping both task tables, so row 1 is lost and the version line
    // and two drop lines appear; a missing config table is rebuilt at 5 with the rows kept; 6 is
    // newer and left alone; an emptied config stays empty.
    struct Case {
        const char* what;
        std::string change;
        bool rowKept;
        const char* version;  // afterwards
        bool debugLine;
    } cases[] = {
        {"new database", "-", false, "5", false},
        {"no config table", "drop table config", true, "5", false},
        {"version 4", "update config set configValue=4", false, "5", true},
        {"version 5", "", true, "5", false},
        {"version 6", "update config set configValue=6", true, "6", false},
        {"version unreadable", "delete from config", true, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prepare(c.change);
        // This capture replaces the fixture's observer, so it gets only this case's lines; once it
        // is destroyed the fixture's capture receives nothing more.
        LogCapture caseLog;
        {
            CTaskDBManager db;
            ASSERT_TRUE(db.InitAt(kDbPath));
            EXPECT_EQ(LoadedIds(db), c.rowKept ? std::vector<int32_t>{1} : std::vector<int32_t>{});
            // Both task tables are there and take rows.
            db.InsertTask(MakeTask(2));
            ASSERT_TRUE(db.Flush(corvalo_testing::kDeadlineMs));
            EXPECT_EQ(db.GetMaxId(CTaskDBManager::kTaskTable), 2);
            // No row write failed.
            EXPECT_TRUE(caseLog.Starting(L"do sql result error!! SQL: Replace").empty());
        }
        // Read after the manager's scope ended, so its writes are closed off.
        CppSQLite3Table config = Raw("select configValue from config where configKey='dbversion'");
        if (c.version) {
            ASSERT_EQ(config.NumRows(), 1);
            EXPECT_STREQ(config.FieldValue(0), c.version);
        } else {
            EXPECT_EQ(config.NumRows(), 0);
        }
        auto lines = caseLog.Starting(L"CTaskDBManager UpdateDB. old version:");
        if (c.debugLine) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].text, L"CTaskDBManager UpdateDB. old version:4. current version:5");
            EXPECT_EQ(lines[0].level, TaskDBLog_Debug);
            EXPECT_EQ(caseLog.Starting(L"TaskDBManager dropTable TASKCENTER_TABLE_TASK").size(), 1u);
            EXPECT_EQ(caseLog.Starting(L"TaskDBManager dropTable TASKCENTER_TABLE_RES").size(), 1u);
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST_F(TaskDB, QueueKeepsOrder) {
    CTaskDBManager db;
    ASSERT_TRUE(db.InitAt(kDbPath));
    // Each round inserts 1, renames it, inserts and deletes 2 and deletes the missing 99; only
    // applying the queue in order leaves one row named after round 19.
    for (int round = 0; round < 20; ++round) {
        TaskItem t = MakeTask(1, L"first");
        db.InsertTask(t);
        t.Name = L"second " + std::to_wstring(round);
        db.UpdateTask(t);
        db.InsertTask(MakeTask(2));
        db.DeleteTask(2);
        db.DeleteTask(99);  // no such row: succeeds, changes nothing
    }
    ASSERT_TRUE(db.Flush(corvalo_testing::kDeadlineMs));
    auto tasks = Load(db);
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].Name, L"second 19");
    EXPECT_TRUE(log.Starting(L"do sql result").empty());
}

// A write of a task's row that comes after the task's delete (a copy of the row taken
// before the removal, queued after it) never brings the task back, whether the delete
// is still queued or already written; writes before the delete, and other tasks'
// writes, go in as always.
TEST_F(TaskDB, ATasksRowWrittenAfterItsDeleteStaysDeleted) {
    CTaskDBManager db;
    ASSERT_TRUE(db.InitAt(kDbPath));
    for (int32_t id = 1; id <= 5; ++id) db.InsertTask(MakeTask(id, L"first"));
    ASSERT_TRUE(db.Flush(corvalo_testing::kDeadlineMs));
    // Task 1 is updated before its delete, so the delete wins.
    db.UpdateTask(MakeTask(1, L"before its delete"));
    db.DeleteTask(1);
    db.DeleteTask(2);
    // Task 2's update and task 3's insert come after deletes that are still queued; neither row
    // returns.
    db.UpdateTask(MakeTask(2, L"late update"));
    db.DeleteTask(3);
    db.InsertTask(MakeTask(3, L"late insert"));
    db.DeleteTask(4);
    ASSERT_TRUE(db.Flush(corvalo_testing::kDeadlineMs));
    // Task 4's delete is already in the file; this later update must not recreate it.
    db.UpdateTask(MakeTask(4, L"after the delete went in"));
    // Task 5 was never deleted, so its update applies.
    db.UpdateTask(MakeTask(5, L"kept"));
    ASSERT_TRUE(db.Flush(corvalo_testing::kDeadlineMs));
    EXPECT_EQ(LoadedIds(db), (std::vector<int32_t>{5}));
    EXPECT_EQ(Load(db)[0].Name, L"kept");
}

TEST_F(TaskDB, FlushReturnsOnceTheQueueIsWritten) {
    CTaskDBManager db;
    ASSERT_TRUE(db.InitAt(kDbPath));
    // With nothing queued even a zero time limit succeeds.
    EXPECT_TRUE(db.Flush(0));  // nothing queued
    for (int32_t id = 1; id <= 500; ++id) db.InsertTask(MakeTask(id));
    ASSERT_TRUE(db.Flush(corvalo_testing::kDeadlineMs));
    EXPECT_TRUE(db.IsQueueEmpty());
    // All 500 rows are committed, as a separate connection sees.
    EXPECT_STREQ(Raw("select count(*) from taskList").FieldValue(0), "500");
}

// The worker gathers writes before it writes them, but nobody who needs them written
// waits for that: a flush writes at once and a close ends the worker at once (an hour's
// gather would outlast both). Of a row, the last write of the batch decides.
TEST_F(TaskDB, GatheredWritesGoInAtAFlushAndACloseDoesNotWaitForThem) {
    CTaskDBManager db;
    ASSERT_TRUE(db.InitAt(kDbPath));
    // An hour's gather: unless the flush cuts it short, nothing would be written during the test.
    db.SetGatherForTest(std::chrono::hours(1));
    db.InsertTask(MakeTask(1, L"first"));
    db.UpdateTask(MakeTask(1, L"second"));
    db.InsertTask(MakeTask(2));
    db.DeleteTask(2);
    db.InsertTask(MakeTask(3));
    ASSERT_TRUE(db.Flush(corvalo_testing::kDeadlineMs));
    // Task 1 kept its last write of the batch, and 2's insert was undone by its delete.
    EXPECT_EQ(LoadedIds(db), (std::vector<int32_t>{1, 3}));
    for (const TaskItem& t : Load(db)) {
        if (t._id == 1) EXPECT_EQ(t.Name, L"second");
    }
    db.InsertTask(MakeTask(4));
    // Task 4 is still gathering; the close must return without waiting the hour.
    db.CloseDatabase();
    // After the close, writes are refused with false.
    EXPECT_FALSE(db.InsertTask(MakeTask(5)));
}

TEST_F(TaskDB, FlushGivesUpAtItsTimeLimit) {
    CTaskDBManager db;
    ASSERT_TRUE(db.InitAt(kDbPath));
    CppSQLite3DB other;  // another connection holds the write lock for a while
    other.Open("C:\\data\\TaskCenter\\TaskCenter.db");
    // The exclusive lock blocks the manager's writes until the commit.
    other.ExecDML("begin exclusive");
    db.InsertTask(MakeTask(1));
    db.InsertTask(MakeTask(2));
    // The flush stops at its 100 ms limit; the queued writes are not lost and go in once the lock
    // is released.
    EXPECT_FALSE(db.Flush(100));
    other.ExecDML("commit");
    EXPECT_TRUE(db.Flush(corvalo_testing::kDeadlineMs));
    EXPECT_EQ(LoadedIds(db), (std::vector<int32_t>{1, 2}));
}

TEST_F(TaskDB, InitUsesTheDataFolder) {
    // The data folder from CConfig plus TaskCenter must not exist yet; Init creates it and the
    // database file inside it.
    const std::wstring folder = CConfig::GetInstance()->GetDataFolder() + L"TaskCenter";
    EXPECT_FALSE(sys::PathExists(folder));
    CTaskDBManager db;
    ASSERT_TRUE(db.Init());
    EXPECT_TRUE(sys::PathExists(folder + L"\\TaskCenter.db"));
}

TEST_F(TaskDB, CloseKeepsWhatWasFlushedAndDropsTheRestWithALine) {
    const std::wstring dropped = L"TaskDBManager CloseDatabase dropped a queued write of task id:";
    {
        CTaskDBManager db;
        ASSERT_TRUE(db.InitAt(kDbPath));
        for (int32_t id = 1; id <= 300; ++id) db.InsertTask(MakeTask(id));
        ASSERT_TRUE(db.Flush(corvalo_testing::kDeadlineMs));
        db.CloseDatabase();
        EXPECT_FALSE(db.InsertTask(MakeTask(301)));  // refused, not silently dropped
        // A second close is harmless.
        db.CloseDatabase();
    }
    EXPECT_STREQ(Raw("select count(*) from taskList").FieldValue(0), "300");
    // Everything was flushed, so nothing is reported dropped.
    EXPECT_TRUE(log.Starting(dropped).empty());
    {
        // Closed without a flush: every write is either in the file or logged as dropped.
        CTaskDBManager db;
        ASSERT_TRUE(db.InitAt(kDbPath));
        for (int32_t id = 301; id <= 400; ++id) db.InsertTask(MakeTask(id));
    }
    const int stored = std::stoi(Raw("select count(*) from taskList").FieldValue(0));
    // Each of the 100 writes counts once: rows beyond the first 300 plus dropped lines must add to
    // 100, e.g. 60 stored and 40 lines.
    EXPECT_EQ(stored - 300 + static_cast<int>(log.Starting(dropped).size()), 100);
    {
        CTaskDBManager db;  // queued without a worker: dropped at close
        db.InsertTask(MakeTask(401));
        // Without a worker the queue is never written, so the flush fails, and closing at
        // destruction logs id 401 as the latest dropped line.
        EXPECT_FALSE(db.Flush(10));
    }
    ASSERT_FALSE(log.Starting(dropped).empty());
    EXPECT_EQ(log.Starting(dropped).back().text, dropped + L"401");
}

TEST_F(TaskDB, CloseNeverWaitsForALockedFile) {
    // A write waits an hour for the lock here: only the close can cut that short.
    CppSQLite3DB::SetDefaultBusyTimeout(3600000);
    struct Restore {
        ~Restore() { CppSQLite3DB::SetDefaultBusyTimeout(0); }
    } restore;
    // Shared, so a closer thread detached after a timeout still owns the manager.
    auto db = std::make_shared<CTaskDBManager>();
    ASSERT_TRUE(db->InitAt(kDbPath));
    CppSQLite3DB other;  // another process holds the write lock and keeps it
    other.Open("C:\\data\\TaskCenter\\TaskCenter.db");
    other.ExecDML("begin exclusive");
    for (int32_t id = 1; id <= 3; ++id) db->InsertTask(MakeTask(id));
    EXPECT_FALSE(db->Flush(100));
    std::packaged_task<void()> close([db] { db->CloseDatabase(); });
    std::future<void> closed = close.get_future();
    std::thread closer(std::move(close));
    // Two minutes stands for never: on timeout the thread is detached and the lock released before
    // the test fails.
    if (closed.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        closer.detach();
        other.ExecDML("commit");
        FAIL() << "the close still waits for the locked file";
    }
    closer.join();
    // Each line ends with the dropped task's id after the colon.
    std::vector<std::wstring> ids;
    for (const auto& line : log.Starting(L"TaskDBManager CloseDatabase dropped a queued write of task id:"))
        ids.push_back(line.text.substr(line.text.find(L':') + 1));
    // A batch the worker had already taken is dropped after what was still queued, so
    // the lines come in either order; each write is logged once.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::wstring>{L"1", L"2", L"3"}));
    other.ExecDML("commit");
    // None of the three writes reached the file.
    EXPECT_STREQ(Raw("select count(*) from taskList").FieldValue(0), "0");
}

TEST_F(TaskDB, FailingWriteNeverUndoesTheRestOfItsBatch) {
    {
        CTaskDBManager create;
        ASSERT_TRUE(create.InitAt(kDbPath));
    }
    // Row 5 fails on its own; row 7 makes SQLite abandon the whole transaction.
    RawExec(
        "create trigger f5 before insert on taskList when new._id=5 begin select raise(abort,'row 5'); end;"
        "create trigger f7 before insert on taskList when new._id=7 begin select raise(rollback,'row 7'); end;");
    CTaskDBManager db;
    for (int32_t id = 1; id <= 10; ++id) db.InsertTask(MakeTask(id));  // queued before the worker runs: one batch
    ASSERT_TRUE(db.InitAt(kDbPath));
    ASSERT_TRUE(db.Flush(corvalo_testing::kDeadlineMs));
    // Only 5 and 7 are missing: ids 1 to 4, written before 7's rollback, still end up stored.
    EXPECT_EQ(LoadedIds(db), (std::vector<int32_t>{1, 2, 3, 4, 6, 8, 9, 10}));
    // Each failing write is logged once: it is not retried.
    auto lines = log.Starting(L"do sql result error!! SQL: Replace Into");
    EXPECT_EQ(lines.size(), 2u);
}

TEST_F(TaskDB, BadQueuedItemsAreRefusedWithALine) {
    CTaskDBItem del(CTaskDBItem::Op_Delete, CTaskDBItem::Table_Task);
    del.SetParam(MakeTask(1));
    // A delete item takes an id, not a task: the task is refused and Task stays null.
    EXPECT_EQ(del.Task, nullptr);
    CTaskDBItem ins(CTaskDBItem::Op_Insert, CTaskDBItem::Table_Task);
    ins.SetParam(5);
    // An insert item takes a task, not an id: TaskId stays 0.
    EXPECT_EQ(ins.TaskId, 0);
    EXPECT_EQ(log.Starting(L"CTaskDBItem::SetParam TaskItem error Operation.").size(), 1u);
    EXPECT_EQ(log.Starting(L"CTaskDBItem::SetParam TaskID error Operation.").size(), 1u);

    CTaskDBManager db;  // no worker: ExecNextDML works the queue on the caller
    // An empty queue gives false, before InitAt and after the close alike.
    EXPECT_FALSE(db.ExecNextDML());
    ASSERT_TRUE(db.InitAt(kDbPath));
    db.CloseDatabase();
    EXPECT_FALSE(db.ExecNextDML());
}

TEST_F(TaskDB, WritesTheDiskRefusesAreHeldNewestPerTaskAndRetriedOnTheTimer) {
    {
        CTaskDBManager create;
        ASSERT_TRUE(create.InitAt(kDbPath));
        create.InsertTask(MakeTask(99, L"ninety-nine"));
        ASSERT_TRUE(create.Flush(corvalo_testing::kDeadlineMs));
    }
    // Every row write fails, as on a full disk.
    RawExec(
        "create trigger full_i before insert on taskList begin select raise(abort,'database or disk is full'); end;"
        "create trigger full_d before delete on taskList begin select raise(abort,'database or disk is full'); end;");
    CTaskDBManager db;
    int told = 0;
    // Set before InitAt; the count checks it is called once however many writes fail.
    db.SetWriteFailureHandler([&] { ++told; });
    ASSERT_TRUE(db.InitAt(kDbPath));
    for (int32_t id = 1; id <= 20; ++id) db.InsertTask(MakeTask(id, L"first"));
    // The flush succeeds although every write failed: failed writes are held, not left in the
    // queue.
    ASSERT_TRUE(db.Flush(corvalo_testing::kDeadlineMs));
    db.UpdateTask(MakeTask(3, L"newest"));  // the newest row of a held task wins
    db.InsertTask(MakeTask(4, L"again"));
    db.DeleteTask(4);  // a delete stays after the writes before it (here it goes in: no row)
    db.DeleteTask(99);
    ASSERT_TRUE(db.Flush(corvalo_testing::kDeadlineMs));
    EXPECT_EQ(db.HeldWriteCount(), 20u);  // 1 to 20 but 4, and the delete of 99
    EXPECT_EQ(told, 1);
    // Task 99's delete is held, so its row stays.
    EXPECT_EQ(LoadedIds(db), (std::vector<int32_t>{99}));

    // The disk takes writes again; the next try (every 30 s, shortened here) stores them.
    RawExec("drop trigger full_i; drop trigger full_d;");
    // Retries every 20 ms; the loop allows two minutes for the held writes to drain.
    db.SetRetryIntervalForTest(20);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (db.HeldWriteCount() != 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(db.Flush(corvalo_testing::kDeadlineMs));
    std::vector<int32_t> expected;
    for (int32_t id = 1; id <= 20; ++id) {
        if (id != 4) expected.push_back(id);
    }
    EXPECT_EQ(LoadedIds(db), expected);
    // Task 3 holds its newest row, every other task its first.
    for (const TaskItem& t : Load(db)) EXPECT_EQ(t.Name, t._id == 3 ? L"newest" : L"first");
    EXPECT_EQ(told, 1);
}

TEST_F(TaskDB, HeldWritesAreBoundedTheOldestGoFirst) {
    CTaskDBManager db;
    ASSERT_TRUE(db.InitAt(kDbPath));
    RawExec(
        "create trigger full_i before insert on taskList begin select raise(abort,'database or disk is full'); end;");
    // Five writes more than can be held; all fail on the insert trigger.
    const int32_t over = static_cast<int32_t>(CTaskDBManager::kMaxHeldWrites) + 5;
    for (int32_t id = 1; id <= over; ++id) db.InsertTask(MakeTask(id));
    ASSERT_TRUE(db.Flush(corvalo_testing::kDeadlineMs));
    EXPECT_EQ(db.HeldWriteCount(), CTaskDBManager::kMaxHeldWrites);
    RawExec("drop trigger full_i;");
    // With the trigger gone, SaveAndClose writes what is held.
    EXPECT_TRUE(db.SaveAndClose(corvalo_testing::kDeadlineMs));
    CTaskDBManager reopened;
    ASSERT_TRUE(reopened.InitAt(kDbPath));
    const auto ids = LoadedIds(reopened);
    ASSERT_EQ(ids.size(), CTaskDBManager::kMaxHeldWrites);
    EXPECT_EQ(ids.front(), 6);  // tasks 1 to 5 were dropped, each with a line
    EXPECT_EQ(log.Starting(L"TaskDBManager too many writes held, dropped task id:").size(), 5u);
}

// What the window's close leaves: one file that holds every row, nothing beside it.
TEST_F(TaskDB, SaveAndCloseLeavesOneFileWithEveryRow) {
    CTaskDBManager db;
    ASSERT_TRUE(db.InitAt(kDbPath));
    for (int32_t id = 1; id <= 30; ++id) db.InsertTask(MakeTask(id));
    EXPECT_TRUE(db.SaveAndClose(corvalo_testing::kDeadlineMs));
    // The WAL and shared-memory companion files must be gone, so the file alone holds everything.
    EXPECT_FALSE(sys::PathExists(std::wstring(kDbPath) + L"-wal"));
    EXPECT_FALSE(sys::PathExists(std::wstring(kDbPath) + L"-shm"));
    // A copy of the single file, opened on its own, shows all 30 rows.
    ASSERT_TRUE(sys::CopyFile(kDbPath, L"C:\\data\\copy.db", false));
    CppSQLite3DB copy;
    copy.Open("C:\\data\\copy.db");
    ASSERT_TRUE(copy.TableExists("taskList"));
    EXPECT_EQ(copy.ExecScalar("select count(*) from taskList"), 30);
}

TEST_F(TaskDB, UnopenableDatabaseRunsWithoutStoredTasks) {
    CTaskDBManager db;
    // The folder does not exist, so opening fails; the manager keeps running with nothing stored.
    EXPECT_FALSE(db.InitAt(L"C:\\no\\such\\folder\\TaskCenter.db"));
    std::vector<TaskItem> tasks;
    EXPECT_FALSE(db.LoadUnfinishedTasks(tasks));
    EXPECT_EQ(db.GetMaxId(CTaskDBManager::kTaskTable), 0);
    // Writes are still accepted.
    EXPECT_TRUE(db.InsertTask(MakeTask(1)));
    EXPECT_TRUE(db.Flush(corvalo_testing::kDeadlineMs));  // the write failed and was logged, not retried forever
}

}  // namespace
