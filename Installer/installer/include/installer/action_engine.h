// The action engine's base: the walk over the run list's action lists, the action
// table, progress and cancellation points. The install and uninstall classes
// (installer_actions.h, uninstaller_actions.h) register their handlers in this table.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "installer/install_tools.h"
#include "installer/setup_manager.h"
#include "sys/registry.h"

using ActionHandler = std::function<bool(const std::shared_ptr<ScriptAction>& action, std::wstring& out)>;

class iInstaller : public InstallTools {
public:
    explicit iInstaller(std::shared_ptr<SetupManager> controller);
    virtual ~iInstaller();

    // Runs the whole run list once and stops at an action without a handler or a
    // handler that fails. Steps that failed inside an install action (a file that was
    // not copied, a folder that was not made) are remembered. The result is false when
    // the walk stopped or anything was remembered. A cancel leaves it by
    // boost::thread_interrupted.
    bool ProcessList();
    bool RunAction(const std::string& name, std::wstring& out, const std::shared_ptr<ScriptAction>& action);
    void RegisterAction(const std::string& name, ActionHandler handler);
    bool HasAction(const std::string& name) const { return m_actions.count(name) != 0; }

protected:
    // Called once the walk has ended (not when a cancel interrupted it).
    virtual void ListEnded(bool succeeded) { (void)succeeded; }
    // The component whose actions are being walked.
    const _SetupList& CurrentComponent() const;
    // A step of the current action failed in a way that leaves the product broken: what
    // it worked on (a folder, a file) and the system's error number, when known (0: none).
    void RememberFailure(const std::wstring& what = std::wstring(), unsigned long error = 0);
    // The first failed step of the last walk in a few words for the person: the action
    // with what it worked on, and the system's reason when known; empty when none failed.
    const std::wstring& FailedStep() const { return m_failedStep; }

    std::vector<SetupListPtr> m_components;
    std::shared_ptr<SetupManager> m_controller;
    std::map<std::string, ActionHandler> m_actions;
    int m_component = 0;
    int m_action = 0;

private:
    bool Walk();

    bool m_failed = false;
    std::wstring m_failedStep;
    std::wstring m_failedWhat;
    unsigned long m_failedError = 0;
};

// The engine for the Windows version: kind "uninstall" gives an uninstaller,
// anything else an installer; Windows 6.0 to 6.2 get the Win7 classes, every other
// version the XP ones.
std::shared_ptr<iInstaller> CreateInstaller(const std::string& kind, std::shared_ptr<SetupManager> controller);

namespace setup {

// Text of an action's key as wide text (absent or not text: empty).
std::wstring ActionText(const ScriptAction& action, const char* key);
// The registry root a "CLASS" text names exactly ("HKLM", ...); null for any other.
sys::HKEY RegistryRootFromClass(const std::wstring& className);
// True when a path climbs through a ".." component.
bool ClimbsOut(const std::wstring& path);
// The first component of a path that climbs (".." and, as Windows drops trailing dots
// and blanks, "...", ".. " and the like); empty when none does.
std::wstring ClimbingStep(const std::wstring& path);
// True when the path, mapped to the host (".." folded, links followed), lies below the
// root of the drive it names, that drive's folder exists, and its link in the prefix
// does not stand for the host's root (Z: by default): C: and any further drive mapped
// to an existing folder. Scripts are files beside setup.exe or in the program folder,
// and a replaced one must not write or delete the host's own files; a target elsewhere
// (also one whose name the file layer refuses) is refused with the trace
// "<tag> refused, not on a drive the product may use:<path> (<why>)".
bool TargetOnWritableDrive(const std::wstring& path, const std::string& tag);
// Why TargetOnWritableDrive refuses a path, in a few words ("its drive is not mapped",
// ...); empty when it accepts it.
std::string WhyNotOnWritableDrive(const std::wstring& path);
// Opens or creates a key for a registry action; null (with the trace
// tracePrefix + " RegCreateKeyEx :<error>,key=<action>") when it can be neither.
sys::HKEY CreateActionKey(const ScriptAction& action, const std::wstring& className, const std::wstring& key,
                          const std::string& tracePrefix);
// Sets a text value and closes the key; a failure is traced with the given text.
void SetActionValue(sys::HKEY key, const std::wstring& name, const std::wstring& value, const ScriptAction& action,
                    const std::string& failureTrace);
// Whether a "createlog" action writes its file: its "KEY" under the root its "CLASS"
// names holds the value "EnvMode" with the text "1".
bool LogFileWanted(const ScriptAction& action);
// The system's message for an error number, for trace lines.
std::string SystemMessage(unsigned long error);

}  // namespace setup
