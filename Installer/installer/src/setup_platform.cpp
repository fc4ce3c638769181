// The System layer's registry, kernel-object, process, window and shell facilities
// as the setup program uses them.
#include "installer/setup_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "sys/file.h"
#include "sys/kernel_object.h"
#include "sys/path.h"
#include "sys/privilege.h"
#include "sys/process.h"
#include "sys/registry.h"
#include "sys/scoped_handle.h"
#include "sys/shell.h"
#include "sys/text.h"

namespace setup::platform {

std::optional<std::uint64_t> FreeFileEntries(const std::wstring& path) {
    // Free inodes: free bytes say nothing of a file system that has run out of entries.
    std::optional<std::filesystem::path> host = sys::ToHostPath(path);
    if (!host) return std::nullopt;
    std::filesystem::path at = *host;
    struct statvfs facts {};
    while (::statvfs(at.c_str(), &facts) != 0) {
        if (!at.has_relative_path()) return std::nullopt;
        at = at.parent_path();
    }
    // Some file systems (btrfs, network ones) keep no count and report no files at all.
    if (facts.f_files == 0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(facts.f_favail);
}

std::string NameTooLong(const std::wstring& path, std::uint64_t* limit) {
    std::optional<std::filesystem::path> host = sys::ToHostPath(path);
    if (!host) return std::string();
    // The names still to be made go on the file system of the nearest existing folder.
    std::filesystem::path at = *host;
    std::error_code ec;
    while (!std::filesystem::is_directory(at, ec) && at.has_relative_path()) at = at.parent_path();
    const long longest = ::pathconf(at.c_str(), _PC_NAME_MAX);
    if (longest < 0) return std::string();  // no limit, or it cannot be asked
    for (const std::filesystem::path& name : *host) {
        if (name.native().size() <= static_cast<std::size_t>(longest)) continue;
        if (limit != nullptr) *limit = static_cast<std::uint64_t>(longest);
        return name.native();
    }
    return std::string();
}

namespace {

// The file in an owned folder whose lock marks the folder as its owner's.
constexpr const char* kOwnerMark = ".owner";
// The file that keeps a folder given up for good when it could not be renamed.
constexpr const char* kKeepMark = "keep";
// The letters mkdtemp puts after the prefix.
constexpr std::size_t kRandomPart = 6;

// Opens the folder's mark (made when missing and asked for, never through a link) and
// locks it without waiting. -1 when it cannot, with errno EAGAIN when another process
// holds the lock. Whoever holds the lock alone may remove the folder, so owner and
// sweeper never both have it.
int LockMark(const std::filesystem::path& folder, bool make) {
    const int fd = ::open((folder / kOwnerMark).c_str(), O_RDWR | (make ? O_CREAT : 0) | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
        const int err = errno == EACCES ? EAGAIN : errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

std::wstring ErrnoText(int err) { return sys::Utf8ToWide(std::generic_category().message(err)); }

// A name Make gives: the prefix and exactly the random part, letters and digits.
bool MadeName(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + kRandomPart || name.compare(0, prefix.size(), prefix) != 0) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// The record beside a numbered file, which names what the file is a copy of.
constexpr const char* kRecordSuffix = ".name";

bool IsNumber(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// True when the folder holds nothing but what an owned folder holds: its mark, files
// named by a number and their records (`marked` tells whether the mark is there). A
// folder of any other content (a copy given a name of its own when it was kept) is
// someone else's, whatever its name.
bool HoldsOnlyNumberedFiles(const std::filesystem::path& folder, bool& marked) {
    marked = false;
    const std::string record = kRecordSuffix;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (it->symlink_status(typeError).type() != std::filesystem::file_type::regular) return false;
        if (name == kOwnerMark) {
            marked = true;
            continue;
        }
        const bool isRecord =
            name.size() > record.size() && name.compare(name.size() - record.size(), record.size(), record) == 0;
        if (!IsNumber(isRecord ? name.substr(0, name.size() - record.size()) : name)) return false;
    }
    return !ec;
}

}  // namespace

bool OwnedTempFolder::Make(const std::wstring& prefix) {
    Release();
    m_failure.clear();
    // A sweep of another process may take a folder in the moment between its making and
    // its lock, as one whose owner ended: then it is made anew.
    const std::wstring temp = sys::GetTempPath();
    const std::optional<std::filesystem::path> tempHost = sys::ToHostPath(temp);
    if (!tempHost) {
        m_failure = L"the temporary folder " + temp + L" is out of reach";
        return false;
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::string pattern = (*tempHost / (sys::WideToUtf8(prefix) + std::string(kRandomPart, 'X'))).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            m_failure = L"no folder could be made in the temporary folder " + temp + L": " + ErrnoText(errno);
            return false;
        }
        const std::filesystem::path host(pattern);
        const std::wstring path = temp + sys::Utf8ToWide(host.filename().string());
        const int fd = LockMark(host, true);
        if (fd < 0 && errno == EAGAIN) continue;
        if (fd < 0) {
            // Not marked, it would stay for ever unless a setup holding the setup lock
            // came by: the folder goes at once, the reason with the caller.
            // It holds the mark at most; removed name by name, as a process out of
            // descriptors could not list it.
            const int err = errno;
            ::unlink((host / kOwnerMark).c_str());
            ::rmdir(host.c_str());
            m_failure = L"the folder " + path + L" could not be marked as this setup's: " + ErrnoText(err);
            return false;
        }
        // The lock must be on the mark that still stands in the folder.
        struct stat locked {
        }, named{};
        if (::fstat(fd, &locked) == 0 && ::lstat((host / kOwnerMark).c_str(), &named) == 0 &&
            locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
            m_path = path;
            m_fd = fd;
            return true;
        }
        ::close(fd);
    }
    m_failure = L"each folder made for them in " + temp + L" was taken by another setup";
    return false;
}

OwnedTempFolder& OwnedTempFolder::operator=(OwnedTempFolder&& other) noexcept {
    if (this == &other) return *this;
    Release();
    m_path = std::move(other.m_path);
    m_failure = std::move(other.m_failure);
    m_fd = std::exchange(other.m_fd, -1);
    other.m_path.clear();
    return *this;
}

void OwnedTempFolder::Release() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}

std::wstring OwnedTempFolder::Disown(const std::wstring& suffix) {
    if (m_path.empty()) return std::wstring();
    std::wstring kept = m_path;
    const std::optional<std::filesystem::path> host = sys::ToHostPath(m_path);
    if (host) {
        // Renamed while the mark is still held, so no sweep takes it in between.
        std::filesystem::path renamed = *host;
        renamed += sys::WideToUtf8(suffix);
        std::error_code ec;
        if (!std::filesystem::exists(renamed, ec) && !ec) std::filesystem::rename(*host, renamed, ec);
        if (!ec && !std::filesystem::exists(*host, ec)) {
            kept = m_path + suffix;
            ::unlink((renamed / kOwnerMark).c_str());  // nothing to mark any more
        } else {
            // Marked as kept instead. Where even that mark cannot be made, the names the
            // caller gave the files it keeps (no longer bare numbers) keep it from the sweep.
            const int keep = ::open((*host / kKeepMark).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (keep >= 0) ::close(keep);
        }
    }
    Release();
    return kept;
}

bool OwnedTempFolder::IsMarkIn(int folderFd) const {
    struct stat held {
    }, there{};
    return m_fd >= 0 && folderFd >= 0 && ::fstat(m_fd, &held) == 0 &&
           ::fstatat(folderFd, kOwnerMark, &there, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == there.st_dev &&
           held.st_ino == there.st_ino;
}

bool OwnedTempFolder::Unmark(int folderFd) { return IsMarkIn(folderFd) && ::unlinkat(folderFd, kOwnerMark, 0) == 0; }

std::vector<std::wstring> RemoveEndedOwnersFolders(const std::wstring& prefix, bool removeUnmarked) {
    return TakeEndedOwnersFolders(prefix, removeUnmarked, nullptr);
}

std::vector<std::wstring> TakeEndedOwnersFolders(const std::wstring& prefix, bool removeUnmarked,
                                                 const std::function<void(OwnedTempFolder&)>& take) {
    std::vector<std::wstring> removed;
    const std::wstring temp = sys::GetTempPath();
    const std::optional<std::filesystem::path> host = sys::ToHostPath(temp);
    if (!host) return removed;
    const std::string start = sys::WideToUtf8(prefix);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(*host, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (!MadeName(name, start) || it->symlink_status(typeError).type() != std::filesystem::file_type::directory)
            continue;
        bool marked = false;
        if (!HoldsOnlyNumberedFiles(it->path(), marked)) continue;
        int fd = -1;
        if (marked) {
            fd = LockMark(it->path(), false);
            if (fd < 0) continue;  // its owner lives (or the mark went meanwhile: looked at next time)
        } else if (!removeUnmarked) {
            continue;  // perhaps made this moment, its mark still to come
        }
        const std::wstring path = temp + sys::Utf8ToWide(name);
        if (take && fd >= 0) {
            OwnedTempFolder folder;
            folder.m_path = path;
            folder.m_fd = std::exchange(fd, -1);
            take(folder);
            if (folder.Path() != path) continue;
            fd = std::exchange(folder.m_fd, -1);
        }
        std::error_code removeError;
        std::filesystem::remove_all(it->path(), removeError);
        if (!std::filesystem::exists(it->path(), removeError)) removed.push_back(path);
        if (fd >= 0) ::close(fd);
    }
    return removed;
}

std::optional<std::wstring> ReadHklmString(const std::wstring& key, const std::wstring& value, std::size_t maxChars) {
    sys::ScopedKey h;
    if (sys::RegOpenKeyEx(sys::HKEY_LOCAL_MACHINE, key.c_str(), 0, sys::KEY_READ, h.Receive()) != sys::ERROR_SUCCESS)
        return std::nullopt;
    std::wstring text;
    // The caller's buffer holds maxChars UTF-16 units and the terminator.
    sys::LONG rc = sys::RegQueryString(h.get(), value.c_str(), &text, static_cast<sys::DWORD>((maxChars + 1) * 2));
    if (rc != sys::ERROR_SUCCESS) return std::nullopt;
    return text;
}

bool HklmKeyExists(const std::wstring& key) {
    sys::ScopedKey h;
    return sys::RegOpenKeyEx(sys::HKEY_LOCAL_MACHINE, key.c_str(), 0, sys::KEY_READ, h.Receive()) == sys::ERROR_SUCCESS;
}

std::vector<std::wstring> EnumHklmSubkeys(const std::wstring& key) {
    std::vector<std::wstring> names;
    sys::ScopedKey h;
    if (sys::RegOpenKeyEx(sys::HKEY_LOCAL_MACHINE, key.c_str(), 0, sys::KEY_READ, h.Receive()) != sys::ERROR_SUCCESS)
        return names;
    std::wstring name;
    for (sys::DWORD i = 0; sys::RegEnumKeyName(h.get(), i, &name) == sys::ERROR_SUCCESS; ++i) names.push_back(name);
    return names;
}

bool WriteHklmString(const std::wstring& key, const std::wstring& value, const std::wstring& data) {
    sys::ScopedKey h;
    if (sys::RegCreateKeyEx(sys::HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, sys::KEY_ALL_ACCESS, nullptr,
                            h.Receive(), nullptr) != sys::ERROR_SUCCESS)
        return false;
    return sys::RegSetString(h.get(), value.c_str(), data) == sys::ERROR_SUCCESS;
}

MutexHandle CreateNamedMutex(const std::wstring& name, bool& alreadyExisted) {
    alreadyExisted = false;
    sys::HANDLE handle = sys::CreateMutex(nullptr, 0, name.c_str());
    if (handle == nullptr) return nullptr;
    alreadyExisted = sys::GetLastError() == sys::ERROR_ALREADY_EXISTS;
    return MutexHandle(handle, [](void* h) { sys::CloseHandle(h); });
}

bool NamedMutexExists(const std::wstring& name) {
    const sys::ScopedHandle mutex(sys::OpenMutex(sys::MUTEX_ALL_ACCESS, 0, name.c_str()));
    if (mutex) return true;
    // Only "there is no such object" means absent. A look-up that could not be made (the
    // prefix's table of objects held too long by another process) says nothing either
    // way, so it counts as present and the caller's next check decides.
    return sys::GetLastError() != sys::ERROR_FILE_NOT_FOUND;
}

bool IsProcessRunning(const std::wstring& imagePathOrName, bool byPath) {
    return byPath ? !sys::FindProcessesByPath(imagePathOrName).empty()
                  : !sys::FindProcessesByName(imagePathOrName).empty();
}

namespace {
bool Started(sys::BOOL ok, sys::PROCESS_INFORMATION& pi, bool wait) {
    if (!ok) return false;
    const sys::ScopedHandle process(pi.hProcess);
    const sys::ScopedHandle thread(pi.hThread);
    if (wait) sys::WaitForSingleObject(process.get(), sys::INFINITE);
    return true;
}
}  // namespace

bool StartProcess(const std::wstring& commandLine, const std::wstring& workDir, bool hidden, bool wait) {
    sys::STARTUPINFO si;
    if (hidden) {
        si.dwFlags = sys::STARTF_USESHOWWINDOW;
        si.wShowWindow = sys::SW_HIDE;
    }
    sys::PROCESS_INFORMATION pi;
    return Started(sys::CreateProcess(nullptr, commandLine.c_str(), nullptr, nullptr, 0, 0, nullptr,
                                      workDir.empty() ? nullptr : workDir.c_str(), &si, &pi),
                   pi, wait);
}

bool StartProcessAtMediumIntegrity(const std::wstring& commandLine, const std::wstring& workDir) {
    sys::STARTUPINFO si;
    sys::PROCESS_INFORMATION pi;
    return Started(sys::CreateProcessAtMediumIntegrity(nullptr, commandLine.c_str(),
                                                       workDir.empty() ? nullptr : workDir.c_str(), &si, &pi),
                   pi, false);
}

bool ShellOpen(const std::wstring& file, const std::wstring& parameters, const std::wstring& workDir, bool hidden) {
    sys::HINSTANCE result =
        sys::ShellExecute(sys::HWND{}, L"open", file.c_str(), parameters.empty() ? nullptr : parameters.c_str(),
                          workDir.empty() ? nullptr : workDir.c_str(), hidden ? sys::SW_HIDE : sys::SW_SHOWNORMAL);
    return reinterpret_cast<std::intptr_t>(result) > 32;
}

namespace {
// A process's id names it while it is this one's parent: when it ends, this process passes
// to another parent at once, before its id can be given to a new process.
bool IsParent(unsigned long processId) { return processId > 1 && static_cast<unsigned long>(::getppid()) == processId; }
}  // namespace

unsigned long ParentProcessId() { return static_cast<unsigned long>(::getppid()); }

bool IsParentsRunningImage(unsigned long processId, const std::wstring& file) {
    if (!IsParent(processId)) return false;
    const std::wstring image = sys::GetProcessImagePath(static_cast<sys::DWORD>(processId));
    if (image.empty() || sys::ToLower(sys::GetFullPathName(image)) != sys::ToLower(sys::GetFullPathName(file)))
        return false;
    // The running image is the file /proc shows for the process, even once its name has
    // gone; the name must still stand for that very file.
    const std::optional<std::filesystem::path> host = sys::ToHostPath(file);
    const std::string running = "/proc/" + std::to_string(processId) + "/exe";
    struct stat runningFile {};
    struct stat namedFile {};
    if (!host || ::stat(running.c_str(), &runningFile) != 0 || ::lstat(host->c_str(), &namedFile) != 0) return false;
    return S_ISREG(namedFile.st_mode) && runningFile.st_dev == namedFile.st_dev &&
           runningFile.st_ino == namedFile.st_ino && IsParent(processId);
}

bool TerminateFirstProcess(const std::wstring& imagePathOrName, bool byPath, unsigned waitMs, unsigned long spared) {
    std::vector<sys::ProcessEntry> found =
        byPath ? sys::FindProcessesByPath(imagePathOrName) : sys::FindProcessesByName(imagePathOrName);
    for (const sys::ProcessEntry& entry : found) {
        if (spared != 0 && entry.processId == spared && IsParent(spared)) continue;
        const sys::ScopedHandle process(sys::OpenProcess(sys::PROCESS_ALL_ACCESS, 0, entry.processId));
        if (!process) continue;  // passed over, as one that cannot be opened
        sys::TerminateProcess(process.get(), 0);
        sys::WaitForSingleObject(process.get(), waitMs);
        return true;
    }
    return false;
}

PrivilegeStep EnableDebugPrivilege() {
    sys::ScopedHandle token;
    if (!sys::OpenProcessToken(sys::GetCurrentProcess(), sys::TOKEN_ADJUST_PRIVILEGES | sys::TOKEN_QUERY,
                               token.Receive()))
        return PrivilegeStep::openToken;
    sys::TOKEN_PRIVILEGES tkp;
    if (!sys::LookupPrivilegeValue(nullptr, sys::SE_DEBUG_NAME, &tkp.Privileges[0].Luid)) return PrivilegeStep::lookup;
    tkp.PrivilegeCount = 1;
    tkp.Privileges[0].Attributes = sys::SE_PRIVILEGE_ENABLED;
    if (sys::AdjustTokenPrivileges(token.get(), 0, &tkp, 0, nullptr, nullptr) == 0) return PrivilegeStep::adjust;
    return PrivilegeStep::none;
}

bool IsElevated() {
    return sys::GetProcessIntegrityLevel(sys::GetCurrentProcess()) >= sys::SECURITY_MANDATORY_HIGH_RID;
}

void ExitProcess(int exitCode) {
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

void ShChangeNotify(long event, const std::wstring& path) {
    sys::SHChangeNotify(static_cast<sys::LONG>(event), sys::SHCNF_PATHW | sys::SHCNF_FLUSH,
                        path.empty() ? nullptr : path.c_str(), nullptr);
}

bool ShellPinVerb(const std::wstring& verb, const std::wstring& file) {
    // A script names the verb: nothing but pinning may be asked of the shell this way.
    if (!sys::IsPinVerb(verb)) return false;
    sys::HINSTANCE result = sys::ShellExecute(sys::HWND{}, verb.c_str(), file.c_str(), nullptr, nullptr, sys::SW_SHOW);
    return reinterpret_cast<std::intptr_t>(result) > 32;
}

}  // namespace setup::platform
