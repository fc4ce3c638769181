// The companion assistant: found through its uninstall key and opened with a command
// text; when missing, its installer is downloaded from the redirect service as a task,
// run with the setup switches (a fake installer here), its progress shown, and the
// task ends as the install really ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "hesper/CCodeOperation.h"
#include "hesper/CFileOperation.h"
#include "hesper/CStrOperation.h"
#include "marrix/AutoStatistic.h"
#include "marrix/CommonToast.h"
#include "ovlin/CConfig.h"
#include "sys/cmdline.h"
#include "sys/file.h"
#include "sys/kernel_object.h"
#include "sys/path.h"
#include "taskcenter/assistant/InstallV5Thread.h"
#include "taskcenter/preview/CPreviewManager.h"
#include "taskcenter_test_support.h"
#include "testing/fake_assistant.h"
#include "testing/http_server.h"

namespace {

using corvalo_testing::FakeInstallerScript;
using corvalo_testing::WaitUntil;

const std::vector<std::wstring> kSwitches = {L"-silent", L"-install", L"-nostart", L"-channelid=Ferlune_corvalo"};

std::string ReadHostFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The progress values the install worker sends to the main window.
class ProgressRecorder : public BaseHandler<ResponseProgressValueMsg> {
public:
    ProgressRecorder() { SetAvailable(true); }
    ~ProgressRecorder() override { SetAvailable(false); }
    bool Handle(const ResponseProgressValueMsg* m) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_values.push_back(m->progress);
        return true;
    }
    std::vector<int32_t> Values() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_values;
    }

private:
    std::mutex m_lock;
    std::vector<int32_t> m_values;
};

// The results the install worker posts for its task.
class ResultRecorder : public BaseHandler<ResponseResultMsg> {
public:
    ResultRecorder() { SetAvailable(true); }
    ~ResultRecorder() override { SetAvailable(false); }
    bool Handle(const ResponseResultMsg* m) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_results.emplace_back(m->requestId, m->result);
        return true;
    }
    std::vector<std::pair<int32_t, int32_t>> Results() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_results;
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<int32_t, int32_t>> m_results;
};

std::vector<std::string> StatisticTexts(int id) {
    std::vector<std::string> texts;
    for (const AutoStatistic::Record& r : AutoStatistic::GetInstance()->Records()) {
        if (r.id == id) texts.push_back(r.text);
    }
    return texts;
}

// The moments the install worker judged by the time alone, in order.
std::mutex g_momentsLock;
std::vector<std::string> g_moments;

std::vector<std::string> Moments() {
    std::lock_guard<std::mutex> hold(g_momentsLock);
    return g_moments;
}

// Every installer run started so far has done all it does.
bool InstallersEnded() {
    const std::size_t runs = corvalo_testing::FakeInstallerRuns().size();
    return runs > 0 && corvalo_testing::FakeInstallerEnds().size() >= runs;
}

// Before the worker judges by the time alone, the installer it started gets there first,
// however slowly a loaded machine runs it: the worker looks for the setup program once
// that holds its mutex (or has ended), and gives up waiting for it once it has ended.
void LetTheInstallerGetThereFirst(const char* moment) {
    {
        std::lock_guard<std::mutex> hold(g_momentsLock);
        g_moments.emplace_back(moment);
    }
    const bool atSetupStart = std::string(moment) == "setup-start";
    EXPECT_TRUE(WaitUntil([&] { return (atSetupStart && IsAssistantSetupRunning()) || InstallersEnded(); },
                          std::chrono::seconds(120)))
        << "at " << moment << ": the installer neither " << (atSetupStart ? "took the setup mutex nor " : "")
        << "ended";
}

int ToastCount(const std::wstring& text) {
    int count = 0;
    for (const CommonToast::Record& r : CommonToast::Shown()) count += r.text == text ? 1 : 0;
    return count;
}

