// 50 downloads of 1 MiB each in one queue: through the task centre, and with the
// download engine alone (five at a time, as the task centre runs one queue), from the
// same local server in the same run; and one link of 256 MiB through the task centre
// beside `curl | tee | md5sum` of the same file. Run, e.g.:
//   bench/paired-ratios --rounds 7 build/bench/bench/taskdownloads/bench_taskdownloads
//       BM_LargeLinkThroughTaskCentre/iterations:3/real_time BM_LargeCurlTeeMd5sum/iterations:3/real_time
//       BM_TaskCentre/0/iterations:5/real_time BM_EngineAlone/iterations:5/real_time
#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hesper/CFileOperation.h"
#include "hesper/CStrOperation.h"
#include "ovlin/CConfig.h"
#include "ovlin/Singleton.h"
#include "sys/path.h"
#include "sys/prefix.h"
#include "sys/text.h"
#include "taskcenter/CTaskDBManager.h"
#include "taskcenter/TaskCenterController.h"
#include "taskcenter/TaskCenterDataListPartial.h"
#include "taskcenter/DefaultResourceFolder.h"
#include "testing/http_server.h"
#include "testing/shell_fixture.h"
#include "tolvar/tolvar.h"

namespace {

constexpr int kFiles = 50;
constexpr std::size_t kFileBytes = 1024 * 1024;
constexpr int kAtATime = 5;
constexpr std::size_t kLargeBytes = 256u * 1024 * 1024;

// The server runs in a child process of its own, as a real server would.
struct Setup {
    std::filesystem::path prefix;
    pid_t serverPid = -1;
    std::string baseUrl;
    std::wstring largeMd5;  // of /large.bin, as a link's page would give it
    std::wstring engineFolder = L"C:\\BenchEngine";
    std::unique_ptr<corvalo_testing::ShellWindow> shell;
    TaskCenterController* controller = nullptr;

