/*
 * Hands out one process-wide MessageCenter, ThreadManager and UACManager, each built on first
 * request, and tears them down in Destory. Creation uses double-checked locking on atomic slots
 * under one shared mutex. Destory empties the slots, so a later request builds a fresh object.
 */
#include "ovlin/Singleton.h"

#include <atomic>
#include <mutex>

#include "ovlin/MessageCenter.h"
#include "ovlin/ThreadManager.h"
#include "ovlin/UACManager.h"

HWND Singleton::_hWnd = nullptr;

namespace {

std::mutex g_createLock;
std::atomic<MessageCenter*> g_messageCenter{nullptr};
std::atomic<ThreadManager*> g_threadManager{nullptr};
std::atomic<UACManager*> g_uacManager{nullptr};

template <typename T>
T* GetOrCreate(std::atomic<T*>& slot) {
    // This acquire load pairs with the release store below, so a caller that sees the pointer also
    // sees the fully built object.
    T* current = slot.load(std::memory_order_acquire);
    if (current != nullptr) {
        return current;
    }
    std::lock_guard<std::mutex> lock(g_createLock);
    // Checked again under the lock, because another thread may have created the object between the
    // first load and here.
    current = slot.load(std::memory_order_relaxed);
    if (current == nullptr) {
        current = new T();
        slot.store(current, std::memory_order_release);
    }
    return current;
}

}  // namespace

MessageCenter* Singleton::GetMessageCenter() { return GetOrCreate(g_messageCenter); }

ThreadManager* Singleton::GetThreadManager() { return GetOrCreate(g_threadManager); }

UACManager* Singleton::GetUACManager() { return GetOrCreate(g_uacManager); }

void Singleton::Destory() {
    // Workers first: their bodies may still send messages or hand copies off.
    if (ThreadManager* threads = g_threadManager.exchange(nullptr)) {
        delete threads;
    }
    ovlin::ReleaseAllHandoffCopies();
    delete g_uacManager.exchange(nullptr);
    delete g_messageCenter.exchange(nullptr);
}
