// The main program's task list at start-up. A task database holding N unfinished tasks
// (made once per size, copied into place before each run) is opened the way the main
// program opens it: the main window is created, the task centre starts on its own thread,
// loads the tasks and hands them to the window, and the user-interface thread is pumped
// until it has settled (every task has its row, the batch has ended, nothing is queued).
// Beside it, the yardstick: the same SELECT in bare SQLite read into plain structs. Also
// the settled list emptied again, one row at a time.
// Counters: rows, the resident memory the start added per stored task (rss_per_task_b)
// and the heap bytes in use per stored task (heap_per_task_b).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_folders.h"
#include "bench_status.h"
#include "marrix/AutoStatistic.h"
#include "messages/Messages.h"
#include "ovlin/CConfig.h"
#include "shell/TaskCenterWindowUI.h"
#include "shell/tasklist/RunningTaskPanelUI.h"
#include "skarn/UIEngine.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/prefix.h"
#include "sys/text.h"
#include "sys/window.h"
#include "taskcenter/CTaskDBManager.h"
#include "taskcenter/TaskCenterController.h"
#include "taskcenter/TaskCenterDataListPartial.h"
#include "taskcenter/assistant/InstallV5Thread.h"
#include "taskcenter/download/DownloadManager.h"
#include "taskcenter/preview/CPreviewManager.h"

namespace {

namespace fs = std::filesystem;

long ResidentKiB() { return bench::StatusKiB("VmRSS:"); }

// Heap bytes in use (all arenas), after handing free pages back.
std::size_t HeapInUse() {
    malloc_trim(0);
    return mallinfo2().uordblks + mallinfo2().hblkhd;
}

// A stored unfinished task as users leave them: paused downloads and failed uploads to a
// phone, with names, paths and devices of ordinary length.
TaskItem StoredTask(int32_t id) {
    const bool download = id % 2 == 0;
    TaskItem t(L"", download ? eTaskType_Download : eTaskType_Upload, download ? eTaskType_Install : eTaskType_Upload,
               download ? eResType_App : eResType_Music, download ? eTaskState_Paused : eTaskState_Failed);
    t._id = id;
    t.Name = (download ? L"A game with a fairly long name " : L"Song number ") + std::to_wstring(id) +
             (download ? L".apk" : L".mp3");
    t.FileSize = 3'000'000 + id;
    t.CreateTime = 1'700'000'000 + id;
    if (download) {
        t.URL = L"http://cdn.example.com/apps/" + std::to_wstring(id) + L".apk?from=web";
        t.ResID = std::to_wstring(100000 + id);
        t.Progress = id % 100;
    } else {
        t.LocalFilePath = L"C:\\Users\\me\\Music\\Song_" + std::to_wstring(id) + L".mp3";
        t.Platform = ePhoneOS_Android;
        t.DeviceID = L"ANDROID-SERIAL-0042";
        t.mergedid = L"merged-0042";
        t.DeviceName = L"Pixel 7";
        t.resultString = L"The phone went away";
    }
    return t;
}

// What reaches the window of the running-list batches.
class BatchWatch : public BaseHandler<ResponseRunningTaskItemInfoMsg> {
public:
    BatchWatch() { SetAvailable(true); }
    ~BatchWatch() override { SetAvailable(false); }
    void Begin(const ResponseRunningTaskItemInfoMsg*) override { ++begins; }
    bool Handle(const ResponseRunningTaskItemInfoMsg*) override { return true; }
    void End(const ResponseRunningTaskItemInfoMsg*) override { ++ends; }
    std::atomic<int> begins{0}, ends{0};
};

struct Setup {
    fs::path prefix;
    fs::path dbHost;                 // where the main program opens its database
    std::map<int, fs::path> stored;  // a pristine database per size

    Setup() {
        prefix = fs::temp_directory_path() / ("corvalo-bench-tasklist-" + std::to_string(::getpid()));
        fs::create_directories(prefix);
        bench::RemoveAtExit(prefix);
        sys::SetPrefixRoot(prefix);
        const std::wstring folder = CConfig::GetInstance()->GetDataFolder() + L"TaskCenter";
        sys::CreateDirectories(folder);
        dbHost = sys::ToHostPath(folder).value_or(fs::path()) / "TaskCenter.db";
        GetUIEngine()->InitEngine();
        for (const char* pack : {"framework.zip", "Common.zip", "TaskCenter.zip"}) {
            GetUIRes()->AddResPackage(sys::ToWindowsPath(std::string(CORVALO_PACK_DIR) + "/" + pack), 0);
        }
        shell::InstallTaskPanel();
        TaskCenterWindowUI::SetExitFunction([](int) {});
        // The start-up worker's device libraries are not part of this measurement: it
        // reports at once that it is over.
        TaskCenterWindowUI::SetWorkerStarter([] {
            RequestLoadMainModuleThreadOverMsg over;
            over.PostToUI();
        });
    }
    ~Setup() {
        std::error_code ec;
        fs::remove_all(prefix, ec);
    }

