// Simulated devices: what the maker's device libraries do for the main program,
// without a phone. A device keeps its storage in a folder of the prefix; device
// requests of the message catalogue are answered in place with a request id, and the
// work itself (copying a file to the device, installing a package) runs on the
// devices' own worker thread, which reports back through the message centre.
//
// Request ids of the devices come from a range of their own (from 0x40000000 up), so
// an answer about a device request never names a download by accident.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drovik/sim/DeviceQueries.h"

namespace drovik {

// One device as it is attached: the facts the device-information answers give
// (QueryDevice) and what the device-operation side adds.
struct SimulatedDeviceSpec : public QueryDevice {
    bool readerInstalled = false;  // the maker's e-book reader app is on the device
    // Function purviews the device reports (module key -> function key -> state, 2 = allowed).
    std::map<int32_t, std::map<int32_t, int32_t>> functions;
    int32_t phone = 0;  // given by Attach
    // The phone finished connecting (attached, or activated after a plug); its connection
    // states no longer change what the window shows.
    bool activated = false;
    // Storage figures the device reports (the ten byte counts of its space answer;
    // 4 phone total, 5 phone used, 7 card total, 8 card used); none until given.
    bool hasStorage = false;
    std::array<int64_t, 10> storage{};
    // The debug-bridge program that blocks the device (the answer to the adb-name question).
    std::wstring adbName;
    // Whether the device answers the app-matching question (a person drives its jailbreak).
    bool answersMatching = false;
};

// An app in a device's app list.
struct SimulatedApp {
    std::wstring identifier;
    std::wstring version;
    std::wstring packageFile;  // the file name it was installed from
};

// What a test wants the next operations of a device to do.
struct SimulatedScript {
    // Installs: 8 installs, 9 fails with the fields below.
    int32_t installStatus = 8;
    int32_t commandCode = 0;
    int32_t exceptionNumber = 0;
    int32_t resultCode = -1;
    std::wstring errorText;
    bool showErrorIcon = false;
    // Uploads: 1 succeeds, -1000 fails with uploadErrorCode.
    int32_t uploadResult = 1;
    int32_t uploadErrorCode = 0;
    // Cancel of an install that has not started: refused when true.
    bool refuseCancel = false;
};

// Kinds of storage on a device (sub-folders of its storage folder).
enum class DeviceFolder { Music, Video, Photo, Files, Books, Themes };

class SimulatedDevices {
public:
    // The devices' message handlers attach on first use. Release detaches them and
    // forgets every device (tests; the process's end otherwise).
    static SimulatedDevices* GetInstance();
    static void Release();

    // The device-information answers of the attached devices come from queries (the
    // one a test set up); without it the devices keep answers of their own.
    void UseQueries(SimulatedDeviceQueries* queries);

    // Attaches a device: adds it to the device-information answers, creates its storage
    // and announces it (DeviceLinkInMsg, then DeviceActivatedMsg) from the worker
    // thread. False for an empty or taken id.
    bool Attach(SimulatedDeviceSpec spec);
    // Plugs a device in without connecting it (DeviceLinkInMsg only): it stays
    // connecting until Activate (DeviceActivatedMsg) or Detach. False as for Attach.
    bool Plug(SimulatedDeviceSpec spec);
    bool Activate(const std::wstring& deviceId);
    // Detaches a device (DeviceDisconnectMsg, then DeviceLinkOutMsg); its storage stays.
    bool Detach(const std::wstring& deviceId);
    // A connection property of a plugged device changed (DevicePropertyChangeMsg with
    // the value in decimal). False for an unknown device.
    bool ReportProperty(const std::wstring& deviceId, int32_t type, int32_t value);
    // Changes what a device reports from now on (storage, adb name, jailbreak); the
    // device-information answers follow. False for an unknown device.
    bool Update(const std::wstring& deviceId, const std::function<void(SimulatedDeviceSpec&)>& change);
    // Runs work on the devices' thread after the device events queued before it, as a
    // device library reports in order.
    void Announce(std::function<void()> work);
    // Posts the device's base information (ResponseDeviceBaseInfoMsg) as the answer to a
    // device-information request does. False for an unknown device.
    bool AnnounceBaseInfo(const std::wstring& deviceId);
    std::vector<SimulatedDeviceSpec> Devices();
    bool Find(const std::wstring& deviceId, SimulatedDeviceSpec& out);

    // The device's storage as a Windows path (the folder may not exist yet).
    static std::wstring StorageFolder(const std::wstring& deviceId);
    static std::wstring StorageFolder(const std::wstring& deviceId, DeviceFolder folder);
    std::vector<SimulatedApp> Apps(const std::wstring& deviceId);

    void SetScript(const std::wstring& deviceId, const SimulatedScript& script);
    // Holds the worker before its next operation (to test what happens while work waits).
    void Pause();
    void Resume();
    // Waits until every queued operation ran (false after the time-out).
    bool WaitIdle(int timeoutMs = 5000);
    // The request ids the devices asked the exist question about, in order.
    std::vector<int32_t> ExistQuestions();
    std::wstring InternationalString(int32_t stringId);
    std::vector<std::wstring> LumiskspaceInstalls();  // devices asked to install it

    // Delay before each operation (ms), so a person can watch a task run.
    void SetStepDelay(int milliseconds);

    // The settings: "SimulatedDevices.ini" in the devices' folder of the prefix, or the
    // list in the environment variable CORVALO_SIMULATED_DEVICES when it is set.
    static std::wstring SettingsPath();
    static std::vector<SimulatedDeviceSpec> ReadSettings();
    // Attaches every device of the settings and opens the phone control (PhoneControl.h)
    // for a person to drive the devices; returns how many were attached.
    int AttachConfiguredDevices();

    class Impl;

private:
    friend struct std::default_delete<SimulatedDevices>;  // the instance slot ends it
    SimulatedDevices();
    ~SimulatedDevices();
    Impl* m_impl;
};

// Parses one device of the environment list: "platform:name:id[:mergedId][:flags]",
// platform android, iphone or ipad; flags letters r (rooted), j (jailbroken), b (reader).
bool ParseDeviceText(const std::wstring& text, SimulatedDeviceSpec& out);

}  // namespace drovik
