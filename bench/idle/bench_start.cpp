// The main program's start, as a user sees it: from the start of Corvalo.exe to the first
// map of its main window, beside the same for a bare GTK window (bare_gtk_window), and
// from its start until it has settled (its threads have stopped using the processor).
// The bare window of record (BM_BareGtkWindowMapped) makes the program's three choices
// for its toolkit; BM_DefaultGtkWindowMapped, with the toolkit's defaults, is a second,
// informative yardstick.
//
// Each series keeps a prefix of its own, in which the program before was ended one way:
// closed in order (WM_CLOSE to its main window, then waited for) or killed (SIGTERM); so
// a start finds what the one before left (its database, its log, its locks). Each
// program runs until it has settled before it is ended, as a user's would. Before the
// first timed start a series starts and ends the program once (not timed).
//
// Built in a bench build (README, "Benchmarks": cmake --build build/bench --target
// bench_start). Run under a display (Testing/display/run-with-xvfb, no window manager:
// the maps are read from the root window); bench/paired-ratios runs each series once a
// round, each in a process of its own, so that a round's figure and yardstick ran next to
// each other in time:
//   Testing/display/run-with-xvfb bench/paired-ratios --rounds 10 build/bench/bench/idle/bench_start
//       BM_StartToMainWindowMapped/1/0/iterations:1/manual_time BM_BareGtkWindowMapped/iterations:1/manual_time
//       BM_StartToMainWindowMapped/1/0/iterations:1/manual_time BM_DefaultGtkWindowMapped/iterations:1/manual_time
// CORVALO_EXE names another build's Corvalo.exe to time instead of this build's (the
// settle times of two builds, run as alternating processes). CORVALO_BENCH_CHILD_STDERR
// names a file the started programs' error output is added to (else it is dropped); a
// start whose window never maps fails the benchmark with the program's wait status.
//
// Counters: settled_ms (start to settled; for the main window series after the map),
// exit_ms (the end of the program before: from WM_CLOSE or SIGTERM to its exit),
// cpu_at_map_ms (the processor time all threads of the started program had used when
// its window was mapped; the bench's own CPU time column is only its waiting).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_folders.h"
#include "bench_stored_tasks.h"
#include "ovlin/CConfig.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/prefix.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kMainWindowClass = "Corvalo5.x_MainWindow_123456789";
// The main window's caption: the product and its version.
constexpr const char* kMainWindowTitle = "Corvalo V";
constexpr const char* kBareWindowTitle = "bare window";
constexpr auto kMapDeadline = std::chrono::seconds(120);
constexpr auto kSettleDeadline = std::chrono::seconds(600);
// Settled: all threads together used less than kQuietCpu of the processor over kQuiet.
constexpr auto kQuiet = std::chrono::milliseconds(500);
constexpr auto kQuietCpu = std::chrono::milliseconds(2);

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string ProgramPath() {
    const char* other = std::getenv("CORVALO_EXE");
    return other != nullptr && *other != '\0' ? other : CORVALO_EXE_PATH;
}

