// The companion assistant: finding and opening the installed one, and getting it onto
// the PC (reusing a downloaded installer or downloading one as a task of resource
// type 10), then running its installer silently with progress in the task list.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "messages/Messages.h"
#include "sys/wintypes.h"

// True with the assistant's program path when it is installed (the "DisplayIcon" of its
// uninstall key names an existing file). The iOS assistant is looked for only when the
// platform is neither Android (0) nor none (-1); the Android one always.
bool FindInstalledAssistant(std::wstring& path, int32_t platform);

// Opens the installed assistant with the command text as its one argument; true when
// it was started (and statistic 220002 counted with the statistic text).
bool OpenInstalledAssistant(int32_t platform, const std::wstring& command, const std::wstring& statisticText);

// A running task handed to the companion assistant: the installed assistant is opened
// to match the application on the device (named by its merged id on Android), or, when
// none is installed, the assistant is downloaded and installed.
void OpenAssistantForDevice(const std::wstring& deviceKey, const std::wstring& extraQuery, int32_t platform);

// Whether the assistant's setup program runs (its single-instance mutex exists).
bool IsAssistantSetupRunning();

// The address the installer is downloaded from: the plain-HTTP address of the
// redirect service's host (setting CORVALO_REDIRECT_HOST) with
// "/qirvdownurl.aspx?config=5781"; empty when the setting is not a plain host[:port].
std::wstring GetAssistantInstallerUrl();

// How long the install worker waits, in the worker's own milliseconds; scale turns
// them into real time (tests run the same rounds faster).
struct AssistantInstallTimings {
    double scale = 1.0;
    int32_t timeoutMs = 60000;          // the progress runs out after this long
    int32_t setupStartMs = 3500;        // the setup program must hold its mutex by then
    int32_t setupWaitLimitMs = 600000;  // the longest wait for the setup program's end
    int32_t setupPollMs = 380;
    // Called on the worker just before it judges by the time alone, so that a test can
    // let the setup program it started get there first: "setup-start" before the first
    // look whether the setup program holds its mutex, "wait-limit" once the wait for the
    // setup program's end has run out.
    std::function<void(const char* moment)> beforeJudgingByTime;
};

class InstallV5Thread : public BaseHandler<ResponseDownloadOtherCompleteMsg> {
public:
    static InstallV5Thread* GetInstance();
    // Deletes the instance once its install worker has ended, so that the next
    // GetInstance makes one attached to the message centre of that time (tests; the
    // program keeps its instance for the whole run).
    static void ReleaseInstance();

    // Obtain and install the assistant (shows a toast only while one is under way).
    void DownloadAndInstallAssistant();

    // The downloaded installer (resource type 10 only).
    bool Handle(const ResponseDownloadOtherCompleteMsg* message) override;

    // The install worker.
    static sys::DWORD InstallThreadProc(InstallV5Thread* installer);

    // 0 idle, 1 an installer download or install is under way.
    int32_t GetState();
    // Waits until no install worker runs; true when none runs (tests).
    bool WaitInstallEnded(int32_t milliseconds);

    static void SetTimings(const AssistantInstallTimings& timings);

private:
    friend struct std::default_delete<InstallV5Thread>;  // ReleaseInstance ends it
    InstallV5Thread();
    ~InstallV5Thread() override;

    void SetState(int32_t state);
    // Fails the install task of the request id in the task list.
    static void PostResult(int32_t requestId, int32_t result);
    void WorkerEnded();

    std::mutex m_lock;  // guards the four fields and the worker flag
    std::wstring installerPath;
    std::wstring installPath;
    int32_t state = 0;
    int32_t requestId = -1;
    bool m_workerRunning = false;
    std::thread m_worker;
    std::condition_variable m_workerEnded;
};
