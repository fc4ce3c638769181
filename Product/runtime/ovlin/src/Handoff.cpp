#include "ovlin/Handoff.h"

#include <mutex>
#include <unordered_set>

#include "HandoffInternal.h"
#include "ovlin/IMessage.h"
#include "ovlin/MessageCenter.h"
#include "ovlin/Singleton.h"

namespace ovlin {
namespace {

// The heap copies handed to a window and not yet taken by its procedure. A copy is
// freed, or dispatched and freed, only by whoever takes it out of this set, so it has
// exactly one owner even when a send fails while its window is being destroyed.
struct InFlight {
    std::mutex lock;
    std::unordered_set<IMessage*> copies;
};

InFlight& Copies() {
    static InFlight* copies = new InFlight;  // outlives every window and static handler
    return *copies;
}

void Add(IMessage* copy) {
    std::lock_guard<std::mutex> lock(Copies().lock);
    Copies().copies.insert(copy);
}

// True when the caller took the copy (it was in flight).
bool Take(IMessage* copy) {
    std::lock_guard<std::mutex> lock(Copies().lock);
    return Copies().copies.erase(copy) == 1;
}

void FreeDropped(sys::UINT /*message*/, sys::WPARAM /*wParam*/, sys::LPARAM lParam) {
    auto* copy = reinterpret_cast<IMessage*>(lParam);
    if (copy != nullptr && Take(copy)) {
        delete copy;
    }
}

bool IsHandoffMessage(sys::UINT message) {
    return message == WM_MESSAGE_DELIVER || message == WM_MESSAGE_GROUP_BEGIN || message == WM_MESSAGE_GROUP_END ||
           message == WM_MESSAGE_GROUP_WHOLE;
}

// The works sent and not yet run; a pointer not among them is never followed.
struct Works {
    std::mutex lock;
    std::unordered_set<const void*> pending;
};

Works& PendingWorks() {
    static Works* works = new Works;
    return *works;
}

bool TakeWork(const void* work) {
    std::lock_guard<std::mutex> lock(PendingWorks().lock);
    return PendingWorks().pending.erase(work) == 1;
}

// The sender owns the work: a dropped message frees nothing.
void DropWork(sys::UINT /*message*/, sys::WPARAM /*wParam*/, sys::LPARAM lParam) {
    TakeWork(reinterpret_cast<const void*>(lParam));
}

}  // namespace

bool HandOffCopy(HWND window, sys::UINT windowMessage, IMessage* copy, bool synchronous) {
    if (copy == nullptr) {
        return false;
    }
    if (window == nullptr) {
        // No window yet (or any more): a null window would post to this thread's own
        // queue, where no window procedure ever takes the copy.
        delete copy;
        return false;
    }
    const auto lParam = reinterpret_cast<sys::LPARAM>(copy);
    Add(copy);
    if (!synchronous) {
        if (sys::PostMessageWithFree(window, windowMessage, 0, lParam, &FreeDropped)) {
            return true;
        }
        if (Take(copy)) {
            delete copy;
        }
        return false;
    }
    const sys::LRESULT result = sys::SendMessageW(window, windowMessage, 0, lParam);
    if (Take(copy)) {
        // No window procedure took it: no window, or it went away before running it.
        delete copy;
        return false;
    }
    return result != 0;
}

bool RegisterHandoffMessages(HWND window) {
    bool ok = true;
    for (sys::UINT message : {WM_MESSAGE_DELIVER, WM_MESSAGE_GROUP_BEGIN, WM_MESSAGE_GROUP_END}) {
        ok = sys::SetWindowPointerMessage(window, message, &FreeDropped) != 0 && ok;
    }
    ok = sys::SetWindowPointerMessage(window, WM_MESSAGE_GROUP_WHOLE, &DropWork) != 0 && ok;
    return ok;
}

bool RunGroupOnWindow(HWND window, const std::function<void()>& work) {
    if (window == nullptr || !work) return false;
    const void* key = &work;
    {
        std::lock_guard<std::mutex> lock(PendingWorks().lock);
        PendingWorks().pending.insert(key);
    }
    const sys::LRESULT result =
        sys::SendMessageW(window, WM_MESSAGE_GROUP_WHOLE, 0, reinterpret_cast<sys::LPARAM>(key));
    // Still pending: no window procedure ran it.
    if (TakeWork(key)) return false;
    return result != 0;
}

bool DispatchHandoffMessage(sys::UINT message, sys::WPARAM /*wParam*/, sys::LPARAM lParam, sys::LRESULT* result) {
    if (!IsHandoffMessage(message)) {
        return false;
    }
    if (result != nullptr) {
        *result = 0;
    }
    if (message == WM_MESSAGE_GROUP_WHOLE) {
        const auto* work = reinterpret_cast<const std::function<void()>*>(lParam);
        if (work == nullptr || !TakeWork(work)) {
            return true;
        }
        (*work)();
        if (result != nullptr) {
            *result = 1;
        }
        return true;
    }
    auto* copy = reinterpret_cast<IMessage*>(lParam);
    if (copy == nullptr || !Take(copy)) {
        return true;
    }
    MessageCenter* center = Singleton::GetMessageCenter();
    bool accepted = true;
    if (message == WM_MESSAGE_DELIVER) {
        accepted = center->Send(copy);
    } else if (message == WM_MESSAGE_GROUP_BEGIN) {
        center->Begin(copy);
    } else {
        center->End(copy);
    }
    delete copy;
    if (result != nullptr) {
        *result = accepted ? 1 : 0;
    }
    return true;
}

int ReleaseAllHandoffCopies() {
    std::unordered_set<IMessage*> copies;
    {
        std::lock_guard<std::mutex> lock(Copies().lock);
        copies.swap(Copies().copies);
    }
    for (IMessage* copy : copies) {
        delete copy;
    }
    return static_cast<int>(copies.size());
}

int HandoffCopiesInFlight() {
    std::lock_guard<std::mutex> lock(Copies().lock);
    return static_cast<int>(Copies().copies.size());
}

namespace detail {

void ServeSentMessages() {
    // Peeking runs the messages other threads sent to this thread; nothing is removed.
    sys::MSG msg;
    sys::PeekMessageW(&msg, nullptr, 0, 0, sys::PM_NOREMOVE);
}

}  // namespace detail
}  // namespace ovlin