// A child process with the environment given on top of this one's.
pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [key, value] : extra) {
        if (value.empty()) {
            env.erase(key);
        } else {
            env[key] = value;
        }
    }
    std::vector<std::string> entries;
    for (const auto& [key, value] : env) entries.push_back(key + "=" + value);
    std::vector<char*> envp, args;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> copy = argv;
    for (std::string& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const char* err = std::getenv("CORVALO_BENCH_CHILD_STDERR");
    posix_spawn_file_actions_addopen(&actions, 2, err != nullptr ? err : "/dev/null", O_WRONLY | O_APPEND | O_CREAT,
                                     0644);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Waits for the child's end; false (and the child killed) when it outlives the deadline.
bool WaitExit(pid_t pid, std::chrono::seconds deadline) {
    const auto until = Clock::now() + deadline;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || done < 0) return true;
        if (Clock::now() >= until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The wait status of the last child Exited saw end.
int g_lastStatus = -1;
bool Exited(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) return false;
    g_lastStatus = status;
    return true;
}

// Processor time of all threads of a process, in ns, read from /proc/PID/task/*; a
// thread that ended keeps counting with what it had used when last seen, so the sum
// never falls.
class CpuMeter {
public:
    explicit CpuMeter(pid_t pid) : m_pid(pid) {}
    std::optional<long long> Now() {
        std::error_code ec;
        fs::directory_iterator tasks("/proc/" + std::to_string(m_pid) + "/task", ec);
        if (ec) return std::nullopt;
        for (const auto& entry : tasks) {
            std::ifstream stat(entry.path() / "schedstat");
            long long ns = 0;
            if (stat >> ns) m_seen[entry.path().filename().string()] = ns;
        }
        long long total = 0;
        for (const auto& [tid, ns] : m_seen) total += ns;
        return total;
    }

private:
    pid_t m_pid;
    std::map<std::string, long long> m_seen;
};

// The time from start until the process has settled (see kQuiet); none when it ended
// first or did not settle in time.
std::optional<Clock::time_point> WaitSettled(pid_t pid, CpuMeter& meter) {
    struct Sample {
        Clock::time_point at;
        long long cpu;
    };
    std::vector<Sample> samples;
    const auto until = Clock::now() + kSettleDeadline;
    while (Clock::now() < until) {
        const auto cpu = meter.Now();
        if (!cpu || Exited(pid)) return std::nullopt;
        const Sample now{Clock::now(), *cpu};
        samples.push_back(now);
        // The sample from kQuiet ago (or older) against now.
        const Sample* before = nullptr;
        for (auto it = samples.rbegin(); it != samples.rend(); ++it) {
            if (now.at - it->at >= kQuiet) {
                before = &*it;
                break;
            }
        }
        if (before != nullptr && now.cpu - before->cpu < std::chrono::nanoseconds(kQuietCpu).count()) {
            return before->at;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

// Map notifications of top-level windows, read from the root window of the display.
class MapWatch {
public:
    MapWatch() : m_display(XOpenDisplay(nullptr)) {
        if (m_display == nullptr) return;
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
        m_netWmName = XInternAtom(m_display, "_NET_WM_NAME", False);
        m_utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        XSync(m_display, False);
    }
    ~MapWatch() {
        if (m_display != nullptr) XCloseDisplay(m_display);
    }
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;
    bool Ok() const { return m_display != nullptr; }

    // Drops what came before (earlier programs' windows).
    void Forget() {
        XSync(m_display, False);
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
        }
    }

    // When a top-level window whose title starts with title was first mapped; none when
    // pid ended or the deadline passed first.
    std::optional<Clock::time_point> WaitMapped(pid_t pid, const std::string& title, CpuMeter& meter) {
        const auto until = Clock::now() + kMapDeadline;
        while (Clock::now() < until) {
            while (XPending(m_display) > 0) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type != MapNotify) continue;
                const auto at = Clock::now();
                if (Title(event.xmap.window).rfind(title, 0) == 0) return at;
            }
            if (Exited(pid)) return std::nullopt;
            meter.Now();  // threads that end before the map still count
            pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
            ::poll(&fd, 1, 5);
        }
        return std::nullopt;
    }

private:
    std::string Title(Window window) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string title;
        if (XGetWindowProperty(m_display, window, m_netWmName, 0, 256, False, m_utf8, &type, &format, &count, &after,
                               &data) == Success &&
            data != nullptr) {
            title.assign(reinterpret_cast<char*>(data), count);
        }
        if (data != nullptr) XFree(data);
        if (title.empty()) {
            char* name = nullptr;
            if (XFetchName(m_display, window, &name) != 0 && name != nullptr) {
                title = name;
                XFree(name);
            }
        }
        return title;
    }

    Display* m_display;
    Atom m_netWmName = None;
    Atom m_utf8 = None;
};

MapWatch& Watch() {
    static auto* watch = new MapWatch();
    return *watch;
}

// The task database of a prefix, relative to its root, and the stored tasks to put there.
struct Stored {
    fs::path root;        // a prefix of the bench's own, where the tasks are made
    fs::path dbRelative;  // the database's place inside any prefix
    std::map<int, fs::path> copies;

