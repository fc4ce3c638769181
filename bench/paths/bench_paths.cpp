// Moving n new files into one folder: sys::MoveFile with Windows paths (each target is a
// new name, looked up without regard to case) against a bare rename(2) loop of the same
// files in the same run. Sizes 500 and 2,000: the goal is within 2x of the bare loop at
// 2,000, and the same ratio at both sizes. ToWindowsPath is measured alone as well.
// Then the road of single files arriving in a folder of 100,000, spaced apart as
// downloads finish, and the folder read whole, each beside rename(2) and a bare readdir
// pass that folds the names.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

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
            std::string name(1, 'f');
            name += std::to_string(i);
            int fd = ::open((from / name).c_str(), O_CREAT | O_WRONLY, 0644);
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

// A big folder (a Music folder of 100,000 songs) that files arrive in one at a time, the
// way finished downloads do: each move comes well after the one before (30 ms, past the
// clock tick a folder's stamp is read in), and only the move itself is timed.
struct BigFolder : Folders {
    explicit BigFolder(long n) {
        Fill(0);
        for (long i = 0; i < n; ++i) {
            int fd = ::open((into / ("Song " + std::to_string(i) + ".mp3")).c_str(), O_CREAT | O_WRONLY, 0644);
            ::close(fd);
        }
    }
};

template <typename Move>
void SpacedMoves(benchmark::State& state, Move move) {
    BigFolder f(state.range(0));
    // The folder indexed once, settled, as a running program has it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    sys::ToHostPath(L"C:\\Into\\song 1.MP3");
    long i = 0;
    for (auto _ : state) {
        std::string k = std::to_string(i);
        int fd = ::open((f.from / ("f" + k)).c_str(), O_CREAT | O_WRONLY, 0644);
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        auto start = std::chrono::steady_clock::now();
        if (!move(f, i)) state.SkipWithError("move failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        ++i;
    }
}

void BM_SpacedMoveIntoBigFolder(benchmark::State& state) {
    SpacedMoves(state, [](Folders&, long i) {
        std::wstring k = std::to_wstring(i);
        return sys::MoveFile(L"C:\\From\\f" + k, L"C:\\Into\\New song " + k + L".mp3");
    });
}
BENCHMARK(BM_SpacedMoveIntoBigFolder)->Arg(100000)->UseManualTime()->Iterations(60)->Unit(benchmark::kMicrosecond);

void BM_SpacedBareRenameIntoBigFolder(benchmark::State& state) {
    SpacedMoves(state, [](Folders& f, long i) {
        std::string k = std::to_string(i);
        return ::rename((f.from / ("f" + k)).c_str(), (f.into / ("New song " + k + ".mp3")).c_str()) == 0;
    });
}
BENCHMARK(BM_SpacedBareRenameIntoBigFolder)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(60)
    ->Unit(benchmark::kMicrosecond);

// The whole folder read into its index (a folder seen for the first time).
void BM_FolderIndexFullRead(benchmark::State& state) {
    BigFolder f(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        sys::DropFolderIndexesForTest();
        state.ResumeTiming();
        benchmark::DoNotOptimize(sys::ToHostPath(L"C:\\Into\\SONG 7.MP3"));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FolderIndexFullRead)->Arg(100000)->Unit(benchmark::kMillisecond);

// Yardstick: one readdir pass over the same folder, each name folded to upper case.
void BM_ReaddirFoldingAscii(benchmark::State& state) {
    BigFolder f(state.range(0));
    for (auto _ : state) {
        DIR* d = ::opendir(f.into.c_str());
        std::size_t total = 0;
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            total += name.size();
        }
        ::closedir(d);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReaddirFoldingAscii)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ToWindowsPath(benchmark::State& state) {
    Folders f;
    fs::path p = f.into / "some file.bin";
    for (auto _ : state) benchmark::DoNotOptimize(sys::ToWindowsPath(p));
}
BENCHMARK(BM_ToWindowsPath)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
