// Windows reachable from other processes of the prefix. Each top-level window listens on
// run/windows/<pid>-<serial>.sock; beside it <pid>-<serial>.info holds its class, title
// and thread so that FindWindow in another process can find it. One thread per process
// accepts connections for all its windows.
//
// A connection carries one request and one answer. Posts are queued and answered at
// once (or refused while the window's thread has its fill of posted messages waiting);
// sent messages (WM_COPYDATA, or plain numbers) are queued as sent messages and answered
// after the window procedure returned on the owner thread; a snapshot request (the
// registered snapshot message with the picture's path as its data) is carried out by the
// owner thread itself and answered with its result; a peer that gave up sends a cancel on
// the same connection, and the picture is put in place only while the request is still
// wanted. Peers must be the same user or root (SO_PEERCRED). Connections that have not
// sent their request yet are capped, and the listener backs off while the process is out
// of file descriptors. Sent requests of other processes, from the moment their size is
// known until the window is done with them, are bounded per window in number and in bytes:
// one beyond the bound is answered at once as not delivered, before its data is read.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "sys/debug.h"
#include "sys/file.h"
#include "sys/prefix.h"
#include "sys/snapshot.h"
#include "sys/text.h"
#include "window_internal.h"

namespace sys::detail {
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kMagic = 0x4D57564Bu;  // "KVWM"
constexpr std::uint32_t kKindPost = 1;
constexpr std::uint32_t kKindSend = 2;
constexpr std::uint32_t kKindCancel = 3;  // the snapshot asked for on this connection is no longer wanted
constexpr std::uint32_t kStatusOk = 0;
constexpr std::uint32_t kStatusNoWindow = 1;
constexpr std::uint32_t kStatusRefused = 2;
constexpr std::uint32_t kStatusBusy = 3;  // the window holds as many requests as it takes
// Far above any command line or JSON request; stops a peer from making us allocate
// without limit.
constexpr std::uint32_t kMaxCopyData = 64u << 20;
constexpr int kPostAnswerMs = 5000;
constexpr auto kRequestTimeLimit = std::chrono::seconds(10);
// A large request may take longer to arrive, as long as it comes at this rate at least
// (a busy machine moves far more).
constexpr std::size_t kSlowestBytesPerSecond = 1 << 20;
constexpr std::uint32_t kMaxSnapshotPath = 4096;
// An index entry: class name, title and thread number.
constexpr std::size_t kMaxInfoBytes = 64 * 1024;
// How long a snapshot caller that gave up waits for the owner's last word.
constexpr int kCancelAnswerMs = 2000;
// Connections accepted but still without their whole request; the oldest beyond this
// many is closed, so idle peers cannot take every descriptor of the process.
constexpr std::size_t kMaxWaitingConnections = 64;
// Requests with data that a window holds at once (arriving or queued for its thread):
// room for two of the largest, and for many small ones.
constexpr std::size_t kMaxHeldRequests = 64;
constexpr std::size_t kMaxHeldBytes = 2 * (std::size_t{kMaxCopyData} + 4096);
// While accept fails for want of descriptors, the listeners rest this long (doubling).
constexpr auto kFirstBackoff = std::chrono::milliseconds(10);
constexpr auto kLongestBackoff = std::chrono::milliseconds(1000);

bool IsSnapshotMessage(UINT message) {
    return message >= 0xC000 && message == RegisterWindowMessageW(kSnapshotMessageName);
}

// One snapshot request on its way: whether the caller still wants it. The owner thread
// commits the picture (Wanted -> Committed) just before it puts the file in place; a
// caller that gives up cancels (Wanted -> Cancelled). Whichever comes first decides.
class SnapshotRequest {
public:
    enum class Phase { Wanted, Committed, Cancelled };
    bool Commit() { return Move(Phase::Committed); }
    // False when the owner committed first: its answer, not a cancel, is the truth.
    bool Cancel() { return Move(Phase::Cancelled); }
    bool Cancelled() {
        std::lock_guard lock(mutex_);
        return phase_ == Phase::Cancelled;
    }

private:
    bool Move(Phase to) {
        std::lock_guard lock(mutex_);
        if (phase_ != Phase::Wanted) return phase_ == to;
        phase_ = to;
        return true;
    }
    std::mutex mutex_;
    Phase phase_ = Phase::Wanted;
};

// Carries a snapshot to the window's thread; `answer` gets the result there, or
// SNAPSHOT_NO_WINDOW when the thread ends first. False when the window has no queue.
bool QueueSnapshot(Window& w, const std::filesystem::path& file, const std::shared_ptr<SnapshotRequest>& request,
                   std::function<void(SnapshotResult)> answer) {
    auto s = std::make_shared<SentMessage>();
    s->hwnd = w.hwnd;
    auto result = std::make_shared<std::atomic<int>>(SNAPSHOT_NO_WINDOW);
    HWND hwnd = w.hwnd;
    s->task = [hwnd, file, result, request] {
        // A request given up while it waited is not painted at all.
        result->store(request->Cancelled() ? SNAPSHOT_TIMEOUT
                                           : WriteWindowSnapshot(hwnd, file, [&request] { return request->Commit(); }));
    };
    s->onDone = [answer = std::move(answer), result](LRESULT) { answer(static_cast<SnapshotResult>(result->load())); };
    if (QueueSent(w, s)) return true;
    s->onDone = nullptr;
    return false;
}

struct Request {
    std::uint32_t magic;
    std::uint32_t kind;
    std::uint64_t hwnd;
    std::uint32_t message;
    std::uint32_t cbData;
    std::uint64_t wParam;
    std::uint64_t lParam;
    std::uint64_t dwData;
};
struct Answer {
    std::uint32_t magic;
    std::uint32_t status;
    std::int64_t result;
};

// The windows folder of the prefix, created private to the user.
fs::path WindowsDir(bool create) {
    fs::path dir = PrefixRunDir() / "windows";
    if (create && ::mkdir(dir.c_str(), 0700) == 0) GiveToPrefixOwner(dir);
    return dir;
}

std::string BaseName(HWND hwnd) {
    return std::to_string(HandleProcessId(hwnd)) + "-" + std::to_string(HandleSerial(hwnd));
}

bool ParseBaseName(const std::string& stem, HWND* hwnd) {
    auto dash = stem.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 >= stem.size()) return false;
    try {
        std::size_t used = 0;
        unsigned long pid = std::stoul(stem.substr(0, dash), &used);
        if (used != dash) return false;
        unsigned long serial = std::stoul(stem.substr(dash + 1), &used);
        if (used != stem.size() - dash - 1 || pid == 0 || pid > 0xFFFFFFFFul || serial > 0xFFFFFFFFul) return false;
        *hwnd = MakeHandle(static_cast<DWORD>(pid), static_cast<std::uint32_t>(serial));
        return true;
    } catch (...) {
        return false;
    }
}

