/*
 * One program that plays two parts, chosen by its command line: with the argument "-install" it
 * acts as an installer, and otherwise as the assistant, which only records its launch. The
 * installer takes its behaviour from script.ini, which a test writes beforehand with
 * WriteFakeInstallerScript; any key the script lacks falls back to the default in RunInstaller.
 * Both parts record to text files under one fixed folder, one line per event, and the test reads
 * these back through FakeInstallerRuns, FakeAssistantLaunches and FakeInstallerEnds.
 */
#include "testing/fake_assistant.h"

#include <chrono>
#include <thread>

#include "sys/cmdline.h"
#include "sys/file.h"
#include "sys/ini.h"
#include "sys/kernel_object.h"
#include "sys/module.h"
#include "sys/registry.h"
#include "sys/text.h"

namespace corvalo_testing {

namespace {

const std::wstring kFolder = L"C:\\fake-assistant";
const std::wstring kScript = kFolder + L"\\script.ini";
const std::wstring kInstallerRuns = kFolder + L"\\installer-runs.txt";
const std::wstring kAssistantLaunches = kFolder + L"\\assistant-launches.txt";
const std::wstring kInstallerEnds = kFolder + L"\\installer-ends.txt";

// One command line per line; a line break inside one is kept as "\n".
void AppendRecord(const std::wstring& file, const std::wstring& text) {
    // The folder is created first, so that appending works even before any script was written.
    sys::CreateDirectories(kFolder);
    std::wstring line;
    // Escaping keeps each record on one line: a command line holding a line break is stored with a
    // backslash and 'n' in its place.
    for (wchar_t c : text) line += c == L'\n' ? std::wstring(L"\\n") : std::wstring(1, c);
    sys::AppendFile(file, sys::WideToUtf8(line) + "\n");
}

std::vector<std::wstring> ReadRecords(const std::wstring& file) {
    std::vector<std::wstring> records;
    auto bytes = sys::ReadFile(file);
    if (!bytes) return records;
    std::size_t start = 0;
    // A missing file gives no records. The final "\n" ends the loop without adding an empty entry,
    // and a last line without one is still read. Records are not unescaped.
    while (start < bytes->size()) {
        std::size_t end = bytes->find('\n', start);
        if (end == std::string::npos) end = bytes->size();
        records.push_back(sys::Utf8ToWide(bytes->substr(start, end - start)));
        start = end + 1;
    }
    return records;
}

int RunInstaller() {
    AppendRecord(kInstallerRuns, sys::GetCommandLine());
    // The defaults when the script lacks a key: it installs, holds for 300 ms and stays for 200
    // ms.
    const bool installs = sys::GetPrivateProfileInt(L"Installer", L"Installs", 1, kScript) != 0;
    const int holdMs = sys::GetPrivateProfileInt(L"Installer", L"HoldMs", 300, kScript);
    const int stayMs = sys::GetPrivateProfileInt(L"Installer", L"StayMs", 200, kScript);
    const std::wstring target = sys::GetPrivateProfileString(
        L"Installer", L"AssistantPath", L"C:\\Program Files (x86)\\Ferlune\\Assistant.exe", kScript);
    const std::wstring key = sys::GetPrivateProfileString(L"Installer", L"UninstallKey", L"aFerlune", kScript);

    // The mutex is created owned and is held across the hold pause and the install, then closed
    // before the stay pause. A failed create does not stop the installer.
    sys::HANDLE mutex = sys::CreateMutex(nullptr, 1, kAssistantSetupMutex);
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    if (installs) {
        // The folder is everything before the last backslash: "C:\A\B.exe" gives "C:\A". A path
        // without a backslash is taken whole.
        std::wstring folder = target.substr(0, target.find_last_of(L'\\'));
        sys::CreateDirectories(folder);
        // This very program is copied to the target, so launching the installed assistant runs
        // FakeAssistantMain without "-install" and records a launch.
        sys::CopyFile(sys::GetCurrentModulePath(), target, false);
        RegisterFakeAssistant(key, target);
    }
    if (mutex != nullptr) sys::CloseHandle(mutex);
    std::this_thread::sleep_for(std::chrono::milliseconds(stayMs));
    // The exit code is 1 when it installed and 0 when it did not, and the same code is recorded in
    // installer-ends.txt.
    const int exitCode = installs ? 1 : 0;
    AppendRecord(kInstallerEnds, L"ended " + std::to_wstring(exitCode));
    return exitCode;
}

}  // namespace

void WriteFakeInstallerScript(const FakeInstallerScript& script) {
    sys::CreateDirectories(kFolder);
    // Every key is written each time, so a script left by an earlier test is overwritten key by
    // key.
    sys::WritePrivateProfileString(L"Installer", L"Installs", script.installs ? L"1" : L"0", kScript);
    sys::WritePrivateProfileString(L"Installer", L"HoldMs", std::to_wstring(script.holdMs), kScript);
    sys::WritePrivateProfileString(L"Installer", L"StayMs", std::to_wstring(script.stayMs), kScript);
    sys::WritePrivateProfileString(L"Installer", L"AssistantPath", script.assistantPath, kScript);
    sys::WritePrivateProfileString(L"Installer", L"UninstallKey", script.uninstallKey, kScript);
}

std::vector<std::wstring> FakeInstallerRuns() { return ReadRecords(kInstallerRuns); }

std::vector<std::wstring> FakeAssistantLaunches() { return ReadRecords(kAssistantLaunches); }

std::vector<std::wstring> FakeInstallerEnds() { return ReadRecords(kInstallerEnds); }

void RegisterFakeAssistant(const std::wstring& uninstallKey, const std::wstring& programPath) {
    sys::HKEY key = nullptr;
    const std::wstring path = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + uninstallKey;
    // When the key cannot be created, nothing is written and no error is reported.
    if (sys::RegCreateKeyEx(sys::HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, sys::KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) == 0) {
        sys::RegSetString(key, L"DisplayIcon", programPath);
        sys::RegCloseKey(key);
    }
}

int FakeAssistantMain() {
    const std::wstring& commandLine = sys::GetCommandLine();
    // An argument equal to "-install" at any position makes this run the installer.
    for (const std::wstring& arg : sys::CommandLineToArgv(commandLine)) {
        if (arg == L"-install") return RunInstaller();
    }
    AppendRecord(kAssistantLaunches, commandLine);
    return 0;
}

}  // namespace corvalo_testing
