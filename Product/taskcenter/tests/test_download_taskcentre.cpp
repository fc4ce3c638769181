// Downloads through the whole task centre: the add request, the download partial, the
// download manager over the real engine and a local HTTP server, and the task's phases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "download_test_support.h"
#include "hesper/CNetOperation.h"
#include "ovlin/CConfig.h"
#include "ovlin/ReadWriteConfig.h"
#include "sys/debug.h"
#include "sys/ini.h"
#include "taskcenter/DefaultResourceFolder.h"
#include "taskcenter/download/DownloadManager.h"
#include "taskcenter/core/DownloadSafety.h"
#include "taskcenter/download/TaskCenterDownloadPartial.h"
#include "taskcenter_test_support.h"
#include "testing/http_server.h"
#include "testing/stats_service.h"

namespace {

using corvalo_testing::WaitUntil;
using download_test::Body;
using download_test::Wide;

class DownloadTaskCentreTest : public taskcenter_test::TaskCenterTest {
protected:
    // The environment variable and the timeouts are set before the base SetUp and StartController,
    // so the controller already sees them when it starts.
    void SetUp() override {
        // Failure reports go to a local service, never out of the machine.
        setenv("CORVALO_STATISTICS_SERVICE", stats.BaseUrl().c_str(), 1);
        tolvar::SetNetworkTimeouts({5, 3, 1});
        taskcenter_test::TaskCenterTest::SetUp();
        StartController();
    }
    // The base teardown runs first, so the controller is stopped before the statistics address is
    // removed from the environment.
    void TearDown() override {
        taskcenter_test::TaskCenterTest::TearDown();
        unsetenv("CORVALO_STATISTICS_SERVICE");
    }

    // An add request for a file of the local server, not yet sent.
    RequestAddDownloadTaskMsg Request(const std::string& path, int32_t resType, const std::wstring& name,
                                      int32_t taskType = 3) {
        // Builds the message without calling GetData, so a test can change fields such as platform
        // before sending it.
        RequestAddDownloadTaskMsg msg;
        msg.taskType = taskType;
        msg.resource.resType = resType;
        msg.resource.url = Wide(server.Url(path));
        msg.resource.name = name;
        return msg;
    }
    // Sends the request through GetData and expects it to be accepted; on refusal the failure
    // message shows the result code and text. The id it returns is what the other helpers look up.
    int32_t AddDownload(const std::string& path, int32_t resType, const std::wstring& name, int32_t taskType = 3,
                        const std::wstring& md5 = L"") {
        RequestAddDownloadTaskMsg msg = Request(path, resType, name, taskType);
        msg.resource.fileHash = md5;
        msg.GetData();
        EXPECT_EQ(msg.resultFlag, 0) << msg.resultCode << " " << msg.resultString;
        return msg.taskId;
    }
    static std::string Md5Of(const std::wstring& path) { return CFileOperation::GetFileMD5(path); }
    // State is preset to -1 so that an id missing from the list reads as state -1. The state tally
    // in SixDownloadsOfOneQueueRunFiveAtATime skips that value.
    TaskItem Task(int32_t taskId) {
        TaskItem task;
        task.State = -1;
        list()->CopyById(taskId, task);
        return task;
    }
    int32_t State(int32_t taskId) { return Task(taskId).State; }
    // True once CopyById no longer finds the id, which is how the tests see a phase leave the
    // list.
    bool Gone(int32_t taskId) {
        TaskItem task;
        return !list()->CopyById(taskId, task);
    }
    // The upload request the finished download of an upload task turned into.
    bool UploadOf(int32_t taskId, TaskItem* out) {
        // Scans the panel's "upload" events for this task id and copies out the first task found.
        for (const auto& e : panel->Of("upload")) {
            if (e.taskId == taskId) {
                *out = e.task;
                return true;
            }
        }
        return false;
    }
    // Runs the posting closure on the UI thread through the shell, rather than on the test thread.
    void PostOnUi(const std::function<void()>& post) { shell->RunOnUi(post); }
    // The server sends dripBytes at a time with dripPause between sends. For example, Slow(2048,
    // 100) on a 40000-byte file means 20 sends (19 full ones and a 1085-byte last one), with
    // pauses of 100 ms between them.
    static corvalo_testing::FileOptions Slow(std::size_t bytes, int pauseMs) {
        corvalo_testing::FileOptions slow;
        slow.dripBytes = bytes;
        slow.dripPause = std::chrono::milliseconds(pauseMs);
        return slow;
    }
    // True if any request for the path carried a Range header. The resume tests use it to tell a
    // continued transfer from one that started over.
    bool RangeSeen(const std::string& path) {
        for (const auto& request : server.RequestsFor(path)) {
            if (request.HasHeader("Range")) return true;
        }
        return false;
    }

