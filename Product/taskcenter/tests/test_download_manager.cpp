// The download manager against the real engine and a local HTTP server: records,
// queues of five, stop and removal, completion (names, MD5), failures and release.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "download_test_support.h"
#include "hesper/CFileOperation.h"
#include "ovlin/CConfig.h"
#include "sys/path.h"
#include "taskcenter/download/DownloadManager.h"
#include "taskcenter/download/DownloadRecorder.h"
#include "testing/http_server.h"
#include "testing/prefix_fixture.h"

namespace {

using download_test::Body;
using download_test::Notice;
using download_test::UiWindow;
using download_test::Wide;

class DownloadManagerTest : public corvalo_testing::PrefixTest {
protected:
    // Each test gets a manager initialised on a data-folder temp directory, plus a UI window and a
    // listener that record the notices the manager posts. The HTTP server is a member, so each
    // test registers its own files.
    void SetUp() override {
        corvalo_testing::PrefixTest::SetUp();
        // Sets the engine's network timeouts before the manager is obtained and initialised, so
        // every test runs with the same values.
        tolvar::SetNetworkTimeouts({5, 3, 1});
        window = std::make_unique<UiWindow>();
        listener = std::make_unique<download_test::NoticeListener>();
        // The temp folder ends with a backslash and the save folder does not; the tests join names
        // onto both with MakeFilePath.
        tempFolder = CConfig::GetInstance()->GetDataFolder() + L"DownloadTemp\\";
        saveFolder = CConfig::GetInstance()->GetDefaultDownloadFolder() + L"App";
        manager = DownloadManager::GetInstance();
        // The first argument is the log switch. The last test shows that true creates
        // "Download.log" in the working folder and turns on EngineLog.
        manager->Init(false, -1, tempFolder);
    }
    void TearDown() override {
        // Release joins the manager's workers. It holds for the whole process, as the release test
        // shows, so ResetForTest must follow it or the next test's manager would refuse every
        // request.
        DownloadManager::Release();
        DownloadManager::ResetForTest();  // the next test in this program starts afresh
        // The recorder and the other singletons are destroyed only after the manager is released,
        // and the listener and window go before Singleton::Destory.
        DownloadRecorder::DestroyInstance();
        listener.reset();
        window.reset();
        Singleton::Destory();
        corvalo_testing::PrefixTest::TearDown();
    }

    // Builds a request for a server path in the given queue (default "1") that saves into the
    // fixture's save folder. The name and extension stay empty, so the name comes from the URL
    // unless a test sets it.
    RequestDownloadMsg Make(const std::string& path, const std::wstring& queue = L"1") {
        RequestDownloadMsg message;
        message.url = Wide(server.Url(path));
        message.queue = queue;
        message.saveFolder = saveFolder;
        return message;
    }
    // GetData answers at once, filling downloadId, isSuccess and resultCode. A refused request
    // gives -1, as the release test checks.
    int32_t Ask(RequestDownloadMsg& message) {
        message.GetData();
        return message.downloadId;
    }
    // Pumps UI notices until the listener reports the download ended, and returns false if
    // PumpUntil gives up. A stop notice alone does not count as an ending here (see the resume
    // test).
    bool WaitEnded(int32_t id) {
        return UiWindow::PumpUntil([&] { return listener->Ended(id); });
    }
    // A missing file reads as "<missing>", so a failed read shows up as a string mismatch and not
    // as an empty optional.
    static std::string HostRead(const std::wstring& path) {
        return CFileOperation::ReadFile(path).value_or("<missing>");
    }

