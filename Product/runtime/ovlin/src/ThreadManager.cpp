/*
 * Runs named workers, each on its own thread, with at most one live worker per name. Start takes
 * ownership and adds an entry; the thread runs ThreadProc through RunGuarded and then marks the
 * entry finished. Finished entries stay listed until Start, GetThread or StopAll reaps them; they
 * are then joined and deleted outside the lock. StopAll asks every worker to exit and waits until
 * all but the calling thread have finished.
 */
#include "ovlin/ThreadManager.h"

#include "ovlin/BaseThread.h"
#include "sys/debug.h"

ThreadManager::ThreadManager() = default;

ThreadManager::~ThreadManager() { StopAll(); }

void ThreadManager::ReapLocked(std::list<Worker>& reaped) {
    // Splice moves each finished node whole, so the other entries keep their addresses, which
    // their running threads hold.
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        auto next = std::next(it);
        if (it->finished) {
            reaped.splice(reaped.end(), m_workers, it);
        }
        it = next;
    }
}

namespace {
// Joins and deletes workers outside the manager's lock: a worker's destructor may ask
// the manager something itself.
template <typename List>
void Bury(List& workers) {
    for (auto& worker : workers) {
        worker.thread.Join();
    }
    workers.clear();
}
}  // namespace

void ThreadManager::Finished(Worker* worker) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Set under the lock so that StopAll's wait and the reapers see it. The thread itself still
    // has to return before Bury can join it.
    worker->finished = true;
    m_finishedSignal.notify_all();
}

bool ThreadManager::Start(BaseThread* worker) { return Start(std::unique_ptr<BaseThread>(worker)); }

bool ThreadManager::Start(std::unique_ptr<BaseThread> owned) {
    if (owned == nullptr) {
        return false;
    }
    BaseThread* worker = owned.get();
    std::list<Worker> reaped;
    bool started = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ReapLocked(reaped);
        bool running = false;
        for (const auto& existing : m_workers) {
            if (!existing.finished && existing.object->GetName() == worker->GetName()) {
                running = true;
                break;
            }
        }
        if (!running) {
            m_workers.emplace_back();
            // A list element never moves, so the thread's lambda can hold entry for its whole
            // life.
            Worker* entry = &m_workers.back();
            entry->object = std::move(owned);
            started = entry->thread.Start(
                [this, entry] {
                    sys::RunGuarded(entry->object->GetName().c_str(), [entry] { entry->object->ThreadProc(); });
                    // Once this marks the entry, a reaper may join the thread and delete the
                    // entry, so nothing may touch entry afterwards.
                    Finished(entry);
                },
                worker->StackBytes());
            if (!started) {
                // No thread could be made: the worker is refused like a duplicate.
                owned = std::move(entry->object);
                m_workers.pop_back();
            }
        }
    }
    Bury(reaped);
    return started;  // a refused worker is deleted with `owned` here
}

bool ThreadManager::IsExistThread(const std::string& name) { return GetThread(name) != nullptr; }

BaseThread* ThreadManager::GetThread(const std::string& name) {
    std::list<Worker> reaped;
    BaseThread* found = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ReapLocked(reaped);
        for (const auto& existing : m_workers) {
            if (existing.object->GetName() == name) {
                found = existing.object.get();
                break;
            }
        }
    }
    Bury(reaped);
    return found;
}

std::uint32_t ThreadManager::GetGUID() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Ids count up from kFirstGuid, one per call: the third call returns kFirstGuid + 2.
    return kFirstGuid + m_guidsGiven++;
}

void ThreadManager::AskToStop(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& worker : m_workers) {
        if (!worker.finished && worker.object->GetName() == name) {
            worker.object->Exit();
        }
    }
}

void ThreadManager::StopAll() {
    std::list<Worker> reaped;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (auto& worker : m_workers) {
            worker.object->Exit();
        }
        // A worker that calls this itself cannot be waited for.
        m_finishedSignal.wait(lock, [this] {
            for (const auto& worker : m_workers) {
                // The caller's own entry cannot finish while it waits here, so it is skipped and
                // stays unfinished in the list.
                if (!worker.finished && !worker.thread.IsCurrent()) {
                    return false;
                }
            }
            return true;
        });
        ReapLocked(reaped);
    }
    Bury(reaped);
}

std::size_t ThreadManager::RunningCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::size_t count = 0;
    for (const auto& worker : m_workers) {
        count += worker.finished ? 0 : 1;
    }
    return count;
}
