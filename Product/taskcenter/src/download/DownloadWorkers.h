// The download manager's workers: one engine call each, on a named thread.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ovlin/BaseThread.h"
#include "sys/thread.h"
#include "taskcenter/core/DownloadValue.h"
#include "tolvar/tolvar.h"

namespace download_detail {

// Counts the manager's workers whose body has not ended, so that the manager can ask
// them to stop and wait for them before the engine goes away. Shared with the workers,
// so a worker never needs the manager to report its end.
struct WorkerGate {
    void Enter();
    void Leave();
    // Asks every worker to stop and waits until every body has ended.
    void StopAndWait();
    bool Stopping();

    std::mutex lock;
    std::condition_variable idle;
    int running = 0;
    bool stopping = false;
};

class DownloadWorker : public BaseThread {
public:
    DownloadWorker(const std::string& name, std::shared_ptr<WorkerGate> gate);
    bool CheckExit() override;
    sys::DWORD ThreadProc() final;
    // One engine call and a report: a small stack, made and ended for every download.
    std::size_t StackBytes() const override { return sys::Thread::kSmallStackBytes; }
    std::shared_ptr<WorkerGate> Gate() const { return m_gate; }

protected:
    virtual void Work() = 0;

private:
    std::shared_ptr<WorkerGate> m_gate;
};

// Creates the engine task of a download and reports it with ResponseDownloadCreatedMsg,
// acting on the report itself (DownloadManager::ReportCreated).
class DownloadRequestThread : public DownloadWorker {
public:
    struct Values {
        int32_t downloadId = -1;
        DownloadValue download;  // its MD5 text, when not empty, asks for the engine's MD5
        std::wstring workFolder;
        int32_t engineParam = 0;
    };
    DownloadRequestThread(Values values, std::shared_ptr<WorkerGate> gate);
    static std::string NameFor(const std::wstring& url, int32_t downloadId);

protected:
    void Work() override;

private:
    Values m_values;
};

// Starts an engine task; a failed start is reported as an engine error 0.
class DownloadStartThread : public DownloadWorker {
public:
    DownloadStartThread(int32_t engineTaskId, std::shared_ptr<WorkerGate> gate);
    static std::string NameFor(int32_t engineTaskId);

protected:
    void Work() override;

private:
    int32_t m_engineTaskId;
};

// Stops (remove false) or removes (remove true) an engine task.
class DownloadStopThread : public DownloadWorker {
public:
    DownloadStopThread(int32_t engineTaskId, bool remove, std::shared_ptr<WorkerGate> gate);
    static std::string NameFor(int32_t engineTaskId, bool remove);

protected:
    void Work() override;

private:
    int32_t m_engineTaskId;
    bool m_remove;
};

// The download result code of a refused CreateTaskEx.
int32_t MapCreateRefusal(int32_t engineResult);

}  // namespace download_detail