    corvalo_testing::HttpServer server;
    std::unique_ptr<UiWindow> window;
    std::unique_ptr<download_test::NoticeListener> listener;
    std::wstring tempFolder;
    std::wstring saveFolder;
    DownloadManager* manager = nullptr;
};

// Two cases share one fixture run. A name without an extension takes the extension from the URL
// ("Game" gives "Game.apk"). An empty name takes the file name from the URL ("keep.apk").
TEST_F(DownloadManagerTest, CompletedDownloadLandsInTheSaveFolderUnderTheRequestedNameAndIsRecorded) {
    // The recorder is created before the download starts, so it is present when the completion is
    // reported.
    DownloadRecorder::GetInstance();
    const std::string body = Body(200000);
    server.AddFile("/files/a1b2.apk", body);
    server.AddFile("/files/keep.apk", Body(1000, 2));

    struct Case {
        std::string path;
        std::wstring fileName, fileExt, expectedName;
    } cases[] = {
        {"/files/a1b2.apk", L"Game", L"", L"Game.apk"},
        {"/files/keep.apk", L"", L"", L"keep.apk"},
    };
    for (const Case& c : cases) {
        RequestDownloadMsg message = Make(c.path);
        message.fileName = c.fileName;
        message.fileExt = c.fileExt;
        const int32_t id = Ask(message);
        ASSERT_TRUE(message.isSuccess);
        ASSERT_TRUE(WaitEnded(id));
        const auto complete = listener->Of(id, Notice::Complete);
        ASSERT_EQ(complete.size(), 1u) << Wide(c.path);
        EXPECT_EQ(complete[0].text, CFileOperation::MakeFilePath(saveFolder, c.expectedName));
        EXPECT_EQ(complete[0].url, message.url);
        EXPECT_EQ(listener->Of(id, Notice::Start).size(), 1u);
        const auto progress = listener->Of(id, Notice::Progress);
        ASSERT_FALSE(progress.empty());
        // The last progress notice must reach 100 before the completion.
        EXPECT_EQ(progress.back().code, 100);
    }
    EXPECT_EQ(CFileOperation::GetFileMD5(CFileOperation::MakeFilePath(saveFolder, L"Game.apk")),
              CStrOperation::GetMD5(body));
    // Finished downloads leave no record in the manager; only the recorder keeps them.
    EXPECT_EQ(manager->RecordCount(), 0u);

    // The recorder heard the completion.
    RequestDownloadRecordInfoMsg query;
    // The path is given upper-cased, yet the query is expected to find the download's URL.
    query.localFilePath = CStrOperation::toUpperW(CFileOperation::MakeFilePath(saveFolder, L"Game.apk"));
    query.GetData();
    EXPECT_EQ(query.resultFlag, 0);
    EXPECT_EQ(query.url, Wide(server.Url("/files/a1b2.apk")));
}

TEST_F(DownloadManagerTest, RacingRequestsForOneAddressAndQueueGiveOneDownloadAndOneDuplicate) {
    // The file does not end while the test runs: the accepted download is still
    // recorded when the other request looks, however late that thread runs (a finished
    // download is no duplicate).
    corvalo_testing::FileOptions stalled;
    // 100 bytes, then a ten-minute pause: the accepted download stays unfinished and recorded for
    // the whole round.
    stalled.dripBytes = 100;
    stalled.dripPause = std::chrono::minutes(10);
    server.AddFile("/files/race.bin", Body(1000), stalled);
    for (int round = 0; round < 20; ++round) {
        // Each round uses a fresh queue, so the previous round's still-running download cannot be
        // what makes a request a duplicate; only the race within the round can.
        RequestDownloadMsg a = Make("/files/race.bin", L"q" + std::to_wstring(round));
        // A copy of the request, with the same address and queue, sent from a second thread at the
        // same time.
        RequestDownloadMsg b = a;
        std::thread other([&] { b.GetData(); });
        a.GetData();
        other.join();
        // Exactly one of the two must be accepted, whichever thread wins.
        ASSERT_NE(a.isSuccess, b.isSuccess) << round;
        const RequestDownloadMsg& refused = a.isSuccess ? b : a;
        const RequestDownloadMsg& accepted = a.isSuccess ? a : b;
        EXPECT_EQ(refused.resultCode, DownloadManager::kCodeDuplicate);
        EXPECT_EQ(refused.downloadId, -1);
        // The refused request names the accepted one's id, while the accepted one has no existing
        // id.
        EXPECT_EQ(refused.existingId, accepted.downloadId);
        EXPECT_EQ(accepted.existingId, -1);
    }
}

TEST_F(DownloadManagerTest, AnAddressAskedAgainRightAfterItsDownloadEndedIsDownloadedAgain) {
    // The request for an address must never be skipped because the worker that made
    // the last request for it is still finishing.
    server.AddFile("/files/again.bin", Body(500));
    for (int round = 0; round < 15; ++round) {
        // A new queue per round, so each request is a first request for its queue while the
        // previous round's worker may still be finishing.
        RequestDownloadMsg message = Make("/files/again.bin", L"a" + std::to_wstring(round));
        const int32_t id = Ask(message);
        ASSERT_TRUE(message.isSuccess);
        ASSERT_TRUE(WaitEnded(id)) << round;
        ASSERT_EQ(listener->Of(id, Notice::Complete).size(), 1u) << round;
    }
}

// The same address in queues "1" and "5" should reach the server once and complete both records at
// the same path.
TEST_F(DownloadManagerTest, OneAddressInTwoQueuesSharesTheEngineTaskAndTheFinalPath) {
    server.AddFile("/files/shared.bin", Body(50000));
    RequestDownloadMsg first = Make("/files/shared.bin", L"1");
    RequestDownloadMsg second = Make("/files/shared.bin", L"5");
    const int32_t a = Ask(first);
    const int32_t b = Ask(second);
    ASSERT_TRUE(first.isSuccess);
    ASSERT_TRUE(second.isSuccess);
    ASSERT_TRUE(WaitEnded(a));
    ASSERT_TRUE(WaitEnded(b));
    const auto ca = listener->Of(a, Notice::Complete);
    const auto cb = listener->Of(b, Notice::Complete);
    ASSERT_EQ(ca.size(), 1u);
    ASSERT_EQ(cb.size(), 1u);
    EXPECT_EQ(ca[0].text, cb[0].text);
    // A single request at the server shows the two downloads shared one engine task.
    EXPECT_EQ(server.RequestsFor("/files/shared.bin").size(), 1u);
}

TEST_F(DownloadManagerTest, SixDownloadsOfOneQueueRunFiveAtATime) {
    corvalo_testing::FileOptions slow;
    // 4096 bytes every 40 ms keeps each 40000-byte download running for several hundred
    // milliseconds, long enough to see the limit.
    slow.dripBytes = 4096;
    slow.dripPause = std::chrono::milliseconds(40);
    std::vector<int32_t> ids;
    for (int i = 0; i < 6; ++i) {
        const std::string path = "/files/slow" + std::to_string(i) + ".bin";
        server.AddFile(path, Body(40000, i), slow);
        RequestDownloadMsg message = Make(path);
        ids.push_back(Ask(message));
        ASSERT_TRUE(message.isSuccess);
    }
    std::size_t most = 0;
    // Tracks the largest running count seen while waiting for five starts.
    ASSERT_TRUE(UiWindow::PumpUntil([&] {
        most = std::max(most, manager->RunningCount(L"1"));
        return listener->Count(Notice::Start) >= 5;
    }));
    // Five run; the sixth waits for one of them to end. Once its engine task exists the
    // manager has had its chance to start it (a start after that shows in `most`).
    ASSERT_TRUE(UiWindow::PumpUntil([&] {
        DownloadRecord sixth;
        // An engine task id of 0 or more means the task exists.
        return manager->FindByID(ids[5], &sixth) && sixth.engineTaskId >= 0;
    }));
    // At that point only five have started and none has completed.
    EXPECT_EQ(listener->Count(Notice::Start), 5);
    EXPECT_EQ(manager->RunningCount(L"1"), 5u);
    EXPECT_EQ(listener->Count(Notice::Complete), 0);
    ASSERT_TRUE(UiWindow::PumpUntil([&] {
        most = std::max(most, manager->RunningCount(L"1"));
        return listener->Count(Notice::Complete) == 6;
    }));
    // The running count never went above five in the queue at any sampled moment.
    EXPECT_LE(most, 5u);
    EXPECT_EQ(listener->Count(Notice::Start), 6);
    // The last start came after the first completion.
    const auto all = listener->All();
    // Indexes into the notice order. For example, if the notices run S S S S S C S, firstComplete
    // is 5 and lastStart is 6, so the sixth start followed a completion.
    int firstComplete = -1;
    int lastStart = -1;
    for (int i = 0; i < static_cast<int>(all.size()); ++i) {
        if (all[i].kind == Notice::Complete && firstComplete < 0) firstComplete = i;
        if (all[i].kind == Notice::Start) lastStart = i;
    }
    EXPECT_GT(lastStart, firstComplete);
}

// A full queue holds back its own downloads only, and a freed place goes to the newest
// download of that queue that waits with its engine task.
TEST_F(DownloadManagerTest, AFullQueueHoldsBackOnlyItsOwnAndAFreedPlaceGoesToItsNewestWaiting) {
    corvalo_testing::FileOptions slow;
    // 400000 bytes at 2048 bytes per 50 ms keeps all five running for the rest of the test.
    slow.dripBytes = 2048;
    slow.dripPause = std::chrono::milliseconds(50);
    std::vector<int32_t> ids;
    for (int i = 0; i < 7; ++i) {
        const std::string path = "/files/held" + std::to_string(i) + ".bin";
        server.AddFile(path, Body(400000, i), slow);
        RequestDownloadMsg message = Make(path);
        ids.push_back(Ask(message));
        ASSERT_TRUE(message.isSuccess);
    }
    // Holding an engine task while not running marks a download held back by the full queue.
    auto waitsWithTask = [&](int32_t id) {
        DownloadRecord record;
        return manager->FindByID(id, &record) && record.engineTaskId >= 0 && !record.isRunning;
    };
    ASSERT_TRUE(UiWindow::PumpUntil([&] {
        // Seven requests in queue "1": five must run and two must wait with their engine tasks.
        return manager->RunningCount(L"1") == 5 && std::count_if(ids.begin(), ids.end(), waitsWithTask) == 2;
    })) << "waited for five running downloads and two waiting with their engine tasks";
    server.AddFile("/files/other.bin", Body(1000));
    // A download in queue "2" completes while queue "1" is full.
    RequestDownloadMsg other = Make("/files/other.bin", L"2");
    ASSERT_TRUE(WaitEnded(Ask(other)));
    EXPECT_TRUE(listener->Of(other.downloadId, Notice::Complete).size() == 1);

    std::vector<int32_t> waiting;
    std::vector<int32_t> running;
    // ids are in request order, so waiting[0] is the older of the two waiting downloads.
    for (int32_t id : ids) (waitsWithTask(id) ? waiting : running).push_back(id);
    ASSERT_EQ(waiting.size(), 2u);
    RequestStopDownloadMsg stop;
    stop.downloadId = running.front();
    // Send is followed directly by the checks, with no pumping, so the stop's effects must be done
    // when it returns.
    stop.Send();
    DownloadRecord older;
    DownloadRecord newer;
    ASSERT_TRUE(manager->FindByID(waiting[0], &older));
    ASSERT_TRUE(manager->FindByID(waiting[1], &newer));
    EXPECT_FALSE(older.isRunning);
    // The freed place goes to the newer waiting download; the older one keeps waiting.
    EXPECT_TRUE(newer.isRunning);
    EXPECT_EQ(manager->RunningCount(L"1"), 5u);
    // Seven records minus the stopped one leaves six; the queue "2" download completed and left
    // none.
    EXPECT_EQ(manager->RecordCount(), 6u);
}

// From request to final folder (the engine's partial file, the move, the MD5 check) a
// download looks at the file system a few dozen times in all, not once for every
// component of every path on the way (which made a download cost some 290 looks).
TEST_F(DownloadManagerTest, EachDownloadLooksAtTheFileSystemAFewDozenTimes) {
    constexpr int kDownloads = 8;
    std::vector<RequestDownloadMsg> messages;
    for (int i = 0; i < kDownloads; ++i) {
        const std::string path = "/files/look" + std::to_string(i) + ".bin";
        const std::string body = Body(30000, i);
        server.AddFile(path, body);
        messages.push_back(Make(path));
        // Every other download carries an MD5, so the check's file accesses count towards the
        // total too.
        if (i % 2 == 0) messages.back().fileMd5 = Wide(CStrOperation::GetMD5(body));
    }
    // Counter snapshot taken after the files are registered, so only the requests and downloads
    // are measured.
    const std::uint64_t before = sys::EntryProbesForTest();
    std::vector<int32_t> ids;
    for (RequestDownloadMsg& message : messages) {
        ids.push_back(Ask(message));
        ASSERT_TRUE(message.isSuccess);
    }
    for (int32_t id : ids) {
        ASSERT_TRUE(WaitEnded(id));
        ASSERT_EQ(listener->Of(id, Notice::Complete).size(), 1u);
    }
    // Integer division over the eight downloads; for example, 400 probes give 50, which is within
    // the limit of 60.
    const std::uint64_t perDownload = (sys::EntryProbesForTest() - before) / kDownloads;
    EXPECT_LE(perDownload, 60u) << perDownload;
}

TEST_F(DownloadManagerTest, Md5IsCheckedBeforeTheFileReachesItsFolder) {
    const std::string body = Body(30000, 3);
    const std::string md5 = CStrOperation::GetMD5(body);
    server.AddFile("/files/checked.apk", body);
    // The user's earlier file of the same name.
    CFileOperation::MakeLocalDir(saveFolder);
    const std::wstring earlier = CFileOperation::MakeFilePath(saveFolder, L"checked.apk");
    ASSERT_TRUE(CFileOperation::WriteBinFile(earlier, "the user's own file"));

    // A waiting download of the queue starts after the mismatch ends the first.
    RequestDownloadMsg wrong = Make("/files/checked.apk");
    wrong.fileMd5 = L"00000000000000000000000000000000";
    const int32_t bad = Ask(wrong);
    ASSERT_TRUE(WaitEnded(bad));
    const auto errors = listener->Of(bad, Notice::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, DownloadManager::kCodeMd5Mismatch);
    // The error text is the code in the form "(err:<code>)".
    EXPECT_EQ(errors[0].text, L"(err:10003)");
    // The mismatching download must not touch the user's file or leave a copy under that name in
    // the temp folder.
    EXPECT_EQ(HostRead(earlier), "the user's own file");
    EXPECT_FALSE(CFileOperation::IsFileExist(CFileOperation::MakeFilePath(tempFolder, L"checked.apk")));

    RequestDownloadMsg right = Make("/files/checked.apk");
    // The expected MD5 is given upper-cased and still matches.
    right.fileMd5 = CStrOperation::toUpperW(Wide(md5));
    const int32_t good = Ask(right);
    ASSERT_TRUE(WaitEnded(good));
    const auto complete = listener->Of(good, Notice::Complete);
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(CFileOperation::GetFileMD5(complete[0].text), CStrOperation::GetMD5(body));
    // The good download is saved under a different free name instead of replacing the earlier
    // file.
    EXPECT_NE(complete[0].text, earlier);  // a free name: the user's file stays
    EXPECT_EQ(HostRead(earlier), "the user's own file");
}

TEST_F(DownloadManagerTest, EveryEndingStartsTheNextWaitingDownloadOfTheQueue) {
    // Five slow downloads fill the queue; a sixth waits. The first of the five ends
    // with an MD5 mismatch; the sixth must start.
    corvalo_testing::FileOptions slow;
    slow.dripBytes = 2048;
    slow.dripPause = std::chrono::milliseconds(50);
    // The mismatching download is asked first, so it takes one of the five places and the last
    // slow download is the one that waits.
    server.AddFile("/files/fast.bin", Body(1000));
    RequestDownloadMsg mismatching = Make("/files/fast.bin");
    mismatching.fileMd5 = L"ffffffffffffffffffffffffffffffff";
    std::vector<int32_t> slowIds;
    const int32_t bad = Ask(mismatching);
    for (int i = 0; i < 5; ++i) {
        const std::string path = "/files/drip" + std::to_string(i) + ".bin";
        server.AddFile(path, Body(60000, i), slow);
        RequestDownloadMsg message = Make(path);
        slowIds.push_back(Ask(message));
    }
    ASSERT_TRUE(WaitEnded(bad));
    EXPECT_EQ(listener->Of(bad, Notice::Error).at(0).code, DownloadManager::kCodeMd5Mismatch);
    // A sixth start can only be the waiting download, started after the mismatch ended the first.
    ASSERT_TRUE(UiWindow::PumpUntil([&] { return listener->Count(Notice::Start) == 6; }));
    for (int32_t id : slowIds) {
        ASSERT_TRUE(WaitEnded(id));
    }
}

TEST_F(DownloadManagerTest, StopKeepsThePartialFileAndANewRequestResumesAfterTheEngineEndedTheTask) {
    corvalo_testing::FileOptions slow;
    slow.dripBytes = 8192;
    slow.dripPause = std::chrono::milliseconds(30);
    const std::string body = Body(400000, 5);
    server.AddFile("/files/resume.bin", body, slow);
    RequestDownloadMsg message = Make("/files/resume.bin");
    const int32_t first = Ask(message);
    // Waits for at least 10% progress, so a partial file exists when the stop arrives.
    ASSERT_TRUE(UiWindow::PumpUntil([&] {
        const auto p = listener->Of(first, Notice::Progress);
        return !p.empty() && p.back().code >= 10;
    }));
    RequestStopDownloadMsg stop;
    stop.downloadId = first;
    // PostToUI is handled only when the UI is pumped, so the test pumps until the stop notice.
    stop.PostToUI();
    ASSERT_TRUE(UiWindow::PumpUntil([&] { return !listener->Of(first, Notice::Stop).empty(); }));
    // The stopped download's record is gone once the stop is reported.
    EXPECT_EQ(manager->RecordCount(), 0u);

    // Asked again at once: it waits until the engine has ended the stopped task.
    RequestDownloadMsg again = Make("/files/resume.bin");
    const int32_t second = Ask(again);
    ASSERT_TRUE(again.isSuccess);
    ASSERT_TRUE(WaitEnded(second));
    const auto complete = listener->Of(second, Notice::Complete);
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(CFileOperation::GetFileMD5(complete[0].text), CStrOperation::GetMD5(body));
    // The stopped download is never reported as ended, and no removal is left pending.
    EXPECT_FALSE(listener->Ended(first));
    EXPECT_EQ(manager->RemovingCount(), 0u);
    // At least one request with a Range header shows the second download resumed from the kept
    // partial file.
    bool ranged = false;
    for (const auto& request : server.RequestsFor("/files/resume.bin")) {
        ranged = ranged || request.HasHeader("Range");
    }
    EXPECT_TRUE(ranged);
}

TEST_F(DownloadManagerTest, StopAndRemovalBeforeTheEngineTaskExistsDeleteTheRecordAtOnce) {
    server.AddFile("/files/early.bin", Body(1000));
    RequestDownloadMsg message = Make("/files/early.bin");
    const int32_t id = Ask(message);
    std::wstring queue;
    // Removed right after the request, before any pumping: the call succeeds and reports the
    // queue.
    EXPECT_TRUE(manager->RemoveDownloadByID(id, queue));  // before the created notice ran
    EXPECT_EQ(queue, L"1");
    // A second removal of the same id finds nothing.
    EXPECT_FALSE(manager->RemoveDownloadByID(id, queue));
    EXPECT_EQ(manager->RecordCount(), 0u);
    EXPECT_TRUE(UiWindow::PumpUntil([&] { return manager->RemovingCount() == 0; }));
    // The release joins the manager's workers and the engine: whatever they would have
    // reported is queued by then.
    DownloadManager::Release();
    UiWindow::Pump();
    // A download removed this early produces no notice at all.
    EXPECT_TRUE(listener->All().empty());
}

TEST_F(DownloadManagerTest, RefusedCreationFailsEveryRecordOfTheAddress) {
    struct Case {
        std::wstring url;
        std::wstring headInfo;
        int32_t code;
    } cases[] = {
        {L"ftp://127.0.0.1/file.bin", L"", 10340},
        {L"", L"Bad header line without colon\r\n", 10302},
    };
    // Each case is taken by value so the empty URL can be replaced with the server's URL, which is
    // known only at run time.
    for (Case c : cases) {
        if (c.url.empty()) {
            c.url = Wide(server.Url("/files/headers.bin"));
        }
        RequestDownloadMsg one;
        one.url = c.url;
        one.queue = L"1";
        one.headInfo = c.headInfo;
        // The same address in a second queue, which must get the same failure.
        RequestDownloadMsg two = one;
        two.queue = L"2";
        const int32_t a = Ask(one);
        const int32_t b = Ask(two);
        ASSERT_TRUE(WaitEnded(a));
        ASSERT_TRUE(WaitEnded(b));
        for (int32_t id : {a, b}) {
            const auto errors = listener->Of(id, Notice::Error);
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].code, c.code);
            EXPECT_EQ(errors[0].text, L"(err:" + std::to_wstring(c.code) + L")");
        }
    }
    // Failed downloads leave no records.
    EXPECT_EQ(manager->RecordCount(), 0u);

    // A refusal reported for one download fails the other download of its address that
    // waited for the same request, instead of leaving it waiting for ever.
    server.AddFile("/files/waiting.bin", Body(1000));
    RequestDownloadMsg one = Make("/files/waiting.bin", L"1");
    RequestDownloadMsg two = Make("/files/waiting.bin", L"2");
    const int32_t a = Ask(one);
    const int32_t b = Ask(two);  // nothing pumped: both still wait for an engine task
    // A hand-made created response carrying the refused-folder task id and a code, passed to
    // Handle directly instead of coming from the engine.
    ResponseDownloadCreatedMsg refused;
    refused.downloadId = a;
    refused.url = one.url;
    refused.queue = L"1";
    refused.engineTaskId = tolvar::kRefusedFolder;
    refused.resultCode = 10331;
    refused.resultString = L"(err:10331)";
    manager->Handle(&refused);
    // The refusal for download a removes the records of both downloads of the address at once.
    EXPECT_EQ(manager->RecordCount(), 0u);
    ASSERT_TRUE(WaitEnded(a));
    ASSERT_TRUE(WaitEnded(b));
    EXPECT_EQ(listener->Of(b, Notice::Error).at(0).code, 10331);
}