// A socket address for a path; a path too long for sun_path is reached through
// /proc/self/fd of its folder.
struct SocketAddress {
    sockaddr_un addr{};
    socklen_t length = 0;
    int dirFd = -1;
    explicit SocketAddress(const fs::path& path) {
        addr.sun_family = AF_UNIX;
        std::string p = path.string();
        if (p.size() >= sizeof addr.sun_path) {
            dirFd = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            p = "/proc/self/fd/" + std::to_string(dirFd) + "/" + path.filename().string();
        }
        if (p.size() >= sizeof addr.sun_path) return;
        std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + p.size() + 1);
    }
    ~SocketAddress() {
        if (dirFd >= 0) ::close(dirFd);
    }
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;
};

bool PeerCredentials(int fd, ucred* cred) {
    socklen_t len = sizeof *cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, cred, &len) == 0 && len == sizeof *cred;
}

// Same user, or root: an elevated program of ours talks to the user's windows.
bool IsTrustedPeerUid(uid_t uid) { return uid == ::geteuid() || uid == 0; }

bool WriteAll(int fd, const void* data, std::size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ProcessAlive(DWORD pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

void RemoveFiles(const fs::path& dir, HWND hwnd) {
    std::error_code ec;
    fs::remove(dir / (BaseName(hwnd) + ".sock"), ec);
    fs::remove(dir / (BaseName(hwnd) + ".info"), ec);
}

struct Info {
    std::wstring className;
    std::wstring title;
    DWORD threadId = 0;
};

std::string EncodeInfo(const Window& w) {
    std::string title;
    {
        std::lock_guard lock(w.mutex);
        title = WideToUtf8(w.title);
    }
    // A title longer than any entry may be is published cut, at a character's start.
    const std::size_t room = kMaxInfoBytes / 2;
    if (title.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) --cut;
        title.resize(cut);
    }
    std::string out = WideToUtf8(w.className);
    out.push_back('\0');
    out += title;
    out.push_back('\0');
    out += std::to_string(w.threadId);
    return out;
}

// Any process of the prefix can put a file in the folder: an entry is read only when it
// is a small regular file, so a FIFO, a device or a huge file in its place is passed over.
bool ReadInfo(const fs::path& path, Info* info) {
    const std::optional<std::string> read = ReadBoundedRegularFile(path, kMaxInfoBytes);
    if (!read) return false;
    const std::string& data = *read;
    auto first = data.find('\0');
    auto second = first == std::string::npos ? first : data.find('\0', first + 1);
    if (second == std::string::npos) return false;
    info->className = Utf8ToWide(std::string_view(data).substr(0, first));
    info->title = Utf8ToWide(std::string_view(data).substr(first + 1, second - first - 1));
    info->threadId = static_cast<DWORD>(std::strtoul(data.c_str() + second + 1, nullptr, 10));
    return true;
}

// Written to a temporary name and renamed, so a reader never sees half an index entry.
bool WriteInfo(const fs::path& dir, const Window& w) {
    fs::path final = dir / (BaseName(w.hwnd) + ".info");
    fs::path temp = dir / (BaseName(w.hwnd) + ".info.tmp");
    std::string data = EncodeInfo(w);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), final.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// Removes what dead processes left in the folder (they were killed, or crashed), so it
// does not grow from run to run.
void SweepStale(const fs::path& dir) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        HWND hwnd = nullptr;
        if (!ParseBaseName(name.substr(0, name.find('.')), &hwnd) || IsLocalHandle(hwnd)) continue;
        if (!ProcessAlive(HandleProcessId(hwnd))) {
            std::error_code removeError;
            fs::remove(entry.path(), removeError);
        }
    }
}

