// The one instance of a singleton (GetInstance): made on the first Get, ended by Take (a
// later Get makes a new one). What becomes of an instance still held when the process
// ends is chosen per slot (SingleInstanceEnd). Declare a slot constinit at namespace
// scope, so that a GetInstance called while other files are still being set up finds
// it ready.
#pragma once
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

enum class SingleInstanceEnd {
    // Ended when the slot itself ends (a slot at namespace scope: after main returns).
    WithSlot,
    // Ended at exit, newest first among everything ended at exit: the order of a
    // function-local static made at the same moment.
    AtExitNewestFirst,
    // Never ended: threads may still use it while the process ends (the log writer, the
    // configuration, a statistics poster).
    Never,
};

template <typename T>
class SingleInstance {
public:
    constexpr SingleInstance() = default;
    explicit constexpr SingleInstance(SingleInstanceEnd end) : m_end(end) {}
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    ~SingleInstance() {
        if (m_end == SingleInstanceEnd::Never) {
            // Peek and Get still find it through m_current while the process ends.
            static_cast<void>(m_instance.release());
        }
    }

    // The instance; make() (a T*, from a member that may call T's private constructor)
    // makes it when there is none. Any thread.
    template <typename Make>
    T* Get(Make make) {
        if (T* current = m_current.load()) {
            return current;
        }
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_instance == nullptr) {
            m_instance.reset(make());
            m_current = m_instance.get();
            if (m_end == SingleInstanceEnd::AtExitNewestFirst && !m_endsAtExit) {
                m_endsAtExit = true;
                s_endingAtExit = this;
                std::atexit(&EndAtExit);
            }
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
    static void EndAtExit() { s_endingAtExit->Take().reset(); }

    // The slot whose instance EndAtExit ends (one slot per type ends at exit).
    static inline SingleInstance* s_endingAtExit = nullptr;

    SingleInstanceEnd m_end = SingleInstanceEnd::WithSlot;
    bool m_endsAtExit = false;
    std::mutex m_lock;
    std::unique_ptr<T> m_instance;
    std::atomic<T*> m_current{nullptr};
};