TEST_F(DownloadManagerTest, ANewEngineTaskGoesOnlyToRecordsStillWaitingForOne) {
    server.AddFile("/files/own.bin", Body(1000));
    RequestDownloadMsg message = Make("/files/own.bin");
    const int32_t id = Ask(message);
    DownloadRecord record;
    // Also stops pumping if the record is gone, which happens when the download already completed;
    // the check below then does not run.
    ASSERT_TRUE(UiWindow::PumpUntil([&] { return manager->FindByID(id, &record) ? record.engineTaskId >= 0 : true; }));
    if (manager->FindByID(id, &record)) {
        const int32_t own = record.engineTaskId;
        // A record that already holds an engine task is not given another one, and it keeps its
        // own.
        EXPECT_FALSE(manager->SetEngineTaskID(message.url, own + 1000));
        ASSERT_TRUE(manager->FindByID(id, &record));
        EXPECT_EQ(record.engineTaskId, own);
    }
    ASSERT_TRUE(WaitEnded(id));
    EXPECT_EQ(listener->Of(id, Notice::Complete).size(), 1u);
}

TEST_F(DownloadManagerTest, StoppingOneOfTwoDownloadsOfAnEngineTaskNeverBlocksTheAddress) {
    corvalo_testing::FileOptions slow;
    slow.dripBytes = 4096;
    slow.dripPause = std::chrono::milliseconds(30);
    server.AddFile("/files/twice.bin", Body(200000, 9), slow);
    RequestDownloadMsg one = Make("/files/twice.bin", L"1");
    RequestDownloadMsg two = Make("/files/twice.bin", L"2");
    const int32_t a = Ask(one);
    const int32_t b = Ask(two);
    // Both downloads report a start even though they share one engine task.
    ASSERT_TRUE(UiWindow::PumpUntil([&] { return listener->Count(Notice::Start) == 2; }));
    RequestStopDownloadMsg stop;
    stop.downloadId = a;
    stop.PostToUI();
    // The engine task ends for both; the other download reports the stop as its failure.
    ASSERT_TRUE(WaitEnded(b));
    // After the removal has finished, the address must accept a new download.
    ASSERT_TRUE(UiWindow::PumpUntil([&] { return manager->RemovingCount() == 0; }));
    // The path is registered again with a 2000-byte body and no drip options, so the new download
    // is quick.
    server.AddFile("/files/twice.bin", Body(2000, 9));
    RequestDownloadMsg again = Make("/files/twice.bin", L"1");
    const int32_t c = Ask(again);
    ASSERT_TRUE(again.isSuccess);
    ASSERT_TRUE(WaitEnded(c));
    // The new download completes without inheriting the stopped task's failure.
    EXPECT_TRUE(listener->Of(c, Notice::Error).empty());
    EXPECT_EQ(listener->Of(c, Notice::Complete).size(), 1u);
}

