/*
 * Gives each worker a name and an exit flag, guarded by m_lock and signalled through m_exitSignal.
 * Run and StartWorkerThread hand the worker to the process-wide ThreadManager, which starts it
 * unless a worker of the same name runs. Exit sets the flag, wakes every WaitExit, then calls
 * OnExitAsked.
 */
#include "ovlin/BaseThread.h"

#include <chrono>

#include "ovlin/Singleton.h"
#include "ovlin/ThreadManager.h"

BaseThread::BaseThread(const std::string& name) : m_name(name) {}

BaseThread::~BaseThread() = default;

bool BaseThread::CheckExit() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_exit;
}

bool BaseThread::WaitExit(sys::DWORD milliseconds) {
    std::unique_lock<std::mutex> lock(m_lock);
    // True as soon as Exit has been asked, even before the wait began; false when the time ran out
    // with no exit asked.
    return m_exitSignal.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_exit; });
}

// The manager takes the object, and per its contract deletes it when a worker of that name already
// runs, so the caller must not use it after a false return.
bool BaseThread::Run() { return Singleton::GetThreadManager()->Start(this); }

bool StartWorkerThread(std::unique_ptr<BaseThread> worker) {
    return Singleton::GetThreadManager()->Start(std::move(worker));
}

void BaseThread::Exit() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_exit = true;
    }
    m_exitSignal.notify_all();
    // Runs after the flag is set and the waiters are woken, so CheckExit already returns true
    // inside the hook.
    OnExitAsked();
}