class AssistantTest : public taskcenter_test::TaskCenterTest {
protected:
    void SetUp() override {
        TaskCenterTest::SetUp();
        installerBytes = ReadHostFile(corvalo_testing::HelperPath("helper_fake_assistant"));
        ASSERT_FALSE(installerBytes.empty());
        redirect.AddRedirect("/qirvdownurl.aspx", redirect.Url("/files/AssistantSetup.exe"));
        redirect.AddFile("/files/AssistantSetup.exe", installerBytes);
        const std::string host = "127.0.0.1:" + std::to_string(redirect.port());
        ::setenv("CORVALO_REDIRECT_HOST", host.c_str(), 1);
        // The worker's rounds fifty times faster (scale 0.02), with a longer wait for the
        // setup program: it is looked for after 0.9 s, once the installer took its mutex
        // or ended; the progress runs out after 1.2 s.
        {
            std::lock_guard<std::mutex> hold(g_momentsLock);
            g_moments.clear();
        }
        InstallV5Thread::SetTimings(Timings());
        AutoStatistic::GetInstance()->Clear();
        CommonToast::ClearShown();
        progress = std::make_unique<ProgressRecorder>();
        results = std::make_unique<ResultRecorder>();
    }

    void TearDown() override {
        InstallV5Thread::ReleaseInstance();
        CPreviewManager::ReleaseInstance();
        results.reset();
        progress.reset();
        InstallV5Thread::SetTimings(AssistantInstallTimings{});
        ::unsetenv("CORVALO_REDIRECT_HOST");
        TaskCenterTest::TearDown();
    }

    static AssistantInstallTimings Timings() {
        AssistantInstallTimings timings;
        timings.scale = 0.02;
        timings.setupStartMs = 45000;
        timings.beforeJudgingByTime = LetTheInstallerGetThereFirst;
        return timings;
    }

    InstallV5Thread* Installer() { return InstallV5Thread::GetInstance(); }

    void AskForAssistant() {
        shell->RunOnUi([] { InstallV5Thread::GetInstance()->DownloadAndInstallAssistant(); });
    }

    // Runs the whole road: download through the redirect service, install, end.
    void InstallThroughTheTaskCentre() {
        StartController();
        Installer();
        AskForAssistant();
        ASSERT_TRUE(WaitUntil([&] { return !results->Results().empty(); }, std::chrono::seconds(120)));
        ASSERT_TRUE(Installer()->WaitInstallEnded(120000)) << "the install worker never ended";
        shell->Flush();
    }

    std::vector<TaskItem> Tasks() {
        std::vector<TaskItem> out;
        int32_t status = 0;
        list()->Snapshot(out, status);
        return out;
    }

    // An installer downloaded in an earlier run, as the configuration remembers it.
    std::wstring RecordInstaller() {
        const std::wstring path = L"C:\\Downloads\\AssistantSetup.exe";
        sys::CreateDirectories(L"C:\\Downloads");
        EXPECT_TRUE(sys::WriteFile(path, installerBytes));
        const std::wstring ini = CConfig::GetInstance()->GetConfigIniPath();
        CFileOperation::MakeLocalDir(CConfig::GetInstance()->GetDataFolder());
        CFileOperation::SetIniFileValue(ini, L"Assisant", L"AssistTeskUpfilePath", path);
        CFileOperation::SetIniFileValue(ini, L"Assisant", L"AssistTeskUpfilemCode",
                                        CCodeOperation::UTF_8ToUnicode(CStrOperation::GetMD5(installerBytes)));
        return path;
    }

    std::wstring Ini(const wchar_t* key) {
        return CFileOperation::GetIniFileValue(CConfig::GetInstance()->GetConfigIniPath(), L"Assisant", key);
    }

    corvalo_testing::HttpServer redirect;
    std::string installerBytes;
    std::unique_ptr<ProgressRecorder> progress;
    std::unique_ptr<ResultRecorder> results;
};

TEST_F(AssistantTest, FoundThroughEitherUninstallKey) {
    sys::CreateDirectories(L"C:\\apps");
    sys::WriteFile(L"C:\\apps\\android.exe", "a");
    sys::WriteFile(L"C:\\apps\\ios.exe", "i");
    std::wstring path;
    EXPECT_FALSE(FindInstalledAssistant(path, 1));
    EXPECT_TRUE(path.empty());

    // Only the iOS assistant: never looked for on Android or without a device.
    corvalo_testing::RegisterFakeAssistant(L"iFerlune", L"C:\\apps\\ios.exe");
    EXPECT_TRUE(FindInstalledAssistant(path, 1));
    EXPECT_EQ(path, L"C:\\apps\\ios.exe");
    EXPECT_FALSE(FindInstalledAssistant(path, 0));
    EXPECT_FALSE(FindInstalledAssistant(path, -1));

    // Both: iOS asks for its own first; the Android one serves everyone else.
    corvalo_testing::RegisterFakeAssistant(L"aFerlune", L"C:\\apps\\android.exe");
    EXPECT_TRUE(FindInstalledAssistant(path, 1));
    EXPECT_EQ(path, L"C:\\apps\\ios.exe");
    EXPECT_TRUE(FindInstalledAssistant(path, 0));
    EXPECT_EQ(path, L"C:\\apps\\android.exe");

    // A program that is gone counts as not installed; the next key is tried.
    sys::DeleteFile(L"C:\\apps\\ios.exe");
    EXPECT_TRUE(FindInstalledAssistant(path, 1));
    EXPECT_EQ(path, L"C:\\apps\\android.exe");
    sys::DeleteFile(L"C:\\apps\\android.exe");
    EXPECT_FALSE(FindInstalledAssistant(path, 1));
}

