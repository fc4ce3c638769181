// The turns that moves into one folder take among the processes of a prefix (see
// FolderTurn in internal.h). The table is a small shared mapping of run/.folder-moves:
// taking a free turn and giving it back are a compare-and-swap each, with no system call,
// so a move that meets no other costs what it did; a process that finds the turn taken
// sleeps on it (a futex) until it is given back.
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <mutex>

#include "internal.h"
#include "sys/debug.h"
#include "sys/prefix.h"
#include "sys/text.h"
#include "window_internal.h"

namespace fs = std::filesystem;

namespace sys::internal {
namespace {

using Clock = std::chrono::steady_clock;

// Folders share a turn only when their identities meet in one of these.
constexpr std::size_t kTurns = 1024;
// Each turn: the holder's process id (0: free), with a bit for sleepers, and the count
// of moves made under it.
struct SharedTurn {
    std::uint32_t holder;
    std::uint32_t moves;
};
constexpr std::size_t kTableBytes = kTurns * sizeof(SharedTurn);
constexpr std::uint32_t kSleepers = 1u << 31;
// Above any process id the kernel gives (its largest pid_max): a larger holder is no
// process, and its turn is free to take.
constexpr std::uint32_t kPidLimit = 1u << 22;
// The longest single sleep on a taken turn, between looks at whether its holder lives.
constexpr auto kLongestSleep = std::chrono::milliseconds(50);

// The shared table of one prefix, mapped by this process, and a lock for each group of
// turns among this process's threads (the shared holder is a process).
struct Table {
    SharedTurn* turns = nullptr;
    std::array<std::mutex, 64> local;
    ~Table() {
        if (turns) ::munmap(turns, kTableBytes);
    }
};

// Opens (making it when missing) the table of the current prefix; null when it cannot
// be used, said once.
std::shared_ptr<Table> OpenTable() {
    const fs::path path = PrefixRunDir() / ".folder-moves";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    struct stat st {};
    void* mapped = MAP_FAILED;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (st.st_size == 0) sys::detail::GiveToPrefixOwner(path);
        // Every process makes it the same size (zeros), whichever comes first.
        if (st.st_size >= static_cast<off_t>(kTableBytes) || ::ftruncate(fd, kTableBytes) == 0) {
            mapped = ::mmap(nullptr, kTableBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        }
    }
    if (fd >= 0) ::close(fd);
    if (mapped == MAP_FAILED) {
        OutputDebugString(L"path layer: " + Utf8ToWide(path.string()) +
                          L" cannot be used; moves into one folder do not take turns with other processes");
        return nullptr;
    }
    auto table = std::make_shared<Table>();
    table->turns = static_cast<SharedTurn*>(mapped);
    return table;
}

// The table of the current prefix for this process (a forked child, or a new prefix,
// opens its own).
std::shared_ptr<Table> CurrentTable() {
    struct Cached {
        std::mutex mutex;
        bool opened = false;
        std::uint64_t generation = 0;
        pid_t pid = 0;
        std::shared_ptr<Table> table;
    };
    static auto* cached = new Cached;
    const std::uint64_t generation = PrefixGeneration();
    const pid_t pid = CurrentPid();
    std::lock_guard lock(cached->mutex);
    if (!cached->opened || cached->generation != generation || cached->pid != pid) {
        cached->table = OpenTable();
        cached->opened = true;
        cached->generation = generation;
        cached->pid = pid;
    }
    return cached->table;
}

std::size_t TurnOf(const FolderStamp& folder) {
    std::uint64_t h = folder.dev * 0x9E3779B97F4A7C15ull;
    h = (h ^ folder.ino) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> 54) % kTurns;
}

bool ProcessLives(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

void Sleep(std::uint32_t* word, std::uint32_t expected, Clock::duration limit) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
    timespec timeout{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    ::syscall(SYS_futex, word, FUTEX_WAIT, expected, &timeout, nullptr, 0);
}

void WakeAll(std::uint32_t* word) { ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

// Takes the shared turn for process `me`: at once when it is free, or when its holder is
// no live process (it ended while holding it); else after the holder gives it back, or
// after the bounded wait, when it is taken over.
void Take(std::uint32_t* word, std::uint32_t me, const fs::path& folder) {
    std::atomic_ref<std::uint32_t> holder(*word);
    const auto deadline = Clock::now() + kSharedLockWaitLimit;
    for (;;) {
        std::uint32_t seen = 0;
        if (holder.compare_exchange_strong(seen, me, std::memory_order_acquire)) return;
        const std::uint32_t pid = seen & ~kSleepers;
        const bool late = Clock::now() >= deadline;
        if (pid == 0 || pid >= kPidLimit || pid == me || !ProcessLives(pid) || late) {
            if (!holder.compare_exchange_strong(seen, me, std::memory_order_acquire)) continue;
            if (late) {
                OutputDebugString(L"path layer: process " + std::to_wstring(pid) + L" held the turn of moves into " +
                                  Utf8ToWide(folder.string()) + L" too long; taken over");
            }
            return;
        }
        if (!(seen & kSleepers) && !holder.compare_exchange_strong(seen, seen | kSleepers)) continue;
        Sleep(word, seen | kSleepers, std::min<Clock::duration>(kLongestSleep, deadline - Clock::now()));
    }
}

// Gives the turn back, unless it was taken over meanwhile.
void Give(std::uint32_t* word, std::uint32_t me) {
    std::atomic_ref<std::uint32_t> holder(*word);
    std::uint32_t seen = holder.load(std::memory_order_relaxed);
    while ((seen & ~kSleepers) == me) {
        if (holder.compare_exchange_weak(seen, 0, std::memory_order_release)) {
            if (seen & kSleepers) WakeAll(word);
            return;
        }
    }
}

}  // namespace

struct FolderTurn::Held {
    std::shared_ptr<Table> table;
    SharedTurn* turn;
    std::unique_lock<std::mutex> local;
    std::uint32_t me;
};

FolderTurn::FolderTurn(const fs::path& folder, const FolderStamp& seen) : folder_(folder) {
    const FolderStamp stamp = seen.valid ? seen : StampOf(folder);
    if (!stamp.valid) return;  // no folder: the move fails by itself
    std::shared_ptr<Table> table = CurrentTable();
    if (!table) return;
    const std::size_t index = TurnOf(stamp);
    std::unique_lock local(table->local[index % table->local.size()]);
    SharedTurn* turn = &table->turns[index];
    const auto me = static_cast<std::uint32_t>(CurrentPid());
    Take(&turn->holder, me, folder_);
    held_ = std::make_unique<Held>(Held{std::move(table), turn, std::move(local), me});
}

FolderTurn::~FolderTurn() {
    if (held_) Give(&held_->turn->holder, held_->me);
}

bool FolderTurn::Current(std::uint64_t lookedAt) const {
    if (!held_) return true;
    const std::uint32_t moves = std::atomic_ref<std::uint32_t>(held_->turn->moves).load(std::memory_order_relaxed);
    return LookUpStillHolds(folder_, moves, lookedAt);
}

void FolderTurn::Looked() {
    if (!held_) return;
    NoteFolderMoves(folder_, std::atomic_ref<std::uint32_t>(held_->turn->moves).load(std::memory_order_relaxed));
}

void FolderTurn::Moved() {
    if (!held_) return;
    NoteFolderMoves(folder_, std::atomic_ref<std::uint32_t>(held_->turn->moves).fetch_add(1) + 1);
}

}  // namespace sys::internal
