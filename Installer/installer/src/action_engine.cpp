/*
 * Runs a component list's script actions through handlers looked up by name, and provides the
 * registry, drive and path helpers those handlers share. ProcessList calls Walk, which visits each
 * component's actions in order, applies the install-only skip rules, runs the handler through
 * RunAction and reports progress to the controller after each action that ran. A handler that
 * returns true can still have recorded a failure with RememberFailure, and Walk checks for that
 * after the handler returns. ListEnded then gets the outcome. CreateInstaller chooses the XP or
 * Windows 7 variant of the install or uninstall side from the Windows version.
 */
#include "installer/action_engine.h"

#include <boost/thread/thread.hpp>
#include <cstring>
#include <filesystem>
#include <optional>

#include "installer/installer_actions.h"
#include "installer/setup_settings.h"
#include "installer/uninstaller_actions.h"
#include "setupbase/code_change.h"
#include "setupbase/json_read.h"
#include "setupbase/log_bridge.h"
#include "sys/facts.h"
#include "sys/path.h"
#include "sys/text.h"

// The component list is copied from the controller's run list at construction. A null controller
// gives an empty list, and Walk then returns true without touching the controller.
iInstaller::iInstaller(std::shared_ptr<SetupManager> controller)
    : m_components(controller ? controller->RunList() : std::vector<SetupListPtr>()),
      m_controller(std::move(controller)) {}

iInstaller::~iInstaller() = default;

void iInstaller::RegisterAction(const std::string& name, ActionHandler handler) {
    // Registering a name a second time replaces the earlier handler.
    m_actions[name] = std::move(handler);
}

bool iInstaller::RunAction(const std::string& name, std::wstring& out, const std::shared_ptr<ScriptAction>& action) {
    // An unregistered name returns false with out untouched, and Walk reports that as an action
    // this setup does not know.
    auto it = m_actions.find(name);
    if (it == m_actions.end()) return false;
    return it->second(action, out);
}

const _SetupList& iInstaller::CurrentComponent() const {
    // An index outside the list yields a shared default-constructed component instead of reading
    // out of bounds.
    static const _SetupList none;
    if (m_component < 0 || static_cast<std::size_t>(m_component) >= m_components.size()) return none;
    return *m_components[static_cast<std::size_t>(m_component)];
}

void iInstaller::RememberFailure(const std::wstring& what, unsigned long error) {
    // Only the first failure's description and error code are kept, so the walk's message names
    // the first cause. Later calls only keep the failed flag set.
    if (!m_failed) {
        m_failedWhat = what;
        m_failedError = error;
    }
    m_failed = true;
}

bool iInstaller::ProcessList() {
    // A cancel leaves by its interruption: the step under way is finished and stays.
    const bool succeeded = Walk();
    // ListEnded runs only when Walk returns. An interruption thrown at one of Walk's interruption
    // points leaves through here without calling it.
    ListEnded(succeeded);
    return succeeded;
}

