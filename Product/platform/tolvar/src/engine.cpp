// The engine's exported functions: the task table, workers and shutdown.
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "engine_log.h"
#include "file_name.h"
#include "lazylib/lazylib.h"
#include "request_text.h"
#include "sys/debug.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/text.h"
#include "task.h"
#include "tolvar/tolvar.h"

namespace tolvar {
namespace {

// The state shared by every exported function, read and changed only under its mutex; a removed
// task stays in tasks, hidden by its forgotten flag, until Reap drops it.
struct Engine {
    std::mutex mutex;
    bool initialised = false;
    std::wstring defaultFolder;
    // Replaced by initDll ("Tolvar/" followed by the version text when one is given) and copied
    // into each task when it is created.
    std::string userAgent = "Tolvar";
    std::map<std::int32_t, std::shared_ptr<Task>> tasks;
    // The tasks whose worker runs: only they can hold a partial file busy. A handful,
    // however many tasks wait, so creating a task does not walk them all.
    std::map<std::int32_t, std::shared_ptr<Task>> running;
    // The tasks Reap may have work with: those given a worker (to be joined) and those
    // removed (to be dropped once idle).
    std::set<std::int32_t> toReap;
    // Starting at 1 keeps every id apart from the negative TaskRefusal results.
    std::int32_t nextId = 1;  // never reused in a process, also across initDll
};

// Never destroyed: a process may end (the updater does) without DestoryDll while
// workers still run, and they must not find the table gone.
Engine& TheEngine() {
    static Engine* engine = new Engine;
    return *engine;
}

// The time-outs have a lock of their own, so setting or reading them never waits on the task
// table's mutex.
std::mutex& TimeoutsMutex() {
    static std::mutex mutex;
    return mutex;
}
NetworkTimeouts& CurrentTimeouts() {
    static NetworkTimeouts timeouts;
    return timeouts;
}

// A null text becomes empty; an empty folder then falls back to the default folder in
// CreateTaskImpl.
std::wstring TextOrEmpty(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

std::string TaskTag(std::int32_t id) { return "task " + std::to_string(id); }

// Texts handed back with a refused CreateTaskEx; they live until this thread asks again.
struct RefusalTexts {
    std::u16string address;
    std::u16string reason;
    std::u16string headers;
};
// One copy per calling thread, so a refusal on one thread never overwrites the texts another
// thread was handed.
thread_local RefusalTexts refusalTexts;

// Packs the little-endian byte pairs low byte first: bytes 0x41 0x00 become u'A'. The size / 2
// division drops an odd trailing byte.
std::u16string ToUtf16(std::wstring_view text) {
    std::string bytes = sys::WideToUtf16Le(text);
    std::u16string out(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    return out;
}

// The pointer points into text's own buffer, so text must outlive the caller's use of it; bytes
// are characters times two, e.g. 5 characters give 10.
void SetText(const std::u16string& text, const char16_t** pointer, std::int32_t* bytes) {
    *pointer = text.c_str();
    *bytes = static_cast<std::int32_t>(text.size() * sizeof(char16_t));
}

// Another started, unfinished task writing the same partial file (lock held).
bool PartialBusy(const Engine& engine, const Task& task) {
    // Only tasks that hold a worker are searched. A task counts as busy only while it runs and its
    // worker has not exited. Paths that differ only in letter case count as the same file.
    for (const auto& [id, other] : engine.running) {
        if (other.get() != &task && other->state == Task::State::kRunning && !other->workerExited &&
            sys::EqualsNoCase(other->partial.data, task.partial.data)) {
            return true;
        }
    }
    return false;
}

// Takes the engine lock itself, so it must be called without it; the partial file stays when
// another running task writes it.
void DeletePartialUnlessBusy(const Task& task) {
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> lock(engine.mutex);
    if (!PartialBusy(engine, task)) DeletePartial(task.partial);
}

// Gives the finished partial file its final name, unique in the working folder.
bool PlaceFinished(const Task& task, const std::wstring& name, std::wstring* finalName) {
    // Tries numbered names from 0 up to 9999. A name that exists already is skipped, and a move
    // that fails because the target appeared meanwhile tries the next number. Any other move error
    // returns false, which the worker turns into kErrRename. The metadata file is deleted only
    // after the data file has moved.
    for (int n = 0; n < 10000; ++n) {
        std::wstring candidate = NumberedFileName(name, n);
        std::wstring target = sys::PathCombine(task.folder, candidate);
        if (sys::PathExists(target)) continue;
        if (sys::MoveFile(task.partial.data, target)) {
            sys::DeleteFile(task.partial.metadata);
            *finalName = candidate;
            return true;
        }
        sys::DWORD error = sys::GetLastError();
        if (error != sys::ERROR_ALREADY_EXISTS && error != sys::ERROR_FILE_EXISTS) return false;
    }
    return false;
}

// Runs on the task's own thread. Events go out in order: a final 100% progress, combining, then
// exactly one end event. The task's end state is recorded under the lock, but the callback is
// called outside it.
void WorkerMain(std::shared_ptr<Task> task) {
    TransferOutcome out;
    // A stop or removal asked before the worker began skips the transfer entirely and ends with
    // that code.
    if (std::int32_t abort = task->abort.load()) {
        out.error = abort;
    } else {
        // A transfer that throws ends as a failed transfer, with its end event like any other.
        out.error = kErrNetwork;
        sys::RunGuarded("tolvar transfer", [&] { out = RunTransfer(*task); });
    }
    // A removal that arrives after the last byte still wins: the user dropped it.
    if (out.error == 0 && task->abort.load() == kErrRemoved) out.error = kErrRemoved;
    std::wstring finalName;
    if (out.error == 0) {
        // For example, 5,000,000 bytes in 2.5 seconds give 2,000,000 bytes per second; zero
        // seconds give 0.
        double speed = out.seconds > 0 ? static_cast<double>(out.done) / out.seconds : 0.0;
        Notify(*task, kStateProgress, 100, speed, out.done, out.done, 0);
        Notify(*task, kStateCombining, 100, 0.0, out.done, out.done, 0);
        if (!PlaceFinished(*task, out.name, &finalName)) out.error = kErrRename;
    }
    // This also covers a task removed before it started, whose worker got its abort code at once.
    if (out.error == kErrRemoved) DeletePartialUnlessBusy(*task);
    {
        Engine& engine = TheEngine();
        // State, final name and digest are set together under the lock, so lookups never see a
        // partial mix. Leaving running frees the address for another start.
        std::lock_guard<std::mutex> lock(engine.mutex);
        task->state = Task::State::kEnded;
        engine.running.erase(task->id);
        task->finalName = finalName;
        // The digest is kept only on success, so GetLocalFileMd5 stays false for a failed task.
        if (out.error == 0) task->finalMd5 = out.md5;
    }
    // The lock is released by now, so a callback may call back into the engine (GetLocalFileName,
    // even DestoryDll) without deadlocking.
    if (out.error == 0) {
        EngineLog(task->folder, TaskTag(task->id) + " done: " + sys::WideToUtf8(finalName) + ", " +
                                    std::to_string(out.done) + " bytes");
        Notify(*task, kStateDone, 100, 0.0, out.done, out.done, 0);
    } else {
        EngineLog(task->folder, TaskTag(task->id) + " ended with error " + std::to_string(out.error));
        // For example, 300 of 1,200 bytes gives 25; an unknown total gives 0 and a reported total
        // of 0.
        int percent = out.total > 0 ? static_cast<int>(out.done * 100 / out.total) : 0;
        Notify(*task, kStateError, percent, 0.0, out.total > 0 ? out.total : 0, out.done, out.error);
    }
    // Set last, after the end event; the worker takes no lock afterwards, so Reap can join it
    // under the lock without waiting on it.
    task->workerExited = true;
}

// Starts the worker of a task (lock held). False when no thread could be made.
bool SpawnWorker(Engine& engine, const std::shared_ptr<Task>& task) {
    // The caller holds the lock, so the worker cannot reach its final bookkeeping before this
    // returns. When the thread cannot be made, the task goes back to kCreated and leaves running.
    task->state = Task::State::kRunning;
    engine.running[task->id] = task;
    if (!task->worker.Start([task] { WorkerMain(task); }, sys::Thread::kSmallStackBytes)) {
        task->state = Task::State::kCreated;
        engine.running.erase(task->id);
        return false;
    }
    // Only a task that got a thread is queued for Reap to join.
    engine.toReap.insert(task->id);
    return true;
}

// Joins workers that have finished and drops removed tasks (lock held).
void Reap(Engine& engine) {
    // Ids whose task is gone leave the set. A removed task is dropped once idle and joined. A kept
    // task with no thread left leaves the set until RemoveTask queues it again. A removed task
    // whose worker still runs stays for a later pass.
    for (auto at = engine.toReap.begin(); at != engine.toReap.end();) {
        auto it = engine.tasks.find(*at);
        if (it == engine.tasks.end()) {
            at = engine.toReap.erase(at);
            continue;
        }
        Task& task = *it->second;
        if (task.workerExited && task.worker.Joinable()) task.worker.Join();
        bool idle = task.state == Task::State::kEnded || task.state == Task::State::kCreated;
        if (task.forgotten && idle && !task.worker.Joinable()) {
            engine.tasks.erase(it);
            at = engine.toReap.erase(at);
        } else if (!task.forgotten && !task.worker.Joinable()) {
            at = engine.toReap.erase(at);  // nothing to do until it is removed
        } else {
            ++at;
        }
    }
}

// Removed tasks are invisible to every exported function, and before initDll or after DestoryDll
// every lookup fails.
std::shared_ptr<Task> FindTask(Engine& engine, std::int32_t id) {
    if (!engine.initialised) return nullptr;
    auto it = engine.tasks.find(id);
    if (it == engine.tasks.end() || it->second->forgotten) return nullptr;
    return it->second;
}

// Settings are copied under the lock. Validation, library loading and folder creation then run
// without it. The lock is taken again to recheck initialisation, reap, test the busy address and
// hand out the id.
std::int32_t CreateTaskImpl(const wchar_t* url, const wchar_t* workFolder, DownloadNotifyCallback callback,
                            const wchar_t* headerLines, const wchar_t* cookies, DownloadNotifyInfo* info) {
    Engine& engine = TheEngine();
    std::wstring address = TextOrEmpty(url);
    std::wstring headersText = TextOrEmpty(headerLines);
    std::wstring folder = TextOrEmpty(workFolder);
    std::string userAgent;
    bool initialised = false;
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        initialised = engine.initialised;
        if (folder.empty()) folder = engine.defaultFolder;
        userAgent = engine.userAgent;
    }
    // Each refusal logs, and with info zeroes it and fills the negative result, the detail code
    // and texts pointing into this thread's refusalTexts.
    auto refuse = [&](std::int32_t result, std::int32_t detail, const wchar_t* why) {
        EngineLog(folder, "refused " + std::to_string(result) + " (" + sys::WideToUtf8(why) +
                              "): " + AddressForLog(sys::WideToUtf8(address)));
        if (info) {
            // The strings are stored first, so the pointers SetText takes point at the stored
            // copies and not at temporaries.
            refusalTexts = {ToUtf16(address), ToUtf16(why), ToUtf16(headersText)};
            *info = DownloadNotifyInfo{};
            info->taskId = result;
            info->detailCode = detail;
            SetText(refusalTexts.address, &info->text1, &info->text1Bytes);
            SetText(refusalTexts.reason, &info->text2, &info->text2Bytes);
            SetText(refusalTexts.headers, &info->text3, &info->text3Bytes);
        }
        return result;
    };
    if (!initialised) return refuse(kRefusedNotInitialised, 0, L"the engine is not initialised");
    // libcurl and libcrypto are loaded with the first task, not with the program: without
    // them no task runs.
    if (std::string why; !lazylib::LoadCurl(&why) || !lazylib::LoadCrypto(&why)) {
        const std::wstring reason = L"the download libraries cannot be loaded: " + sys::Utf8ToWide(why);
        // The result still reads as not initialised, while kErrNetwork as detail and the library's
        // reason in the text tell the cases apart.
        return refuse(kRefusedNotInitialised, kErrNetwork, reason.c_str());
    }

    auto task = std::make_shared<Task>();
    switch (CheckAddress(address, &task->url)) {
        case AddressCheck::kOk:
            break;
        case AddressCheck::kSchemeRefused:
            return refuse(kRefusedAddress, kErrScheme, L"only http and https addresses are downloaded");
        case AddressCheck::kMalformed:
            return refuse(kRefusedAddress, 0, L"the address is not valid");
    }
    if (!ParseHeaderLines(headersText, &task->headerLines)) {
        return refuse(kRefusedHeaders, 0, L"a header line is not a single \"Name: value\" line");
    }
    if (!CheckCookies(TextOrEmpty(cookies), &task->cookies)) {
        return refuse(kRefusedHeaders, 0, L"the cookie text holds a control character");
    }
    // Refused when no folder is given and there is no default, when the folder neither exists nor
    // can be created, or when ToHostPath fails.
    if (folder.empty() || (!sys::IsDirectory(folder) && !sys::CreateDirectories(folder)) || !sys::ToHostPath(folder)) {
        return refuse(kRefusedFolder, kErrPartialFile, L"the working folder cannot be used");
    }
    task->folder = folder;
    task->callback = callback;
    task->userAgent = userAgent;
    // The partial paths follow from folder and address alone, so the same address in the same
    // folder meets the same partial file, which is what resuming and the busy test rely on.
    task->partial = PartialPathsFor(folder, task->url);

    std::lock_guard<std::mutex> lock(engine.mutex);
    // Checked again because DestoryDll may have run while the lock was released.
    if (!engine.initialised) return refuse(kRefusedNotInitialised, 0, L"the engine is not initialised");
    // Reaping here joins finished workers and drops removed tasks as new tasks arrive.
    Reap(engine);
    if (PartialBusy(engine, *task)) {
        return refuse(kRefusedBusy, 0, L"this address is being downloaded into this folder");
    }
    // Ids are handed out only after every check, so a refused task uses none.
    task->id = engine.nextId++;
    engine.tasks[task->id] = task;
    EngineLog(folder, TaskTag(task->id) + " created: " + AddressForLog(task->url));
    if (info) {
        *info = DownloadNotifyInfo{};
        info->taskId = task->id;
    }
    return task->id;
}

}  // namespace

void SetNetworkTimeouts(const NetworkTimeouts& timeouts) {
    std::lock_guard<std::mutex> lock(TimeoutsMutex());
    CurrentTimeouts() = timeouts;
}

NetworkTimeouts GetNetworkTimeouts() {
    std::lock_guard<std::mutex> lock(TimeoutsMutex());
    return CurrentTimeouts();
}

}  // namespace tolvar

using tolvar::Engine;
using tolvar::Task;
using tolvar::TheEngine;

// appId, accessKey and param are not used. Called again while initialised, it only replaces the
// default folder and user agent; existing tasks stay. It returns true in every case.
bool initDll(const wchar_t* workFolder, std::int32_t /*appId*/, const wchar_t* /*accessKey*/, const wchar_t* version,
             std::int32_t /*param*/) {
    Engine& engine = TheEngine();
    std::wstring folder = tolvar::TextOrEmpty(workFolder);
    std::wstring versionText = tolvar::TextOrEmpty(version);
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        engine.initialised = true;
        engine.defaultFolder = folder;
        engine.userAgent = versionText.empty() ? "Tolvar" : "Tolvar/" + sys::WideToUtf8(versionText);
    }
    tolvar::EngineLog(folder, "engine started");
    return true;
}

