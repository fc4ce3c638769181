// Updating 2,000 program files (100 MiB in all, in 20 folders), each figure beside the
// plain tools doing the same work in the same run:
//   BM_ApplyWithBackup        FileUpdater on an unpacked package (backup, then apply)
//   BM_RenameLoop             link(2) old -> backup, rename(2) new over old, for the same files,
//                             then one syncfs(2) (the update syncs what it wrote once)
//   BM_UnzipAndApply          QelZlib unpacking the package, then FileUpdater
//   BM_UnzipAndCpA            `unzip` of the same package, then `cp -a` over the program, then
//                             `sync -f` of the program's file system (its one sync, as the update's)
//   BM_WholeUpdateRoad        update.exe "/silent" (check, download over loopback, MD5,
//                             unpack) then "/fromlauncher" (MD5, close, apply, clean up,
//                             restart), with each run's peak resident memory (read by
//                             measure_child, whose floor peak_floor_MiB is printed beside)
//   BM_CurlUnzipAndCpA        `curl -o` of the package from the same server, `unzip`,
//                             `cp -a`, `sync -f`: the road's work done by the plain tools
//   BM_StartMeetingACorruptMarker
//                             update.exe "/fromlauncher" meeting the marker of an interrupted
//                             change that is corrupt and as large as its count allows
//                             (dense:0 sparse, one line of NULs; dense:1 1,048,576 entries
//                             of 255 bytes and one more): its peak resident memory, beside
//                             `wc -l` reading the same marker
// Each iteration starts from a fresh program folder (untimed). Run, e.g.:
//   bench_update --benchmark_repetitions=3
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hesper/CStrOperation.h"
#include "hesper/QelZlib.h"
#include "sys/path.h"
#include "sys/prefix.h"
#include "sys/registry.h"
#include "sys/text.h"
#include "testing/run_tool.h"
#include "testing/update_service.h"
#include "update/FileUpdater.h"
#include "update/UpdateMarker.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 2000;
constexpr std::size_t kTotalBytes = 100u << 20;
constexpr std::size_t kFileBytes = kTotalBytes / kFiles;

const std::wstring kProgram = L"C:\\Program Files (x86)\\Quenzel\\Corvalo\\";
const std::wstring kMainApp = kProgram + L"Corvalo.exe";
const std::wstring kBackup = kProgram + L"BackUp";
const std::wstring kWork = L"C:\\ProgramData\\Quenzel\\Corvalo\\update\\124";
const std::wstring kUnpack = kWork + L"\\UpdateFile";

std::string Entry(int i) { return "dir" + std::to_string(i % 20) + "/file" + std::to_string(i) + ".bin"; }

// Incompressible bytes, different for each file and generation.
std::string Bytes(int i, std::uint64_t generation) {
    std::string out(kFileBytes, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(i + 1) + generation;
    for (std::size_t k = 0; k + 8 <= out.size(); k += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&out[k], &x, 8);
    }
    return out;
}

// The one sync of the file system that holds the program folder, as the update makes
// before it declares its change done.
void SyncFileSystemOf(const fs::path& folder, benchmark::State& state) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::syncfs(fd) != 0) state.SkipWithError("syncfs failed");
    if (fd >= 0) ::close(fd);
}

void Run(const std::string& command, benchmark::State& state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError(command.c_str());
}

std::string Quoted(const fs::path& path) { return corvalo_testing::SingleQuoted(path.string()); }

struct Fixture {
    fs::path prefix;
    fs::path oldTree;  // the installed files, copied into place for each iteration
    fs::path newTree;  // the package's files
    fs::path packageZip;
    std::unique_ptr<corvalo_testing::UpdateService> service;
    std::string packageUrl;