enum class Probe { Connected, Gone, Refused };

// Connects to a window's socket and checks who listens there: the process the handle
// names, running as this user or root (root may talk to anyone's windows).
Probe Connect(HWND hwnd, int* out) {
    fs::path path = WindowsDir(false) / (BaseName(hwnd) + ".sock");
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Probe::Refused;
    SocketAddress addr(path);
    if (addr.length == 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr.addr), addr.length) != 0) {
        int error = errno;
        ::close(fd);
        if (error == ENOENT) return Probe::Gone;
        // Nobody listens: a socket left by a process that died. Removed only once that
        // process is really gone, so a live window that is still starting is never hit.
        if (error == ECONNREFUSED && !ProcessAlive(HandleProcessId(hwnd))) {
            RemoveFiles(WindowsDir(false), hwnd);
            return Probe::Gone;
        }
        return Probe::Refused;
    }
    ucred cred{};
    bool trusted = PeerCredentials(fd, &cred) && static_cast<DWORD>(cred.pid) == HandleProcessId(hwnd) &&
                   (IsTrustedPeerUid(cred.uid) || ::geteuid() == 0);
    if (!trusted) {
        ::close(fd);
        return Probe::Refused;
    }
    *out = fd;
    return Probe::Connected;
}

// Waits for the answer to a request, running messages sent to this thread meanwhile (a
// window of ours may be sent something while we wait on another process).
bool ReadAnswer(int fd, int timeoutMs, UINT flags, Answer* answer) {
    auto deadline = timeoutMs < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
    ThreadQueue* me = CurrentQueueIfAny();
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(answer);
    while (got < sizeof *answer) {
        if (me && !(flags & SMTO_BLOCK)) RunIncomingSent(*me);
        int slice = 20;
        if (deadline != Clock::time_point::max()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                SetLastError(ERROR_TIMEOUT);
                return false;
            }
            slice = static_cast<int>(std::min<long long>(left, slice));
        }
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, me ? slice : (deadline == Clock::time_point::max() ? -1 : slice));
        if (r < 0 && errno != EINTR) return false;
        if (r <= 0) continue;
        ssize_t n = ::recv(fd, bytes + got, sizeof *answer - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);  // the window's process went away
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    if (answer->magic != kMagic) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    return true;
}