    // The database with n unfinished tasks, made once per size.
    const fs::path& Stored(int n) {
        auto found = stored.find(n);
        if (found != stored.end()) return found->second;
        for (const char* extra : {"", "-wal", "-shm", "-journal"}) fs::remove(dbHost.string() + extra);
        {
            CTaskDBManager db;
            db.Init();
            for (int32_t id = 1; id <= n; ++id) db.InsertTask(StoredTask(id));
            db.Flush(600000);
        }
        // The database keeps recent commits in its write-ahead log: the copy is made by
        // SQLite, so it holds every task whether or not the log was folded back yet.
        const fs::path copy = prefix / ("stored-" + std::to_string(n) + ".db");
        fs::remove(copy);
        sqlite3* source = nullptr;
        sqlite3_open_v2(dbHost.c_str(), &source, SQLITE_OPEN_READWRITE, nullptr);
        const std::string vacuum = "VACUUM INTO '" + copy.string() + "'";
        if (sqlite3_exec(source, vacuum.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            fprintf(stderr, "bench_tasklist: copying the stored tasks failed: %s\n", sqlite3_errmsg(source));
        }
        sqlite3_close(source);
        return stored[n] = copy;
    }

    void PutInPlace(int n) {
        const fs::path& from = Stored(n);
        for (const char* extra : {"-wal", "-shm", "-journal"}) fs::remove(dbHost.string() + extra);
        fs::copy_file(from, dbHost, fs::copy_options::overwrite_existing);
    }
};

Setup& TheSetup() {
    static auto* setup = new Setup();
    return *setup;
}

// Runs the window's messages until nothing is left.
bool Drain() {
    sys::MSG m;
    bool any = false;
    while (sys::PeekMessageW(&m, nullptr, 0, 0, sys::PM_REMOVE)) {
        any = true;
        if (m.message != sys::WM_QUIT) sys::DispatchMessageW(&m);
    }
    return any;
}

// What is timed: the start until settled, or (kRemoval) only taking every row out of
// the settled list one by one, as the task centre reports each removed task.
enum class Timed { kStart, kRemoval };

// withList false: the main window without its task list, to tell the task centre's own
// memory per task from the list's.
void StartUp(benchmark::State& state, bool withList, Timed timed = Timed::kStart) {
    const int n = static_cast<int>(state.range(0));
    Setup& setup = TheSetup();
    TaskCenterWindowUI::SetPanelMaker(withList ? &shell::MakeTaskPanel : nullptr);
    double rssPerTask = 0, heapPerTask = 0;
    int rows = 0;
    int withControls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        setup.PutInPlace(n);
        DownloadManager::ResetForTest();
        const std::size_t heap0 = HeapInUse();
        const long rss0 = ResidentKiB();
        if (timed == Timed::kStart) state.ResumeTiming();

        BatchWatch watch;
        auto* window = new TaskCenterWindowUI();
        window->CreateHidden();
        TaskCenterController* controller = TaskCenterController::GetInstance();
        controller->SetWindow(window);
        window->StartStartupWorker();
        auto* panel = dynamic_cast<RunningTaskPanelUI*>(window->GetItem(L"RunningTaskPanel"));
        auto settled = [&] {
            if (!controller->IsInitDone() || watch.ends.load() == 0 || watch.begins.load() != watch.ends.load()) {
                return false;
            }
            TaskNotifyUIHelper* notify = controller->GetDataList()->GetNotifyHelper();
            return (notify == nullptr || notify->IsEmpty()) &&
                   (!withList || (panel != nullptr && static_cast<int>(panel->Rows().size()) == n));
        };
        // The last conditions (the notification queue emptied, the start-up done) turn true
        // on other threads without a message to this one: a short timer wakes the wait so
        // they are seen.
        const sys::UINT_PTR wake = sys::SetTimer(nullptr, 0, 2, nullptr);
        for (;;) {
            const bool worked = Drain();
            if (!worked && settled()) break;
            if (!worked) sys::WaitMessage();
        }
        sys::KillTimer(nullptr, wake);

        if (timed == Timed::kStart) state.PauseTiming();
        // The whole-list snapshot the notification worker built is freed once its hand-off
        // has returned: wait for that, so the memory counted is what the start keeps.
        if (TaskNotifyUIHelper* notify = controller->GetDataList()->GetNotifyHelper()) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!notify->IsIdle() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        rows = panel != nullptr ? static_cast<int>(panel->Rows().size()) : 0;
        withControls = 0;
        if (panel != nullptr) {
            for (const TaskListItemData* row : panel->Rows()) withControls += row->HasControls() ? 1 : 0;
        }
        rssPerTask = static_cast<double>(ResidentKiB() - rss0) * 1024.0 / n;
        heapPerTask = (static_cast<double>(HeapInUse()) - static_cast<double>(heap0)) / n;
        if (timed == Timed::kRemoval && panel != nullptr) {
            std::vector<int32_t> ids;
            for (const TaskListItemData* row : panel->Rows()) ids.push_back(row->GetTaskId());
            state.ResumeTiming();
            for (int32_t id : ids) panel->RemoveRow(id);
            Drain();
            state.PauseTiming();
            rows = static_cast<int>(panel->Rows().size());
        }
        TaskCenterController::DeleteInstance();
        delete window;
        Drain();
        InstallV5Thread::ReleaseInstance();
        CPreviewManager::ReleaseInstance();
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
    state.counters["rows_with_controls"] = withControls;
    state.counters["rss_per_task_b"] = rssPerTask;
    state.counters["heap_per_task_b"] = heapPerTask;
}

// The plain tool: the task centre's SELECT of the unfinished tasks in bare SQLite, each
// row read into a plain struct with its texts as wide strings.
struct PlainTask {
    int64_t id = 0, state = 0, taskType = 0, fullTaskType = 0, resType = 0, platform = 0, fileSize = 0;
    std::wstring name, url, localFilePath, deviceId, deviceName, mergedId, resultString;
};

void BM_SameSelectInBareSqlite(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Setup& setup = TheSetup();
    setup.PutInPlace(n);
    double rssPerTask = 0, heapPerTask = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t heap0 = HeapInUse();
        const long rss0 = ResidentKiB();
        state.ResumeTiming();
        sqlite3* db = nullptr;
        sqlite3_open_v2(setup.dbHost.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "select * from taskList where TaskType<>FullTaskType or State<>8 order by _id asc", -1,
                           &st, nullptr);
        std::vector<std::pair<int, std::wstring PlainTask::*>> texts;
        std::vector<std::pair<int, int64_t PlainTask::*>> numbers;
        const std::map<std::string, std::wstring PlainTask::*> textColumns = {
            {"Name", &PlainTask::name},
            {"URL", &PlainTask::url},
            {"LocalFilePath", &PlainTask::localFilePath},
            {"DeviceID", &PlainTask::deviceId},
            {"DeviceName", &PlainTask::deviceName},
            {"mergedid", &PlainTask::mergedId},
            {"resultString", &PlainTask::resultString}};
        const std::map<std::string, int64_t PlainTask::*> numberColumns = {{"_id", &PlainTask::id},
                                                                           {"State", &PlainTask::state},
                                                                           {"TaskType", &PlainTask::taskType},
                                                                           {"FullTaskType", &PlainTask::fullTaskType},
                                                                           {"ResType", &PlainTask::resType},
                                                                           {"Platform", &PlainTask::platform},
                                                                           {"FileSize", &PlainTask::fileSize}};
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            const std::string name = sqlite3_column_name(st, c);
            if (auto t = textColumns.find(name); t != textColumns.end()) texts.emplace_back(c, t->second);
            if (auto v = numberColumns.find(name); v != numberColumns.end()) numbers.emplace_back(c, v->second);
        }
        std::vector<PlainTask> tasks;
        while (sqlite3_step(st) == SQLITE_ROW) {
            PlainTask& t = tasks.emplace_back();
            for (const auto& [c, field] : numbers) t.*field = sqlite3_column_int64(st, c);
            for (const auto& [c, field] : texts) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                if (text != nullptr) t.*field = sys::Utf8ToWide(text);
            }
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        state.PauseTiming();
        rows = tasks.size();
        rssPerTask = static_cast<double>(ResidentKiB() - rss0) * 1024.0 / n;
        heapPerTask = (static_cast<double>(HeapInUse()) - static_cast<double>(heap0)) / n;
        benchmark::DoNotOptimize(tasks.data());
        tasks.clear();
        tasks.shrink_to_fit();
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["rss_per_task_b"] = rssPerTask;
    state.counters["heap_per_task_b"] = heapPerTask;
}

void BM_TaskListAtStartup(benchmark::State& state) { StartUp(state, true); }
void BM_TaskCentreAloneAtStartup(benchmark::State& state) { StartUp(state, false); }
void BM_EveryRowTakenOutOneByOne(benchmark::State& state) { StartUp(state, true, Timed::kRemoval); }

BENCHMARK(BM_TaskListAtStartup)->Arg(1000)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TaskListAtStartup)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TaskCentreAloneAtStartup)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The list emptied row by row (rows: what is left, 0). No plain tool does this work: the
// two sizes are read against each other.
BENCHMARK(BM_EveryRowTakenOutOneByOne)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SameSelectInBareSqlite)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
