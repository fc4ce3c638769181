// Per-thread message queues: posting, sending, the message loop and timers.
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "sys/debug.h"
#include "sys/paint.h"
#include "window_internal.h"

namespace sys {
namespace detail {

void DropThreadWindows(ThreadQueue& q);  // window.cpp

namespace {

constexpr UINT kMinimumTimerMs = 10;
const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(-1);
// A thread that already has this many posted messages waiting takes no more posts from
// other processes (Windows refuses a post at this count), so a flood from outside cannot
// grow a busy thread's queue without end. The process's own posts are never refused.
constexpr std::size_t kMaxWaitingForOutsidePost = 10000;

// Whether a message may go to a window of another process: its wParam and lParam must
// be plain numbers there, never a pointer into this process.
bool CrossesProcesses(UINT message) {
    return message <= 0xFFFF && (message >= WM_USER || IsPlainSystemMessage(message));
}

// Calls what frees a message that is dropped undelivered: the free function given when it
// was posted, else the one its window declared for that message number.
void FreeDropped(const PostedMessage& m, const Window* w) {
    MessageFreeFn free = m.free;
    if (!free && w) w->IsPointerMessage(m.message, &free);
    if (free) free(m.message, m.wParam, m.lParam);
}

// Ends the thread's queue: its windows go, queued messages are freed, blocked senders
// are released with 0, and nothing can be queued for it any more.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder() {
        if (!queue) return;
        ThreadQueue& q = *queue;
        DropThreadWindows(q);
        std::vector<PostedMessage> posted;
        std::vector<SentPtr> sent;
        {
            std::lock_guard lock(q.mutex);
            q.alive = false;
            q.posted.extract_if([](const PostedMessage&) { return true; }, &posted);
            q.sent.extract_if([](const SentPtr&) { return true; }, &sent);
            std::vector<InputMessage> input;
            q.input.extract_if([](const InputMessage&) { return true; }, &input);
            q.timers.clear();
        }
        for (const auto& m : posted) {
            auto it = m.hwnd ? q.owned.find(m.hwnd) : q.owned.end();
            FreeDropped(m, it == q.owned.end() ? nullptr : it->second.get());
        }
        for (auto& s : sent) CompleteSent(*s, 0);
        {
            auto& t = GetTables();
            std::unique_lock lock(t.mutex);
            auto it = t.queues.find(q.threadId);
            if (it != t.queues.end() && it->second.lock() == queue) t.queues.erase(it);
        }
        q.lastHwnd = nullptr;
        q.lastWindow = nullptr;
        q.retired.clear();
        q.owned.clear();
    }
};

thread_local QueueHolder t_holder;
thread_local ThreadQueue* t_queue = nullptr;

bool InRange(UINT message, UINT filterMin, UINT filterMax) {
    if (filterMin == 0 && filterMax == 0) return true;
    return message >= filterMin && message <= filterMax;
}

bool MatchesWindow(HWND hwnd, HWND filter) {
    if (!filter) return true;
    if (filter == kThreadMessagesOnly) return hwnd == nullptr;
    return hwnd == filter;
}

// Waits on the thread's own queue until something is queued or `until` (a timer) comes.
void WaitLocked(ThreadQueue& q, std::unique_lock<std::mutex>& lock, Clock::time_point until) {
    ++q.waiters;
    if (until == Clock::time_point::max()) {
        q.cv.wait(lock);
    } else {
        q.cv.wait_until(lock, until);
    }
    --q.waiters;
}

// Waits, with the queue's lock held on entry and on return, until something may have
// come for the thread or `until` comes: on the display thread inside GLib's main context
// (for what the display brings too), else on the queue.
void WaitForMore(ThreadQueue& q, std::unique_lock<std::mutex>& lock, Clock::time_point until) {
    if (OnDisplayThread()) {
        ClearWakeFd(q);  // checked under the lock: anything queued from now on signals it
        lock.unlock();
        const bool iterated = DisplayIterate(q, true, until);
        lock.lock();
        if (iterated) return;
    }
    WaitLocked(q, lock, until);
}

// Runs one message sent to this thread and answers its sender. Its three callers
// (FetchMessage, WaitForAnswer, RunIncomingSent) each write out the same shape: take the
// next sent message off the queue under the lock, release the lock, run it here, lock
// again. A shared helper for that shape was not inlined on the busiest path (the message
// loop's FetchMessage), so the shape stays written out in each; change all three alike.
void RunSent(ThreadQueue& q, const SentPtr& s) {
    LRESULT result = 0;
    if (s->task) {
        auto task = std::move(s->task);
        task();
        CompleteSent(*s, 0);
        return;
    }
    auto it = q.owned.find(s->hwnd);
    if (it != q.owned.end() && !it->second->destroyed.load()) {
        result = CallOwnedWindow(it->second, s->message, s->wParam, s->lParam);
    }
    CompleteSent(*s, result);
}

// The first window of the thread with something to paint that the filter lets through.
HWND FindPaintLocked(ThreadQueue& q, HWND filter) {
    for (auto& [hwnd, w] : q.owned) {
        if (!MatchesWindow(hwnd, filter) || w->destroyed.load()) continue;
        std::lock_guard wl(w->mutex);
        if ((w->style & WS_VISIBLE) && w->update.right > w->update.left && w->update.bottom > w->update.top)
            return hwnd;
    }
    return nullptr;
}

// The heart of GetMessage/PeekMessage: runs sent messages, then returns the first posted
// message that matches, then input, then WM_QUIT, then WM_PAINT, then a due timer. Waits
// when asked to: on the display thread inside GLib's main context, else on the queue.
bool FetchMessage(ThreadQueue& q, MSG* out, HWND filter, UINT filterMin, UINT filterMax, bool remove, bool wait,
                  bool takeQuit = true, bool pump = true) {
    std::unique_lock lock(q.mutex);
    for (;;) {
        if (!q.sent.empty()) {
            SentPtr s = std::move(q.sent.front());
            q.sent.pop_front();
            lock.unlock();
            RunSent(q, s);
            lock.lock();
            continue;
        }
        bool unfiltered = !filter && filterMin == 0 && filterMax == 0;
        std::size_t found = 0;
        if (!unfiltered) {
            while (found < q.posted.size() && !(MatchesWindow(q.posted[found].hwnd, filter) &&
                                                InRange(q.posted[found].message, filterMin, filterMax))) {
                ++found;
            }
        }
        if (found < q.posted.size()) {
            const PostedMessage& m = q.posted[found];
            *out = MSG{m.hwnd, m.message, m.wParam, m.lParam, 0, POINT{}};
            if (remove) {
                if (found == 0) {
                    q.posted.pop_front();
                } else {
                    q.posted.erase_at(found);
                }
            }
            return true;
        }
        if (!q.input.empty()) {
            std::size_t i = 0;
            while (i < q.input.size() && !(MatchesWindow(q.input[i].msg.hwnd, filter) &&
                                           InRange(q.input[i].msg.message, filterMin, filterMax))) {
                ++i;
            }
            if (i < q.input.size()) {
                InputMessage m = q.input[i];
                *out = m.msg;
                if (remove) {
                    q.input.erase_at(i);
                    lock.unlock();
                    NoteTakenInput(q, m.msg, m.ch);
                }
                return true;
            }
        }
        if (q.quit && takeQuit) {
            *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, TickCount(), POINT{}};
            if (remove) q.quit = false;
            return true;
        }
        auto now = Clock::now();
        auto earliest = Clock::time_point::max();
        if (q.paintPending && InRange(WM_PAINT, filterMin, filterMax)) {
            if (HWND h = FindPaintLocked(q, filter)) {
                // One paint a frame: a paint asked for soon after the last one waits for
                // the next frame, gathering every change made meanwhile.
                if (now >= PaintDue(q)) {
                    *out = MSG{h, WM_PAINT, 0, 0, TickCount(), POINT{}};
                    return true;
                }
                earliest = PaintDue(q);
            } else if (!filter) {
                q.paintPending = false;
            }
        }
        for (auto& t : q.timers) {
            if (!MatchesWindow(t.hwnd, filter) || !InRange(WM_TIMER, filterMin, filterMax)) continue;
            if (t.due <= now) {
                *out = MSG{t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), TickCount(), POINT{}};
                if (remove) t.due = now + std::chrono::milliseconds(t.elapseMs);
                return true;
            }
            earliest = std::min(earliest, t.due);
        }
        if (!wait) {
            // On the display thread a peek that finds nothing takes in what the display has
            // (input, configure and paint requests) once, without waiting.
            if (!pump || !OnDisplayThread()) return false;
            pump = false;
            lock.unlock();
            DisplayIterate(q, false, earliest);
            lock.lock();
            continue;
        }
        WaitForMore(q, lock, earliest);
    }
}

