// The running named workers. A worker is checked and started under one lock, so two
// starters of one name never both start it; a finished worker is joined and deleted
// (reaped) at the next start or query, and all are stopped and reaped at shutdown.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "sys/thread.h"

class BaseThread;

class ThreadManager {
public:
    ThreadManager();
    ThreadManager(const ThreadManager&) = delete;
    ThreadManager& operator=(const ThreadManager&) = delete;
    // Asks every worker to stop and waits for them.
    ~ThreadManager();

    // Whether a worker of this name runs (its body has not returned).
    bool IsExistThread(const std::string& name);
    // The running worker of this name, or null. It stays valid while its body runs.
    BaseThread* GetThread(const std::string& name);
    // A new number, unique in the run. These numbers serve as request ids beside the
    // download manager's ids (counted from 1) and the device libraries' request ids
    // (from 0x40000000), and notices find their task by request id alone: so they come
    // from a range of their own, which neither of the others reaches.
    static constexpr std::uint32_t kFirstGuid = 0x20000000;
    std::uint32_t GetGUID();

    // Takes the worker: starts it unless one of its name runs (then deletes it).
    bool Start(std::unique_ptr<BaseThread> worker);
    bool Start(BaseThread* worker);
    // Asks the running worker of this name (if any) to stop; does not wait.
    void AskToStop(const std::string& name);
    // Asks every worker to stop and waits until all bodies returned (shutdown, tests).
    void StopAll();
    // Number of workers whose body has not returned (tests).
    std::size_t RunningCount();

private:
    struct Worker {
        std::unique_ptr<BaseThread> object;
        sys::Thread thread;
        bool finished = false;
    };
    void ReapLocked(std::list<Worker>& reaped);
    void Finished(Worker* worker);

    std::mutex m_lock;
    std::condition_variable m_finishedSignal;
    std::list<Worker> m_workers;
    std::uint32_t m_guidsGiven = 0;
};
