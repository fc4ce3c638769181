// The start-up worker: what it initialises before it reports to the window, and the
// video converter it fetches (archives that do not unpack safely are deleted, so the
// next start fetches them again).
#include <minizip/zip.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "hesper/CFileOperation.h"
#include "ovlin/CConfig.h"
#include "ovlin/Singleton.h"
#include "ovlin/ThreadManager.h"
#include "sys/registry.h"
#include "quillet/CQuillet.h"
#include "shell/LoadMainModuleThread.h"
#include "shell/ShellMain.h"
#include "shell/ShellPaths.h"
#include "shell_window_support.h"
#include "sorrel/Sorrel.h"
#include "taskcenter/modules/DeviceModuleManager.h"
#include "testing/http_server.h"

namespace {

namespace fs = std::filesystem;
using shell_test::Pump;
using shell_test::WaitUntil;

// Builds an archive with minizip at the scratch path, deflating each entry. It then returns the
// bytes and deletes the file, so tests serve archives from memory.
std::string ZipBytes(const fs::path& scratch, const std::vector<std::pair<std::string, std::string>>& entries) {
    zipFile zip = zipOpen64(scratch.c_str(), APPEND_STATUS_CREATE);
    for (const auto& [name, data] : entries) {
        zip_fileinfo info{};
        zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION);
        zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
    std::ifstream in(scratch, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    fs::remove(scratch);
    return bytes.str();
}

class StartupWorkerTest : public shell_test::WindowTest {
protected:
    void SetUp() override {
        // Both services point at the local server before the base SetUp runs, so anything it
        // starts already asks this server.
        setenv("CORVALO_FUNCTION_CONFIG_SERVICE", server.BaseUrl().c_str(), 1);
        setenv("CORVALO_DOWNLOAD_SERVICE", server.BaseUrl().c_str(), 1);
        WindowTest::SetUp();
        // EnsureFfmpeg writes into this folder, so it must exist; the tests look here for the
        // archive and the program.
        data = *sys::ToHostPath(CConfig::GetInstance()->GetDataFolder());
        fs::create_directories(data);
    }
    void TearDown() override {
        WindowTest::TearDown();
        unsetenv("CORVALO_FUNCTION_CONFIG_SERVICE");
        unsetenv("CORVALO_DOWNLOAD_SERVICE");
    }
    void OfferFfmpeg(const std::string& archive) {
        // The config service answers with JSON whose Url names the archive on the same server.
        // Later calls give these paths new contents, as the loops below rely on.
        server.AddFile("/controller.ashx", "{\"Url\":\"" + server.Url("/pkg/ffmpeg.zip") + "\"}");
        server.AddFile("/pkg/ffmpeg.zip", archive);
    }

    corvalo_testing::HttpServer server;
    fs::path data;
};

// The fetches wait while the window holds them, and go once the window has shown itself
// (here, without a display, once it has found it cannot).
TEST_F(StartupWorkerTest, FetchesWaitUntilTheWindowLetsThemGo) {
    OfferFfmpeg(ZipBytes(data / "scratch.zip", {{"ffmpeg.exe", "converter"}}));
    // The worker may run, but it must not ask the config service until the window has shown
    // itself.
    LoadMainModuleThread::HoldFetchesUntilShown();
    TaskCenterWindowUI::SetWorkerStarter(nullptr);
    window->StartStartupWorker();
    // 400 ms without a request to the config service counts as held.
    EXPECT_FALSE(server.WaitForRequests("/controller.ashx", 1, std::chrono::milliseconds(400)))
        << "fetched while the window held the fetches";
    EXPECT_TRUE(WaitUntil([&] {
        Pump(1);
        return window->IsVisible();
    }));
    EXPECT_TRUE(server.WaitForRequests("/controller.ashx", 1)) << "the fetch never went";
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(data / "ffmpeg.exe"); }));
    // The worker thread must be gone first, so the manager it made is deleted only after it has
    // finished.
    EXPECT_TRUE(WaitUntil([] { return !Singleton::GetThreadManager()->IsExistThread(LoadMainModuleThread::kName); }));
    DeviceModuleManager::DeleteInstance();
}

TEST_F(StartupWorkerTest, InitialisesTheLibrariesThenReportsToTheWindow) {
    TaskCenterWindowUI::SetWorkerStarter(nullptr);
    window->StartStartupWorker();
    EXPECT_TRUE(WaitUntil([&] {
        Pump(1);
        return window->IsVisible();
    }));
    EXPECT_TRUE(Sorrel::GetInstance()->IsInitialized());
    EXPECT_TRUE(CQuillet::GetInstance()->IsInitialized());
    EXPECT_TRUE(AutoStatistic::GetInstance()->IsStarted());
    // No device is connected, so the manager has an empty current device id.
    EXPECT_EQ(DeviceModuleManager::GetInstance()->CurrentDeviceId(), L"");
    EXPECT_TRUE(WaitUntil([] { return !Singleton::GetThreadManager()->IsExistThread(LoadMainModuleThread::kName); }));
    DeviceModuleManager::DeleteInstance();
}

