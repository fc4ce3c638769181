// Downloads against the local server: completion, resume, names, concurrency.
#include <openssl/evp.h>

#include <thread>

#include "engine_fixture.h"

namespace tolvar_test {
namespace {

using corvalo_testing::FileOptions;

// Independent reference digest through OpenSSL EVP in lowercase hex, two chars per byte, 32 for
// MD5; byte 0xa5 gives md[i] >> 4 = 10 → 'a' and md[i] & 15 = 5 → '5'.
std::string Md5Hex(const std::string& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &size, EVP_md5(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex += "0123456789abcdef"[md[i] >> 4];
        hex += "0123456789abcdef"[md[i] & 15];
    }
    return hex;
}

// The digest the engine took while the task's file arrived; "<none>" when it has none.
std::string EngineMd5(std::int32_t id) {
    char buffer[tolvar::kLocalFileMd5Chars] = {};
    return GetLocalFileMd5(id, buffer) ? std::string(buffer) : std::string("<none>");
}

TEST_F(EngineTest, CompletesByteExactWithOrderedEventsAndNoLeftovers) {
    // 3 * 1048576 + 17 = 3,145,745 bytes, so totalSize and the byte comparison also cover a tail
    // past the last whole mebibyte.
    std::string body = RandomBytes(3 * 1024 * 1024 + 17);
    server_.AddFile("/files/app.apk", body);
    std::int32_t id = Start(server_.Url("/files/app.apk"));
    ASSERT_GE(id, 0);
    auto end = Recorder::Get().WaitEnd(id);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->IsDown, tolvar::kStateDone);
    EXPECT_EQ(end->totalSize, static_cast<std::int64_t>(body.size()));

    EXPECT_EQ(LocalName(id), L"app.apk");
    EXPECT_EQ(ReadHost(HostFile(L"app.apk")), body);
    EXPECT_EQ(EngineMd5(id), Md5Hex(body));
    // The partial file and its metadata are gone; only the final file is left.
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"app.apk"});
    // A task that did not ask for the digest is not hashed.
    std::int32_t plain = Create(server_.Url("/files/app.apk"));
    // This second task skips RequestFileMd5: Create, then StartDownload straight away.
    ASSERT_GE(plain, 0);
    ASSERT_TRUE(StartDownload(plain));
    auto plainEnd = Recorder::Get().WaitEnd(plain);
    ASSERT_TRUE(plainEnd);
    EXPECT_EQ(plainEnd->IsDown, tolvar::kStateDone);
    EXPECT_EQ(EngineMd5(plain), "<none>");

    // Progress, then the final 100%, combining, and exactly one end event, last.
    auto events = Recorder::Get().EventsOf(id);
    // Guards the indexing below: size - 3 is the final 100% progress, size - 2 is combining, and
    // size - 1 is the end.
    ASSERT_GE(events.size(), 3u);
    const auto& last100 = events[events.size() - 3];
    EXPECT_EQ(last100.IsDown, tolvar::kStateProgress);
    EXPECT_EQ(last100.progress, 100);
    EXPECT_EQ(last100.downloadedSize, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(events[events.size() - 2].IsDown, tolvar::kStateCombining);
    EXPECT_EQ(Recorder::Get().EndsOf(id).size(), 1u);
    for (const auto& e : events) {
        EXPECT_GE(e.progress, 0);
        EXPECT_LE(e.progress, 100);
        // Only refusals carry texts, so no event of a running task sets text1.
        EXPECT_EQ(e.text1, nullptr);
    }
}