bool Transact(HWND hwnd, const Request& request, const void* data, int timeoutMs, UINT flags, Answer* answer) {
    int fd = -1;
    if (Connect(hwnd, &fd) != Probe::Connected) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    const bool sent =
        WriteAll(fd, &request, sizeof request) && (request.cbData == 0 || WriteAll(fd, data, request.cbData));
    bool ok = false;
    if (sent) {
        ok = ReadAnswer(fd, timeoutMs, flags, answer);
    } else {
        // A window that holds its fill answers before it reads the data, and closes: that
        // answer is still there to read.
        ok = ReadAnswer(fd, kPostAnswerMs, SMTO_BLOCK, answer) && answer->status == kStatusBusy;
        if (!ok) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    }
    ::close(fd);
    if (ok && answer->status != kStatusOk) {
        SetLastError(answer->status == kStatusRefused ? ERROR_ACCESS_DENIED
                     : answer->status == kStatusBusy  ? ERROR_NOT_ENOUGH_QUOTA
                                                      : ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    return ok;
}

// What each window holds of other processes' requests. A share is given back when the
// last owner of its token lets go: the connection still reading, or the queued message.
class HeldRequests {
public:
    static HeldRequests& Get() {
        // Shares may end on any thread until the very end of the process.
        static auto* held = new HeldRequests();
        return *held;
    }

    // A token for `bytes` more, or null when the window holds its fill; the first refusal
    // of a busy spell says so once, and the spell ends when the window has room again.
    std::shared_ptr<void> Take(HWND hwnd, std::size_t bytes, const std::wstring& className) {
        std::lock_guard lock(mutex_);
        Budget& b = windows_[hwnd];
        if (b.count >= kMaxHeldRequests || b.bytes + bytes > kMaxHeldBytes) {
            if (!b.refusing) {
                OutputDebugString(L"window layer: a window of class \"" + className +
                                  L"\" holds as many requests of other processes as it takes (" +
                                  std::to_wstring(b.count) + L" requests, " + std::to_wstring(b.bytes) +
                                  L" bytes); more are answered as not delivered until it has room");
                b.refusing = true;
            }
            return nullptr;
        }
        ++b.count;
        b.bytes += bytes;
        return std::make_shared<Share>(hwnd, bytes);
    }

private:
    struct Share {
        HWND hwnd;
        std::size_t bytes;
        Share(HWND h, std::size_t n) : hwnd(h), bytes(n) {}
        ~Share() { Get().Give(hwnd, bytes); }
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
    };
    struct Budget {
        std::size_t count = 0;
        std::size_t bytes = 0;
        bool refusing = false;
    };

    void Give(HWND hwnd, std::size_t bytes) {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(hwnd);
        if (it == windows_.end()) return;
        Budget& b = it->second;
        --b.count;
        b.bytes -= bytes;
        if (b.count == 0) {
            windows_.erase(it);
        } else if (b.count <= kMaxHeldRequests / 2 && b.bytes <= kMaxHeldBytes / 2) {
            b.refusing = false;
        }
    }

    std::mutex mutex_;
    std::map<HWND, Budget> windows_;
};

void SendAnswer(int fd, std::uint32_t status, LRESULT result) {
    Answer a{kMagic, status, static_cast<std::int64_t>(result)};
    WriteAll(fd, &a, sizeof a);
    ::close(fd);
}

// The accepting side: one thread polls every listening socket and the connections that
// have not yet delivered their request.
class Server {
public:
    static Server& Get() {
        static Server server;
        return server;
    }

    bool Add(Window& w) {
        fs::path dir = WindowsDir(true);
        struct stat st {};
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !IsTrustedPeerUid(st.st_uid)) return false;
        fs::path sock = dir / (BaseName(w.hwnd) + ".sock");
        ::unlink(sock.c_str());  // a leftover of a dead process that had our pid
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return false;
        SocketAddress addr(sock);
        if (addr.length == 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr.addr), addr.length) != 0 ||
            ::listen(fd, 16) != 0) {
            ::close(fd);
            return false;
        }
        ::chmod(sock.c_str(), 0600);
        if (!WriteInfo(dir, w)) {
            ::close(fd);
            ::unlink(sock.c_str());
            return false;
        }
        {
            std::lock_guard lock(mutex_);
            listeners_.push_back(Listener{fd, w.hwnd, dir});
            if (swept_.insert(dir).second) SweepStale(dir);
            if (!thread_.joinable())
                thread_ = std::thread([this] { RunGuarded("window message listener", [this] { Run(); }); });
        }
        Wake();
        return true;
    }

    void Remove(HWND hwnd) {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) { return l.hwnd == hwnd; });
        if (it == listeners_.end()) return;
        RemoveOwnFiles(*it);
        closing_.push_back(it->fd);  // closed by the server thread, which may be polling it
        listeners_.erase(it);
        Wake();
    }

    fs::path DirOf(HWND hwnd) {
        std::lock_guard lock(mutex_);
        for (const auto& l : listeners_) {
            if (l.hwnd == hwnd) return l.dir;
        }
        return {};
    }

    ~Server() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            for (const auto& l : listeners_) RemoveOwnFiles(l);
        }
        Wake();
        if (thread_.joinable()) thread_.join();
        for (const auto& l : listeners_) ::close(l.fd);
        for (int fd : closing_) ::close(fd);
        ::close(wakeFd_);
    }

