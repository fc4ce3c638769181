// 10,000 row updates: queued and drained by the worker (one transaction per batch),
// beside the same statements in one transaction on the caller's thread. The worker's
// figure also reports how long the caller itself was held (caller_ms): that, not the
// total, is what the queue saves the caller.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "TaskRow.h"
#include "sys/file.h"
#include "sys/prefix.h"
#include "taskcenter/CSqlite3DBManager.h"
#include "taskcenter/CTaskDBManager.h"

namespace {

constexpr int kRows = 10000;
const wchar_t kDbPath[] = L"C:\\bench\\TaskCenter.db";

// A private prefix for the run, removed at the end.
struct BenchPrefix {
    BenchPrefix() {
        root = std::filesystem::temp_directory_path() / ("corvalo-bench-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(root);
        sys::SetPrefixRoot(root);
        sys::CreateDirectories(L"C:\\bench");
    }
    ~BenchPrefix() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::filesystem::path root;
};

TaskItem Row(int32_t id, int round) {
    TaskItem t(L"Song " + std::to_wstring(id) + L" (live) [50%]", 1, 3, 4, 2);
    t._id = id;
    t.URL = L"http://cdn.example.com/music/" + std::to_wstring(id) + L".mp3?from=web&x=1";
    t.LocalFilePath = L"C:\\Users\\me\\Music\\Song_" + std::to_wstring(id) + L".mp3";
    t.FileSize = 5'000'000 + id;
    t.Progress = round % 100;
    t.singer = L"Singer";
    return t;
}

// Creates the tables and the rows that the updates then rewrite.
void Prepare() {
    sys::DeleteFile(kDbPath);
    CTaskDBManager db;
    db.InitAt(kDbPath);
    for (int32_t id = 1; id <= kRows; ++id) db.InsertTask(Row(id, 0));
    db.Flush(600000);
}

void BM_QueuedUpdatesDrainedByWorker(benchmark::State& state) {
    BenchPrefix prefix;
    Prepare();
    CTaskDBManager db;
    db.InitAt(kDbPath);
    int round = 0;
    double callerMs = 0;
    for (auto _ : state) {
        ++round;
        const auto begin = std::chrono::steady_clock::now();
        for (int32_t id = 1; id <= kRows; ++id) db.UpdateTask(Row(id, round));
        callerMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        if (!db.Flush(600000)) state.SkipWithError("flush timed out");
    }
    state.counters["caller_ms"] =
        callerMs / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.SetItemsProcessed(state.iterations() * kRows);
}

// What a caller would write without the worker: the same statements, one transaction.
void BM_OneTransactionOnCallersThread(benchmark::State& state) {
    BenchPrefix prefix;
    Prepare();
    CSqlite3DBManager db;
    db.Open(kDbPath);
    int round = 0;
    for (auto _ : state) {
        ++round;
        bool ok = db.ExecDML(L"BEGIN");
        for (int32_t id = 1; id <= kRows; ++id) {
            ok = db.ExecDML(taskdb::RowStatement(db, CTaskDBManager::kTaskTable, Row(id, round))) && ok;
        }
        ok = db.ExecDML(L"COMMIT") && ok;
        if (!ok) state.SkipWithError("a statement failed");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_QueuedUpdatesDrainedByWorker)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_OneTransactionOnCallersThread)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