bool Enqueue(ThreadQueue& q, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, MessageFreeFn free) {
    std::lock_guard lock(q.mutex);
    if (!q.alive) return false;
    q.posted.push_back(PostedMessage{hwnd, message, wParam, lParam, free});
    q.Wake();
    return true;
}

// The window this thread posted to last: posting threads usually post to one window
// many times, and this spares them the table look-up.
struct PostCache {
    HWND hwnd = nullptr;
    WindowPtr window;
};
thread_local PostCache t_postCache;

BOOL PostLocal(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, MessageFreeFn free) {
    if (!hwnd) {
        Enqueue(CurrentQueue(), nullptr, message, wParam, lParam, free);
        return TRUE;
    }
    PostCache& cache = t_postCache;
    if (cache.hwnd != hwnd || !cache.window) {
        cache.window = FindLocalWindow(hwnd);
        cache.hwnd = hwnd;
    }
    Window* w = cache.window.get();
    bool queued = false;
    if (w) {
        ThreadQueue& q = *w->queue;
        std::lock_guard lock(q.mutex);
        // DestroyWindow marks the window before it purges the queue under this lock, so a
        // message either lands before the purge (and is freed by it) or is refused here.
        if (q.alive && !w->destroyed.load()) {
            q.posted.push_back(PostedMessage{hwnd, message, wParam, lParam, free});
            q.Wake();
            queued = true;
        }
    }
    if (!queued) {
        cache = PostCache{};
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// Waits on the calling thread's queue until `s` is answered, running messages sent to
// this thread meanwhile unless SMTO_BLOCK. False when the time-out passed first.
bool WaitForAnswer(ThreadQueue& me, const SentPtr& s, UINT flags, const Clock::time_point* deadline) {
    std::unique_lock lock(me.mutex);
    while (!s->done) {
        if (!(flags & SMTO_BLOCK) && !me.sent.empty()) {
            SentPtr incoming = std::move(me.sent.front());
            me.sent.pop_front();
            lock.unlock();
            RunSent(me, incoming);
            lock.lock();
            continue;
        }
        ++me.waiters;
        if (deadline) {
            bool timedOut = me.cv.wait_until(lock, *deadline) == std::cv_status::timeout;
            --me.waiters;
            if (timedOut && !s->done) return false;
        } else {
            me.cv.wait(lock);
            --me.waiters;
        }
    }
    return true;
}

// SendMessage and SendMessageTimeout in one. Returns false (last error set) on failure.
bool SendImpl(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, const UINT* timeoutMs,
              LRESULT* result) {
    *result = 0;
    if (hwnd && !IsLocalHandle(hwnd)) {
        const UINT remoteTimeout = timeoutMs ? *timeoutMs : 0xFFFFFFFFu;
        if (message == WM_COPYDATA) {
            return RemoteSendCopyData(hwnd, wParam, reinterpret_cast<const COPYDATASTRUCT*>(lParam), flags,
                                      remoteTimeout, result);
        }
        if (!CrossesProcesses(message)) {
            SetLastError(ERROR_MESSAGE_SYNC_ONLY);  // a pointer never leaves its process
            return false;
        }
        return RemoteSend(hwnd, message, wParam, lParam, flags, remoteTimeout, result);
    }
    WindowPtr w = FindLocalWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (w->threadId == GetCurrentThreadId()) {
        *result = CallOwnedWindow(w, message, wParam, lParam);
        return true;
    }
    auto s = std::make_shared<SentMessage>();
    s->hwnd = hwnd;
    s->message = message;
    s->wParam = wParam;
    s->lParam = lParam;
    s->sender = CurrentQueueShared();
    if (!QueueSent(*w, s)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    Clock::time_point deadline;
    if (timeoutMs) deadline = Clock::now() + std::chrono::milliseconds(*timeoutMs);
    if (!WaitForAnswer(*s->sender, s, flags, timeoutMs ? &deadline : nullptr)) {
        // Not run yet: take it back so it never runs after the caller gave up.
        {
            std::lock_guard lock(w->queue->mutex);
            std::vector<SentPtr> mine;
            w->queue->sent.extract_if([&](const SentPtr& queued) { return queued == s; }, &mine);
        }
        SetLastError(ERROR_TIMEOUT);
        return false;
    }
    *result = s->result;
    return true;
}

ThreadQueue* QueueOfWindowOrThread(HWND hwnd, WindowPtr* keep) {
    if (!hwnd) return &CurrentQueue();
    *keep = FindLocalWindow(hwnd);
    if (!*keep) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return (*keep)->queue.get();
}

std::atomic<UINT_PTR> g_nextThreadTimerId{0x7FF0};

}  // namespace

namespace {
[[gnu::noinline]] ThreadQueue& CreateQueue() {
    auto q = std::make_shared<ThreadQueue>();
    q->threadId = GetCurrentThreadId();
    {
        auto& t = GetTables();
        std::unique_lock lock(t.mutex);
        t.queues[q->threadId] = q;
    }
    t_holder.queue = q;
    t_queue = q.get();
    return *q;
}
}  // namespace

ThreadQueue& CurrentQueue() { return t_queue ? *t_queue : CreateQueue(); }

std::shared_ptr<ThreadQueue> CurrentQueueShared() {
    CurrentQueue();
    return t_holder.queue;
}

ThreadQueue* CurrentQueueIfAny() { return t_queue; }

DWORD TickCount() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);  // message times need no finer grain
    return static_cast<DWORD>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                              static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
}

