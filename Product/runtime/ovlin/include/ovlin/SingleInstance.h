// The one instance of a releasable singleton (GetInstance / ReleaseInstance): made on the
// first Get, ended by Take (a later Get makes a new one). Singletons that live for the
// whole run use a function-local static instead.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>

template <typename T>
class SingleInstance {
public:
    // The instance; make() (a T*, from a member that may call T's private constructor)
    // makes it when there is none. Any thread.
    template <typename Make>
    T* Get(Make make) {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_instance == nullptr) {
            m_instance.reset(make());
            m_current = m_instance.get();
        }
        return m_instance.get();
    }
    // The instance, or null; never makes one.
    T* Peek() const { return m_current.load(); }
    // The instance leaves the slot; the caller ends it outside the lock, so that its
    // destructor may wait for threads that call Get or Peek meanwhile.
    std::unique_ptr<T> Take() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_current = nullptr;
        return std::move(m_instance);
    }

private:
    std::mutex m_lock;
    std::unique_ptr<T> m_instance;
    std::atomic<T*> m_current{nullptr};
};
