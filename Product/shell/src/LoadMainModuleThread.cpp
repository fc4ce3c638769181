/*
 * Runs the start-up work that follows the window, on a thread of its own. It initialises two
 * singletons, runs an optional test hook, resets the device-module manager, starts the statistics,
 * tells the UI it is done and attaches configured simulated devices, then fetches and unpacks
 * ffmpeg and the iTunes support files. The fetches wait while HoldFetchesUntilShown has set the
 * shared flag and ReleaseFetches has not cleared it, for at most kFetchHoldMs. An exit request is
 * checked between the steps, and StopAndWait ends the thread from outside; destroying the object
 * clears leftovers from the temporary cleanup folder.
 */
#include "shell/LoadMainModuleThread.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "drovik/sim/SimulatedDevices.h"
#include "hesper/CCodeOperation.h"
#include "hesper/CFileOperation.h"
#include "hesper/CNetOperation.h"
#include "hesper/CVersion.h"
#include "hesper/cJSON.h"
#include "marrix/AutoStatistic.h"
#include "marrix/BaseOperation.h"
#include "messages/Messages.h"
#include "ovlin/CConfig.h"
#include "ovlin/LogHelper.h"
#include "ovlin/Singleton.h"
#include "ovlin/ThreadManager.h"
#include "quillet/CQuillet.h"
#include "shell/ShellPaths.h"
#include "sorrel/Sorrel.h"
#include "sys/facts.h"
#include "sys/file.h"
#include "sys/registry.h"
#include "taskcenter/WorkerWaits.h"
#include "taskcenter/modules/DeviceModuleManager.h"

namespace {

void Log(const std::wstring& text) { LogHelper::GetInstance()->WriteDebug(text); }

// Set and cleared from other threads and polled by ThreadProc, hence atomic.
std::atomic<bool> g_fetchesHeld{false};

std::mutex g_hookLock;
// A function-local static, so it exists on first use; g_hookLock guards every read and write of
// it.
std::function<void(BaseThread&)>& BeforeModulesHook() {
    static std::function<void(BaseThread&)> hook;
    return hook;
}

// Unpacks an archive that was fetched; one that does not unpack (cut short, broken, or
// with entries that would land outside the folder) is deleted so the next start
// fetches it again.
bool UnpackFetchedArchive(const std::wstring& archive, const std::wstring& folder) {
    if (CFileOperation::UnZipFile(archive, folder, L"", true, L"", false)) return true;
    // Only an archive still present is deleted, so a failed unpack of a file already gone logs
    // nothing.
    if (CFileOperation::IsFileExist(archive)) {
        Log(L"Unpacking failed, archive deleted: " + archive);
        CFileOperation::DeleteFileW(archive);
    }
    return false;
}

}  // namespace

LoadMainModuleThread::LoadMainModuleThread() : BaseThread(kName) {}

LoadMainModuleThread::~LoadMainModuleThread() { CleanUpLeftovers(); }

sys::DWORD LoadMainModuleThread::ThreadProc() {
    Sorrel::GetInstance()->Init();
    CQuillet::GetInstance()->Init();
    // The hook is copied under the lock and called outside it, so a hook that runs long does not
    // hold the lock, and one that sets a new hook does not wait on a lock it already holds.
    std::function<void(BaseThread&)> hook;
    {
        std::lock_guard<std::mutex> hold(g_hookLock);
        hook = BeforeModulesHook();
    }
    if (hook) hook(*this);
    // The program's end asked first: no manager is made that nobody would end.
    if (CheckExit()) return 0;
    DeviceModuleManager::GetInstance()->Reset();
    AutoStatistic::GetInstance()->Start();
    RequestLoadMainModuleThreadOverMsg over;
    over.PostToUI();
    // The simulated devices that the settings name connect once the device layer is up.
    drovik::SimulatedDevices::GetInstance()->AttachConfiguredDevices();
    // The hold is bounded: past the deadline the fetches go ahead even if ReleaseFetches never
    // came. At each pass WaitExit(5) lets an exit request end the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFetchHoldMs);
    while (g_fetchesHeld.load() && std::chrono::steady_clock::now() < until) {
        if (WaitExit(5)) return 0;
    }
    if (CheckExit()) return 0;
    EnsureFfmpeg();
    if (CheckExit()) return 0;
    EnsureITunesSupport();
    return 0;
}

// The stop is asked for by thread name. The wait lasts until the manager no longer lists the
// thread, and it serves sent messages meanwhile.
void LoadMainModuleThread::StopAndWait() {
    ThreadManager* threads = Singleton::GetThreadManager();
    threads->AskToStop(kName);
    WaitServingSentMessages([threads] { return !threads->IsExistThread(kName); });
}

void LoadMainModuleThread::HoldFetchesUntilShown() { g_fetchesHeld.store(true); }

void LoadMainModuleThread::ReleaseFetches() { g_fetchesHeld.store(false); }

void LoadMainModuleThread::SetBeforeModulesHookForTest(std::function<void(BaseThread&)> hook) {
    std::lock_guard<std::mutex> hold(g_hookLock);
    BeforeModulesHook() = std::move(hook);
}