std::int32_t CreateTask(const wchar_t* url, std::int32_t /*mode*/, const wchar_t* workFolder,
                        DownloadNotifyCallback callback, const wchar_t* headerLines, const wchar_t* cookies,
                        std::int32_t /*param*/, std::int32_t /*flags*/) {
    // mode, param and flags are not used by either creation call.
    return tolvar::CreateTaskImpl(url, workFolder, callback, headerLines, cookies, nullptr);
}

std::int32_t CreateTaskEx(const wchar_t* url, std::int32_t /*mode*/, const wchar_t* workFolder,
                          DownloadNotifyCallback callback, const wchar_t* headerLines, const wchar_t* cookies,
                          std::int32_t /*param*/, DownloadNotifyInfo* info, std::int32_t /*flags*/) {
    return tolvar::CreateTaskImpl(url, workFolder, callback, headerLines, cookies, info);
}

bool StartDownload(std::int32_t taskId) {
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> lock(engine.mutex);
    auto task = tolvar::FindTask(engine, taskId);
    // Only a created task starts: a task stopped before it started already has a worker and so is
    // no longer kCreated.
    if (!task || task->state != Task::State::kCreated || tolvar::PartialBusy(engine, *task)) return false;
    if (!tolvar::SpawnWorker(engine, task)) return false;
    tolvar::EngineLog(task->folder, tolvar::TaskTag(taskId) + " started");
    return true;
}