TEST_F(AssistantTest, OpenedWithItsCommandTextAsOneArgument) {
    EXPECT_FALSE(OpenInstalledAssistant(0, L"-proxytask=1", L"stat"));
    EXPECT_TRUE(StatisticTexts(220002).empty());

    sys::CreateDirectories(L"C:\\Ferlune");
    const std::wstring program = L"C:\\Ferlune\\Assistant.exe";
    ASSERT_TRUE(sys::WriteFile(program, installerBytes));
    std::filesystem::permissions(*sys::ToHostPath(program), std::filesystem::perms::owner_all);
    corvalo_testing::RegisterFakeAssistant(L"aFerlune", program);

    // Text from a web page: quotes and blanks cannot split it into more arguments.
    const std::vector<std::wstring> commands = {L"-proxytask=AssistMiniCMD&MatchApplication&dev-1&q=1",
                                                L"-proxytask=x\" -install \"y", L""};
    for (const std::wstring& command : commands) {
        ASSERT_TRUE(OpenInstalledAssistant(0, command, L"from-test"));
    }
    ASSERT_TRUE(WaitUntil([] { return corvalo_testing::FakeAssistantLaunches().size() == 3; }));
    // The three programs run side by side: their records come in any order.
    std::vector<std::wstring> arguments;
    for (const std::wstring& launch : corvalo_testing::FakeAssistantLaunches()) {
        const std::vector<std::wstring> argv = sys::CommandLineToArgv(launch);
        ASSERT_LE(argv.size(), 2u) << launch;
        arguments.push_back(argv.size() == 2 ? argv[1] : L"");
        if (argv.size() == 2 && argv[1] == commands[0]) {
            EXPECT_EQ(launch, program + L" " + commands[0]);  // an everyday text goes as it is
        }
    }
    std::vector<std::wstring> expected = commands;
    std::sort(arguments.begin(), arguments.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(arguments, expected);
    EXPECT_TRUE(corvalo_testing::FakeInstallerRuns().empty());
    EXPECT_EQ(StatisticTexts(220002), std::vector<std::string>(3, "from-test"));
}

TEST_F(AssistantTest, SetupCheckOpensTheMutexWithoutCreatingIt) {
    EXPECT_FALSE(IsAssistantSetupRunning());
    EXPECT_EQ(sys::OpenMutex(sys::SYNCHRONIZE, 0, corvalo_testing::kAssistantSetupMutex), nullptr);
    sys::HANDLE held = sys::CreateMutex(nullptr, 1, corvalo_testing::kAssistantSetupMutex);
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(IsAssistantSetupRunning());
    sys::CloseHandle(held);
    EXPECT_FALSE(IsAssistantSetupRunning());
}

TEST_F(AssistantTest, NotInstalledDownloadsRunsAndOpensTheAssistant) {
    // As the setup program: it writes "DisplayIcon", lets go of its mutex, goes on a
    // moment and ends with 1.
    FakeInstallerScript script;
    script.stayMs = 500;
    corvalo_testing::WriteFakeInstallerScript(script);
    InstallThroughTheTaskCentre();

    // Asked from the redirect service, with the fixed query.
    const auto asked = redirect.RequestsFor("/qirvdownurl.aspx");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].params.find("config")->second, "5781");
    EXPECT_EQ(ToastCount(L"Toast_NeedDownloadTeskAssist"), 1);

    // Run once with the setup switches, nothing else.
    const auto runs = corvalo_testing::FakeInstallerRuns();
    ASSERT_EQ(runs.size(), 1u);
    const std::vector<std::wstring> argv = sys::CommandLineToArgv(runs[0]);
    EXPECT_EQ(std::vector<std::wstring>(argv.begin() + 1, argv.end()), kSwitches);

    // Progress 1 to 100, step by step.
    const std::vector<int32_t> values = progress->Values();
    ASSERT_EQ(values.size(), 100u);
    for (int32_t i = 0; i < 100; ++i) EXPECT_EQ(values[i], i + 1);

    // Success: the task is done, the assistant opened, the installer remembered.
    ASSERT_EQ(results->Results().size(), 1u);
    EXPECT_EQ(results->Results()[0].second, 1);
    EXPECT_TRUE(WaitUntil([&] { return Tasks().empty(); }));
    EXPECT_EQ(StatisticTexts(210005), std::vector<std::string>{"success"});
    EXPECT_EQ(Installer()->GetState(), 0);
    ASSERT_TRUE(WaitUntil([] { return corvalo_testing::FakeAssistantLaunches().size() == 1; }));
    const std::wstring installer = Ini(L"AssistTeskUpfilePath");
    EXPECT_EQ(CFileOperation::ReadFile(installer), installerBytes);
    EXPECT_EQ(Ini(L"AssistTeskUpfilemCode"), CCodeOperation::UTF_8ToUnicode(CStrOperation::GetMD5(installerBytes)));
}

