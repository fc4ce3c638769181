// System facts the programs ask Windows for, as settings with Windows-like defaults.
// Each reads an environment variable once (so a test or a person can change it for
// a child process) and can be overridden in-process for tests.
#pragma once
#include <string>

#include "sys/wintypes.h"

namespace sys {

struct WindowsVersion {
    DWORD major = 6;
    DWORD minor = 1;
    DWORD build = 7601;
};

// CORVALO_WINVER ("6.1", "5.1", "10.0"). Programs without a manifest see 6.2 on
// anything later than 6.2, as GetVersionEx reports to them.
WindowsVersion GetRealWindowsVersion();
WindowsVersion GetVersionEx();
void SetWindowsVersionForTest(DWORD major, DWORD minor);

bool Is64BitWindows();  // CORVALO_WIN64, default true
bool IsWow64Process();  // our programs are 32-bit: true on 64-bit Windows
void SetIs64BitWindowsForTest(bool is64);

LANGID GetSystemDefaultLangID();  // CORVALO_LANGID, default 0x0804
LANGID GetUserDefaultUILanguage();
void SetSystemDefaultLangIDForTest(LANGID id);

std::wstring GetComputerName();  // CORVALO_COMPUTERNAME, else the host name, upper case
std::wstring GetUserName();      // CORVALO_USERNAME, else the login name

}  // namespace sys
