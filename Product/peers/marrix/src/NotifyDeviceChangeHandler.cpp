/*
 * Explicitly instantiates BaseHandler for NotifyDeviceChangeMsg in this translation unit.
 */
#include "marrix/NotifyDeviceChangeHandler.h"

template class BaseHandler<NotifyDeviceChangeMsg>;
