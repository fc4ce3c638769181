// Failure reports as the statistics service receives them: exact bodies (key order,
// encodings), the device facts, the file parse and its time limit, one report per
// task or file at a time, and the reader of address queries.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "drovik/DeviceManager.h"
#include "hesper/CFileOperation.h"
#include "hesper/CVersion.h"
#include "messages/Messages.h"
#include "ovlin/CConfig.h"
#include "ovlin/Singleton.h"
#include "ovlin/ThreadManager.h"
#include "sys/file.h"
#include "sys/module.h"
#include "taskcenter/core/ParseUrlQuery.h"
#include "taskcenter/statistics/PostFailInfo.h"
#include "testing/prefix_fixture.h"
#include "testing/stats_service.h"

namespace {

using corvalo_testing::StatsReport;

// What the device libraries and the task centre answer to the report threads.
class ReportAnswers : public BaseGetData<RequestDeviceInfoCacheMsg>,
                      public BaseGetData<RequesteParseOneAppFileInfoMsg>,
                      public BaseGetData<RequestGetTaskResItemInfoByLocalFileMsg>,
                      public BaseGetData<RequestDownloadRecordInfoMsg> {
public:
    // Parse picks how the parse query is answered. Later sends from a separate thread after Handle
    // has returned the id, and a foreign answer goes first. BeforeId sends inside Handle, before
    // msg->requestId is set. Never sends nothing, so the report can only end its parse wait by
    // running out of rounds.
    enum class Parse { Later, BeforeId, Never };

    ReportAnswers() { SetAvailable(true); }
    // Availability is switched off first. Then every Later answer thread is joined, because
    // destroying a still-joinable std::thread calls std::terminate.
    ~ReportAnswers() override {
        SetAvailable(false);
        for (std::thread& t : m_answerThreads) t.join();
    }

    using BaseGetData<RequestDeviceInfoCacheMsg>::Handle;
    using BaseGetData<RequesteParseOneAppFileInfoMsg>::Handle;
    using BaseGetData<RequestGetTaskResItemInfoByLocalFileMsg>::Handle;
    using BaseGetData<RequestDownloadRecordInfoMsg>::Handle;

    // While devices are held, every device question blocks on the shared gate, so the report that
    // asked stays in flight until ReleaseDevices. After that the whole cache is scanned and the
    // last entry with a matching id is copied. With no match, msg->info is left as it came, and
    // true is still returned.
    bool Handle(RequestDeviceInfoCacheMsg* msg) override {
        if (holdDevices) deviceGate.wait();
        for (const DeviceInfoCacheData& d : devices) {
            if (d.deviceId == msg->deviceId) msg->info = d;
        }
        return true;
    }

    // The same id, kParseId, goes into the answer and, at the end, into msg->requestId. With
    // BeforeId the answer is already sent when that id is set, which is the ordering the
    // early-answer test depends on.
    bool Handle(RequesteParseOneAppFileInfoMsg* msg) override {
        constexpr int32_t kParseId = 9001;
        ResponseParseOneAppFileInfoMsg answer;
        answer.localFilePath = msg->localFilePath;
        answer.requestId = kParseId;
        answer.identifier = parsedIdentifier;
        answer.version = parsedVersion;
        switch (parse) {
            case Parse::BeforeId:
                // The library answers on its own before the query has returned its id.
                answer.Send();
                break;
            case Parse::Later: {
                std::lock_guard<std::mutex> hold(m_lock);
                // The lambda owns its own copy of answer, so it outlives this call. The thread is
                // stored under m_lock because more than one report can ask for a parse at the same
                // time.
                m_answerThreads.emplace_back([answer]() mutable {
                    // First an answer for someone else's parse, then ours.
                    ResponseParseOneAppFileInfoMsg other = answer;
                    // The foreign answer has the same file path but another request id and
                    // identifier. A report that still shows com.acme.game therefore matched its
                    // answer by request id. The 30 ms pause gives Handle time to return the id
                    // before either answer is sent.
                    other.requestId = 1234;
                    other.identifier = L"not.ours";
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                    other.Send();
                    answer.Send();
                });
                break;
            }
            case Parse::Never:
                break;
        }
        // This assignment happens after the BeforeId send above, which is the order being tested.
        msg->requestId = kParseId;
        return true;
    }

    // This answers only for the configured task's path when resType is 1. resultFlag 0 marks a
    // hit; any other request is returned unchanged.
    bool Handle(RequestGetTaskResItemInfoByLocalFileMsg* msg) override {
        if (hasTask && msg->localFilePath == task.LocalFilePath && msg->resType == 1) {
            msg->resultFlag = 0;
            msg->taskItem = task;
        }
        return true;
    }

    // The download record is found only by exact local path. The URL and complete time are filled
    // in only when hasRecord is set.
    bool Handle(RequestDownloadRecordInfoMsg* msg) override {
        if (hasRecord && msg->localFilePath == recordPath) {
            msg->resultFlag = 0;
            msg->url = recordUrl;
            msg->completeTime = recordTime;
        }
        return true;
    }

    std::vector<DeviceInfoCacheData> devices;
    // While held, the device question waits for ReleaseDevices.
    void HoldDevices() { holdDevices = true; }
    // exchange lets at most one call set the promise, since a second set_value would throw
    // std::future_error. Both a test and TearDown can therefore call this. If the devices were
    // never held, nothing is set.
    void ReleaseDevices() {
        if (holdDevices.exchange(false)) deviceRelease.set_value();
    }
    std::atomic<bool> holdDevices{false};
    std::promise<void> deviceRelease;
    // deviceRelease is declared before deviceGate, so it is built first; this initializer calls
    // get_future on it. The future is shared so every blocked handler can wait on the same
    // promise.
    std::shared_future<void> deviceGate{deviceRelease.get_future().share()};
    Parse parse = Parse::Later;
    std::wstring parsedIdentifier = L"com.acme.game";
    std::wstring parsedVersion = L"1.2";
    bool hasTask = false;
    TaskItem task;
    bool hasRecord = false;
    std::wstring recordPath;
    std::wstring recordUrl;
    int64_t recordTime = 0;

private:
    std::mutex m_lock;
    std::vector<std::thread> m_answerThreads;
};

// Type 512 gets platform 0 and manufacturer Acme; any other type gets platform 1 and Apple. Model
// and udid come from the id, e.g. "and-1" gives "Model and-1" and "UD-and-1", the texts the
// expected report bodies contain.
DeviceInfoCacheData Device(const std::wstring& id, int32_t type, const std::wstring& os) {
    DeviceInfoCacheData d;
    d.deviceId = id;
    d.detail.deviceType = type;
    d.detail.platform = type == 512 ? 0 : 1;
    d.detail.manufacturer = type == 512 ? L"Acme" : L"Apple";
    d.detail.modelName = L"Model " + id;
    d.detail.osVersion = os;
    d.detail.udid = L"UD-" + id;
    d.isRooted = false;
    d.isJailbroken = false;
    return d;
}

constexpr int64_t kTime = 1700000000;  // 2023-11-14 22:13:20 UTC
const char* const kTimeText = "2023-11-14 22:13:20";

class StatisticsTest : public corvalo_testing::PrefixTest {
protected:
    // The statistics service address is taken from the environment and pointed at the local fake
    // service. The program folder is replaced for the duration of the test and restored in
    // TearDown.
    void SetUp() override {
        PrefixTest::SetUp();
        ::setenv("CORVALO_STATISTICS_SERVICE", service.BaseUrl().c_str(), 1);
        savedProgramFolder = CConfig::GetInstance()->GetProgramFolder();
        CConfig::GetInstance()->SetProgramFolder(L"C:\\prog");
        answers = std::make_unique<ReportAnswers>();
        // Longer than any wait of a test: a report whose parse wait was not cut short by
        // the parser's answer never comes.
        PostAppInstallFailInfoThread::SetParseWaitRounds(1000000);
    }
    // Held devices are released first, so no report thread stays blocked in Handle. Report threads
    // are stopped before answers is destroyed, and the parse-wait rounds, folder, environment
    // variable and singletons are restored after that.
    void TearDown() override {
        answers->ReleaseDevices();
        Singleton::GetThreadManager()->StopAll();
        answers.reset();
        Drovik::DeviceManager::GetInstance()->DetachAll();
        PostAppInstallFailInfoThread::SetParseWaitRounds(0);
        CConfig::GetInstance()->SetProgramFolder(savedProgramFolder);
        ::unsetenv("CORVALO_STATISTICS_SERVICE");
        Singleton::Destory();
        PrefixTest::TearDown();
    }

