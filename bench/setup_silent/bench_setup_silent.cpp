// A silent install (`setup.exe -install -silent`, a script of one product without
// actions) run as its own process, as users' scripts start it: setup.exe as built, with
// the page interface (its WebKit engine a module loaded only when pages are shown),
// beside the same program built with the silent interface only. The page interface may
// cost a silent run at most 5%.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// A prefix with the program in C:\Downloads\Corvalo beside its script and unpacked body.
struct Prefix {
  fs::path root;
  fs::path program;

  explicit Prefix(const char* built) {
    char dir[] = "/tmp/corvalo-bench-setup-XXXXXX";
    root = ::mkdtemp(dir);
    const fs::path folder = root / "drive_c" / "Downloads" / "Corvalo";
    fs::create_directories(folder);
    program = folder / "setup.exe";
    fs::copy_file(built, program);
    std::ofstream(folder / "finish.bin");
    std::ofstream(folder / "setup.ini", std::ios::binary)
        << "\xEF\xBB\xBF{\"installs\":[{\"name\":\"Corvalo\",\"order\":1,\"actions\":[]}]}";
  }
  ~Prefix() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // One silent install; its exit code.
  int Run() const {
    const std::string prefixEnv = "CORVALO_PREFIX=" + root.string();
    std::vector<std::string> env = {prefixEnv, "HOME=" + root.string(), "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program.string();
    std::string a1 = "-install", a2 = "-silent";
    char* argv[] = {path.data(), a1.data(), a2.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, program.parent_path().c_str());
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

void SilentInstall(benchmark::State& state, const char* built) {
  Prefix prefix(built);
  if (prefix.Run() != 1) {  // the first run also lays out the prefix
    state.SkipWithError("the silent install failed");
    return;
  }
  for (auto _ : state) {
    if (prefix.Run() != 1) {
      state.SkipWithError("the silent install failed");
      return;
    }
  }
}

void BM_SilentInstall_WithPageInterface(benchmark::State& state) { SilentInstall(state, SETUP_WITH_PAGES); }
void BM_SilentInstall_WithoutPageInterface(benchmark::State& state) { SilentInstall(state, SETUP_WITHOUT_PAGES); }

BENCHMARK(BM_SilentInstall_WithoutPageInterface)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(BM_SilentInstall_WithPageInterface)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

}  // namespace

BENCHMARK_MAIN();
