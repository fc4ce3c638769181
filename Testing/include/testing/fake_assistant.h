// A fake companion assistant and its installer, in one helper program (a test's
// tests/helper_*.cpp calls FakeAssistantMain). Started with "-install" among its
// arguments it is the installer and ends as the setup program does: it records its
// command line, holds the setup mutex for a while, and then either "installs" the
// assistant (copies itself to the assistant's path and writes the uninstall key's
// "DisplayIcon") and exits 1, or exits 0 without installing; like the setup program it
// lets go of the mutex a moment before it exits. Started otherwise it is the installed
// assistant: it records the command line it was opened with and exits.
//
// What it does is scripted through a file in the prefix, and what it saw is recorded
// there too, so tests in the parent process read both.
#pragma once
#include <string>
#include <vector>

namespace corvalo_testing {

// The single-instance mutex of the assistant's setup program.
inline constexpr const wchar_t* kAssistantSetupMutex =
    L"Global\\AssistantInstall-{2BE9DD16-9A94-47ED-AB8A-FEC97925F5B8}";

struct FakeInstallerScript {
    bool installs = true;  // installs and exits 1; otherwise exits 0 without installing
    int holdMs = 300;      // how long the setup mutex is held
    int stayMs = 200;      // how long it goes on once it let go of the mutex
    // Where the installed assistant goes (a Windows path).
    std::wstring assistantPath = L"C:\\Program Files (x86)\\Ferlune\\Assistant.exe";
    std::wstring uninstallKey = L"aFerlune";  // or "iFerlune"
};

// Writes the script the next installer runs follow.
void WriteFakeInstallerScript(const FakeInstallerScript& script);

// The Windows command lines the installer was started with, and those the assistant
// was opened with, in order.
std::vector<std::wstring> FakeInstallerRuns();
std::vector<std::wstring> FakeAssistantLaunches();
// One record ("ended <exit code>") for each installer run that has done all it does,
// written after it let go of the setup mutex, just before it exits.
std::vector<std::wstring> FakeInstallerEnds();

// Registers an installed assistant: "DisplayIcon" of the uninstall key <key> under
// HKLM (in the 32-bit view, where the 32-bit setup program writes it) set to the
// program path.
void RegisterFakeAssistant(const std::wstring& uninstallKey, const std::wstring& programPath);

// The helper program's body (after sys::InitCommandLine).
int FakeAssistantMain();

}  // namespace corvalo_testing
