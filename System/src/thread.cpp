/*
 * Runs one std::function on its own pthread. Start gives Main a heap copy of the body, and Main
 * deletes it after running it. m_running records whether the thread still has to be joined or
 * detached, and destroying a running Thread calls std::terminate.
 */
#include "sys/thread.h"

#include <exception>
#include <memory>

namespace sys {

Thread::~Thread() {
    if (m_running) std::terminate();
}

bool Thread::Start(std::function<void()> body, std::size_t stackBytes) {
    if (m_running) return false;
    // On the heap so the body outlives Start. If creation fails, the unique_ptr frees it.
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    const bool made = (stackBytes == 0 || pthread_attr_setstacksize(&attr, stackBytes) == 0) &&
                      pthread_create(&m_thread, &attr, &Thread::Main, owned.get()) == 0;
    pthread_attr_destroy(&attr);
    if (!made) return false;
    owned.release();  // the new thread's now
    m_running = true;
    return true;
}

void* Thread::Main(void* body) {
    std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(body));
    (*owned)();
    return nullptr;
}

void Thread::Join() {
    if (!m_running) return;
    pthread_join(m_thread, nullptr);
    m_running = false;
}

void Thread::Detach() {
    if (!m_running) return;
    pthread_detach(m_thread);
    m_running = false;
}

bool Thread::IsCurrent() const { return m_running && pthread_equal(m_thread, pthread_self()) != 0; }

}  // namespace sys
