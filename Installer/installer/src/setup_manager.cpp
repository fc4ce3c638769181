// The controller: command slot, wait gate, status machines, the questions it asks
// and progress.
#include "installer/setup_manager.h"

#include <cstdlib>

#include <thread>

#include "installer/action_engine.h"
#include "installer/run_list.h"
#include "installer/setup_platform.h"
#include "installer/setup_settings.h"
#include "setupbase/code_change.h"
#include "setupbase/file_system.h"
#include "setupbase/json_read.h"
#include "setupbase/log_bridge.h"
#include "sys/file.h"

// ---- wait gate -------------------------------------------------------------------

void WaitGate::Take() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_cv.wait(lock, [this] { return m_free; });
    m_free = false;
}

bool WaitGate::TakeUnlessCancelled() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_cv.wait(lock, [this] { return m_free || m_cancelled; });
    if (m_cancelled) {
        // The cancel has done its work on this wait: later questions wait for their answers.
        m_cancelled = false;
        return false;
    }
    m_free = false;
    return true;
}

void WaitGate::Release() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_free = true;  // one slot: never more than one
    }
    m_cv.notify_all();
}

void WaitGate::Cancel() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_cancelled = true;
    }
    m_cv.notify_all();
}

// ---- controller --------------------------------------------------------------------

namespace {
std::wstring W(const std::string& utf8) { return CCodeChange::UTF8toUTF16(utf8); }
std::string U(const std::wstring& wide) { return CCodeChange::UTF16toUTF8(wide); }

std::chrono::milliseconds DefaultUnpackWaitLimit() {
    long long seconds = 600;
    if (const char* value = std::getenv("CORVALO_SETUP_UNPACK_WAIT_SECONDS"); value != nullptr && *value != '\0') {
        char* end = nullptr;
        const long long parsed = std::strtoll(value, &end, 10);
        if (*end == '\0' && parsed > 0 && parsed <= 7 * 24 * 3600) seconds = parsed;
    }
    return std::chrono::seconds(seconds);
}
}  // namespace

SetupManager::SetupManager()
    : m_signal(std::make_shared<BussSignal>()),
      m_gate(std::make_shared<WaitGate>()),
      m_exitProcess([](int code) { setup::platform::ExitProcess(code); }),
      m_unpackWaitLimit(DefaultUnpackWaitLimit()) {
    m_runActions = [](const std::string& kind, const std::shared_ptr<SetupManager>& self) {
        std::shared_ptr<iInstaller> engine = CreateInstaller(kind, self);
        return engine && engine->ProcessList();
    };
}

SetupManager::~SetupManager() {
    // The worker holds the controller, so it has ended (or this runs on it).
    if (m_worker && m_worker->joinable()) m_worker->detach();
}

void SetupManager::SetExitTimer(std::chrono::milliseconds delay, ExitFunction exitProcess) {
    m_exitDelay = delay;
    m_exitProcess = std::move(exitProcess);
}

void SetupManager::ConnectCommandSlot(const BussSignalPtr& uiSignal) {
    if (!uiSignal) return;
    // The slot tracks the controller: once it is gone, nothing reaches it any more.
    std::weak_ptr<SetupManager> weak = weak_from_this();
    BussSignal::slot_type slot([this](BussMessagePtr m) { OnUICommand(std::move(m)); });
    if (!weak.expired()) slot.track_foreign(weak);
    uiSignal->connect(slot);
}

void SetupManager::Emit(Json::Value message) { (*m_signal)(MakeBussMessage(std::move(message))); }

void SetupManager::OnUICommand(BussMessagePtr message) {
    if (!message) return;
    const Json::Value& m = *message;
    const std::string type = setup::JsonText(m, "type");
    const bool started = [this] {
        std::lock_guard<std::mutex> guard(m_workerLock);
        return m_worker != nullptr;
    }();
    if ((type == "startinstall" || type == "startuninstall") && started) return;  // one run only
    if (type == "startinstall") {
        m_uninstall = false;
        m_nosc = setup::JsonFlag(m, "nosc");
        m_silent = setup::JsonFlag(m, "silent");
        StartInstallThread();
    } else if (type == "startuninstall") {
        m_uninstall = true;
        m_silent = setup::JsonFlag(m, "silent");
        m_nosc = setup::JsonFlag(m, "nosc");
        StartUninstallThread();
    } else if (type == "cancel") {
        CancelRun();  // accepted at any time
    } else if (type == "stopservice" || type == "versioncheck" || type == "runnow" || type == "installparameter" ||
               type == "uninstallparameter") {
        TakeAnswer(type, m);
    }
    // "installcontrol" and anything else steer nothing.
}

