// Registered window messages: one table per prefix (run/window_messages, one name per
// line, line i is message 0xC000 + i), read and extended under an exclusive file lock so
// that every process of the prefix gets the same number for the same name.
//
// Any process of the prefix can reach the table, so it is outside input: it is opened
// without blocking, taken only as a regular file of bounded size, and its lock is waited
// for a bounded time. A name that cannot be registered gives 0, as on Windows, and the
// caller goes on without it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "internal.h"
#include "sys/debug.h"
#include "sys/prefix.h"
#include "sys/text.h"
#include "window_internal.h"

namespace sys {
namespace {

constexpr UINT kFirstRegistered = 0xC000;
constexpr UINT kLastRegistered = 0xFFFF;
// Far above a full table of names of ordinary length.
constexpr off_t kMaxTableBytes = 16 << 20;

// An open file held under an exclusive lock of its open file description (so threads
// of one process exclude each other too); closing releases it.
struct FileLock {
    int fd;
    explicit FileLock(int f) : fd(f) {}
    ~FileLock() {
        if (fd >= 0) ::close(fd);
    }
    bool Lock(std::chrono::milliseconds limit) { return internal::LockWithin(fd, F_WRLCK, 0, 0, limit); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
};

// At most `limit` bytes, however the file grows meanwhile.
std::string ReadAll(int fd, std::size_t limit) {
    std::string data;
    char buffer[8192];
    ::lseek(fd, 0, SEEK_SET);
    while (data.size() < limit) {
        ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - data.size()));
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

UINT LookUpOrAdd(const std::wstring& name, const std::wstring& lowered) {
    auto path = PrefixRunDir() / "window_messages";
    FileLock file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        OutputDebugString(L"window layer: run/window_messages is not a regular file; \"" + name + L"\" not registered");
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    if (st.st_size == 0) detail::GiveToPrefixOwner(path);
    if (!file.Lock(internal::kSharedLockWaitLimit)) {
        const bool timedOut = errno == ETIMEDOUT;
        OutputDebugString((timedOut ? L"window layer: run/window_messages stayed locked by another process; \""
                                    : L"window layer: run/window_messages cannot be locked; \"") +
                          name + L"\" not registered");
        SetLastError(timedOut ? ERROR_TIMEOUT : ERROR_ACCESS_DENIED);
        return 0;
    }
    // Read under the lock, and never more than any table of names needs: a table that
    // grew past that (a writer that ignores the lock) is left as it is.
    std::string data = ReadAll(file.fd, static_cast<std::size_t>(kMaxTableBytes) + 1);
    if (data.size() > static_cast<std::size_t>(kMaxTableBytes)) {
        OutputDebugString(L"window layer: run/window_messages is larger than any table of names; \"" + name +
                          L"\" not registered");
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    // A line without its newline was cut short by a writer that died: nobody got its number.
    auto complete = data.rfind('\n');
    std::size_t keep = complete == std::string::npos ? 0 : complete + 1;
    if (keep != data.size()) {
        if (::ftruncate(file.fd, static_cast<off_t>(keep)) != 0) return 0;
        data.resize(keep);
    }
    UINT number = kFirstRegistered;
    std::size_t start = 0;
    while (start < data.size()) {
        auto end = data.find('\n', start);
        if (ToLower(Utf8ToWide(std::string_view(data).substr(start, end - start))) == lowered) return number;
        ++number;
        start = end + 1;
    }
    if (number > kLastRegistered) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    std::string line = WideToUtf8(name) + "\n";
    if (::pwrite(file.fd, line.data(), line.size(), static_cast<off_t>(data.size())) !=
        static_cast<ssize_t>(line.size())) {
        if (::ftruncate(file.fd, static_cast<off_t>(data.size())) != 0) {
            // The torn line is dropped by the next reader.
        }
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    return number;
}

}  // namespace

UINT RegisterWindowMessageW(const wchar_t* name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring text = name;
    if (text.find(L'\n') != std::wstring::npos || text.find(L'\r') != std::wstring::npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Numbers never change once given, so each process asks the table once per name; the
    // key holds the prefix so that a process pointed at another prefix asks again.
    static std::mutex mutex;
    static std::map<std::wstring, UINT> cache;
    std::wstring lowered = ToLower(text);
    std::wstring key = PrefixRoot().wstring() + L'\n' + lowered;
    std::lock_guard lock(mutex);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    UINT number = LookUpOrAdd(text, lowered);
    if (number) cache.emplace(std::move(key), number);
    return number;
}

}  // namespace sys