    Stored() {
        root = fs::temp_directory_path() / ("corvalo-bench-start-" + std::to_string(::getpid()));
        fs::create_directories(root);
        bench::RemoveAtExit(root);
        sys::SetPrefixRoot(root);
        const std::wstring folder = CConfig::GetInstance()->GetDataFolder() + L"TaskCenter";
        sys::CreateDirectories(folder);
        dbRelative = fs::relative(sys::ToHostPath(folder).value_or(fs::path()) / "TaskCenter.db", root);
    }
    const fs::path& Copy(int n) {
        auto found = copies.find(n);
        if (found != copies.end()) return found->second;
        const fs::path copy = root / ("stored-" + std::to_string(n) + ".db");
        bench::MakeStoredTasks(n, root / dbRelative, copy);
        return copies[n] = copy;
    }
    // Puts n stored tasks in place in prefix (none: an empty task list).
    void PutInPlace(int n, const fs::path& prefix) {
        const fs::path db = prefix / dbRelative;
        fs::create_directories(db.parent_path());
        for (const char* extra : {"", "-wal", "-shm", "-journal"}) fs::remove(db.string() + extra);
        if (n > 0) fs::copy_file(Copy(n), db, fs::copy_options::overwrite_existing);
    }
};

Stored& TheStored() {
    static auto* stored = new Stored();
    return *stored;
}

std::map<std::string, std::string> ProgramEnvironment(const fs::path& prefix, bool headless) {
    return {{"CORVALO_PREFIX", prefix.string()},
            {"CORVALO_URL_OPENER", "true"},
            {"CORVALO_REDIRECT_HOST", "127.0.0.1:9"},
            {"CORVALO_FUNCTION_CONFIG_SERVICE", "http://127.0.0.1:9"},
            {"CORVALO_DOWNLOAD_SERVICE", "http://127.0.0.1:9"},
            {"CORVALO_STATISTICS_SERVICE", "http://127.0.0.1:9"},
            {"CORVALO_HEADLESS", headless ? "1" : ""}};
}

enum class End { kClose, kTerm };

// One series of starts of the main program with its window, in a prefix of its own.
class Series {
public:
    Series(int tasks, End end) : m_end(end) {
        m_prefix = fs::temp_directory_path() / ("corvalo-bench-start-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(tasks) + (end == End::kClose ? "-close" : "-term"));
        fs::create_directories(m_prefix);
        bench::RemoveAtExit(m_prefix);
        TheStored().PutInPlace(tasks, m_prefix);
    }

    struct Run {
        double mapMs = -1, settledMs = -1, exitMs = -1, cpuAtMapMs = -1;
        std::string why;  // when not mapped
    };

    // One start: its map and settle times; then the program ended the series' way.
    Run Once() {
        Run run;
        g_lastStatus = -1;
        Watch().Forget();
        const auto start = Clock::now();
        const pid_t pid = Spawn({ProgramPath()}, ProgramEnvironment(m_prefix, false));
        if (pid < 0) return run;
        CpuMeter meter(pid);
        const auto mapped = Watch().WaitMapped(pid, kMainWindowTitle, meter);
        if (const auto cpu = mapped ? meter.Now() : std::nullopt) run.cpuAtMapMs = static_cast<double>(*cpu) / 1e6;
        const auto settled = mapped ? WaitSettled(pid, meter) : std::nullopt;
        if (mapped) run.mapMs = Ms(*mapped - start);
        if (!mapped) {
            run.why = g_lastStatus >= 0 ? "the program ended first (wait status " + std::to_string(g_lastStatus) + ")"
                                        : "no map in time";
        }
        if (settled) run.settledMs = Ms(*settled - start);
        const auto ending = Clock::now();
        if (m_end == End::kClose) {
            const pid_t post = Spawn({WINMSG_PATH, "--wait", "10000", "post", kMainWindowClass, "0x0010"},
                                     ProgramEnvironment(m_prefix, false));
            if (post > 0) WaitExit(post, std::chrono::seconds(30));
        } else {
            ::kill(pid, SIGTERM);
        }
        if (WaitExit(pid, std::chrono::seconds(120))) run.exitMs = Ms(Clock::now() - ending);
        return run;
    }
    bool Warm() {
        if (m_warm) return true;
        m_warm = Once().mapMs >= 0;
        return m_warm;
    }

private:
    fs::path m_prefix;
    End m_end;
    bool m_warm = false;
};

Series& TheSeries(int tasks, End end) {
    static std::map<std::pair<int, End>, std::unique_ptr<Series>> series;
    auto& slot = series[{tasks, end}];
    if (!slot) slot = std::make_unique<Series>(tasks, end);
    return *slot;
}

bool NeedsDisplay(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr || !Watch().Ok()) {
        state.SkipWithError("needs a display (run under Testing/display/run-with-xvfb)");
        return false;
    }
    return true;
}