// Does nothing once ffmpeg.exe exists. An archive already present is unpacked without fetching,
// and the second existence check unpacks only when the fetch produced one.
void LoadMainModuleThread::EnsureFfmpeg() {
    const std::wstring data = CConfig::GetInstance()->GetDataFolder();
    if (CFileOperation::IsFileExist(data + L"ffmpeg.exe")) return;
    const std::wstring archive = data + L"ffmpeg.zip";
    if (!CFileOperation::IsFileExist(archive)) FetchFfmpegPackage();
    if (CFileOperation::IsFileExist(archive)) UnpackFetchedArchive(archive, data);
}

// The function-config service answers with JSON whose Url string names the package. The string is
// copied out before cJSON_Delete frees the tree it lives in. An answer that does not parse, or a
// missing, non-string or non-web Url, ends the fetch quietly.
void LoadMainModuleThread::FetchFfmpegPackage() {
    const std::string answer = CNetOperation::Get(shell::FunctionConfigService() +
                                                  "/controller.ashx?act=getpcsuitefunctionconfig&name=ffmpeg");
    std::string url;
    if (cJSON* root = cJSON_Parse(answer.c_str())) {
        const cJSON* item = cJSON_GetObjectItem(root, "Url");
        if (cJSON_IsString(item) && item->valuestring != nullptr) url = item->valuestring;
        cJSON_Delete(root);
    }
    if (url.empty() || !CNetOperation::IsWebAddress(url)) return;
    CNetOperation::DownloadFile(url, CConfig::GetInstance()->GetDataFolder() + L"ffmpeg.zip", false);
}

void LoadMainModuleThread::EnsureITunesSupport() {
    const CVersion installed(CCodeOperation::ws2s(GetITunesVersion()));
    if (installed.CompareTo(CVersion(12, 6, 0, 0)) < 0) return;
    const std::wstring folder = shell::ITunesSupportFolder();
    if (folder.empty()) return;
    if (!CFileOperation::IsDirExist(folder)) CFileOperation::MakeLocalDir(folder);
    const std::wstring archive = CFileOperation::MakeFilePath(folder, L"itunes.zip");
    const std::wstring marker = CFileOperation::MakeFilePath(folder, L"iTunes\\s1.txt");
    if (CFileOperation::IsFileExist(marker)) return;
    const bool is64 = sys::Is64BitWindows();
    const std::string url =
        shell::DownloadService() + (is64 ? "/soft/pc/itunes/itunes_x64.zip" : "/soft/pc/itunes/itunes_x32.zip");
    if (!CNetOperation::DownloadFile(url, archive, false)) return;
    if (!UnpackFetchedArchive(archive, folder)) return;
    CFileOperation::CreateEmptyFile(marker);
    CFileOperation::DeleteFileW(archive);
    BaseOperation::FindAndKillProcessByName(is64 ? L"Quorvel_A64.exe" : L"Quorvel_A86.exe");
}

std::wstring LoadMainModuleThread::GetITunesVersion() {
    const std::wstring path = GetITunesPath();
    return path.empty() ? std::wstring() : CVersion::GetFileVersion(path).ToStringW();
}

// The key is read first in the process's default view, then, if that gives nothing, in the view
// chosen by ReadMachineRegistryString for WOW64.
std::wstring LoadMainModuleThread::GetITunesPath() {
    static const wchar_t* kKey = L"SOFTWARE\\Apple Computer, Inc.\\iPod\\RegisteredApps\\4";
    std::wstring path = ReadMachineRegistryString(kKey, L"path", false);
    if (path.empty()) path = ReadMachineRegistryString(kKey, L"path", true);
    return path;
}

// Every file in the cleanup folder is deleted. A directory stays only when the keep text appears
// in its path after the first character, so a directory named x_keep survives.
void LoadMainModuleThread::CleanUpLeftovers() {
    const std::wstring folder = shell::CleanupFolder();
    const std::wstring keep = shell::CleanupKeepText();
    for (const sys::FindData& found : sys::FindFiles(folder + L"*")) {
        const std::wstring path = folder + found.name;
        if (found.attributes & sys::FILE_ATTRIBUTE_DIRECTORY) {
            const std::size_t at = path.find(keep);
            if (at == std::wstring::npos || at == 0) sys::RemoveTree(path);
        } else {
            sys::DeleteFile(path);
        }
    }
}

// Without wow64Aware the process's own view is read. With it, a 32-bit process under WOW64 reads
// the 64-bit view and any other process reads the 32-bit view. A missing value gives an empty
// string.
std::wstring ReadMachineRegistryString(const std::wstring& keyPath, const std::wstring& valueName, bool wow64Aware) {
    sys::REGSAM view = 0;
    if (wow64Aware) view = sys::IsWow64Process() ? sys::KEY_WOW64_64KEY : sys::KEY_WOW64_32KEY;
    return sys::RegGetString(sys::HKEY_LOCAL_MACHINE, keyPath, valueName, view).value_or(std::wstring());
}