private:
    struct Listener {
        int fd;
        HWND hwnd;
        fs::path dir;
    };
    struct Connection {
        int fd;
        HWND hwnd;
        std::vector<unsigned char> buffer;
        Clock::time_point started;
        pid_t peer = 0;
        std::shared_ptr<void> share;  // of the window's budget, once the request's size is known
    };

    Server() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    // A child forked from this process that exits without exec must not take the
    // parent's windows away.
    static void RemoveOwnFiles(const Listener& l) {
        if (HandleProcessId(l.hwnd) == static_cast<DWORD>(::getpid())) RemoveFiles(l.dir, l.hwnd);
    }

    void Wake() {
        std::uint64_t one = 1;
        if (::write(wakeFd_, &one, sizeof one) < 0) {
            // The counter is already non-zero: the thread wakes anyway.
        }
    }

    // The connection of a snapshot request once the request has arrived: answered once,
    // by the owner thread or by a cancel, and closed by the server thread only.
    struct SnapshotConnection {
        std::mutex mutex;
        int fd = -1;
        bool answered = false;
        Clock::time_point answeredAt;
        std::shared_ptr<SnapshotRequest> request = std::make_shared<SnapshotRequest>();

        void Answer(std::uint32_t status, LRESULT result) {
            std::lock_guard lock(mutex);
            if (answered || fd < 0) return;
            const sys::detail::Answer a{kMagic, status, static_cast<std::int64_t>(result)};
            WriteAll(fd, &a, sizeof a);
            answered = true;
            answeredAt = Clock::now();
        }
        void Close() {
            std::lock_guard lock(mutex);
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    };
    using SnapshotPtr = std::shared_ptr<SnapshotConnection>;

    void Run() {
        auto backoff = Clock::duration::zero();
        auto listenAgain = Clock::time_point::min();
        for (;;) {
            std::vector<pollfd> fds;
            std::vector<Listener> listeners;
            {
                std::lock_guard lock(mutex_);
                if (stopping_) break;
                for (int fd : closing_) ::close(fd);
                closing_.clear();
                // Out of descriptors, a readable listener would wake us at once for ever:
                // it rests until the back-off is over.
                if (Clock::now() >= listenAgain) listeners = listeners_;
            }
            // Sleeps until something is due: a listener's rest ending, or a peer's time
            // limit. With nothing pending the thread waits for a connection or a wake.
            auto due = Clock::time_point::max();
            if (listeners.empty() && listenAgain != Clock::time_point::min()) due = listenAgain;
            for (const auto& c : waiting_) due = std::min(due, c.started + TimeLimit(c));
            for (const auto& s : snapshots_) {
                std::lock_guard lock(s->mutex);
                if (s->answered) due = std::min(due, s->answeredAt + kRequestTimeLimit);
            }
            int timeoutMs = -1;
            if (due != Clock::time_point::max()) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
                timeoutMs = static_cast<int>(std::clamp<long long>(left, 1, 60000));
            }
            fds.push_back(pollfd{wakeFd_, POLLIN, 0});
            for (const auto& l : listeners) fds.push_back(pollfd{l.fd, POLLIN, 0});
            for (const auto& c : waiting_) fds.push_back(pollfd{c.fd, POLLIN, 0});
            for (const auto& s : snapshots_) fds.push_back(pollfd{s->fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) continue;
            if (fds[0].revents) {
                std::uint64_t count;
                while (::read(wakeFd_, &count, sizeof count) > 0) {
                }
            }
            const std::size_t polledWaiting = waiting_.size();
            const std::size_t polledSnapshots = snapshots_.size();
            std::size_t base = 1 + listeners.size();
            ServeWaiting(fds, base, polledWaiting);
            ServeSnapshots(fds, base + polledWaiting, polledSnapshots);
            bool exhausted = false;
            for (std::size_t i = 0; i < listeners.size(); ++i) {
                if (fds[1 + i].revents) exhausted = !Accept(listeners[i]) || exhausted;
            }
            if (exhausted) {
                backoff = backoff == Clock::duration::zero() ? Clock::duration(kFirstBackoff)
                                                             : std::min<Clock::duration>(backoff * 2, kLongestBackoff);
                if (backoff == Clock::duration(kFirstBackoff)) {
                    OutputDebugString(L"window layer: out of file descriptors; new connections wait");
                }
                listenAgain = Clock::now() + backoff;
            } else if (!listeners.empty()) {
                backoff = Clock::duration::zero();
                listenAgain = Clock::time_point::min();
            }
        }
        for (const auto& c : waiting_) ::close(c.fd);
        for (const auto& s : snapshots_) s->Close();
    }

    // Reads what the polled waiting connections sent; drops those finished with and the
    // peers that never finish their request.
    void ServeWaiting(const std::vector<pollfd>& fds, std::size_t base, std::size_t polled) {
        std::vector<Connection> still;
        for (std::size_t i = 0; i < waiting_.size(); ++i) {
            Connection& c = waiting_[i];
            bool keep = i < polled && fds[base + i].revents ? ReadMore(c) : true;
            if (keep && Clock::now() - c.started > TimeLimit(c)) {
                ::close(c.fd);
                keep = false;
            }
            if (keep) still.push_back(std::move(c));
        }
        waiting_.swap(still);
    }

    // How long a connection may take to deliver its request: a few seconds, and more for
    // a large one that a window has room for.
    static Clock::duration TimeLimit(const Connection& c) {
        if (!c.share) return kRequestTimeLimit;
        return kRequestTimeLimit + std::chrono::seconds(c.buffer.capacity() / kSlowestBytesPerSecond);
    }

    // Anything a snapshot caller sends after its request is a cancel; its end of the
    // connection closing is one too.
    void ServeSnapshots(const std::vector<pollfd>& fds, std::size_t base, std::size_t polled) {
        std::vector<SnapshotPtr> still;
        for (std::size_t i = 0; i < snapshots_.size(); ++i) {
            const SnapshotPtr& s = snapshots_[i];
            bool keep = true;
            if (i < polled && fds[base + i].revents) {
                char drain[256];
                ssize_t n = ::recv(s->fd, drain, sizeof drain, 0);
                bool gone = n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK);
                if ((n > 0 || gone) && s->request->Cancel()) s->Answer(kStatusOk, SNAPSHOT_TIMEOUT);
                keep = !gone;
            }
            if (keep) {
                std::lock_guard lock(s->mutex);
                keep = !s->answered || Clock::now() - s->answeredAt < kRequestTimeLimit;
            }
            if (keep) {
                still.push_back(s);
            } else {
                s->Close();
            }
        }
        snapshots_.swap(still);
    }

    // Takes every pending connection; false when the process ran out of descriptors.
    bool Accept(const Listener& l) {
        for (;;) {
            int fd = ::accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return !(errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM);
            }
            ucred cred{};
            if (!PeerCredentials(fd, &cred) || !IsTrustedPeerUid(cred.uid)) {
                ::close(fd);  // another user: refused without a word
                continue;
            }
            if (waiting_.size() >= kMaxWaitingConnections) {
                // The oldest idle peer makes room: one that sends its request at once is
                // served before many others can push it out.
                ::close(waiting_.front().fd);
                waiting_.erase(waiting_.begin());
                if (!capReported_) OutputDebugString(L"window layer: too many idle connections; the oldest are closed");
                capReported_ = true;
            } else if (waiting_.size() < kMaxWaitingConnections / 2) {
                capReported_ = false;
            }
            waiting_.push_back(Connection{fd, l.hwnd, {}, Clock::now(), cred.pid, nullptr});
        }
    }

    // Reads what has arrived; false once the connection is finished with (handled or closed).
    bool ReadMore(Connection& c) {
        unsigned char chunk[65536];
        for (;;) {
            std::size_t need = sizeof(Request);
            if (c.buffer.size() >= sizeof(Request)) {
                Request r;
                std::memcpy(&r, c.buffer.data(), sizeof r);
                if (r.magic != kMagic || r.cbData > kMaxCopyData) {
                    ::close(c.fd);
                    return false;
                }
                need += r.cbData;
                if (r.kind == kKindSend && !c.share && !TakeShare(c, need)) return false;
                if (c.buffer.size() == need) break;
            }
            ssize_t n = ::recv(c.fd, chunk, std::min(sizeof chunk, need - c.buffer.size()), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (n <= 0) {
                ::close(c.fd);
                return false;
            }
            c.buffer.insert(c.buffer.end(), chunk, chunk + n);
        }
        Handle(c);
        return false;
    }

    // The window's room for a request of `bytes`; without it the request is answered at
    // once as not delivered, before its data is read, and the connection ends.
    static bool TakeShare(Connection& c, std::size_t bytes) {
        WindowPtr w = FindLocalWindow(c.hwnd);
        c.share = HeldRequests::Get().Take(c.hwnd, bytes, w ? w->className : std::wstring());
        if (!c.share) {
            SendAnswer(c.fd, kStatusBusy, 0);
            return false;
        }
        c.buffer.reserve(bytes);
        return true;
    }

    // A message the window does not take from another process: dropped, with one line.
    static void Refuse(const Connection& c, const Window& w, std::uint32_t message) {
        wchar_t number[16];
        std::swprintf(number, sizeof number / sizeof *number, L"0x%X", message);
        OutputDebugString(L"window layer: message " + std::wstring(number) + L" from process " +
                          std::to_wstring(c.peer) + L" to a window of class \"" + w.className +
                          L"\" dropped: not declared to cross processes");
        SendAnswer(c.fd, kStatusRefused, 0);
    }

    void Handle(Connection& c) {
        Request r;
        std::memcpy(&r, c.buffer.data(), sizeof r);
        HWND hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(r.hwnd));
        WindowPtr w = hwnd == c.hwnd ? FindLocalWindow(hwnd) : nullptr;
        if (!w) {
            SendAnswer(c.fd, kStatusNoWindow, 0);
            return;
        }
        if (r.kind == kKindPost) {
            if (!w->TakesFromOtherProcess(r.message)) {
                Refuse(c, *w, r.message);
                return;
            }
            // Counted before the answer, so that the sender learns of a refusal.
            if (!RoomForOutsidePost(*w)) {
                SendAnswer(c.fd, kStatusBusy, 0);
                return;
            }
            // Answered before it is queued: the message may end this program (an exit
            // request) before a later answer could be written, and the sender would take a
            // delivered post for a lost one. A window destroyed between this answer and the
            // queueing drops the message as if it had gone down just after taking it. This
            // thread alone queues posts of other processes, so none can come between the
            // count and the queueing.
            SendAnswer(c.fd, kStatusOk, 0);
            PostMessageW(hwnd, r.message, static_cast<WPARAM>(r.wParam), static_cast<LPARAM>(r.lParam));
            return;
        }
        if (r.kind == kKindSend && r.cbData <= kMaxSnapshotPath && IsSnapshotMessage(r.message)) {
            const std::string path(c.buffer.begin() + sizeof(Request), c.buffer.end());
            auto s = std::make_shared<SnapshotConnection>();
            s->fd = c.fd;
            if (!QueueSnapshot(*w, path, s->request, [this, s](SnapshotResult result) {
                    s->Answer(kStatusOk, result);
                    Wake();  // its time limit starts now
                })) {
                SendAnswer(c.fd, kStatusNoWindow, 0);
                return;
            }
            // Kept, so that a cancel or the caller's leaving is seen.
            snapshots_.push_back(std::move(s));
            return;
        }
        // Only WM_COPYDATA carries data; every other sent message is plain numbers.
        if (r.kind != kKindSend || (r.message != WM_COPYDATA && r.cbData != 0) ||
            !w->TakesFromOtherProcess(r.message)) {
            Refuse(c, *w, r.message);
            return;
        }
        auto s = std::make_shared<SentMessage>();
        s->hwnd = hwnd;
        s->message = r.message;
        s->wParam = static_cast<WPARAM>(r.wParam);
        s->lParam = static_cast<LPARAM>(r.lParam);
        s->budgetShare = std::move(c.share);
        if (r.message == WM_COPYDATA) {
            // The request's bytes are handed on as they are, never copied.
            s->payload = std::move(c.buffer);
            s->copyData.dwData = static_cast<ULONG_PTR>(r.dwData);
            s->copyData.cbData = r.cbData;
            s->copyData.lpData = r.cbData ? s->payload.data() + sizeof(Request) : nullptr;
            s->lParam = reinterpret_cast<LPARAM>(&s->copyData);
        }
        int fd = c.fd;
        s->onDone = [fd](LRESULT result) { SendAnswer(fd, kStatusOk, result); };
        if (!QueueSent(*w, s)) {
            s->onDone = nullptr;
            SendAnswer(fd, kStatusNoWindow, 0);
        }
    }

    std::mutex mutex_;
    std::vector<Listener> listeners_;
    std::vector<int> closing_;
    std::set<fs::path> swept_;  // folders already cleared of dead processes' entries
    // The server thread's own: connections still without their request, and snapshot
    // requests whose callers may still cancel.
    std::vector<Connection> waiting_;
    std::vector<SnapshotPtr> snapshots_;
    bool capReported_ = false;
    bool stopping_ = false;
    int wakeFd_;
    std::thread thread_;
};

}  // namespace