void SetupManager::TakeAnswer(const std::string& type, const Json::Value& message) {
    {
        std::lock_guard<std::mutex> guard(m_answerLock);
        // An answer counts only for the question that is open (from before its emit until
        // the worker has it); anything else would change what the worker reads.
        if (m_expectedAnswer.empty() || type != m_expectedAnswer) {
            setup::Trace("Dorrin.exe=>SetupManager dropped \"" + type + "\": it answers no open question");
            return;
        }
        m_answer = message;
        m_expectedAnswer.clear();  // one answer per question
    }
    m_gate->Release();
}

void SetupManager::ApplyInstallAnswer(const Json::Value& m) {
    m_answerAction = setup::JsonText(m, "action");
    if (m_answerAction == "cancel") return;
    m_installScript.ApplyInstallAnswer(m);
}

void SetupManager::ApplyUninstallAnswer(const Json::Value& m) {
    m_answerAction = setup::JsonText(m, "action");
    if (m_answerAction == "cancel") return;
    m_installScript.ApplyUninstallAnswer(m);
}

void SetupManager::StartInstallThread() { RunWorker(install_start, &SetupManager::InstallThreadProc); }

void SetupManager::StartUninstallThread() { RunWorker(uninstall_start, &SetupManager::UninstallThreadProc); }

void SetupManager::RunWorker(SetupStatus first, void (SetupManager::*body)()) {
    std::lock_guard<std::mutex> guard(m_workerLock);
    if (m_worker) return;  // one run per controller: a second start message changes nothing
    m_status = first;
    std::shared_ptr<SetupManager> self = shared_from_this();
    // The thread object (held by the controller) keeps this function object until it is
    // joined or the controller goes, so the function lets go of the controller itself
    // when the run is over; otherwise the two would keep each other alive.
    m_worker = std::make_shared<boost::thread>([self, body]() mutable {
        try {
            (self.get()->*body)();
        } catch (const boost::thread_interrupted&) {
            // cancelled: the run ends with no further status change
        } catch (const std::exception& e) {
            setup::Trace(std::string("Dorrin.exe=>SetupManager worker failed: ") + e.what());
            self->ChangeStatus(self->m_uninstall ? uninstall_error : install_error);
        }
        {
            std::lock_guard<std::mutex> done(self->m_workerLock);
            self->m_workerDone = true;
        }
        self->m_workerDoneCv.notify_all();
        self.reset();
    });
}

bool SetupManager::JoinWorker(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_workerLock);
    if (!m_worker) return true;
    if (!m_workerDoneCv.wait_for(lock, timeout, [this] { return m_workerDone; })) return false;
    std::shared_ptr<boost::thread> worker = m_worker;
    lock.unlock();
    if (worker->joinable() && worker->get_id() != boost::this_thread::get_id()) worker->join();
    return true;
}

void SetupManager::CancelRun() {
    // The gate keeps the cancel until it has ended one wait, so a question being asked
    // right now (its wait not yet begun) is released too; the interruption ends the run
    // at its next point.
    m_gate->Cancel();
    std::shared_ptr<boost::thread> worker;
    {
        std::lock_guard<std::mutex> guard(m_workerLock);
        worker = m_worker;
    }
    if (worker) worker->interrupt();
}

std::optional<Json::Value> SetupManager::Ask(Json::Value question, bool cancellable, const std::string& answerType) {
    if (cancellable) {
        m_waiting = true;
        if (!m_gate->TakeUnlessCancelled()) {
            m_waiting = false;
            return std::nullopt;
        }
    } else {
        m_gate->Take();
    }
    {
        // Open before the emit: the silent interface answers during it, on this thread.
        std::lock_guard<std::mutex> guard(m_answerLock);
        m_expectedAnswer = answerType;
        m_answer = Json::Value();
    }
    Emit(std::move(question));
    // An answer given during the emit has released the gate already, so this does not
    // block.
    if (cancellable) {
        m_gate->TakeUnlessCancelled();
    } else {
        m_gate->Take();
    }
    m_gate->Release();
    m_waiting = false;
    std::lock_guard<std::mutex> guard(m_answerLock);
    // Answered when the question was closed by its answer; a cancel leaves it open.
    const bool answered = m_expectedAnswer.empty();
    m_expectedAnswer.clear();
    if (!answered) return std::nullopt;
    return std::move(m_answer);
}

