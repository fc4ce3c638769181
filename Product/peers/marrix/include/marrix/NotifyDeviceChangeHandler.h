// The handler base of NotifyDeviceChangeMsg is provided (instantiated) by this library;
// classes that handle the message derive BaseHandler<NotifyDeviceChangeMsg> as usual.
#pragma once
#include "messages/BaseMessage.h"
#include "messages/CurrentDeviceMessages.h"

extern template class BaseHandler<NotifyDeviceChangeMsg>;