TEST_F(DownloadManagerTest, DroppedConnectionBecomesTheMappedDownloadCode) {
    corvalo_testing::FileOptions cut;
    // The connection drops after 1000 bytes, and without range support the engine cannot resume.
    cut.cutAfter = 1000;
    cut.acceptRanges = false;
    server.AddFile("/files/cut.bin", Body(100000), cut);
    RequestDownloadMsg message = Make("/files/cut.bin");
    const int32_t id = Ask(message);
    ASSERT_TRUE(WaitEnded(id));
    const auto errors = listener->Of(id, Notice::Error);
    ASSERT_EQ(errors.size(), 1u);
    // The engine's error becomes the download code by adding 10400, and the text follows the
    // "(err:<code>)" form.
    EXPECT_EQ(errors[0].code, tolvar::kErrShortBody + 10400);
    EXPECT_EQ(errors[0].text, L"(err:" + std::to_wstring(tolvar::kErrShortBody + 10400) + L")");
}

TEST_F(DownloadManagerTest, NamesFromOutsideStayOneFileInsideTheSaveFolder) {
    server.AddFile("/files/plain.bin", Body(1000));
    struct Case {
        std::wstring fileName, fileExt, expected;
    } cases[] = {
        {L"..\\..\\escape", L"exe", L".._.._escape.exe"},
        {L"a/b:c", L"", L"a_b_c.bin"},
        {L"..", L"", L"...bin"},
        {L" . ", L" ", L"download"},
        {L"name", L"..\\x", L"name._x"},
    };
    for (const Case& c : cases) {
        // Each case uses its own queue, named after the expected file name.
        RequestDownloadMsg message = Make("/files/plain.bin", L"n" + c.expected);
        message.fileName = c.fileName;
        message.fileExt = c.fileExt;
        const int32_t id = Ask(message);
        ASSERT_TRUE(WaitEnded(id));
        const auto complete = listener->Of(id, Notice::Complete);
        ASSERT_EQ(complete.size(), 1u) << c.fileName;
        EXPECT_EQ(complete[0].text, CFileOperation::MakeFilePath(saveFolder, c.expected)) << c.fileName;
    }
}