std::string SetupManager::StatusName(SetupStatus status) {
    static const char* const names[] = {"install_error",         "install_start",      "install_setlanguage",
                                        "install_checkopen",     "install_check",      "install_wait",
                                        "install_uninstall",     "install_setupmutex", "install_processlist",
                                        "install_runlist",       "install_success",    "install_interrupt",
                                        "uninstall_error",       "uninstall_start",    "uninstall_setlanguage",
                                        "uninstall_checkopen",   "uninstall_check",    "uninstall_wait",
                                        "uninstall_processlist", "uninstall_success",  "uninstall_interrupt"};
    int index = static_cast<int>(status);
    return index >= 0 && index <= 20 ? names[index] : std::string();
}

void SetupManager::ChangeStatus(SetupStatus status) {
    m_previousStatus = m_status.load();
    m_status = status;
    Json::Value message(Json::objectValue);
    message["type"] = "changestatus";
    message["old"] = StatusName(m_previousStatus);
    message["new"] = StatusName(status);
    if (status == uninstall_success) message["deleteservice"] = SetupSettings::Get().serviceFound;
    Emit(std::move(message));
}

void SetupManager::ReportProgress(unsigned percent, const ScriptAction& action) {
    using setup::JsonText;
    Json::Value message(Json::objectValue);
    message["type"] = "processlist";
    message["progress"] = static_cast<Json::UInt>(percent);
    const std::string name = JsonText(action, "action");
    std::string detail;
    bool hasDetail = true;
    if (name == "mkdir")
        detail = "mkdir:" + JsonText(action, "dirname");
    else if (name == "copyfile")
        detail = "copy:" + JsonText(action, "src") + " -> " + JsonText(action, "dst");
    else if (name == "writereg")
        detail = "writereg:" + JsonText(action, "CLASS") + " " + JsonText(action, "KEY") + " " +
                 JsonText(action, "SUBKEY") + " " + JsonText(action, "value");
    else if (name == "desktop")
        detail = "createdesktop:" + JsonText(action, "name");
    else if (name == "quickstart")
        detail = "create taskbar:" + JsonText(action, "name");
    else if (name == "menu")
        detail = "create startmenu:" + JsonText(action, "path");
    else if (name == "killprocess")
        detail = "killexe:" + JsonText(action, "path");
    else if (name == "delregvalue")
        detail =
            "del reg value:" + JsonText(action, "CLASS") + JsonText(action, "KEY") + " " + JsonText(action, "SUBKEY");
    else if (name == "delregkey")
        detail = "del reg key:" + JsonText(action, "CLASS") + " " + JsonText(action, "KEY");
    else if (name == "delfile")
        detail = "del file:" + JsonText(action, "path");
    else if (name == "deldir")
        detail = "del dir:" + JsonText(action, "path");
    else
        hasDetail = false;
    if (hasDetail) message["detail"] = detail;
    Emit(std::move(message));
}

void SetupManager::SendLanguage() {
    Json::Value message(Json::objectValue);
    message["type"] = "setlanguage";
    message["lan"] = CCodeChange::UTF16toUTF8(SetupSettings::Get().language);
    Emit(std::move(message));
}

bool SetupManager::RunActionList(const std::string& kind) {
    // COM needs no set-up here; the engine runs on this worker thread.
    return m_runActions ? m_runActions(kind, shared_from_this()) : false;
}