// range(0) stored tasks; range(1): the program before was closed (0) or killed (1).
void BM_StartToMainWindowMapped(benchmark::State& state) {
    if (!NeedsDisplay(state)) return;
    Series& series = TheSeries(static_cast<int>(state.range(0)), state.range(1) == 0 ? End::kClose : End::kTerm);
    if (!series.Warm()) {
        state.SkipWithError("the main window was not shown");
        return;
    }
    Series::Run run;
    for (auto _ : state) {
        run = series.Once();
        if (run.mapMs < 0) {
            state.SkipWithError(("the main window was not shown: " + run.why).c_str());
            break;
        }
        state.SetIterationTime(run.mapMs / 1000);
    }
    state.counters["settled_ms"] = run.settledMs;
    state.counters["exit_ms"] = run.exitMs;
    state.counters["cpu_at_map_ms"] = run.cpuAtMapMs;
}

// A bare GTK window of the main window's size (bare_gtk_window with options), started
// until mapped.
void BareWindowMapped(benchmark::State& state, const std::vector<std::string>& options) {
    if (!NeedsDisplay(state)) return;
    std::vector<std::string> argv{BARE_WINDOW_PATH};
    argv.insert(argv.end(), options.begin(), options.end());
    for (auto _ : state) {
        Watch().Forget();
        const auto start = Clock::now();
        const pid_t pid = Spawn(argv, {});
        CpuMeter meter(pid);
        const auto mapped = pid > 0 ? Watch().WaitMapped(pid, kBareWindowTitle, meter) : std::nullopt;
        if (const auto cpu = mapped ? meter.Now() : std::nullopt) {
            state.counters["cpu_at_map_ms"] = static_cast<double>(*cpu) / 1e6;
        }
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            WaitExit(pid, std::chrono::seconds(30));
        }
        if (!mapped) {
            state.SkipWithError("the bare window was not shown");
            break;
        }
        state.SetIterationTime(Ms(*mapped - start) / 1000);
    }
}

// The yardstick of record: the bare window given the three choices the main program
// makes for its toolkit (settings in memory without a session bus, no GL, the plain
// theme of no rules), so that it does the work the program's start does.
void BM_BareGtkWindowMapped(benchmark::State& state) { BareWindowMapped(state, {}); }

// For information: the bare window with the toolkit's defaults, which loads the GL
// drivers and reads the full default theme (about three times the processor work).
void BM_DefaultGtkWindowMapped(benchmark::State& state) { BareWindowMapped(state, {"--toolkit-defaults"}); }

// The headless program started on range(0) stored tasks (put in place afresh for each
// start) until settled; then killed (its teardown is no part of it).
void BM_StartSettledHeadless(benchmark::State& state) {
    const int tasks = static_cast<int>(state.range(0));
    const fs::path prefix = fs::temp_directory_path() / ("corvalo-bench-start-" + std::to_string(::getpid()) +
                                                         "-headless-" + std::to_string(tasks));
    fs::create_directories(prefix);
    bench::RemoveAtExit(prefix);
    for (auto _ : state) {
        TheStored().PutInPlace(tasks, prefix);
        const auto start = Clock::now();
        const pid_t pid = Spawn({ProgramPath()}, ProgramEnvironment(prefix, true));
        CpuMeter meter(pid);
        const auto settled = pid > 0 ? WaitSettled(pid, meter) : std::nullopt;
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            WaitExit(pid, std::chrono::seconds(30));
        }
        if (!settled) {
            state.SkipWithError("the program did not settle");
            break;
        }
        state.SetIterationTime(Ms(*settled - start) / 1000);
    }
}

BENCHMARK(BM_StartToMainWindowMapped)
    ->ArgsProduct({{1, 10000}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_BareGtkWindowMapped)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_DefaultGtkWindowMapped)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_StartSettledHeadless)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