bool StopDownload(std::int32_t taskId) {
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> lock(engine.mutex);
    auto task = tolvar::FindTask(engine, taskId);
    if (!task || task->state == Task::State::kEnded) return false;
    std::int32_t none = 0;
    // The exchange keeps an earlier code, so a removal already asked stays kErrRemoved. A stop
    // that arrives after the last byte has no effect: the worker lets only a removal override
    // success.
    task->abort.compare_exchange_strong(none, tolvar::kErrStopped);
    tolvar::EngineLog(task->folder, tolvar::TaskTag(taskId) + " stop asked");
    // A task stopped before it started still gets its one end event, from a worker.
    if (task->state == Task::State::kCreated) return tolvar::SpawnWorker(engine, task);
    return true;
}

bool RemoveTask(std::int32_t taskId) {
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> lock(engine.mutex);
    auto task = tolvar::FindTask(engine, taskId);
    if (!task) return false;
    // Hidden from every later call at once; Reap drops it from the table when it is idle.
    task->forgotten = true;
    engine.toReap.insert(taskId);
    tolvar::EngineLog(task->folder, tolvar::TaskTag(taskId) + " removed");
    if (task->state == Task::State::kEnded) {
        // Its end event is out already; a finished task has no partial file left.
        if (task->finalName.empty() && !tolvar::PartialBusy(engine, *task)) tolvar::DeletePartial(task->partial);
        return true;
    }
    // A plain store, unlike StopDownload: it overrides a pending stop, so the end event carries
    // kErrRemoved.
    task->abort.store(tolvar::kErrRemoved);
    if (task->state == Task::State::kCreated) return tolvar::SpawnWorker(engine, task);
    return true;
}

