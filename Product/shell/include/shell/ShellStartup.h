// The main program's start before its window exists: the crash-dump filter, the start
// source, the single-instance mutex with the hand-over of the command line to the
// running window, the device modules' logging switch, the silent update check and the
// user-interface resource packs.
#pragma once
#include <ctime>
#include <string>

#include "sys/kernel_object.h"

namespace shell {

inline constexpr const wchar_t* kMutexName = L"CORVALO_MUTEX_112233445566778899";
inline constexpr const wchar_t* kMainWindowClass = L"Corvalo5.x_MainWindow_123456789";
inline constexpr const wchar_t* kMainWindowName = L"wndTaskCenter";

// Start sources: the WM_COPYDATA wParam of a hand-over.
inline constexpr int kStartSourcePlain = 1;
inline constexpr int kStartSourceWeb = 8807;

// Exit codes of a start that could not do its work (the hand-over is lost otherwise).
inline constexpr int kExitHandOverFailed = 2;
inline constexpr int kExitMutexFailed = 3;

// How long a second start keeps offering its command line to a running window that has
// no room for requests of other programs (a busy spell lasts seconds), and its pause
// between offers.
inline constexpr int kHandOverNoRoomMs = 60000;
inline constexpr int kHandOverNoRoomRetryMs = 200;

// How many times a second start pauses and hands over while the running copy it meets
// goes away under it (a copy that is closing): each round looks at the mutex again.
inline constexpr int kHandOverRounds = 3;

// The looks for the running window and the offers of the command line to it.
// CORVALO_HANDOVER_WAIT_MS (a number of milliseconds) shortens the offers' bound.
// CORVALO_HANDOVER_PAUSE_GATE (a folder; read only by the builds the tests run, never by
// a shipped Corvalo.exe) replaces each pause before a second look at a held mutex: pause
// N creates "paused-N" in the folder and lasts until "go-N" exists there (ten minutes at
// most), so a test sets the moment the pause ends.
struct HandOverTimes {
    int findRetries = 3;
    int findRetryMs = 500;
    int noRoomMs = kHandOverNoRoomMs;
    int noRoomRetryMs = kHandOverNoRoomRetryMs;
    int rounds = kHandOverRounds;
    std::wstring pauseGate;
    static HandOverTimes FromSettings();
};

// The text wWinMain receives: the process's command line without the program's own
// token (quoted or not) and the blanks after it.
std::wstring WinMainCommandLine(const std::wstring& fullCommandLine);

// 8807 when the command line, lower-cased, begins with "fromweb"; else 1.
int GetStartSource(const std::wstring& commandLine);

// "%d-%d-%d %d-%d-%d %s" of the local time and the version, at most 260 characters.
std::wstring DumpFileName(const std::tm& localTime, const std::wstring& version);
// The dump file to write now: dump folder + name + ".dmp" (folder created, logged).
std::wstring CrashDumpPath();
// SetUnhandledExceptionFilter(CrashDumpFilter): one dump per process, then the end.
void InstallCrashDumpFilter();

enum class InstanceResult {
    First,           // this process holds the mutex now
    HandedOver,      // another instance runs and got the command line
    WindowNotFound,  // another instance runs but its window never appeared
    NotTaken,        // another instance runs but its window did not take the command line
    MutexFailed,     // the mutex could not be created
};

// Takes the single-instance mutex (kept in *mutex for the life of the process) or hands
// the command line to the running instance. waitMs: the pause before the second look
// at a mutex that exists (1000 ms; tests shorten it). When the hand-over fails because
// the running copy went away (its window was gone, or went while the text was on its
// way), the start looks at the mutex again: gone, it becomes the running copy; still
// held, it pauses and hands over again, for times.rounds rounds in all. When the start
// cannot go on, *why (if given) says why in one line for the person who started it.
InstanceResult CheckSingleInstance(const std::wstring& commandLine, int startSource, sys::HANDLE* mutex,
                                   int waitMs = 1000, const HandOverTimes& times = HandOverTimes::FromSettings(),
                                   std::wstring* why = nullptr);

// Sends the command line (outer double quotes removed) to the running main window by
// WM_COPYDATA (wParam the start source, dwData 1, UTF-16 text with its NUL). Looks for
// the window up to 1 + findRetries times, findRetryMs apart. While the window answers
// that it has no room, offers it again (finding the window anew) for noRoomMs. Any other
// failure ends the hand-over. HandedOver, WindowNotFound or NotTaken (*why says why).
InstanceResult SendStartupParam(const std::wstring& commandLine, int startSource,
                                const HandOverTimes& times = HandOverTimes::FromSettings(),
                                std::wstring* why = nullptr);

// When "Velmo.dll" lies in the program folder: logging on (options 26 and 0), the log
// level from the configuration INI, and each device module told to log.
void EnableModuleLogs();

// " " + switches, cut to the 1024-character buffer the updater's command line had.
std::wstring UpdaterCommandLine(const std::wstring& switches);
// "/silent;/productname=Corvalo;...;/path=<work folder>;/lang=1"
std::wstring SilentUpdateSwitches();
// Starts update.exe of the program folder with the silent switches; no wait.
bool LaunchUpdateCheck();

// The window library's three packs from "Resource\" beside the program file.
void LoadUIResourcePacks();

}  // namespace shell
