// Failures, refusals, end events and shutdown against the local server.
#include <netinet/in.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "engine_fixture.h"
#include "lazylib/lazylib.h"
#include "testing/wait.h"

namespace tolvar_test {
namespace {

using corvalo_testing::FileOptions;

// prlimit64 by hand: <sys/resource.h> is shadowed by the System layer's header.
struct Limit64 {
    std::uint64_t cur;
    std::uint64_t max;
};
constexpr int kLimitFileSize = 1;  // RLIMIT_FSIZE

// The threads of this process.
std::size_t ThreadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// A port nothing listens on.
int ClosedPort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    return ntohs(addr.sin_port);
}

// Every engine code lies in the block the task centre maps one to one (code + 10400),
// so each case gets its own download result code.
TEST(EngineErrorCodes, EachCaseHasItsOwnDownloadCode) {
    const std::vector<std::int32_t> codes = {
        tolvar::kErrConnectionRefused, tolvar::kErrNameNotFound, tolvar::kErrHttpNotFound, tolvar::kErrHttpForbidden,
        tolvar::kErrHttpClient,        tolvar::kErrHttpServer,   tolvar::kErrTimeout,      tolvar::kErrTls,
        tolvar::kErrTooManyRedirects,  tolvar::kErrWrite,        tolvar::kErrPartialFile,  tolvar::kErrRename,
        tolvar::kErrStopped,           tolvar::kErrRemoved,      tolvar::kErrScheme,       tolvar::kErrShortBody,
        tolvar::kErrConnectionLost,    tolvar::kErrNetwork};
    std::set<std::int32_t> downloadCodes;
    for (std::int32_t c : codes) {
        EXPECT_GE(c, -200);
        EXPECT_LE(c, -176);
        downloadCodes.insert(c + 10400);
    }
    EXPECT_EQ(downloadCodes.size(), codes.size());
}

TEST_F(EngineTest, ErrorTable) {
    // Every case but the stall ends by what the server does; a busy machine can hold any
    // answer back for seconds, so only the stall runs under a short low-speed bound.
    tolvar::NetworkTimeouts patient;
    patient.connectSeconds = 300;
    patient.lowSpeedSeconds = 300;
    tolvar::SetNetworkTimeouts(patient);

    for (int status : {404, 410, 401, 403, 418, 500, 503}) server_.AddStatus("/s" + std::to_string(status), status);
    server_.AddRedirect("/loop", "/loop");
    server_.AddRedirect("/to-ftp", "ftp://127.0.0.1/x");
    server_.AddRedirect("/to-file", "file:///etc/passwd");
    FileOptions shortBody;
    shortBody.cutAfter = 1000;
    server_.AddFile("/short", RandomBytes(5000), shortBody);
    FileOptions dropped = shortBody;
    dropped.chunked = true;
    server_.AddFile("/drop", RandomBytes(5000), dropped);
    server_.AddFile("/stall", RandomBytes(1000), Drip(100, 30s));  // ended early when the server stops

    struct Case {
        std::string url;
        std::int32_t code;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x", tolvar::kErrConnectionRefused},
        {"http://no-such-host.invalid/x", tolvar::kErrNameNotFound},
        {server_.Url("/s404"), tolvar::kErrHttpNotFound},
        {server_.Url("/s410"), tolvar::kErrHttpNotFound},
        {server_.Url("/s401"), tolvar::kErrHttpForbidden},
        {server_.Url("/s403"), tolvar::kErrHttpForbidden},
        {server_.Url("/s418"), tolvar::kErrHttpClient},
        {server_.Url("/s500"), tolvar::kErrHttpServer},
        {server_.Url("/s503"), tolvar::kErrHttpServer},
        {"https://127.0.0.1:" + std::to_string(server_.port()) + "/x", tolvar::kErrTls},
        {server_.Url("/loop"), tolvar::kErrTooManyRedirects},
        {server_.Url("/to-ftp"), tolvar::kErrScheme},
        {server_.Url("/to-file"), tolvar::kErrScheme},
        {server_.Url("/short"), tolvar::kErrShortBody},
        {server_.Url("/drop"), tolvar::kErrConnectionLost},
        {server_.Url("/stall"), tolvar::kErrTimeout},
    };
    std::vector<std::int32_t> ids;
    const auto endsAsItShould = [&](std::size_t i) {
        auto end = Recorder::Get().WaitEnd(ids[i]);
        ASSERT_TRUE(end) << cases[i].url;
        EXPECT_EQ(end->IsDown, tolvar::kStateError) << cases[i].url;
        EXPECT_EQ(end->errorCode, cases[i].code) << cases[i].url;
    };
    for (std::size_t i = 0; i + 1 < cases.size(); ++i) ids.push_back(Start(cases[i].url));
    for (std::size_t i = 0; i + 1 < cases.size(); ++i) endsAsItShould(i);
    tolvar::NetworkTimeouts quick;
    quick.connectSeconds = 5;
    quick.lowSpeedSeconds = 1;
    quick.lowSpeedBytes = 1000;
    tolvar::SetNetworkTimeouts(quick);
    ids.push_back(Start(cases.back().url));
    endsAsItShould(cases.size() - 1);
    DestoryDll();  // joins every worker: a second end of any task would have come by now
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(Recorder::Get().EndsOf(ids[i]).size(), 1u) << cases[i].url;
    EXPECT_EQ(server_.RequestsFor("/loop").size(), 11u);  // the first and ten redirects
    // Failed transfers leave no finished file behind, only resumable partial data.
    for (const auto& name : FolderEntries()) EXPECT_TRUE(name.ends_with(".tdl") || name.ends_with(".tdl.info")) << name;
}

TEST_F(EngineTest, ShortBodyKeepsPartialFileForResume) {
    FileOptions cut;
    cut.cutAfter = 3000;
    std::string body = RandomBytes(8000);
    server_.AddFile("/f", body, cut);
    auto end = Run(server_.Url("/f"));
    EXPECT_EQ(end.errorCode, tolvar::kErrShortBody);
    EXPECT_EQ(end.downloadedSize, 3000);
    EXPECT_EQ(end.totalSize, 8000);

    server_.AddFile("/f", body);  // the server recovers
    server_.ClearRequests();
    end = Run(server_.Url("/f"));
    ASSERT_EQ(end.IsDown, tolvar::kStateDone);
    EXPECT_EQ(server_.RequestsFor("/f").at(0).Header("Range"), "bytes=3000-");
    EXPECT_EQ(ReadHost(HostFile(L"f")), body);
}

TEST_F(EngineTest, DiskFullIsAWriteError) {
    server_.AddFile("/big", RandomBytes(4 * 1024 * 1024));
    // A file size limit makes writes past it fail as a full disk would.
    ::signal(SIGXFSZ, SIG_IGN);
    Limit64 old{};
    ASSERT_EQ(::syscall(SYS_prlimit64, 0, kLimitFileSize, nullptr, &old), 0);
    Limit64 limited = old;
    limited.cur = 512 * 1024;
    ASSERT_EQ(::syscall(SYS_prlimit64, 0, kLimitFileSize, &limited, nullptr), 0);
    std::int32_t id = Start(server_.Url("/big"));
    auto end = Recorder::Get().WaitEnd(id);
    ::syscall(SYS_prlimit64, 0, kLimitFileSize, &old, nullptr);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->errorCode, tolvar::kErrWrite);
}

