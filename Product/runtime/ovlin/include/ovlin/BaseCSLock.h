// A critical section: re-entrant on the thread that holds it. Classes derive it (often
// privately) and enter and leave it around their own data.
#pragma once
#include <mutex>

class BaseCSLock {
public:
    BaseCSLock();
    BaseCSLock(const BaseCSLock&) = delete;
    BaseCSLock& operator=(const BaseCSLock&) = delete;
    virtual ~BaseCSLock();

    void Lock() { m_cs.lock(); }
    void Unlock() { m_cs.unlock(); }
    bool TryLock() { return m_cs.try_lock(); }

    // So that std::lock_guard and std::unique_lock take it.
    void lock() { Lock(); }
    void unlock() { Unlock(); }
    bool try_lock() { return TryLock(); }

protected:
    std::recursive_mutex m_cs;
};

// Holds a BaseCSLock for the life of the object.
class AutoCSLock {
public:
    explicit AutoCSLock(BaseCSLock& lock) : m_lock(lock) { m_lock.Lock(); }
    explicit AutoCSLock(BaseCSLock* lock) : AutoCSLock(*lock) {}
    AutoCSLock(const AutoCSLock&) = delete;
    AutoCSLock& operator=(const AutoCSLock&) = delete;
    ~AutoCSLock() { m_lock.Unlock(); }

private:
    BaseCSLock& m_lock;
};