TEST_F(EngineTest, ProgressAtMostFourTimesASecondAndTotalZeroWhenUnknown) {
    // 120 pieces at 10 ms each is about 1.2 s of pauses, enough for several progress intervals.
    FileOptions slow = Drip(4096, 10ms);
    slow.chunked = true;                         // no Content-Length: the size is unknown until the end
    std::string body = RandomBytes(4096 * 120);  // about 1.2 s
    server_.AddFile("/slow.bin", body, slow);
    auto started = std::chrono::steady_clock::now();
    std::int32_t id = Start(server_.Url("/slow.bin"));
    auto end = Recorder::Get().WaitEnd(id);
    // Measured wall time bounds the count: 1.3 s allows static_cast<int>(5.2) + 1 = 6 progress
    // events.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(end);
    ASSERT_EQ(end->IsDown, tolvar::kStateDone);

    auto events = Recorder::Get().EventsOf(id);
    int progress = 0;
    // Written as i + 3 < size so that a list shorter than three does not underflow the unsigned
    // bound.
    for (std::size_t i = 0; i + 3 < events.size(); ++i) {  // all but the final 100%, combining, done
        ASSERT_EQ(events[i].IsDown, tolvar::kStateProgress);
        // With a chunked body the total stays unknown, so both size and percentage read 0 until
        // the end.
        EXPECT_EQ(events[i].totalSize, 0);
        EXPECT_EQ(events[i].progress, 0);
        ++progress;
    }
    EXPECT_GE(progress, 2);
    EXPECT_LE(progress, static_cast<int>(seconds * 4) + 1);
    EXPECT_EQ(events[events.size() - 3].progress, 100);
    // At the end the size is known, and the final 100% event carries it.
    EXPECT_EQ(events[events.size() - 3].totalSize, static_cast<std::int64_t>(body.size()));
}

// The parameter chooses resuming in the same engine (false) or after DestoryDll and initDll
// (true).
class ResumeTest : public EngineTest, public ::testing::WithParamInterface<bool> {};

// Stop keeps the partial file; a new task for the address (also after the engine was
// shut down and started again, as a new process would) continues it with a Range.
TEST_P(ResumeTest, StopThenNewTaskResumesFromPartialFile) {
    const bool restartEngine = GetParam();
    std::string body = RandomBytes(2 * 1024 * 1024);
    // 2 MiB in 32 KiB pieces, 20 ms apart, so a stop after 64 KiB lands well before the end.
    server_.AddFile("/big.bin", body, Drip(32 * 1024));
    std::string url = server_.Url("/big.bin");

    std::int32_t first = StartThenStop(url, 64 * 1024);
    auto stopped = Recorder::Get().EndsOf(first);
    ASSERT_EQ(stopped.size(), 1u);
    // A stop ends as the error state with kErrStopped, not as a separate state.
    EXPECT_EQ(stopped[0].IsDown, tolvar::kStateError);
    EXPECT_EQ(stopped[0].errorCode, tolvar::kErrStopped);
    EXPECT_FALSE(StartDownload(first));     // a stopped task is not restarted
    EXPECT_EQ(EngineMd5(first), "<none>");  // not finished: no digest
    auto partial = Partial(url);
    // The kept size must lie strictly between 0 and the full body, proving a real partial remains.
    auto kept = sys::GetFileSize(partial.data);
    ASSERT_TRUE(kept);
    ASSERT_GT(*kept, 0u);
    ASSERT_LT(*kept, body.size());

    if (restartEngine) {
        DestoryDll();
        // Re-initialised with -1 and null texts; the engine must find the partial file from the
        // address alone.
        initDll(folder_.c_str(), -1, nullptr, nullptr, -1);
    }
    // Cleared so only the resuming request is counted below.
    server_.ClearRequests();
    std::int32_t second = Start(url);
    ASSERT_NE(second, first);
    auto end = Recorder::Get().WaitEnd(second);
    ASSERT_TRUE(end);
    ASSERT_EQ(end->IsDown, tolvar::kStateDone);
    EXPECT_EQ(ReadHost(HostFile(LocalName(second))), body);
    EXPECT_EQ(EngineMd5(second), Md5Hex(body));  // the kept part and the rest

    auto requests = server_.RequestsFor("/big.bin");
    ASSERT_EQ(requests.size(), 1u);
    // The Range starts exactly at the kept size and is open-ended: 98,304 kept bytes give
    // "bytes=98304-".
    EXPECT_EQ(requests[0].Header("Range"), "bytes=" + std::to_string(*kept) + "-");
    // The ETag the server gave for the body, so a changed file would be answered in full.
    EXPECT_EQ(requests[0].Header("If-Range"), corvalo_testing::HttpServer::EtagFor(body));
    // After completion neither the partial data nor its metadata is left.
    EXPECT_FALSE(sys::PathExists(partial.data));
    EXPECT_FALSE(sys::PathExists(partial.metadata));
}

INSTANTIATE_TEST_SUITE_P(SameEngineAndAfterRestart, ResumeTest, ::testing::Bool());

