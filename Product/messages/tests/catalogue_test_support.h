// Handlers for the catalogue tests: they attach to the message centre like the
// program's handlers do and count what reaches them.
#pragma once

#include <type_traits>

#include "messages/Messages.h"

namespace catalogue_test {

template <typename T>
class CountingHandler : public BaseHandler<T> {
public:
    CountingHandler() { this->SetAvailable(true); }
    ~CountingHandler() override { this->SetAvailable(false); }

    bool Handle(const T* message) override {
        ++handled;
        last = message;
        return true;
    }

    int handled = 0;
    const T* last = nullptr;
};

template <typename T>
class CountingQueryHandler : public BaseGetData<T> {
public:
    CountingQueryHandler() { this->SetAvailable(true); }
    ~CountingQueryHandler() override { this->SetAvailable(false); }

    using BaseGetData<T>::Handle;
    bool Handle(T* message) override {
        ++answered;
        last = message;
        return true;
    }

    int answered = 0;
    T* last = nullptr;
};

// Sets the flag and the reserved fields of a message's base part to values a new
// message never has: 11, 22, 33 and "reserved".
template <typename T>
void FillBasePart(BaseMessage<T>& message) {
    message.m_flag = true;
    message.reserved1 = 11;
    message.reserved2 = 22;
    message.reserved3 = 33;
    message.reservedString = L"reserved";
}

template <typename T>
inline constexpr bool kIsGroupMessage = std::is_base_of_v<GroupMessage<T>, T>;

}  // namespace catalogue_test
