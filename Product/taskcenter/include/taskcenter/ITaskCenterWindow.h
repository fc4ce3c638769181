// What the task centre needs of the main window object: its current device key and
// the two start-up flags the task centre sets. The main window implements it; each
// flag setter itself decides whether the start-up command runs.
#pragma once
#include <string>

class ITaskCenterWindow {
public:
    virtual ~ITaskCenterWindow() = default;
    // A copy of the current device's key; empty when no device is current. Any thread.
    virtual std::wstring GetCurrentDeviceKey() = 0;
    // The task centre is ready (set on the task centre's start-up worker).
    virtual void SetTaskCenterReady() = 0;
    // The task centre has been torn down.
    virtual void SetTaskCenterReleased() = 0;
};