LRESULT CallOwnedWindow(const WindowPtr& window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The procedure may destroy its own window: the object then waits in `retired` until
    // the outermost procedure call of this thread has returned.
    Window* w = window.get();
    ThreadQueue* q = t_queue;
    if (!q) return w->Call(message, wParam, lParam);
    ++q->callDepth;
    LRESULT r = w->Call(message, wParam, lParam);
    if (--q->callDepth == 0 && !q->retired.empty()) q->retired.clear();
    return r;
}

void RetireOwnedWindow(ThreadQueue& q, HWND hwnd) {
    auto it = q.owned.find(hwnd);
    if (it == q.owned.end()) return;
    if (q.callDepth > 0) q.retired.push_back(std::move(it->second));
    q.owned.erase(it);
    if (q.lastHwnd == hwnd) {
        q.lastHwnd = nullptr;
        q.lastWindow = nullptr;
    }
}

bool QueueSent(Window& window, SentPtr message) {
    ThreadQueue& q = *window.queue;
    std::lock_guard lock(q.mutex);
    if (!q.alive || window.destroyed.load()) return false;
    q.sent.push_back(std::move(message));
    q.Wake();
    return true;
}

void CompleteSent(SentMessage& message, LRESULT result) {
    if (message.sender) {
        ThreadQueue& q = *message.sender;
        std::lock_guard lock(q.mutex);
        message.result = result;
        message.done = true;
        if (q.waiters > 0) q.cv.notify_all();
    }
    if (message.onDone) {
        auto onDone = std::move(message.onDone);
        message.onDone = nullptr;
        onDone(result);
    }
}

