#include "shell/ShellStartup.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/WideFormat.h"
#include "drovik/DeviceManager.h"
#include "hesper/CCodeOperation.h"
#include "hesper/CFileOperation.h"
#include "hesper/CStrOperation.h"
#include "hesper/CVersion.h"
#include "hesper/GlobalOption.h"
#include "ovlin/CConfig.h"
#include "ovlin/LogHelper.h"
#include "shell/ShellOptions.h"
#include "shell/ShellPaths.h"
#include "skarn/UIEngine.h"
#include "sys/crash.h"
#include "sys/debug.h"
#include "sys/facts.h"
#include "sys/file.h"
#include "sys/module.h"
#include "sys/process.h"
#include "sys/registry.h"
#include "sys/scoped_handle.h"
#include "sys/text.h"
#include "sys/window.h"

namespace shell {
namespace {

constexpr std::size_t kMaxPathChars = 260;
constexpr std::size_t kUpdaterCommandLineChars = 1024;

void Log(const std::wstring& text) { LogHelper::GetInstance()->WriteDebug(text); }

// How each device module takes the folder of its log.
enum class FolderForm { Gb2312, WideObject, Utf8, WideText };

struct LogModule {
    const wchar_t* file;
    FolderForm form;
};

constexpr LogModule kLogModules[] = {
    {L"Fenwit.dll", FolderForm::Gb2312},  {L"Caddow.dll", FolderForm::WideObject}, {L"Mivex.dll", FolderForm::Utf8},
    {L"Rusko.dll", FolderForm::WideText}, {L"Jarnet.dll", FolderForm::WideText},   {L"Trask.dll", FolderForm::WideText},
};

void EnableModuleLog(const LogModule& module) {
    sys::HMODULE handle = sys::LoadLibrary(CFileOperation::MakeFilePath(ProgramFolder(), module.file).c_str());
    if (handle == nullptr) return;
    // Loaded modules stay loaded: they log for the life of the process.
    const std::wstring folder = ModuleLogFolder(module.file);
    CFileOperation::MakeLocalDir(folder);
    sys::FARPROC entry = sys::GetProcAddress(handle, "EnableLog");
    if (entry == nullptr) return;
    switch (module.form) {
        case FolderForm::Gb2312: {
            const std::string text = CCodeOperation::UnicodeToGB2312(folder);
            reinterpret_cast<void (*)(int, const char*)>(entry)(1, text.c_str());
            break;
        }
        case FolderForm::Utf8: {
            const std::string text = CCodeOperation::UnicodeToUTF_8(folder);
            reinterpret_cast<void (*)(int, const char*)>(entry)(1, text.c_str());
            break;
        }
        case FolderForm::WideObject:
            reinterpret_cast<void (*)(int, std::wstring)>(entry)(1, folder);
            break;
        case FolderForm::WideText:
            reinterpret_cast<void (*)(int, const wchar_t*)>(entry)(1, folder.c_str());
            break;
    }
}

}  // namespace

std::wstring WinMainCommandLine(const std::wstring& full) {
    std::size_t i = 0;
    if (i < full.size() && full[i] == L'"') {
        ++i;
        while (i < full.size() && full[i] != L'"') ++i;
        if (i < full.size()) ++i;
    } else {
        while (i < full.size() && full[i] != L' ' && full[i] != L'\t') ++i;
    }
    while (i < full.size() && (full[i] == L' ' || full[i] == L'\t')) ++i;
    return full.substr(i);
}

int GetStartSource(const std::wstring& commandLine) {
    return CStrOperation::startsWith(CStrOperation::toLowerW(commandLine), L"fromweb") ? kStartSourceWeb
                                                                                       : kStartSourcePlain;
}

std::wstring DumpFileName(const std::tm& t, const std::wstring& version) {
    std::wstring name = FormatWideArgs(L"%d-%d-%d %d-%d-%d %s", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                                       t.tm_min, t.tm_sec, version);
    if (name.size() > kMaxPathChars) name.resize(kMaxPathChars);
    return name;
}

std::wstring CrashDumpPath() {
    Log(L"程序出现错误,进入Dump处理过程");
    const std::wstring version = CVersion::GetFileVersion(CConfig::GetInstance()->GetMainProgramPath()).ToStringW();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::wstring folder = CConfig::GetInstance()->GetDumpFolder();
    std::wstring path = folder + DumpFileName(local, version) + L".dmp";
    if (path.size() > kMaxPathChars) path.resize(kMaxPathChars);
    CFileOperation::MakeLocalDir(folder);
    Log(L"开始进行Dump处理 " + path);
    sys::ScopedKey key;
    const bool full = sys::RegOpenKeyEx(sys::HKEY_CLASSES_ROOT, L"Mobiletesk\\shell\\FullDump", 0, 0xF003F,
                                        key.Receive()) == sys::ERROR_SUCCESS ||
                      CFileOperation::IsFileExist(ProgramFolder() + L"\\Pryce.dll");
    Log(full ? L"Dump: full memory" : L"Dump: normal");
    LogHelper::GetInstance()->Write(LOG_LEVEL_DEBUG, L"Dump处理完成! ");
    return path;
}

void InstallCrashDumpFilter() { sys::InstallCrashHandler(&CrashDumpPath); }

HandOverTimes HandOverTimes::FromSettings() {
    HandOverTimes times;
    const char* value = std::getenv("CORVALO_HANDOVER_WAIT_MS");
    if (value != nullptr && *value != '\0' && std::strlen(value) <= 7 &&
        std::strspn(value, "0123456789") == std::strlen(value)) {
        times.noRoomMs = std::atoi(value);
    }
#ifdef CORVALO_TEST_SEAMS
    const char* gate = std::getenv("CORVALO_HANDOVER_PAUSE_GATE");
    if (gate != nullptr && *gate != '\0') times.pauseGate = sys::Utf8ToWide(gate);
#endif
    return times;
}

namespace {

void Tell(std::wstring* why, const std::wstring& text) {
    if (why != nullptr) *why = text;
}

// The running main window: up to 1 + findRetries looks, findRetryMs apart.
sys::HWND FindMainWindow(const HandOverTimes& times) {
    sys::HWND window = sys::FindWindowW(kMainWindowClass, nullptr);
    for (int tries = 0; window == nullptr && tries < times.findRetries; ++tries) {
        Log(L"WINMAIN_CLASSNAME不存在");
        std::this_thread::sleep_for(std::chrono::milliseconds(times.findRetryMs));
        window = sys::FindWindowW(kMainWindowClass, nullptr);
    }
    return window;
}

// Why a window of another process did not take a request, in a few words.
std::wstring NotTakenReason(sys::DWORD error) {
    switch (error) {
        case sys::ERROR_ACCESS_DENIED:
            return L"it takes none from other programs";
        case sys::ERROR_TIMEOUT:
            return L"it did not answer in time";
        case sys::ERROR_INVALID_WINDOW_HANDLE:
            return L"the window or its program went away";
        default:
            return L"error " + std::to_wstring(error);
    }
}

std::wstring MutexFailedReason(sys::DWORD error) {
    if (error == sys::ERROR_TIMEOUT) return L"another process kept the prefix's named objects locked";
    return L"error " + std::to_wstring(error);
}

// Whether another process holds the single-instance mutex now. The handle goes at once:
// a named object lives while any handle to it is open, so holding this one would keep
// the mutex of an instance that has ended alive.
bool MutexHeld() { return static_cast<bool>(sys::ScopedHandle(sys::OpenMutex(sys::MUTEX_ALL_ACCESS, 0, kMutexName))); }

// The pause before the second look at a held mutex: waitMs, or, with a pause gate, until
// the test that set the gate lets pause `round` end.
void PauseBeforeSecondLook(int waitMs, int round, const HandOverTimes& times) {
    sys::OutputDebugString(L"TeskAssistMini.exe=>single instance: the mutex is held, looking again after " +
                           std::to_wstring(waitMs) + L" ms");
    if (times.pauseGate.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        return;
    }
    const std::wstring number = std::to_wstring(round);
    sys::WriteFile(times.pauseGate + L"\\paused-" + number, "");
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (!sys::PathExists(times.pauseGate + L"\\go-" + number) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

namespace {

// The hand-over of SendStartupParam. *wentAway: it failed because the running copy went
// away under it (its window was not found, or the window or its program went while the
// text was on its way), so a look at the mutex may now find the copy gone.
InstanceResult HandOver(const std::wstring& commandLine, int startSource, const HandOverTimes& times, std::wstring* why,
                        bool* wentAway) {
    *wentAway = false;
    const std::wstring text = CStrOperation::trimRightW(CStrOperation::trimLeftW(commandLine, L"\""), L"\"");
    Log(L"SendStartupParam传递参数" + text);
    // The receiver reads UTF-16 up to the NUL: the text's units and one more.
    std::string bytes = sys::WideToUtf16Le(text);
    bytes.append(2, '\0');
    sys::COPYDATASTRUCT data;
    data.dwData = 1;
    data.cbData = static_cast<sys::DWORD>(bytes.size());
    data.lpData = bytes.data();
    // The send waits until the window has taken the text; a window that holds as many
    // requests of other programs as it takes refuses it at once, so it is offered again
    // (to the window found anew: the running copy may have ended meanwhile) until the
    // busy spell is over or the bound has passed.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(times.noRoomMs);
    bool noRoomLogged = false;
    for (;;) {
        const sys::HWND window = FindMainWindow(times);
        if (window == nullptr) {
            LogHelper::GetInstance()->WriteError(L"The running instance's window was not found; command line lost: " +
                                                 text);
            Tell(why,
                 L"a copy of the program runs in this prefix, but its window was not found: the command line was "
                 L"not handed over");
            *wentAway = true;
            return InstanceResult::WindowNotFound;
        }
        sys::OutputDebugString(L"TeskAssistMini.exe=>single instance: handing the command line to the running copy");
        sys::DWORD_PTR answer = 0;
        if (sys::SendMessageTimeoutW(window, sys::WM_COPYDATA, static_cast<sys::WPARAM>(startSource),
                                     reinterpret_cast<sys::LPARAM>(&data), sys::SMTO_NORMAL, sys::INFINITE, &answer)) {
            return InstanceResult::HandedOver;
        }
        const sys::DWORD error = sys::GetLastError();
        if (error != sys::ERROR_NOT_ENOUGH_QUOTA) {
            LogHelper::GetInstance()->WriteError(L"The running instance's window did not take the command line (" +
                                                 std::to_wstring(error) + L"); command line lost: " + text);
            Tell(why, L"the window of the running copy did not take the command line (" + NotTakenReason(error) +
                          L"): it was not handed over");
            *wentAway = error == sys::ERROR_INVALID_WINDOW_HANDLE;
            return InstanceResult::NotTaken;
        }
        if (std::chrono::steady_clock::now() >= giveUp) {
            LogHelper::GetInstance()->WriteError(
                L"The running instance's window had no room for the command line; "
                L"command line lost: " +
                text);
            Tell(why, L"the window of the running copy had no room for the command line for " +
                          std::to_wstring((times.noRoomMs + 999) / 1000) + L" s: it was not handed over");
            return InstanceResult::NotTaken;
        }
        if (!noRoomLogged) {
            Log(L"SendStartupParam: the window has no room for the command line; offered again");
            noRoomLogged = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(times.noRoomRetryMs));
    }
}

}  // namespace

InstanceResult CheckSingleInstance(const std::wstring& commandLine, int startSource, sys::HANDLE* mutex, int waitMs,
                                   const HandOverTimes& times, std::wstring* why) {
    *mutex = nullptr;
    // A copy that is closing can hold the mutex at both looks and still be gone before
    // its window takes the text: the command line would be lost with it. So a hand-over
    // that fails because the copy went away starts again from the first look, and a copy
    // that has ended by then leaves this start to run in its place.
    for (int round = 1;; ++round) {
        if (MutexHeld()) {
            // The other instance may be ending: look once more after a pause.
            PauseBeforeSecondLook(waitMs, round, times);
            if (MutexHeld()) {
                bool wentAway = false;
                const InstanceResult result = HandOver(commandLine, startSource, times, why, &wentAway);
                if (!wentAway || round >= times.rounds) return result;
                sys::OutputDebugString(
                    L"TeskAssistMini.exe=>single instance: the running copy went away during the hand-over; "
                    L"looking at the mutex again");
                continue;
            }
        }
        sys::OutputDebugString(L"TeskAssistMini.exe=>单例检测：CreateMutex()");
        sys::ScopedHandle created(sys::CreateMutex(nullptr, 1, kMutexName));
        if (created && sys::GetLastError() == sys::ERROR_ALREADY_EXISTS) {
            // Another start took the mutex between the look and the creation.
            created.Reset();
            sys::OutputDebugString(L"TeskAssistMini.exe=>单例检测：ERROR_ALREADY_EXISTS，程序退出");
            bool wentAway = false;
            const InstanceResult result = HandOver(commandLine, startSource, times, why, &wentAway);
            if (!wentAway || round >= times.rounds) return result;
            continue;
        }
        if (!created) {
            const sys::DWORD error = sys::GetLastError();
            sys::OutputDebugString(L"TeskAssistMini.exe=>单例检测：CreateMutex()失败，程序退出");
            LogHelper::GetInstance()->WriteError(L"CreateMutex failed: " + std::to_wstring(error));
            Tell(why, L"the single-instance lock cannot be made (" + MutexFailedReason(error) + L")");
            return InstanceResult::MutexFailed;
        }
        *mutex = created.Release();  // the caller holds it for the whole run
        return InstanceResult::First;
    }
}

InstanceResult SendStartupParam(const std::wstring& commandLine, int startSource, const HandOverTimes& times,
                                std::wstring* why) {
    bool wentAway = false;
    return HandOver(commandLine, startSource, times, why, &wentAway);
}

void EnableModuleLogs() {
    if (!CFileOperation::IsFileExist(ProgramFolder() + L"\\Velmo.dll")) return;
    GlobalOption::GetInstance()->Set(kOptionLogOn, static_cast<std::int32_t>(1));
    GlobalOption::GetInstance()->Set(kOptionLogFolder, CConfig::GetInstance()->GetLogFolder());
    LogHelper::GetInstance()->Init(CConfig::GetInstance()->GetLogFolder());
    const std::wstring level =
        CFileOperation::GetIniFileValue(CConfig::GetInstance()->GetConfigIniPath(), L"Common", L"Log");
    LogHelper::GetInstance()->SetLevel(level == L"error"   ? LOG_LEVEL_ERROR
                                       : level == L"alert" ? LOG_LEVEL_ALERT
                                                           : LOG_LEVEL_DEBUG);
    EnableModuleLog(kLogModules[0]);
    // The device library is linked, not loaded: it is told its folder directly.
    const std::wstring deviceLog = ModuleLogFolder(L"Grisk.dll");
    CFileOperation::MakeLocalDir(deviceLog);
    Drovik::DeviceManager::GetInstance()->EnableLog(true, deviceLog);
    for (std::size_t i = 1; i < std::size(kLogModules); ++i) EnableModuleLog(kLogModules[i]);
}

std::wstring UpdaterCommandLine(const std::wstring& switches) {
    std::wstring line = (switches.empty() ? L"" : L" ") + switches;
    if (line.size() > kUpdaterCommandLineChars - 1) line.resize(kUpdaterCommandLineChars - 1);
    return line;
}

std::wstring SilentUpdateSwitches() {
    return L"/silent;/productname=Corvalo;/applicationid=126;/companyname=Quenzel;/updateid=124;/path=" +
           UpdateWorkFolder() + L";/lang=1";
}

bool LaunchUpdateCheck() {
    const std::wstring program = CFileOperation::MakeFilePath(ProgramFolder(), L"update.exe");
    const std::wstring commandLine = UpdaterCommandLine(SilentUpdateSwitches());
    sys::STARTUPINFO startup;
    startup.dwFlags = sys::STARTF_USESHOWWINDOW;
    startup.wShowWindow = sys::SW_SHOWNORMAL;
    sys::PROCESS_INFORMATION process;
    if (!sys::CreateProcess(program.c_str(), commandLine.c_str(), nullptr, nullptr, 0, 0, nullptr, nullptr, &startup,
                            &process)) {
        return false;
    }
    const sys::ScopedHandle thread(process.hThread);
    const sys::ScopedHandle started(process.hProcess);
    return true;
}

void LoadUIResourcePacks() {
    if (sys::GetVersionEx().major == 5) GetUIRes()->SetXPMode(1);
    for (const wchar_t* pack : {L"Resource\\framework.zip", L"Resource\\Common.zip", L"Resource\\TaskCenter.zip"}) {
        GetUIRes()->AddResPackage(ModuleFolder() + pack, 0);
    }
}

}  // namespace shell
