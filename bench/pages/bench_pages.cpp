// setup.exe from its start to the install page shown (after the controller's
// "waitforpath" ask), beside the yardstick: one 599 x 399 WebKitGTK window that loads
// the same page from a URI scheme of its own, with nothing of ours around it. Five runs
// of each, interleaved, on the display of the run (run it under
// Testing/display/run-with-xvfb); the counters are the medians in milliseconds and the
// peak resident sizes (kB) of the program and of its WebKit web and network processes,
// at the prepare panel and, for setup.exe, once the progress reached its end.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_status.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Child {
    pid_t pid = -1;
    int out = -1;
    std::string seen;
};

// Starts a program in a process group of its own, its stdout and stderr on one pipe.
Child Start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        setpgid(0, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    child.out = fds[0];
    return child;
}

// Reads the child's output until `part` appears (false after 60 s or at its end).
bool WaitFor(Child& child, const std::string& part) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (child.seen.find(part) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{child.out, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(child.out, buffer, sizeof buffer);
        if (n <= 0) return false;
        child.seen.append(buffer, static_cast<std::size_t>(n));
    }
    child.seen.erase(0, child.seen.find(part) + part.size());
    return true;
}

void Stop(Child& child) {
    if (child.pid > 0) {
        kill(-child.pid, SIGKILL);
        waitpid(child.pid, nullptr, 0);
    }
    if (child.out >= 0) close(child.out);
    child = Child();
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Peak resident size (kB) of a process and of its WebKit web and network processes.
struct Rss {
    long program = 0, web = 0, network = 0;
};

Rss PeakRss(pid_t root) {
    std::map<pid_t, pid_t> parent;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* e = readdir(proc)) {
            const pid_t pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            const std::string stat = ReadText(fs::path("/proc") / e->d_name / "stat");
            const auto close = stat.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(stat.substr(close + 2));
            char state;
            pid_t ppid = 0;
            rest >> state >> ppid;
            parent[pid] = ppid;
        }
        closedir(proc);
    }
    auto hwm = [](pid_t pid) { return bench::StatusKiB("VmHWM:", std::to_string(pid)); };
    Rss rss;
    rss.program = hwm(root);
    for (const auto& [pid, ppid] : parent) {
        bool below = false;
        for (pid_t p = ppid; p > 1 && !below; p = parent.count(p) ? parent[p] : 0) below = p == root;
        if (!below) continue;
        const std::string comm = ReadText("/proc/" + std::to_string(pid) + "/comm");
        if (comm.rfind("WebKitWebProces", 0) == 0) rss.web = std::max(rss.web, hwm(pid));
        if (comm.rfind("WebKitNetworkPr", 0) == 0) rss.network = std::max(rss.network, hwm(pid));
    }
    return rss;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Tells when the install page is drawn after its window was shown, and when the
// progress reached its end.
const char* kDriver = R"JS(
if (typeof install_handlers === "object") {
  var bench_end = false;
  var end = function () { if (!bench_end) { bench_end = true; driver.say("bench progress end"); } };
  var processlist = install_handlers.processlist;
  install_handlers.processlist = function (b) { if (b.progress >= 99) end(); processlist(b); };
  var changestatus = install_handlers.changestatus;
  install_handlers.changestatus = function (b) { if (b["new"] === "install_runlist") end(); changestatus(b); };
}
var scenario = {
  "install.htm": async function () {
    await driver.untilShown();
    await new Promise(function (r) { requestAnimationFrame(function () { requestAnimationFrame(r); }); });
    driver.say("bench install page shown");
    driver.click("btn_install");
  },
};
)JS";

// setup.exe with its script and a stand-in product in a folder of the run's own.
fs::path LayOutImage(const fs::path& folder) {
    fs::create_directories(folder / "Corvalo");
    fs::copy_file(SETUP_EXE, folder / "setup.exe", fs::copy_options::overwrite_existing);
    fs::copy_file(SETUP_INI, folder / "setup.ini", fs::copy_options::overwrite_existing);
    fs::copy_file(UNINST_INI, folder / "uninst_plain.ini", fs::copy_options::overwrite_existing);
    fs::copy_file(PLACEHOLDER, folder / "Corvalo" / "Corvalo.exe", fs::copy_options::overwrite_existing);
    std::ofstream(folder / "finish.bin");
    std::ofstream driver(folder / "driver.js");
    driver << ReadText(DRIVER_LIB) << "\n" << kDriver << "\n";
    return folder / "setup.exe";
}

void BM_InstallPageShownBesideYardstick(benchmark::State& state) {
    char tmpl[] = "/tmp/corvalo-bench-pages.XXXXXX";
    const fs::path work = mkdtemp(tmpl);
    const fs::path setup = LayOutImage(work / "image");
    std::vector<double> setupMs, yardstickMs;
    Rss setupShown, setupEnd, yardstickShown;
    auto keepMax = [](Rss& into, const Rss& r) {
        into.program = std::max(into.program, r.program);
        into.web = std::max(into.web, r.web);
        into.network = std::max(into.network, r.network);
    };
    for (auto _ : state) {
        for (int i = 0; i < 5; ++i) {
            auto start = Clock::now();
            Child yardstick = Start({YARDSTICK, STAGE_DIR}, {});
            if (!WaitFor(yardstick, "shown")) state.SkipWithError("the yardstick window never showed its page");
            yardstickMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            keepMax(yardstickShown, PeakRss(yardstick.pid));
            Stop(yardstick);

            const fs::path prefix = work / ("prefix" + std::to_string(i));
            fs::create_directories(prefix);
            start = Clock::now();
            Child run =
                Start({setup.string(), "-install"},
                      {"CORVALO_PREFIX=" + prefix.string(), "CORVALO_DEBUG_OUTPUT=1",
                       "CORVALO_PAGE_DRIVER=" + (work / "image" / "driver.js").string(), "CORVALO_LANGID=0x0409"});
            if (!WaitFor(run, "bench install page shown"))
                state.SkipWithError("setup.exe never showed its install page");
            setupMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            keepMax(setupShown, PeakRss(run.pid));
            if (WaitFor(run, "bench progress end")) keepMax(setupEnd, PeakRss(run.pid));
            Stop(run);
        }
    }
    const double setupMedian = Median(setupMs), yardstickMedian = Median(yardstickMs);
    state.SetIterationTime(setupMedian / 1000.0);
    state.counters["setup_ms"] = setupMedian;
    state.counters["yardstick_ms"] = yardstickMedian;
    state.counters["over_yardstick_ms"] = setupMedian - yardstickMedian;
    state.counters["setup_rss_kB"] = static_cast<double>(setupShown.program);
    state.counters["setup_web_rss_kB"] = static_cast<double>(setupShown.web);
    state.counters["setup_net_rss_kB"] = static_cast<double>(setupShown.network);
    state.counters["setup_end_rss_kB"] = static_cast<double>(setupEnd.program);
    state.counters["setup_end_web_rss_kB"] = static_cast<double>(setupEnd.web);
    state.counters["setup_end_net_rss_kB"] = static_cast<double>(setupEnd.network);
    state.counters["yardstick_rss_kB"] = static_cast<double>(yardstickShown.program);
    state.counters["yardstick_web_rss_kB"] = static_cast<double>(yardstickShown.web);
    state.counters["yardstick_net_rss_kB"] = static_cast<double>(yardstickShown.network);
    std::error_code ignored;
    fs::remove_all(work, ignored);
}
BENCHMARK(BM_InstallPageShownBesideYardstick)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