    // The folder is created first. The path is returned whole, e.g. "Game.APK" gives
    // C:\work\Game.APK.
    std::wstring MakeFile(const std::wstring& name, const std::string& bytes) {
        CFileOperation::MakeLocalDir(L"C:\\work");
        const std::wstring path = L"C:\\work\\" + name;
        CFileOperation::WriteBinFile(path, bytes);
        return path;
    }

    // After the first report arrives, all threads are stopped so no later report can slip in, and
    // then exactly one is required. An empty StatsReport is returned when none came, so the
    // caller's checks fail instead of indexing an empty vector.
    StatsReport OnlyReport() {
        EXPECT_TRUE(service.WaitForReports(1));
        Singleton::GetThreadManager()->StopAll();
        std::vector<StatsReport> reports = service.Reports();
        EXPECT_EQ(reports.size(), 1u);
        return reports.empty() ? StatsReport{} : reports.front();
    }

    corvalo_testing::StatsService service;
    std::unique_ptr<ReportAnswers> answers;
    std::wstring savedProgramFolder;
};

TEST_F(StatisticsTest, InstallReportBodyHasItsKeyOrderEncodingsAndDeviceFacts) {
    // The main program's version is part of the address.
    sys::CreateDirectories(L"C:\\prog");
    ASSERT_TRUE(sys::CopyFile(sys::GetCurrentModulePath(), L"C:\\prog\\Corvalo.exe", false));
    // The copy carries the running module's version, so the expected sv suffix can be read from
    // it. The check below requires it to be something other than 0.0.0.0.
    const std::string version = CVersion::GetFileVersion(sys::GetCurrentModulePath()).ToString();
    ASSERT_NE(version, "0.0.0.0");

    const std::wstring file = MakeFile(L"Game.APK", std::string(2048, 'x'));
    answers->hasTask = true;
    answers->task.LocalFilePath = file;
    answers->task.Name = L"Game & Co";
    answers->task.URL = L"http://dl.example.com/game.apk?x=1&y=2";
    answers->task.ResID = L"R1";
    answers->task.CompletedTime = kTime;
    DeviceInfoCacheData phone = Device(L"and-1", 512, L"4.4.2");
    phone.isRooted = true;
    answers->devices.push_back(phone);

    // The error text holds ; : & = and %, so the expected body shows how each is escaped inside
    // errorDesc.
    AsyncPostAppInstallFailInfo(13, false, true, file, L"com.given", L"and-1", L"bad;thing:x & y=z 100%",
                                L"Install failed: storage");
    const StatsReport report = OnlyReport();

    // The target carries act 7, mt 4 and osv 4.4.2 from the cached device, and sv is da5rezo
    // followed by the program's file version.
    EXPECT_EQ(report.target, "/user.ashx?proj=6900&act=7&mt=4&osv=4.4.2&sv=da5rezo" + version);
    EXPECT_EQ(report.body,
              "resId=R1&indentifier=com.acme.game&versionName=1.2&size=2.00KB&clientStoreName=Game %26 Co"
              "&installErrorType=APK"
              "&errorDesc=错误码:13;错误文本:bad；thing：x %26 y%3Dz 100%25;错误信息:Install failed： storage"
              ";是否增量升级:否;站点:dl.example.com;是否强制安装:是;root:是;厂商:Acme;DeviceName:Model and-1"
              "&downloadUrl=http%3A%2F%2Fdl.example.com%2Fgame.apk%3Fx%3D1%26y%3D2"
              "&fileMd5=cfb767f225d58469c5de3632a8803958&uuid=UD-and-1&downloadTime=" +
                  std::string(kTimeText) + "&from=dl.example.com");
}

TEST_F(StatisticsTest, DownloadReportBodyHasItsKeyOrderAndKeepsAValueWithAmpersandWhole) {
    DeviceInfoCacheData pad = Device(L"pad-1", 258, L"7.0.4");
    pad.isJailbroken = false;
    answers->devices.push_back(pad);
    // The connected device's own jailbreak state wins over the cached flag.
    Drovik::DeviceManager::GetInstance()->AttachDevice(std::make_shared<Drovik::DeviceData>(L"pad-1", 2));

    TaskItem task;
    task._id = 41;
    task.DeviceID = L"pad-1";
    task.URL = L"https://cdn.example.com/a.mp3?name=a&b";
    task.ResID = L"77";
    task.Name = L"Tom & Jerry=1";
    // 3 * 1024 * 1024 bytes is 3145728 and appears as size=3.00MB. ResType 4 appears as
    // restype=13, as in the ServerResourceTypes table.
    task.FileSize = 3 * 1024 * 1024;
    task.CreateTime = kTime;
    task.ResType = 4;
    ResponseDownloadErrorMsg error;
    error.errorCode = 5;
    error.errorText = L"网络错误;x:y";
    AsyncPostDownloadFailInfo(task, error);
    const StatsReport report = OnlyReport();

    // For this device's type 258, the report gives mt 1 and prefixes the OS version with "ipad".
    EXPECT_EQ(report.Query("act"), "11");
    EXPECT_EQ(report.Query("mt"), "1");
    EXPECT_EQ(report.Query("osv"), "ipad7.0.4");
    EXPECT_EQ(report.body,
              "resId=77&indentifier=&versionName=&size=3.00MB&clientStoreName=Tom %26 Jerry%3D1"
              "&errorDesc=错误码:5;错误信息:网络错误;x:y;站点:cdn.example.com;已越狱:是但没有AFC2;厂商:Apple"
              ";DeviceName:Model pad-1"
              "&downloadUrl=https%3A%2F%2Fcdn.example.com%2Fa.mp3%3Fname%3Da%26b&uuid=UD-pad-1&downloadTime=" +
                  std::string(kTimeText) + "&from=cdn.example.com&restype=13");
    // A form reader gets every value back whole.
    const auto pairs = report.BodyPairs();
    // Both the & and the = inside the name are percent-encoded, so a form split yields 11 pairs
    // and the name arrives at index 4 whole.
    ASSERT_EQ(pairs.size(), 11u);
    EXPECT_EQ(pairs[4].second, "Tom %26 Jerry%3D1");
}

TEST_F(StatisticsTest, DeviceFactsByDeviceType) {
    struct Case {
        const wchar_t* deviceId;
        int32_t type;
        bool flag;          // rooted (Android) or jailbroken (iOS) in the cache
        int attachedState;  // -1: not connected in the device library
        const char* mt;
        const char* osv;
        const char* deviceText;  // what errorDesc ends with after the site
    };
    const Case cases[] = {
        {L"a", 512, false, -1, "4", "9", ";root:否;厂商:Acme;DeviceName:Model a"},
        {L"b", 257, true, -1, "", "9", ";已越狱:是;厂商:Apple;DeviceName:Model b"},
        {L"c", 256, true, 0, "1", "9", ";已越狱:否;厂商:Apple;DeviceName:Model c"},
        {L"d", 256, false, 7, "1", "9", ";已越狱:否;厂商:Apple;DeviceName:Model d"},  // unknown state ignored
        {L"unknown", 512, false, -1, "", "", ""},                                     // the cache does not know it
        {L"", 512, false, -1, "", "", ""},                                            // no device at all
    };
    // Each case gets a new task id, so no two cases count as the same task. The id also equals the
    // number of reports expected so far.
    int id = 0;
    for (const Case& c : cases) {
        // The "unknown" and empty ids are left out of the cache. Their reports carry an empty mt,
        // osv and device text.
        if (std::wstring(c.deviceId) != L"unknown" && *c.deviceId != L'\0') {
            DeviceInfoCacheData d = Device(c.deviceId, c.type, L"9");
            d.isRooted = c.flag;
            d.isJailbroken = c.flag;
            answers->devices.push_back(d);
        }
        // Only cases with a state of 0 or more are attached. Case c shows that an attached state
        // of 0 gives 否 even though its cached flag is set.
        if (c.attachedState >= 0) {
            Drovik::DeviceManager::GetInstance()->AttachDevice(
                std::make_shared<Drovik::DeviceData>(c.deviceId, c.attachedState));
        }
        TaskItem task;
        task._id = ++id;
        task.DeviceID = c.deviceId;
        task.URL = L"http://h.example/x";
        ResponseDownloadErrorMsg error;
        AsyncPostDownloadFailInfo(task, error);
        // WaitForReports counts every report so far, so back() is this case's report.
        ASSERT_TRUE(service.WaitForReports(id)) << id;
        const StatsReport report = service.Reports().back();
        SCOPED_TRACE(report.body);
        EXPECT_EQ(report.Query("mt"), c.mt);
        EXPECT_EQ(report.Query("osv"), c.osv);
        // Download bodies have no installErrorType, so errorDesc is the sixth pair.
        const std::string desc = report.BodyPairs().at(5).second;
        EXPECT_EQ(desc, "错误码:0;错误信息:;站点:h.example" + std::string(c.deviceText));
        EXPECT_EQ(report.Query("sv").rfind("da5rezo", 0), 0u);
    }
}

// Every resource type shown above 7, and 0, maps to server type 0.
TEST_F(StatisticsTest, ServerResourceTypes) {
    const std::pair<int32_t, int> table[] = {{1, 1}, {2, 4}, {3, 3}, {4, 13}, {5, 8},  {6, 14},
                                             {7, 2}, {8, 0}, {9, 0}, {10, 0}, {11, 0}, {0, 0}};
    for (const auto& [resType, server] : table) {
        EXPECT_EQ(GetServerResType(resType), server) << resType;
    }
    ResponseDownloadErrorMsg error;
    // With default facts, the recommended-download report still ends with restype 1, its eleventh
    // pair.
    AsyncPostRecommendedDownloadFailInfo(error, DownloadFailFacts{});
    EXPECT_EQ(OnlyReport().BodyPairs().at(10), std::make_pair(std::string("restype"), std::string("1")));
}

TEST_F(StatisticsTest, ParseAnswerThatComesBeforeItsRequestIdIsKept) {
    answers->parse = ReportAnswers::Parse::BeforeId;
    const std::wstring file = MakeFile(L"early.apk", "apk");
    // The parse wait set in SetUp outlasts WaitForReports, so any report at all proves the early
    // answer was kept.
    AsyncPostAppInstallFailInfo(1, false, false, file, L"com.given", L"", L"", L"");
    // Sent at all only because the kept answer ended the parse wait.
    const auto pairs = OnlyReport().BodyPairs();
    EXPECT_EQ(pairs.at(1).second, "com.acme.game");
    EXPECT_EQ(pairs.at(2).second, "1.2");
}

TEST_F(StatisticsTest, ParseThatNeverAnswersSendsTheGivenIdentifierAfterTheWait) {
    answers->parse = ReportAnswers::Parse::Never;
    // Three rounds let the wait run out quickly, and the report then falls back to the given
    // identifier and an empty version.
    PostAppInstallFailInfoThread::SetParseWaitRounds(3);
    const std::wstring file = MakeFile(L"mute.ipa", "ipa");
    AsyncPostAppInstallFailInfo(2, false, false, file, L"com.given", L"", L"", L"");
    const auto pairs = OnlyReport().BodyPairs();
    EXPECT_EQ(pairs.at(1).second, "com.given");
    EXPECT_EQ(pairs.at(2).second, "");
    EXPECT_EQ(pairs.at(4).second, "mute.ipa");  // no task holds it: the file's name
    EXPECT_EQ(pairs.at(5).second, "IPA");
    EXPECT_EQ(pairs.at(7).second, "");  // no address, so no site either
    EXPECT_EQ(pairs.at(11).second, "");
}

TEST_F(StatisticsTest, DebPackagesTakeTheirIdentifierFromTheDevice) {
    auto device = std::make_shared<Drovik::DeviceData>(L"ios-1", 1);
    const std::wstring known = MakeFile(L"tweak.deb", "deb");
    const std::wstring other = MakeFile(L"other.DEB", "deb");
    device->GetAppManager()->SetDebIdentifier(known, L"com.tweak");
    Drovik::DeviceManager::GetInstance()->AttachDevice(device);

    struct Case {
        std::wstring file;
        std::wstring deviceId;
        const char* identifier;
    };
    // Only the known file on the attached device has an identifier. A file the device lacks and a
    // device that is not attached both give UnKnown. ".DEB" shows the type is upper-cased from the
    // extension.
    const Case cases[] = {{known, L"ios-1", "com.tweak"}, {other, L"ios-1", "UnKnown"}, {known, L"gone", "UnKnown"}};
    std::size_t count = 0;
    for (const Case& c : cases) {
        AsyncPostAppInstallFailInfo(3, false, false, c.file, L"com.given", c.deviceId, L"", L"");
        ASSERT_TRUE(service.WaitForReports(++count));
        // The first and third cases use the same file. Stopping the workers after each case keeps
        // the one-report-per-file rule from refusing the third while the first may still be
        // running.
        Singleton::GetThreadManager()->StopAll();
        const auto pairs = service.Reports().back().BodyPairs();
        EXPECT_EQ(pairs.at(1).second, c.identifier);
        EXPECT_EQ(pairs.at(2).second, "0.0");
        EXPECT_EQ(pairs.at(5).second, "DEB");
    }
}

// Incremental installs take the URL and time from the download record instead of a task. Reading
// the expected site, the port 8080 is not part of it.
TEST_F(StatisticsTest, IncrementalInstallTakesTheDownloadRecord) {
    const std::wstring file = MakeFile(L"patch.npk", "npk");
    answers->hasRecord = true;
    answers->recordPath = file;
    answers->recordUrl = L"http://mirror.example:8080/patch.npk";
    answers->recordTime = kTime;
    // With no task holding the file, resId and versionName stay empty and the name comes from the
    // file.
    AsyncPostAppInstallFailInfo(4, true, false, file, L"com.given", L"", L"", L"");
    const auto pairs = OnlyReport().BodyPairs();
    EXPECT_EQ(pairs.at(0).second, "");  // resId
    EXPECT_EQ(pairs.at(1).second, "com.given");
    EXPECT_EQ(pairs.at(2).second, "");  // versionName
    EXPECT_EQ(pairs.at(4).second, "patch.npk");
    EXPECT_EQ(pairs.at(5).second, "NPK");
    EXPECT_NE(pairs.at(6).second.find(";是否增量升级:是;站点:mirror.example;"), std::string::npos);
    EXPECT_EQ(pairs.at(7).second, "http%3A%2F%2Fmirror.example%3A8080%2Fpatch.npk");
    EXPECT_EQ(pairs.at(10).second, kTimeText);
    EXPECT_EQ(pairs.at(11).second, "mirror.example");
}

TEST_F(StatisticsTest, OneReportAtATimePerTaskAndPerFile) {
    // The device question is held, so the first report of each is still running.
    answers->devices.push_back(Device(L"dev", 512, L"9"));
    // The held device question keeps the first report for task 7 and for the first file running,
    // so the repeats below meet a report still in flight.
    answers->HoldDevices();
    TaskItem task;
    task._id = 7;
    task.DeviceID = L"dev";
    ResponseDownloadErrorMsg error;
    AsyncPostDownloadFailInfo(task, error);
    AsyncPostDownloadFailInfo(task, error);

    // Two files whose names differ only in characters the ANSI code page lacks are two
    // reports, not one.
    answers->parse = ReportAnswers::Parse::BeforeId;
    const std::wstring first = MakeFile(L"game\U0001F600.apk", "1");
    const std::wstring second = MakeFile(L"game\U0001F389.apk", "2");
    // The three posts give two reports, because the third repeats the first file. With the one
    // report for task 7, three are expected in all.
    AsyncPostAppInstallFailInfo(5, false, false, first, L"", L"dev", L"", L"");
    AsyncPostAppInstallFailInfo(5, false, false, second, L"", L"dev", L"", L"");
    AsyncPostAppInstallFailInfo(5, false, false, first, L"", L"dev", L"", L"");
    answers->ReleaseDevices();

    // After stopping the threads, exactly three reports must be present, so neither refused repeat
    // was sent later.
    ASSERT_TRUE(service.WaitForReports(3));
    Singleton::GetThreadManager()->StopAll();
    EXPECT_EQ(service.Reports().size(), 3u);

    // Once the first report has gone, a new failure is reported again.
    AsyncPostDownloadFailInfo(task, error);
    EXPECT_TRUE(service.WaitForReports(4));
}

TEST_F(StatisticsTest, EmptyFilePathStartsNoReport) {
    AsyncPostAppInstallFailInfo(1, false, false, L"", L"id", L"", L"", L"");
    // An empty path is refused before any worker starts.
    EXPECT_EQ(Singleton::GetThreadManager()->RunningCount(), 0u);  // no worker that could report
    EXPECT_TRUE(service.Reports().empty());
}

TEST(ParseUrlQueryTest, Table) {
    using Query = std::map<std::wstring, std::wstring>;
    struct Case {
        const wchar_t* url;
        bool lower;
        bool ok;
        Query expected;
    };
    // With lower set, b's value is lowercased but ChannelId's is not. Only the first = splits a
    // pair, and parts without = are skipped. A repeated key keeps its last value, percent escapes
    // decode as UTF-8, and a bare ? yields an empty map.
    const Case cases[] = {
        {L"http://x/p?a=1&ChannelId=AbC&b=X%20Y", true, true, {{L"a", L"1"}, {L"ChannelId", L"AbC"}, {L"b", L"x y"}}},
        {L"http://x/p?a=1&ChannelId=AbC&b=X%20Y", false, true, {{L"a", L"1"}, {L"ChannelId", L"AbC"}, {L"b", L"X Y"}}},
        {L"http://x/p?a=1=2", true, true, {{L"a", L"1=2"}}},
        {L"http://x/p?a=1&&flag&a=3&n=%E4%B8%AD", false, true, {{L"a", L"3"}, {L"n", L"中"}}},
        {L"http://x/p?", false, true, {}},
        {L"http://x/p", false, false, {{L"keep", L"me"}}},
    };
    for (const Case& c : cases) {
        Query query;
        // The map is filled beforehand so the URL without ? proves a false result leaves the map
        // untouched.
        if (!c.ok) query = {{L"keep", L"me"}};
        EXPECT_EQ(ParseUrlQuery(c.url, query, c.lower), c.ok) << c.url;
        EXPECT_EQ(query, c.expected) << c.url;
    }
}

}  // namespace