TEST_F(EngineTest, ChangedFileAnswers200AndStartsOver) {
    server_.AddFile("/doc.bin", RandomBytes(1024 * 1024, 1), Drip(32 * 1024));
    std::string url = server_.Url("/doc.bin");
    // Leaves a partial file holding the start of the first body (seed 1).
    StartThenStop(url, 32 * 1024);

    std::string newBody = RandomBytes(700 * 1024, 2);
    // Re-adding the path replaces the file; the digest of the new body alone shows the old part
    // was dropped, not kept in front of the new one.
    server_.AddFile("/doc.bin", newBody);  // new ETag: If-Range fails, whole file with 200
    server_.ClearRequests();
    auto end = Run(url);
    ASSERT_EQ(end.IsDown, tolvar::kStateDone);
    auto requests = server_.RequestsFor("/doc.bin");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].HasHeader("Range"));
    EXPECT_EQ(ReadHost(HostFile(L"doc.bin")), newBody);
    EXPECT_EQ(EngineMd5(end.taskId), Md5Hex(newBody));  // nothing of the old part
}

TEST_F(EngineTest, LastModifiedServesAsValidatorWithoutETag) {
    FileOptions drip = Drip(32 * 1024);
    // An empty ETag leaves Last-Modified as the only validator, which the engine sends back
    // verbatim as If-Range.
    drip.etag = "";
    drip.lastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
    std::string body = RandomBytes(1024 * 1024, 3);
    server_.AddFile("/lm.bin", body, drip);
    std::string url = server_.Url("/lm.bin");
    StartThenStop(url, 32 * 1024);
    server_.ClearRequests();
    auto end = Run(url);
    ASSERT_EQ(end.IsDown, tolvar::kStateDone);
    auto requests = server_.RequestsFor("/lm.bin");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("If-Range"), drip.lastModified);
    EXPECT_EQ(ReadHost(HostFile(L"lm.bin")), body);
}

// A partial file that already holds the whole body (the engine stopped before it
// could rename it) is confirmed with its last byte; with no size on record the
// server's 416 makes the engine start over.
TEST_F(EngineTest, WholePartialFileIsConfirmedOrStartedOver) {
    std::string body = RandomBytes(50000, 4);
    server_.AddFile("/whole.bin", body);
    std::string url = server_.Url("/whole.bin");
    // Two passes over the same address: once with the true size, 50000, recorded, and once with
    // -1, meaning no size.
    for (std::int64_t recordedSize : {static_cast<std::int64_t>(body.size()), std::int64_t{-1}}) {
        auto partial = Partial(url);
        tolvar::PartialMetadata meta;
        // Normalised the same way the engine does it, so the engine matches this hand-written
        // metadata to the new task.
        tolvar::CheckAddress(sys::Utf8ToWide(url), &meta.url);
        // Matches the ETag the server sends for this body, so the partial counts as the same file.
        meta.etag = corvalo_testing::HttpServer::EtagFor(body);
        meta.size = recordedSize;
        meta.name = L"whole.bin";
        ASSERT_TRUE(tolvar::WritePartialMetadata(partial.metadata, meta));
        // All 50,000 bytes already sit in the partial file, as if the final rename never happened.
        ASSERT_TRUE(sys::WriteFile(partial.data, body));
        server_.ClearRequests();
        std::int32_t id = Start(url);
        auto end = Recorder::Get().WaitEnd(id);
        ASSERT_TRUE(end);
        ASSERT_EQ(end->IsDown, tolvar::kStateDone);
        EXPECT_EQ(ReadHost(HostFile(LocalName(id))), body);
        EXPECT_EQ(EngineMd5(id), Md5Hex(body));
        auto requests = server_.RequestsFor("/whole.bin");
        if (recordedSize > 0) {
            ASSERT_EQ(requests.size(), 1u);
            // With 50000 on record the engine asks only for the last byte: 50000 - 1 = 49999.
            EXPECT_EQ(requests[0].Header("Range"), "bytes=49999-");
        } else {
            // Without a size it asks from 50000, past the end; the server's 416 makes the engine
            // drop the partial and ask again without a Range.
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(requests[0].Header("Range"), "bytes=50000-");
            EXPECT_FALSE(requests[1].HasHeader("Range"));
        }
    }
}

