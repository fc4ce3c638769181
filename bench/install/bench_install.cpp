// Installing the product's files: 2,000 files (200 MiB in all, in 20 folders) copied by
// an install script of one "mkdir" and one "copyfile" action per folder, run through
// the action engine as setup.exe runs it; `cp -r` of the same tree runs in the same
// process as the yardstick. Each iteration starts without the installed tree (untimed).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_folders.h"
#include "installer/action_engine.h"
#include "installer/setup_manager.h"
#include "setupbase/code_change.h"
#include "sys/path.h"
#include "sys/prefix.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 2000;
constexpr int kFolders = 20;
// Integer division gives (200 << 20) / 2000 = 209715200 / 2000 = 104857 bytes per file, so the
// tree holds 209714000 bytes rather than exactly 200 MiB.
constexpr std::size_t kFileBytes = (200u << 20) / kFiles;

const std::wstring kSetup = L"C:\\Setup\\Corvalo\\";
const std::wstring kProduct = L"C:\\Program Files (x86)\\Quenzel\\Corvalo";

std::string Bytes(int i) {
    std::string out(kFileBytes, '\0');
    // The i + 1 factor keeps the seed for file 0 from being zero; a xorshift state of zero would
    // stay zero.
    std::uint64_t x = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(i + 1);
    // Only whole 8-byte words are written: 104857 bytes take 13107 words (104856 bytes), and the
    // last byte keeps its '\0'.
    for (std::size_t k = 0; k + 8 <= out.size(); k += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&out[k], &x, 8);
    }
    return out;
}

// Built once per process. It holds the temporary prefix, the host folder of the source tree, and
// the JSON install script that both benchmarks depend on.
struct Fixture {
    fs::path prefix;
    fs::path source;
    std::string script;

    Fixture() {
        char dir[] = "/tmp/corvalo-bench-install-XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, which is why the template is a writable array and
        // not a literal.
        prefix = ::mkdtemp(dir);
        bench::RemoveAtExit(prefix);
        // This runs before every ToHostPath call in this file, so the source and product paths
        // resolve under the new temporary prefix.
        sys::SetPrefixRoot(prefix);
        source = *sys::ToHostPath(kSetup + L"files");
        std::string actions;
        for (int f = 0; f < kFolders; ++f) {
            const std::string folder = "dir" + std::to_string(f);
            fs::create_directories(source / folder);
            if (!actions.empty()) actions += ",";
            // For f = 0 this appends a mkdir of $PROGRAMDIR$\Corvalo\dir0 and then a copyfile of
            // files\dir0\*.* into it; the comma above goes only between folder pairs.
            actions += R"({"action":"mkdir","dirname":"$PROGRAMDIR$\\Corvalo\\)" + folder +
                       R"("},)"
                       R"({"action":"copyfile","src":"$CURRENTPATH$files\\)" +
                       folder + R"(\\*.*","dst":"$PROGRAMDIR$\\Corvalo\\)" + folder + R"(\\"})";
        }
        // File i goes to folder i % 20, so each folder gets 100 files; for example, file45.bin
        // lands in dir5.
        for (int i = 0; i < kFiles; ++i)
            std::ofstream(source / ("dir" + std::to_string(i % kFolders)) / ("file" + std::to_string(i) + ".bin"),
                          std::ios::binary)
                << Bytes(i);
        script =
            R"({"installs":[{"name":"Corvalo","order":1,"version":"5.0.3.100","regkey":"SOFTWARE\\Quenzel\\Corvalo",)"
            R"("installDir":"C:\\Program Files (x86)\\Quenzel","actions":[)" +
            actions + "]}]}";
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(prefix, ec);
    }
    void Reset() const {
        std::error_code ec;
        // Recreating only the parent leaves the target absent, so cp -r creates it as a copy of
        // the source and does not nest "files" inside it.
        fs::remove_all(*sys::ToHostPath(kProduct), ec);
        fs::create_directories(sys::ToHostPath(kProduct)->parent_path());
        ::sync();
    }
};

Fixture& TheFixture() {
    // The fixture is never deleted, so ~Fixture does not run; removal of the tree is left to
    // RemoveAtExit.
    static Fixture* fixture = new Fixture();
    return *fixture;
}

void BM_InstallThroughCopyfileActions(benchmark::State& state) {
    Fixture& f = TheFixture();
    for (auto _ : state) {
        state.PauseTiming();
        f.Reset();
        // Loading the script and checking the version happen while timing is paused, so only
        // ProcessList is measured.
        auto manager = std::make_shared<SetupManager>();
        manager->SetScript(f.script);
        manager->SetCurrentPath(CCodeChange::UTF16toUTF8(kSetup));
        manager->LoadInstallScript();
        manager->CheckVersion();
        state.ResumeTiming();
        if (!CreateInstaller("install", manager)->ProcessList()) state.SkipWithError("install failed");
    }
    // Each iteration counts 2000 × 104857 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * static_cast<int64_t>(kFileBytes));
}
BENCHMARK(BM_InstallThroughCopyfileActions)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_CpR(benchmark::State& state) {
    Fixture& f = TheFixture();
    const fs::path target = *sys::ToHostPath(kProduct);
    const std::string command = "cp -r '" + f.source.string() + "' '" + target.string() + "'";
    for (auto _ : state) {
        state.PauseTiming();
        f.Reset();
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * static_cast<int64_t>(kFileBytes));
}
// Real time is used because cp does its work in a child process, and that work never shows up in
// this process's CPU time.
BENCHMARK(BM_CpR)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