TEST_F(StartupWorkerTest, VideoConverterIsFetchedAndUnpacked) {
    OfferFfmpeg(ZipBytes(data / "scratch.zip", {{"ffmpeg.exe", "converter"}}));
    // The first call fetches and unpacks. The second finds ffmpeg.exe present and asks the server
    // nothing.
    LoadMainModuleThread::EnsureFfmpeg();
    EXPECT_TRUE(fs::exists(data / "ffmpeg.exe"));
    EXPECT_TRUE(fs::exists(data / "ffmpeg.zip"));  // the archive stays
    server.ClearRequests();
    LoadMainModuleThread::EnsureFfmpeg();  // present: nothing is asked
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(StartupWorkerTest, ArchivesThatDoNotUnpackSafelyAreDeletedAndFetchedAgain) {
    struct Case {
        const char* what;
        std::string archive;
    } cases[] = {
        {"cut short", ZipBytes(data / "scratch.zip", {{"ffmpeg.exe", std::string(5000, 'x')}}).substr(0, 60)},
        {"escaping entry", ZipBytes(data / "scratch.zip", {{"../../evil.exe", "x"}, {"ffmpeg.exe", "y"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OfferFfmpeg(c.archive);
        server.ClearRequests();
        LoadMainModuleThread::EnsureFfmpeg();
        EXPECT_FALSE(fs::exists(data / "ffmpeg.zip"));
        EXPECT_FALSE(fs::exists(data / "ffmpeg.exe"));
        // "../../" from the data folder points at its grandparent, so an evil.exe there would mean
        // the entry escaped.
        EXPECT_FALSE(fs::exists(data.parent_path().parent_path() / "evil.exe"));
        // ClearRequests before each case makes this count exactly one download per bad archive,
        // with no retry in the same call.
        EXPECT_EQ(server.RequestsFor("/pkg/ffmpeg.zip").size(), 1u);
    }
    // The next start fetches it again.
    OfferFfmpeg(ZipBytes(data / "scratch.zip", {{"ffmpeg.exe", "converter"}}));
    LoadMainModuleThread::EnsureFfmpeg();
    EXPECT_TRUE(fs::exists(data / "ffmpeg.exe"));
}

TEST_F(StartupWorkerTest, NoUsableAnswerFetchesNothing) {
    // An empty body, text that is not JSON, a Url that is not a string and a file URL each leave
    // nothing downloaded.
    for (const char* answer : {"", "not json", "{\"Url\":5}", "{\"Url\":\"file:///etc/passwd\"}"}) {
        server.AddFile("/controller.ashx", answer);
        LoadMainModuleThread::EnsureFfmpeg();
        EXPECT_FALSE(fs::exists(data / "ffmpeg.zip")) << answer;
    }
}

TEST_F(StartupWorkerTest, OldITunesFetchesNoSupportPack) {
    // No iTunes at all, then one older than 12.6 (a program with our own version).
    LoadMainModuleThread::EnsureITunesSupport();
    const std::wstring helper = sys::ToWindowsPath(corvalo_testing::HelperPath("helper_record_args"));
    sys::HKEY key = nullptr;
    sys::RegCreateKeyEx(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Apple Computer, Inc.\\iPod\\RegisteredApps\\4", 0, nullptr,
                        0, sys::KEY_ALL_ACCESS, nullptr, &key, nullptr);
    sys::RegSetString(key, L"path", helper);
    sys::RegCloseKey(key);
    EXPECT_EQ(LoadMainModuleThread::GetITunesPath(), helper);
    LoadMainModuleThread::EnsureITunesSupport();
    // Neither case may ask the server for anything.
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(StartupWorkerTest, LeftoversAreCleanedButKeptFoldersStay) {
    const fs::path folder = *sys::ToHostPath(shell::CleanupFolder());
    // A folder named "x" followed by the keep text must survive, while the other folder and the
    // loose file are removed.
    const fs::path kept = (folder / "x") += sys::WideToUtf8(shell::CleanupKeepText());
    fs::create_directories(folder / "old");
    fs::create_directories(kept);
    std::ofstream(folder / "stale.tmp") << "x";
    LoadMainModuleThread::CleanUpLeftovers();
    EXPECT_FALSE(fs::exists(folder / "old"));
    EXPECT_FALSE(fs::exists(folder / "stale.tmp"));
    EXPECT_TRUE(fs::exists(kept));
}

// The program ends in order right at its start, while the start-up worker is about to
// make the device-module manager: the end stops the worker and waits for it before the
// modules end, so no manager is made behind it.
TEST_F(StartupWorkerTest, OrderlyEndStopsTheWorkerBeforeTheModulesEnd) {
    std::atomic<bool> held{false};
    // The hook blocks the worker just before it makes the device-module manager, until the worker
    // is asked to stop.
    LoadMainModuleThread::SetBeforeModulesHookForTest([&held](BaseThread& worker) {
        held = true;
        worker.WaitExit(corvalo_testing::kDeadlineMs);  // until it is asked to stop
    });
    TaskCenterWindowUI::SetWorkerStarter(nullptr);
    window->StartStartupWorker();
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
    // The posted quit makes MessageLoop return at once. EndInOrder must then stop the worker and
    // wait for it, so the blocked worker exits without making a manager.
    sys::PostQuitMessage(0);
    GetUIEngine()->MessageLoop();
    shell::EndInOrder(nullptr);
    // Cleared so that later tests run the worker without the blocking hook.
    LoadMainModuleThread::SetBeforeModulesHookForTest(nullptr);
    EXPECT_FALSE(DeviceModuleManager::HasInstance());
    DeviceModuleManager::DeleteInstance();
}

}  // namespace