bool GetLocalFileName(std::int32_t taskId, wchar_t* buffer) {
    if (!buffer) return false;
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> lock(engine.mutex);
    auto task = tolvar::FindTask(engine, taskId);
    if (!task) return false;
    // A task that ended without success still reports its partial file's name.
    std::wstring name = !task->finalName.empty() ? task->finalName : sys::PathFileName(task->partial.data);
    // At most 511 characters plus the terminating zero; a name of 512 characters is refused.
    if (name.size() + 1 > static_cast<std::size_t>(tolvar::kLocalFileNameChars)) return false;
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = L'\0';
    return true;
}

bool RequestFileMd5(std::int32_t taskId) {
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> lock(engine.mutex);
    auto task = tolvar::FindTask(engine, taskId);
    if (!task) return false;
    // Only the transfer reads this flag, so setting it after the transfer has begun may come too
    // late; it returns true even for an ended task.
    task->wantMd5 = true;
    return true;
}

bool GetLocalFileMd5(std::int32_t taskId, char* buffer) {
    if (!buffer) return false;
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> lock(engine.mutex);
    auto task = tolvar::FindTask(engine, taskId);
    // The final name is set only on success, so an empty one means the task is not done; the
    // digest must fit in 32 characters plus the terminating zero.
    if (!task || task->finalName.empty() ||
        task->finalMd5.size() + 1 > static_cast<std::size_t>(tolvar::kLocalFileMd5Chars)) {
        return false;
    }
    if (task->finalMd5.empty()) return false;
    std::copy(task->finalMd5.begin(), task->finalMd5.end(), buffer);
    buffer[task->finalMd5.size()] = '\0';
    return true;
}

