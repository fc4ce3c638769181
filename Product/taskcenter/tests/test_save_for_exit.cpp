// What the task centre keeps on disk when the window's close ends the process without
// its release, and when the disk will not take the task rows for a while.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "hesper/CppSQLite3.h"
#include "marrix/BaseUI.h"
#include "marrix/CommonToast.h"
#include "ovlin/CConfig.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/text.h"
#include "testing/wait.h"
#include "taskcenter_test_support.h"

using namespace taskcenter_test;

namespace {

std::wstring IniFolder() { return CConfig::GetInstance()->GetTaskCenterIniFolder(); }
std::wstring IniPath() { return CFileOperation::MakeFilePath(IniFolder(), L"TaskCenter.ini"); }
std::wstring DbPath() { return CConfig::GetInstance()->GetDataFolder() + L"TaskCenter\\TaskCenter.db"; }

void RawExec(const std::string& sql) {
    CppSQLite3DB raw;
    raw.Open(sys::WideToUtf8(DbPath()).c_str());
    raw.ExecDML(sql.c_str());
}

int ToastCount(const std::wstring& text) {
    int count = 0;
    for (const CommonToast::Record& r : CommonToast::Shown()) count += r.text == text ? 1 : 0;
    return count;
}

class SaveForExitTest : public TaskCenterTest {
protected:
    void TearDown() override {
        TaskCenterDataListPartial::SetTotSizeWriteHookForTest(nullptr);
        CommonToast::ClearShown();
        TaskCenterTest::TearDown();
    }
};

TEST_F(SaveForExitTest, ClosingRightAfterADownloadKeepsItsTotal) {
    StartController();
    // The total's file is slow to write (a slow rename), as it was when the window
    // closed half a second after a download.
    TaskCenterDataListPartial::SetTotSizeWriteHookForTest(
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
    TaskItem done(L"done", eTaskType_Download, eTaskType_Download, eResType_Video, eTaskState_Completed);
    done.FileSize = 4096;
    data()->AddDownloadedSize(&done);
    EXPECT_TRUE(controller->SaveForExit(120000));
    EXPECT_EQ(CFileOperation::GetIniFileValue(IniPath(), L"Data", L"totDownloadSize"), L"4096");
}

TEST_F(SaveForExitTest, TemporariesOfTheTotalsFileLeftByAnEndedProcessGoAtStart) {
    CFileOperation::MakeLocalDir(IniFolder());
    for (const wchar_t* name : {L".TaskCenter.ini.a1B2c3", L".TaskCenter.ini.Zz9yX8", L".TaskCenter.ini.longer7",
                                L"other.txt", L"TaskCenter.ini"}) {
        ASSERT_TRUE(sys::WriteFile(CFileOperation::MakeFilePath(IniFolder(), name), "[Data]\ntotDownloadSize=7\n"));
    }
    StartController();
    EXPECT_EQ(data()->GetDownloadTotSize(), 7);
    EXPECT_FALSE(sys::PathExists(CFileOperation::MakeFilePath(IniFolder(), L".TaskCenter.ini.a1B2c3")));
    EXPECT_FALSE(sys::PathExists(CFileOperation::MakeFilePath(IniFolder(), L".TaskCenter.ini.Zz9yX8")));
    // Only names of that shape go.
    EXPECT_TRUE(sys::PathExists(CFileOperation::MakeFilePath(IniFolder(), L".TaskCenter.ini.longer7")));
    EXPECT_TRUE(sys::PathExists(CFileOperation::MakeFilePath(IniFolder(), L"other.txt")));
}

TEST_F(SaveForExitTest, TasksTheDiskRefusedAreKeptToldOnceAndStoredWhenItTakesThemAgain) {
    StartController();
    // The disk takes no row: every write of a task row fails as on a full disk.
    RawExec(
        "create trigger full_i before insert on taskList begin select raise(abort,'database or disk is full'); end;"
        "create trigger full_d before delete on taskList begin select raise(abort,'database or disk is full'); end;");
    for (int i = 0; i < 20; ++i) {
        TaskItem task(L"handed over " + std::to_wstring(i), eTaskType_Upload, eTaskType_Upload, eResType_Music,
                      eTaskState_Waiting);
        ASSERT_NE(data()->AddTaskItem(task), 0);
        controller->GetTaskDB()->Flush(corvalo_testing::kDeadlineMs);
    }
    EXPECT_EQ(controller->GetTaskDB()->HeldWriteCount(), 20u);
    EXPECT_TRUE(Stored().empty());
    const std::wstring text = BaseUI::LoadStringW(L"Toast_TasksNotSaved");
    EXPECT_TRUE(corvalo_testing::WaitUntil([&] { return ToastCount(text) >= 1; }));
    EXPECT_EQ(ToastCount(text), 1);  // once, not per failed write

    // The disk has room again by the time the window closes: the close writes them.
    RawExec("drop trigger full_i; drop trigger full_d;");
    EXPECT_TRUE(controller->SaveForExit(120000));
    RestartController();
    std::vector<TaskItem> tasks;
    int32_t status = 1;
    list()->Snapshot(tasks, status);
    EXPECT_EQ(tasks.size(), 20u);
}

}  // namespace