bool iInstaller::Walk() {
    // Starting at action -1 lets the first advance step land on action 0 of component 0. The
    // failure fields are cleared so a walk never reports an earlier one.
    m_component = 0;
    m_action = -1;
    m_failed = false;
    m_failedStep.clear();
    m_failedWhat.clear();
    m_failedError = 0;
    boost::this_thread::interruption_point();
    // An empty list succeeds with no progress report and no call to the controller.
    if (m_components.empty()) return true;
    const bool install = !m_controller->IsUninstall();
    const bool nosc = SetupSettings::Get().nosc;
    std::shared_ptr<ScriptAction> last;
    const auto n = static_cast<unsigned>(m_components.size());
    for (;;) {
        // Advance to the next action.
        auto& current = m_components[static_cast<std::size_t>(m_component)]->actions;
        // When the current component's actions run out, components with no actions are passed
        // over. The loop ends once no later component has any.
        if (m_action + 1 < static_cast<int>(current.size())) {
            ++m_action;
        } else {
            int next = m_component + 1;
            while (next < static_cast<int>(n) && m_components[static_cast<std::size_t>(next)]->actions.empty()) ++next;
            if (next >= static_cast<int>(n)) break;
            m_component = next;
            m_action = 0;
        }
        const _SetupList& component = *m_components[static_cast<std::size_t>(m_component)];
        const std::shared_ptr<ScriptAction>& action = component.actions[static_cast<std::size_t>(m_action)];
        const std::string name = setup::JsonText(*action, "action");
        bool skip = false;
        if (install) {
            // The skip rules apply only to installs. The nosc setting or the component's
            // noShortcut flag skips the three shortcut actions. Any action not skipped that way is
            // skipped when its "disable_mode" array holds a string equal to the controller's mode,
            // and non-string entries are ignored.
            bool shortcut = name == "desktop" || name == "quickstart" || name == "menu";
            if (shortcut && nosc) {
                skip = true;
            } else if (shortcut && component.noShortcut) {
                setup::Trace(std::wstring(L"Dorrin.exe=>iInstaller::ProcessList bNoShortCut is true"));
                skip = true;
            } else {
                const Json::Value& disabled = setup::Member(*action, "disable_mode");
                if (disabled.isArray())
                    for (const Json::Value& mode : disabled)
                        if (mode.isString() && mode.asString() == m_controller->Mode()) skip = true;
            }
        }
        if (!skip) {
            std::wstring out;
            // This is checked before running the action so that a false result can be told apart
            // as an unknown action or a failed one.
            const bool known = HasAction(name);
            bool ok = RunAction(name, out, action);
            const auto i = static_cast<unsigned>(m_component), j = static_cast<unsigned>(m_action);
            const auto m = static_cast<unsigned>(component.actions.size());
            // Progress runs from 30 to under 100 and is reported even for an action that failed.
            // For example, with 2 components, component 1 having 4 actions and j = 2: 30 + 70/2 +
            // (140/2)/4 = 30 + 35 + 17 = 82, using integer division.
            unsigned progress = 30 + (i * 70) / n + ((j * 70) / n) / m;
            m_controller->ReportProgress(progress, *action);
            // The last action that ran is kept so the final 99 report can name it. Skipped actions
            // are never reported.
            last = action;
            if (!ok) {
                if (!known) setup::Trace("Dorrin.exe=>iInstaller::ProcessList unknown action:" + name);
                m_failedStep = known ? L"the action \"" + sys::Utf8ToWide(name) + L"\", which failed"
                                     : L"the action \"" + sys::Utf8ToWide(name) + L"\", which this setup does not know";
                return false;  // the actions after it do not run; what was done stays
            }
            // This catches a failure recorded by a handler that still returned true.
            if (m_failed) {
                m_failedStep = L"\"" + sys::Utf8ToWide(name) + L"\"";
                if (!m_failedWhat.empty()) m_failedStep += L" " + m_failedWhat;
                if (m_failedError != 0)
                    m_failedStep += L" (" + sys::Utf8ToWide(setup::SystemMessage(m_failedError)) + L")";
                // A file the product needs is missing (a full disk, a refused folder): the
                // keys, links and associations after it would describe an install that is
                // not there, so the walk stops here as for an unknown action.
                setup::Trace("Dorrin.exe=>iInstaller::ProcessList stopped at the failed file action:" + name);
                return false;
            }
        }
        // A cancel takes effect only between actions, so the action that just ran is complete.
        boost::this_thread::interruption_point();
    }
    // When every action was skipped, no 99 is reported.
    if (last) m_controller->ReportProgress(99, *last);
    return true;
}

std::shared_ptr<iInstaller> CreateInstaller(const std::string& kind, std::shared_ptr<SetupManager> controller) {
    // Versions 5.0 to 5.2 map to XP and 6.0 to 6.2 map to Windows 7. Any other version, 6.3 or
    // 10.0 for example, falls through to the XP variants. Any kind other than "uninstall" gets the
    // install side.
    const sys::WindowsVersion version = sys::GetVersionEx();
    std::string name = "unknow";
    if (version.major == 5 && version.minor <= 2) name = "xp";
    if (version.major == 6 && version.minor <= 2) name = "win7";
    const bool win7 = name == "win7";
    if (kind == "uninstall") {
        if (win7) return std::make_shared<UninstallerForWin7>(std::move(controller));
        return std::make_shared<UninstallerForXP>(std::move(controller));
    }
    if (win7) return std::make_shared<InstallerForWin7>(std::move(controller));
    return std::make_shared<InstallerForXP>(std::move(controller));
}

