// One typed test over every message type of the catalogue: each copies, is a
// BaseMessage of itself and reaches only the handlers of its own type.
#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "catalogue_test_support.h"
#include "messages/Messages.h"

namespace {

using catalogue_test::CountingHandler;
using catalogue_test::CountingQueryHandler;
using catalogue_test::FillBasePart;
using catalogue_test::kIsGroupMessage;

template <typename... Ts>
struct TypeList {};

template <typename List>
struct ToGtestTypes;
template <typename... Ts>
struct ToGtestTypes<TypeList<void, Ts...>> {
    using type = ::testing::Types<Ts...>;
    static constexpr std::size_t size = sizeof...(Ts);
};

template <typename... Ts>
struct Distinct : std::true_type {};
template <typename T, typename... Rest>
struct Distinct<T, Rest...> : std::bool_constant<(!std::is_same_v<T, Rest> && ...) && Distinct<Rest...>::value> {};
template <typename List>
struct DistinctList;
template <typename... Ts>
struct DistinctList<TypeList<void, Ts...>> : Distinct<Ts...> {};

#define CATALOGUE_AS_TYPE(Name) , Name
using AllMessages = TypeList<void CORVALO_MESSAGE_LIST(CATALOGUE_AS_TYPE)>;
#undef CATALOGUE_AS_TYPE

static_assert(ToGtestTypes<AllMessages>::size == 122);
static_assert(DistinctList<AllMessages>::value, "a message type is listed twice");

// A handler of some other catalogue type, to show that a message never reaches it.
template <typename T>
using OtherMessage = std::conditional_t<std::is_same_v<T, DeviceLinkInMsg>, DeviceLinkOutMsg, DeviceLinkInMsg>;

TEST(CatalogueTest, HasOneHundredTwentyTwoDistinctTypes) {
    EXPECT_EQ(kMessageTypeCount, 122u);
    EXPECT_EQ(ToGtestTypes<AllMessages>::size, kMessageTypeCount);
}

// Each part of the check as a function, so the one typed test below reads as a list.
template <typename T>
void ExpectBaseMessageOfItself() {
    static_assert(std::is_base_of_v<BaseMessage<T>, T>);
    static_assert(std::has_virtual_destructor_v<T>);
    std::unique_ptr<IMessage> message = std::make_unique<T>();
    EXPECT_NE(dynamic_cast<BaseMessage<T>*>(message.get()), nullptr);
    EXPECT_EQ(dynamic_cast<BaseMessage<OtherMessage<T>>*>(message.get()), nullptr);

    // The message and its handlers name the same type, and no other type shares it.
    CountingHandler<T> own;
    CountingHandler<OtherMessage<T>> other;
    EXPECT_EQ(std::string(message->TypeName()), own.GetType());
    EXPECT_NE(own.GetType(), other.GetType());

    const T fresh;
    EXPECT_FALSE(fresh.m_flag);
    EXPECT_TRUE(fresh.reservedString.empty());
    EXPECT_EQ(fresh.reserved2, 0);
    EXPECT_EQ(fresh.reserved3, 0);
}

template <typename T>
void ExpectCopiesWithItsBasePart() {
    T original;
    FillBasePart(original);

    const T copy(original);
    T assigned;
    assigned = original;
    // A heap copy owned through the message interface, as the hand-off makes it.
    std::unique_ptr<IMessage> heap(new T(original));
    const auto* heapCopy = dynamic_cast<const T*>(heap.get());
    ASSERT_NE(heapCopy, nullptr);

    const T* const copies[] = {&copy, &assigned, heapCopy};
    for (const T* c : copies) {
        EXPECT_TRUE(c->m_flag);
        if constexpr (kIsGroupMessage<T>) {
            // A group copy carries the flag and the payload, not the reserved fields.
            EXPECT_EQ(c->reserved1, 0);
            EXPECT_EQ(c->reserved2, 0);
            EXPECT_EQ(c->reserved3, 0);
            EXPECT_TRUE(c->reservedString.empty());
        } else {
            EXPECT_EQ(c->reserved1, 11);
            EXPECT_EQ(c->reserved2, 22);
            EXPECT_EQ(c->reserved3, 33);
            EXPECT_EQ(c->reservedString, L"reserved");
        }
    }
    // The copy is independent of its source.
    original.reservedString = L"changed";
    if constexpr (!kIsGroupMessage<T>) {
        EXPECT_EQ(copy.reservedString, L"reserved");
    }
}

template <typename T>
void ExpectReachesOnlyHandlersOfItsOwnType() {
    CountingHandler<T> own;
    CountingHandler<OtherMessage<T>> other;
    T message;
    if constexpr (kIsGroupMessage<T>) {
        // Group items reach the handlers attached when the group began. There is no
        // window here, so the begin copy itself goes nowhere.
        message.BeginGroup();
        ASSERT_EQ(message.HandlerCount(), 1u);
    }

    message.Send();
    EXPECT_EQ(own.handled, 1);
    EXPECT_EQ(own.last, &message);
    EXPECT_EQ(other.handled, 0);

    // Offered directly, a handler of another type is refused by the message itself.
    EXPECT_TRUE(message.DispatchHandle(&own));
    EXPECT_FALSE(message.DispatchHandle(&other));
    EXPECT_FALSE(message.DispatchGetData(&own));  // not a query handler
    EXPECT_FALSE(message.DispatchGetData(&other));
    EXPECT_EQ(own.handled, 2);
    EXPECT_EQ(other.handled, 0);
}

template <typename T>
void ExpectQueryReachesOnlyQueryHandlersOfItsOwnType() {
    CountingQueryHandler<T> own;
    CountingQueryHandler<OtherMessage<T>> other;
    T message;
    message.GetData();
    EXPECT_EQ(own.answered, 1);
    EXPECT_EQ(own.last, &message);
    EXPECT_EQ(other.answered, 0);
}

template <typename T>
class EveryMessageTest : public ::testing::Test {};
TYPED_TEST_SUITE(EveryMessageTest, ToGtestTypes<AllMessages>::type);

TYPED_TEST(EveryMessageTest, IsACopyableMessageOfItsOwnType) {
    {
        SCOPED_TRACE("derives BaseMessage of itself");
        ExpectBaseMessageOfItself<TypeParam>();
    }
    {
        SCOPED_TRACE("copies");
        ExpectCopiesWithItsBasePart<TypeParam>();
    }
    {
        SCOPED_TRACE("Send reaches only its own handlers");
        ExpectReachesOnlyHandlersOfItsOwnType<TypeParam>();
    }
    {
        SCOPED_TRACE("GetData reaches only its own query handlers");
        ExpectQueryReachesOnlyQueryHandlersOfItsOwnType<TypeParam>();
    }
}

}  // namespace