TEST_F(DownloadManagerTest, ReleaseWithRunningDownloadsStopsEverythingAndLeavesNoHandler) {
    corvalo_testing::FileOptions slow;
    slow.dripBytes = 1024;
    slow.dripPause = std::chrono::milliseconds(50);
    // Three slow downloads are running when the manager is released.
    for (int i = 0; i < 3; ++i) {
        const std::string path = "/files/rel" + std::to_string(i) + ".bin";
        server.AddFile(path, Body(100000, i), slow);
        RequestDownloadMsg message = Make(path);
        Ask(message);
    }
    ASSERT_TRUE(UiWindow::PumpUntil([&] { return listener->Count(Notice::Start) == 3; }));
    DownloadManager::Release();
    // After Release no manager exists, and a request is refused with -1.
    EXPECT_FALSE(DownloadManager::Exists());
    RequestDownloadMsg late = Make("/files/rel0.bin");
    late.GetData();
    EXPECT_FALSE(late.isSuccess);
    EXPECT_EQ(late.downloadId, -1);
    UiWindow::Pump();  // the release reported everything before it returned
    // The release holds for the process: a manager made afterwards starts nothing, and a
    // second release changes nothing.
    manager = DownloadManager::GetInstance();
    manager->Init(false, -1, tempFolder);
    server.AddFile("/files/after.bin", Body(1000));
    RequestDownloadMsg refused = Make("/files/after.bin", L"7");
    EXPECT_EQ(Ask(refused), -1);
    EXPECT_FALSE(refused.isSuccess);
    EXPECT_EQ(manager->StartNextDownload(L"7"), -1);
    DownloadManager::Release();
    // The second release leaves that manager in place.
    EXPECT_TRUE(DownloadManager::Exists());
    // Only the reset for tests gives a working manager again (a new process).
    DownloadManager::ResetForTest();
    EXPECT_FALSE(DownloadManager::Exists());
    manager = DownloadManager::GetInstance();
    manager->Init(false, -1, tempFolder);
    RequestDownloadMsg again = Make("/files/after.bin", L"7");
    const int32_t id = Ask(again);
    ASSERT_TRUE(again.isSuccess);
    ASSERT_TRUE(WaitEnded(id));
    EXPECT_EQ(listener->Of(id, Notice::Complete).size(), 1u);
}

TEST_F(DownloadManagerTest, DownloadLogSwitchCreatesTheMarkerInTheWorkingFolder) {
    const std::wstring folder = CConfig::GetInstance()->GetDataFolder() + L"OtherTemp\\";
    // Reset first, so Init can run again with the log switch on and another working folder.
    DownloadManager::ResetForTest();
    manager = DownloadManager::GetInstance();
    manager->Init(true, -1, folder);
    // With the switch on, Init creates the marker file in the given working folder and reports
    // that folder back.
    EXPECT_TRUE(CFileOperation::IsFileExist(CFileOperation::MakeFilePath(folder, L"Download.log")));
    EXPECT_TRUE(manager->EngineLog());
    EXPECT_EQ(manager->WorkingFolder(), folder);
}

}  // namespace