TEST_F(EngineTest, PartialFileThatCannotBeCreated) {
    server_.AddFile("/p", "data");
    auto partial = Partial(server_.Url("/p"));
    std::filesystem::create_directories(*sys::ToHostPath(partial.data));  // a folder in its place
    auto end = Run(server_.Url("/p"));
    EXPECT_EQ(end.errorCode, tolvar::kErrPartialFile);
}

TEST_F(EngineTest, RenameFailureWhenPartialFileVanished) {
    server_.AddFile("/v", RandomBytes(256 * 1024), Drip(16 * 1024));
    std::string url = server_.Url("/v");
    std::int32_t id = Start(url);
    ASSERT_TRUE(Recorder::Get().WaitProgress(id, 16 * 1024));
    std::filesystem::remove(*sys::ToHostPath(Partial(url).data));
    auto end = Recorder::Get().WaitEnd(id);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->errorCode, tolvar::kErrRename);
}

TEST_F(EngineTest, RefusedAddressesHeaderInjectionAndCookies) {
    server_.AddFile("/ok", "x");
    std::string ok = server_.Url("/ok");
    struct Case {
        std::string url;
        const wchar_t* headers;
        const wchar_t* cookies;
        std::int32_t result;
        std::int32_t detail;
    };
    const std::vector<Case> cases = {
        {"file:///etc/passwd", nullptr, nullptr, tolvar::kRefusedAddress, tolvar::kErrScheme},
        {"FILE:///etc/passwd", nullptr, nullptr, tolvar::kRefusedAddress, tolvar::kErrScheme},
        {"ftp://127.0.0.1/pub/x", nullptr, nullptr, tolvar::kRefusedAddress, tolvar::kErrScheme},
        {"gopher://127.0.0.1/x", nullptr, nullptr, tolvar::kRefusedAddress, tolvar::kErrScheme},
        {"", nullptr, nullptr, tolvar::kRefusedAddress, 0},
        {"no address at all", nullptr, nullptr, tolvar::kRefusedAddress, 0},
        {"http://", nullptr, nullptr, tolvar::kRefusedAddress, 0},
        {ok + "\r\nX-Injected: 1", nullptr, nullptr, tolvar::kRefusedAddress, 0},
        {ok, L"X-A: 1\nX-Injected: 1", nullptr, tolvar::kRefusedHeaders, 0},
        {ok, L"X-A: 1\rX-Injected: 1", nullptr, tolvar::kRefusedHeaders, 0},
        {ok, L"X-A: 1\r\n\nX-Injected: 1", nullptr, tolvar::kRefusedHeaders, 0},
        {ok, L"JustText", nullptr, tolvar::kRefusedHeaders, 0},
        {ok, L": no name", nullptr, tolvar::kRefusedHeaders, 0},
        {ok, L"Bad Name: x", nullptr, tolvar::kRefusedHeaders, 0},
        {ok, L"X-A: bell\a", nullptr, tolvar::kRefusedHeaders, 0},
        {ok, nullptr, L"sid=1\r\nX-Injected: 1", tolvar::kRefusedHeaders, 0},
    };
    for (const auto& c : cases) {
        DownloadNotifyInfo info{};
        std::int32_t id = Create(c.url, c.headers, c.cookies, &info);
        EXPECT_EQ(id, c.result) << c.url;
        EXPECT_EQ(info.detailCode, c.detail) << c.url;
        // The refusal texts: the address first, then the reason, as UTF-16 with byte lengths.
        std::u16string address(info.text1, info.text1Bytes / 2);
        EXPECT_EQ(address.size(), sys::Utf16Length(sys::Utf8ToWide(c.url)));
        ASSERT_NE(info.text2, nullptr);
        EXPECT_GT(info.text2Bytes, 0);
        EXPECT_EQ(info.text2Bytes % 2, 0);
    }
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_TRUE(Recorder::Get().Events().empty());
}

