// The message framework: the base every message struct derives (BaseMessage<T>), the
// handler bases (BaseHandler<T>, BaseGetData<T> for queries) and the message group
// (GroupMessage<T>).
//
// A message is a plain struct built on the sender's stack and sent with exactly one of
// Send (handlers run on this thread), GetData (a query, answered in place), PostToUI
// (a heap copy handed to the user-interface thread, no waiting), SendToUI or SendTo
// (the same, waiting until the handlers ran). A heap copy has one owner at every
// moment: the hand-off until a window procedure takes it, then that window procedure,
// which deletes it after dispatching it.
#pragma once
#include <functional>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <typeinfo>
#include <unordered_set>
#include <vector>

#include "messages/IMessage.h"

template <typename T>
class BaseHandler;
template <typename T>
class BaseGetData;

template <typename T>
class BaseMessage : public IMessage {
public:
    BaseMessage() = default;
    BaseMessage(const BaseMessage&) = default;
    BaseMessage& operator=(const BaseMessage&) = default;
    ~BaseMessage() override = default;

    bool DispatchHandle(IHandler* handler) const override {
        // Every message of a burst passes here once per handler: the handler part says
        // which type it serves, and only a BaseHandler<T> part says T.
        if (handler == nullptr || handler->HandledType() != typeid(T)) {
            return false;
        }
        auto* target = static_cast<BaseHandler<T>*>(handler);
        Singleton::GetMessageCenter()->RecordHandle(handler, this);
        return target->Handle(static_cast<const T*>(this));
    }

    bool PostTo(HWND window) override { return HandOff(window, WM_MESSAGE_DELIVER, false); }

    bool DispatchGetData(IHandler* handler) override {
        auto* target = dynamic_cast<BaseGetData<T>*>(handler);
        if (target == nullptr) {
            return false;
        }
        Singleton::GetMessageCenter()->RecordHandle(handler, this);
        return target->Handle(static_cast<T*>(this));
    }

    void DispatchBegin(IHandler* handler) const override {
        if (auto* target = dynamic_cast<BaseHandler<T>*>(handler)) {
            target->Begin(static_cast<const T*>(this));
        }
    }

    void DispatchEnd(IHandler* handler) const override {
        if (auto* target = dynamic_cast<BaseHandler<T>*>(handler)) {
            target->End(static_cast<const T*>(this));
        }
    }

    const char* TypeName() const override { return typeid(T).name(); }

    // Handlers of T run on this thread before Send returns.
    virtual bool Send() { return Singleton::GetMessageCenter()->Send(this); }
    // A copy reaches the handlers on the user-interface thread later; the copy keeps
    // the values the message had now.
    virtual bool PostToUI() { return PostTo(Singleton::_hWnd); }
    // A copy is dispatched by the window's thread; returns once it ran (at once,
    // nested, when called on that thread).
    virtual bool SendTo(HWND window) { return HandOff(window, WM_MESSAGE_DELIVER, true); }
    virtual bool SendToUI() { return SendTo(Singleton::_hWnd); }
    // A query: the handlers answer by writing into this message.
    virtual bool GetData() { return Singleton::GetMessageCenter()->GetData(this); }

    // Reserved for the message centre and the libraries that answer; copied with the message.
    int32_t reserved1 = 0;
    int32_t reserved2 = 0;
    int32_t reserved3 = 0;
    std::wstring reservedString;

protected:
    // Hands a heap copy of the whole T to the window with the given window message.
    bool HandOff(HWND window, sys::UINT windowMessage, bool synchronous) const {
        T* copy = nullptr;
        try {
            copy = new (std::nothrow) T(static_cast<const T&>(*this));
        } catch (const std::bad_alloc&) {
            copy = nullptr;
        }
        if (copy == nullptr) {
            return false;
        }
        copy->m_flag = m_flag;
        return ovlin::HandOffCopy(window, windowMessage, copy, synchronous);
    }
};

// The handler of message type T. Constructing it attaches it to the message centre,
// destroying it detaches it. A class deriving handler bases calls SetAvailable(true)
// as the last step of its constructor and SetAvailable(false) as the first step of
// its destructor; until then, and from then on, it receives nothing.
template <typename T>
class BaseHandler : public IHandler {
public:
    BaseHandler() { Singleton::GetMessageCenter()->Attach(this); }
    BaseHandler(const BaseHandler&) = delete;
    BaseHandler& operator=(const BaseHandler&) = delete;
    ~BaseHandler() override { Singleton::GetMessageCenter()->Detach(this); }

