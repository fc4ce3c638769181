// The main window's frame: start-up order and the ready gate, the WM_COPYDATA hand-over,
// launch texts, Escape, drops and upload requests, closing.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <sqlite3.h>

#include "hesper/CFileOperation.h"
#include "hesper/CNetOperation.h"
#include "marrix/CompareBox.h"
#include "ovlin/CConfig.h"
#include "shell_window_support.h"
#include "taskcenter/CTaskDBManager.h"
#include "taskcenter/TaskCenterController.h"
#include "taskcenter/TaskCenterDataListPartial.h"
#include "testing/allocation_peak.h"

namespace {

using shell_test::Pump;
namespace fs = std::filesystem;

using corvalo_testing::AllocationPeak;

// The base fixture creates the window and provides Pump, CopyData, the readiness steps, OpenGate,
// the recorded exits and StatisticTexts; this class adds a reader for the task database file.
class MainWindowTest : public shell_test::WindowTest {
protected:
    // Rows of the task table with that id in the database file as another reader sees it
    // (-1 when it cannot be read).
    static int CountRows(const std::wstring& db, int32_t id) {
        const auto path = sys::ToHostPath(db);
        sqlite3* handle = nullptr;
        int count = -1;
        // A separate read-only connection sees only what the writer has committed to the file, so
        // rows still held by the writer give 0.
        if (path && sqlite3_open_v2(path->c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* query = nullptr;
            // Any step that fails leaves count at -1, and the id is bound rather than written into
            // the query text.
            if (sqlite3_prepare_v2(handle, "SELECT COUNT(*) FROM taskList WHERE _id = ?", -1, &query, nullptr) ==
                    SQLITE_OK &&
                sqlite3_bind_int(query, 1, id) == SQLITE_OK && sqlite3_step(query) == SQLITE_ROW) {
                count = sqlite3_column_int(query, 0);
            }
            // sqlite3_finalize on a null statement does nothing, so it runs whether or not prepare
            // succeeded. sqlite3_close likewise accepts a null handle and also frees one that a
            // failed open left behind.
            sqlite3_finalize(query);
        }
        sqlite3_close(handle);
        return count;
    }
};

// The fixture has started one worker and stored the window handle in Singleton. The window stays
// hidden through a pump until RequestLoadMainModuleThreadOverMsg is posted to the UI thread and
// pumped.
TEST_F(MainWindowTest, StaysHiddenUntilTheWorkerReportsThenShows) {
    EXPECT_EQ(workersStarted, 1);
    EXPECT_EQ(Singleton::_hWnd, Hwnd());
    EXPECT_EQ(sys::GetClassName(Hwnd()), L"Corvalo5.x_MainWindow_123456789");
    Pump();
    EXPECT_FALSE(window->IsVisible());
    RequestLoadMainModuleThreadOverMsg over;
    over.PostToUI();
    Pump();
    EXPECT_TRUE(window->IsVisible());
    // rfind with position 0 matches only at the start, so this checks that the title begins with
    // the prefix.
    EXPECT_EQ(window->GetTitle().rfind(L"Corvalo V", 0), 0u);
}

// Each order of the three readiness steps runs on a fresh hidden window. Option 27's path must be
// handed over exactly once, with resource type 1, task type 4 and the launch mark.
TEST_F(MainWindowTest, StartCommandRunsOnceWhateverOrderTheFlagsComeIn) {
    // next_permutation, starting from the sorted {0,1,2}, visits all six orders before it returns
    // false and ends the loop.
    std::array<int, 3> order{0, 1, 2};
    do {
        SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
        // The old window is destroyed and one message pumped before the next is created, so
        // nothing from the previous order reaches the new window.
        window.reset();
        Pump(1);
        window = std::make_unique<shell_test::RecordingWindow>();
        window->CreateHidden();
        GlobalOption::GetInstance()->Set(27, L"Z:\\pkg\\a.apk");
        for (int step : order) {
            if (step == 0) WindowInitialised();
            if (step == 1) StartupOver();
            if (step == 2) TaskCenterReady();
            window->SetTaskCenterReady();  // a flag set twice counts once
        }
        // A second pump runs messages that were posted while the first pump was handling its own.
        Pump();
        Pump();
        ASSERT_EQ(window->handed.size(), 1u);
        EXPECT_EQ(window->handed[0].path, L"Z:\\pkg\\a.apk");
        EXPECT_EQ(window->handed[0].resType, 1);
        EXPECT_EQ(window->handed[0].taskType, 4);
        EXPECT_TRUE(window->handed[0].launch);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(MainWindowTest, FromwebStartCommandGoesToTheWebListOnTheWindowThread) {
    const std::string list =
        "[{\"name\":\"A\",\"url\":\"http://h/a.mp3\",\"type\":\"music\"},"
        "{\"name\":\"B\",\"url\":\"http://h/b.jpg\",\"type\":\"picture\"}]";
    // The list travels as UTF-8 JSON, URL-encoded and widened, after the "FromWeb&" prefix.
    GlobalOption::GetInstance()->Set(27, L"FromWeb&" + sys::Utf8ToWide(CNetOperation::URLEncode(list)));
    WindowInitialised();
    StartupOver();
    TaskCenterReady();  // completes the gate on another thread
    // The list is processed on the window thread, so nothing has arrived before the pump.
    EXPECT_TRUE(window->webResources.empty());
    Pump();
    // URLs arrive in list order, and a web list adds no task of its own.
    EXPECT_EQ(window->webResources, (std::vector<std::string>{"http://h/a.mp3", "http://h/b.jpg"}));
    EXPECT_TRUE(window->handed.empty());
}

// Option 27 and two texts sent before the gate are queued while the window shows at once. OpenGate
// releases them in arrival order, with the third's outer quotes removed.
TEST_F(MainWindowTest, LaunchTextsWaitForTheGateAndKeepTheirOrder) {
    GlobalOption::GetInstance()->Set(27, L"Z:\\first.apk");
    CopyData(1, 1, L"Z:\\second.apk");
    CopyData(1, 1, L"\"Z:\\third.apk\"");
    Pump();
    // The window is brought up at once; the texts wait.
    EXPECT_TRUE(window->IsVisible());
    EXPECT_TRUE(window->handed.empty());
    OpenGate();
    ASSERT_EQ(window->handed.size(), 3u);
    EXPECT_EQ(window->handed[0].path, L"Z:\\first.apk");
    EXPECT_EQ(window->handed[1].path, L"Z:\\second.apk");
    EXPECT_EQ(window->handed[2].path, L"Z:\\third.apk");
    EXPECT_EQ(StatisticTexts(260001).size(), 1u);  // the start command's own
    // Once the gate is open, a text is handed on its own pump and adds one more 260001 record.
    CopyData(1, 1, L"Z:\\fourth.apk");
    Pump();
    ASSERT_EQ(window->handed.size(), 4u);
    EXPECT_EQ(StatisticTexts(260001).size(), 2u);
}

// Only a text that arrives after StartupOver adds a 260001 record, and that record's text is
// empty. Both texts wait for TaskCenterReady and then go out in arrival order.
TEST_F(MainWindowTest, TextsAfterTheWorkersReportCountAsLaunchedEvenBeforeTheTaskCentreIsReady) {
    CopyData(1, 1, L"Z:\\early.apk");  // before the worker's report: replayed without a count
    Pump();
    WindowInitialised();
    StartupOver();
    CopyData(1, 1, L"\"Z:\\late.apk\"");  // after it, while the task centre still loads
    Pump();
    EXPECT_TRUE(window->handed.empty());
    EXPECT_TRUE(StatisticTexts(260001).empty());
    TaskCenterReady();
    Pump();
    ASSERT_EQ(window->handed.size(), 2u);
    EXPECT_EQ(window->handed[0].path, L"Z:\\early.apk");
    EXPECT_EQ(window->handed[1].path, L"Z:\\late.apk");
    EXPECT_EQ(StatisticTexts(260001), (std::vector<std::string>{""}));
}

// Each row sends one WM_COPYDATA and checks the running totals of tasks, links and web lists. With
// wParam 1, a mobiletesk link in any case goes to links, -appbind with or without its closing
// quote becomes a task, and an empty text adds nothing. With 8807, bare "fromweb" adds nothing and
// an unreadable list adds no web entry.
TEST_F(MainWindowTest, CopyDataCases) {
    OpenGate();
    struct Case {
        sys::WPARAM wParam;
        const wchar_t* text;
        std::size_t handed;
        std::size_t links;
        std::size_t web;
    } cases[] = {
        {1, L"mobiletesk://h/a.mp3?restype=music", 0, 1, 0},
        {1, L"\"MOBILETESK://h/b.mp3", 0, 2, 0},
        {1, L"-appbind=\"Z:\\my apps\\c.apk", 1, 2, 0},
        {1, L"-appbind=\"Z:\\my apps\\d.apk\"", 2, 2, 0},
        {1, L"", 2, 2, 0},
        {8807, L"fromweb", 2, 2, 0},
        {8807, L"fromweb&%5B%7B%22url%22%3A%22http%3A%2F%2Fh%2Fx%22%7D%5D", 2, 2, 1},
        {8807, L"fromweb&%7Bnot json", 2, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sys::WideToUtf8(c.text));
        CopyData(c.wParam, 1, c.text);
        Pump();
        EXPECT_EQ(window->handed.size(), c.handed);
        EXPECT_EQ(window->links.size(), c.links);
        EXPECT_EQ(window->webResources.size(), c.web);
    }
    EXPECT_EQ(window->handed[0].path, L"Z:\\my apps\\c.apk");
    EXPECT_EQ(window->handed[1].path, L"Z:\\my apps\\d.apk");
    // The link is stored as it was sent, leading quote included.
    EXPECT_EQ(window->links[1], L"\"MOBILETESK://h/b.mp3");
    ASSERT_EQ(window->unreadableLists.size(), 1u);
    // An unreadable list is recorded as its encoded text after "fromweb&", followed by "|" and a
    // fixed marker.
    EXPECT_EQ(window->unreadableLists[0], L"%7Bnot json|解析失败");
}

// Names in a web list keep every character: Chinese, accented Latin, Hangul and emoji
// reach the download request as they were written.
TEST_F(MainWindowTest, WebListNamesKeepEveryCharacter) {
    OpenGate();
    const std::wstring names[] = {L"网页歌曲 Web Song", L"Caf\u00e9", L"\uB178\uB798", L"\U0001F3B5 Tune", L"Plain"};
    for (const std::wstring& name : names) {
        SCOPED_TRACE(sys::WideToUtf8(name));
        const std::string list =
            "[{\"name\":\"" + sys::WideToUtf8(name) + "\",\"url\":\"http://h/a.mp3\",\"type\":\"music\"}]";
        // Cleared each round so the comparison sees only this list's name.
        window->webNames.clear();
        CopyData(8807, 1, L"fromweb&" + sys::Utf8ToWide(CNetOperation::URLEncode(list)));
        Pump();
        EXPECT_EQ(window->webNames, std::vector<std::wstring>{name});
    }
}

// A launch text is a command line: one longer than Windows allows is refused, not
// turned into a task; the longest one still goes through.
TEST_F(MainWindowTest, LaunchTextLongerThanACommandLineIsRefused) {
    OpenGate();
    // 3 units for "Z:\\", 32760 letters and 4 for ".apk" make 32767 units, the longest text
    // accepted.
    const std::wstring longest = L"Z:\\" + std::wstring(32767 - 7, L'a') + L".apk";
    ASSERT_EQ(longest.size(), 32767u);
    CopyData(1, 1, longest);
    Pump();
    ASSERT_EQ(window->handed.size(), 1u);
    EXPECT_EQ(window->handed[0].path, longest);
    // One unit more, counted in UTF-16: a character outside the basic plane is two.
    CopyData(1, 1, longest + L"b");
    // Swapping the first character for one outside the basic plane keeps the character count but
    // makes 32768 UTF-16 units.
    CopyData(1, 1, L"\U0001F3B5" + longest.substr(1));
    // A text of over a million units is refused too, without the window going away.
    CopyData(1, 1, L"Z:\\" + std::wstring(1 << 20, L'a') + L".apk");
    Pump();
    EXPECT_EQ(window->handed.size(), 1u);
    // Refused texts add no 260001 record; only the accepted one counted.
    EXPECT_EQ(StatisticTexts(260001).size(), 1u);
    EXPECT_TRUE(window->IsVisible());
}

// A web list handed over by another process may be any size: the first 10,000 records
// are kept, and the hand-over holds no more than three times the list's size at once.
TEST_F(MainWindowTest, LargeWebListKeepsTheFirstRecordsWithinThreeTimesItsSize) {
    // The peak is measured by the sanitizer's allocator, so without it the size bound cannot be
    // checked.
    if (!AllocationPeak::Available()) GTEST_SKIP() << "allocations are counted through the sanitizer's allocator";
    OpenGate();
    std::string list = "[";
    const std::string pad(400, 'p');  // a member the list's reader passes over
    // 12,000 records, more than the 10,000 that are kept.
    for (int i = 0; i < 12000; ++i) {
        if (i != 0) list += ",";
        list += "{\"name\":\"n" + std::to_string(i) + "\",\"url\":\"http://h/" + std::to_string(i) +
                ".mp3\",\"type\":\"music\",\"pad\":\"" + pad + "\"}";
    }
    list += "]";
    // The payload is built by hand as UTF-16LE bytes ending in two zero bytes, as another process
    // would send it.
    std::string bytes = sys::WideToUtf16Le(L"fromweb&" + sys::Utf8ToWide(CNetOperation::URLEncode(list)));
    bytes.append(2, '\0');
    // The source list is released before counting starts.
    list = std::string();
    sys::COPYDATASTRUCT data;
    data.dwData = 1;
    data.cbData = static_cast<sys::DWORD>(bytes.size());
    data.lpData = bytes.data();
    AllocationPeak::Start();
    // SendMessageW returns only after the handler is done, so the measured peak covers the whole
    // hand-over.
    sys::SendMessageW(Hwnd(), sys::WM_COPYDATA, 8807, reinterpret_cast<sys::LPARAM>(&data));
    const std::int64_t peak = AllocationPeak::Stop();
    ASSERT_EQ(window->webResources.size(), 10000u);
    EXPECT_EQ(window->webResources.front(), "http://h/0.mp3");
    EXPECT_EQ(window->webResources.back(), "http://h/9999.mp3");
    // The allowance is three times the payload's bytes.
    EXPECT_LE(peak, 3 * static_cast<std::int64_t>(bytes.size())) << "list of " << bytes.size() << " bytes";
}

// cbData covers only the bytes of "Z:\\a.apk" and there is no terminator, so the handler must stop
// at cbData and "GARBAGE" must not reach the path.
TEST_F(MainWindowTest, CopyDataPayloadIsReadOnlyUpToItsSize) {
    OpenGate();
    const std::string bytes = sys::WideToUtf16Le(L"Z:\\a.apkGARBAGE");
    sys::COPYDATASTRUCT data;
    data.dwData = 1;
    data.cbData = static_cast<sys::DWORD>(sys::WideToUtf16Le(L"Z:\\a.apk").size());  // no NUL inside
    data.lpData = const_cast<char*>(bytes.data());
    sys::SendMessageW(Hwnd(), sys::WM_COPYDATA, 1, reinterpret_cast<sys::LPARAM>(&data));
    Pump();
    ASSERT_EQ(window->handed.size(), 1u);
    EXPECT_EQ(window->handed[0].path, L"Z:\\a.apk");
}

// With wParam 7, dwData 0 writes "null" only when no value exists. dwData 1 writes the text only
// when it passes the download-path check, and any other dwData changes nothing.
TEST_F(MainWindowTest, DownloadPathExchange) {
    const std::wstring ini = CConfig::GetInstance()->GetConfigIniPath();
    // The value is read again from the ini file on each call, so each check sees what is on disk.
    auto value = [&] { return CFileOperation::GetIniFileValue(ini, L"Assisant", L"DownloadPath"); };
    CopyData(7, 0, L"");
    EXPECT_EQ(value(), L"null");
    CopyData(7, 1, L"D:\\Phone Downloads");
    EXPECT_EQ(value(), L"D:\\Phone Downloads");
    CopyData(7, 0, L"");  // an existing value stays
    EXPECT_EQ(value(), L"D:\\Phone Downloads");
    const std::wstring huge = L"D:\\" + std::wstring(100000, L'd');
    for (const std::wstring& bad : {std::wstring(L"relative\\folder"), std::wstring(L"D:\\x\r\n[Common]\r\nLog=error"),
                                    std::wstring(L"D:\\a\\..\\..\\b"), std::wstring(L"%s%n"), huge}) {
        CopyData(7, 1, bad);
        EXPECT_EQ(value(), L"D:\\Phone Downloads");
    }
    CopyData(7, 2, L"E:\\other");  // other dwData values change nothing
    EXPECT_EQ(value(), L"D:\\Phone Downloads");
    // No [Common] Log entry exists afterwards, so the text with line breaks wrote nothing to the
    // file.
    EXPECT_EQ(CFileOperation::GetIniFileValue(ini, L"Common", L"Log"), L"");
}

// Sent Escape key-downs, plain and system, return 1. A posted one is pumped, and afterwards the
// window still exists, shows, and has recorded no exit.
TEST_F(MainWindowTest, EscapeNeverClosesTheWindow) {
    OpenGate();
    EXPECT_EQ(sys::SendMessageW(Hwnd(), sys::WM_KEYDOWN, sys::VK_ESCAPE, 0), 1);
    EXPECT_EQ(sys::SendMessageW(Hwnd(), sys::WM_SYSKEYDOWN, sys::VK_ESCAPE, 0), 1);
    sys::PostMessageW(Hwnd(), sys::WM_KEYDOWN, sys::VK_ESCAPE, 0);
    Pump();
    EXPECT_TRUE(sys::IsWindow(Hwnd()));
    EXPECT_TRUE(window->IsVisible());
    EXPECT_TRUE(exits.empty());
}

// Only WM_EXITSIZEMOVE repositions the comparison prompt, once per message whether sent or posted.
// ClearShown at both ends keeps the recorded list to this test's messages.
TEST_F(MainWindowTest, EndOfAMoveOrResizePlacesTheComparisonPromptAgain) {
    CompareBox::ClearShown();
    sys::SendMessageW(Hwnd(), sys::WM_MOVE, 0, 0);  // moving alone does not
    EXPECT_TRUE(CompareBox::PositionResets().empty());
    sys::SendMessageW(Hwnd(), sys::WM_EXITSIZEMOVE, 0, 0);
    sys::PostMessageW(Hwnd(), sys::WM_EXITSIZEMOVE, 0, 0);
    Pump();
    EXPECT_EQ(CompareBox::PositionResets(), (std::vector<sys::HWND>{Hwnd(), Hwnd()}));
    CompareBox::ClearShown();
}

TEST_F(MainWindowTest, HandOffMessagesAreDispatchedOnTheWindowThread) {
    struct Probe : BaseHandler<ResponseFileSizeMsg> {
        // The handler is available only for the probe's lifetime, so no message reaches it after
        // the test's frame ends.
        Probe() { SetAvailable(true); }
        ~Probe() override { SetAvailable(false); }
        bool Handle(const ResponseFileSizeMsg* m) override {
            sizes.push_back(m->size);
            thread = std::this_thread::get_id();
            return true;
        }
        std::vector<int64_t> sizes;
        std::thread::id thread;
    } probe;
    // The thread is joined before checking, so all three messages are queued but none has been
    // handled.
    std::thread([] {
        for (int64_t i = 1; i <= 3; ++i) {
            ResponseFileSizeMsg m;
            m.size = i;
            m.PostToUI();
        }
    }).join();
    EXPECT_TRUE(probe.sizes.empty());
    Pump();
    // Messages posted from another thread are handled in post order during the pump, on the test's
    // own thread.
    EXPECT_EQ(probe.sizes, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(probe.thread, std::this_thread::get_id());
    EXPECT_EQ(sys::SendMessageW(Hwnd(), 0x464, 0, 0), 0);  // no copy: nothing happens
}

class DropTest : public shell_test::WindowTest {
protected:
    // Creates a real file of 4 bytes under prefix()/drop and returns its Windows form, which is
    // the form the window receives.
    std::wstring MakeFile(const std::string& name) {
        const fs::path host = prefix() / "drop" / name;
        fs::create_directories(host.parent_path());
        std::ofstream(host) << "data";
        return sys::ToWindowsPath(host);
    }
    // Delivers a DeviceActivatedMsg for dev1 with the given platform straight to the window's
    // handler on the test thread.
    void Activate(int platform) {
        DeviceActivatedMsg m;
        m.deviceId = L"dev1";
        m.device.phone = 5;
        m.device.deviceId = L"dev1";
        m.device.deviceName = L"Phone";
        m.device.platform = platform;
        window->Handle(&m);
    }
};

// With platform 1 active, a.wav is "other", b.m4a is music with platform 1, and the folder keeps
// its name and the window's platform. Each item adds one 250001 record with its kind, in drop
// order.
TEST_F(DropTest, DroppedFilesAreClassifiedAndCountedOnePerFile) {
    OpenGate();
    Activate(1);  // iOS
    const std::wstring wav = MakeFile("a.wav");
    const std::wstring m4a = MakeFile("b.m4a");
    const fs::path folder = prefix() / "drop" / "Holiday";
    fs::create_directories(folder);
    ASSERT_TRUE(window->DropFiles(L"MC", {wav, m4a, sys::ToWindowsPath(folder)}));
    EXPECT_EQ(StatisticTexts(250001), (std::vector<std::string>{"other", "music", "folder"}));
    ASSERT_EQ(window->handed.size(), 3u);
    EXPECT_EQ(window->handed[0].resType, 11);
    EXPECT_EQ(window->handed[1].resType, 4);
    EXPECT_EQ(window->handed[1].platform, 1);
    EXPECT_EQ(window->handed[2].resType, 9);
    EXPECT_EQ(window->handed[2].name, L"Holiday");
    EXPECT_EQ(window->handed[2].platform, 1);  // the window's platform
    // A file's task name is its base name without the extension.
    EXPECT_EQ(window->handed[0].name, L"a");
}

// A dropped path is taken whole, however long: nothing cuts it to a buffer's size.
TEST_F(DropTest, LongDroppedPathsAreTakenWhole) {
    OpenGate();
    const std::wstring paths[] = {L"Z:\\" + std::wstring(4091, L'a') + L".mp3",
                                  L"Z:\\" + std::wstring(5000, L'b') + L".mp3",
                                  L"Z:\\" + std::wstring(40000, L'c') + L".mp3"};
    // Paths of 4098, 5007 and 40007 characters are each handed unchanged and classified as music.
    ASSERT_TRUE(window->DropFiles(L"MC", {paths[0], paths[1], paths[2]}));
    ASSERT_EQ(window->handed.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(window->handed[i].path, paths[i]);
        EXPECT_EQ(window->handed[i].resType, 4);
    }
}

TEST_F(DropTest, FilesDroppedBeforeTheTaskCentreIsReadyWaitForIt) {
    // The window shows once the start-up worker reported; the task list may still be loading.
    WindowInitialised();
    StartupOver();
    const std::wstring mp3 = MakeFile("early.mp3");
    ASSERT_TRUE(window->DropFiles(L"MC", {mp3}));
    // The drop is held: no task and no record until TaskCenterReady has run and a pump has passed.
    EXPECT_TRUE(window->handed.empty());
    EXPECT_TRUE(StatisticTexts(250001).empty());
    TaskCenterReady();
    Pump();
    ASSERT_EQ(window->handed.size(), 1u);
    EXPECT_EQ(window->handed[0].path, mp3);
    EXPECT_EQ(window->handed[0].resType, 4);
    EXPECT_EQ(StatisticTexts(250001), (std::vector<std::string>{"music"}));
}

// Files from an open dialog take the same classification and 250001 record as drops. A message
// with no files returns false.
TEST_F(DropTest, OpenedFilesAreClassifiedLikeDroppedOnes) {
    OpenGate();
    ResponseOpenFilesMsg open;
    open.files = {MakeFile("c.apk")};
    EXPECT_TRUE(window->Handle(&open));
    EXPECT_EQ(StatisticTexts(250001), (std::vector<std::string>{"apk"}));
    ASSERT_EQ(window->handed.size(), 1u);
    EXPECT_EQ(window->handed[0].taskType, 4);
    EXPECT_EQ(window->handed[0].platform, 0);
    ResponseOpenFilesMsg none;
    EXPECT_FALSE(window->Handle(&none));
}

// A task for a device other than the bound one keeps that device's id and platform and adds no
// 250001 record. A task for the bound device is handed with an empty device id, and an empty
// request returns true but hands nothing.
TEST_F(DropTest, UploadRequestKeepsTheDeviceItWasDownloadedFor) {
    OpenGate();
    Activate(0);  // device dev1 (B) is bound
    TaskItem forA(L"song", 3, 3, 4, 5);
    forA.LocalFilePath = MakeFile("song.mp3");
    forA.DeviceID = L"devA";
    forA.DeviceName = L"Phone A";
    forA.Platform = 1;
    forA.DeviceType = 256;
    RequestUploadResource upload;
    upload.taskItem = forA;
    EXPECT_TRUE(window->Handle(&upload));
    ASSERT_EQ(window->handed.size(), 1u);
    EXPECT_EQ(window->handed[0].deviceId, L"devA");
    EXPECT_EQ(window->handed[0].platform, 1);
    EXPECT_TRUE(StatisticTexts(250001).empty());
    // For the bound device itself the task keeps its defaults.
    upload.taskItem.DeviceID = L"dev1";
    window->Handle(&upload);
    ASSERT_EQ(window->handed.size(), 2u);
    EXPECT_EQ(window->handed[1].deviceId, L"");
    RequestUploadResource empty;
    EXPECT_TRUE(window->Handle(&empty));
    EXPECT_EQ(window->handed.size(), 2u);
}

// A posted WM_CLOSE, once pumped, records one 300001 entry and one exit with code 0.
TEST_F(MainWindowTest, ClosingRecordsTheStatisticAndEndsWithZero) {
    OpenGate();
    sys::PostMessageW(Hwnd(), sys::WM_CLOSE, 0, 0);
    Pump();
    EXPECT_EQ(exits, (std::vector<int>{0}));
    EXPECT_EQ(StatisticTexts(300001).size(), 1u);
}

// The update at exit is started only once the close has saved the task centre: its
// install ends this program by its path, so what the save writes must be on disk by
// then. The rows wait in the database's queue until a flush and the total's file is
// slow to write, as on a busy disk.
TEST_F(MainWindowTest, ClosingSavesTheTaskCentreBeforeItStartsTheUpdate) {
    // Hooks and the controller are reset in the destructor, so they are cleared even when an
    // ASSERT leaves early.
    struct Cleanup {
        ~Cleanup() {
            TaskCenterWindowUI::SetUpdateStarter(nullptr);
            TaskCenterDataListPartial::SetTotSizeWriteHookForTest(nullptr);
            TaskCenterController::DeleteInstance();
        }
    } cleanup;
    TaskCenterController* controller = TaskCenterController::GetInstance();
    controller->SetWindow(window.get());
    // WaitUntil repeats the check, pumping one message each time, until the controller's start-up
    // work is done.
    ASSERT_TRUE(shell_test::WaitUntil([&] {
        Pump(1);
        return controller->IsInitDone();
    }));
    OpenGate();
    // An hour's gather means no timed write happens during the test; the row reaches the file only
    // through the close.
    controller->GetTaskDB()->SetGatherForTest(std::chrono::hours(1));
    // The 300 ms hook delays the total's write, so a starter run before that write finished would
    // read no total.
    TaskCenterDataListPartial::SetTotSizeWriteHookForTest(
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
    TaskCenterDataListPartial* data = controller->GetDataList();
    const int32_t id =
        data->AddTaskItem(TaskItem(L"waiting", eTaskType_Upload, eTaskType_Upload, eResType_Music, eTaskState_Waiting));
    ASSERT_GT(id, 0);
    TaskItem done(L"done", eTaskType_Download, eTaskType_Download, eResType_Video, eTaskState_Completed);
    done.FileSize = 4096;
    // This adds 4096 to the downloaded total, which the close writes to the ini as "4096".
    data->AddDownloadedSize(&done);

    const std::wstring db = CConfig::GetInstance()->GetDataFolder() + L"TaskCenter\\TaskCenter.db";
    const std::wstring ini = CFileOperation::MakeFilePath(CConfig::GetInstance()->GetTaskCenterIniFolder(),
                                                          TaskCenterDataListPartial::kIniName);
    struct Seen {
        int calls = 0;
        int rows = -1;
        std::wstring total;
        size_t statistics = 0;
        size_t exits = 0;
    } seen;
    // The starter records what is on disk when the update would begin: the row as another reader
    // sees it, the total in the ini, the closing statistic and the exits so far.
    TaskCenterWindowUI::SetUpdateStarter([&] {
        ++seen.calls;
        seen.rows = CountRows(db, id);
        seen.total = CFileOperation::GetIniFileValue(ini, TaskCenterDataListPartial::kIniSection,
                                                     TaskCenterDataListPartial::kIniKey);
        seen.statistics = StatisticTexts(300001).size();
        seen.exits = exits.size();
    });
    sys::PostMessageW(Hwnd(), sys::WM_CLOSE, 0, 0);
    Pump();

    // The update starts exactly once, after the row and the total are on disk and the statistic is
    // recorded, and before the exit.
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.rows, 1);
    EXPECT_EQ(seen.total, L"4096");
    EXPECT_EQ(seen.statistics, 1u);  // the statistic before, the exit after
    EXPECT_EQ(seen.exits, 0u);
    EXPECT_EQ(exits, (std::vector<int>{0}));
}

// The message is sent synchronously, so the statistics are stopped and the exit with 0 is recorded
// by the time it returns.
TEST_F(MainWindowTest, StatisticsExitMessageStopsStatisticsAndEnds) {
    AutoStatistic::GetInstance()->Start();
    sys::SendMessageW(Hwnd(), WM_SHELL_STATISTICS_EXIT, 0, 0);
    EXPECT_FALSE(AutoStatistic::GetInstance()->IsStarted());
    EXPECT_EQ(exits, (std::vector<int>{0}));
}

}  // namespace