    // stats is constructed before SetUp runs, so its BaseUrl is ready when SetUp exports it.
    corvalo_testing::StatsService stats;
    corvalo_testing::HttpServer server;
};

TEST_F(DownloadTaskCentreTest, AddedDownloadCompletesIntoItsResourceFolderAndMovesToItsNextPhase) {
    const std::string body = Body(300000, 4);
    server.AddFile("/music/song.mp3", body);
    const int32_t taskId = AddDownload("/music/song.mp3", eResType_Music, L"My Song");
    ASSERT_GT(taskId, 0);
    TaskItem uploaded;
    ASSERT_TRUE(WaitUntil([&] { return UploadOf(taskId, &uploaded); }));
    // The folder is asked for with the same arguments used everywhere in these tests, so the
    // expected path matches what the task centre chose.
    const std::wstring folder = GetDefaultResourceFolder(eResType_Music, -1, 0);
    // The saved name is the task's name plus the extension of the address: "My Song" with
    // "/music/song.mp3" becomes "My Song.mp3".
    EXPECT_EQ(uploaded.LocalFilePath, CFileOperation::MakeFilePath(folder, L"My Song.mp3"));
    EXPECT_EQ(Md5Of(uploaded.LocalFilePath), CStrOperation::GetMD5(body));
    EXPECT_EQ(uploaded.State, eTaskState_Completed);
    EXPECT_TRUE(Gone(taskId));  // the download phase left the list; the upload is the window's
    // The engine request carried the fixed headers.
    const auto requests = server.RequestsFor("/music/song.mp3");
    ASSERT_FALSE(requests.empty());
    // Only the first request is checked; a resumed download may send more.
    EXPECT_NE(requests[0].Header("User-Agent").find("MSIE 7.0"), std::string::npos);
    EXPECT_FALSE(requests[0].Header("Referer").empty());

    // A download-only task ends when its download ends.
    server.AddFile("/paper/wall.jpg", Body(1000, 5));
    // With eTaskType_Download the task leaves the list when the file arrives, and no upload event
    // is needed for that.
    const int32_t only = AddDownload("/paper/wall.jpg", eResType_Wallpaper, L"Wall", eTaskType_Download);
    ASSERT_TRUE(WaitUntil([&] { return Gone(only); }));
    EXPECT_TRUE(CFileOperation::IsFileExist(
        CFileOperation::MakeFilePath(GetDefaultResourceFolder(eResType_Wallpaper, -1, 0), L"Wall.jpg")));
}

// The six files are slowed so that all of them are still running when the sixth is added, which
// makes the five-at-a-time limit visible.
TEST_F(DownloadTaskCentreTest, SixDownloadsOfOneQueueRunFiveAtATime) {
    std::vector<int32_t> ids;
    for (int i = 0; i < 6; ++i) {
        const std::string path = "/video/v" + std::to_string(i) + ".mp4";
        server.AddFile(path, Body(40000, i), Slow(2048, 100));
        ids.push_back(AddDownload(path, eResType_Video, L"Video " + std::to_wstring(i)));
    }
    // The manager's count of running downloads of the queue (the resource type).
    auto running = [&] { return static_cast<int>(DownloadManager::GetInstance()->RunningCount(L"6")); };
    // most keeps the highest running count seen. The first wait ends only when it is exactly 5,
    // and the last wait keeps raising it, so any moment with six running ends in most == 6 and
    // fails the final check.
    int most = 0;
    ASSERT_TRUE(WaitUntil([&] {
        most = std::max(most, running());
        return most == 5;
    }));
    // The task panel sees the same: five running tasks and one waiting.
    EXPECT_TRUE(WaitUntil([&] {
        // Counts tasks per state; states outside 0..9, including the -1 of a task that has already
        // left, are not counted.
        int states[10] = {};
        for (int32_t id : ids) {
            const int32_t state = State(id);
            if (state >= 0 && state < 10) ++states[state];
        }
        return states[eTaskState_Running] == 5 && states[eTaskState_Waiting] == 1;
    }));
    ASSERT_TRUE(WaitUntil(
        [&] {
            most = std::max(most, running());
            for (int32_t id : ids) {
                if (!Gone(id)) return false;
            }
            return true;
        },
        std::chrono::seconds(120)));
    EXPECT_EQ(most, 5);
    // Each of the six download-and-upload tasks went on to its upload phase.
    EXPECT_TRUE(panel->WaitFor("upload", 6));
}

TEST_F(DownloadTaskCentreTest, WrongMd5FailsTheTaskWith10003AndARightOneInUpperCasePasses) {
    const std::string body = Body(20000, 6);
    server.AddFile("/books/a.txt", body);
    // The given hash does not match the body, so the check after the download fails the task.
    const int32_t bad = AddDownload("/books/a.txt", eResType_EBook, L"Book A", 3, L"0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(WaitUntil([&] { return State(bad) == eTaskState_Failed; }));
    const TaskItem failed = Task(bad);
    EXPECT_EQ(failed.resultCode, 10003);
    EXPECT_EQ(failed.resultString, L"(err:10003)");
    const std::wstring folder = GetDefaultResourceFolder(eResType_EBook, -1, 0);
    // The file whose hash was wrong is not left in the folder under the task's name.
    EXPECT_FALSE(CFileOperation::IsFileExist(CFileOperation::MakeFilePath(folder, L"Book A.txt")));
    // The failure was reported to the statistics service.
    EXPECT_TRUE(stats.WaitForReports(1));

    server.AddFile("/books/b.txt", body);
    // The correct hash in upper case is accepted, so the comparison ignores the case of the hex
    // digits.
    const std::wstring upper = CStrOperation::toUpperW(Wide(CStrOperation::GetMD5(body)));
    const int32_t good = AddDownload("/books/b.txt", eResType_EBook, L"Book B", 3, upper);
    TaskItem uploaded;
    ASSERT_TRUE(WaitUntil([&] { return UploadOf(good, &uploaded); }));
    EXPECT_EQ(Md5Of(uploaded.LocalFilePath), CStrOperation::GetMD5(body));
}

TEST_F(DownloadTaskCentreTest, PauseAndStartResumeThePartialFile) {
    const std::string body = Body(400000, 7);
    server.AddFile("/apps/big.bin", body, Slow(8192, 25));
    const int32_t taskId = AddDownload("/apps/big.bin", eResType_Wallpaper, L"Big", eTaskType_Download);
    // The test waits for progress 10 so that part of the file is on disk before the pause.
    ASSERT_TRUE(WaitUntil([&] { return Task(taskId).Progress >= 10; }));
    // The engine's last report of the stopped transfer (its error end) is noted on the
    // debugger output after every report of that transfer was handed on.
    std::mutex linesLock;
    bool engineEnded = false;
    sys::SetDebugOutputSink([&](const std::wstring& line) {
        std::lock_guard<std::mutex> hold(linesLock);
        // rfind with position 0 is a starts-with test on each line of debug output.
        engineEnded = engineEnded || line.rfind(L"DownloadNotify- IsDown:4 DownId:", 0) == 0;
    });
    PostOnUi([&] {
        RequestPauseTaskMsg pause;
        pause.taskId = taskId;
        pause.PostToUI();
    });
    ASSERT_TRUE(WaitUntil([&] { return State(taskId) == eTaskState_Paused; }));
    // Paused stays paused: nothing the stopped transfer reported changes it.
    const bool ended = WaitUntil([&] {
        std::lock_guard<std::mutex> hold(linesLock);
        return engineEnded;
    });
    // The sink is cleared before the assertion so that a failed wait cannot leave a sink holding
    // references to this test's locals.
    sys::SetDebugOutputSink(nullptr);
    ASSERT_TRUE(ended);
    // Any UI work still queued from the stopped transfer runs before the state is checked again.
    shell->Flush();
    EXPECT_EQ(State(taskId), eTaskState_Paused);
    PostOnUi([&] {
        RequestStartTaskMsg start;
        start.taskId = taskId;
        start.PostToUI();
    });
    const std::wstring path =
        CFileOperation::MakeFilePath(GetDefaultResourceFolder(eResType_Wallpaper, -1, 0), L"Big.bin");
    ASSERT_TRUE(WaitUntil([&] { return Gone(taskId); }, std::chrono::seconds(120)));
    EXPECT_EQ(Md5Of(path), CStrOperation::GetMD5(body));
    // A Range request shows the resumed transfer continued the partial file instead of fetching it
    // from the start.
    EXPECT_TRUE(RangeSeen("/apps/big.bin"));
}

TEST_F(DownloadTaskCentreTest, RestartOfTheTaskCentreMidDownloadContinuesWhereItWas) {
    const std::string body = Body(400000, 8);
    server.AddFile("/apps/long.bin", body, Slow(8192, 25));
    const int32_t taskId = AddDownload("/apps/long.bin", eResType_Wallpaper, L"Long", eTaskType_Download);
    ASSERT_TRUE(WaitUntil([&] { return Task(taskId).Progress >= 10; }));
    // The restart happens with the transfer in flight and part of the file written.
    RestartController();
    const std::wstring path =
        CFileOperation::MakeFilePath(GetDefaultResourceFolder(eResType_Wallpaper, -1, 0), L"Long.bin");
    ASSERT_TRUE(WaitUntil([&] { return Gone(taskId); }, std::chrono::seconds(120)));
    // The size must equal the body exactly, so data written twice by a resume would fail here even
    // before the hash check.
    EXPECT_EQ(CFileOperation::GetFileSizeW(path), static_cast<int64_t>(body.size()));
    EXPECT_EQ(Md5Of(path), CStrOperation::GetMD5(body));
    EXPECT_TRUE(RangeSeen("/apps/long.bin"));
}

// acceptRanges is off so the cut transfer cannot be resumed and must fail. The expected code is
// the engine's short-body error offset by 10400, and the text is that code in the "(err:N)" form.
TEST_F(DownloadTaskCentreTest, DroppedConnectionFailsTheTaskWithTheMappedCodeAndItsText) {
    corvalo_testing::FileOptions cut;
    cut.cutAfter = 5000;
    cut.acceptRanges = false;
    server.AddFile("/video/cut.mp4", Body(200000), cut);
    const int32_t taskId = AddDownload("/video/cut.mp4", eResType_Video, L"Cut");
    ASSERT_TRUE(WaitUntil([&] { return State(taskId) == eTaskState_Failed; }));
    const int32_t code = tolvar::kErrShortBody + 10400;
    EXPECT_EQ(Task(taskId).resultCode, code);
    EXPECT_EQ(Task(taskId).resultString, L"(err:" + std::to_wstring(code) + L")");
}

// A download folder on a network share (which this system cannot reach) fails the
// download with the code of a file that could not be moved into its folder; the task
// stays, failed, and once the folder is one that can be reached it starts again and
// completes there.
TEST_F(DownloadTaskCentreTest, ADownloadIntoANetworkFolderFailsAndItsTaskIsKept) {
    // The save folder for wallpapers is read from the DownloadPath section of the config ini, so
    // writing it redirects this download.
    const std::wstring ini = CConfig::GetInstance()->GetConfigIniPath();
    ASSERT_TRUE(sys::WritePrivateProfileString(L"DownloadPath", L"Wallpaper", L"\\\\server\\share\\Wallpaper", ini));
    const std::string body = Body(20000, 9);
    server.AddFile("/paper/shared.jpg", body);
    const int32_t taskId = AddDownload("/paper/shared.jpg", eResType_Wallpaper, L"Shared", eTaskType_Download);
    ASSERT_GT(taskId, 0);
    // On timeout the state the task reached is printed.
    ASSERT_TRUE(WaitUntil([&] { return State(taskId) == eTaskState_Failed; })) << "state " << State(taskId);
    EXPECT_EQ(Task(taskId).resultCode, DownloadManager::kCodeMoveFailed);
    EXPECT_FALSE(Task(taskId).resultString.empty());

    // The second folder is under the default download root, which is concatenated with no
    // separator added.
    const std::wstring local = CConfig::GetInstance()->GetDefaultDownloadFolder() + L"Reachable";
    ASSERT_TRUE(sys::WritePrivateProfileString(L"DownloadPath", L"Wallpaper", local, ini));
    // Starting the failed task again picks up the folder now in the ini: the file is expected
    // under local.
    PostOnUi([&] {
        RequestStartTaskMsg start;
        start.taskId = taskId;
        start.PostToUI();
    });
    ASSERT_TRUE(WaitUntil([&] { return Gone(taskId); }, std::chrono::seconds(60)));
    EXPECT_EQ(Md5Of(CFileOperation::MakeFilePath(local, L"Shared.jpg")), CStrOperation::GetMD5(body));
}

// Each refused request returns flag 1, code 3006 with its own exact text, and task id 0.
TEST_F(DownloadTaskCentreTest, RefusalsOfTheRequest) {
    server.AddFile("/x.bin", Body(100));
    struct Case {
        int32_t taskType;
        int32_t resType;
        std::wstring name;
        int32_t platform;
        int32_t code;
        std::wstring text;
    } cases[] = {
        {2, eResType_Video, L"n", -1, 3006, L"taskType error!"},
        {3, 0, L"n", -1, 3006, L"module is unknown!"},
        {4, eResType_App, L"n", -1, 3006, L"module is app, platform mustn't be ePhoneOS_None"},
        {3, eResType_Video, L"", -1, 3006, L"name is empty!"},
    };
    for (const Case& c : cases) {
        RequestAddDownloadTaskMsg msg = Request("/x.bin", c.resType, c.name, c.taskType);
        msg.platform = c.platform;
        msg.GetData();
        EXPECT_EQ(msg.resultFlag, 1);
        EXPECT_EQ(msg.resultCode, c.code) << c.text;
        EXPECT_EQ(msg.resultString, c.text);
        EXPECT_EQ(msg.taskId, 0);
    }
    // The same address again without a device: the manager's duplicate refusal is 3007.
    server.AddFile("/slow.bin", Body(100000), Slow(1024, 50));
    AddDownload("/slow.bin", eResType_Video, L"Slow");
    // Same address, type and name as the running task; the refusal is code 3007.
    RequestAddDownloadTaskMsg again = Request("/slow.bin", eResType_Video, L"Slow");
    again.GetData();
    EXPECT_EQ(again.resultFlag, 1);
    EXPECT_EQ(again.resultCode, 3007);
    EXPECT_EQ(again.resultString, L"task has exist!");
}

// Save folders given by a request are kept only if they resolve inside the download root.
// Otherwise the folder falls back to the resource type's default.
TEST_F(DownloadTaskCentreTest, ASaveFolderFromOutsideStaysInsideTheDownloadFolders) {
    const std::wstring musicFolder = GetDefaultResourceFolder(eResType_Music, -1, 0);
    const std::wstring root = CConfig::GetInstance()->GetDefaultDownloadFolder();
    // An empty folder falls back to the default for the resource type.
    EXPECT_EQ(TaskCenterDownloadPartial::ResolveSaveFolder(L"", eResType_Music, -1, 0), musicFolder);
    EXPECT_EQ(TaskCenterDownloadPartial::ResolveSaveFolder(root + L"Mine\\", eResType_Music, -1, 0),
              download_safety::NormalizeFolder(root + L"Mine"));
    // ".." steps that leave the root fall back to the default, as do an outside absolute path and
    // a relative one.
    EXPECT_EQ(TaskCenterDownloadPartial::ResolveSaveFolder(root + L"..\\..\\AppData", eResType_Music, -1, 0),
              musicFolder);
    EXPECT_EQ(TaskCenterDownloadPartial::ResolveSaveFolder(L"C:\\Windows\\System32", eResType_Music, -1, 0),
              musicFolder);
    EXPECT_EQ(TaskCenterDownloadPartial::ResolveSaveFolder(L"relative\\dir", eResType_Music, -1, 0), musicFolder);

    // Header texts from outside cannot add lines to the request.
    EXPECT_EQ(TaskCenterDownloadPartial::BuildRequestHeaders(L"http://a/\r\nX-Evil: 1").find(L"\r\nX-Evil"),
              std::wstring::npos);
}

// The type comes from a "type" or "ReType" query parameter and is returned in lower case. An
// address with neither gives empty text, a ".txt" path alone gives empty text, and a value that
// decodes to path separators gives empty text.
TEST_F(DownloadTaskCentreTest, EBookFileTypeComesFromTheAddressQuery) {
    struct Case {
        std::wstring address, type;
    } cases[] = {
        {L"http://a/b.aspx?id=1&type=EPUB", L"epub"},
        {L"http://a/b.aspx?ReType=Txt", L"txt"},
        {L"http://a/b.aspx?id=1", L""},
        {L"http://a/b.txt", L""},
        {L"http://a/b.aspx?type=..%5C..%5Cx", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TaskCenterDownloadPartial::GetEBookFileType(c.address), c.type) << c.address;
    }
}

TEST_F(DownloadTaskCentreTest, WhenTheTaskCannotBeAddedTheManagersDownloadIsRemoved) {
    // A data list that is not loaded refuses every task.
    TaskCenterDataListPartial unloaded(nullptr);
    TaskCenterDownloadPartial partial(&unloaded, controller);
    server.AddFile("/lost.bin", Body(1000));
    RequestAddDownloadTaskMsg msg = Request("/lost.bin", eResType_Video, L"Lost");
    // Compared after the refusal: an equal record count shows that no download stays registered
    // with the manager for the refused task.
    const std::size_t before = DownloadManager::GetInstance()->RecordCount();
    partial.AddDownload(&msg);
    EXPECT_EQ(msg.resultFlag, 1);
    EXPECT_EQ(msg.resultCode, eTaskResult_ListNotLoaded);
    EXPECT_EQ(msg.taskId, 0);
    EXPECT_EQ(DownloadManager::GetInstance()->RecordCount(), before);
}

TEST_F(DownloadTaskCentreTest, AnAddNoManagerTakesFailsWithACodeAndLeavesNoTask) {
    // The manager is released before the request, so the add has no manager to take it.
    DownloadManager::Release();
    server.AddFile("/late.bin", Body(1000));
    RequestAddDownloadTaskMsg msg = Request("/late.bin", eResType_Video, L"Late");
    msg.GetData();
    EXPECT_EQ(msg.resultFlag, 1);
    EXPECT_EQ(msg.resultCode, eTaskResult_ListReleasing);
    EXPECT_EQ(msg.resultString, L"Add Download Error.");
    EXPECT_EQ(msg.taskId, 0);
    // Nothing named "Late" reached the data list either.
    EXPECT_FALSE(data()->FindIf([](const TaskItem& t) { return t.Name == L"Late"; }));
}

TEST_F(DownloadTaskCentreTest, ARemovedWaitingDownloadLeavesTheListAndTheManager) {
    server.AddFile("/slow2.bin", Body(200000), Slow(1024, 50));
    const int32_t taskId = AddDownload("/slow2.bin", eResType_Video, L"Removed");
    // The task is removed only once it is running, so the removal has to stop a live transfer.
    ASSERT_TRUE(WaitUntil([&] { return State(taskId) == eTaskState_Running; }));
    PostOnUi([&] {
        RequestRemoveRunningTaskMsg remove;
        remove.taskId = taskId;
        remove.PostToUI();
    });
    ASSERT_TRUE(WaitUntil([&] { return Gone(taskId); }));
    EXPECT_EQ(DownloadManager::GetInstance()->RecordCount(), 0u);
    // Removal finishes after the task leaves the list and the records, so this waits for the
    // manager's removing count to drain.
    ASSERT_TRUE(WaitUntil([&] { return DownloadManager::GetInstance()->RemovingCount() == 0; }));
}

// Each recommended download is announced, and then an error for its request id is posted. Only the
// first case, with appType 0, a query and no position, gets "&position=4000031" appended in its
// report. A plain address, one that already has a position, and appType 1 are reported unchanged.
TEST_F(DownloadTaskCentreTest, AFailedRecommendedAppDownloadIsReportedWithItsPosition) {
    struct Case {
        int32_t requestId;
        int32_t appType;
        std::wstring url, reported;
    } cases[] = {
        {9001, 0, L"http://apps.example/a?id=1", L"http://apps.example/a?id=1&position=4000031"},
        {9002, 0, L"http://apps.example/b", L"http://apps.example/b"},
        {9003, 0, L"http://apps.example/c?position=7", L"http://apps.example/c?position=7"},
        {9004, 1, L"http://apps.example/d?id=4", L"http://apps.example/d?id=4"},
    };
    for (const Case& c : cases) {
        ResponseAppRecommendedDownloadingMsg announced;
        announced.deviceId = L"dev";
        announced.url = c.url;
        announced.appType = c.appType;
        announced.requestId = c.requestId;
        announced.Send();
        announced.Send();  // an id already pending is ignored
        // The error names the download by the announced requestId; that is how it is tied to the
        // recommendation.
        PostOnUi([&] {
            ResponseDownloadErrorMsg error;
            error.downloadId = c.requestId;
            error.errorCode = 10212;
            error.errorText = L"(err:10212)";
            error.PostToUI();
        });
    }
    ASSERT_TRUE(stats.WaitForReports(4));
    std::vector<std::wstring> reported;
    for (const auto& report : stats.Reports()) {
        for (const auto& [key, value] : report.BodyPairs()) {
            // Reported addresses arrive URL-encoded in the body, so they are decoded before
            // comparison.
            if (key == "downloadUrl") reported.push_back(Wide(CNetOperation::URLDecode(value)));
        }
    }
    for (const Case& c : cases) {
        EXPECT_NE(std::find(reported.begin(), reported.end(), c.reported), reported.end()) << c.reported;
    }
}

TEST_F(DownloadTaskCentreTest, TheDownloadTaskIdQueryFindsTheTaskOfAnAddress) {
    server.AddFile("/q/slow.bin", Body(200000), Slow(1024, 50));
    const int32_t taskId = AddDownload("/q/slow.bin", eResType_Video, L"Q");
    RequestGetDownloadTaskIDMsg query;
    // The address is upper-cased to show that the lookup ignores case.
    query.url = CStrOperation::toUpperW(Wide(server.Url("/q/slow.bin")));
    query.resType = eResType_Video;
    query.GetData();
    EXPECT_EQ(query.taskId, taskId);
    // The same address under another resource type finds no task, and the id resets to 0.
    query.resType = eResType_Music;
    query.GetData();
    EXPECT_EQ(query.taskId, 0);
}

// The companion installer's task restored at start takes a request id from the thread
// manager while downloads take theirs from the download manager; download notices find
// their task by request id alone. In the same run, each row follows only its own
// notices: a download that ends and one removed while it runs leave the installer's row
// as it was restored. Each case starts the program again, so the installer's task takes
// a new id and the download is the run's next one.
TEST_F(DownloadTaskCentreTest, ARestoredInstallerTaskAndADownloadOfTheSameRunKeepToTheirOwnRows) {
    // The installer row goes straight into the data list.
    TaskItem installer(L"assistant", eTaskType_Install, eTaskType_Install, eResType_AssistantInstaller,
                       eTaskState_Waiting);
    installer.LocalFilePath = L"C:\\missing\\setup.exe";  // its file is gone: it still takes an id
    const int32_t asst = data()->AddTaskItem(installer);
    ASSERT_GT(asst, 0);
    struct Case {
        const char* what;
        std::string path;
        bool removeWhileRunning;
    } cases[] = {
        {"the download ends", "/music/ends.mp3", false},
        {"the running download is removed", "/music/removed.mp3", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case begins from a fresh start of the controller, which restores the installer row
        // as Failed, although it was added as Waiting.
        RestartController();
        const TaskItem restored = Task(asst);
        ASSERT_EQ(restored.State, eTaskState_Failed);
        // The case that removes the task drips more slowly, so the download is still running when
        // the removal arrives.
        server.AddFile(c.path, Body(400000, 13), c.removeWhileRunning ? Slow(1024, 50) : Slow(8192, 20));
        const int32_t download = AddDownload(c.path, eResType_Music, L"Song");
        ASSERT_GT(download, 0);
        EXPECT_NE(Task(download).RequestId, restored.RequestId);
        // Counts the panel's "progress" events that name the given task id.
        auto progressOf = [&](int32_t taskId) {
            int count = 0;
            for (const auto& e : panel->Of("progress")) count += e.taskId == taskId ? 1 : 0;
            return count;
        };
        if (c.removeWhileRunning) {
            ASSERT_TRUE(WaitUntil([&] { return State(download) == eTaskState_Running && progressOf(download) > 0; }));
            PostOnUi([&] {
                RequestRemoveRunningTaskMsg remove;
                remove.taskId = download;
                remove.PostToUI();
            });
            ASSERT_TRUE(WaitUntil([&] { return Gone(download); }));
        } else {
            TaskItem uploaded;
            ASSERT_TRUE(WaitUntil([&] { return UploadOf(download, &uploaded); }));
            EXPECT_EQ(uploaded.LocalFilePath,
                      CFileOperation::MakeFilePath(GetDefaultResourceFolder(eResType_Music, -1, 0), L"Song.mp3"));
            EXPECT_TRUE(Gone(download));
        }
        // Pending UI events are delivered before the event counts are read.
        shell->Flush();
        EXPECT_GT(progressOf(download), 0);
        EXPECT_EQ(progressOf(asst), 0);
        // The installer row must get no status, removal or upload event from the download's
        // notices.
        for (const auto& kind : {"status", "removed", "upload"}) {
            for (const auto& e : panel->Of(kind)) EXPECT_NE(e.taskId, asst) << kind;
        }
        const TaskItem now = Task(asst);
        EXPECT_EQ(now.State, eTaskState_Failed);
        EXPECT_EQ(now.LocalFilePath, restored.LocalFilePath);
        EXPECT_EQ(now.RequestId, restored.RequestId);
    }
    // The installer's row is still stored for the next start.
    const std::vector<TaskItem> stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]._id, asst);
}

}  // namespace
