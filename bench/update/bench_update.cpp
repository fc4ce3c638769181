// Applying an update package: 2,000 program files (100 MiB in all, in 20 folders) are
// backed up and replaced file by file, once from an unpacked package and once unpacking
// the package's zip first; `cp -a` of the same tree runs in the same process as the
// yardstick. Each iteration starts from a fresh program folder and package (untimed).
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hesper/QelZlib.h"
#include "sys/path.h"
#include "sys/prefix.h"
#include "update/FileUpdater.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 2000;
constexpr std::size_t kTotalBytes = 100u << 20;
constexpr std::size_t kFileBytes = kTotalBytes / kFiles;

const std::wstring kProgram = L"C:\\Program Files (x86)\\Quenzel\\Corvalo\\";
const std::wstring kBackup = L"C:\\Program Files (x86)\\Quenzel\\Corvalo\\BackUp";
const std::wstring kUnpack = L"C:\\ProgramData\\Quenzel\\Corvalo\\update\\124\\UpdateFile";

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

struct Fixture {
  fs::path prefix;
  fs::path oldTree;   // the installed files, copied into place for each iteration
  fs::path newTree;   // the package's files
  fs::path packageZip;

  Fixture() {
    char dir[] = "/tmp/corvalo-bench-update-XXXXXX";
    prefix = ::mkdtemp(dir);
    sys::SetPrefixRoot(prefix);
    oldTree = prefix / "old";
    newTree = prefix / "new";
    packageZip = prefix / "package.zip";
    std::string checkInfo;
    zipFile zip = zipOpen64(packageZip.c_str(), APPEND_STATUS_CREATE);
    for (int i = 0; i < kFiles; ++i) {
      const std::string entry = Entry(i);
      fs::create_directories((oldTree / entry).parent_path());
      fs::create_directories((newTree / entry).parent_path());
      std::ofstream(oldTree / entry, std::ios::binary) << Bytes(i, 1);
      const std::string bytes = Bytes(i, 2);
      std::ofstream(newTree / entry, std::ios::binary) << bytes;
      zip_fileinfo info{};
      zipOpenNewFileInZip64(zip, entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION, 0);
      zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
      zipCloseFileInZip(zip);
      std::string windowsEntry = entry;
      std::replace(windowsEntry.begin(), windowsEntry.end(), '/', '\\');
      checkInfo += windowsEntry + "\n";
    }
    zip_fileinfo info{};
    zipOpenNewFileInZip64(zip, "check.info", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0);
    zipWriteInFileInZip(zip, checkInfo.data(), static_cast<unsigned>(checkInfo.size()));
    zipCloseFileInZip(zip);
    zipClose(zip, nullptr);
    std::ofstream(newTree / "check.info") << checkInfo;
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(prefix, ec);
  }

  fs::path Host(const std::wstring& path) const { return *sys::ToHostPath(path); }

  // A fresh installed program folder; with the package unpacked when unpacked is set.
  void Reset(bool unpacked) const {
    std::error_code ec;
    fs::remove_all(Host(kProgram), ec);
    fs::remove_all(Host(kUnpack), ec);
    fs::create_directories(Host(kProgram).parent_path());
    fs::create_directories(Host(kUnpack).parent_path());
    fs::copy(oldTree, Host(kProgram), fs::copy_options::recursive);
    if (unpacked) fs::copy(newTree, Host(kUnpack), fs::copy_options::recursive);
    ::sync();
  }
};

Fixture& TheFixture() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

void BM_ApplyUnpackedPackageWithBackup(benchmark::State& state) {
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

void BM_UnzipAndApplyPackageWithBackup(benchmark::State& state) {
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

void BM_CpA(benchmark::State& state) {
  Fixture& f = TheFixture();
  const fs::path target = f.prefix / "cp-target";
  const std::string command = "cp -a '" + f.newTree.string() + "' '" + target.string() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(target, ec);
    ::sync();
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp -a failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotalBytes));
}

}  // namespace

BENCHMARK(BM_CpA)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ApplyUnpackedPackageWithBackup)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_UnzipAndApplyPackageWithBackup)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_MAIN();