// Under the lock: new calls are refused, running tasks are asked to stop, and the table is moved
// out. Workers are joined only after the lock is released, because each takes it to finish. Tasks
// that never started get no worker and no end event.
void DestoryDll() {
    Engine& engine = TheEngine();
    std::map<std::int32_t, std::shared_ptr<Task>> tasks;
    std::wstring folder;
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        if (!engine.initialised) return;
        engine.initialised = false;
        folder = engine.defaultFolder;
        for (auto& [id, task] : engine.tasks) {
            std::int32_t none = 0;
            // The exchange keeps kErrRemoved for a task already being removed.
            if (task->state == Task::State::kRunning) task->abort.compare_exchange_strong(none, tolvar::kErrStopped);
        }
        tasks.swap(engine.tasks);
        // A later initDll starts with empty tables, while nextId keeps counting.
        engine.running.clear();
        engine.toReap.clear();
    }
    // Each running task reports its end before this returns; nothing reports after.
    for (auto& [id, task] : tasks) {
        if (!task->worker.Joinable()) continue;
        // When called from a callback, the current thread is that task's worker, and a thread
        // cannot join itself.
        if (task->worker.IsCurrent()) {
            task->worker.Detach();  // called from a callback: that worker is finishing anyway
        } else {
            task->worker.Join();
        }
    }
    // Written to the default folder only.
    tolvar::EngineLog(folder, "engine shut down");
}
