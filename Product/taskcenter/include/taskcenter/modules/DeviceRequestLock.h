// A module holds this lock from the moment it sends a device request until the
// request id is stored on its task; the handlers of device answers pass through it
// (WaitForDeviceRequests) before they look a request id up. The device libraries
// answer from their own threads and may answer at once, so without it an answer
// could overtake the registration of its own request and be lost.
#pragma once
#include "ovlin/BaseCSLock.h"

BaseCSLock& DeviceRequestLock();

// Returns once no module is between sending a device request and storing its id.
void WaitForDeviceRequests();
