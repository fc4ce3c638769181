// Processes with the Win32 calling conventions: start from a Windows command line, wait,
// exit code, terminate, open by id, and find running processes by image path or name.
//
// A started program is never run through a shell: the command-line text is split by the
// Windows rules (CommandLineToArgv) into argv, the program's Windows path is mapped to
// the host, and the exact text travels to the child in CORVALO_CMDLINE (see cmdline.h).
// Process handles hold a pidfd, so a pid that was reused is never signalled.
#pragma once
#include "sys/show_command.h"
#include <optional>
#include <string>
#include <vector>

#include "sys/kernel_object.h"
#include "sys/wintypes.h"

namespace sys {

// Show commands.
// SW_* show commands: sys/show_command.h

constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;

constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr DWORD PROCESS_VM_READ = 0x0010;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
constexpr DWORD PROCESS_ALL_ACCESS = 0x1FFFFF;

constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;

struct STARTUPINFO {
    DWORD cb = sizeof(STARTUPINFO);
    DWORD dwFlags = 0;
    WORD wShowWindow = SW_SHOWNORMAL;
    // With STARTF_USESTDHANDLES: the child's standard handles. Only null is supported,
    // which gives the child none of its parent's: they are the null device.
    HANDLE hStdInput = nullptr;
    HANDLE hStdOutput = nullptr;
    HANDLE hStdError = nullptr;
};

struct PROCESS_INFORMATION {
    HANDLE hProcess = nullptr;
    HANDLE hThread = nullptr;  // waits like the process; close it as on Windows
    DWORD dwProcessId = 0;
    DWORD dwThreadId = 0;
};

// CreateProcessW. applicationName and commandLine may each be null or empty (not both):
// without an application name the program is the command line's first token (an
// unquoted path with blanks is tried piece by piece, as Windows does, ".exe" added
// when the name has no extension); a program name without a folder is looked up in the
// program's own folder, the current folder, C:\windows\system32 and C:\windows. The
// child's command-line text is commandLine unchanged (applicationName when commandLine
// is null). environment, when given, is a wide block "A=1\0B=2\0\0". The show command
// of startupInfo (STARTF_USESHOWWINDOW) reaches the child as its start-up show state.
// Without STARTF_USESTDHANDLES the child shares this process's standard input, output
// and error (as a console program's child does); with it and null handles they are the
// null device, as for a child that was given none (a handle other than null fails with
// ERROR_INVALID_HANDLE).
// Failures: ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
// ERROR_BAD_EXE_FORMAT, ERROR_DIRECTORY (bad working folder).
BOOL CreateProcess(const wchar_t* applicationName, const wchar_t* commandLine,
                   const SECURITY_ATTRIBUTES* processAttributes, const SECURITY_ATTRIBUTES* threadAttributes,
                   BOOL inheritHandles, DWORD creationFlags, const wchar_t* environment,
                   const wchar_t* currentDirectory, const STARTUPINFO* startupInfo,
                   PROCESS_INFORMATION* processInformation);

// CreateProcess of a program already open: programFd, a regular file opened to read, is
// what starts (a "#!" script too), whatever lies at its name by now; applicationName is
// the Windows path it was opened by, not looked up again: the child's own module path
// (GetCurrentModulePath, its folder for the files beside it) is that path. The command
// line, working folder and start-up information are as for CreateProcess. Failures as
// CreateProcess, and ERROR_INVALID_PARAMETER when programFd is no regular file or no
// applicationName is given.
BOOL CreateProcessFromOpenFile(int programFd, const wchar_t* applicationName, const wchar_t* commandLine,
                               const wchar_t* currentDirectory, const STARTUPINFO* startupInfo,
                               PROCESS_INFORMATION* processInformation);

// Starts a program "at medium integrity": when this process is root through sudo or
// pkexec, the child runs as the invoking user (HOME and USER follow); otherwise it is
// started as is. Same arguments and results as CreateProcess.
BOOL CreateProcessAtMediumIntegrity(const wchar_t* applicationName, const wchar_t* commandLine,
                                    const wchar_t* currentDirectory, const STARTUPINFO* startupInfo,
                                    PROCESS_INFORMATION* processInformation);

// The show command this process was started with (SW_SHOWDEFAULT when its parent gave none).
WORD GetStartupShowCommand();

// The exit code, or STILL_ACTIVE (259) while the process runs. A process ended by a
// signal reports 128 + the signal, or the code given to TerminateProcess. For a process
// that is not our child the code is not known after it ends: 0.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
// Ends the process (SIGKILL through its pidfd). Returns at once; wait for its end.
BOOL TerminateProcess(HANDLE process, UINT exitCode);
// OpenProcess: ERROR_INVALID_PARAMETER when no such process runs.
HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId);
HANDLE GetCurrentProcess();  // a pseudo handle; CloseHandle is not needed
DWORD GetCurrentProcessId();
DWORD GetProcessId(HANDLE process);

// ---- Finding processes ----

struct ProcessEntry {
    DWORD processId = 0;
    DWORD parentProcessId = 0;
    std::wstring exeFile;    // file name of the image ("b.exe")
    std::wstring imagePath;  // full image path as a Windows path ("C:\X\b.exe", "Z:\usr\bin\sleep")
};

// The running processes whose image this user may read (/proc). Zombies are left out.
std::vector<ProcessEntry> EnumerateProcesses();
// Processes whose image path (Windows form) or image file name equals the given text
// without regard to case.
std::vector<ProcessEntry> FindProcessesByPath(const std::wstring& windowsPath);
std::vector<ProcessEntry> FindProcessesByName(const std::wstring& fileName);
// The image path of a process as a Windows path (empty when it cannot be read).
std::wstring GetProcessImagePath(DWORD processId);

// Win32 forms of the above.
BOOL EnumProcesses(DWORD* processIds, DWORD bytes, DWORD* bytesReturned);
// QueryFullProcessImageNameW (flags 0: Windows path). *chars: buffer size in, length out.
BOOL QueryFullProcessImageName(HANDLE process, DWORD flags, wchar_t* name, DWORD* chars);
// GetModuleFileNameExW for a process's main module (module must be null). Returns the length.
DWORD GetModuleFileNameEx(HANDLE process, void* module, wchar_t* name, DWORD chars);
// EnumProcessModules: gives the main module only (a non-null stand-in value).
BOOL EnumProcessModules(HANDLE process, void** modules, DWORD bytes, DWORD* bytesNeeded);
// GetProcessImageFileNameW: the image path in device form ("\Device\HarddiskVolume2\X\b.exe").
DWORD GetProcessImageFileName(HANDLE process, wchar_t* name, DWORD chars);
// QueryDosDeviceW for a drive ("C:" -> "\Device\HarddiskVolume2"); the result is
// followed by two terminators as Windows writes it. Returns the characters stored.
DWORD QueryDosDevice(const wchar_t* deviceName, wchar_t* targetPath, DWORD chars);

// Toolhelp32 process snapshots.
constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;
struct PROCESSENTRY32 {
    DWORD dwSize = sizeof(PROCESSENTRY32);
    DWORD cntUsage = 0;
    DWORD th32ProcessID = 0;
    DWORD cntThreads = 0;
    DWORD th32ParentProcessID = 0;
    wchar_t szExeFile[260] = {};
};
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
BOOL Process32First(HANDLE snapshot, PROCESSENTRY32* entry);
BOOL Process32Next(HANDLE snapshot, PROCESSENTRY32* entry);

}  // namespace sys