TEST_F(AssistantTest, FailedInstallFailsTheTaskEvenWithAnOldAssistantOnDisk) {
    // An earlier assistant is registered, but this installer fails (it ends with 0):
    // that is no success.
    sys::CreateDirectories(L"C:\\old");
    sys::WriteFile(L"C:\\old\\Assistant.exe", "old");
    corvalo_testing::RegisterFakeAssistant(L"aFerlune", L"C:\\old\\Assistant.exe");
    FakeInstallerScript script;
    script.installs = false;
    corvalo_testing::WriteFakeInstallerScript(script);
    InstallThroughTheTaskCentre();

    EXPECT_EQ(corvalo_testing::FakeInstallerRuns().size(), 1u);
    ASSERT_EQ(results->Results().size(), 1u);
    EXPECT_EQ(results->Results()[0].second, -1000);
    EXPECT_EQ(StatisticTexts(210005), std::vector<std::string>{"fail"});
    EXPECT_TRUE(corvalo_testing::FakeAssistantLaunches().empty());
    // The task stays, failed, until it is removed.
    ASSERT_TRUE(WaitUntil([&] { return Tasks().size() == 1 && Tasks().front().State == 9; }));
    EXPECT_EQ(Installer()->GetState(), 1);
}

TEST_F(AssistantTest, InstallerOutlastingTheProgressIsWaitedFor) {
    FakeInstallerScript script;
    script.holdMs = 2000;  // the progress runs out after 1.2 s
    corvalo_testing::WriteFakeInstallerScript(script);
    const auto started = std::chrono::steady_clock::now();
    InstallThroughTheTaskCentre();

    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));
    EXPECT_EQ(progress->Values().size(), 100u);
    ASSERT_EQ(results->Results().size(), 1u);
    EXPECT_EQ(results->Results()[0].second, 1);
    EXPECT_EQ(StatisticTexts(210005), std::vector<std::string>{"success"});
}

TEST_F(AssistantTest, WaitForASetupThatNeverEndsHasALimit) {
    AssistantInstallTimings timings = Timings();
    timings.setupWaitLimitMs = 10000;  // 0.2 s here
    InstallV5Thread::SetTimings(timings);
    // Another setup program holds the mutex the whole time.
    sys::HANDLE other = sys::CreateMutex(nullptr, 1, corvalo_testing::kAssistantSetupMutex);
    corvalo_testing::WriteFakeInstallerScript(FakeInstallerScript{});
    StartController();
    Installer();
    // With the setup running and no installer of ours known yet, a download is asked.
    AskForAssistant();
    ASSERT_TRUE(WaitUntil([&] { return !results->Results().empty(); }, std::chrono::seconds(120)));
    EXPECT_TRUE(Installer()->WaitInstallEnded(120000)) << "the install worker never ended";
    // The worker gave up waiting for the setup program, which still runs: a limit, not
    // the setup program's end, ended the wait.
    EXPECT_EQ(Moments(), (std::vector<std::string>{"setup-start", "wait-limit"}));
    EXPECT_TRUE(IsAssistantSetupRunning());
    EXPECT_EQ(results->Results()[0].second, 1);  // our installer did succeed meanwhile

    // Its installer exists now and a setup program runs: only the toast.
    CommonToast::ClearShown();
    AskForAssistant();
    EXPECT_EQ(ToastCount(L"Toast_NeedDownloadTeskAssist"), 1);
    EXPECT_EQ(redirect.RequestsFor("/qirvdownurl.aspx").size(), 1u);
    sys::CloseHandle(other);
}