void NotifyWindow(const WindowPtr& w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (w->threadId == GetCurrentThreadId()) {
        CallOwnedWindow(w, message, wParam, lParam);
        return;
    }
    auto s = std::make_shared<SentMessage>();
    s->hwnd = w->hwnd;
    s->message = message;
    s->wParam = wParam;
    s->lParam = lParam;
    QueueSent(*w, std::move(s));
}

void PurgeWindowMessages(Window& window) {
    ThreadQueue& q = *window.queue;
    std::vector<PostedMessage> dropped;
    std::vector<SentPtr> released;
    {
        std::lock_guard lock(q.mutex);
        q.posted.extract_if([&](const PostedMessage& m) { return m.hwnd == window.hwnd; }, &dropped);
        q.sent.extract_if([&](const SentPtr& s) { return s->hwnd == window.hwnd; }, &released);
        std::vector<InputMessage> input;
        q.input.extract_if([&](const InputMessage& m) { return m.msg.hwnd == window.hwnd; }, &input);
    }
    for (const auto& m : dropped) FreeDropped(m, &window);
    for (auto& s : released) CompleteSent(*s, 0);
}

void KillWindowTimers(Window& window) {
    ThreadQueue& q = *window.queue;
    std::lock_guard lock(q.mutex);
    std::erase_if(q.timers, [&](const Timer& t) { return t.hwnd == window.hwnd; });
}

void ThreadQueue::SignalFd() {
    std::uint64_t one = 1;
    if (::write(wakeFd, &one, sizeof one) == sizeof one) wakeSignaled = true;
}

ThreadQueue::~ThreadQueue() {
    if (wakeFd >= 0) ::close(wakeFd);
}

int QueueWakeFd(ThreadQueue& q) {
    std::lock_guard lock(q.mutex);
    if (q.wakeFd < 0) {
        q.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        q.wakeSignaled = false;
        if (q.wakeFd >= 0) q.SignalFd();  // look at what is already queued
    }
    return q.wakeFd;
}

