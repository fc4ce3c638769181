/*
 * Keeps, per message type name, a copy-on-write list of entries for the attached handler parts. A
 * message is dispatched by taking the current list under the lock and calling each entry with the
 * lock released. Around each call the entry's count and the object's count in m_objectCalls rise
 * and the thread-local stacks record the call; EndOfCall undoes both and wakes waiters. Detach and
 * SetAvailable(false) first mark the entry or object, then wait until the only calls left are ones
 * this thread is itself inside, serving sent window messages meanwhile.
 */
#include "ovlin/MessageCenter.h"

#include <algorithm>
#include <chrono>

#include "HandoffInternal.h"
#include "ovlin/Singleton.h"

// One attached handler part. Entries live as long as any list that a sender walks
// still holds them; `attached` and the call count are guarded by the centre's lock.
struct MessageCenter::Entry {
    IHandler* handler = nullptr;
    // Set at Attach; every handler part of one object yields this same pointer, because IAvailable
    // is a virtual base.
    IAvailable* object = nullptr;  // the handler object's one IAvailable part
    bool attached = true;
    int callsUnderWay = 0;
};

namespace {

// The calls into handlers under way on this thread, innermost last. A thread that
// destroys a handler it is itself inside of (directly or further up its stack) must
// not wait for those calls: they can only end after it returns.
struct ThreadCalls {
    std::vector<const void*> entries;
    std::vector<const IAvailable*> objects;
};
thread_local ThreadCalls t_calls;
thread_local MessageCenter::Record t_lastRecord;

// Counts rather than tests, since nested dispatch can enter the same object several times on one
// stack.
int CallsOnThisThread(const IAvailable* object) {
    return static_cast<int>(std::count(t_calls.objects.begin(), t_calls.objects.end(), object));
}
int CallsOnThisThread(const void* entry) {
    return static_cast<int>(std::count(t_calls.entries.begin(), t_calls.entries.end(), entry));
}

}  // namespace

IAvailable::IAvailable() = default;
IAvailable::~IAvailable() = default;

// Routed through the centre so that the flag change shares m_lock with Dispatch's check-and-count
// step.
void IAvailable::SetAvailable(bool available) { Singleton::GetMessageCenter()->SetObjectAvailable(this, available); }

IHandler::IHandler() = default;
IHandler::~IHandler() = default;

IMessage::~IMessage() = default;

std::wstring IMessage::ToString() { return L"Please override ToString() to record message data"; }

MessageCenter::MessageCenter() = default;
MessageCenter::~MessageCenter() = default;

void MessageCenter::Attach(IHandler* handler) {
    if (handler == nullptr) {
        return;
    }
    auto entry = std::make_shared<Entry>();
    entry->handler = handler;
    entry->object = handler;
    // Called before taking the lock, since it is a virtual call into the handler.
    std::string type = handler->GetType();
    std::lock_guard<std::mutex> lock(m_lock);
    auto& current = m_handlers[type];
    // Builds a new list instead of changing the old one, because senders walk their snapshots
    // without the lock.
    auto list = current ? std::make_shared<EntryList>(*current) : std::make_shared<EntryList>();
    for (const auto& existing : *list) {
        if (existing->handler == handler) {
            // Attaching the same part twice changes nothing and does not raise m_count.
            return;
        }
    }
    list->push_back(std::move(entry));
    current = std::move(list);
    ++m_count;
}

void MessageCenter::Detach(IHandler* handler) {
    if (handler == nullptr) {
        return;
    }
    std::string type = handler->GetType();
    std::unique_lock<std::mutex> lock(m_lock);
    auto found = m_handlers.find(type);
    if (found == m_handlers.end() || !found->second) {
        return;
    }
    auto list = std::make_shared<EntryList>(*found->second);
    auto it = std::find_if(list->begin(), list->end(), [handler](const auto& e) { return e->handler == handler; });
    if (it == list->end()) {
        return;
    }
    std::shared_ptr<Entry> entry = *it;
    list->erase(it);
    // An emptied type is removed, so HandlersOf then returns null for it.
    if (list->empty()) {
        m_handlers.erase(found);
    } else {
        found->second = std::move(list);
    }
    --m_count;
    // Dispatch reads this under the same lock before counting a call, so no new call into the part
    // starts after this line.
    entry->attached = false;
    const Entry* raw = entry.get();
    // Detaching from inside the part's own handler: callsUnderWay 1, calls on this thread 1, so it
    // returns at once instead of waiting for itself.
    WaitUntil(lock, [raw] { return raw->callsUnderWay <= CallsOnThisThread(static_cast<const void*>(raw)); });
}