    std::string GetType() override { return typeid(T).name(); }
    const std::type_info& HandledType() const final { return typeid(T); }
    virtual bool Handle(const T* message) = 0;
    virtual void Begin(const T* /*message*/) {}
    virtual void End(const T* /*message*/) {}
};

// The handler of a query of type T: answers it in place through Handle(T*). A query
// sent with Send reaches Handle(const T*), which does nothing and returns true.
template <typename T>
class BaseGetData : public BaseHandler<T> {
public:
    bool Handle(const T* /*message*/) override { return true; }
    virtual bool Handle(T* message) = 0;
};

// Entries of group handler lists examined on this thread (tests: delivering one item to
// n handlers must examine O(n) entries, not O(n^2)).
inline std::uint64_t& GroupListEntriesExamined() {
    static thread_local std::uint64_t count = 0;
    return count;
}

// A message delivered between a group begin and a group end, only to the handlers
// that were attached for T when the group began. The handler list travels with every
// copy; a container, so it is freed with the message.
template <typename T>
class GroupMessage : public BaseMessage<T> {
public:
    GroupMessage() = default;
    // A copy gets its own list with the same handlers, and the flag; the reserved
    // fields are not copied.
    GroupMessage(const GroupMessage& other)
        : BaseMessage<T>(),
          m_handlerList(other.m_handlerList),
          m_handlerCount(other.m_handlerCount),
          m_handlerSet(other.m_handlerSet) {
        this->m_flag = other.m_flag;
    }
    GroupMessage& operator=(const GroupMessage& other) {
        if (this != &other) {
            this->m_flag = other.m_flag;
            m_handlerList = other.m_handlerList;
            m_handlerCount = other.m_handlerCount;
            m_handlerSet = other.m_handlerSet;
        }
        return *this;
    }
    ~GroupMessage() override = default;

    // Only listed handlers receive an item of the group. The message centre offers
    // only handlers attached for T, so a listed pointer is a BaseHandler<T>. The test
    // is a hash lookup: the centre offers each of n handlers in turn, and a scan of the
    // list for each would make one item cost O(n^2).
    bool DispatchHandle(IHandler* handler) const override {
        ++GroupListEntriesExamined();
        if (!m_handlerSet || m_handlerSet->count(handler) == 0) {
            return false;
        }
        return static_cast<BaseHandler<T>*>(handler)->Handle(static_cast<const T*>(this));
    }

    // Takes the handlers of T now and sends the group begin to the user-interface
    // window, synchronously. The sender then sends each item with SendTo and ends
    // with EndGroup.
    bool BeginGroup() {
        TakeHandlers();
        return this->HandOff(Singleton::_hWnd, WM_MESSAGE_GROUP_BEGIN, true);
    }
    // The whole group in one hand-off: the begin, every item (next fills this message
    // with the following item and returns false after the last) and the end run on the
    // user-interface thread in one call while this thread waits, so nothing else reaches
    // the window between them and it is not repainted after every item.
    bool SendWholeGroup(const std::function<bool(T&)>& next) {
        TakeHandlers();
        MessageCenter* center = Singleton::GetMessageCenter();
        return ovlin::RunGroupOnWindow(Singleton::_hWnd, [this, center, &next] {
            center->Begin(this);
            while (next(static_cast<T&>(*this))) center->Send(this);
            center->End(this);
        });
    }
    bool EndGroup() { return this->HandOff(Singleton::_hWnd, WM_MESSAGE_GROUP_END, true); }

    const std::vector<IHandler*>& HandlerList() const { return m_handlerList; }
    uint32_t HandlerCount() const { return m_handlerCount; }

private:
    void TakeHandlers() {
        m_handlerList.clear();
        m_handlerCount = 0;
        Singleton::GetMessageCenter()->GroupMsgHandler(this, m_handlerList, m_handlerCount);
        // Shared, unchanged, by every copy of the group's items.
        m_handlerSet =
            std::make_shared<const std::unordered_set<IHandler*>>(m_handlerList.begin(), m_handlerList.end());
    }

    std::vector<IHandler*> m_handlerList;
    uint32_t m_handlerCount = 0;
    std::shared_ptr<const std::unordered_set<IHandler*>> m_handlerSet;
};
