// The whole message catalogue: every message type with its payload and result records.
#pragma once

#include <cstddef>
#include <type_traits>

#include "messages/CurrentDeviceMessages.h"
#include "messages/DeviceLayerMessages.h"
#include "messages/DownloadMessages.h"
#include "messages/MediaModuleMessages.h"
#include "messages/MessageList.h"
#include "messages/TaskCenterDeviceMessages.h"
#include "messages/TaskCenterMessages.h"
#include "messages/TaskListMessages.h"

// Number of message types in the catalogue.
#define CORVALO_COUNT_ONE_MESSAGE(Name) +1
inline constexpr std::size_t kMessageTypeCount = 0 CORVALO_MESSAGE_LIST(CORVALO_COUNT_ONE_MESSAGE);
#undef CORVALO_COUNT_ONE_MESSAGE
static_assert(kMessageTypeCount == 122, "the catalogue has 122 message types");

// Every listed type is a message of its own type: it derives BaseMessage of itself.
#define CORVALO_CHECK_MESSAGE(Name)                                                                         \
    static_assert(std::is_base_of_v<BaseMessage<Name>, Name>, #Name " must derive BaseMessage<" #Name ">"); \
    static_assert(std::is_copy_constructible_v<Name> && std::is_copy_assignable_v<Name>, #Name " must copy");
CORVALO_MESSAGE_LIST(CORVALO_CHECK_MESSAGE)
#undef CORVALO_CHECK_MESSAGE
