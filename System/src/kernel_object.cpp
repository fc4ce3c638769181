#include "sys/kernel_object.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "internal.h"
#include "invoking_user.h"
#include "handle_table.h"
#include "kernel_handles.h"
#include "sys/debug.h"
#include "sys/prefix.h"
#include "sys/text.h"

namespace fs = std::filesystem;

namespace sys {
namespace internal {

DWORD KernelObject::Wait(DWORD) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

namespace {
long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

Deadline::Deadline(DWORD timeoutMs) : infinite_(timeoutMs == INFINITE), end_(NowMs() + timeoutMs) {}
bool Deadline::Expired() const { return !infinite_ && NowMs() >= end_; }
int Deadline::RemainingMs() const {
    if (infinite_) return -1;
    long long left = end_ - NowMs();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

bool LockWithin(int fd, short type, off_t start, off_t length, std::chrono::milliseconds limit) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    while (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EACCES) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            errno = ETIMEDOUT;
            return false;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return true;
}

namespace {
HandleTable<KernelObject>& Table() {
    static auto* table = new HandleTable<KernelObject>(0x10000);
    return *table;
}
}  // namespace

HANDLE InsertHandle(KernelObjectPtr object) { return reinterpret_cast<HANDLE>(Table().Insert(std::move(object))); }

KernelObjectPtr LookupHandle(HANDLE handle) { return Table().Find(reinterpret_cast<std::uintptr_t>(handle)); }

}  // namespace internal

namespace {

using internal::Deadline;
using internal::KernelObject;

// ---- Files of named objects in run/ ----
//
// Each process keeps one open file description per named object it uses. Byte 0 of
// the file carries a shared "holder" lock for as long as the process holds a handle; a
// mutex's owner also holds an exclusive lock on byte 1. The locks are open-file-
// description locks, so they go away with the process however it ends. Creating,
// opening and the last close run under run/.objects.lock, so "does anybody hold it"
// and "remove it" never race.

constexpr off_t kHolderByte = 0;
constexpr off_t kOwnerByte = 1;

// Any process of the prefix can open these files, and a lock one of them never lets go
// would otherwise stop every create, open and close of a named object in the prefix
// (and with them every program's start): waits are bounded.
bool OfdLock(int fd, short type, off_t offset, bool wait) {
    return internal::LockWithin(
        fd, type, offset, 1,
        wait ? std::chrono::milliseconds(internal::kSharedLockWaitLimit) : std::chrono::milliseconds(0));
}

std::uint64_t Fnv1a(const std::string& s) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// "Local\X" is the session's own namespace, the one a plain "X" names too; "Global\X"
// stays a name of its own.
std::wstring ObjectName(const wchar_t* name) {
    std::wstring n = name;
    return n.rfind(L"Local\\", 0) == 0 ? n.substr(6) : n;
}

// A file name for the object: readable for plain names, a digest for very long ones.
std::string ObjectFileName(const char* kind, const std::wstring& name) {
    std::string utf8 = WideToUtf8(ObjectName(name.c_str()));
    std::string enc;
    for (unsigned char c : utf8) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '{' || c == '}' || c == '.') {
            enc += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            enc += buf;
        }
    }
    if (enc.size() > 180) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "#%016llx", static_cast<unsigned long long>(Fnv1a(utf8)));
        enc = enc.substr(0, 160) + buf;
    }
    return std::string(kind) + "." + enc;
}

// Serialises create / open / last close of named objects among all processes.
class RunDirLock {
public:
    explicit RunDirLock(const fs::path& runDir) {
        fs::path p = runDir / ".objects.lock";
        fd_ = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
        if (fd_ < 0) return;
        struct stat st {};
        if (::fstat(fd_, &st) == 0 && st.st_uid == 0) internal::GiveToInvokingUser(fd_);
        if (!OfdLock(fd_, F_WRLCK, 0, true)) {
            const int error = errno;
            if (error == ETIMEDOUT) {
                OutputDebugString(L"kernel objects: run/.objects.lock stayed locked by another process");
            }
            ::close(fd_);
            fd_ = -1;
            errno = error;
        }
    }
    ~RunDirLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// One named object as this process holds it.
struct NamedFile {
    fs::path path;
    fs::path runDir;
    int fd = -1;
    ~NamedFile() {
        if (fd < 0) return;
        RunDirLock lock(runDir);
        struct flock fl {};
        fl.l_type = F_UNLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = kHolderByte;
        fl.l_len = 1;
        ::fcntl(fd, F_OFD_SETLK, &fl);
        // Nobody else holds it: the object ends here. Without the run-folder lock the
        // file stays; the next create finds nobody holding it and starts it afresh.
        if (lock.ok() && OfdLock(fd, F_WRLCK, kHolderByte, false)) ::unlink(path.c_str());
        ::close(fd);
    }
};
using NamedFilePtr = std::shared_ptr<NamedFile>;

struct NamedRegistry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<void>> objects;  // host path -> the process's object
};
NamedRegistry& Named() {
    static NamedRegistry* r = new NamedRegistry;
    return *r;
}