namespace setup {

std::wstring ActionText(const ScriptAction& action, const char* key) {
    return CCodeChange::UTF8toUTF16(JsonText(action, key));
}

sys::HKEY RegistryRootFromClass(const std::wstring& className) {
    if (className == L"HKCU") return sys::HKEY_CURRENT_USER;
    if (className == L"HKLM") return sys::HKEY_LOCAL_MACHINE;
    if (className == L"HKCR") return sys::HKEY_CLASSES_ROOT;
    if (className == L"HKU") return sys::HKEY_USERS;
    if (className == L"HKCC") return sys::HKEY_CURRENT_CONFIG;
    // Class names must match exactly, case included. Anything else gives a null root.
    return nullptr;
}

sys::HKEY CreateActionKey(const ScriptAction& action, const std::wstring& className, const std::wstring& key,
                          const std::string& tracePrefix) {
    // An unknown class is traced as ERROR_INVALID_HANDLE without calling the registry. On success
    // the caller owns the returned key and must close it.
    sys::HKEY root = RegistryRootFromClass(className);
    sys::HKEY h = nullptr;
    sys::LONG rc =
        root ? sys::RegCreateKeyEx(root, key.c_str(), 0, nullptr, 0, sys::KEY_ALL_ACCESS, nullptr, &h, nullptr)
             : static_cast<sys::LONG>(sys::ERROR_INVALID_HANDLE);
    if (rc == sys::ERROR_SUCCESS) return h;
    Trace(tracePrefix + " RegCreateKeyEx :" + std::to_string(rc) + ",key=" + JsonWriteStyled(action) + "\n");
    return nullptr;
}

void SetActionValue(sys::HKEY key, const std::wstring& name, const std::wstring& value, const ScriptAction& action,
                    const std::string& failureTrace) {
    // The key is closed whether or not the write succeeded, so the caller must not use it
    // afterwards.
    sys::LONG rc = sys::RegSetString(key, name.c_str(), value);
    if (rc != sys::ERROR_SUCCESS) Trace(failureTrace + std::to_string(rc) + ",key=" + JsonWriteStyled(action) + "\n");
    sys::RegCloseKey(key);
}

std::string WhyNotOnWritableDrive(const std::wstring& path) {
    namespace fs = std::filesystem;
    // The drive is the one the path names after "." and ".." are folded; its root is
    // where its link in the prefix points, whatever its letter.
    const std::wstring full = path.empty() ? std::wstring() : sys::GetFullPathName(path);
    // The first two characters of the full path, for example "C:", are taken as the drive, and a
    // backslash is appended to them to find its root.
    if (full.size() < 2) return "it names no folder on a drive";
    const std::optional<fs::path> drive = sys::ToHostPath(full.substr(0, 2) + L"\\");
    if (!drive) return "its drive is not mapped";
    std::error_code ec;
    // A drive letter stands for an existing folder; one whose link leads nowhere is no
    // drive, as an unmapped letter is none (writing would make the folder on the host).
    if (!fs::is_directory(*drive, ec)) return "its drive's folder does not exist";
    const std::optional<fs::path> host = sys::ToHostPath(full);
    if (!host) return "it is no name a folder can have";
    // If the drive's link cannot be resolved, the lexical form is used instead.
    fs::path root = fs::weakly_canonical(*drive, ec);
    if (ec) root = drive->lexically_normal();
    // A drive that stands for the host's root holds the whole machine (Z: by default):
    // nothing there is the product's.
    if (root == root.root_path()) return "its drive stands for the host's root";
    // Links are followed as far as the path exists, so a link planted in the program
    // folder cannot carry a write or a delete off its drive.
    fs::path real = fs::weakly_canonical(*host, ec);
    if (ec) real = host->lexically_normal();
    // For example, with the root at a host folder "/x/drive_c", the real path "/x/drive_c/App"
    // gives "App", which is accepted. A path resolving to "/etc" gives "../../etc", which is
    // refused. An empty result means the path may be used.
    const fs::path rel = real.lexically_relative(root);
    if (rel.empty() || rel == ".") return "it is its drive's root";
    if (*rel.begin() == "..") return "a link takes it off its drive";
    return std::string();
}

bool TargetOnWritableDrive(const std::wstring& path, const std::string& tag) {
    const std::string why = WhyNotOnWritableDrive(path);
    if (why.empty()) return true;
    Trace(tag + " refused, not on a drive the product may use:" + sys::WideToUtf8(path) + " (" + why + ")\n");
    return false;
}

// Returns the first component, split at either slash, that is at least two characters long and
// made only of dots and blanks. For example, "a\\.. \\b" gives ".. ". A single "." is not
// returned, and an empty result means nothing climbs.
std::wstring ClimbingStep(const std::wstring& path) {
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find_first_of(L"\\/", start);
        std::wstring part = path.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        // Windows drops trailing dots and blanks from a name, so ".. " and "..." climb too.
        std::size_t kept = part.find_last_not_of(L". ");
        if (part.size() >= 2 && kept == std::wstring::npos) return part;
        if (end == std::wstring::npos) return std::wstring();
        start = end + 1;
    }
}

bool ClimbsOut(const std::wstring& path) { return !ClimbingStep(path).empty(); }

// True only when the action's class and key open for query and their EnvMode value reads back as
// the string "1". A failure at any step gives false.
bool LogFileWanted(const ScriptAction& action) {
    const sys::HKEY root = RegistryRootFromClass(ActionText(action, "CLASS"));
    if (!root) return false;
    sys::HKEY h = nullptr;
    if (sys::RegOpenKeyEx(root, ActionText(action, "KEY").c_str(), 0, sys::KEY_QUERY_VALUE, &h) != sys::ERROR_SUCCESS)
        return false;
    std::wstring mode;
    const bool wanted = sys::RegQueryString(h, L"EnvMode", &mode, 519) == sys::ERROR_SUCCESS && mode == L"1";
    sys::RegCloseKey(h);
    return wanted;
}

// A few common Windows error codes get fixed English texts. Any other code gives, for example,
// "Error 1450.".
std::string SystemMessage(unsigned long error) {
    switch (error) {
        case 0:
            return "The operation completed successfully.";
        case 2:
            return "The system cannot find the file specified.";
        case 3:
            return "The system cannot find the path specified.";
        case 5:
            return "Access is denied.";
        case 32:
            return "The process cannot access the file because it is being used by another process.";
        case 80:
            return "The file exists.";
        case 112:
            return "There is not enough space on the disk.";
        case 123:
            return "The filename, directory name, or volume label syntax is incorrect.";
        case 183:
            return "Cannot create a file when that file already exists.";
        case 267:
            return "The directory name is invalid.";
        case 1460:
            return "This operation returned because the timeout period expired.";
        default:
            return "Error " + std::to_string(error) + ".";
    }
}

}  // namespace setup
