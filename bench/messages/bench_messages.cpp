// Posted messages dispatched per second on one thread, and the round trip of a
// cross-thread SendMessage, each beside the same work done with a bare
// std::mutex + std::condition_variable queue in the same run.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "sys/window.h"

namespace {

// Each iteration posts this many messages and then drains them all.
constexpr int kBatch = 1000;

// WM_USER returns w + 1, so each SendMessageW result depends on its own message. WM_DESTROY posts
// a quit, which ends the owner thread's GetMessageW loop.
sys::LRESULT CountingProc(sys::HWND h, sys::UINT m, sys::WPARAM w, sys::LPARAM l) {
    if (m == sys::WM_USER) {
        benchmark::DoNotOptimize(w + static_cast<sys::WPARAM>(l));
        return static_cast<sys::LRESULT>(w + 1);
    }
    if (m == sys::WM_DESTROY) sys::PostQuitMessage(0);
    return sys::DefWindowProcW(h, m, w, l);
}

// A message-only window: nothing published, only the queue is measured.
sys::HWND MakeWindow() {
    // The static initialiser registers the class once, even though several benchmarks and the
    // owner thread call MakeWindow.
    static const bool registered = [] {
        sys::WNDCLASSEXW wc;
        wc.lpfnWndProc = CountingProc;
        wc.lpszClassName = L"BenchMessages";
        return sys::RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    // HWND_MESSAGE as parent makes the window message-only.
    return sys::CreateWindowExW(0, L"BenchMessages", L"", 0, 0, 0, 0, 0, sys::HWND_MESSAGE, nullptr, nullptr, nullptr);
}

// ---- Posts on one thread ----

void BM_PostDispatch_Window(benchmark::State& state) {
    sys::HWND h = MakeWindow();
    sys::MSG msg;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) sys::PostMessageW(h, sys::WM_USER, static_cast<sys::WPARAM>(i), 0);
        while (sys::PeekMessageW(&msg, nullptr, 0, 0, sys::PM_REMOVE)) sys::DispatchMessageW(&msg);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    sys::DestroyWindow(h);
}
BENCHMARK(BM_PostDispatch_Window)->Repetitions(5)->ReportAggregatesOnly(true);

struct BareMessage {
    void* target;
    unsigned message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
};

// TryPop never blocks on cv_ and returns false once the deque is empty, which is what ends the
// drain loop; Push still pays a notify_one per message.
class BareQueue {
public:
    void Push(const BareMessage& m) {
        std::lock_guard lock(mutex_);
        queue_.push_back(m);
        cv_.notify_one();
    }
    bool TryPop(BareMessage* m) {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return false;
        *m = queue_.front();
        queue_.pop_front();
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<BareMessage> queue_;
};

void BM_PostDispatch_BareQueue(benchmark::State& state) {
    BareQueue q;
    using Handler = sys::LRESULT (*)(sys::HWND, sys::UINT, sys::WPARAM, sys::LPARAM);
    // The volatile pointer keeps the compiler from inlining CountingProc, so each message costs an
    // indirect call, as dispatch through a window does.
    Handler volatile handler = CountingProc;
    BareMessage m;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) q.Push(BareMessage{nullptr, sys::WM_USER, static_cast<std::uintptr_t>(i), 0});
        while (q.TryPop(&m)) handler(nullptr, m.message, m.wParam, m.lParam);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PostDispatch_BareQueue)->Repetitions(5)->ReportAggregatesOnly(true);

// ---- Cross-thread round trips ----

void BM_SendRoundTrip_Window(benchmark::State& state) {
    // The window is made on the owner thread so that SendMessageW from this thread crosses
    // threads. The promise holds the benchmark back until the handle exists.
    std::promise<sys::HWND> made;
    std::thread owner([&] {
        made.set_value(MakeWindow());
        sys::MSG msg;
        while (sys::GetMessageW(&msg, nullptr, 0, 0) > 0) sys::DispatchMessageW(&msg);
    });
    sys::HWND h = made.get_future().get();
    sys::WPARAM i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(sys::SendMessageW(h, sys::WM_USER, i++, 0));
    // WM_CLOSE leads to DestroyWindow through DefWindowProcW and then to WM_DESTROY, whose quit
    // message makes GetMessageW return 0 so join can finish.
    sys::PostMessageW(h, sys::WM_CLOSE, 0, 0);
    owner.join();
}
// Real time is used because the caller spends the round trip blocked, not on the CPU.
BENCHMARK(BM_SendRoundTrip_Window)->UseRealTime()->Repetitions(9)->ReportAggregatesOnly(true);

void BM_PingPong_Bare(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable toServer;
    std::condition_variable toClient;
    bool request = false;
    bool answered = false;
    bool stop = false;
    std::uintptr_t value = 0;
    std::thread server([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            // The predicate covers a request that was set before the server began waiting, as well
            // as spurious wake-ups.
            toServer.wait(lock, [&] { return request || stop; });
            if (stop) return;
            // Clearing the request means one notify gets exactly one answer.
            request = false;
            value = value + 1;
            answered = true;
            toClient.notify_one();
        }
    });
    for (auto _ : state) {
        std::unique_lock lock(mutex);
        request = true;
        toServer.notify_one();
        // The wait releases the lock, which lets the server run; it returns only after the answer,
        // so each iteration is one full round trip.
        toClient.wait(lock, [&] { return answered; });
        answered = false;
        benchmark::DoNotOptimize(value);
    }
    {
        std::lock_guard lock(mutex);
        // Setting stop under the lock means the server's predicate check cannot miss it between
        // testing and waiting.
        stop = true;
    }
    toServer.notify_one();
    server.join();
}
BENCHMARK(BM_PingPong_Bare)->UseRealTime()->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
