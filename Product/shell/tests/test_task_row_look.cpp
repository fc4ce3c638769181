// The recorded look of a task row and its status rules, without a panel or controls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "marrix/BaseUI.h"
#include "shell/tasklist/TaskRowLook.h"

namespace {

namespace rfs = std::filesystem;

// Expectations compare against the loaded text of a key, not against the key itself.
std::wstring Loaded(const wchar_t* key) { return BaseUI::LoadStringW(key); }

// The type is passed twice, as the task type and the full type. MatchOver starts true so a test
// can see a status record clear it.
RowTask LookTask(int taskType, int state, const std::wstring& localFile = L"") {
    TaskItem item(L"row", taskType, taskType, eResType_App, state);
    item._id = 7;
    item.LocalFilePath = localFile;
    item.MatchOver = true;
    return RowTask(item);
}

// A file that exists for the test's length, and a path beside it that does not.
class RowFiles {
public:
    // The directory name carries the process id, so test processes running at the same time do not
    // share files. Only there.apk is written, with one byte.
    RowFiles() : m_dir(rfs::temp_directory_path() / ("row_look_" + std::to_string(::getpid()))) {
        rfs::create_directories(m_dir);
        std::ofstream(m_dir / "there.apk") << "x";
    }
    // The error_code overload keeps the destructor from throwing if the removal fails.
    ~RowFiles() {
        std::error_code ec;
        rfs::remove_all(m_dir, ec);
    }
    std::wstring There() const { return (m_dir / "there.apk").wstring(); }
    std::wstring Gone() const { return (m_dir / "gone.apk").wstring(); }

private:
    rfs::path m_dir;
};

TEST(TaskRowLookTest, StatusRulesSetTheLineTheIconTheTipAndTheDeviceCheck) {
    const std::wstring longText(60, L'x');  // wider than the status label
    // The fields before "expected" are the inputs to RecordStatus; the rest are what the look and
    // the task must show after it.
    struct Case {
        const char* what;
        int taskType;
        bool failed, showRetry, showErrorIcon;
        SharedText shared;
        std::wstring own;
        // expected
        std::wstring line;
        std::wstring detail;
        bool errorIcon;
        TaskRowLook::StatusTip tip;
        bool matchOver;
    };
    const Case cases[] = {
        {"an own line",
         eTaskType_Download,
         false,
         false,
         false,
         {},
         L"Paused",
         L"Paused",
         L"",
         false,
         TaskRowLook::StatusTip::Short,
         true},
        {"a shared key",
         eTaskType_Download,
         false,
         false,
         false,
         {L"TaskCenterFailure", true},
         L"",
         Loaded(L"TaskCenterFailure"),
         L"",
         false,
         TaskRowLook::StatusTip::Short,
         true},
        {"a shared fixed text",
         eTaskType_Upload,
         false,
         false,
         false,
         {L"fixed", false},
         L"",
         L"fixed",
         L"",
         false,
         TaskRowLook::StatusTip::Short,
         true},
        {"a failed install with the icon: the short line, the result behind the icon",
         eTaskType_Install,
         true,
         true,
         true,
         {},
         L"Result 1004",
         Loaded(L"AppResult_COMMAND_Fail"),
         L"Result 1004",
         true,
         TaskRowLook::StatusTip::Short,
         false},
        {"a failed install with the icon and a shared line: the shared text behind the icon",
         eTaskType_Install,
         true,
         true,
         true,
         {L"TaskCenterFailure", true},
         L"",
         Loaded(L"AppResult_COMMAND_Fail"),
         Loaded(L"TaskCenterFailure"),
         true,
         TaskRowLook::StatusTip::Short,
         false},
        {"a failed upload asks for the icon but gets none",
         eTaskType_Upload,
         true,
         true,
         true,
         {},
         L"Failed",
         L"Failed",
         L"",
         false,
         TaskRowLook::StatusTip::Short,
         false},
        {"a long failure gets the tip",
         eTaskType_Download,
         true,
         true,
         false,
         {},
         longText,
         longText,
         L"",
         false,
         TaskRowLook::StatusTip::LongFailure,
         false},
        {"a long failure with the icon gets none",
         eTaskType_Upload,
         true,
         true,
         true,
         {},
         longText,
         longText,
         L"",
         false,
         TaskRowLook::StatusTip::Short,
         false},
        {"a long line that is no failure gets none",
         eTaskType_Download,
         false,
         false,
         false,
         {},
         longText,
         longText,
         L"",
         false,
         TaskRowLook::StatusTip::Short,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from a new task in the failed state and a new look, so no case sees
        // another's state.
        RowTask task = LookTask(c.taskType, eTaskState_Failed);
        TaskRowLook look;
        // The arguments are failed, show retry, show error icon, the shared text and the row's own
        // text. A shared key marked true is loaded, and one marked false is used as it is.
        look.RecordStatus(&task, c.failed, c.showRetry, c.showErrorIcon, c.shared, c.own);
        EXPECT_EQ(look.StatusLine(), c.line);
        EXPECT_EQ(look.ErrorDetail(), c.detail);
        EXPECT_EQ(look.ErrorIcon(), c.errorIcon);
        EXPECT_EQ(look.Failed(), c.failed);
        EXPECT_EQ(look.Retry(), c.showRetry);
        EXPECT_EQ(look.Tip(), c.tip);
        // In these cases StatusEverLong is true only where the tip is LongFailure.
        EXPECT_EQ(look.StatusEverLong(), c.tip == TaskRowLook::StatusTip::LongFailure);
        // The cases with failed true clear MatchOver and the others keep it, so a failure calls
        // for a new device check.
        EXPECT_EQ(task.MatchOver, c.matchOver);
    }
}

TEST(TaskRowLookTest, ALongFailureKeepsItsEllipsisAndAShortLineDropsTheTip) {
    RowTask task = LookTask(eTaskType_Download, eTaskState_Failed);
    TaskRowLook look;
    // A look that has recorded nothing keeps the tip as built and reads the waiting text.
    EXPECT_EQ(look.Tip(), TaskRowLook::StatusTip::AsBuilt);
    EXPECT_EQ(look.StatusLine(), Loaded(L"Main_RequestStatus_Waiting"));
    look.RecordStatus(&task, true, true, false, {}, std::wstring(80, L'y'));
    // A later short line brings the tip back to Short, but StatusEverLong stays true and Failed
    // follows the new line.
    look.RecordStatus(&task, false, false, false, {}, L"Running");
    EXPECT_EQ(look.Tip(), TaskRowLook::StatusTip::Short);
    EXPECT_TRUE(look.StatusEverLong());
    EXPECT_FALSE(look.Failed());
    // An error icon's detail goes with the next line that has none.
    RowTask install = LookTask(eTaskType_Install, eTaskState_Failed);
    // A failed install with the icon moves "Result 7" into the detail.
    look.RecordStatus(&install, true, true, true, {}, L"Result 7");
    EXPECT_TRUE(look.HasErrorDetail());
    look.RecordStatus(&install, false, false, false, {}, L"Waiting");
    EXPECT_FALSE(look.HasErrorDetail());
    EXPECT_FALSE(look.ErrorIcon());
    // The own text "Waiting" counts as bytes held by the look.
    EXPECT_EQ(look.OwnTextBytes() > 0, true);
}

TEST(TaskRowLookTest, AMissingLocalFileFailsAWaitingOrFailedCopyAndOnlyReddensAnyOther) {
    struct Case {
        int state;
        bool failsCopy;  // the line changes and the copy becomes failed
    };
    const Case cases[] = {
        {eTaskState_Waiting, true},  {eTaskState_Failed, true},  {eTaskState_Running, false},
        {eTaskState_Started, false}, {eTaskState_Paused, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        RowTask task = LookTask(eTaskType_Install, c.state, L"/nowhere/app.apk");
        TaskRowLook look;
        look.RecordStatus(&task, true, true, true, {}, L"Result 9");
        ASSERT_TRUE(look.ErrorIcon());
        // A waiting or failed copy returns true, becomes failed and shows the missing-file line,
        // dropping the icon and detail. Running, started or paused copies keep their state, line,
        // icon and detail.
        EXPECT_EQ(look.RecordLocalFileMissing(&task), c.failsCopy);
        EXPECT_TRUE(look.Failed());
        EXPECT_EQ(task.State, c.failsCopy ? eTaskState_Failed : c.state);
        EXPECT_EQ(look.StatusLine(), c.failsCopy ? Loaded(L"LocalFile_Miss") : Loaded(L"AppResult_COMMAND_Fail"));
        EXPECT_EQ(look.ErrorIcon(), !c.failsCopy);
        EXPECT_EQ(look.HasErrorDetail(), !c.failsCopy);
    }
}

TEST(TaskRowLookTest, AFailureWaitsForTheFileTestOnlyWhereEitherOutcomeLeavesTheSameState) {
    RowFiles files;
    struct Case {
        const char* what;
        bool hasControls;
        int state;
        bool hasFile;  // the task names a local file
        bool matchOver;
        bool waits;
    };
    const Case cases[] = {
        {"a failed copy without controls whose check is due", false, eTaskState_Failed, true, false, true},
        {"the row has controls", true, eTaskState_Failed, true, false, false},
        {"a waiting copy (the missing-file line would fail it)", false, eTaskState_Waiting, true, false, false},
        {"no local file", false, eTaskState_Failed, false, false, false},
        {"the device check was made (the failure clears it)", false, eTaskState_Failed, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RowTask task = LookTask(eTaskType_Install, c.state, c.hasFile ? files.Gone() : L"");
        task.MatchOver = c.matchOver;
        TaskRowLook look;
        // Only the first case waits: no controls, the failed state, a local file, and MatchOver
        // false. Each other case changes one of these and does not wait.
        EXPECT_EQ(look.DeferFailure(&task, c.hasControls, true, {L"TaskCenterFailure", true}, L""), c.waits);
        EXPECT_EQ(look.FileTestDue(), c.waits);
        // Waiting, the failure's line is what the row reads until the test is made.
        if (c.waits) {
            EXPECT_EQ(look.StatusLine(), Loaded(L"TaskCenterFailure"));
        }
    }
}

TEST(TaskRowLookTest, TheFileTestSettlesAWaitingFailureAsItWouldHaveBeenShown) {
    RowFiles files;
    struct Case {
        const char* what;
        bool fileThere;
        int taskType;
        SharedText failure;
        std::wstring result;
        // expected after the test
        std::wstring line;
        bool errorIcon;
        std::wstring detail;
    };
    const Case cases[] = {
        {"the file is gone: the missing-file line",
         false,
         eTaskType_Install,
         {L"TaskCenterFailure", true},
         L"",
         Loaded(L"LocalFile_Miss"),
         false,
         L""},
        {"the file is there: the failure, with the install's icon",
         true,
         eTaskType_Install,
         {L"TaskCenterFailure", true},
         L"",
         Loaded(L"AppResult_COMMAND_Fail"),
         true,
         Loaded(L"TaskCenterFailure")},
        {"the file is there: an own result line", true, eTaskType_Upload, {}, L"Result 12", L"Result 12", false, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RowTask task = LookTask(c.taskType, eTaskState_Failed, c.fileThere ? files.There() : files.Gone());
        task.MatchOver = false;
        TaskRowLook look;
        // Each case uses a failed task whose check is due and a row without controls, so the
        // failure waits.
        ASSERT_TRUE(look.DeferFailure(&task, false, true, c.failure, c.result));
        // Meanwhile the retry button was hidden and the device check made: both stay.
        look.ShowRetry(false);
        task.MatchOver = true;
        task.State = eTaskState_Running;
        // The file test runs once and clears FileTestDue. A gone file gives the missing-file line
        // with no icon; an install whose file is there gets the command-fail line with the failure
        // as its detail; an upload keeps its own result line.
        look.TestFileIfDue(&task);
        EXPECT_FALSE(look.FileTestDue());
        EXPECT_EQ(look.StatusLine(), c.line);
        EXPECT_TRUE(look.Failed());
        EXPECT_EQ(look.ErrorIcon(), c.errorIcon);
        EXPECT_EQ(look.ErrorDetail(), c.detail);
        EXPECT_FALSE(look.Retry());
        EXPECT_TRUE(task.MatchOver);
        EXPECT_EQ(task.State, eTaskState_Running);  // the test changes no state
        // Settled once: a second test changes nothing.
        look.RecordStatus(&task, false, false, false, {}, L"Again");
        look.TestFileIfDue(&task);
        EXPECT_EQ(look.StatusLine(), L"Again");
    }
}

TEST(TaskRowLookTest, PercentAndBarStyleTextsAreKeptOnlyWhenTheyAreTheRowsOwn) {
    struct Case {
        int value;
        std::wstring text;
        std::wstring shown;
        bool ownText;
    };
    const Case percents[] = {
        {40, L"40%", L"40%", false},
        {40, L"", L"", false},
        {40, L"1.2MB/s", L"1.2MB/s", true},
        {0, L"0%", L"0%", false},
    };
    for (const Case& c : percents) {
        SCOPED_TRACE(testing::Message() << c.value << " " << c.shown.size());
        TaskRowLook look;
        // In these cases, "40%" for 40 and "0%" for 0 are not counted as own text, while "1.2MB/s"
        // is.
        look.RecordProgress(c.value, c.text);
        EXPECT_EQ(look.Progress(), c.value);
        EXPECT_EQ(look.PercentText(), c.shown);
        EXPECT_EQ(look.OwnTextBytes() > 0, c.ownText);
    }
    struct Style {
        std::wstring style;
        bool set;
        bool ownText;
    };
    const Style styles[] = {
        {L"TaskCenterProgressBar", true, false},
        {L"ErrorProgressBar", true, false},
        {L"", false, false},
        {L"SomeOtherBar", true, true},
    };
    for (const Style& s : styles) {
        SCOPED_TRACE(testing::Message() << s.style.size());
        TaskRowLook look;
        // Each case starts from a look already holding "SomeOtherBar". The two named bar styles
        // then release it, an empty style unsets it, and "SomeOtherBar" keeps it as own text.
        look.RecordBarStyle(L"SomeOtherBar");
        look.RecordBarStyle(s.style);
        EXPECT_EQ(look.BarStyleSet(), s.set);
        EXPECT_EQ(look.BarStyleName(), s.style);
        EXPECT_EQ(look.OwnTextBytes() > 0, s.ownText);
    }
}

TEST(TaskRowLookTest, APlatformLabelKeepsItsTextWhenTheDeviceLabelTakesOver) {
    RowTask task = LookTask(eTaskType_Install, eTaskState_Waiting);
    task.Platform = ePhoneOS_Android;
    TaskRowLook look;
    // A look built this way has a platform label and no device label, and an Android task's label
    // reads the loaded Android text.
    look.Build(true, false);
    EXPECT_TRUE(look.PlatformLabel());
    EXPECT_FALSE(look.DeviceLabel());
    EXPECT_EQ(look.PlatformLabelText(&task), Loaded(L"EnumPhoneOS_Android"));
    // Hidden device with a name: the platform label shows the name.
    look.RecordDevice(&task, true, ePhoneOS_IOS, L"dev1", L"", L"Phone One");
    EXPECT_EQ(task.Platform, ePhoneOS_IOS);
    EXPECT_EQ(task.DeviceID(), L"dev1");
    EXPECT_EQ(look.PlatformLabelText(&task), L"Phone One");
    // The device label takes over: the platform label keeps "Phone One" though the
    // task's device changes again.
    look.RecordDevice(&task, false, ePhoneOS_Android, L"dev2", L"m2", L"Phone Two");
    EXPECT_FALSE(look.HideDevice());
    EXPECT_TRUE(look.DeviceLabel());
    EXPECT_EQ(task.DeviceName(), L"Phone Two");
    EXPECT_EQ(look.PlatformLabelText(&task), L"Phone One");
    // Hidden again without a name: derived from the platform.
    look.RecordDevice(&task, true, ePhoneOS_None, L"", L"", L"");
    EXPECT_EQ(look.PlatformLabelText(&task), Loaded(L"EnumPhoneOS_Common"));
    // With no device name, RecordDeviceName returns false and no platform tip is shown. A later
    // name returns true and shows the tip.
    EXPECT_FALSE(look.RecordDeviceName(task));
    EXPECT_FALSE(look.PlatformTipShown());
    look.RecordDevice(&task, true, ePhoneOS_IOS, L"dev3", L"", L"Phone Three");
    EXPECT_TRUE(look.RecordDeviceName(task));
    EXPECT_TRUE(look.PlatformTipShown());
    EXPECT_EQ(look.PlatformLabelText(&task), L"Phone Three");
}

TEST(TaskRowLookTest, StartAndPauseAreRecordedOnlyForADownloadRow) {
    for (bool download : {false, true}) {
        SCOPED_TRACE(download);
        TaskRowLook look;
        look.Build(false, download);
        // A download row records the hidden start and pause, so Start() and Pause() become false.
        // Any other row ignores the call, and both stay true.
        EXPECT_EQ(look.ShowStart(false), download);
        EXPECT_EQ(look.ShowPause(false), download);
        EXPECT_EQ(look.Start(), !download);
        EXPECT_EQ(look.Pause(), !download);
    }
}

}  // namespace
