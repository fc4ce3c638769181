// Where a task goes: which module type serves a resource type, which phases a resource
// type may run on the device, and what becomes of a task when a phase has finished or
// when it is restarted on a device of the other platform. Plain rules over the task
// record; the controller acts on them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "taskcenter/TaskItem.h"

namespace routing {

// Whether a resource type may execute a phase on the device (downloads never do).
bool IsTaskTypeAllowed(int32_t resType, int32_t taskType);
// The module type that serves a resource type: ringtones go with music, folders with
// files, every other type with its own.
int32_t ModuleTypeOf(int32_t resType);
// The phase a module runs: a ringtone upload is a ringtone upload of its own.
int32_t PhaseToRun(int32_t resType, int32_t taskType);
// The resource types a device has a module for, which the main window hands a dropped
// or opened file to.
bool HasDeviceModule(int32_t resType);
// A running task that a web-page dialog asks to download anew: its name, icon and
// address from the dialog's parameters ("name", "icon", "url" of a URL-encoded
// key=value text; a missing key gives an empty text), bound to the dialog's device.
void TurnIntoDialogDownload(TaskItem& task, const std::wstring& params, const std::wstring& deviceId);
// Apps and themes are made for one platform, so they need a device of it.
bool NeedsPlatform(int32_t resType);
// An "APK" or "NPK" file.
bool IsAndroidPackage(const std::wstring& path);

// What becomes of a task whose current phase has finished.
enum class AfterPhase {
    Remove,          // its last phase is done: it leaves the list and the database
    UploadByWindow,  // a downloaded file other than an app: the window makes an upload task of it
    NextPhase,       // it goes on to its last phase
};
AfterPhase AfterFinishedPhase(const TaskItem& task);

// The state a task is left in when its phase could not be handed to a module: waiting
// for a module (a paused download keeps its state) or for a device, or failed when the
// assistant's installer is gone. None leaves the state as it is: a missing file of an
// ordinary upload is noticed by the task panel's row refresh, which fails the task.
struct StateChange {
    int32_t state;
    int32_t subCode;
};
std::optional<StateChange> StateAfterRefusedRun(const TaskItem& record, int32_t taskType, int32_t code);

// Waiting for no device, no module or in the queue, paused and failed tasks may start.
bool IsStartable(const TaskItem& task);
// A waiting install restarted on a connected device that cannot install its package (an
// Android package on another platform, any other package on Android) goes over as a
// plain file instead, unless it is to stay as given.
bool InstallGoesAsFile(const TaskItem& task, int32_t deviceOS);

// A download running for another device than the one the task panel shows would go on
// unseen, so the panel pauses it. One bound to no device (an empty key) runs on with
// every device, and so does the companion assistant's installer.
bool PausesForShownDevice(int32_t state, int32_t taskType, int32_t resType, const std::wstring& taskKey,
                          const std::wstring& shownKey);
// An app for another platform than the device's: the web page names the device's
// platform as "android", "ipad" or else an iPhone; an iPad app does not fit an iPhone.
bool AppMismatchesDevice(const std::wstring& platformText, int32_t appPlatform, bool deviceIsIPhone);

}  // namespace routing
