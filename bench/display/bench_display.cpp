// The display thread (GetMessageW iterating GLib's main context, the X connection in the
// same poll) beside a thread of the headless queue doing the same work in the same run:
//   - 1,000,000 messages posted from another thread, taken and dispatched;
//   - the round trip of a SendMessageW from another thread;
//   - the CPU time an idle thread blocked in GetMessageW uses over 10 s (its own CPU
//     clock, read by a watcher thread), with a mapped window on the display thread.
// Run on a display (Testing/display/run-with-xvfb); without one the display rows are
// skipped.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include "sys/display.h"
#include "sys/window.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPosts = 1000000;
constexpr sys::UINT kWork = sys::WM_USER;
constexpr sys::UINT kDone = sys::WM_USER + 1;

thread_local long t_taken = 0;

sys::LRESULT CountingProc(sys::HWND h, sys::UINT m, sys::WPARAM w, sys::LPARAM l) {
    if (m == kWork) {
        ++t_taken;
        return static_cast<sys::LRESULT>(w + 1);
    }
    return sys::DefWindowProcW(h, m, w, l);
}

sys::HWND MakeWindow(bool shown) {
    static const bool registered = [] {
        sys::WNDCLASSEXW wc{};
        wc.lpfnWndProc = CountingProc;
        wc.lpszClassName = L"BenchDisplay";
        return sys::RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    sys::HWND h = sys::CreateWindowExW(0, L"BenchDisplay", L"bench", sys::WS_POPUP, 10, 10, 200, 100, nullptr, nullptr,
                                       nullptr, nullptr);
    if (shown) sys::ShowWindow(h, sys::SW_SHOWNA);
    return h;
}

// Runs `consumer` on the display thread (this one) or on a fresh headless thread.
void OnThread(bool display, const std::function<void()>& consumer) {
    if (display) {
        consumer();
    } else {
        std::thread(consumer).join();
    }
}

bool Skip(benchmark::State& state, bool display) {
    if (display && !sys::DisplayActive()) {
        state.SkipWithError("no display (run under Testing/display/run-with-xvfb)");
        return true;
    }
    return false;
}

double ThreadCpuMs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// ---- 1,000,000 posts from another thread ----

void Posts(benchmark::State& state, bool display) {
    if (Skip(state, display)) return;
    for (auto _ : state) {
        double seconds = 0;
        OnThread(display, [&] {
            sys::HWND h = MakeWindow(false);
            t_taken = 0;
            auto start = Clock::now();
            std::thread producer([h] {
                for (int i = 0; i < kPosts; ++i) sys::PostMessageW(h, kWork, static_cast<sys::WPARAM>(i), 0);
            });
            sys::MSG msg;
            while (t_taken < kPosts && sys::GetMessageW(&msg, nullptr, 0, 0) > 0) sys::DispatchMessageW(&msg);
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
            producer.join();
            sys::DestroyWindow(h);
        });
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * kPosts);
}
void BM_Posts_DisplayThreadGLib(benchmark::State& state) { Posts(state, true); }
void BM_Posts_HeadlessQueue(benchmark::State& state) { Posts(state, false); }
BENCHMARK(BM_Posts_DisplayThreadGLib)->UseManualTime()->Iterations(1)->Repetitions(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Posts_HeadlessQueue)->UseManualTime()->Iterations(1)->Repetitions(9)->Unit(benchmark::kMillisecond);

// ---- SendMessage round trips from another thread ----

constexpr int kSends = 20000;

void Sends(benchmark::State& state, bool display) {
    if (Skip(state, display)) return;
    for (auto _ : state) {
        double seconds = 0;
        OnThread(display, [&] {
            sys::HWND h = MakeWindow(false);
            sys::DWORD me = sys::GetCurrentThreadId();
            std::atomic<double> took{0};
            std::thread sender([&] {
                auto start = Clock::now();
                for (int i = 0; i < kSends; ++i) benchmark::DoNotOptimize(sys::SendMessageW(h, kWork, i, 0));
                took = std::chrono::duration<double>(Clock::now() - start).count();
                sys::PostThreadMessageW(me, kDone, 0, 0);
            });
            sys::MSG msg;
            while (sys::GetMessageW(&msg, nullptr, 0, 0) > 0 && msg.message != kDone) sys::DispatchMessageW(&msg);
            sender.join();
            seconds = took.load();
            sys::DestroyWindow(h);
        });
        state.SetIterationTime(seconds / kSends);
    }
}
void BM_SendRoundTrip_DisplayThreadGLib(benchmark::State& state) { Sends(state, true); }
void BM_SendRoundTrip_HeadlessQueue(benchmark::State& state) { Sends(state, false); }
BENCHMARK(BM_SendRoundTrip_DisplayThreadGLib)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(9)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SendRoundTrip_HeadlessQueue)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(9)
    ->Unit(benchmark::kMicrosecond);

// ---- An idle thread over 10 s ----

void Idle(benchmark::State& state, bool display) {
    if (Skip(state, display)) return;
    for (auto _ : state) {
        double cpuMs = -1;
        OnThread(display, [&] {
            sys::HWND h = MakeWindow(display);  // mapped on the display: the X connection is live
            sys::MSG msg;
            while (sys::PeekMessageW(&msg, nullptr, 0, 0, sys::PM_REMOVE)) sys::DispatchMessageW(&msg);
            clockid_t clock{};
            pthread_getcpuclockid(pthread_self(), &clock);
            std::thread watcher([&, h] {
                double before = ThreadCpuMs(clock);
                std::this_thread::sleep_for(std::chrono::seconds(10));
                cpuMs = ThreadCpuMs(clock) - before;
                sys::PostMessageW(h, kDone, 0, 0);
            });
            while (sys::GetMessageW(&msg, nullptr, 0, 0) > 0 && msg.message != kDone) sys::DispatchMessageW(&msg);
            watcher.join();
            sys::DestroyWindow(h);
        });
        state.SetIterationTime(cpuMs / 1000.0);
        state.counters["cpu_ms_in_10s"] = cpuMs;
    }
}
void BM_IdleCpu10s_DisplayThreadGLib(benchmark::State& state) { Idle(state, true); }
void BM_IdleCpu10s_HeadlessQueue(benchmark::State& state) { Idle(state, false); }
BENCHMARK(BM_IdleCpu10s_DisplayThreadGLib)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCpu10s_HeadlessQueue)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // This thread runs the benchmarks and becomes the display thread.
    if (!sys::StartDisplay()) std::fprintf(stderr, "bench_display: no display; the display rows are skipped\n");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
