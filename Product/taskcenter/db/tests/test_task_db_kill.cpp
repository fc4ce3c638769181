// A process killed while it streams writes leaves a database that opens with every
// committed row intact.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "hesper/CppSQLite3.h"
#include "sys/file.h"
#include "sys/text.h"
#include "taskcenter/CTaskDBManager.h"
#include "testing/prefix_fixture.h"

extern char** environ;

namespace {

class TaskDBKill : public corvalo_testing::PrefixTest {};

// Starts the writer helper on the database; its output (the committed ids), or null.
FILE* StartWriter(const std::string& dbPath, pid_t& pid) {
    int out[2];
    if (pipe(out) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string helper = corvalo_testing::HelperPath("helper_task_db_writer").string();
    char* args[] = {const_cast<char*>(helper.c_str()), const_cast<char*>(dbPath.c_str()), nullptr};
    const int spawned = posix_spawn(&pid, helper.c_str(), &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return nullptr;
    }
    return fdopen(out[0], "r");
}

TEST_F(TaskDBKill, CommittedRowsSurviveSigkill) {
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\data\\TaskCenter"));
    const std::string dbPath = "C:\\data\\TaskCenter\\TaskCenter.db";
    pid_t pid = 0;
    FILE* in = StartWriter(dbPath, pid);

    // Read committed ids until a good number of batches went in, then kill mid-stream.
    ASSERT_NE(in, nullptr);
    long committed = 0;
    char line[64];
    while (committed < 3000 && std::fgets(line, sizeof line, in)) committed = std::atol(line);
    ASSERT_GE(committed, 3000) << "the writer stopped early";
    kill(pid, SIGKILL);
    while (std::fgets(line, sizeof line, in)) committed = std::atol(line);  // lines written before the kill
    std::fclose(in);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));

    CppSQLite3DB db;
    db.Open(dbPath.c_str());
    CppSQLite3Table check = db.GetTable("pragma integrity_check");
    EXPECT_STREQ(check.FieldValue(0), "ok");
    // Writes go in queue order and a batch commits whole: the rows are exactly 1..N.
    const int count = db.ExecScalar("select count(*) from taskList");
    EXPECT_GE(count, committed);
    EXPECT_EQ(db.ExecScalar("select max(_id) from taskList"), count);
    EXPECT_EQ(db.ExecScalar("select count(*) from taskList where Name <> 'task ' || _id or "
                            "FileSize <> 3221225472 + _id or MimeType <> ''''"),
              0);

    // And the program's own reader takes every row.
    CTaskDBManager manager;
    ASSERT_TRUE(manager.InitAt(L"C:\\data\\TaskCenter\\TaskCenter.db"));
    std::vector<TaskItem> tasks;
    ASSERT_TRUE(manager.LoadUnfinishedTasks(tasks));
    ASSERT_EQ(static_cast<int>(tasks.size()), count);
    EXPECT_EQ(tasks.back().FileSize, (3LL << 30) + count);
}

// A database as the program left it before it folded its log back at the close: the
// rows lie in the write-ahead log beside the file, and a copy of the file alone shows
// no tables. Opening it folds the log in.
TEST_F(TaskDBKill, LogLeftBesideTheFileIsFoldedInWhenItOpens) {
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\data\\TaskCenter"));
    const std::string dbPath = "C:\\data\\TaskCenter\\TaskCenter.db";
    pid_t pid = 0;
    FILE* in = StartWriter(dbPath, pid);
    ASSERT_NE(in, nullptr);
    char line[64];
    ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);  // the first batch is committed
    kill(pid, SIGKILL);
    std::fclose(in);
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
    const int committed = std::atoi(line);
    ASSERT_GE(committed, 50);

    auto countInCopy = [](const std::wstring& copyName) {
        EXPECT_TRUE(sys::CopyFile(L"C:\\data\\TaskCenter\\TaskCenter.db", copyName, false));
        CppSQLite3DB copy;
        copy.Open(sys::WideToUtf8(copyName).c_str());
        return copy.TableExists("taskList") ? copy.ExecScalar("select count(*) from taskList") : -1;
    };
    ASSERT_TRUE(sys::PathExists(L"C:\\data\\TaskCenter\\TaskCenter.db-wal"));
    EXPECT_EQ(countInCopy(L"C:\\data\\before.db"), -1);  // the file alone holds no table

    CTaskDBManager manager;
    ASSERT_TRUE(manager.InitAt(L"C:\\data\\TaskCenter\\TaskCenter.db"));
    EXPECT_GE(countInCopy(L"C:\\data\\after.db"), committed);
}

}  // namespace
