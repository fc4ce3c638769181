// The controller of one install or uninstall run: its status machine on a worker
// thread and the questions it asks the user interface through the wait gate; the
// script and its checks are a part it owns (InstallScript), the run list's start is in
// run_list.h. It is also the context the action engine reads.
#pragma once
#include <json/json.h>

#include <boost/thread/thread.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "installer/buss.h"
#include "installer/install_journal.h"
#include "installer/install_script.h"

enum SetupStatus {
    install_error = 0,
    install_start = 1,
    install_setlanguage = 2,
    install_checkopen = 3,
    install_check = 4,
    install_wait = 5,
    install_uninstall = 6,
    install_setupmutex = 7,
    install_processlist = 8,
    install_runlist = 9,
    install_success = 10,
    install_interrupt = 11,
    uninstall_error = 12,
    uninstall_start = 13,
    uninstall_setlanguage = 14,
    uninstall_checkopen = 15,
    uninstall_check = 16,
    uninstall_wait = 17,
    uninstall_processlist = 18,
    uninstall_success = 19,
    uninstall_interrupt = 20,
};

// The wait gate: a one-slot semaphore that any thread may release. Releasing never
// counts above one. A cancel is kept until it has ended one cancellable wait, so a wait
// that starts after it (or is about to start) returns at once instead of missing it,
// and the waits after that one block until their answers.
class WaitGate {
public:
    void Take();                 // blocks until released
    bool TakeUnlessCancelled();  // false (and the cancel spent) when cancelled
    void Release();
    void Cancel();

private:
    mutable std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_free = true;
    bool m_cancelled = false;
};

class SetupManager : public std::enable_shared_from_this<SetupManager> {
public:
    // Runs the action lists of a run: (kind "install"/"uninstall", controller) -> success.
    // The default creates the action engine for the Windows version.
    using ActionListRunner = std::function<bool(const std::string& kind, const std::shared_ptr<SetupManager>&)>;
    // Ends the process (the silent uninstall's exit timer).
    using ExitFunction = std::function<void(int exitCode)>;

    SetupManager();
    ~SetupManager();
    SetupManager(const SetupManager&) = delete;
    SetupManager& operator=(const SetupManager&) = delete;

    // Set by the engine before the run.
    void SetScript(const std::string& text) { m_script = text; }
    void SetCurrentPath(const std::string& utf8) { m_installScript.InstallOptions()->currentPath = utf8; }
    // The files the put-back of killed installs could not put back (with their kept
    // copies), handed to the install's journal, which takes them once.
    void SetNotPutBack(std::vector<InstallJournal::File> files) { m_notPutBack = std::move(files); }
    std::vector<InstallJournal::File> TakeNotPutBack() { return std::exchange(m_notPutBack, {}); }
    // Seams for tests and for the action engine.
    void SetActionListRunner(ActionListRunner runner) { m_runActions = std::move(runner); }
    void SetExitTimer(std::chrono::milliseconds delay, ExitFunction exitProcess);
    void SetUnpackPollInterval(std::chrono::milliseconds interval) { m_unpackPoll = interval; }
    // How long a run waits for the unpacked body (finish.bin) before it fails; the setting
    // CORVALO_SETUP_UNPACK_WAIT_SECONDS, default 600. A cancel ends the wait sooner.
    void SetUnpackWaitLimit(std::chrono::milliseconds limit) { m_unpackWaitLimit = limit; }

    // Wiring.
    const BussSignalPtr& OutgoingSignal() const { return m_signal; }
    void ConnectCommandSlot(const BussSignalPtr& uiSignal);
    void OnUICommand(BussMessagePtr message);

    void StartInstallThread();
    void StartUninstallThread();
    void CancelRun();
    // Waits for the worker to end (tests and orderly shutdown); true when it ended.
    bool JoinWorker(std::chrono::milliseconds timeout);

    void ChangeStatus(SetupStatus status);
    void ReportProgress(unsigned percent, const ScriptAction& action);
    void SendLanguage();
    static std::string StatusName(SetupStatus status);

