// Shared internals of the window and message layer (not a public header).
#pragma once
#include <span>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "sys/window.h"
#include "sys/window_role.h"

namespace sys::detail {

using Clock = std::chrono::steady_clock;

struct ThreadQueue;

// No time stamp: reading the clock on every post would cost a sixth of the posting
// throughput, and nothing reads MSG::time of a posted message.
struct PostedMessage {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    MessageFreeFn free = nullptr;
};

// A message sent to another thread. The sender waits for `done`, which the receiver
// sets under the sender's queue lock; `onDone` answers senders in other processes.
struct SentMessage {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::shared_ptr<ThreadQueue> sender;  // null when nobody waits
    LRESULT result = 0;
    bool done = false;
    std::function<void(LRESULT)> onDone;
    // WM_COPYDATA from another process: the copied bytes and the record pointing at them.
    std::vector<unsigned char> payload;
    COPYDATASTRUCT copyData;
    // The share of the window's budget for requests of other processes this one takes;
    // given back when the message ends, whether it ran or was dropped.
    std::shared_ptr<void> budgetShare;
    // Work of the window layer itself carried to the owning thread (a native window's
    // update asked for by another thread); run instead of the procedure.
    std::function<void()> task;
};
using SentPtr = std::shared_ptr<SentMessage>;

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT elapseMs;
    TIMERPROC proc;
    Clock::time_point due;
};

// A first-in first-out queue on a ring buffer that only ever grows: once warm, queueing
// a message never allocates (the posting path is the program's busiest).
template <typename T>
class Ring {
public:
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return items_[(head_ + i) & mask_]; }
    T& front() { return items_[head_]; }
    void push_back(T item) {
        if (size_ == mask_ + 1 || items_.empty()) Grow();
        items_[(head_ + size_) & mask_] = std::move(item);
        ++size_;
    }
    void pop_front() {
        items_[head_] = T{};
        head_ = (head_ + 1) & mask_;
        --size_;
    }
    // Removes the i-th item, keeping the order of the rest.
    void erase_at(std::size_t i) {
        for (; i + 1 < size_; ++i) (*this)[i] = std::move((*this)[i + 1]);
        (*this)[size_ - 1] = T{};
        --size_;
    }
    // Moves the items that match into *out, keeping the order of both.
    template <typename Pred>
    void extract_if(Pred pred, std::vector<T>* out) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < size_; ++i) {
            if (pred((*this)[i])) {
                out->push_back(std::move((*this)[i]));
            } else {
                if (kept != i) (*this)[kept] = std::move((*this)[i]);
                ++kept;
            }
        }
        for (std::size_t i = kept; i < size_; ++i) (*this)[i] = T{};
        size_ = kept;
    }

private:
    void Grow() {
        std::vector<T> bigger(items_.empty() ? 64 : items_.size() * 2);
        for (std::size_t i = 0; i < size_; ++i) bigger[i] = std::move((*this)[i]);
        items_.swap(bigger);
        head_ = 0;
        mask_ = items_.size() - 1;
    }
    std::vector<T> items_;  // a power of two long
    std::size_t mask_ = 0;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

struct Window;

// A queued input message (mouse or keyboard), with its time and cursor position. `ch` is
// the character the key makes (for TranslateMessage), 0 when none.
struct InputMessage {
    MSG msg;
    wchar_t ch = 0;
};

