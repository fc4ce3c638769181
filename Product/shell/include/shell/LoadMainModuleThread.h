// The start-up worker: initialises the report libraries and the device-module manager,
// tells the main window it is done, then fetches the video converter and the iTunes
// support pack when they are missing. Its destructor clears the leftovers of earlier
// runs. Started once by the main window; deleted by the thread manager after its body.
#pragma once
#include <functional>
#include <string>

#include "ovlin/BaseThread.h"

class LoadMainModuleThread : public BaseThread {
public:
    static constexpr const char* kName = "LoadMainModuleThread";

    LoadMainModuleThread();
    ~LoadMainModuleThread() override;

    sys::DWORD ThreadProc() override;

    // Asks the running start-up worker to stop and waits until its body has returned,
    // running meanwhile what other threads send to this thread's windows. A worker asked
    // before it made the device-module manager makes none.
    static void StopAndWait();
    // The worker's fetches open the network and digest libraries; opened beside the main
    // window's first show, the loading held that show back (both threads queue for the
    // loader's and the address space's locks). So the window, when it can be shown, holds
    // them until it has painted (at most kFetchHoldMs), and lets them go at its first
    // paint or when it turns out it cannot be shown.
    static constexpr sys::DWORD kFetchHoldMs = 30000;
    static void HoldFetchesUntilShown();
    static void ReleaseFetches();
    // Called by the worker just before it makes the device-module manager (tests).
    static void SetBeforeModulesHookForTest(std::function<void(BaseThread&)> hook);

    // The video converter: "ffmpeg.exe" in the data folder, unpacked from "ffmpeg.zip"
    // (fetched when missing). An archive that does not unpack is deleted, so the next
    // start fetches it again.
    static void EnsureFfmpeg();
    static void FetchFfmpegPackage();
    // The iTunes support pack, for iTunes 12.6 and later.
    static void EnsureITunesSupport();
    static std::wstring GetITunesVersion();
    static std::wstring GetITunesPath();
    // Removes the leftovers in the clean-up folder.
    static void CleanUpLeftovers();
};

// A text value under HKEY_LOCAL_MACHINE; wow64Aware picks the 64-bit view in a WOW64
// process (else the 32-bit view). Empty when missing.
std::wstring ReadMachineRegistryString(const std::wstring& keyPath, const std::wstring& valueName, bool wow64Aware);