// An installer that still runs when the longest wait for it has run out has no exit code
// to tell: the registration alone decides, an older assistant's as well.
TEST_F(AssistantTest, InstallerStillRunningAfterTheLongestWaitIsJudgedByTheRegistration) {
    AssistantInstallTimings timings = Timings();
    timings.setupWaitLimitMs = 10000;  // 0.2 s here
    timings.beforeJudgingByTime = [](const char* moment) {
        if (std::string(moment) == "setup-start") {
            LetTheInstallerGetThereFirst(moment);
        } else {
            EXPECT_TRUE(IsAssistantSetupRunning()) << "the installer ended before the wait ran out";
        }
    };
    InstallV5Thread::SetTimings(timings);
    FakeInstallerScript script;
    script.installs = false;  // it would end with 0, but only after the worker judged
    script.holdMs = 5000;
    corvalo_testing::WriteFakeInstallerScript(script);
    sys::CreateDirectories(L"C:\\Downloads");
    ASSERT_TRUE(sys::WriteFile(L"C:\\Downloads\\setup.exe", installerBytes));
    sys::CreateDirectories(L"C:\\old");
    ASSERT_TRUE(sys::WriteFile(L"C:\\old\\Assistant.exe", "old"));
    StartController();

    const struct {
        const char* what;
        bool registered;
        int32_t result;
        const char* statistic;
    } cases[] = {
        {"no assistant registered", false, -1000, "fail"},
        {"an older assistant registered", true, 1, "success"},
    };
    int32_t requestId = 700;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.registered) corvalo_testing::RegisterFakeAssistant(L"aFerlune", L"C:\\old\\Assistant.exe");
        AutoStatistic::GetInstance()->Clear();
        const std::size_t before = results->Results().size();
        ResponseDownloadOtherCompleteMsg ready;
        ready.requestId = ++requestId;
        ready.localFilePath = L"C:\\Downloads\\setup.exe";
        ready.taskItem.ResType = 10;
        ready.taskItem.TaskType = 4;
        shell->RunOnUi([&] { Installer()->Handle(&ready); });
        ASSERT_TRUE(WaitUntil([&] { return results->Results().size() > before; }, std::chrono::seconds(120)));
        ASSERT_TRUE(Installer()->WaitInstallEnded(120000)) << "the install worker never ended";
        EXPECT_EQ(results->Results().back(), std::make_pair(requestId, c.result));
        EXPECT_EQ(StatisticTexts(210005), std::vector<std::string>{c.statistic});
        // The installer goes on and ends by itself before the next case.
        ASSERT_TRUE(WaitUntil(InstallersEnded, std::chrono::seconds(120)));
    }
}

TEST_F(AssistantTest, RecordedInstallerIsReusedOnlyWhileItsMd5Matches) {
    const std::wstring recorded = RecordInstaller();
    corvalo_testing::WriteFakeInstallerScript(FakeInstallerScript{});

    InstallThroughTheTaskCentre();
    EXPECT_TRUE(redirect.RequestsFor("/qirvdownurl.aspx").empty());
    ASSERT_EQ(corvalo_testing::FakeInstallerRuns().size(), 1u);
    EXPECT_EQ(sys::CommandLineToArgv(corvalo_testing::FakeInstallerRuns()[0])[0], recorded);
    EXPECT_EQ(results->Results()[0].second, 1);

    // The recorded file changed since: it is downloaded anew.
    ASSERT_TRUE(sys::WriteFile(recorded, installerBytes + "tampered"));
    AskForAssistant();
    ASSERT_TRUE(WaitUntil([&] { return results->Results().size() == 2; }, std::chrono::seconds(120)));
    EXPECT_EQ(redirect.RequestsFor("/qirvdownurl.aspx").size(), 1u);
    EXPECT_EQ(results->Results()[1].second, 1);
    EXPECT_NE(Ini(L"AssistTeskUpfilePath"), recorded);
}

TEST_F(AssistantTest, RefusedInstallTaskLeavesTheInstallerFree) {
    const std::wstring recorded = RecordInstaller();
    StartController();
    // A task for that very file is listed already, so the task centre refuses another.
    DownloadTask existing(10, L"", recorded, false);
    ASSERT_GE(controller->AddTaskItemForTask(&existing, 4), 0);

    AskForAssistant();
    EXPECT_EQ(Installer()->GetState(), 0);
    shell->Flush();
    EXPECT_TRUE(corvalo_testing::FakeInstallerRuns().empty());
}