void SetupManager::InstallThreadProc() {
    for (;;) {
        boost::this_thread::interruption_point();
        switch (m_status.load()) {
            case install_start:
                ChangeStatus(LoadInstallScript() ? install_setlanguage : install_error);
                break;
            case install_setlanguage:
                if (!m_silent) SendLanguage();
                ChangeStatus(install_checkopen);
                break;
            case install_checkopen:
                CheckVersion();
                ChangeStatus(install_check);
                break;
            case install_check: {
                std::string answer;
                if (CheckRunningComponents(answer, true))
                    ChangeStatus(install_wait);
                else if (answer == "cancel")
                    ChangeStatus(install_error);
                break;  // "retry": check again
            }
            case install_wait:
                WaitForPath();
                break;
            case install_uninstall:
                ChangeStatus(install_setupmutex);
                break;
            case install_setupmutex:
                ChangeStatus(UnpackWait() ? install_processlist : install_error);
                break;
            case install_processlist:
                if (RunActionList("install")) {
                    CheckChannelID();
                    ChangeStatus(install_runlist);
                } else {
                    ChangeStatus(install_error);
                }
                break;
            case install_runlist:
                setup::platform::ShChangeNotify(setup::platform::SHCNE_ASSOCCHANGED, L"");
                WaitForRunNow();
                ChangeStatus(install_success);
                break;
            default:
                return;  // install_error, install_success
        }
    }
}

void SetupManager::UninstallThreadProc() {
    for (;;) {
        boost::this_thread::interruption_point();
        switch (m_status.load()) {
            case uninstall_start:
                ChangeStatus(LoadUninstallScript() ? uninstall_setlanguage : uninstall_error);
                break;
            case uninstall_setlanguage:
                if (!m_silent) SendLanguage();
                ChangeStatus(uninstall_check);
                break;
            case uninstall_check:
                UninstallCheckOpen();
                // With nothing installed there is nothing to remove, and the setup program
                // the person started (an install image's, after a mistyped switch) must
                // not delete itself: the run ends as a failed uninstall, which keeps it.
                if (!FindsInstalledProduct()) {
                    setup::Trace(std::string("Dorrin.exe=>SetupManager::UninstallThreadProc nothing is installed"));
                    setup::TellUser(std::string(
                        "nothing to uninstall: Corvalo is not installed (to install it, start setup.exe with "
                        "-install); setup.exe stays where it is"));
                    ChangeStatus(uninstall_error);
                    break;
                }
                ChangeStatus(uninstall_checkopen);
                break;
            case uninstall_checkopen: {
                std::string answer;
                if (CheckRunningComponents(answer, false)) {
                    ChangeStatus(uninstall_wait);
                } else if (answer == "cancel") {
                    ChangeStatus(uninstall_error);
                } else if (answer == "continue") {
                    Json::Value show(Json::objectValue);
                    show["type"] = "showmainwin";
                    Emit(std::move(show));
                    ChangeStatus(uninstall_processlist);
                }
                break;
            }
            case uninstall_wait: {
                Json::Value question(Json::objectValue);
                question["type"] = "waitforuninstall";
                if (std::optional<Json::Value> answer = Ask(std::move(question), true, "uninstallparameter"))
                    ApplyUninstallAnswer(*answer);
                ChangeStatus(m_answerAction == "cancel" ? uninstall_error : uninstall_processlist);
                break;
            }
            case uninstall_processlist:
                // The product key goes with the action list: find the folder to remove first.
                m_installScript.RememberProductFolder();
                // An uninstall reaches success whatever its list returned; each failed step has
                // written its own trace.
                if (!RunActionList("uninstall"))
                    setup::Trace(
                        std::string("Dorrin.exe=>SetupManager::UninstallThreadProc action list stopped early"));
                setup::platform::ShChangeNotify(setup::platform::SHCNE_ASSOCCHANGED, L"");
                if (m_silent) StartExitTimer();
                ChangeStatus(uninstall_success);
                break;
            default:
                return;  // uninstall_error, uninstall_success
        }
    }
}

// ---- script and checks: the script part decides, the controller asks --------------

bool SetupManager::LoadInstallScript() { return m_installScript.Load(m_script, true); }

bool SetupManager::LoadUninstallScript() { return m_installScript.Load(m_script, false); }

bool SetupManager::CheckVersion() {
    m_installScript.CheckVersion(m_silent);
    return true;
}

void SetupManager::UninstallCheckOpen() { m_installScript.UninstallCheckOpen(); }

void SetupManager::CheckChannelID() { InstallScript::CheckChannelID(); }