    Setup() {
        int fds[2];
        if (::pipe(fds) != 0) std::abort();
        serverPid = ::fork();
        if (serverPid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the benchmark
            ::close(fds[0]);
            RunServer(fds[1]);
            ::_exit(0);
        }
        ::close(fds[1]);
        int port = 0;
        if (::read(fds[0], &port, sizeof port) != sizeof port) std::abort();
        char md5[33] = {};
        if (::read(fds[0], md5, 32) != 32) std::abort();
        largeMd5 = sys::Utf8ToWide(md5);
        ::close(fds[0]);
        baseUrl = "http://127.0.0.1:" + std::to_string(port);

        prefix = std::filesystem::temp_directory_path() / ("corvalo-bench-taskdl-" + std::to_string(::getpid()));
        std::filesystem::create_directories(prefix);
        sys::SetPrefixRoot(prefix);
        shell = std::make_unique<corvalo_testing::ShellWindow>();
        shell->RunOnUi([this] {
            controller = TaskCenterController::GetInstance();
            controller->SetWindow(shell.get());
        });
        if (!shell->WaitTaskCenterReady(std::chrono::seconds(30))) std::abort();
    }
    ~Setup() {
        shell->RunOnUi([] { TaskCenterController::DeleteInstance(); });
        shell.reset();
        Singleton::Destory();
        ::kill(serverPid, SIGTERM);
        ::waitpid(serverPid, nullptr, 0);
        std::filesystem::remove_all(prefix);
    }
    static void RunServer(int portPipe) {
        corvalo_testing::HttpServer server;
        std::mt19937_64 gen(1);
        for (int i = 0; i < kFiles; ++i) {
            std::string body(kFileBytes, '\0');
            for (std::size_t j = 0; j + 8 <= body.size(); j += 8) {
                std::uint64_t v = gen();
                std::memcpy(&body[j], &v, 8);
            }
            server.AddFile("/f" + std::to_string(i) + ".bin", std::move(body));
        }
        std::string large(kLargeBytes, '\0');
        for (std::size_t j = 0; j + 8 <= large.size(); j += 8) {
            std::uint64_t v = gen();
            std::memcpy(&large[j], &v, 8);
        }
        const std::string md5 = CStrOperation::GetMD5(large);
        // Streamed from the one body, as a real server sends a file: no copy per request.
        corvalo_testing::FileOptions streamed;
        streamed.etag = "\"large\"";
        streamed.dripBytes = 1024 * 1024;
        server.AddFile("/large.bin", std::move(large), streamed);
        int port = server.port();
        if (::write(portPipe, &port, sizeof port) != sizeof port) return;
        if (::write(portPipe, md5.data(), 32) != 32) return;
        ::close(portPipe);
        ::pause();
    }
    std::string Url(int i) const { return baseUrl + "/f" + std::to_string(i) + ".bin"; }
    static void Empty(const std::wstring& folder) {
        if (auto host = sys::ToHostPath(folder)) {
            std::error_code ec;
            std::filesystem::remove_all(*host, ec);
        }
    }
};

// Made on first use and torn down at the end of main, while this thread's message
// queue still exists (not by a static destructor, which runs after it is gone).
std::unique_ptr<Setup> g_setup;
Setup& TheSetup() {
    if (!g_setup) g_setup = std::make_unique<Setup>();
    return *g_setup;
}

// CPU time of every thread of this process and of the children it has waited for (the
// command-line tools), counted only while the benchmark's clock runs: the work of a
// download on all its threads, against the tools' own. Reported per iteration as
// "cpu_all_ms" (bench/taskdownloads/cpu-ratios pairs it up).
class CpuMeter {
public:
    explicit CpuMeter(benchmark::State& state) : state_(state) {}
    ~CpuMeter() { state_.counters["cpu_all_ms"] = benchmark::Counter(total_, benchmark::Counter::kAvgIterations); }
    void Start() { from_ = Now(); }
    void Stop() { total_ += Now() - from_; }

private:
    static double Now() {
        rusage self{}, children{};
        ::getrusage(RUSAGE_SELF, &self);
        ::getrusage(RUSAGE_CHILDREN, &children);
        auto ms = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
        };
        return ms(self.ru_utime) + ms(self.ru_stime) + ms(children.ru_utime) + ms(children.ru_stime);
    }
    benchmark::State& state_;
    double from_ = 0.0;
    double total_ = 0.0;
};

// Waits until the task list is empty: every finished download-only task leaves it (a
// failed one stays). Looks once a millisecond, so the waiting takes next to no CPU
// from the downloads it waits for.
bool WaitListEmpty(TaskCenterDataListPartial* data, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (data->FindIf([](const TaskItem&) { return true; })) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::mutex endMutex;
std::condition_variable endSignal;
std::set<std::int32_t> endedTasks;
int failures = 0;
void OnNotify(DownloadNotifyInfo info) {
    if (info.IsDown == 3 || info.IsDown == 4 || info.IsDown == 0) {
        std::lock_guard<std::mutex> lock(endMutex);
        endedTasks.insert(info.taskId);
        failures += info.IsDown == 3 ? 0 : 1;
        endSignal.notify_all();
    }
}

void BM_EngineAlone(benchmark::State& state) {
    Setup& s = TheSetup();
    CpuMeter cpu(state);
    for (auto _ : state) {
        cpu.Start();
        {
            std::lock_guard<std::mutex> lock(endMutex);
            endedTasks.clear();
            failures = 0;
        }
        std::vector<std::int32_t> ids;
        for (int i = 0; i < kFiles; ++i) {
            const std::wstring url = sys::Utf8ToWide(s.Url(i));
            ids.push_back(CreateTask(url.c_str(), 1, s.engineFolder.c_str(), &OnNotify, nullptr, nullptr, 0, 0));
        }
        std::size_t started = 0;
        std::unique_lock<std::mutex> lock(endMutex);
        while (endedTasks.size() < ids.size()) {
            while (started < ids.size() && started - endedTasks.size() < static_cast<std::size_t>(kAtATime)) {
                StartDownload(ids[started++]);
            }
            endSignal.wait(lock);
        }
        lock.unlock();
        cpu.Stop();
        if (failures != 0) {
            state.SkipWithError("a download failed");
            break;
        }
        state.PauseTiming();
        for (std::int32_t id : ids) RemoveTask(id);
        Setup::Empty(s.engineFolder);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFiles * kFileBytes));
}

