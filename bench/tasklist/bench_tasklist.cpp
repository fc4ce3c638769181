// The main program's task list with many stored tasks, on the roads a user takes. A task
// database holding N unfinished tasks (made once per size, copied into place before each
// run) is opened the way the main program opens it: the main window is created, the task
// centre starts on its own thread, loads the tasks and hands them to the window, and the
// user-interface thread is pumped until it has settled (every task has its row, the
// batch has ended, nothing is queued). Beside it, the yardstick: the same SELECT in bare
// SQLite read into plain structs. Then, on the settled program: the settled list emptied
// one row at a time; tasks removed through the task centre as "delete" removes them
// (with and without checked rows, beside a yardstick doing the same requests, round trips,
// deletes and one paint with plain tools); a task added with select-all ticked and not;
// a download's progress tick naming its task by request id beside by task id. Tasks added
// the three ways a user adds them: files dropped on the window, a download asked for
// through the add request, a web page's list handed over by WM_COPYDATA.
// Counters: rows, the resident memory the start added per stored task (rss_per_task_b),
// the heap bytes in use per stored task (heap_per_task_b), the process's peak and settled
// resident memory (peak_rss_mib, settled_rss_mib), paints.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <malloc.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bench_folders.h"
#include "bench_status.h"
#include "bench_stored_tasks.h"
#include "hesper/CNetOperation.h"
#include "marrix/AutoStatistic.h"
#include "messages/Messages.h"
#include "ovlin/CConfig.h"
#include "shell/TaskCenterWindowUI.h"
#include "shell/tasklist/RunningTaskPanelUI.h"
#include "skarn/UIEngine.h"
#include "sys/drop.h"
#include "sys/file.h"
#include "sys/paint.h"
#include "sys/path.h"
#include "sys/prefix.h"
#include "sys/text.h"
#include "sys/window.h"
#include "taskcenter/CTaskDBManager.h"
#include "taskcenter/TaskCenterController.h"
#include "taskcenter/TaskCenterDataListPartial.h"
#include "taskcenter/assistant/InstallV5Thread.h"
#include "taskcenter/download/DownloadManager.h"
#include "taskcenter/download/TaskCenterDownloadPartial.h"
#include "taskcenter/preview/CPreviewManager.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

long ResidentKiB() { return bench::StatusKiB("VmRSS:"); }

// The highest resident memory since the last ResetPeakResident (VmHWM).
long PeakResidentKiB() { return bench::StatusKiB("VmHWM:"); }
void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Heap bytes in use (all arenas), after handing free pages back.
std::size_t HeapInUse() {
    malloc_trim(0);
    return mallinfo2().uordblks + mallinfo2().hblkhd;
}

using bench::StoredTask;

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
        const fs::path copy = prefix / ("stored-" + std::to_string(n) + ".db");
        bench::MakeStoredTasks(n, dbHost, copy);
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

