// The controller of one install or uninstall run: its status machine on a worker
// thread, the questions it asks the user interface through the wait gate, the script
// and its checks, the run list; and the context the action engine reads.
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
#include <vector>

#include "installer/buss.h"

using ScriptAction = Json::Value;

struct _InstallParameter {
    bool desktop = true;
    bool quick = true;
    std::string currentPath;    // the setup program's folder ($CURRENTPATH$)
    std::string serviceFolder;  // install folder of the service component
    std::string installPath;    // the chosen install folder
};

struct _UninstallParameter {
    bool deleteall = false;
    bool deleteservice = false;
    Json::Value reason;
    std::string serviceFolder;
    std::string productFolder;
};

// One component of a script.
struct _SetupList {
    bool enabled = true;
    bool noShortcut = false;
    std::int32_t order = 0;
    std::string id;
    std::string version;
    std::string name;
    std::string installDir;
    std::string regkey;
    std::string mutex;
    std::vector<std::shared_ptr<ScriptAction>> actions;
    std::vector<std::shared_ptr<Json::Value>> runlist;
};
using SetupListPtr = std::shared_ptr<_SetupList>;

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
    void SetCurrentPath(const std::string& utf8) { m_installOptions->currentPath = utf8; }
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
    // True when an uninstall finds the product: its key names an install folder, or its
    // main program lies in the folder the uninstall would remove when the key is gone
    // (the folder beside the setup program's own).
    bool FindsInstalledProduct() const;
    // How many files and folders the install actions of these components make inside a
    // folder that are not there yet: the folders of "mkdir" with their missing parents,
    // the targets of "copyfile" (each file of a folder copy) and "aesencode", the file of
    // "createlog". The folder check is given it.
    static std::uint64_t EntriesMadeInside(const std::vector<SetupListPtr>& components, const std::wstring& folder,
                                           const std::wstring& currentPath);
    bool CheckRunningComponents(std::string& answer, bool install);
    void WaitForPath();
    void CheckChannelID();
    void WaitForRunNow();
    void RunComponentRunlist(const _SetupList& component);

    // Context of the action engine.
    const std::string& Mode() const { return m_mode; }
    bool IsUninstall() const { return m_uninstall; }
    bool Nosc() const { return m_nosc; }
    bool Silent() const { return m_silent; }
    const std::vector<SetupListPtr>& RunList() const { return m_runList; }
    const std::vector<SetupListPtr>& AllComponents() const { return m_allComponents; }
    const std::shared_ptr<_InstallParameter>& InstallOptions() const { return m_installOptions; }
    const std::shared_ptr<_UninstallParameter>& UninstallOptions() const { return m_uninstallOptions; }
    SetupStatus Status() const { return m_status; }
    const std::wstring& RunSuffix() const { return m_runSuffix; }

    // The folder an uninstall may remove after it succeeded: the product folder of the
    // uninstalled component, worked out before the action list deletes its registry key
    // (the folder of its AppInstallPath, else the uninstall folder joined with its
    // name). Empty when there is none.
    std::wstring ProductFolderToRemove() const;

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
    void RememberProductFolder();
    // False (traced, and said on stderr) when a run-list folder is one the file actions
    // would refuse.
    bool RunFoldersUsable() const;
    static void ParseComponents(const Json::Value& root, bool install, SetupManager& self);

    BussSignalPtr m_signal;
    std::string m_mode;
    std::shared_ptr<_InstallParameter> m_installOptions;
    std::shared_ptr<_UninstallParameter> m_uninstallOptions;
    std::vector<SetupListPtr> m_runList;
    std::vector<SetupListPtr> m_allComponents;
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
    std::wstring m_productFolderToRemove;
    // The dir switch's folder when the check refused it: the folder, the check's key and why.
    struct DirRefusal {
        std::wstring folder;
        std::wstring key;
        std::string why;
    };
    std::optional<DirRefusal> m_dirRefusal;
    ActionListRunner m_runActions;
    std::chrono::milliseconds m_exitDelay{3000};
    ExitFunction m_exitProcess;
    std::chrono::milliseconds m_unpackPoll{100};
    std::chrono::milliseconds m_unpackWaitLimit;
};

// -1, 0 or 1; a version that has not exactly four dotted parts is the smaller.
int CompareVersion(const std::string& a, const std::string& b);

// The text that stands for "no channel" (a setting; its default is a fixed marker).
std::wstring NoChannelMarker();