void GiveToPrefixOwner(const std::filesystem::path& path) {
    if (::geteuid() != 0) return;
    struct stat runStat {};
    if (::stat(PrefixRunDir().c_str(), &runStat) == 0 && runStat.st_uid != 0) {
        if (::chown(path.c_str(), runStat.st_uid, runStat.st_gid) != 0) {
            // Stays root's: only elevated programs can use it then.
        }
    }
}

bool PublishWindow(Window& w) {
    w.reachable = Server::Get().Add(w);
    return w.reachable;
}

void UnpublishWindow(Window& w) {
    if (!w.reachable) return;
    Server::Get().Remove(w.hwnd);
    w.reachable = false;
}

void UpdatePublishedTitle(Window& w) {
    fs::path dir = Server::Get().DirOf(w.hwnd);
    if (!dir.empty()) WriteInfo(dir, w);
}

HWND FindRemoteWindow(const wchar_t* className, const wchar_t* windowName) {
    fs::path dir = WindowsDir(false);
    std::error_code ec;
    struct Candidate {
        HWND hwnd;
        fs::file_time_type time;
    };
    std::vector<Candidate> candidates;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (entry.path().extension() != ".info") continue;
        HWND hwnd = nullptr;
        if (!ParseBaseName(entry.path().stem().string(), &hwnd) || IsLocalHandle(hwnd)) continue;
        Info info;
        if (!ReadInfo(entry.path(), &info)) continue;
        if (className && !EqualsNoCase(info.className, className)) continue;
        if (windowName && !EqualsNoCase(info.title, windowName)) continue;
        std::error_code timeError;
        candidates.push_back(Candidate{hwnd, entry.last_write_time(timeError)});
    }
    // The newest window first, as the most recently created window is on top.
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.time > b.time; });
    for (const auto& c : candidates) {
        int fd = -1;
        if (Connect(c.hwnd, &fd) == Probe::Connected) {
            ::close(fd);
            return c.hwnd;
        }
    }
    return nullptr;
}

