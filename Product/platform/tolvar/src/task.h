// One download task and the transfer its worker runs.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "partial_store.h"
#include "sys/thread.h"
#include "tolvar/tolvar.h"

namespace tolvar {

struct Task {
    enum class State { kCreated, kRunning, kEnded };

    // Fixed at creation.
    std::int32_t id = -1;
    std::wstring folder;  // working folder (Windows path)
    std::string url;      // checked address (UTF-8)
    DownloadNotifyCallback callback = nullptr;
    std::vector<std::string> headerLines;
    std::string cookies;
    std::string userAgent;
    PartialPaths partial;

    // Guarded by the engine's lock.
    State state = State::kCreated;
    bool forgotten = false;  // removed: no call reaches it any more
    std::wstring finalName;  // set when the task is done
    std::string finalMd5;    // the finished file's MD5 (hex), when known
    sys::Thread worker;

    // Shared with the worker without the lock.
    std::atomic<std::int32_t> abort{0};  // 0, kErrStopped or kErrRemoved
    std::atomic<bool> wantMd5{false};    // hash the file while it arrives
    std::atomic<bool> workerExited{false};
};

// What a transfer ended with. error 0: the partial file holds the whole body.
struct TransferOutcome {
    std::int32_t error = 0;
    std::int64_t total = -1;
    std::int64_t done = 0;
    double seconds = 0.0;
    std::wstring name;  // the cleaned final name (on success)
    std::string md5;    // MD5 of the whole file (hex, on success; may be empty)
};

// Runs the transfer of a task on the calling (worker) thread, resuming from the
// address's partial file when its validator allows; reports progress through the
// task's callback at most four times a second.
TransferOutcome RunTransfer(Task& task);

// Sends one record to the task's callback.
void Notify(const Task& task, std::int32_t state, std::int32_t progress, double speed, std::int64_t total,
            std::int64_t done, std::int32_t error);

}  // namespace tolvar
