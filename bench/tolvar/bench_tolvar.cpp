// Throughput of the download engine against `curl -s -o` for the same file from the
// same local server in the same run. Run, e.g.:
//   bench_tolvar --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "sys/path.h"
#include "sys/prefix.h"
#include "sys/text.h"
#include "testing/http_server.h"
#include "tolvar/tolvar.h"

extern char** environ;

namespace {

// 256 MiB per download; SetBytesProcessed multiplies it by the iteration count, so 5 iterations
// report 1,342,177,280 bytes.
constexpr std::size_t kFileBytes = 256u * 1024 * 1024;

// The server runs in a child process, as a real server would: the engine and the
// curl command line then both talk to a process of their own.
struct Setup {
    std::filesystem::path prefix;
    pid_t serverPid = -1;
    std::string url;
    std::wstring folder = L"C:\\BenchDownloads";
    std::filesystem::path hostFolder;

    // The parent blocks on the pipe until the child has written its bound port, so url is built
    // only once the server can accept connections; a failed pipe or a short read aborts the run.
    Setup() {
        int fds[2];
        if (::pipe(fds) != 0) std::abort();
        // The fork comes before initDll, so the server child holds no engine state.
        serverPid = ::fork();
        if (serverPid == 0) {
            ::close(fds[0]);
            RunServer(fds[1]);
            ::_exit(0);
        }
        ::close(fds[1]);
        int port = 0;
        if (::read(fds[0], &port, sizeof port) != sizeof port) std::abort();
        ::close(fds[0]);
        url = "http://127.0.0.1:" + std::to_string(port) + "/big.bin";

        // The process id in the name keeps two concurrent runs out of each other's folders.
        prefix = std::filesystem::temp_directory_path() / ("corvalo-bench-tolvar-" + std::to_string(::getpid()));
        std::filesystem::create_directories(prefix);
        sys::SetPrefixRoot(prefix);
        hostFolder = prefix / "drive_c" / "BenchDownloads";
        std::filesystem::create_directories(hostFolder);
        initDll(folder.c_str(), 126, nullptr, nullptr, -1);
    }
    // SIGTERM ends the child's pause(), and waitpid reaps it before the prefix is removed.
    ~Setup() {
        DestoryDll();
        ::kill(serverPid, SIGTERM);
        ::waitpid(serverPid, nullptr, 0);
        std::filesystem::remove_all(prefix);
    }
    // The body is filled 8 bytes at a time from a generator seeded with 1; 256 MiB is a multiple
    // of 8, so every byte is written and each run serves the same content.
    static void RunServer(int portPipe) {
        std::string body(kFileBytes, '\0');
        std::mt19937_64 gen(1);
        for (std::size_t i = 0; i + 8 <= body.size(); i += 8) {
            std::uint64_t v = gen();
            std::memcpy(&body[i], &v, 8);
        }
        corvalo_testing::HttpServer server;
        corvalo_testing::FileOptions streamed;
        streamed.etag = "\"bench\"";
        streamed.dripBytes = 1024 * 1024;  // streamed from the shared body, no copy per request
        server.AddFile("/big.bin", std::move(body), streamed);
        int port = server.port();
        if (::write(portPipe, &port, sizeof port) != sizeof port) return;
        ::close(portPipe);
        ::pause();  // until the benchmark ends it
    }
    void Clean() {
        for (const auto& e : std::filesystem::directory_iterator(hostFolder)) std::filesystem::remove_all(e.path());
    }
};

// The function-local static is built on first use and destroyed at exit, so both benchmarks share
// one server, one prefix and one engine setup.
Setup& TheSetup() {
    static Setup setup;
    return setup;
}

// The callback and BM_Engine share this state, and endMutex guards it.
std::mutex endMutex;
std::condition_variable endSignal;
int lastState = 0;
bool ended = false;
void OnNotify(DownloadNotifyInfo info) {
    // A notification with state 3, 4 or 0 ends the wait; BM_Engine counts only 3 as a finished
    // download.
    if (info.IsDown == 3 || info.IsDown == 4 || info.IsDown == 0) {
        std::lock_guard<std::mutex> lock(endMutex);
        lastState = info.IsDown;
        ended = true;
        endSignal.notify_all();
    }
}

void BM_Engine(benchmark::State& state) {
    Setup& s = TheSetup();
    std::wstring url = sys::Utf8ToWide(s.url);
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(endMutex);
            ended = false;
        }
        std::int32_t id = CreateTask(url.c_str(), 1, s.folder.c_str(), &OnNotify, nullptr, nullptr, 2, 0);
        if (id < 0 || !StartDownload(id)) {
            state.SkipWithError("engine refused the task");
            break;
        }
        std::unique_lock<std::mutex> lock(endMutex);
        // The predicate covers a notification that arrives before the wait begins, and it also
        // covers spurious wakeups.
        endSignal.wait(lock, [] { return ended; });
        if (lastState != 3) {
            state.SkipWithError("download failed");
            break;
        }
        // The lock is released before cleanup, so a callback during RemoveTask does not block on
        // endMutex.
        lock.unlock();
        state.PauseTiming();
        RemoveTask(id);
        s.Clean();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void BM_CurlCommandLine(benchmark::State& state) {
    Setup& s = TheSetup();
    const std::string& url = s.url;
    std::string out = (s.hostFolder / "curl.bin").string();
    for (auto _ : state) {
        const char* argv[] = {"curl", "-s", "-o", out.c_str(), url.c_str(), nullptr};
        pid_t pid = 0;
        // posix_spawnp searches PATH and passes this process's environment to curl.
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            state.SkipWithError("curl not found");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A curl run that ends by a signal or with a non-zero status stops the benchmark.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
        state.PauseTiming();
        s.Clean();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

// Wall time is used because the work happens in other threads and processes.
BENCHMARK(BM_Engine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CurlCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