bool SetupManager::CheckRunningComponents(std::string& answer, bool install) {
    const InstallScript::Running running = m_installScript.FindRunningComponents(install);
    if (running.ids.empty()) return true;

    Json::Value question(Json::objectValue);
    question["type"] = "waitforstopservice";
    if (std::optional<Json::Value> reply = Ask(std::move(question), false, "stopservice"))
        m_runningAnswer = setup::JsonText(*reply, "stop");
    if (m_runningAnswer == "retry" || m_runningAnswer == "cancel") {
        answer = m_runningAnswer;
        return false;
    }
    answer = "continue";
    InstallScript::QuitRunningComponents(running);
    return install;
}

void SetupManager::WaitForPath() {
    if (SetupSettings::Get().skipselect) {
        // The existing installation's folder is not asked for, but it is refused all the same.
        if (!m_installScript.RunFoldersUsable()) {
            ChangeStatus(install_error);
            return;
        }
        Json::Value skip(Json::objectValue);
        skip["type"] = "waitforpath";
        skip["action"] = "skip";
        Emit(std::move(skip));
        ChangeStatus(install_uninstall);
        return;
    }
    if (!m_silent) {
        for (const SetupListPtr& c : RunList()) {
            if (c->name == "Service" || c->installDir.empty()) continue;
            Json::Value path(Json::objectValue);
            path["type"] = "setinstallpath";
            path["path"] = c->installDir;
            Emit(std::move(path));
        }
        Json::Value ask(Json::objectValue);
        ask["type"] = "waitforpath";
        ask["action"] = "ask";
        if (std::optional<Json::Value> answer = Ask(std::move(ask), true, "installparameter"))
            ApplyInstallAnswer(*answer);
    }
    for (;;) {
        if (m_answerAction == "cancel") {
            ChangeStatus(install_error);
            return;
        }
        const std::wstring folder = W(InstallOptions()->installPath);
        std::wstring key;
        std::string why;
        if (m_installScript.CheckProductFolder(key, why)) {
            ChangeStatus(m_installScript.RunFoldersUsable() ? install_uninstall : install_error);
            return;
        }
        // A silent run has nobody to choose again: its answer ends the run.
        if (m_silent)
            setup::TellUser(L"the folder " + folder + L" cannot take the product (" +
                            (key.empty() ? std::wstring(L"no answer") : key) + L": " + W(why) +
                            L"); nothing was installed");
        Json::Value invalid(Json::objectValue);
        invalid["type"] = "waitforpath";
        invalid["action"] = "invalid";
        invalid["error"] = U(key);
        if (std::optional<Json::Value> answer = Ask(std::move(invalid), true, "installparameter"))
            ApplyInstallAnswer(*answer);
    }
}

void SetupManager::WaitForRunNow() {
    Json::Value question(Json::objectValue);
    question["type"] = "waitforrunnow";
    Ask(std::move(question), true, "runnow");  // the run list runs whatever the answer
    if (!SetupSettings::Get().nostart) m_runSuffix = L" /setup";
    for (const SetupListPtr& component : RunList()) RunComponentRunlist(*component);
}

void SetupManager::RunComponentRunlist(const _SetupList& component) {
    StartRunList(component, InstallOptions()->serviceFolder, m_runSuffix);
}

bool SetupManager::UnpackWait() {
    std::wstring module = setup::GetModulePath();
    std::wstring marker =
        module.substr(0, module.rfind(L'\\') == std::wstring::npos ? 0 : module.rfind(L'\\')) + L"\\finish.bin";
    setup::Trace(std::string("Dorrin.exe=>Judge body decompression is completed"));
    // A body that never arrives must not hold the run for ever: nobody can cancel a silent
    // run, and the pages forbid closing once the install has begun.
    const auto giveUp = std::chrono::steady_clock::now() + m_unpackWaitLimit;
    while (!sys::PathExists(marker)) {
        if (std::chrono::steady_clock::now() >= giveUp) {
            setup::Trace("Dorrin.exe=>Body unzip not completed after " + std::to_string(m_unpackWaitLimit.count()) +
                         " ms, install failed");
            return false;
        }
        boost::this_thread::sleep_for(boost::chrono::milliseconds(m_unpackPoll.count()));
    }
    setup::Trace(std::string("Dorrin.exe=>Body unzip"));
    return true;
}

void SetupManager::StartExitTimer() {
    std::chrono::milliseconds delay = m_exitDelay;
    ExitFunction exitProcess = m_exitProcess;
    std::thread([delay, exitProcess] {
        std::this_thread::sleep_for(delay);
        if (exitProcess) exitProcess(0);
    }).detach();
}
