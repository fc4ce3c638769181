// A named worker. Run hands it to the thread manager, which starts its body on a new
// thread unless a worker of the same name runs, and deletes it once the body returned:
// the starter never deletes a worker, and never touches it after Run.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "sys/wintypes.h"

class BaseThread {
public:
    explicit BaseThread(const std::string& name);
    BaseThread(const BaseThread&) = delete;
    BaseThread& operator=(const BaseThread&) = delete;
    virtual ~BaseThread();

    // True once the worker was asked to stop.
    virtual bool CheckExit();
    // Waits up to milliseconds for the request to stop; true when it came.
    virtual bool WaitExit(sys::DWORD milliseconds);
    // The worker's body.
    virtual sys::DWORD ThreadProc() = 0;

    // Starts the body on a new thread and returns at once; false (and the worker is
    // deleted) when a worker of the same name runs already.
    bool Run();
    // Asks the worker to stop (CheckExit and WaitExit report it).
    void Exit();

    const std::string& GetName() const { return m_name; }
    // The stack the body runs on, in bytes; 0 (the default) is the process's default
    // size. A short-lived worker made often asks for sys::Thread::kSmallStackBytes.
    virtual std::size_t StackBytes() const { return 0; }

protected:
    // Runs on the asking thread once a stop was asked, for a body that sleeps on a wait
    // of its own and must be woken to see it.
    virtual void OnExitAsked() {}

private:
    const std::string m_name;
    std::mutex m_lock;
    std::condition_variable m_exitSignal;
    bool m_exit = false;
};

// Makes a worker of type W from args and hands it to the thread manager, its owner from
// then on: true when it started, false (and it is deleted) when one of its name runs.
bool StartWorkerThread(std::unique_ptr<BaseThread> worker);
template <typename W, typename... Args>
bool RunWorker(Args&&... args) {
    return StartWorkerThread(std::make_unique<W>(std::forward<Args>(args)...));
}
