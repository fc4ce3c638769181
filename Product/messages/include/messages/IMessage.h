// The message centre's interfaces (IMessage, IHandler, IAvailable) come with the
// message centre library; the message catalogue builds on them.
#pragma once
#include "ovlin/IMessage.h"
#include "ovlin/MessageCenter.h"
#include "ovlin/Singleton.h"