TEST_F(AssistantTest, AnInstallTaskTheListDoesNotTakeLeavesTheInstallerFree) {
    RecordInstaller();
    StartController();
    list()->SetListState(ListState_Created);  // as before the list is loaded: it takes nothing
    AskForAssistant();
    EXPECT_EQ(Installer()->GetState(), 0);
    list()->SetListState(ListState_Ready);
    shell->Flush();
    EXPECT_TRUE(corvalo_testing::FakeInstallerRuns().empty());
}

TEST_F(AssistantTest, CompletionNoticesThatCannotInstallFailTheTask) {
    corvalo_testing::WriteFakeInstallerScript(FakeInstallerScript{});
    struct Case {
        const char* what;
        int32_t taskType;
        int32_t result;
        bool fileExists;
        int32_t expectedState;
        bool failed;  // -1000 posted for the request
    };
    const Case cases[] = {
        {"missing file", 4, 0, false, 0, true},       {"wrong task type", 3, 0, true, 0, true},
        {"download under way", 1, 0, true, 1, false}, {"download failed", 4, 5, true, 0, false},
        {"task removed", 4, 2, true, 0, false},
    };
    sys::CreateDirectories(L"C:\\Downloads");
    sys::WriteFile(L"C:\\Downloads\\setup.exe", installerBytes);
    int32_t requestId = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResponseDownloadOtherCompleteMsg notice;
        notice.requestId = ++requestId;
        notice.localFilePath = c.fileExists ? L"C:\\Downloads\\setup.exe" : L"C:\\Downloads\\gone.exe";
        notice.taskItem.ResType = 10;
        notice.taskItem.TaskType = c.taskType;
        notice.result = c.result;
        shell->RunOnUi([&] { Installer()->Handle(&notice); });
        shell->Flush();
        EXPECT_EQ(Installer()->GetState(), c.expectedState);
        const auto posted = results->Results();
        const bool failed = !posted.empty() && posted.back() == std::make_pair(requestId, -1000);
        EXPECT_EQ(failed, c.failed);
    }
    EXPECT_TRUE(corvalo_testing::FakeInstallerRuns().empty());

    // Other resource types are not the installer's business.
    ResponseDownloadOtherCompleteMsg other;
    other.taskItem.ResType = 4;
    other.taskItem.TaskType = 4;
    other.localFilePath = L"C:\\Downloads\\setup.exe";
    EXPECT_TRUE(Installer()->Handle(&other));
    EXPECT_EQ(Installer()->GetState(), 0);
}

TEST_F(AssistantTest, SecondRequestWhileOneIsUnderWayOnlyShowsTheToast) {
    FakeInstallerScript script;
    script.holdMs = 400;
    corvalo_testing::WriteFakeInstallerScript(script);
    StartController();
    Installer();
    AskForAssistant();
    AskForAssistant();
    AskForAssistant();
    ASSERT_TRUE(WaitUntil([&] { return !results->Results().empty(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(Installer()->WaitInstallEnded(120000)) << "the install worker never ended";
    EXPECT_EQ(redirect.RequestsFor("/qirvdownurl.aspx").size(), 1u);
    EXPECT_EQ(corvalo_testing::FakeInstallerRuns().size(), 1u);
    EXPECT_EQ(ToastCount(L"Toast_NeedDownloadTeskAssist"), 3);
    for (const std::string& text : StatisticTexts(210004)) EXPECT_NE(text, "fail");
}

TEST_F(AssistantTest, RedirectHostSettingMustBeAPlainHost) {
    EXPECT_EQ(GetAssistantInstallerUrl(),
              L"http://127.0.0.1:" + std::to_wstring(redirect.port()) + L"/qirvdownurl.aspx?config=5781");
    for (const char* bad : {"evil.example/x?", "user@host", "host#frag", "a b"}) {
        ::setenv("CORVALO_REDIRECT_HOST", bad, 1);
        EXPECT_EQ(GetAssistantInstallerUrl(), L"") << bad;
    }
    // Refused before anything is asked: counted as a refused download.
    StartController();
    AskForAssistant();
    EXPECT_EQ(StatisticTexts(210004), std::vector<std::string>{"fail"});
    EXPECT_EQ(Installer()->GetState(), 0);
}

}  // namespace
