// The interfaces the message centre works with: every message is an IMessage, every
// handler an IHandler, and every handler object has exactly one IAvailable part
// (a virtual base) whose flag says whether the object may receive messages.
#pragma once
#include <atomic>
#include <string>
#include <typeinfo>

#include "ovlin/Handoff.h"

class IHandler;
class MessageCenter;

// The available flag of a handler object. It is false while the object is being
// constructed or destroyed: the most-derived constructor sets it as its last step,
// the most-derived destructor clears it as its first step. Clearing it waits until
// every call into the object that is under way on another thread has returned, so
// no handler of the object runs once its destructor has gone past that step.
class IAvailable {
public:
    IAvailable();
    IAvailable(const IAvailable&) = delete;
    IAvailable& operator=(const IAvailable&) = delete;
    virtual ~IAvailable();

    bool Available() const { return m_available.load(std::memory_order_acquire); }

protected:
    // true: the object now receives messages. false: it receives no more, and the
    // call returns once the calls into it under way on other threads have ended
    // (messages sent to this thread's windows are served meanwhile).
    void SetAvailable(bool available);

private:
    friend class MessageCenter;
    std::atomic<bool> m_available{false};
};

// Base of every handler base. Each BaseHandler<T> holds one IHandler part of its own;
// the object's IAvailable part is shared by all of them.
class IHandler : public virtual IAvailable {
public:
    IHandler();
    ~IHandler() override;

    // The decorated name of the message type this handler part serves.
    virtual std::string GetType() = 0;
    // The same type as a type_info, for a dispatch that tests it without building a
    // string or casting through the whole class hierarchy.
    virtual const std::type_info& HandledType() const { return typeid(void); }
};

// Base of every message.
class IMessage {
public:
    IMessage() = default;
    IMessage(const IMessage&) = default;
    IMessage& operator=(const IMessage&) = default;
    virtual ~IMessage();

    virtual bool DispatchHandle(IHandler* handler) const = 0;
    virtual bool PostTo(HWND window) = 0;
    virtual bool DispatchGetData(IHandler* handler) = 0;
    virtual void DispatchBegin(IHandler* handler) const = 0;
    virtual void DispatchEnd(IHandler* handler) const = 0;
    virtual std::wstring ToString();

    // The decorated name of the message's type: the same text that GetType of the
    // handlers of this type returns. The message centre finds the handlers by it.
    virtual const char* TypeName() const = 0;

    bool m_flag = false;  // reserved for the message centre; copied with the message
};