TEST_F(EngineTest, RemoveDeletesPartialFile) {
    server_.AddFile("/r.bin", RandomBytes(1024 * 1024), Drip(16 * 1024));
    std::string url = server_.Url("/r.bin");
    // Computed once; the same address gives the same paths for both tasks below.
    auto partial = Partial(url);

    // Removing a running task.
    std::int32_t running = Start(url);
    // Progress first, so the partial file exists before the task is removed.
    ASSERT_TRUE(Recorder::Get().WaitProgress(running, 16 * 1024));
    ASSERT_TRUE(RemoveTask(running));
    auto end = Recorder::Get().WaitEnd(running);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->errorCode, tolvar::kErrRemoved);
    EXPECT_FALSE(sys::PathExists(partial.data));
    EXPECT_FALSE(sys::PathExists(partial.metadata));
    // A removed task is forgotten, so the name lookup fails.
    EXPECT_FALSE(GetLocalFileName(running, std::vector<wchar_t>(512).data()));

    // Removing a stopped task deletes what the stop kept.
    std::int32_t stopped = StartThenStop(url, 16 * 1024);
    ASSERT_TRUE(sys::PathExists(partial.data));
    ASSERT_TRUE(RemoveTask(stopped));
    EXPECT_FALSE(sys::PathExists(partial.data));
    // Removing a task that has already ended adds no second end event.
    EXPECT_EQ(Recorder::Get().EndsOf(stopped).size(), 1u);
}

// Names the server offers end up as one safe component inside the working folder.
TEST_F(EngineTest, HostileNamesStayInsideWorkingFolder) {
    struct Case {
        std::string path;
        std::string disposition;
        std::wstring expected;
    };
    // Slashes and backslashes become underscores, a lone ".." falls back to the path's last
    // segment, CON and nul get a leading underscore, filename* is decoded as UTF-8, with no
    // disposition the path is percent-decoded, and the root path gives "download".
    const std::vector<Case> cases = {
        {"/a", "attachment; filename=\"../../../escape.sh\"", L".._.._.._escape.sh"},
        {"/b", "attachment; filename*=UTF-8''..%2F..%2Fup.txt", L".._.._up.txt"},
        {"/c", "attachment; filename=\"C:\\\\Windows\\\\evil.dll\"", L"C__Windows_evil.dll"},
        {"/d", "attachment; filename=\"..\"", L"d"},
        {"/e", "attachment; filename=\"CON\"", L"_CON"},
        {"/f", "attachment; filename=\"nul.txt\"", L"_nul.txt"},
        {"/g", "attachment; filename*=UTF-8''%E6%96%87%E4%BB%B6.zip", L"\u6587\u4ef6.zip"},
        {"/dir/report%20v1.pdf", "", L"report v1.pdf"},
        {"/", "", L"download"},
    };
    // Counts the parent folder's entries before and after; a file written outside the working
    // folder would change the count.
    std::filesystem::path outside = HostFolder().parent_path();
    auto before = std::distance(std::filesystem::directory_iterator(outside), {});
    for (const auto& c : cases) {
        FileOptions o;
        o.contentDisposition = c.disposition;
        // The server sees the path decoded.
        std::string served = c.path == "/dir/report%20v1.pdf" ? "/dir/report v1.pdf" : c.path;
        server_.AddFile(served, "body of " + c.path, o);
        std::int32_t id = Start(server_.Url(c.path));
        auto end = Recorder::Get().WaitEnd(id);
        ASSERT_TRUE(end);
        ASSERT_EQ(end->IsDown, tolvar::kStateDone) << c.path;
        EXPECT_EQ(LocalName(id), c.expected) << c.path;
        EXPECT_EQ(ReadHost(HostFile(c.expected)), "body of " + c.path);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), {}), before);
}

TEST_F(EngineTest, SameNameIsMadeUnique) {
    FileOptions o;
    o.contentDisposition = "attachment; filename=\"setup.exe\"";
    server_.AddFile("/one", "first", o);
    server_.AddFile("/two", "second", o);
    // A file already named SETUP.EXE, differing only in case, pushes the first download to
    // setup(1).exe, and stays untouched.
    ASSERT_TRUE(sys::WriteFile(sys::PathCombine(folder_, L"SETUP.EXE"), "already here"));
    std::int32_t a = Start(server_.Url("/one"));
    ASSERT_TRUE(Recorder::Get().WaitEnd(a));
    std::int32_t b = Start(server_.Url("/two"));
    ASSERT_TRUE(Recorder::Get().WaitEnd(b));
    EXPECT_EQ(LocalName(a), L"setup(1).exe");
    EXPECT_EQ(LocalName(b), L"setup(2).exe");
    EXPECT_EQ(ReadHost(HostFile(L"setup(2).exe")), "second");
    EXPECT_EQ(ReadHost(HostFile(L"SETUP.EXE")), "already here");
}