enum class Disposition { kCreated, kOpened };

// Opens the object file (creating it when create is set). *fresh tells whether no
// process held it before; then its content has been reset. The caller holds the
// run-folder lock.
NamedFilePtr AcquireFile(const fs::path& runDir, const std::string& fileName, bool create, bool* fresh, DWORD* error) {
    auto nf = std::make_shared<NamedFile>();
    nf->runDir = runDir;
    nf->path = runDir / fileName;
    int fd = ::open(nf->path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT | O_EXCL : 0), 0600);
    bool made = fd >= 0 && create;
    if (fd < 0 && create && errno == EEXIST) fd = ::open(nf->path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *error = internal::ErrorFromErrno(errno);
        return nullptr;
    }
    if (made) internal::GiveToInvokingUser(fd);
    *fresh = OfdLock(fd, F_WRLCK, kHolderByte, false);
    if (*fresh) {
        if (!create) {
            // Left behind by processes that ended: it does not exist any more.
            ::unlink(nf->path.c_str());
            ::close(fd);
            *error = ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        if (::ftruncate(fd, 0) != 0) {
            *error = internal::ErrorFromErrno(errno);
            ::close(fd);
            return nullptr;
        }
    }
    // Downgrade (or take) the shared holder lock; a closer holds the exclusive one only
    // under the run-folder lock, which we hold, so this waits only for a process that
    // takes it without that lock, and that only for a bounded time.
    if (!OfdLock(fd, F_RDLCK, kHolderByte, true)) {
        *error = errno == ETIMEDOUT ? ERROR_TIMEOUT : internal::ErrorFromErrno(errno);
        ::close(fd);
        return nullptr;
    }
    nf->fd = fd;
    return nf;
}

// ---- Mutex ----

// Ownership within the process (threads) and between processes (byte 1 lock).
struct MutexCore {
    NamedFilePtr file;  // null for an unnamed mutex
    std::mutex mutex;
    std::condition_variable cv;
    std::thread::id owner;
    bool claimed = false;  // a thread of this process owns it or is taking it
    unsigned count = 0;

    DWORD Acquire(DWORD timeoutMs) {
        Deadline deadline(timeoutMs);
        std::unique_lock<std::mutex> lk(mutex);
        if (claimed && owner == std::this_thread::get_id() && count > 0) {
            ++count;
            return WAIT_OBJECT_0;
        }
        while (claimed) {
            if (timeoutMs == INFINITE) {
                cv.wait(lk);
            } else if (cv.wait_for(lk, std::chrono::milliseconds(deadline.RemainingMs())) == std::cv_status::timeout &&
                       claimed) {
                return WAIT_TIMEOUT;
            }
        }
        claimed = true;
        owner = std::this_thread::get_id();
        lk.unlock();
        DWORD result = WAIT_OBJECT_0;
        if (file) {
            int delayMs = 1;
            while (!OfdLock(file->fd, F_WRLCK, kOwnerByte, false)) {
                if (deadline.Expired()) {
                    lk.lock();
                    claimed = false;
                    cv.notify_all();
                    return WAIT_TIMEOUT;
                }
                int left = deadline.RemainingMs();
                int step = left < 0 ? delayMs : std::min(delayMs, left);
                std::this_thread::sleep_for(std::chrono::milliseconds(step));
                delayMs = std::min(delayMs * 2, 20);
            }
            // Byte 0 of the file says "owned": still set means the last owner ended
            // without releasing it.
            char flag = 0;
            if (::pread(file->fd, &flag, 1, 0) == 1 && flag == 1) result = WAIT_ABANDONED;
            flag = 1;
            if (::pwrite(file->fd, &flag, 1, 0) != 1) {
                // The ownership itself (the lock) is what counts; the flag is a hint.
            }
        }
        lk.lock();
        count = 1;
        return result;
    }