struct ThreadQueue {
    DWORD threadId = 0;
    std::mutex mutex;
    std::condition_variable cv;
    // Guarded by mutex.
    Ring<PostedMessage> posted;
    Ring<SentPtr> sent;
    std::vector<Timer> timers;
    Ring<InputMessage> input;
    bool quit = false;
    int quitCode = 0;
    int waiters = 0;
    bool alive = true;
    // Posts of other processes are refused while the queue holds its fill of them.
    bool refusingOutsidePosts = false;
    // Some window of this thread may have something to paint.
    bool paintPending = false;
    // When a window of this thread was last painted: WM_PAINT waits for the next frame
    // after it (kPaintFrame), so a stream of changes paints once per frame, not once per
    // change.
    Clock::time_point lastPaint{};
    // The wake descriptor (an eventfd), made when a GLib loop first watches this queue.
    // It is written once per wait (wakeSignaled) so that posting stays cheap.
    int wakeFd = -1;
    bool wakeSignaled = false;
    // Owner thread only: the keyboard state as of the last input message taken.
    BYTE keyState[256] = {};
    HWND capture = nullptr;
    HWND focus = nullptr;
    // Owner thread only.
    std::unordered_map<HWND, std::shared_ptr<Window>> owned;
    // Destroyed windows whose procedure may still be running further up this thread's
    // stack; released once no procedure call is in progress.
    std::vector<std::shared_ptr<Window>> retired;
    int callDepth = 0;
    // The window the last dispatched message went to (saves a look-up per message).
    HWND lastHwnd = nullptr;
    Window* lastWindow = nullptr;
    std::atomic<HWND> active{nullptr};

    // Called with `mutex` held.
    void Wake() {
        if (waiters > 0) cv.notify_all();
        if (wakeFd >= 0 && !wakeSignaled) SignalFd();
    }
    void SignalFd();
    ~ThreadQueue();
};

// What a native window must still do that the state alone does not say.
struct PendingNative {
    bool restack = false;
    HWND insertAfter = nullptr;
    bool activate = false;
    bool noActivate = false;
};

struct Window {
    HWND hwnd = nullptr;
    DWORD threadId = 0;
    std::shared_ptr<ThreadQueue> queue;
    std::wstring className;
    HWND parent = nullptr;  // parent (WS_CHILD) or owner
    void* hInstance = nullptr;
    std::atomic<bool> destroyed{false};
    std::atomic<WNDPROC> proc{nullptr};
    std::shared_ptr<const WindowProcedure> function;  // set at creation only
    bool topLevel = false;                            // neither a child nor message-only
    bool reachable = false;                           // has a socket for other processes

    mutable std::mutex mutex;  // guards what follows
    std::wstring title;
    LONG_PTR userData = 0;
    LONG_PTR id = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    std::vector<unsigned char> extra;
    RECT rect;
    bool visible = false;
    bool iconic = false;
    bool zoomed = false;
    bool topmost = false;
    COLORREF colorKey = 0;
    BYTE alpha = 255;
    DWORD layeredFlags = 0;
    std::vector<std::pair<UINT, MessageFreeFn>> pointerMessages;
    std::vector<UINT> plainMessages;  // declared by the program: taken from other processes
    // Painting: the part of the client area to paint (empty when none).
    RECT update{};
    std::atomic<long> paints{0};  // BeginPaint calls so far
    bool erase = false;
    UINT classStyle = 0;
    void* classCursor = nullptr;
    // The class icon as the program carries it (PNG bytes of its group icon resource),
    // empty when the class has none.
    std::span<const std::uint8_t> classIcon;
    // Shows a per-pixel-alpha picture (UpdateLayeredWindow with ULW_ALPHA).
    bool perPixelAlpha = false;
    WindowRole role = WindowRole::Plain;
    // Owner thread only: the native window (display) and the picture of the client area.
    void* native = nullptr;
    void* backing = nullptr;  // cairo_surface_t*
    // A picture being made on a thread of its own ahead of the first paint (the display
    // module's; see PrepareWindowPicture).
    void* preparedBacking = nullptr;
    std::atomic<bool> syncQueued{false};
    PendingNative pendingNative;  // guarded by mutex