    Fixture() {
        char dir[] = "/tmp/corvalo-bench-update-XXXXXX";
        prefix = ::mkdtemp(dir);
        sys::SetPrefixRoot(prefix);
        oldTree = prefix / "old";
        newTree = prefix / "new";
        packageZip = prefix / "package.zip";
        std::string checkInfo;
        zipFile zip = zipOpen64(packageZip.c_str(), APPEND_STATUS_CREATE);
        auto add = [&zip](const std::string& name, const std::string& bytes) {
            zip_fileinfo info{};
            zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, 0);
            zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
            zipCloseFileInZip(zip);
        };
        for (int i = 0; i < kFiles; ++i) {
            const std::string entry = Entry(i);
            fs::create_directories((oldTree / entry).parent_path());
            fs::create_directories((newTree / entry).parent_path());
            std::ofstream(oldTree / entry, std::ios::binary) << Bytes(i, 1);
            const std::string bytes = Bytes(i, 2);
            std::ofstream(newTree / entry, std::ios::binary) << bytes;
            add(entry, bytes);
            std::string windowsEntry = entry;
            std::replace(windowsEntry.begin(), windowsEntry.end(), '/', '\\');
            checkInfo += windowsEntry + "\n";
        }
        add("check.info", checkInfo);
        zipClose(zip, nullptr);
        std::ofstream(newTree / "check.info") << checkInfo;
        // The restarted main program: a program that ends at once.
        fs::copy_file("/bin/true", oldTree / "Corvalo.exe");
    }
    ~Fixture() {
        service.reset();
        std::error_code ec;
        fs::remove_all(prefix, ec);
    }

    fs::path Host(const std::wstring& path) const { return *sys::ToHostPath(path); }

    // A fresh installed program folder and an empty work folder; with the package
    // unpacked when unpacked is set.
    void Reset(bool unpacked) const {
        std::error_code ec;
        fs::remove_all(Host(kProgram), ec);
        fs::remove_all(Host(kWork), ec);
        fs::create_directories(Host(kProgram).parent_path());
        fs::create_directories(Host(kUnpack).parent_path());
        fs::copy(oldTree, Host(kProgram), fs::copy_options::recursive);
        if (unpacked) fs::copy(newTree, Host(kUnpack), fs::copy_options::recursive);
        ::sync();
    }

    // The update service offering the package (started on first use).
    void Serve() {
        if (service) return;
        service = std::make_unique<corvalo_testing::UpdateService>();
        std::ifstream in(packageZip, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        corvalo_testing::UpdateOffer offer;
        offer.md5 = CStrOperation::GetMD5(bytes);
        offer.packageUrl = packageUrl = service->AddPackage("/pkg/update_9.0.0.1.zip", std::move(bytes));
        service->OfferUpdate(offer);
        const std::string base = service->BaseUrl();
        const std::string baseZero = service->BaseUrlLanguageZero();
        ::setenv("CORVALO_UPDATE_CHECK_HOST_0", baseZero.c_str(), 1);
        ::setenv("CORVALO_UPDATE_CHECK_HOST_1", base.c_str(), 1);
        ::setenv("CORVALO_UPDATE_REPORT_HOST_0", baseZero.c_str(), 1);
        ::setenv("CORVALO_UPDATE_REPORT_HOST_1", base.c_str(), 1);
        sys::HKEY key = nullptr;
        sys::RegCreateKeyEx(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wow6432Node\\Quenzel\\Corvalo", 0, nullptr, 0,
                            sys::KEY_ALL_ACCESS, nullptr, &key, nullptr);
        sys::RegSetString(key, L"AppInstallPath", kMainApp);
        sys::RegCloseKey(key);
    }
};

Fixture& TheFixture() {
    static Fixture fixture;  // its prefix (half a gigabyte) goes when the benchmark ends
    return fixture;
}