    bool Release() {
        std::lock_guard<std::mutex> lk(mutex);
        if (!claimed || count == 0 || owner != std::this_thread::get_id()) return false;
        if (--count > 0) return true;
        if (file) {
            char flag = 0;
            if (::pwrite(file->fd, &flag, 1, 0) != 1) {
                // See Acquire.
            }
            struct flock fl {};
            fl.l_type = F_UNLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = kOwnerByte;
            fl.l_len = 1;
            ::fcntl(file->fd, F_OFD_SETLK, &fl);
        }
        claimed = false;
        owner = std::thread::id();
        cv.notify_all();
        return true;
    }
};

struct MutexObject : KernelObject {
    std::shared_ptr<MutexCore> core;
    DWORD Wait(DWORD timeoutMs) override { return core->Acquire(timeoutMs); }
};

// ---- File mapping ----

struct MappingCore {
    NamedFilePtr file;  // named: the file in run/
    int anonFd = -1;    // unnamed: a memfd
    std::size_t size = 0;
    ~MappingCore() {
        if (anonFd >= 0) ::close(anonFd);
    }
    int fd() const { return file ? file->fd : anonFd; }
};

struct MappingObject : KernelObject {
    std::shared_ptr<MappingCore> core;
    bool writable = true;
};

struct ViewTable {
    std::mutex mutex;
    // A view keeps its mapping object alive, as on Windows.
    std::map<const void*, std::pair<std::size_t, std::shared_ptr<MappingCore>>> views;
};
ViewTable& Views() {
    static ViewTable* v = new ViewTable;
    return *v;
}

// ---- Event ----

struct EventCore {
    std::mutex mutex;
    std::condition_variable cv;
    bool manual = false;
    bool signaled = false;
};

struct EventObject : KernelObject {
    std::shared_ptr<EventCore> core;
    DWORD Wait(DWORD timeoutMs) override {
        auto& c = *core;
        std::unique_lock<std::mutex> lk(c.mutex);
        auto ready = [&] { return c.signaled; };
        if (timeoutMs == INFINITE) {
            c.cv.wait(lk, ready);
        } else if (!c.cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), ready)) {
            return WAIT_TIMEOUT;
        }
        if (!c.manual) c.signaled = false;
        return WAIT_OBJECT_0;
    }
};

struct EventRegistry {
    std::mutex mutex;
    std::map<std::wstring, std::weak_ptr<EventCore>> events;
};
EventRegistry& Events() {
    static EventRegistry* r = new EventRegistry;
    return *r;
}

bool HasName(const wchar_t* name) { return name && *name; }

// Finds or makes this process's object for a named file. *existed tells whether the
// object existed before (in this process or another).
template <typename Core, typename Init>
std::shared_ptr<Core> NamedCore(const char* kind, const wchar_t* name, bool create, bool* existed, DWORD* error,
                                Init init) {
    fs::path runDir = PrefixRunDir();
    std::string fileName = ObjectFileName(kind, name);
    std::string key = (runDir / fileName).string();
    auto& reg = Named();
    std::lock_guard<std::mutex> g(reg.mutex);
    if (auto it = reg.objects.find(key); it != reg.objects.end()) {
        if (auto live = std::static_pointer_cast<Core>(it->second.lock())) {
            *existed = true;
            return live;
        }
        reg.objects.erase(it);
    }
    std::error_code ec;
    fs::create_directories(runDir, ec);
    // Declared before the lock: a file dropped on failure takes the run-folder lock
    // itself, so it must go after the lock is released.
    std::shared_ptr<Core> core;
    bool ok = false;
    {
        // Setting a new object up (its size, its first owner) happens before any other
        // process can open it.
        RunDirLock lock(runDir);
        if (!lock.ok()) {
            *error = errno == ETIMEDOUT ? ERROR_TIMEOUT : internal::ErrorFromErrno(errno);
            return nullptr;
        }
        bool fresh = false;
        core = std::make_shared<Core>();
        core->file = AcquireFile(runDir, fileName, create, &fresh, error);
        if (!core->file) return nullptr;
        *existed = !fresh;
        ok = init(*core, fresh, error);
    }
    if (!ok) return nullptr;
    reg.objects[key] = core;
    return core;
}