    LRESULT Call(UINT message, WPARAM wParam, LPARAM lParam) {
        if (WNDPROC p = proc.load(std::memory_order_relaxed)) return p(hwnd, message, wParam, lParam);
        if (function) return (*function)(hwnd, message, wParam, lParam);
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    // Whether `message` is declared to carry a pointer; its free function in *free.
    bool IsPointerMessage(UINT message, MessageFreeFn* free) const;
    // Whether a message from another process is taken: a system message the layer knows
    // to carry only numbers, or one the program declared plain for this window (WM_COPYDATA
    // and every application or registered message must be declared); never a message the
    // program declared to carry a pointer.
    bool TakesFromOtherProcess(UINT message) const;
};
using WindowPtr = std::shared_ptr<Window>;

// Neither a child nor message-only: a window of the Z order that can be active.
inline bool IsTopLevel(const Window& w) { return w.topLevel; }

// ---- Process-wide tables (window.cpp) ----
struct Tables {
    std::shared_mutex mutex;
    std::unordered_map<HWND, WindowPtr> windows;
    std::unordered_map<DWORD, std::weak_ptr<ThreadQueue>> queues;
    std::vector<HWND> zorder;  // top-level windows, top first
    HWND foreground = nullptr;
};
Tables& GetTables();
WindowPtr FindLocalWindow(HWND hwnd);

// The calling thread's queue, created on first use.
ThreadQueue& CurrentQueue();
std::shared_ptr<ThreadQueue> CurrentQueueShared();
// The calling thread's queue if it has one (no creation).
ThreadQueue* CurrentQueueIfAny();

// Handles: high half the process id, low half a counter.
inline DWORD ProcessId() {
    static const DWORD pid = static_cast<DWORD>(::getpid());
    return pid;
}
inline DWORD HandleProcessId(HWND hwnd) { return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(hwnd) >> 32); }
inline bool IsLocalHandle(HWND hwnd) { return HandleProcessId(hwnd) == ProcessId(); }
inline std::uint32_t HandleSerial(HWND hwnd) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(hwnd) & 0xFFFFFFFFu);
}
inline HWND MakeHandle(DWORD pid, std::uint32_t serial) {
    return reinterpret_cast<HWND>((static_cast<std::uintptr_t>(pid) << 32) | serial);
}

// ---- Queue operations (message_queue.cpp) ----
// Drops every message queued for the window (calling free functions) and releases the
// threads blocked sending to it. Called by DestroyWindow on the owner thread.
void PurgeWindowMessages(Window& window);
// Queues a sent message for the window's thread and wakes it.
bool QueueSent(Window& window, SentPtr message);
// Finishes a sent message: sets its result and wakes its sender.
void CompleteSent(SentMessage& message, LRESULT result);
// Calls the procedure of a window of the calling thread (holding it alive).
LRESULT CallOwnedWindow(const WindowPtr& window, UINT message, WPARAM wParam, LPARAM lParam);
// Sends without waiting: on the owner thread the procedure runs at once; from any other
// thread the message is queued ahead of posted ones for the owner (so a worker that
// hides a window never deadlocks against a user-interface thread waiting for it).
void NotifyWindow(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam, LPARAM lParam);
void KillWindowTimers(Window& window);
// Takes a destroyed window out of its thread's table (owner thread only).
void RetireOwnedWindow(ThreadQueue& queue, HWND hwnd);
DWORD TickCount();
// Runs messages sent to the calling thread (used while a thread waits for something).
void RunIncomingSent(ThreadQueue& queue);
// Runs `task` on the window's thread: at once on it, else queued ahead of posted
// messages (the caller does not wait).
void RunOnOwner(const WindowPtr& window, std::function<void()> task);
// Queues an input message for the window's thread.
void QueueInput(const WindowPtr& window, const MSG& msg, wchar_t ch);
// Marks that a window of the queue's thread has something to paint, and wakes it.
void SignalPaint(ThreadQueue& queue);
// The shortest time between two paints of a thread's windows while changes stream in.
constexpr std::chrono::milliseconds kPaintFrame{16};
// When the queue's pending paint may be taken (with q.mutex held).
inline Clock::time_point PaintDue(const ThreadQueue& q) { return q.lastPaint + kPaintFrame; }
// The queue's wake descriptor, made on first use.
int QueueWakeFd(ThreadQueue& queue);
// Fetches (and removes) one message without waiting; takeQuit=false leaves WM_QUIT queued.
bool PeekNext(ThreadQueue& q, MSG* out, bool takeQuit);
// Whether the queue holds anything GetMessage would return now, and when the next timer
// (or a paint held back to the next frame) is due.
bool QueueReady(ThreadQueue& q, Clock::time_point* nextTimer, bool withQuit);
// Drains the wake descriptor (with q.mutex held).
void ClearWakeFd(ThreadQueue& q);
LPARAM MakeLParam(int lo, int hi);
// The local window of the handle; null with ERROR_INVALID_WINDOW_HANDLE when there is none.
WindowPtr LookupOrFail(HWND hwnd);