    // Script and checks (worker thread).
    bool LoadInstallScript();
    bool LoadUninstallScript();
    bool CheckVersion();
    void UninstallCheckOpen();
    // See InstallScript.
    bool FindsInstalledProduct() const { return InstallScript::FindsInstalledProduct(); }
    static std::uint64_t EntriesMadeInside(const std::vector<SetupListPtr>& components, const std::wstring& folder,
                                           const std::wstring& currentPath) {
        return InstallScript::EntriesMadeInside(components, folder, currentPath);
    }
    bool CheckRunningComponents(std::string& answer, bool install);
    void WaitForPath();
    void CheckChannelID();
    void WaitForRunNow();
    void RunComponentRunlist(const _SetupList& component);

    // Context of the action engine.
    const std::string& Mode() const { return m_installScript.Mode(); }
    bool IsUninstall() const { return m_uninstall; }
    bool Nosc() const { return m_nosc; }
    bool Silent() const { return m_silent; }
    const std::vector<SetupListPtr>& RunList() const { return m_installScript.RunList(); }
    const std::vector<SetupListPtr>& AllComponents() const { return m_installScript.AllComponents(); }
    const std::shared_ptr<_InstallParameter>& InstallOptions() const { return m_installScript.InstallOptions(); }
    const std::shared_ptr<_UninstallParameter>& UninstallOptions() const { return m_installScript.UninstallOptions(); }
    SetupStatus Status() const { return m_status; }
    const std::wstring& RunSuffix() const { return m_runSuffix; }

    // The folder an uninstall may remove after it succeeded: the product folder of the
    // uninstalled component, worked out before the action list deletes its registry key
    // (the folder of its AppInstallPath, else the uninstall folder joined with its
    // name). Empty when there is none.
    std::wstring ProductFolderToRemove() const { return m_installScript.ProductFolderToRemove(); }

private:
    void InstallThreadProc();
    void UninstallThreadProc();
    void RunWorker(SetupStatus first, void (SetupManager::*body)());
    void Emit(Json::Value message);
    // Asks a question and waits for its answer, a message of type answerType; nullopt
    // when a cancel ended the wait instead. cancellable: a cancel ends the wait.
    std::optional<Json::Value> Ask(Json::Value question, bool cancellable, const std::string& answerType);
    // Stores an answer for the worker when it answers the open question; drops it otherwise.
    void TakeAnswer(const std::string& type, const Json::Value& message);
    // The worker's use of an answer, after it has taken the gate.
    void ApplyInstallAnswer(const Json::Value& answer);
    void ApplyUninstallAnswer(const Json::Value& answer);
    bool RunActionList(const std::string& kind);
    bool UnpackWait();  // false: the body did not arrive in time
    void StartExitTimer();

    BussSignalPtr m_signal;
    InstallScript m_installScript;
    std::shared_ptr<boost::thread> m_worker;
    std::mutex m_workerLock;
    std::condition_variable m_workerDoneCv;
    bool m_workerDone = false;
    std::atomic<SetupStatus> m_status{install_error};
    std::atomic<SetupStatus> m_previousStatus{install_error};
    std::shared_ptr<WaitGate> m_gate;
    std::atomic<bool> m_waiting{false};
    bool m_uninstall = false;
    bool m_nosc = false;
    bool m_silent = false;
    // The open question's answer type (empty: none open) and the answer taken for it;
    // written by whichever thread answers, read by the worker.
    std::mutex m_answerLock;
    std::string m_expectedAnswer;
    Json::Value m_answer;
    std::string m_runningAnswer;
    std::string m_answerAction;
    std::string m_script;
    std::wstring m_runSuffix;
    ActionListRunner m_runActions;
    std::chrono::milliseconds m_exitDelay{3000};
    ExitFunction m_exitProcess;
    std::chrono::milliseconds m_unpackPoll{100};
    std::chrono::milliseconds m_unpackWaitLimit;
    std::vector<InstallJournal::File> m_notPutBack;
};