bool IsRemoteWindowAlive(HWND hwnd, DWORD* threadId) {
    int fd = -1;
    if (Connect(hwnd, &fd) != Probe::Connected) return false;
    ::close(fd);
    if (threadId) {
        Info info;
        *threadId = ReadInfo(WindowsDir(false) / (BaseName(hwnd) + ".info"), &info) ? info.threadId : 0;
    }
    return true;
}

BOOL RemotePost(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Request r{kMagic, kKindPost, reinterpret_cast<std::uintptr_t>(hwnd), message,
              0,      wParam,    static_cast<std::uint64_t>(lParam),     0};
    Answer a{};
    return Transact(hwnd, r, nullptr, kPostAnswerMs, SMTO_BLOCK, &a) ? TRUE : FALSE;
}

namespace {

// A sent request and the window procedure's result; INFINITE (0xFFFFFFFF) waits for ever.
bool SendRequest(HWND hwnd, const Request& r, const void* data, UINT flags, UINT timeoutMs, LRESULT* result) {
    Answer a{};
    int timeout = timeoutMs == 0xFFFFFFFFu ? -1 : static_cast<int>(std::min<UINT>(timeoutMs, 0x7FFFFFFF));
    if (!Transact(hwnd, r, data, timeout, flags, &a)) return false;
    *result = static_cast<LRESULT>(a.result);
    return true;
}

}  // namespace

