/*
 * Drives update.exe end to end for the tests: it builds zip packages in memory, offers them
 * through the test's update service, starts the updater directly, through a shell or held at a
 * named point, and reads back what the run left behind. SetUp must come first: it points the
 * updater's check and report hosts at the service through environment variables that every later
 * child inherits, then installs the product the updater is meant to change. A test typically calls
 * Package, then Offer, then RunUpdater or RunInShell, and checks the results with Snapshot,
 * Marker, ReadFile and LogText. TearDown ends any program still running from under prefix() before
 * the base class tears down.
 */
#include "update_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "hesper/CStrOperation.h"
#include "sys/file.h"
#include "sys/kernel_object.h"
#include "sys/path.h"
#include "sys/process.h"
#include "sys/registry.h"
#include "sys/text.h"
#include "testing/wait.h"

namespace fs = std::filesystem;

namespace update_test {

// A missing or unreadable file yields an empty string, because nothing is copied from the failed
// stream.
std::string ReadHostFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string Md5Hex(const std::string& bytes) { return CStrOperation::GetMD5(bytes); }

// minizip writes only to a named file, so the archive is built in a mkstemp file and read back
// into memory, and that file is then unlinked.
std::string BuildZip(const std::vector<ZipEntry>& entries) {
    char name[] = "/tmp/update-test-zip-XXXXXX";
    const int fd = ::mkstemp(name);
    // Only the generated name is needed; zipOpen64 reopens the file by that name.
    EXPECT_GE(fd, 0);
    ::close(fd);
    zipFile zip = zipOpen64(name, APPEND_STATUS_CREATE);
    EXPECT_NE(zip, nullptr);
    for (const ZipEntry& e : entries) {
        zip_fileinfo info{};
        // A link entry is stored as a symlink, a name ending in "/" as a directory, and anything
        // else as a regular file with e.mode.
        const unsigned type = e.link ? S_IFLNK : (e.name.ends_with("/") ? S_IFDIR : S_IFREG);
        // The Unix type and mode sit in the upper 16 bits: a regular 0644 file gives
        // (0100000|0644) << 16, and a link always gets 0777.
        info.external_fa = static_cast<uLong>(type | (e.link ? 0777 : e.mode)) << 16;
        // Made by Unix (3) unless asked, so the mode bits in the external attributes count.
        EXPECT_EQ(zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                          Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                          nullptr, 0, (e.host << 8) | 20, e.flag, 0),
                  ZIP_OK);
        // An entry with empty bytes is still added, just with no data.
        if (!e.bytes.empty()) zipWriteInFileInZip(zip, e.bytes.data(), static_cast<unsigned>(e.bytes.size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
    // This read has to come after zipClose, which writes the central directory; read earlier, the
    // archive would be incomplete.
    std::string bytes = ReadHostFile(name);
    ::unlink(name);
    return bytes;
}

std::string MarkerProgramBytes() { return ReadHostFile(corvalo_testing::HelperPath("helper_marker")); }

// An unmappable path and a marker that was never written both give "", so tests use "" to mean the
// program never wrote its marker.
std::string Marker(const std::wstring& programFileName) {
    auto host = sys::ToHostPath(L"C:\\markers\\" + programFileName + L".txt");
    return host ? ReadHostFile(*host) : std::string();
}

// Counts newline characters, so "a\nb" holds only one line until the trailing newline arrives. On
// timeout it returns whatever it read last.
std::string AwaitMarker(const std::wstring& programFileName, int lines) {
    std::string text;
    corvalo_testing::WaitUntil(
        [&] {
            text = Marker(programFileName);
            return std::count(text.begin(), text.end(), '\n') >= lines;
        },
        std::chrono::seconds(120));
    return text;
}

// Keys are paths relative to the folder; directories get a trailing "/" and an empty value, so an
// empty folder still shows up. A folder that is missing or cannot be opened gives an empty map,
// since the iterator built with ec then equals the end iterator.
std::map<std::string, std::string> Snapshot(const std::wstring& folder) {
    std::map<std::string, std::string> files;
    auto host = sys::ToHostPath(folder);
    if (!host) return files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(*host, ec); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_regular_file()) files[fs::relative(it->path(), *host).generic_string()] = ReadHostFile(it->path());
        if (it->is_directory()) files[fs::relative(it->path(), *host).generic_string() + "/"] = "";
    }
    return files;
}

// These are the keys of Snapshot: the same entries without their contents.
std::set<std::string> NamesBelow(const std::wstring& folder) {
    std::set<std::string> names;
    for (const auto& entry : Snapshot(folder)) names.insert(entry.first);
    return names;
}

// ---- UpdaterTest ----

void UpdaterTest::SetUp() {
    // The environment must be set before any updater starts, because each child inherits it. Host
    // index 0 gets the service's language-zero URL and index 1 its plain URL, for both checks and
    // reports.
    corvalo_testing::PrefixTest::SetUp();
    const std::string base = service.BaseUrl();
    const std::string baseZero = service.BaseUrlLanguageZero();
    ::setenv("CORVALO_UPDATE_CHECK_HOST_0", baseZero.c_str(), 1);
    ::setenv("CORVALO_UPDATE_CHECK_HOST_1", base.c_str(), 1);
    ::setenv("CORVALO_UPDATE_REPORT_HOST_0", baseZero.c_str(), 1);
    ::setenv("CORVALO_UPDATE_REPORT_HOST_1", base.c_str(), 1);
    ::setenv("CORVALO_UPDATE_WAIT_PERCENT", "1", 1);
    InstallProduct();
}

// rfind(prefix, 0) == 0 is a starts-with test, so only programs whose image path lies under
// prefix() are ended. Each is given up to 120 s to go.
void UpdaterTest::TearDown() {
    // Programs a test left running (a sleeping main program or setup) end with the test.
    auto root = sys::ToHostPath(L"C:\\");
    for (const auto& p : sys::EnumerateProcesses()) {
        auto host = sys::ToHostPath(p.imagePath);
        if (!host || !root || host->string().rfind(prefix().string(), 0) != 0) continue;
        if (sys::HANDLE h = sys::OpenProcess(sys::PROCESS_TERMINATE, 0, p.processId)) {
            sys::TerminateProcess(h, 0);
            sys::WaitForSingleObject(h, 120000);
            sys::CloseHandle(h);
        }
    }
    corvalo_testing::PrefixTest::TearDown();
}

// A failed ASSERT here returns early, leaving the install partial. The main program is a copy of
// helper_marker, and the seed files give tests known old contents such as "old a".
void UpdaterTest::InstallProduct() {
    sys::HKEY key = nullptr;
    ASSERT_EQ(sys::RegCreateKeyEx(sys::HKEY_LOCAL_MACHINE, kProductKey.c_str(), 0, nullptr, 0, sys::KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
              0);
    sys::RegSetString(key, L"AppInstallPath", kMainApp);
    sys::RegCloseKey(key);
    ASSERT_TRUE(sys::CreateDirectories(kProgramFolder + L"sub"));
    ASSERT_TRUE(sys::CopyFile(sys::ToWindowsPath(corvalo_testing::HelperPath("helper_marker")), kMainApp, false));
    WriteFile(kProgramFolder + L"a.txt", "old a");
    WriteFile(kProgramFolder + L"sub\\b.txt", "old b");
    WriteFile(kProgramFolder + L"keep.cfg", "user settings");
    WriteFile(kProgramFolder + L"Velmo.dll", "");
}

// Files come first in map order (sorted by name), then check.info, then exclude.info only if it is
// non-empty, then extras in the order given.
std::string UpdaterTest::Package(const std::map<std::string, std::string>& files, const std::string& checkInfo,
                                 const std::string& excludeInfo, const std::vector<ZipEntry>& extras) {
    std::vector<ZipEntry> entries;
    for (const auto& [name, bytes] : files) entries.push_back({name, bytes});
    entries.push_back({"check.info", checkInfo});
    if (!excludeInfo.empty()) entries.push_back({"exclude.info", excludeInfo});
    for (const auto& e : extras) entries.push_back(e);
    return BuildZip(entries);
}

// The MD5 is taken over exactly the bytes served, so the offer's checksum matches the package. The
// offer is returned so tests can compare it with OfferXml.
corvalo_testing::UpdateOffer UpdaterTest::Offer(const std::string& packageBytes, int updatetype,
                                                const std::string& version) {
    corvalo_testing::UpdateOffer offer;
    offer.version = version;
    offer.md5 = Md5Hex(packageBytes);
    offer.packageUrl = service.AddPackage("/pkg/update_" + version + ".zip", packageBytes);
    offer.updatetype = updatetype;
    service.OfferUpdate(offer);
    return offer;
}

// Switches(L"/silent") gives "/silent;/productname=Corvalo;...;/path=<kWorkFolder>;/lang=1".
// `more` is appended as is, so it must begin with ";".
std::wstring UpdaterTest::Switches(const std::wstring& mode, const std::wstring& more) const {
    return mode + L";/productname=Corvalo;/applicationid=126;/companyname=Quenzel;/updateid=124;/path=" + kWorkFolder +
           L";/lang=1" + more;
}

void* UpdaterTest::StartUpdater(const std::wstring& arguments, const wchar_t* environment) {
    return StartProgram(sys::ToWindowsPath(UPDATE_EXE_PATH), arguments, environment);
}

bool UpdaterTest::HasEnded(void* process, int waitMs) {
    return sys::WaitForSingleObject(process, static_cast<sys::DWORD>(waitMs)) == sys::WAIT_OBJECT_0;
}

// A null handle is ignored. A program that is still running is ended and waited on for up to 120
// s, and the handle is closed in every case.
void UpdaterTest::CloseProgram(void* process) {
    if (process == nullptr) return;
    if (!HasEnded(process, 0)) {
        sys::TerminateProcess(process, 0);
        sys::WaitForSingleObject(process, 120000);
    }
    sys::CloseHandle(process);
}

// The command line is the arguments behind one leading space, the same form RunInShell passes in
// CORVALO_CMDLINE. Only the thread handle is closed; the caller owns the returned process handle.
void* UpdaterTest::StartProgram(const std::wstring& program, const std::wstring& arguments,
                                const wchar_t* environment) {
    const std::wstring commandLine = L" " + arguments;
    sys::STARTUPINFO si;
    sys::PROCESS_INFORMATION pi;
    if (!sys::CreateProcess(program.c_str(), commandLine.c_str(), nullptr, nullptr, 0, 0, environment, nullptr, &si,
                            &pi)) {
        ADD_FAILURE() << "cannot start " << sys::WideToUtf8(program);
        return nullptr;
    }
    sys::CloseHandle(pi.hThread);
    return pi.hProcess;
}

// Returns -1 when the updater cannot be started. A limit of 90 s becomes a 90000 ms wait; on
// timeout the failure is recorded and the exit code is still read.
int UpdaterTest::RunUpdater(const std::wstring& arguments, std::chrono::seconds limit) {
    sys::HANDLE process = StartUpdater(arguments);
    if (process == nullptr) return -1;
    const auto ms = static_cast<sys::DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
    EXPECT_EQ(sys::WaitForSingleObject(process, ms), sys::WAIT_OBJECT_0) << "update.exe did not end";
    sys::DWORD code = 0;
    sys::GetExitCodeProcess(process, &code);
    sys::CloseHandle(process);
    return static_cast<int>(code);
}

// POSIX single quoting: each ' becomes '\'' so the shell rejoins the pieces, and "it's" becomes
// 'it'\''s'.
std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Going through sh lets the run's standard error land in a file and its exit status be echoed to
// another. The arguments travel in CORVALO_CMDLINE, and `before` is prepended verbatim to the
// script. The old code file is removed first, so a run that never reaches echo reads as -1 rather
// than a stale code.
ShellRun UpdaterTest::RunInShell(const std::wstring& arguments, const std::string& before, const std::string& unshare) {
    const std::string code = sys::ToHostPath(L"C:\\shell-run.code")->string();
    const std::string errors = sys::ToHostPath(L"C:\\shell-run.err")->string();
    std::filesystem::remove(code);
    const std::string script = before + "CORVALO_CMDLINE=" + ShellQuoted(" " + sys::WideToUtf8(arguments)) + " " +
                               ShellQuoted(UPDATE_EXE_PATH) + " >/dev/null 2>" + ShellQuoted(errors) + "; echo $? >" +
                               ShellQuoted(code);
    std::system(((unshare.empty() ? std::string() : unshare + " ") + "sh -c " + ShellQuoted(script)).c_str());
    ShellRun run;
    const std::string codeText = ReadHostFile(code);
    run.code = codeText.empty() ? -1 : std::atoi(codeText.c_str());
    run.standardError = ReadHostFile(errors);
    return run;
}

namespace {
// StartHeld and AwaitHeld share this signal file.
const std::wstring kHeldSignal = L"C:\\held-here.signal";
}

// The old FIFO and signal are removed so AwaitHeld cannot see a stale signal. The hold variables
// are set only around the start, so that child inherits them and later starts do not.
void* UpdaterTest::StartHeld(const std::wstring& arguments, const std::string& holdAt) {
    const std::filesystem::path fifo = prefix() / "resume.fifo";
    std::filesystem::remove(fifo);
    sys::DeleteFile(kHeldSignal);
    if (::mkfifo(fifo.c_str(), 0600) != 0) return nullptr;
    ::setenv("CORVALO_UPDATE_HOLD_AT", holdAt.c_str(), 1);
    ::setenv("CORVALO_UPDATE_HOLD_SIGNAL", sys::WideToUtf8(kHeldSignal).c_str(), 1);
    ::setenv("CORVALO_UPDATE_HOLD_RESUME", fifo.c_str(), 1);
    void* process = StartUpdater(arguments);
    for (const char* name : {"CORVALO_UPDATE_HOLD_AT", "CORVALO_UPDATE_HOLD_SIGNAL", "CORVALO_UPDATE_HOLD_RESUME"})
        ::unsetenv(name);
    return process;
}

// Busy-waits, with each HasEnded taking 5 ms. The result depends only on the signal, so a run that
// ended without holding returns false.
bool UpdaterTest::AwaitHeld(void* process) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (!Exists(kHeldSignal) && !HasEnded(process, 5) && std::chrono::steady_clock::now() < limit) {
    }
    return Exists(kHeldSignal);
}

void UpdaterTest::ResumeAndWait(void* process) {
    const std::filesystem::path fifo = prefix() / "resume.fifo";
    // The run opens the FIFO just after it signalled: wait for that reader, as long as a
    // loaded machine may need and no longer (a run that never opens it fails the test).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    int fd = -1;
    while (fd < 0 && !HasEnded(process, 0) && std::chrono::steady_clock::now() < limit) {
        // A non-blocking open for writing fails until the run has the FIFO open for reading, hence
        // the retry every 2 ms.
        fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Closing the write end at once gives the reader end-of-file, which is what lets the held run
    // go on.
    if (fd >= 0) ::close(fd);
    const bool ended = HasEnded(process, fd >= 0 ? 240000 : 0);
    EXPECT_TRUE(ended) << (fd >= 0 ? "update.exe did not end" : "the held update.exe never waited to be resumed");
    // A run that did not end is not left behind by the test.
    if (!ended) sys::TerminateProcess(process, 1);
    sys::CloseHandle(process);
}

// Writes from offset 0 into the same inode without truncating: "abcdef" overwritten with "XY"
// reads "XYcdef". The file must already exist, since there is no O_CREAT.
void UpdaterTest::WriteInPlace(const std::wstring& path, const std::string& bytes) const {
    const auto host = sys::ToHostPath(path);
    const int fd = host ? ::open(host->c_str(), O_WRONLY | O_CLOEXEC) : -1;
    ASSERT_GE(fd, 0) << sys::WideToUtf8(path);
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// The new bytes are written and given their mode under a sibling name, then renamed over the path.
// The name then points at a new inode, while anyone holding the old file keeps it.
void UpdaterTest::RenameOver(const std::wstring& path, const std::string& bytes, unsigned mode) const {
    const auto host = sys::ToHostPath(path);
    ASSERT_TRUE(host);
    const std::filesystem::path other = host->parent_path() / ".other";
    {
        std::ofstream out(other, std::ios::binary);
        out << bytes;
    }
    ASSERT_EQ(::chmod(other.c_str(), mode), 0);
    std::filesystem::rename(other, *host);
}

bool UpdaterTest::Exists(const std::wstring& path) const { return sys::PathExists(path); }

// A missing file reads as "", the same as an empty one.
std::string UpdaterTest::ReadFile(const std::wstring& path) const { return sys::ReadFile(path).value_or(""); }

void UpdaterTest::WriteFile(const std::wstring& path, const std::string& bytes) const {
    sys::CreateDirectories(sys::PathParent(path));
    ASSERT_TRUE(sys::WriteFile(path, bytes));
}

std::vector<std::wstring> UpdaterTest::LogFiles() const {
    std::vector<std::wstring> names;
    // Matches only log(*).log files directly in the work folder, in the order FindFiles returns
    // them.
    for (const auto& f : sys::FindFiles(kWorkFolder + L"\\log(*).log")) names.push_back(f.name);
    return names;
}

std::string UpdaterTest::LogText() const {
    std::string text;
    // Log texts are joined with no separator between them.
    for (const auto& name : LogFiles()) text += ReadFile(kWorkFolder + L"\\" + name);
    return text;
}

}  // namespace update_test