// ---- Activation and the Z order (window_position.cpp) ----
// Makes the window its thread's active window and the foreground one, on top of the
// Z order.
void Activate(const WindowPtr& w);
// The window is no longer active or in the foreground; a popup menu that was active gives
// the activation back to the window it was opened over.
void Deactivate(const WindowPtr& w);
// The enabled, visible window that a disabled window owns and that can be active (its
// modal dialog; never its shadow, tooltip or menu); null when none.
HWND OwnedEnabledWindow(HWND owner);

// ---- The display (display_host.cpp; the display module does the native work) ----
// After the window's state changed (shown, moved, retitled, enabled, restyled): mirrors
// it on its native window, on the owner thread (carried there from other threads).
void DisplaySync(const WindowPtr& window);
// Before a window goes: its native window is destroyed (owner thread).
void DisplayForget(Window& window);
// Whether the calling thread is the display thread with a live display.
bool OnDisplayThread();
// On the display thread: one iteration of GLib's main context, waiting for something to
// happen when `block`: the queue's descriptor, the display, or `wakeAt` (when the
// earliest timer the caller would take is due). False when the display is gone (the
// caller then waits on its condition variable).
bool DisplayIterate(ThreadQueue& q, bool block, Clock::time_point wakeAt);
// Asks the native window to show what was painted in `rect` (client coordinates).
void DisplayInvalidate(Window& window, const RECT& rect);

// ---- Painting (window_paint.cpp) ----
void ReleaseBacking(Window& window);
// Makes the window's picture these pixels (premultiplied ARGB, rows top-down) and shows it.
void SetWindowPixels(Window& window, const std::vector<std::uint32_t>& pixels, int width, int height);

// ---- Input (window_input.cpp) ----
// Keeps the thread's keyboard state in step with a key message taken from the queue.
void NoteTakenInput(ThreadQueue& q, const MSG& msg, wchar_t ch);
// DefWindowProc's WM_SETCURSOR: the class cursor in the client area, size cursors on borders.
LRESULT DefaultSetCursor(HWND hwnd, WPARAM wParam, LPARAM lParam);

// ---- Between processes (message_remote.cpp) ----
// Makes a top-level window reachable through its socket; false when that failed.
bool PublishWindow(Window& window);
void UnpublishWindow(Window& window);
void UpdatePublishedTitle(Window& window);
HWND FindRemoteWindow(const wchar_t* className, const wchar_t* windowName);
bool IsRemoteWindowAlive(HWND hwnd, DWORD* threadId);
BOOL RemotePost(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Return false on failure (last error set); *result the remote procedure's result.
bool RemoteSendCopyData(HWND hwnd, WPARAM wParam, const COPYDATASTRUCT* data, UINT flags, UINT timeoutMs,
                        LRESULT* result);
// A message of plain numbers (one that may cross processes, other than WM_COPYDATA).
bool RemoteSend(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs, LRESULT* result);
// When root (an elevated program) creates a file or folder in the prefix's run/, it goes
// to the prefix's owner, so that the user's own programs can still use it.
void GiveToPrefixOwner(const std::filesystem::path& path);
// System messages (below WM_USER) whose wParam and lParam are plain integers and that a
// window may take from another process: requests and input, never the notices the layer
// sends a window about its own state.
bool IsPlainSystemMessage(UINT message);
// Whether the window's thread takes one more post from another process: false (with one
// line a spell) while it already has its fill of posted messages waiting.
bool RoomForOutsidePost(const Window& window);

}  // namespace sys::detail