// libcurl and libcrypto are loaded with the first task. Without one of them the task is
// refused (the engine cannot run any), with the loader's reason in the refusal and in the
// engine's log, rather than the program failing to start or crashing. A library is loaded
// once per process, so each case runs in a child process of its own: a fresh run of this
// program, since a child forked beside the fixture's threads can inherit the allocator's
// lock held and hang in the leak check at its exit.
TEST_F(EngineTest, TaskIsRefusedWhenADownloadLibraryIsMissing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        void (*name)(const char*);
        const char* file;
    };
    for (const Case& c : {Case{&lazylib::SetCurlFileForTests, "libcurl-missing-for-test.so.4"},
                          Case{&lazylib::SetCryptoFileForTests, "libcrypto-missing-for-test.so.3"}}) {
        SCOPED_TRACE(c.file);
        EXPECT_EXIT(
            {
                c.name(c.file);
                sys::WriteFile(sys::PathCombine(folder_, L"Download.log"), "");
                DownloadNotifyInfo info{};
                const std::int32_t result = Create("http://127.0.0.1:9/x", nullptr, nullptr, &info);
                const std::wstring reason = sys::Utf16LeToWide(std::string_view(
                    reinterpret_cast<const char*>(info.text2), static_cast<std::size_t>(info.text2Bytes)));
                const std::string log = ReadHost(HostFolder() / "Download.log");
                const bool said =
                    reason.find(sys::Utf8ToWide(c.file)) != std::wstring::npos &&
                    log.find(std::string("the download libraries cannot be loaded: ") + c.file) != std::string::npos;
                std::fprintf(stderr, "result %d detail %d log: %s\n", result, info.detailCode, log.c_str());
                std::exit(
                    result == tolvar::kRefusedNotInitialised && info.detailCode == tolvar::kErrNetwork && said ? 0 : 1);
            },
            testing::ExitedWithCode(0), "result -1 detail -183");
    }
}

