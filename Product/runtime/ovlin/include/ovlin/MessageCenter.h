// The message centre: keeps the attached handlers by the message type they serve and
// offers each message to the handlers of its type, on the caller's thread.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ovlin/IMessage.h"

class MessageCenter {
public:
    MessageCenter();
    MessageCenter(const MessageCenter&) = delete;
    MessageCenter& operator=(const MessageCenter&) = delete;
    ~MessageCenter();

    // A handler part starts or stops receiving messages of its type (IHandler::GetType).
    // Detach waits for the calls into that part under way on other threads.
    void Attach(IHandler* handler);
    void Detach(IHandler* handler);

    // Offer the message to each available handler of its type, on this thread;
    // true when at least one handler returned true.
    bool Send(const IMessage* message);
    bool GetData(IMessage* message);
    void Begin(const IMessage* message);
    void End(const IMessage* message);

    // Precedes each handler call: remembers, per thread, the handler and message type
    // being dispatched (LastRecord), for diagnostics.
    void RecordHandle(IHandler* handler, const IMessage* message);
    struct Record {
        IHandler* handler = nullptr;
        const char* messageType = nullptr;
    };
    static Record LastRecord();

    // Fills list with the handlers attached for the message's type now; count is its size.
    void GroupMsgHandler(const IMessage* message, std::vector<IHandler*>& list, std::uint32_t& count);

    // Number of handler parts attached (tests).
    std::size_t HandlerCount() const;

private:
    friend class IAvailable;
    struct Entry;
    using EntryList = std::vector<std::shared_ptr<Entry>>;
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    std::shared_ptr<const EntryList> HandlersOf(const char* type) const;
    template <typename Call>
    bool Dispatch(const IMessage* message, Call call);
    void SetObjectAvailable(IAvailable* object, bool available);
    template <typename Predicate>
    void WaitUntil(std::unique_lock<std::mutex>& lock, Predicate done);

    mutable std::mutex m_lock;
    // Copy-on-write lists: a sender takes the current list and walks it without the lock.
    std::unordered_map<std::string, std::shared_ptr<const EntryList>, StringHash, std::equal_to<>> m_handlers;
    std::size_t m_count = 0;
    // Calls under way per handler object, by address only: an object may delete itself
    // inside its own handler, and the count must not live in it.
    std::unordered_map<const IAvailable*, int> m_objectCalls;
    std::condition_variable m_callEnded;  // signalled when a call ends while someone waits
    int m_waiters = 0;
};