bool RemoteSendCopyData(HWND hwnd, WPARAM wParam, const COPYDATASTRUCT* data, UINT flags, UINT timeoutMs,
                        LRESULT* result) {
    COPYDATASTRUCT empty;
    if (!data) data = &empty;
    if (data->cbData > kMaxCopyData || (data->cbData && !data->lpData)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    Request r{kMagic, kKindSend, reinterpret_cast<std::uintptr_t>(hwnd),  WM_COPYDATA, data->cbData,
              wParam, 0,         static_cast<std::uint64_t>(data->dwData)};
    return SendRequest(hwnd, r, data->lpData, flags, timeoutMs, result);
}

bool RemoteSend(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs, LRESULT* result) {
    Request r{kMagic, kKindSend, reinterpret_cast<std::uintptr_t>(hwnd), message,
              0,      wParam,    static_cast<std::uint64_t>(lParam),     0};
    return SendRequest(hwnd, r, nullptr, flags, timeoutMs, result);
}

}  // namespace sys::detail

namespace sys {

SnapshotResult SnapshotWindow(HWND hwnd, const std::filesystem::path& file, UINT timeoutMs) {
    using namespace detail;
    const std::string path = file.string();
    if (!file.is_absolute() || path.size() > kMaxSnapshotPath || path.find('\0') != std::string::npos) {
        return SNAPSHOT_BAD_PATH;
    }
    if (!hwnd) return SNAPSHOT_NO_WINDOW;
    if (IsLocalHandle(hwnd)) {
        WindowPtr w = FindLocalWindow(hwnd);
        if (!w || w->destroyed.load()) return SNAPSHOT_NO_WINDOW;
        if (w->threadId == GetCurrentThreadId()) return WriteWindowSnapshot(hwnd, file);
        struct Wait {
            std::mutex mutex;
            std::condition_variable cv;
            bool done = false;
            SnapshotResult result = SNAPSHOT_NO_WINDOW;
        };
        auto wait = std::make_shared<Wait>();
        auto request = std::make_shared<SnapshotRequest>();
        if (!QueueSnapshot(*w, file, request, [wait](SnapshotResult result) {
                std::lock_guard lock(wait->mutex);
                wait->done = true;
                wait->result = result;
                wait->cv.notify_all();
            })) {
            return SNAPSHOT_NO_WINDOW;
        }
        std::unique_lock lock(wait->mutex);
        if (!wait->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return wait->done; })) {
            if (request->Cancel()) return SNAPSHOT_TIMEOUT;
            // The owner is putting the file in place: its result is the answer.
            wait->cv.wait(lock, [&] { return wait->done; });
        }
        return wait->result;
    }
    const UINT message = RegisterWindowMessageW(kSnapshotMessageName);
    if (!message) return SNAPSHOT_REFUSED;
    int fd = -1;
    if (Connect(hwnd, &fd) != Probe::Connected) return SNAPSHOT_NO_WINDOW;
    Request r{
        kMagic, kKindSend, reinterpret_cast<std::uintptr_t>(hwnd), message, static_cast<std::uint32_t>(path.size()), 0,
        0,      0};
    Answer a{};
    const int timeout = static_cast<int>(std::min<UINT>(timeoutMs, 0x7FFFFFFF));
    bool answered = WriteAll(fd, &r, sizeof r) && WriteAll(fd, path.data(), path.size()) &&
                    ReadAnswer(fd, timeout, SMTO_NORMAL, &a);
    if (!answered && GetLastError() == ERROR_TIMEOUT) {
        // Given up: tell the owner on the same connection and take its last word, which
        // says whether the picture was put in place before the cancel arrived.
        const Request cancel{kMagic, kKindCancel, r.hwnd, message, 0, 0, 0, 0};
        answered = WriteAll(fd, &cancel, sizeof cancel) && ReadAnswer(fd, kCancelAnswerMs, SMTO_NORMAL, &a);
        if (!answered) SetLastError(ERROR_TIMEOUT);
    }
    ::close(fd);
    if (!answered) return GetLastError() == ERROR_TIMEOUT ? SNAPSHOT_TIMEOUT : SNAPSHOT_NO_WINDOW;
    switch (a.status) {
        case kStatusOk:
            break;
        case kStatusRefused:
            return SNAPSHOT_REFUSED;
        default:
            return SNAPSHOT_NO_WINDOW;
    }
    return a.result >= SNAPSHOT_OK && a.result <= SNAPSHOT_REFUSED ? static_cast<SnapshotResult>(a.result)
                                                                   : SNAPSHOT_WRITE_FAILED;
}

}  // namespace sys