// The main program started on the stored tasks put in place, pumped until settled
// (every task has its row, the batch has ended, nothing is queued); closed again when
// it goes.
class RunningProgram {
public:
    RunningProgram(int n, bool withList) : m_n(n), m_withList(withList) {
        TaskCenterWindowUI::SetPanelMaker(withList ? &shell::MakeTaskPanel : nullptr);
        DownloadManager::ResetForTest();
        window = new TaskCenterWindowUI();
        window->CreateHidden();
        controller = TaskCenterController::GetInstance();
        controller->SetWindow(window);
        window->StartStartupWorker();
        panel = dynamic_cast<RunningTaskPanelUI*>(window->GetItem(L"RunningTaskPanel"));
        PumpUntil([this] { return Settled(); });
    }
    ~RunningProgram() {
        TaskCenterController::DeleteInstance();
        delete window;
        Drain();
        InstallV5Thread::ReleaseInstance();
        CPreviewManager::ReleaseInstance();
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // Runs the user-interface thread's messages until done() holds with nothing left to
    // run. Conditions that turn true on other threads without a message to this one are
    // seen through a short timer.
    template <typename Done>
    static void PumpUntil(Done done) {
        const sys::UINT_PTR wake = sys::SetTimer(nullptr, 0, 2, nullptr);
        for (;;) {
            const bool worked = Drain();
            if (!worked && done()) break;
            if (!worked) sys::WaitMessage();
        }
        sys::KillTimer(nullptr, wake);
    }

    // The notification worker and the database worker have nothing left.
    bool WorkersIdle() {
        TaskNotifyUIHelper* notify = controller->GetDataList()->GetNotifyHelper();
        return (notify == nullptr || notify->IsIdle()) && controller->GetTaskDB()->IsQueueEmpty();
    }

    int Rows() const { return panel != nullptr ? panel->RowCount() : 0; }
    sys::HWND Window() const { return window->GetHWND(); }

    BatchWatch watch;
    TaskCenterWindowUI* window = nullptr;
    TaskCenterController* controller = nullptr;
    RunningTaskPanelUI* panel = nullptr;

private:
    bool Settled() {
        if (!controller->IsInitDone() || watch.ends.load() == 0 || watch.begins.load() != watch.ends.load()) {
            return false;
        }
        TaskNotifyUIHelper* notify = controller->GetDataList()->GetNotifyHelper();
        return (notify == nullptr || notify->IsEmpty()) && (!m_withList || Rows() == m_n);
    }
    int m_n;
    bool m_withList;
};

// What is timed: the start until settled, or (kRemoval) only taking every row out of
// the settled list one by one, as the task centre reports each removed task.
enum class Timed { kStart, kRemoval };

// withList false: the main window without its task list, to tell the task centre's own
// memory per task from the list's.
void StartUp(benchmark::State& state, bool withList, Timed timed = Timed::kStart) {
    const int n = static_cast<int>(state.range(0));
    Setup& setup = TheSetup();
    double rssPerTask = 0, heapPerTask = 0, peakMiB = 0, settledMiB = 0;
    int rows = 0;
    int withControls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        setup.PutInPlace(n);
        const std::size_t heap0 = HeapInUse();
        const long rss0 = ResidentKiB();
        ResetPeakResident();
        if (timed == Timed::kStart) state.ResumeTiming();
        std::optional<RunningProgram> program(std::in_place, n, withList);
        if (timed == Timed::kStart) state.PauseTiming();
        // The whole-list snapshot the notification worker built is freed once its hand-off
        // has returned: wait for that, so the memory counted is what the start keeps.
        if (TaskNotifyUIHelper* notify = program->controller->GetDataList()->GetNotifyHelper()) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!notify->IsIdle() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        RunningTaskPanelUI* panel = program->panel;
        rows = program->Rows();
        withControls = 0;
        if (panel != nullptr) {
            for (const TaskListItemData* row : panel->Rows()) withControls += row->HasControls() ? 1 : 0;
        }
        // The process's peak during the start beside what it settles at.
        peakMiB = static_cast<double>(PeakResidentKiB()) / 1024.0;
        settledMiB = static_cast<double>(ResidentKiB()) / 1024.0;
        rssPerTask = static_cast<double>(ResidentKiB() - rss0) * 1024.0 / n;
        heapPerTask = (static_cast<double>(HeapInUse()) - static_cast<double>(heap0)) / n;
        if (timed == Timed::kRemoval && panel != nullptr) {
            std::vector<int32_t> ids;
            for (const TaskListItemData* row : panel->Rows()) ids.push_back(row->GetTaskId());
            state.ResumeTiming();
            for (int32_t id : ids) panel->RemoveRow(id);
            Drain();
            sys::UpdateWindow(program->Window());  // the table laid out and painted once
            state.PauseTiming();
            rows = program->Rows();
        }
        program.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
    state.counters["rows_with_controls"] = withControls;
    state.counters["rss_per_task_b"] = rssPerTask;
    state.counters["heap_per_task_b"] = heapPerTask;
    state.counters["peak_rss_mib"] = peakMiB;
    state.counters["settled_rss_mib"] = settledMiB;
}

// A progress tick of a running download at the end of a list of n stored tasks, the
// road it takes: the engine's progress message reaches the user-interface thread, the
// task centre finds the task, stores the progress and posts the change, the row shows
// it and the window is painted. byRequestId: the download's tick, which names the task
// by its download id (request id); else the same tick naming the task by its task id.
struct TickByTaskIdMsg : public BaseMessage<TickByTaskIdMsg> {
    int32_t taskId = 0;
    int32_t progress = 0;
};

class TickByTaskIdHandler : public BaseHandler<TickByTaskIdMsg> {
public:
    explicit TickByTaskIdHandler(TaskCenterDataListPartial* dataList) : m_dataList(dataList) { SetAvailable(true); }
    ~TickByTaskIdHandler() override { SetAvailable(false); }
    bool Handle(const TickByTaskIdMsg* msg) override {
        m_dataList->SetTaskProgress(msg->taskId, msg->progress, 0, 0.0);
        return true;
    }

private:
    TaskCenterDataListPartial* m_dataList;
};

void ProgressTicks(benchmark::State& state, bool byRequestId) {
    const int n = static_cast<int>(state.range(0));
    Setup& setup = TheSetup();
    setup.PutInPlace(n);
    RunningProgram program(n, true);
    TaskCenterDataListPartial* dataList = program.controller->GetDataList();
    constexpr int32_t kDownloadId = 777;
    dataList->SetTaskRequestId(n, kDownloadId);
    dataList->SetTaskState(n, eTaskState_Running, 0);
    TickByTaskIdHandler byTaskId(dataList);
    int progress = 0;
    for (auto _ : state) {
        progress = (progress + 1) % 100;
        if (byRequestId) {
            ResponseDownloadProgressChangedMsg tick;
            tick.downloadId = kDownloadId;
            tick.progress = progress;
            tick.speed = 1024.0 * 1024.0;
            tick.PostToUI();
        } else {
            TickByTaskIdMsg tick;
            tick.taskId = n;
            tick.progress = progress;
            tick.PostToUI();
        }
        Drain();
        sys::UpdateWindow(program.Window());
    }
    TaskItem shown;
    dataList->GetList()->CopyById(n, shown);
    state.counters["progress_stored"] = shown.Progress;
}

// The settled list of n stored tasks, with select-all ticked (every row checked) or not.
// What is timed: one task added through the task centre until its row shows and the
// window is painted (withChecks: the row comes in while select-all is ticked).
void AddOneTask(benchmark::State& state, bool withChecks) {
    const int n = static_cast<int>(state.range(0));
    Setup& setup = TheSetup();
    setup.PutInPlace(n);
    RunningProgram program(n, true);
    if (withChecks) {
        auto* all = dynamic_cast<CCheckBoxUI*>(program.panel->FindControl(L"Top.chkSelAll"));
        if (all != nullptr) all->Activate();
        Drain();
    }
    TaskCenterDataListPartial* dataList = program.controller->GetDataList();
    int rows = program.Rows();
    for (auto _ : state) {
        TaskItem task = StoredTask(n + 1);
        task.Name = L"Added task " + std::to_wstring(rows);
        dataList->AddTaskItem(task);
        ++rows;
        RunningProgram::PumpUntil([&] { return program.Rows() == rows; });
        sys::UpdateWindow(program.Window());
    }
    state.counters["rows"] = program.Rows();
    state.counters["checked"] = program.panel->CountedChecks().checked;
}

void BM_AddTaskUnchecked(benchmark::State& state) { AddOneTask(state, false); }
void BM_AddTaskWithAllChecked(benchmark::State& state) { AddOneTask(state, true); }

// ---- Tasks added the ways a user adds them ----
//
// Each road runs on a program started on n stored tasks (ids 1..n, so every added task
// has a higher id), with select-all ticked when there are rows to tick. What is timed:
// from the user's act until every added row shows and the window is painted. Counters:
// added (rows added), check_ms (the road's duplicate tests, run again with the same
// inputs on the list the road left, none of them matching, as on the road), insert_ms
// (the rest of the road: the task made, stored, handed to the window and its row
// inserted), list_walks (walks over the whole task list during the road), and the
// check marks against a walk (below).

// Rows never come in checked (select-all selects, it does not check, what comes while it
// is ticked); the kept counts equal a walk's; the select-all box is ticked exactly when
// rows show and every usable one is checked (so an unchecked row coming in unticks it).
// A road that breaks one of these ends its bench with an error. Counters: added rows
// checked and selected, checked rows, and the box (select_all).
void CheckTheMarks(benchmark::State& state, RunningProgram& program, int32_t firstAdded) {
    RunningTaskPanelUI* panel = program.panel;
    auto* all = dynamic_cast<CCheckBoxUI*>(panel->FindControl(L"Top.chkSelAll"));
    const bool ticked = all != nullptr && all->IsSelected();
    int addedChecked = 0, addedSelected = 0;
    for (const TaskListItemData* row : panel->Rows()) {
        const CListItemUI* item = row->GetTableItem();
        if (row->GetTaskId() < firstAdded || item == nullptr) continue;
        addedChecked += item->IsCheck() ? 1 : 0;
        addedSelected += item->IsSelected() ? 1 : 0;
    }
    const BaseTaskUI::CheckCounts walked = panel->WalkedChecks();
    const bool boxFollows = ticked == (walked.shown > 0 && walked.usable > 0 && walked.checkedUsable == walked.usable);
    state.counters["added_checked"] = addedChecked;
    state.counters["added_selected"] = addedSelected;
    state.counters["checked"] = walked.checked;
    state.counters["select_all"] = ticked ? 1 : 0;
    if (!(panel->CountedChecks() == walked)) {
        state.SkipWithError("the kept check counts differ from a walk of the table");
    } else if (addedChecked != 0) {
        state.SkipWithError("rows added with select-all ticked came in checked");
    } else if (!boxFollows) {
        state.SkipWithError("the select-all box does not follow the check marks");
    }
}

// Ticks select-all (every row checked) when there are rows to tick.
void TickSelectAll(RunningProgram& program) {
    auto* all = dynamic_cast<CCheckBoxUI*>(program.panel->FindControl(L"Top.chkSelAll"));
    if (all != nullptr && program.Rows() > 0) all->Activate();
    Drain();
}

// Milliseconds since a point.
double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The figures of one road, the median of its iterations' shares.
struct RoadFigures {
    std::vector<double> checkMs, insertMs;
    double walks = 0;
    int added = 0;
    // The path layer's folder listings and entry looks of the road, per added task.
    double folderReads = 0, entryProbes = 0;
    // Rows whose controls were made during the road, per added task.
    double contentsMade = 0;
    static double Median(std::vector<double> v) {
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    void Report(benchmark::State& state) const {
        state.counters["added"] = added;
        state.counters["check_ms"] = Median(checkMs);
        state.counters["insert_ms"] = Median(insertMs);
        state.counters["list_walks"] = walks;
        state.counters["folder_reads_per_task"] = folderReads;
        state.counters["entry_probes_per_task"] = entryProbes;
        state.counters["contents_made_per_task"] = contentsMade;
    }
};

// Files on disk to drop, made once per count: music files of a few bytes, as the window
// reads their sizes. They are made in the bench's own prefix, where the program looks
// for them (made before it is set, they would be missing, and every drop would take the
// road of files that are gone).
const std::vector<std::wstring>& FilesToDrop(int count) {
    static std::map<int, std::vector<std::wstring>> made;
    auto found = made.find(count);
    if (found != made.end()) return found->second;
    TheSetup();
    const std::wstring folder = L"C:\\Dropped\\" + std::to_wstring(count);
    sys::CreateDirectories(folder);
    std::vector<std::wstring> files;
    for (int i = 0; i < count; ++i) {
        files.push_back(folder + L"\\Song " + std::to_wstring(i) + L".mp3");
        std::ofstream(sys::ToHostPath(files.back()).value_or(fs::path())) << "ID3";
    }
    return made[count] = std::move(files);
}

// One add road of range(0) tasks onto range(1) stored ones, per iteration: the program
// started, select-all ticked and its workers idle (not timed); act(program), false when
// the window refused it; the pump until every added row shows, and the paint. Then
// check(program), the road's duplicate tests again for inputs the list does not hold
// (false when one of them counted as held), timed apart, and the check marks.
template <typename Act, typename Check>
void AddRoad(benchmark::State& state, Act act, Check check) {
    const int added = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    Setup& setup = TheSetup();
    RoadFigures figures;
    for (auto _ : state) {
        state.PauseTiming();
        setup.PutInPlace(n);
        std::optional<RunningProgram> program(std::in_place, n, true);
        TickSelectAll(*program);
        // Settled and idle: the notification worker, which hands its pages back after
        // the whole list (holding the heap's locks meanwhile), and the database worker
        // have nothing left from the start.
        RunningProgram::PumpUntil([&] { return program->WorkersIdle(); });
        TaskItemList* list = program->controller->GetDataList()->GetList();
        const std::size_t walks0 = list->WalkCount();
        const std::uint64_t reads0 = sys::FolderReadsForTest(), probes0 = sys::EntryProbesForTest();
        const long made0 = CListItemUI::ContentsMadeForTest();
        const auto start = std::chrono::steady_clock::now();
        state.ResumeTiming();
        if (!act(*program)) {
            state.SkipWithError("the window refused what was handed to it");
            break;
        }
        RunningProgram::PumpUntil([&] { return program->Rows() == n + added; });
        sys::UpdateWindow(program->Window());
        state.PauseTiming();
        const double roadMs = MsSince(start);
        figures.walks = static_cast<double>(list->WalkCount() - walks0);
        figures.added = program->Rows() - n;
        figures.folderReads = static_cast<double>(sys::FolderReadsForTest() - reads0) / std::max(added, 1);
        figures.entryProbes = static_cast<double>(sys::EntryProbesForTest() - probes0) / std::max(added, 1);
        figures.contentsMade = static_cast<double>(CListItemUI::ContentsMadeForTest() - made0) / std::max(added, 1);
        const auto checks = std::chrono::steady_clock::now();
        if (!check(*program)) state.SkipWithError("an input the list does not hold counted as held");
        figures.checkMs.push_back(MsSince(checks));
        figures.insertMs.push_back(roadMs - figures.checkMs.back());
        CheckTheMarks(state, *program, n + 1);
        program.reset();
        state.ResumeTiming();
    }
    figures.Report(state);
}

// range(0) files dropped on the task area of a program holding range(1) stored tasks.
void BM_DropFiles(benchmark::State& state) {
    const int n = static_cast<int>(state.range(1));
    const std::vector<std::wstring>& dropped = FilesToDrop(static_cast<int>(state.range(0)));
    auto drop = [&](RunningProgram& program) {
        CControlUI* area = program.window->GetItem(L"MC");
        const sys::RECT at = area != nullptr ? area->GetPos() : sys::RECT{};
        return sys::DeliverDrop(program.Window(), dropped, {(at.left + at.right) / 2, (at.top + at.bottom) / 2}) != 0;
    };
    // The test of each file, with the record's values the road gave the first one.
    auto check = [&](RunningProgram& program) {
        TaskItem added;
        program.controller->GetDataList()->GetList()->CopyById(n + 1, added);
        bool fine = true;
        for (const std::wstring& path : dropped) {
            fine = !program.controller->ExistSameLocalTask(path + L".new", added.ResType, added.FullTaskType,
                                                           added.Platform, added.DeviceID, added.mergedid) &&
                   fine;
        }
        return fine;
    };
    AddRoad(state, drop, check);
}

// A listening socket that never answers: downloads asked for stay in flight or queued,
// so the road measured is the add, not the transfer.
class SilentServer {
public:
    SilentServer() {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_socket, 64) != 0 ||
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            fprintf(stderr, "bench_tasklist: no silent server\n");
        }
        m_base = L"http://127.0.0.1:" + std::to_wstring(ntohs(address.sin_port)) + L"/";
    }
    ~SilentServer() { ::close(m_socket); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    std::wstring Url(const std::wstring& name) const { return m_base + name; }

private:
    int m_socket = -1;
    std::wstring m_base;
};

const SilentServer& TheSilentServer() {
    static auto* server = new SilentServer();
    return *server;
}

// The add request of a download as a web page's link makes it.
RequestAddDownloadTaskMsg DownloadRequest(const std::wstring& url, const std::wstring& name) {
    RequestAddDownloadTaskMsg msg;
    msg.taskType = eTaskType_Download;
    msg.platform = ePhoneOS_None;
    msg.resource.url = url;
    msg.resource.name = name;
    msg.resource.resType = eResType_Music;
    return msg;
}

// The duplicate tests of an add request (the controller's and the download part's) for
// addresses the list does not hold; false when one of them counted as held.
bool CheckDownloads(RunningProgram& program, const std::vector<std::wstring>& urls) {
    bool fine = true;
    for (const std::wstring& url : urls) {
        RequestAddDownloadTaskMsg msg = DownloadRequest(url + L".new", L"Check");
        fine = !program.controller->ExistSameDownload(msg.resource.url, msg.resource.resType) && fine;
        fine = program.controller->GetDownloadPartial()->CheckAddDownload(&msg) && fine;
    }
    return fine;
}

// One download added through the add request on a program holding n stored tasks, as a
// link of a web page asks for it on the user-interface thread; timed per add.
void BM_AddDownload(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Setup& setup = TheSetup();
    setup.PutInPlace(n);
    RunningProgram program(n, true);
    TickSelectAll(program);
    TaskItemList* list = program.controller->GetDataList()->GetList();
    const std::size_t walks0 = list->WalkCount();
    std::vector<std::wstring> urls;
    int rows = program.Rows();
    for (auto _ : state) {
        urls.push_back(TheSilentServer().Url(L"song-" + std::to_wstring(urls.size()) + L".mp3"));
        RequestAddDownloadTaskMsg msg = DownloadRequest(urls.back(), L"Added song");
        msg.GetData();
        if (msg.resultFlag != 0) {
            state.SkipWithError("the add request was refused");
            break;
        }
        ++rows;
        RunningProgram::PumpUntil([&] { return program.Rows() == rows; });
        sys::UpdateWindow(program.Window());
    }
    RoadFigures figures;
    figures.walks = static_cast<double>(list->WalkCount() - walks0) / static_cast<double>(urls.size());
    figures.added = program.Rows() - n;
    const auto checks = std::chrono::steady_clock::now();
    if (!CheckDownloads(program, urls)) state.SkipWithError("an address the list does not hold counted as held");
    // Per add, as the bench's own time.
    figures.checkMs.push_back(MsSince(checks) / static_cast<double>(urls.size()));
    figures.Report(state);
    state.counters.erase("insert_ms");
    state.counters["check_us"] = figures.checkMs.front() * 1000.0;
    state.counters.erase("check_ms");
    CheckTheMarks(state, program, n + 1);
}

// A web page's list of range(0) downloads handed to the window by WM_COPYDATA (start
// source 8807), on a program holding range(1) stored tasks.
void BM_WebList(benchmark::State& state) {
    std::vector<std::wstring> urls;
    std::string list = "[";
    for (int i = 0; i < state.range(0); ++i) {
        urls.push_back(TheSilentServer().Url(L"web-" + std::to_wstring(i) + L".mp3"));
        list += std::string(i == 0 ? "" : ",") + "{\"name\":\"Web song " + std::to_string(i) + "\",\"url\":\"" +
                sys::WideToUtf8(urls.back()) + "\",\"type\":\"music\"}";
    }
    list += "]";
    std::string bytes = sys::WideToUtf16Le(L"fromweb&" + sys::Utf8ToWide(CNetOperation::URLEncode(list)));
    bytes.append(2, '\0');
    auto hand = [&](RunningProgram& program) {
        sys::COPYDATASTRUCT data;
        data.dwData = 1;
        data.cbData = static_cast<sys::DWORD>(bytes.size());
        data.lpData = bytes.data();
        sys::SendMessageW(program.Window(), sys::WM_COPYDATA, 8807, reinterpret_cast<sys::LPARAM>(&data));
        return true;
    };
    AddRoad(state, hand, [&](RunningProgram& program) { return CheckDownloads(program, urls); });
}

// kRemoved of the n stored tasks removed through the task centre, the road "delete"
// takes: one request per task posted to the window, the task centre's removal (its
// database row deleted on the database's worker), one removal answer per task sent
// back to the window by the notification worker, the row taken out; until every answer
// is in, the workers are idle and the window is painted. withChecks: the user checked
// those rows and clicked the delete button; else the same requests without checks.
constexpr int kRemoved = 10000;

// One removal run on a freshly started program: the milliseconds of the timed part and
// the paints it took.
struct RemovalResult {
    double ms = -1;
    long paints = 0;
};

RemovalResult TimedRemoval(int n, bool withChecks) {
    Setup& setup = TheSetup();
    setup.PutInPlace(n);
    // Never deleted: the process ends after the run (see RunRemovalInChild), and the
    // program's teardown, which writes every remaining task back, is no part of any run.
    auto* program = new RunningProgram(n, true);
    std::vector<int32_t> ids;
    for (const TaskListItemData* row : program->panel->Rows()) {
        if (static_cast<int>(ids.size()) == kRemoved) break;
        ids.push_back(row->GetTaskId());
    }
    if (withChecks) {
        for (int32_t id : ids) program->panel->FindRow(id)->GetTableItem()->SetCheck(true);
    }
    sys::UpdateWindow(program->Window());
    const long paints0 = sys::PaintCount(program->Window());
    const auto start = std::chrono::steady_clock::now();
    if (withChecks) {
        program->panel->RemoveChecked();
    } else {
        for (int32_t id : ids) program->panel->RequestRemoveTask(id);
    }
    RunningProgram::PumpUntil([&] { return program->Rows() == n - kRemoved && program->WorkersIdle(); });
    program->controller->GetTaskDB()->Flush(600000);
    sys::UpdateWindow(program->Window());
    RemovalResult result;
    result.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    result.paints = sys::PaintCount(program->Window()) - paints0;
    return result;
}

// The yardstick of the removals: the same prescribed work with plain tools. The task
// ids are kept in a hash set (the list) on the user-interface thread, which posts one
// request per task to its own window; the request hands the id to a worker thread; the
// worker deletes the row from a copy of the same stored database in the database's mode
// (write-ahead log, synchronous NORMAL, the queued deletes of one wake in one
// transaction, a prepared DELETE each) and sends one answer per task back to the window
// (a cross-thread round trip), which takes the id out of the set; then one paint of a
// window of the main window's size.
class RemovalYardstick {
public:
    explicit RemovalYardstick(const fs::path& db) {
        sqlite3_open_v2(db.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(m_db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(m_db, "delete from taskList where _id=?", -1, &m_delete, nullptr);
        static const bool registered = sys::RegisterWindowClass(L"RemovalYardstick", &Proc) != 0;
        (void)registered;
        m_window = sys::CreateWindowExW(0, L"RemovalYardstick", L"", sys::WS_POPUP, 0, 0, 800, 560, nullptr, nullptr,
                                        nullptr, nullptr);
        sys::SetWindowLongPtrW(m_window, sys::GWLP_USERDATA, reinterpret_cast<sys::LONG_PTR>(this));
        m_worker = std::thread([this] { Work(); });
    }
    ~RemovalYardstick() {
        {
            std::lock_guard hold(m_lock);
            m_stop = true;
        }
        m_wake.notify_one();
        m_worker.join();
        sys::DestroyWindow(m_window);
        sqlite3_finalize(m_delete);
        sqlite3_close(m_db);
    }

    // Removes ids from the set through the road above, then paints once.
    void Remove(std::unordered_set<int32_t>& list, const std::vector<int32_t>& ids) {
        m_list = &list;
        for (int32_t id : ids) sys::PostMessageW(m_window, kRequest, static_cast<sys::WPARAM>(id), 0);
        const std::size_t left = list.size() - ids.size();
        sys::MSG msg;
        while (list.size() > left && sys::GetMessageW(&msg, nullptr, 0, 0) > 0) sys::DispatchMessageW(&msg);
        sys::InvalidateRect(m_window, nullptr, sys::FALSE);
        sys::UpdateWindow(m_window);
    }

private:
    static constexpr sys::UINT kRequest = sys::WM_APP + 1;
    static constexpr sys::UINT kAnswer = sys::WM_APP + 2;

    static sys::LRESULT Proc(sys::HWND h, sys::UINT m, sys::WPARAM w, sys::LPARAM l) {
        auto* self = reinterpret_cast<RemovalYardstick*>(sys::GetWindowLongPtrW(h, sys::GWLP_USERDATA));
        if (self != nullptr && m == kRequest) {
            {
                std::lock_guard hold(self->m_lock);
                self->m_queue.push_back(static_cast<int32_t>(w));
            }
            self->m_wake.notify_one();
            return 0;
        }
        if (self != nullptr && m == kAnswer) {
            self->m_list->erase(static_cast<int32_t>(w));
            return 0;
        }
        if (m == sys::WM_PAINT) {
            sys::PAINTSTRUCT ps;
            cairo_t* cr = sys::GetCairo(sys::BeginPaint(h, &ps));
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_paint(cr);
            sys::EndPaint(h, &ps);
            return 0;
        }
        return sys::DefWindowProcW(h, m, w, l);
    }

    void Work() {
        for (;;) {
            std::vector<int32_t> batch;
            {
                std::unique_lock hold(m_lock);
                m_wake.wait(hold, [this] { return m_stop || !m_queue.empty(); });
                if (m_queue.empty()) return;
                batch.swap(m_queue);
            }
            sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr);
            for (int32_t id : batch) {
                sqlite3_bind_int(m_delete, 1, id);
                sqlite3_step(m_delete);
                sqlite3_reset(m_delete);
            }
            sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
            for (int32_t id : batch) sys::SendMessageW(m_window, kAnswer, static_cast<sys::WPARAM>(id), 0);
            // Sent messages run inside GetMessage without ending it: a post lets it return.
            sys::PostMessageW(m_window, sys::WM_NULL, 0, 0);
        }
    }

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_delete = nullptr;
    sys::HWND m_window = nullptr;
    std::unordered_set<int32_t>* m_list = nullptr;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<int32_t> m_queue;
    bool m_stop = false;
    std::thread m_worker;
};

RemovalResult TimedYardstick(int n) {
    Setup& setup = TheSetup();
    setup.PutInPlace(n);
    std::unordered_set<int32_t> list;
    std::vector<int32_t> ids;
    for (int32_t id = 1; id <= n; ++id) {
        list.insert(id);
        if (id <= kRemoved) ids.push_back(id);
    }
    auto yardstick = std::make_unique<RemovalYardstick>(setup.dbHost);
    const auto start = std::chrono::steady_clock::now();
    yardstick->Remove(list, ids);
    RemovalResult result;
    result.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return result;
}

// Each removal run is a process of its own, so that runs are independent: a run in the
// same process would start on the heap a 100,000-task program left freed piece by piece,
// beside threads still finishing the last program's teardown (its release writes every
// remaining task back to the database), and the series would drift with the repetition.
// The parent makes the stored database once and passes it on; the child starts the
// program, times its part and reports it.
constexpr const char* kRemovalRunFlag = "--removal-run";

RemovalResult RunRemovalInChild(const char* kind, int n) {
    const fs::path stored = TheSetup().Stored(n);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string self = fs::read_symlink("/proc/self/exe").string(), flag = kRemovalRunFlag, what = kind,
                size = std::to_string(n), from = stored.string();
    char* argv[] = {self.data(), flag.data(), what.data(), size.data(), from.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t got; (got = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(got));
    ::close(out[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    RemovalResult result;
    if (std::sscanf(text.c_str(), "%lf %ld", &result.ms, &result.paints) != 2) return {};
    return result;
}

// The child's side: one run, its figures on standard output.
int RemovalRun(const std::string& kind, int n, const fs::path& stored) {
    Setup& setup = TheSetup();
    setup.stored[n] = stored;
    const RemovalResult r = kind == "yardstick" ? TimedYardstick(n) : TimedRemoval(n, kind == "checked");
    std::printf("%.6f %ld\n", r.ms, r.paints);
    std::fflush(stdout);
    std::error_code ec;
    fs::remove_all(setup.prefix, ec);
    std::_Exit(0);  // no teardown of the program left running: the run is over
}

void RemovalInChild(benchmark::State& state, const char* kind) {
    const int n = static_cast<int>(state.range(0));
    long paints = 0;
    for (auto _ : state) {
        const RemovalResult r = RunRemovalInChild(kind, n);
        if (r.ms < 0) {
            state.SkipWithError("the removal run failed");
            break;
        }
        state.SetIterationTime(r.ms / 1000);
        paints = r.paints;
    }
    if (std::string(kind) != "yardstick") state.counters["paints"] = static_cast<double>(paints);
}

void BM_RemovalYardstick(benchmark::State& state) { RemovalInChild(state, "yardstick"); }
void BM_RemoveTasksUnchecked(benchmark::State& state) { RemovalInChild(state, "unchecked"); }
void BM_RemoveCheckedTasks(benchmark::State& state) { RemovalInChild(state, "checked"); }

void BM_ProgressTickByRequestId(benchmark::State& state) { ProgressTicks(state, true); }
void BM_ProgressTickByTaskId(benchmark::State& state) { ProgressTicks(state, false); }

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
// The same tick by request id beside by task id, at 100,000 stored tasks.
BENCHMARK(BM_ProgressTickByRequestId)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ProgressTickByTaskId)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Adding a task at 100,000 stored tasks with select-all ticked, beside unticked.
BENCHMARK(BM_AddTaskWithAllChecked)->Arg(100000)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AddTaskUnchecked)->Arg(100000)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Files dropped on the window and a web list handed over: 10,000 beside 1,000 onto none;
// 1,000 onto 1,000, 10,000 and 100,000 stored tasks beside onto none.
void AddedOntoStored(benchmark::internal::Benchmark* b) {
    b->Args({1000, 0})->Args({10000, 0})->Args({1000, 1000})->Args({1000, 10000})->Args({1000, 100000});
    b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}
// Drops also of 2,000 and 20,000 files onto none, read against 2,000 as 10,000 against
// 1,000 (linear would be 10x).
void DroppedOntoStored(benchmark::internal::Benchmark* b) {
    b->Args({1000, 0})->Args({2000, 0})->Args({10000, 0})->Args({20000, 0});
    b->Args({1000, 1000})->Args({1000, 10000})->Args({1000, 100000});
    b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_DropFiles)->Apply(DroppedOntoStored);
// A download added through the add request at 1,000, 10,000 and 100,000 stored tasks.
BENCHMARK(BM_AddDownload)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_WebList)->Apply(AddedOntoStored);
// 10,000 tasks removed as "delete" removes them, of 100,000 beside of 10,000; checked
// rows beside the same requests without checks.
// Each run in a process of its own (see RunRemovalInChild).
BENCHMARK(BM_RemoveTasksUnchecked)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_RemoveCheckedTasks)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_RemovalYardstick)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_SameSelectInBareSqlite)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == kRemovalRunFlag) return RemovalRun(argv[2], std::atoi(argv[3]), argv[4]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