void ClearWakeFd(ThreadQueue& q) {
    if (q.wakeFd < 0 || !q.wakeSignaled) return;
    std::uint64_t value;
    while (::read(q.wakeFd, &value, sizeof value) == sizeof value) {
    }
    q.wakeSignaled = false;
}

bool QueueReady(ThreadQueue& q, Clock::time_point* nextTimer, bool withQuit) {
    *nextTimer = Clock::time_point::max();
    if (!q.sent.empty() || !q.posted.empty() || !q.input.empty() || (withQuit && q.quit)) return true;
    // A paint held back to the next frame is due like a timer.
    if (q.paintPending) *nextTimer = PaintDue(q);
    for (const auto& t : q.timers) *nextTimer = std::min(*nextTimer, t.due);
    return *nextTimer <= Clock::now();
}

bool PeekNext(ThreadQueue& q, MSG* out, bool takeQuit) {
    return FetchMessage(q, out, nullptr, 0, 0, true, false, takeQuit, false);
}

void RunOnOwner(const WindowPtr& w, std::function<void()> task) {
    if (w->threadId == GetCurrentThreadId()) {
        task();
        return;
    }
    auto s = std::make_shared<SentMessage>();
    s->hwnd = w->hwnd;
    s->task = std::move(task);
    QueueSent(*w, std::move(s));
}

void QueueInput(const WindowPtr& w, const MSG& msg, wchar_t ch) {
    ThreadQueue& q = *w->queue;
    std::lock_guard lock(q.mutex);
    if (!q.alive || w->destroyed.load()) return;
    q.input.push_back(InputMessage{msg, ch});
    q.Wake();
}

void SignalPaint(ThreadQueue& q) {
    std::lock_guard lock(q.mutex);
    q.paintPending = true;
    q.Wake();
}

void RunIncomingSent(ThreadQueue& q) {
    for (;;) {
        SentPtr s;
        {
            std::lock_guard lock(q.mutex);
            if (q.sent.empty()) return;
            s = std::move(q.sent.front());
            q.sent.pop_front();
        }
        RunSent(q, s);
    }
}

bool RoomForOutsidePost(const Window& window) {
    ThreadQueue& q = *window.queue;
    std::size_t waiting = 0;
    {
        std::lock_guard lock(q.mutex);
        waiting = q.posted.size();
        if (waiting < kMaxWaitingForOutsidePost) {
            // The refusing spell ends once the thread has taken half of what was waiting.
            if (waiting <= kMaxWaitingForOutsidePost / 2) q.refusingOutsidePosts = false;
            return true;
        }
        if (q.refusingOutsidePosts) return false;
        q.refusingOutsidePosts = true;
    }
    OutputDebugString(L"window layer: the thread of a window of class \"" + window.className + L"\" has " +
                      std::to_wstring(waiting) +
                      L" posted messages waiting; posts of other processes are refused until it has taken half");
    return false;
}

bool IsPlainSystemMessage(UINT message) {
    switch (message) {
        case WM_NULL:
        case WM_CLOSE:
        case WM_QUIT:
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_CHAR:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
        case WM_COMMAND:
        case WM_SYSCOMMAND:
            return true;
        default:
            return message >= WM_MOUSEMOVE && message <= 0x020E;  // mouse buttons and wheel
    }
}

}  // namespace detail

using namespace detail;

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA) {
        SetLastError(ERROR_MESSAGE_SYNC_ONLY);
        return FALSE;
    }
    if (hwnd && !IsLocalHandle(hwnd)) {
        if (!CrossesProcesses(message)) {
            SetLastError(ERROR_MESSAGE_SYNC_ONLY);  // a pointer never leaves its process
            return FALSE;
        }
        return RemotePost(hwnd, message, wParam, lParam);
    }
    return PostLocal(hwnd, message, wParam, lParam, nullptr);
}