TEST_F(EngineTest, ExactlyOneEndEventPerTask) {
    server_.AddFile("/slow", RandomBytes(1024 * 1024), Drip(16 * 1024));
    server_.AddFile("/quick", "q");
    server_.AddFile("/other", "o");
    server_.AddStatus("/gone", 404);

    std::int32_t done = Start(server_.Url("/quick"));
    std::int32_t failed = Start(server_.Url("/gone"));
    std::int32_t stoppedBeforeStart = Create(server_.Url("/slow"));
    std::int32_t removedBeforeStart = Create(server_.Url("/other"));
    ASSERT_TRUE(StopDownload(stoppedBeforeStart));
    ASSERT_TRUE(RemoveTask(removedBeforeStart));
    EXPECT_FALSE(StartDownload(stoppedBeforeStart));
    ASSERT_TRUE(Recorder::Get().WaitEnd(stoppedBeforeStart));

    std::int32_t stoppedTwice = Start(server_.Url("/slow"));
    ASSERT_TRUE(Recorder::Get().WaitProgress(stoppedTwice, 1));
    StopDownload(stoppedTwice);
    StopDownload(stoppedTwice);
    ASSERT_TRUE(Recorder::Get().WaitEnd(stoppedTwice));
    RemoveTask(stoppedTwice);

    ASSERT_TRUE(Recorder::Get().WaitEnd(done));
    EXPECT_FALSE(StopDownload(done));  // over already
    EXPECT_TRUE(RemoveTask(done));
    EXPECT_FALSE(RemoveTask(done));  // forgotten
    EXPECT_FALSE(StartDownload(12345678));

    const std::vector<std::pair<std::int32_t, std::int32_t>> expected = {
        {done, 0},
        {failed, tolvar::kErrHttpNotFound},
        {stoppedBeforeStart, tolvar::kErrStopped},
        {removedBeforeStart, tolvar::kErrRemoved},
        {stoppedTwice, tolvar::kErrStopped},
    };
    for (auto [id, code] : expected) ASSERT_TRUE(Recorder::Get().WaitEnd(id)) << id;
    DestoryDll();  // joins every worker: a second end of any task would have come by now
    for (auto [id, code] : expected) {
        auto ends = Recorder::Get().EndsOf(id);
        ASSERT_EQ(ends.size(), 1u) << id;
        EXPECT_EQ(ends[0].errorCode, code) << id;
        EXPECT_EQ(ends[0].IsDown, code == 0 ? tolvar::kStateDone : tolvar::kStateError) << id;
    }
    // The stopped-before-start task never reached the server.
    EXPECT_EQ(server_.RequestsFor("/slow").size(), 1u);
}