void BM_ApplyWithBackup(benchmark::State& state) {
    Fixture& f = TheFixture();
    for (auto _ : state) {
        state.PauseTiming();
        f.Reset(true);
        state.ResumeTiming();
        FileUpdater files(kProgram, kBackup, kUnpack);
        if (!files.Run()) state.SkipWithError("apply failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotalBytes));
}

// The same moves as the file-by-file update, with nothing around them.
void BM_RenameLoop(benchmark::State& state) {
    Fixture& f = TheFixture();
    for (auto _ : state) {
        state.PauseTiming();
        f.Reset(true);
        const fs::path program = f.Host(kProgram), backup = f.Host(kBackup), unpack = f.Host(kUnpack);
        state.ResumeTiming();
        std::set<fs::path> made;
        for (int i = 0; i < kFiles; ++i) {
            const std::string entry = Entry(i);
            const fs::path folder = (backup / entry).parent_path();
            if (made.insert(folder).second) fs::create_directories(folder);
            // The old file keeps a second name in the backup; the new one is renamed over it.
            if (::link((program / entry).c_str(), (backup / entry).c_str()) != 0 ||
                ::rename((unpack / entry).c_str(), (program / entry).c_str()) != 0) {
                state.SkipWithError("link or rename failed");
            }
        }
        SyncFileSystemOf(program, state);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotalBytes));
}

void BM_UnzipAndApply(benchmark::State& state) {
    Fixture& f = TheFixture();
    const std::wstring zipPath = sys::ToWindowsPath(f.packageZip);
    for (auto _ : state) {
        state.PauseTiming();
        f.Reset(false);
        state.ResumeTiming();
        QelZlib zip;
        if (!zip.UnZipFile(zipPath, kUnpack, L"", true, L"", false)) state.SkipWithError("unzip failed");
        FileUpdater files(kProgram, kBackup, kUnpack);
        if (!files.Run()) state.SkipWithError("apply failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotalBytes));
}

void BM_UnzipAndCpA(benchmark::State& state) {
    Fixture& f = TheFixture();
    const std::string command = "unzip -q -o " + Quoted(f.packageZip) + " -d " + Quoted(f.Host(kUnpack)) +
                                " && cp -a " + Quoted(f.Host(kUnpack)) + "/. " + Quoted(f.Host(kProgram)) +
                                " && sync -f " + Quoted(f.Host(kProgram));
    for (auto _ : state) {
        state.PauseTiming();
        f.Reset(false);
        state.ResumeTiming();
        Run(command, state);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotalBytes));
}

void BM_CurlUnzipAndCpA(benchmark::State& state) {
    Fixture& f = TheFixture();
    f.Serve();
    const fs::path download = f.prefix / "curl-package.zip";
    const std::string command = "curl -s -f -o " + Quoted(download) + " '" + f.packageUrl + "' && unzip -q -o " +
                                Quoted(download) + " -d " + Quoted(f.Host(kUnpack)) + " && cp -a " +
                                Quoted(f.Host(kUnpack)) + "/. " + Quoted(f.Host(kProgram)) + " && sync -f " +
                                Quoted(f.Host(kProgram));
    for (auto _ : state) {
        state.PauseTiming();
        f.Reset(false);
        std::error_code ec;
        fs::remove(download, ec);
        state.ResumeTiming();
        Run(command, state);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotalBytes));
}

// Runs a program through a small helper of its own (measure_child) and waits for it; its
// peak resident memory in KiB, -1 when it could not run or did not end with 0. A child's
// peak counts the memory of the process it was started from up to its exec, and this
// process holds the package and the trees: the helper is small.
// shellWords: what follows the program in the shell's command line. The peak is the last
// number printed (a plain tool may print before it).
long ReadPeak(const std::string& program, const std::string& shellWords = "") {
    FILE* out = ::popen((Quoted(MEASURE_CHILD_PATH) + " " + Quoted(program) + shellWords).c_str(), "r");
    if (out == nullptr) return -1;
    long peak = -1;
    for (long number = 0; std::fscanf(out, "%ld", &number) == 1;) peak = number;
    return ::pclose(out) == 0 ? peak : -1;
}

// update.exe with the command-line text (it ends with 0 whatever happened).
long RunUpdater(const std::wstring& arguments) {
    ::setenv("CORVALO_CMDLINE", sys::WideToUtf8(L" " + arguments).c_str(), 1);
    const long peak = ReadPeak(UPDATE_EXE_PATH);
    ::unsetenv("CORVALO_CMDLINE");
    return peak;
}

// The least peak the helper can read, whatever it starts: /bin/true's, in KiB.
long MeasureFloor() { return ReadPeak("/bin/true"); }

void BM_WholeUpdateRoad(benchmark::State& state) {
    Fixture& f = TheFixture();
    f.Serve();
    const std::wstring switches =
        L";/productname=Corvalo;/applicationid=126;/companyname=Quenzel;/updateid=124;/path=" + kWork + L";/lang=1";
    long silentPeak = 0, installPeak = 0;
    double silentMs = 0, installMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.Reset(false);
        state.ResumeTiming();
        const auto begin = std::chrono::steady_clock::now();
        const long silent = RunUpdater(L"/silent" + switches);
        const auto middle = std::chrono::steady_clock::now();
        const long install = RunUpdater(L"/fromlauncher" + switches);
        silentMs += std::chrono::duration<double, std::milli>(middle - begin).count();
        installMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - middle).count();
        if (silent < 0 || install < 0) {
            state.SkipWithError("update.exe failed");
            break;
        }
        silentPeak = std::max(silentPeak, silent);
        installPeak = std::max(installPeak, install);
        state.PauseTiming();
        // The road must really have installed the package.
        std::ifstream in(f.Host(kProgram) / Entry(0), std::ios::binary);
        std::string first((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (first != Bytes(0, 2)) state.SkipWithError("package not installed");
        state.ResumeTiming();
    }
    // update.exe that only refuses its command line: what the program and its libraries
    // take before any package work; beside it the floor of the measurement (no peak
    // read can be below it).
    state.counters["at_rest_peak_MiB"] = static_cast<double>(RunUpdater(L"/silent;/path=" + kWork)) / 1024.0;
    state.counters["peak_floor_MiB"] = static_cast<double>(MeasureFloor()) / 1024.0;
    state.counters["silent_ms"] = silentMs / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["install_ms"] = installMs / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["silent_peak_MiB"] = static_cast<double>(silentPeak) / 1024.0;
    state.counters["install_peak_MiB"] = static_cast<double>(installPeak) / 1024.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotalBytes));
}