// Arg 0: the task database's write-ahead log, folded back into the one file at the end
// of each run (as the window's close does). Arg 1: a rollback journal that lives only
// while a commit runs (one file at rest too), without syncs. Arg 2: the write-ahead log
// without the fold, to tell the commits' cost from the fold's.
void BM_TaskCentre(benchmark::State& state) {
    Setup& s = TheSetup();
    TaskCenterDataListPartial* data = s.controller->GetDataList();
    CTaskDBManager* db = s.controller->GetTaskDB();
    const bool oneFileJournal = state.range(0) == 1;
    const bool fold = state.range(0) != 2;
    if (!db->SetJournal(oneFileJournal ? TaskDBJournal::OneFileNoSync : TaskDBJournal::WriteAheadLog)) {
        state.SkipWithError("the journal mode could not be set");
        return;
    }
    state.SetLabel(oneFileJournal ? "journal=DELETE,synchronous=OFF"
                                  : (fold ? "journal=WAL+TRUNCATE checkpoint" : "journal=WAL, no checkpoint"));
    const std::wstring folder = GetDefaultResourceFolder(eResType_Wallpaper, -1, 0);
    CpuMeter cpu(state);
    // Where the time goes: the adds, the downloads until the list is empty, and the
    // database's flush and fold at the end (milliseconds, per iteration).
    double addMs = 0.0, addCpuMs = 0.0, downloadMs = 0.0, flushMs = 0.0;
    auto threadCpuMs = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    };
    using Clock = std::chrono::steady_clock;
    auto msSince = [](Clock::time_point from) {
        return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
    };
    for (auto _ : state) {
        cpu.Start();
        const auto started = Clock::now();
        const double startedCpu = threadCpuMs();
        for (int i = 0; i < kFiles; ++i) {
            RequestAddDownloadTaskMsg msg;
            msg.taskType = eTaskType_Download;
            msg.resource.resType = eResType_Wallpaper;
            msg.resource.url = sys::Utf8ToWide(s.Url(i));
            msg.resource.name = L"f" + std::to_wstring(i);
            msg.GetData();
            if (msg.resultFlag != 0) {
                state.SkipWithError("the task centre refused a download");
                return;
            }
        }
        const auto added = Clock::now();
        addMs += msSince(started);
        addCpuMs += threadCpuMs() - startedCpu;
        if (!WaitListEmpty(data, std::chrono::seconds(120))) {
            state.SkipWithError("downloads did not end");
            return;
        }
        const auto emptied = Clock::now();
        downloadMs += msSince(added);
        // Every row is in the file before the run counts as done.
        if (!db->Flush(30000) || (fold && !db->FoldLog())) {
            state.SkipWithError("the task database was not written");
            return;
        }
        flushMs += msSince(emptied);
        cpu.Stop();
        state.PauseTiming();
        int files = 0;
        if (auto host = sys::ToHostPath(folder)) {
            for (const auto& e : std::filesystem::directory_iterator(*host)) files += e.is_regular_file() ? 1 : 0;
        }
        Setup::Empty(folder);
        state.ResumeTiming();
        if (files != kFiles) {
            state.SkipWithError("not every file arrived");
            break;
        }
    }
    state.counters["add_ms"] = benchmark::Counter(addMs, benchmark::Counter::kAvgIterations);
    state.counters["add_cpu_ms"] = benchmark::Counter(addCpuMs, benchmark::Counter::kAvgIterations);
    state.counters["download_ms"] = benchmark::Counter(downloadMs, benchmark::Counter::kAvgIterations);
    state.counters["flush_ms"] = benchmark::Counter(flushMs, benchmark::Counter::kAvgIterations);
    db->SetJournal(TaskDBJournal::WriteAheadLog);  // the program's own, for the benchmarks after this one
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFiles * kFileBytes));
}