HANDLE Fail(DWORD error) {
    SetLastError(error);
    return nullptr;
}

}  // namespace

BOOL CloseHandle(HANDLE handle) {
    // The object ends (outside the table's lock) when its last reference goes.
    if (!internal::Table().Remove(reinterpret_cast<std::uintptr_t>(handle))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return 1;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs) {
    auto obj = internal::LookupHandle(handle);
    if (!obj) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return obj->Wait(timeoutMs);
}

HANDLE CreateMutex(const SECURITY_ATTRIBUTES*, BOOL initialOwner, const wchar_t* name) {
    auto obj = std::make_shared<MutexObject>();
    bool existed = false;
    if (HasName(name)) {
        DWORD error = ERROR_SUCCESS;
        obj->core = NamedCore<MutexCore>("mutex", name, true, &existed, &error,
                                         [initialOwner](MutexCore& core, bool fresh, DWORD*) {
                                             // Nobody holds a fresh object, so this does not wait.
                                             if (fresh && initialOwner) core.Acquire(INFINITE);
                                             return true;
                                         });
        if (!obj->core) return Fail(error);
    } else {
        obj->core = std::make_shared<MutexCore>();
        if (initialOwner) obj->core->Acquire(INFINITE);
    }
    HANDLE h = internal::InsertHandle(obj);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenMutex(DWORD, BOOL, const wchar_t* name) {
    if (!HasName(name)) return Fail(ERROR_INVALID_PARAMETER);
    auto obj = std::make_shared<MutexObject>();
    bool existed = false;
    DWORD error = ERROR_SUCCESS;
    obj->core =
        NamedCore<MutexCore>("mutex", name, false, &existed, &error, [](MutexCore&, bool, DWORD*) { return true; });
    if (!obj->core) return Fail(error);
    SetLastError(ERROR_SUCCESS);
    return internal::InsertHandle(obj);
}

BOOL ReleaseMutex(HANDLE mutex) {
    auto obj = internal::LookupAs<MutexObject>(mutex);
    if (!obj) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!obj->core->Release()) {
        SetLastError(ERROR_NOT_OWNER);
        return 0;
    }
    return 1;
}

HANDLE CreateFileMapping(HANDLE file, const SECURITY_ATTRIBUTES*, DWORD protect, DWORD maximumSizeHigh,
                         DWORD maximumSizeLow, const wchar_t* name) {
    if (file != INVALID_HANDLE_VALUE) return Fail(ERROR_NOT_SUPPORTED);
    std::size_t size = (static_cast<std::uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
    if (size == 0) return Fail(ERROR_INVALID_PARAMETER);
    auto obj = std::make_shared<MappingObject>();
    obj->writable = (protect & PAGE_READWRITE) != 0;
    bool existed = false;
    if (HasName(name)) {
        DWORD error = ERROR_SUCCESS;
        obj->core = NamedCore<MappingCore>("mapping", name, true, &existed, &error,
                                           [size](MappingCore& c, bool fresh, DWORD* err) {
                                               if (fresh && ::ftruncate(c.file->fd, static_cast<off_t>(size)) != 0) {
                                                   *err = internal::ErrorFromErrno(errno);
                                                   return false;
                                               }
                                               struct stat st {};
                                               if (::fstat(c.file->fd, &st) != 0) return false;
                                               c.size = static_cast<std::size_t>(st.st_size);
                                               return true;
                                           });
        if (!obj->core) return Fail(error);
    } else {
        auto core = std::make_shared<MappingCore>();
        core->anonFd = ::memfd_create("corvalo-mapping", MFD_CLOEXEC);
        if (core->anonFd < 0 || ::ftruncate(core->anonFd, static_cast<off_t>(size)) != 0)
            return Fail(internal::ErrorFromErrno(errno));
        core->size = size;
        obj->core = core;
    }
    HANDLE h = internal::InsertHandle(obj);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenFileMapping(DWORD access, BOOL, const wchar_t* name) {
    if (!HasName(name)) return Fail(ERROR_INVALID_PARAMETER);
    auto obj = std::make_shared<MappingObject>();
    obj->writable = (access & FILE_MAP_WRITE) != 0;
    bool existed = false;
    DWORD error = ERROR_SUCCESS;
    obj->core = NamedCore<MappingCore>("mapping", name, false, &existed, &error, [](MappingCore& c, bool, DWORD*) {
        struct stat st {};
        if (::fstat(c.file->fd, &st) != 0) return false;
        c.size = static_cast<std::size_t>(st.st_size);
        return true;
    });
    if (!obj->core) return Fail(error);
    SetLastError(ERROR_SUCCESS);
    return internal::InsertHandle(obj);
}

void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, std::size_t bytes) {
    auto obj = internal::LookupAs<MappingObject>(mapping);
    if (!obj) return Fail(ERROR_INVALID_HANDLE);
    bool write = (access & FILE_MAP_WRITE) != 0;
    if (write && !obj->writable) return Fail(ERROR_ACCESS_DENIED);
    std::uint64_t offset = (static_cast<std::uint64_t>(offsetHigh) << 32) | offsetLow;
    const std::size_t granularity = 65536;  // Windows' allocation granularity
    if (offset % granularity != 0) return Fail(1132 /* ERROR_MAPPED_ALIGNMENT */);
    auto& core = obj->core;
    if (offset > core->size || (bytes && offset + bytes > core->size)) return Fail(ERROR_ACCESS_DENIED);
    std::size_t length = bytes ? bytes : core->size - static_cast<std::size_t>(offset);
    if (length == 0) return Fail(ERROR_INVALID_PARAMETER);
    void* p = ::mmap(nullptr, length, PROT_READ | (write ? PROT_WRITE : 0), MAP_SHARED, core->fd(),
                     static_cast<off_t>(offset));
    if (p == MAP_FAILED) return Fail(internal::ErrorFromErrno(errno));
    auto& v = Views();
    std::lock_guard<std::mutex> g(v.mutex);
    v.views[p] = {length, core};
    return p;
}

BOOL UnmapViewOfFile(const void* view) {
    std::shared_ptr<MappingCore> keep;
    auto& v = Views();
    std::lock_guard<std::mutex> g(v.mutex);
    auto it = v.views.find(view);
    if (it == v.views.end()) {
        SetLastError(487 /* ERROR_INVALID_ADDRESS */);
        return 0;
    }
    ::munmap(const_cast<void*>(view), it->second.first);
    keep = std::move(it->second.second);
    v.views.erase(it);
    return 1;
}

HANDLE CreateEvent(const SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, const wchar_t* name) {
    auto obj = std::make_shared<EventObject>();
    bool existed = false;
    if (HasName(name)) {
        auto& r = Events();
        std::lock_guard<std::mutex> g(r.mutex);
        auto& slot = r.events[ObjectName(name)];
        obj->core = slot.lock();
        existed = obj->core != nullptr;
        if (!existed) {
            obj->core = std::make_shared<EventCore>();
            slot = obj->core;
        }
    } else {
        obj->core = std::make_shared<EventCore>();
    }
    if (!existed) {
        obj->core->manual = manualReset != 0;
        obj->core->signaled = initialState != 0;
    }
    HANDLE h = internal::InsertHandle(obj);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenEvent(DWORD, BOOL, const wchar_t* name) {
    if (!HasName(name)) return Fail(ERROR_INVALID_PARAMETER);
    auto obj = std::make_shared<EventObject>();
    {
        auto& r = Events();
        std::lock_guard<std::mutex> g(r.mutex);
        auto it = r.events.find(ObjectName(name));
        if (it != r.events.end()) obj->core = it->second.lock();
    }
    if (!obj->core) return Fail(ERROR_FILE_NOT_FOUND);
    SetLastError(ERROR_SUCCESS);
    return internal::InsertHandle(obj);
}

namespace {
BOOL SignalEvent(HANDLE event, bool state) {
    auto obj = internal::LookupAs<EventObject>(event);
    if (!obj) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    auto& c = *obj->core;
    std::lock_guard<std::mutex> lk(c.mutex);
    c.signaled = state;
    if (state) {
        if (c.manual) {
            c.cv.notify_all();
        } else {
            c.cv.notify_one();
        }
    }
    return 1;
}
}  // namespace

BOOL SetEvent(HANDLE event) { return SignalEvent(event, true); }
BOOL ResetEvent(HANDLE event) { return SignalEvent(event, false); }

}  // namespace sys
