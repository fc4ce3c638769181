/*
 * One static lock for device requests; WaitForDeviceRequests blocks until no holder remains.
 */
#include "taskcenter/modules/DeviceRequestLock.h"

BaseCSLock& DeviceRequestLock() {
    static BaseCSLock lock;
    return lock;
}

void WaitForDeviceRequests() { AutoCSLock pass(DeviceRequestLock()); }