// One link of 256 MiB with its expected MD5 through the whole task centre (add request,
// download, completion with the MD5 check and the move into the save folder). Its
// yardstick of record does the same work with the plain tools, BM_LargeCurlTeeMd5sum:
// the download written to disk and hashed as it comes; BM_LargeCurl (the download
// alone) and BM_LargeMd5sum (the hash of a copy on disk alone) each do part of it and
// are for information.
void BM_LargeLinkThroughTaskCentre(benchmark::State& state) {
    Setup& s = TheSetup();
    TaskCenterDataListPartial* data = s.controller->GetDataList();
    const std::wstring folder = GetDefaultResourceFolder(eResType_Wallpaper, -1, 0);
    CpuMeter cpu(state);
    for (auto _ : state) {
        cpu.Start();
        RequestAddDownloadTaskMsg msg;
        msg.taskType = eTaskType_Download;
        msg.resource.resType = eResType_Wallpaper;
        msg.resource.url = sys::Utf8ToWide(s.baseUrl + "/large.bin");
        msg.resource.name = L"large";
        msg.resource.fileHash = s.largeMd5;
        msg.GetData();
        if (msg.resultFlag != 0) {
            state.SkipWithError("the task centre refused the download");
            return;
        }
        if (!WaitListEmpty(data, std::chrono::seconds(300))) {
            state.SkipWithError("the download did not end");
            return;
        }
        cpu.Stop();
        state.PauseTiming();
        std::uintmax_t size = 0;
        if (auto host = sys::ToHostPath(folder)) {
            for (const auto& e : std::filesystem::directory_iterator(*host))
                size += e.is_regular_file() ? e.file_size() : 0;
        }
        Setup::Empty(folder);
        state.ResumeTiming();
        if (size != kLargeBytes) {
            state.SkipWithError("the file did not arrive whole");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeBytes));
}

// The plain tools on the same file: the download alone, the hash alone (of a copy on
// disk), and both in one pipe (the yardstick of record of the link).
void RunCommand(benchmark::State& state, const std::string& command, const std::filesystem::path& leftover) {
    CpuMeter cpu(state);
    for (auto _ : state) {
        cpu.Start();
        if (std::system(command.c_str()) != 0) state.SkipWithError("the command failed");
        cpu.Stop();
        state.PauseTiming();
        std::error_code ec;
        if (!leftover.empty()) std::filesystem::remove(leftover, ec);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeBytes));
}

void BM_LargeCurl(benchmark::State& state) {
    Setup& s = TheSetup();
    const std::filesystem::path target = s.prefix / "curl-large.bin";
    RunCommand(state, "curl -s -f -o '" + target.string() + "' '" + s.baseUrl + "/large.bin'", target);
}

void BM_LargeMd5sum(benchmark::State& state) {
    Setup& s = TheSetup();
    const std::filesystem::path copy = s.prefix / "md5-large.bin";
    if (!std::filesystem::exists(copy) &&
        std::system(("curl -s -f -o '" + copy.string() + "' '" + s.baseUrl + "/large.bin'").c_str()) != 0) {
        state.SkipWithError("curl failed");
        return;
    }
    RunCommand(state, "md5sum '" + copy.string() + "' >/dev/null", {});
}

void BM_LargeCurlTeeMd5sum(benchmark::State& state) {
    Setup& s = TheSetup();
    const std::filesystem::path target = s.prefix / "tee-large.bin";
    RunCommand(state, "curl -s -f '" + s.baseUrl + "/large.bin' | tee '" + target.string() + "' | md5sum >/dev/null",
               target);
}

BENCHMARK(BM_LargeCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LargeMd5sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LargeCurlTeeMd5sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LargeLinkThroughTaskCentre)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_EngineAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_TaskCentre)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_setup.reset();
    return 0;
}