TEST_F(EngineTest, FiveDownloadsAtOnce) {
    // Each answer waits until all five requests are in: only parallel workers finish.
    std::mutex mutex;
    std::condition_variable cv;
    int arrived = 0;
    for (int i = 0; i < 5; ++i) {
        std::string body = RandomBytes(256 * 1024 + i, 100 + i);
        // Captures body by copy, because the loop's string dies, and the counter, mutex and
        // condition by reference.
        server_.AddHandler("GET", "/p" + std::to_string(i), [&, body](const httplib::Request&, httplib::Response& res) {
            std::unique_lock<std::mutex> lock(mutex);
            ++arrived;
            cv.notify_all();
            // Bounded, so an engine that fetches one at a time fails on a timeout instead of
            // hanging the test.
            cv.wait_for(lock, 120s, [&] { return arrived >= 5; });
            res.set_content(body, "application/octet-stream");
        });
    }
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(Start(server_.Url("/p" + std::to_string(i))));
    for (int i = 0; i < 5; ++i) {
        auto end = Recorder::Get().WaitEnd(ids[i]);
        ASSERT_TRUE(end);
        ASSERT_EQ(end->IsDown, tolvar::kStateDone);
        // Rebuilt from the same size and seed as the served body.
        EXPECT_EQ(ReadHost(HostFile(LocalName(ids[i]))), RandomBytes(256 * 1024 + i, 100 + i));
    }
    EXPECT_EQ(arrived, 5);
}

TEST_F(EngineTest, ExtraHeaderLinesAndCookiesReachTheServer) {
    server_.AddFile("/h", "x");
    // Extra headers come as CRLF-ended lines; the cookie string arrives verbatim as the Cookie
    // header.
    std::int32_t id = Start(server_.Url("/h"), L"X-Client: corvalo\r\nX-Channel: 4000071\r\n", L"sid=abc; lang=0");
    ASSERT_TRUE(Recorder::Get().WaitEnd(id));
    auto requests = server_.RequestsFor("/h");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("X-Client"), "corvalo");
    EXPECT_EQ(requests[0].Header("X-Channel"), "4000071");
    EXPECT_EQ(requests[0].Header("Cookie"), "sid=abc; lang=0");
}

TEST_F(EngineTest, RedirectsAreFollowedAndNameComesFromTheLastAddress) {
    server_.AddFile("/real/package.zip", "zip bytes");
    // /go leads to /hop, then a 301 to an absolute address; the name comes from the final path,
    // not from "go".
    server_.AddRedirect("/go", "/hop");
    server_.AddRedirect("/hop", server_.Url("/real/package.zip"), 301);
    std::int32_t id = Start(server_.Url("/go"));
    auto end = Recorder::Get().WaitEnd(id);
    ASSERT_TRUE(end);
    ASSERT_EQ(end->IsDown, tolvar::kStateDone);
    EXPECT_EQ(LocalName(id), L"package.zip");
}

TEST_F(EngineTest, LogIsWrittenOnlyWhileDownloadLogExists) {
    server_.AddFile("/l", "x");
    Run(server_.Url("/l"));
    // No Download.log in the folder means no log is written.
    EXPECT_FALSE(std::filesystem::exists(HostFolder() / "Download.log"));

    // Creating an empty Download.log turns logging on for later tasks.
    ASSERT_TRUE(sys::WriteFile(sys::PathCombine(folder_, L"Download.log"), ""));
    Run(server_.Url("/l?token=secret"));
    std::string log = ReadHost(HostFolder() / "Download.log");
    EXPECT_NE(log.find("created"), std::string::npos);
    EXPECT_NE(log.find("done"), std::string::npos);
    // The query string's token must not appear in the log.
    EXPECT_EQ(log.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace tolvar_test
