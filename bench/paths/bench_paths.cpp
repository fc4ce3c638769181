// Moving n new files into one folder: sys::MoveFile with Windows paths (each target is a
// new name, looked up without regard to case) against a bare rename(2) loop of the same
// files in the same run. Sizes 500 and 2,000: the goal is within 2x of the bare loop at
// 2,000, and the same ratio at both sizes. ToWindowsPath is measured alone as well.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "sys/file.h"
#include "sys/path.h"
#include "sys/prefix.h"

namespace fs = std::filesystem;

namespace {

struct Folders {
  fs::path prefix, from, into;
  Folders() {
    char dir[] = "/tmp/corvalo-bench-paths-XXXXXX";
    prefix = ::mkdtemp(dir);
    sys::SetPrefixRoot(prefix);
    from = sys::PrefixDriveC() / "From";
    into = sys::PrefixDriveC() / "Into";
  }
  ~Folders() {
    std::error_code ec;
    fs::remove_all(prefix, ec);
  }
  // n empty files in From, an empty Into.
  void Fill(long n) {
    std::error_code ec;
    fs::remove_all(from, ec);
    fs::remove_all(into, ec);
    fs::create_directories(from);
    fs::create_directories(into);
    for (long i = 0; i < n; ++i) {
      int fd = ::open((from / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY, 0644);
      ::close(fd);
    }
  }
};

// Times move(f, i) for i < n, each iteration from freshly made files.
template <typename Move>
void MoveAll(benchmark::State& state, Move move) {
  const long n = state.range(0);
  Folders f;
  for (auto _ : state) {
    state.PauseTiming();
    f.Fill(n);
    state.ResumeTiming();
    for (long i = 0; i < n; ++i) {
      if (!move(f, i)) state.SkipWithError("move failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_MoveFileIntoOneFolder(benchmark::State& state) {
  MoveAll(state, [](Folders&, long i) {
    std::wstring k = std::to_wstring(i);
    return sys::MoveFile(L"C:\\From\\f" + k, L"C:\\Into\\Moved file " + k + L".bin");
  });
}
BENCHMARK(BM_MoveFileIntoOneFolder)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_BareRenameIntoOneFolder(benchmark::State& state) {
  MoveAll(state, [](Folders& f, long i) {
    std::string k = std::to_string(i);
    return ::rename((f.from / ("f" + k)).c_str(), (f.into / ("Moved file " + k + ".bin")).c_str()) == 0;
  });
}
BENCHMARK(BM_BareRenameIntoOneFolder)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_ToWindowsPath(benchmark::State& state) {
  Folders f;
  fs::path p = f.into / "some file.bin";
  for (auto _ : state) benchmark::DoNotOptimize(sys::ToWindowsPath(p));
}
BENCHMARK(BM_ToWindowsPath)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