void MessageCenter::SetObjectAvailable(IAvailable* object, bool available) {
    std::unique_lock<std::mutex> lock(m_lock);
    object->m_available.store(available, std::memory_order_release);
    if (!available) {
        WaitUntil(lock, [this, object] {
            const auto found = m_objectCalls.find(object);
            // Same rule per object: an object clearing its flag in its destructor, while inside
            // its own handler, counts 1 of 1 and does not wait.
            return found == m_objectCalls.end() || found->second <= CallsOnThisThread(object);
        });
    }
}

template <typename Predicate>
void MessageCenter::WaitUntil(std::unique_lock<std::mutex>& lock, Predicate done) {
    // The quick path leaves m_waiters untouched, so ending calls need not notify.
    if (done()) {
        return;
    }
    // A call under way may be blocked in a synchronous send to a window of this
    // thread; serve such sends while waiting, or neither side could go on.
    ++m_waiters;
    while (!done()) {
        // A timed wait, because a sync send to this thread's window never signals the variable;
        // every 2 ms the sends are served.
        m_callEnded.wait_for(lock, std::chrono::milliseconds(2));
        if (done()) {
            break;
        }
        lock.unlock();
        ovlin::detail::ServeSentMessages();
        lock.lock();
    }
    --m_waiters;
}

std::shared_ptr<const MessageCenter::EntryList> MessageCenter::HandlersOf(const char* type) const {
    std::lock_guard<std::mutex> lock(m_lock);
    // The transparent hash looks up by string_view, without building a std::string.
    auto found = m_handlers.find(std::string_view(type));
    return found == m_handlers.end() ? nullptr : found->second;
}

template <typename Call>
bool MessageCenter::Dispatch(const IMessage* message, Call call) {
    if (message == nullptr) {
        return false;
    }
    // Works on a snapshot: parts attached meanwhile are not called this time, and detached ones
    // are skipped by their flag.
    std::shared_ptr<const EntryList> list = HandlersOf(message->TypeName());
    if (!list) {
        return false;
    }
    bool accepted = false;
    for (const auto& entry : *list) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Tested and counted under one lock hold, so Detach or SetAvailable either sees this
            // call counted or the call is skipped.
            if (!entry->attached || !entry->object->Available()) {
                continue;
            }
            ++entry->callsUnderWay;
            ++m_objectCalls[entry->object];
        }
        t_calls.entries.push_back(entry.get());
        t_calls.objects.push_back(entry->object);
        // Runs on return or exception, keeping counts and stacks balanced; the entry stays alive
        // because the snapshot list holds it.
        struct EndOfCall {
            MessageCenter* center;
            Entry* entry;
            ~EndOfCall() {
                t_calls.entries.pop_back();
                t_calls.objects.pop_back();
                std::lock_guard<std::mutex> lock(center->m_lock);
                --entry->callsUnderWay;
                const auto found = center->m_objectCalls.find(entry->object);
                // At zero the object is removed, so the map holds only objects with calls under
                // way.
                if (found != center->m_objectCalls.end() && --found->second == 0) {
                    center->m_objectCalls.erase(found);
                }
                if (center->m_waiters > 0) {
                    center->m_callEnded.notify_all();
                }
            }
        } endOfCall{this, entry.get()};
        // Every available handler is called even after one accepts; the result is true if any
        // accepts.
        if (call(entry->handler)) {
            accepted = true;
        }
    }
    return accepted;
}

bool MessageCenter::Send(const IMessage* message) {
    return Dispatch(message, [message](IHandler* h) { return message->DispatchHandle(h); });
}

bool MessageCenter::GetData(IMessage* message) {
    return Dispatch(message, [message](IHandler* h) { return message->DispatchGetData(h); });
}

void MessageCenter::Begin(const IMessage* message) {
    // Begin and End call every available handler and ignore the outcome.
    Dispatch(message, [message](IHandler* h) {
        message->DispatchBegin(h);
        return true;
    });
}

void MessageCenter::End(const IMessage* message) {
    Dispatch(message, [message](IHandler* h) {
        message->DispatchEnd(h);
        return true;
    });
}

// Thread-local, so no lock is needed.
void MessageCenter::RecordHandle(IHandler* handler, const IMessage* message) {
    t_lastRecord.handler = handler;
    t_lastRecord.messageType = message != nullptr ? message->TypeName() : nullptr;
}

MessageCenter::Record MessageCenter::LastRecord() { return t_lastRecord; }

void MessageCenter::GroupMsgHandler(const IMessage* message, std::vector<IHandler*>& list, std::uint32_t& count) {
    list.clear();
    if (message != nullptr) {
        // Only the attached flag is tested here, not whether the object is available.
        if (std::shared_ptr<const EntryList> entries = HandlersOf(message->TypeName())) {
            std::lock_guard<std::mutex> lock(m_lock);
            for (const auto& entry : *entries) {
                if (entry->attached) {
                    list.push_back(entry->handler);
                }
            }
        }
    }
    count = static_cast<std::uint32_t>(list.size());
}

std::size_t MessageCenter::HandlerCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_count;
}