// A marker at its count's limit that is corrupt: sparse, the first lines and then NULs up
// to the largest size the count allows (no disk used); dense, 1,048,576 entries of 255
// bytes and then one more.
void MakeCorruptMarker(const fs::path& path, bool dense) {
    std::ofstream out(path, std::ios::binary);
    out << "apply\n" << sys::WideToUtf8(kUnpack) << "\n\tentries " << update_marker::kMaxEntries << "\n";
    if (dense) {
        const std::string line = std::string(255, 'a') + "\n";
        for (std::size_t i = 0; i <= update_marker::kMaxEntries; ++i) out << line;
    }
    out.close();
    if (!dense) fs::resize_file(path, update_marker::Bound(update_marker::kMaxEntries));
}

void BM_StartMeetingACorruptMarker(benchmark::State& state) {
    Fixture& f = TheFixture();
    f.Serve();
    const bool dense = state.range(0) == 1;
    f.Reset(false);
    const fs::path marker = f.Host(kBackup + L".pending");
    const fs::path aside = f.Host(kBackup + L".unresolved-1.pending");
    MakeCorruptMarker(marker, dense);
    const std::size_t reportsBefore = f.service->ErrorReports().size();
    const std::wstring switches =
        L";/productname=Corvalo;/applicationid=126;/companyname=Quenzel;/updateid=124;/path=" + kWork + L";/lang=1";
    long peak = 0;
    for (auto _ : state) {
        const long run = RunUpdater(L"/fromlauncher" + switches);
        state.PauseTiming();
        std::error_code ec;
        if (run < 0 || fs::exists(marker) || !fs::exists(aside)) {
            state.SkipWithError("the marker was not set aside");
            break;
        }
        peak = std::max(peak, run);
        fs::rename(aside, marker, ec);  // met again by the next start
        state.ResumeTiming();
    }
    const auto reports = f.service->ErrorReports();
    const auto setupErrors = std::count_if(
        reports.begin() + static_cast<std::ptrdiff_t>(reportsBefore), reports.end(), [](const auto& report) {
            return report.fields.count("errorDesc") != 0 && report.fields.at("errorDesc") == "setup_error";
        });
    if (setupErrors != state.iterations()) state.SkipWithError("setup_error was not reported at each start");
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
    state.counters["wc_l_peak_MiB"] = static_cast<double>(ReadPeak("/usr/bin/wc", " -l < " + Quoted(marker))) / 1024.0;
    state.counters["at_rest_peak_MiB"] = static_cast<double>(RunUpdater(L"/silent;/path=" + kWork)) / 1024.0;
    state.counters["marker_MiB"] = static_cast<double>(fs::file_size(marker)) / (1024.0 * 1024.0);
    std::error_code ec;
    fs::remove(marker, ec);
}

}  // namespace

BENCHMARK(BM_RenameLoop)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ApplyWithBackup)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_UnzipAndCpA)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_UnzipAndApply)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_CurlUnzipAndCpA)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_WholeUpdateRoad)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_StartMeetingACorruptMarker)
    ->ArgName("dense")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