TEST_F(EngineTest, NoCallbackAfterDestoryDllAndCallsFailSafely) {
    FileOptions drip = Drip(8 * 1024);
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 3; ++i) {
        server_.AddFile("/d" + std::to_string(i), RandomBytes(2 * 1024 * 1024), drip);
        ids.push_back(Start(server_.Url("/d" + std::to_string(i))));
    }
    std::int32_t idle = Create(server_.Url("/d0"));
    for (auto id : ids) ASSERT_TRUE(Recorder::Get().WaitProgress(id, 1));
    const std::size_t threadsWithWorkers = ThreadCount();
    DestoryDll();
    auto count = Recorder::Get().Events().size();
    for (auto id : ids) {
        auto ends = Recorder::Get().EndsOf(id);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].errorCode, tolvar::kErrStopped);
    }
    EXPECT_TRUE(Recorder::Get().EventsOf(idle).empty());
    // No worker is left that could call back: the three are gone from the process (the
    // local server's threads for their connections may end too, so at least three).
    EXPECT_LE(ThreadCount() + ids.size(), threadsWithWorkers);
    EXPECT_EQ(Recorder::Get().Events().size(), count);

    // After the shutdown (as before the first initDll) every call fails without harm.
    wchar_t buffer[tolvar::kLocalFileNameChars];
    EXPECT_EQ(Create(server_.Url("/d0")), tolvar::kRefusedNotInitialised);
    EXPECT_FALSE(StartDownload(idle));
    EXPECT_FALSE(StopDownload(ids[0]));
    EXPECT_FALSE(RemoveTask(ids[0]));
    EXPECT_FALSE(GetLocalFileName(ids[0], buffer));
    DestoryDll();
    EXPECT_EQ(Recorder::Get().Events().size(), count);
}

// The updater's calls: null texts to initDll, CreateTask with its constants, and a
// callback that asks for the file name while the engine reports the end.
std::wstring nameSeenInCallback;
std::atomic<int> updaterEnds{0};
void UpdaterCallback(DownloadNotifyInfo info) {
    if (info.IsDown == tolvar::kStateDone) {
        wchar_t buffer[tolvar::kLocalFileNameChars] = {};
        if (GetLocalFileName(info.taskId, buffer)) nameSeenInCallback = buffer;
    }
    if (info.IsDown == tolvar::kStateDone || info.IsDown == tolvar::kStateError) ++updaterEnds;
}

TEST_F(EngineTest, UpdaterStyleCallsWork) {
    DestoryDll();
    std::wstring downloads = L"C:\\update\\download";  // does not exist yet
    initDll(downloads.c_str(), -1, nullptr, nullptr, -1);
    std::string body = RandomBytes(100000);
    server_.AddFile("/pkg/update.zip", body);
    std::wstring url = sys::Utf8ToWide(server_.Url("/pkg/update.zip"));
    std::int32_t id = CreateTask(url.c_str(), 1, downloads.c_str(), &UpdaterCallback, nullptr, nullptr, 2, 0);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(StartDownload(id));
    ASSERT_TRUE(corvalo_testing::WaitUntil([] { return updaterEnds.load() != 0; }));
    DestoryDll();  // joins the worker: a second end would have come by now
    ASSERT_EQ(updaterEnds.load(), 1);
    EXPECT_EQ(nameSeenInCallback, L"update.zip");
    EXPECT_EQ(ReadHost(*sys::ToHostPath(downloads + L"\\update.zip")), body);
}

TEST_F(EngineTest, SecondTaskForARunningAddressIsRefused) {
    server_.AddFile("/same", RandomBytes(512 * 1024), Drip(16 * 1024));
    std::string url = server_.Url("/same");
    std::int32_t first = Start(url);
    std::int32_t waiting = Create(url);
    EXPECT_EQ(waiting, tolvar::kRefusedBusy);
    ASSERT_TRUE(Recorder::Get().WaitEnd(first));
    // Once the first has ended, the address is free again.
    std::int32_t again = Create(url);
    EXPECT_GE(again, 0);
}

}  // namespace
}  // namespace tolvar_test
