// Shared pieces of the updater's tests: an installed product in the test's prefix,
// packages built as zip archives, the local update service, a stand-in proxy window
// and a way to run the real update.exe.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/prefix_fixture.h"
#include "testing/update_service.h"

namespace update_test {

inline const std::wstring kProgramFolder = L"C:\\Program Files (x86)\\Quenzel\\Corvalo\\";
inline const std::wstring kMainApp = kProgramFolder + L"Corvalo.exe";
inline const std::wstring kWorkFolder = L"C:\\ProgramData\\Quenzel\\Corvalo\\update\\124";
inline const std::wstring kUpdateCfg = L"C:\\ProgramData\\Quenzel\\Corvalo\\runtime\\updatecfg.ini";
inline const std::wstring kProductKey = L"SOFTWARE\\Wow6432Node\\Quenzel\\Corvalo";
inline const char* kInstalledVersion = "5.0.3.100";  // the version note of every test program

// One archive entry.
struct ZipEntry {
    std::string name;
    std::string bytes;
    unsigned mode = 0644;
    bool link = false;  // a symbolic link whose target is bytes
    unsigned host = 3;  // "version made by" host: 3 Unix (the zip tool), 0 a Windows packer
    unsigned flag = 0;  // general purpose flags: 0x800 says the name is UTF-8
};
std::string BuildZip(const std::vector<ZipEntry>& entries);
std::string ReadHostFile(const std::filesystem::path& path);
std::string Md5Hex(const std::string& bytes);

// The helper program's bytes (for packages: hooks and setup.exe).
std::string MarkerProgramBytes();

// Text of the marker a helper program left (empty when it did not run).
std::string Marker(const std::wstring& programFileName);
// The marker once it holds at least lines lines (programs are started without waiting
// for them); what it holds when the time is up.
std::string AwaitMarker(const std::wstring& programFileName, int lines = 1);

// Every file below a folder with its bytes (relative path with '/').
std::map<std::string, std::string> Snapshot(const std::wstring& folder);
// The names below a folder (relative path with '/'; folders end with '/').
std::set<std::string> NamesBelow(const std::wstring& folder);

// A window of the proxy class that records what reaches it (on a thread of its own).
class ProxyWindow {
public:
    ProxyWindow();
    ~ProxyWindow();
    std::vector<std::pair<unsigned, long>> Progress() const;  // (percentage, speed) of 0x555
    std::vector<std::string> QuitRequests() const;            // WM_COPYDATA 999 texts

private:
    void Loop();
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::pair<unsigned, long>> progress_;
    std::vector<std::string> quit_;
    std::uint32_t threadId_ = 0;
    bool ready_ = false;
    std::condition_variable readyCv_;
};

// A run of update.exe through the shell: its exit code (-1 when it gave none) and what it
// wrote on standard error.
struct ShellRun {
    int code = -1;
    std::string standardError;
};
// The text in single quotes for the shell.
std::string ShellQuoted(const std::string& text);

class UpdaterTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Installs the product: registry key, main program, a few files, logging marker.
    void InstallProduct();
    // A package of the given program files plus check.info / exclude.info and extras.
    std::string Package(const std::map<std::string, std::string>& files, const std::string& checkInfo,
                        const std::string& excludeInfo = "", const std::vector<ZipEntry>& extras = {});
    // Serves the package and makes the service offer it; gives the offer.
    corvalo_testing::UpdateOffer Offer(const std::string& packageBytes, int updatetype = 1,
                                       const std::string& version = "9.0.0.1");

    std::wstring Switches(const std::wstring& mode, const std::wstring& more = L"") const;
    // Runs update.exe with " " + arguments and waits for its end; its exit code.
    int RunUpdater(const std::wstring& arguments, std::chrono::seconds limit = std::chrono::seconds(300));
    // Starts update.exe without waiting; a process handle.
    void* StartUpdater(const std::wstring& arguments, const wchar_t* environment = nullptr);

    // Runs update.exe with " " + arguments through the shell after the shell commands
    // before (each ending in "&& " or "; "), in front of it the command unshare (a mount
    // namespace of the run's own) when given.
    ShellRun RunInShell(const std::wstring& arguments, const std::string& before = "", const std::string& unshare = "");

    // Starts a program with " " + arguments; a process handle (nullptr on failure).
    // environment, when given, replaces the inherited one ("A=1\0B=2\0\0").
    void* StartProgram(const std::wstring& program, const std::wstring& arguments,
                       const wchar_t* environment = nullptr);
    bool HasEnded(void* process, int waitMs = 120000);
    void CloseProgram(void* process);

    // Starts update.exe held at holdAt ("step:entry", where the run waits for the test):
    // true once it holds there, false when it ended or timed out first.
    void* StartHeld(const std::wstring& arguments, const std::string& holdAt);
    bool AwaitHeld(void* process);
    // Lets the held run go on, and waits for its end (the process handle is closed).
    void ResumeAndWait(void* process);
    // Writes bytes into the existing file at the start, the same file (not a new one at its name).
    void WriteInPlace(const std::wstring& path, const std::string& bytes) const;
    // Puts a new file with bytes (and the given mode) at path by renaming it over what is there.
    void RenameOver(const std::wstring& path, const std::string& bytes, unsigned mode = 0755) const;

    bool Exists(const std::wstring& path) const;
    std::string ReadFile(const std::wstring& path) const;
    void WriteFile(const std::wstring& path, const std::string& bytes) const;
    std::vector<std::wstring> LogFiles() const;
    std::string LogText() const;

    corvalo_testing::UpdateService service;
};

}  // namespace update_test