BOOL PostMessageWithFree(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, MessageFreeFn free) {
    if (message == WM_COPYDATA || (hwnd && !IsLocalHandle(hwnd))) {
        SetLastError(hwnd && !IsLocalHandle(hwnd) ? ERROR_MESSAGE_SYNC_ONLY : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return PostLocal(hwnd, message, wParam, lParam, free);
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<ThreadQueue> q;
    {
        auto& t = GetTables();
        std::shared_lock lock(t.mutex);
        auto it = t.queues.find(threadId);
        if (it != t.queues.end()) q = it->second.lock();
    }
    if (!q || !Enqueue(*q, nullptr, message, wParam, lParam, nullptr)) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return TRUE;
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result;
    SendImpl(hwnd, message, wParam, lParam, SMTO_NORMAL, nullptr, &result);
    return result;
}

LRESULT SendMessageTimeoutW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            DWORD_PTR* result) {
    LRESULT r;
    bool ok = SendImpl(hwnd, message, wParam, lParam, flags, &timeoutMs, &r);
    if (result) *result = ok ? static_cast<DWORD_PTR>(r) : 0;
    return ok ? TRUE : FALSE;
}

BOOL SendNotifyMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowPtr w = FindLocalWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    NotifyWindow(w, message, wParam, lParam);
    return TRUE;
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (!msg || (hwnd && hwnd != kThreadMessagesOnly && !FindLocalWindow(hwnd))) {
        SetLastError(msg ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return -1;
    }
    FetchMessage(CurrentQueue(), msg, hwnd, filterMin, filterMax, true, true);
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return FetchMessage(CurrentQueue(), msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0, false) ? TRUE
                                                                                                                : FALSE;
}

BOOL IsPaintHeldBack() {
    ThreadQueue* q = CurrentQueueIfAny();
    if (!q) return FALSE;
    std::lock_guard lock(q->mutex);
    return q->paintPending && FindPaintLocked(*q, nullptr) != nullptr && Clock::now() < PaintDue(*q) ? TRUE : FALSE;
}

BOOL WaitMessage() {
    ThreadQueue& q = CurrentQueue();
    std::unique_lock lock(q.mutex);
    for (;;) {
        auto earliest = Clock::time_point::max();
        if (QueueReady(q, &earliest, true)) return TRUE;
        WaitForMore(q, lock, earliest);
    }
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg) return 0;
    ThreadQueue* q = CurrentQueueIfAny();
    if (!q) return 0;
    if (msg->message == WM_TIMER && msg->lParam) {
        // Only call a timer procedure that a live timer of this thread names: lParam of a
        // WM_TIMER could have been posted by anyone.
        auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        bool known;
        {
            std::lock_guard lock(q->mutex);
            known = std::any_of(q->timers.begin(), q->timers.end(), [&](const Timer& t) {
                return t.hwnd == msg->hwnd && t.id == msg->wParam && t.proc == proc;
            });
        }
        if (known) proc(msg->hwnd, WM_TIMER, msg->wParam, TickCount());
        return 0;
    }
    if (!msg->hwnd) return 0;
    if (msg->hwnd != q->lastHwnd) {
        auto it = q->owned.find(msg->hwnd);
        if (it == q->owned.end() || it->second->destroyed.load()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        q->lastHwnd = msg->hwnd;
        q->lastWindow = it->second.get();
    }
    // Windows of this thread leave `owned` only on this thread, so lastWindow is alive.
    Window* w = q->lastWindow;
    ++q->callDepth;
    LRESULT r = w->Call(msg->message, msg->wParam, msg->lParam);
    if (--q->callDepth == 0 && !q->retired.empty()) q->retired.clear();
    return r;
}

void PostQuitMessage(int exitCode) {
    ThreadQueue& q = CurrentQueue();
    std::lock_guard lock(q.mutex);
    q.quit = true;
    q.quitCode = exitCode;
    q.Wake();
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    WindowPtr keep;
    ThreadQueue* q = QueueOfWindowOrThread(hwnd, &keep);
    if (!q) return 0;
    elapseMs = std::clamp(elapseMs, kMinimumTimerMs, 0x7FFFFFFFu);
    std::lock_guard lock(q->mutex);
    if (!hwnd) {
        bool exists = id && std::any_of(q->timers.begin(), q->timers.end(),
                                        [&](const Timer& t) { return !t.hwnd && t.id == id; });
        if (!exists) id = g_nextThreadTimerId.fetch_add(1);
    }
    Timer timer{hwnd, id, elapseMs, proc, Clock::now() + std::chrono::milliseconds(elapseMs)};
    auto it =
        std::find_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it != q->timers.end()) {
        *it = timer;
    } else {
        q->timers.push_back(timer);
    }
    q->Wake();
    return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    WindowPtr keep;
    ThreadQueue* q = QueueOfWindowOrThread(hwnd, &keep);
    if (!q) return FALSE;
    std::lock_guard lock(q->mutex);
    auto removed = std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (!removed) SetLastError(ERROR_INVALID_PARAMETER);
    return removed ? TRUE : FALSE;
}

}  // namespace sys
