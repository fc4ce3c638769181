// The install and uninstall scripts and the checks the controller runs before the
// action lists: version check, uninstall selection, running check, install folders,
// channel id.
#include <algorithm>
#include <filesystem>
#include <set>

#include "installer/action_engine.h"
#include "installer/install_tools.h"
#include "installer/install_script.h"
#include "installer/setup_platform.h"
#include "installer/setup_settings.h"
#include "setupbase/code_change.h"
#include "setupbase/file_system.h"
#include "setupbase/json_read.h"
#include "setupbase/log_bridge.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/text.h"

namespace {

using setup::JsonInt;
using setup::JsonText;
using setup::platform::ReadHklmString;

// Component name compared with each record's name throughout. The record that has it keeps the
// folder its script gives, has its version compared with the installed one, is never moved by -dir
// or the page's answer, and gets its own quit request.
constexpr const char* kService = "Service";
// Registry key under HKLM. FindsInstalledProduct, FindRunningComponents and CheckChannelID read
// it, and CheckChannelID writes it.
constexpr const wchar_t* kProductKey = L"SOFTWARE\\Quenzel\\Corvalo";
// Class of the window that QuitRunningComponents sends its requests to. While no window of this
// class exists, no request is sent.
constexpr const wchar_t* kProxyWindowClass = L"Brevane_DeviceProxy_MainWindow_123456789";
// Named mutex. While it exists during an install, FindRunningComponents also looks for a process
// started from the key's AppInstallPath.
constexpr const wchar_t* kAssistantMutex = L"ASSISTANT_MUTEX_112233445566778899";

// Records hold UTF-8 text, while registry, path and file calls take UTF-16; these two convert
// between them.
std::wstring W(const std::string& utf8) { return CCodeChange::UTF8toUTF16(utf8); }
std::string U(const std::wstring& wide) { return CCodeChange::UTF16toUTF8(wide); }

// A path as Windows compares names: without regard to case, either separator, runs of
// separators as one, no trailing separator.
std::wstring FoldedPath(std::wstring path) {
    // Only ASCII A–Z are lowered, so other letters keep their case. "C:/Apps//X\" becomes
    // "c:\apps\\x\" here, "c:\apps\x\" after the loop below, and "c:\apps\x" once trimmed.
    for (wchar_t& c : path)
        c = c == L'/' ? L'\\' : (c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c);
    while (path.find(L"\\\\") != std::wstring::npos) path = setup::ReplaceAll(path, L"\\\\", L"\\");
    return setup::TrimRight(path, std::wstring(L"\\"));
}

// Inserts before the first record whose order is greater: sorted and stable.
void InsertByOrder(std::vector<SetupListPtr>& list, const SetupListPtr& record) {
    // A record whose order equals an existing one goes after it. Inserting order 3 into orders
    // 1,3,5 puts it between the old 3 and 5.
    auto at = std::find_if(list.begin(), list.end(), [&](const SetupListPtr& r) { return r->order > record->order; });
    list.insert(at, record);
}

// A registry value that names a path no longer on disk counts as not installed, the same as an
// empty or missing value.
bool AppInstallPathExists(const std::string& regkey) {
    std::optional<std::wstring> path = ReadHklmString(W(regkey), L"AppInstallPath", 259);
    return path && !path->empty() && sys::PathExists(*path);
}

// Three shapes of request. The service request carries only a quit op. The id "116442" is
// addressed by target_product_id with an exit op. Any other id is addressed by target_class_name
// with a quit op.
std::string QuitRequest(const std::string& id, bool service) {
    // Written by hand: the members keep this order and carry no blanks.
    std::string text = "{\"protocol_type\":\"framework\",";
    if (service) return text + "\"protocol_content\":{\"op_type\":\"quit\"}}";
    text += "\"pass_message\":true,";
    if (id == "116442") return text + "\"target_product_id\":\"116442\",\"protocol_content\":{\"op_type\":\"exit\"}}";
    // Quoting through the JSON library escapes any quote or backslash in the id, so the hand-built
    // text stays valid JSON.
    return text + "\"target_class_name\":" + Json::valueToQuotedString(id.c_str()) +
           ",\"protocol_content\":{\"op_type\":\"quit\"}}";
}

}  // namespace

// CheckChannelID treats a channel id equal to this value the same as an empty one.
std::wstring NoChannelMarker() { return L"Tm9DaGFubmVsLUNvcnZhbG8tUXVlbnplbC1TZXR1cDA="; }

int CompareVersion(const std::string& a, const std::string& b) {
    std::vector<std::string> pa, pb;
    auto split = [](const std::string& text, std::vector<std::string>& parts) {
        std::size_t start = 0;
        for (;;) {
            std::size_t dot = text.find('.', start);
            // An empty part still counts. "1..2.3" and "1.2.3." each give four parts, and each
            // empty part reads as 0.
            parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
    };
    split(a, pa);
    split(b, pb);
    if (pa.size() != 4) return -1;
    if (pb.size() != 4) return 1;
    auto number = [](const std::string& part) {
        unsigned long long n = 0;
        for (char c : part) {
            if (c < '0' || c > '9') break;
            // The cap is applied at every digit, so the value never overflows. "99999999999" reads
            // as 0xFFFFFFFF, and any two parts that reach the cap compare equal.
            n = std::min<unsigned long long>(n * 10 + static_cast<unsigned>(c - '0'), 0xFFFFFFFFull);
        }
        return n;
    };
    for (int i = 0; i < 4; ++i) {
        auto x = number(pa[i]), y = number(pb[i]);
        // Each part is read as its leading digits only, so "3b" reads as 3 and "b3" as 0.
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Both option objects exist from construction on, so the later methods dereference them without
// checks.
InstallScript::InstallScript()
    : m_installOptions(std::make_shared<_InstallParameter>()),
      m_uninstallOptions(std::make_shared<_UninstallParameter>()) {}

// Turns each element of "installs" into a record and files it in m_allComponents by order. On
// install, non-service records are sent to the -dir folder, and that folder is checked once
// against everything they would write there. On uninstall, folders come from the registry, and
// components outside the chosen unload type are dropped.
void InstallScript::ParseComponents(const Json::Value& root, bool install) {
    SetupSettings& settings = SetupSettings::Get();
    const Json::Value& installs = setup::Member(root, "installs");
    // Load has already cleared the list, so a missing or non-array "installs" leaves it empty.
    if (!installs.isArray()) return;
    // The components that go where the dir switch says, once the folder is checked with
    // everything they make there.
    std::vector<SetupListPtr> wantDir;
    for (Json::ArrayIndex i = 0; i < installs.size(); ++i) {
        const Json::Value& element = installs[i];
        auto record = std::make_shared<_SetupList>();
        record->order = JsonInt(element, "order");
        record->id = JsonText(element, "id");
        record->version = JsonText(element, "version");
        record->name = JsonText(element, "name");
        record->regkey = JsonText(element, "regkey");
        record->mutex = JsonText(element, "mutex");
        if (install) {
            // The service never follows -dir. installPath is set from the first such record, and
            // every later one would give the same text.
            if (record->name != kService && !settings.dir.empty()) {
                if (m_installOptions->installPath.empty()) m_installOptions->installPath = U(settings.dir);
                wantDir.push_back(record);
            } else {
                record->installDir = JsonText(element, "installDir");
            }
        } else {
            // When the registry has no folder, the service falls back to the shared folder under
            // Program Files. Any other component falls back to the parent of the folder this
            // program runs from.
            std::optional<std::wstring> dir = ReadHklmString(W(record->regkey), L"InstallDir", 299);
            if (dir) record->installDir = U(*dir);
            if (record->installDir.empty()) {
                if (record->name == kService) {
                    record->installDir = U(setup::GetProgramFilesDir()) + "\\Quenzel";
                } else {
                    std::wstring parent = setup::GetParentDir(setup::GetModuleDir());
                    record->installDir = U(setup::TrimRight(parent, std::wstring(L"\\/")));
                }
            }
            // An empty unload type or "All" keeps every component, and the service is kept in
            // every case. A dropped component is skipped before its actions are read, so it never
            // enters m_allComponents.
            const std::wstring& unloadType = settings.m_wstrUnloadType;
            if (!unloadType.empty() && unloadType != L"All" && record->name != kService &&
                W(record->name) != unloadType)
                continue;
        }
        const Json::Value& actions = setup::Member(element, "actions");
        if (actions.isArray())
            for (const Json::Value& a : actions) record->actions.push_back(std::make_shared<ScriptAction>(a));
        const Json::Value& runlist = setup::Member(element, "runlist");
        // Run lists are kept only on install.
        if (install && runlist.isArray())
            for (const Json::Value& r : runlist) record->runlist.push_back(std::make_shared<Json::Value>(r));
        InsertByOrder(m_allComponents, record);
    }
    if (!install) return;
    if (!wantDir.empty()) {
        const std::wstring path = W(m_installOptions->installPath);
        std::wstring key;
        std::string why;
        // how.why must point at why before CheckInstallDir runs, because that is where the reason
        // for a refusal is written.
        InstallTools::InstallDirCheck how = FolderCheckOf(wantDir, path);
        how.why = &why;
        // Bytes that were not UTF-8 name no folder for certain: each became U+FFFD.
        bool taken = false;
        if (settings.dirNotUtf8) {
            // Each run of bytes that were not UTF-8 became U+FFFD: the folder is not known.
            key = L"write";
            why = "its bytes are not UTF-8 (each run of bytes that is not shows here as U+FFFD)";
        } else {
            taken = InstallTools::CheckInstallDir(path, key, how);
        }
        // A taken folder is given to every -dir component. A refused one leaves their installDir
        // empty, so the loop below gives them the default folder.
        if (taken) {
            for (const SetupListPtr& c : wantDir) c->installDir = U(settings.dir);
        } else {
            // These components get the default folder below; the run says so once it
            // knows where the product goes, naming the folder as the person typed it.
            m_dirRefusal = DirRefusal{settings.dirTyped, key, why};
        }
    }
    // Catches both the service when its script names no folder and the components whose -dir
    // folder was refused.
    for (const SetupListPtr& c : m_allComponents)
        if (c->installDir.empty()) c->installDir = U(setup::GetProgramFilesDir()) + "\\Quenzel";
}

// Returns false on text that does not parse, and the lists from an earlier load are then left
// untouched, since clearing happens only after a good parse. m_mode changes only when "mode" is a
// string.
bool InstallScript::Load(const std::string& text, bool install) {
    Json::Value root;
    if (!setup::ParseJson(text, root)) return false;
    m_runList.clear();
    m_allComponents.clear();
    if (install) {
        const Json::Value& mode = setup::Member(root, "mode");
        if (mode.isString()) m_mode = mode.asString();
    }
    ParseComponents(root, install);
    return true;
}

// Must follow Load. For each installed component, the registry folder replaces the script's, and a
// non-service folder sets skipselect (update in place). The service stays in the run only when it
// is older. m_runList is appended to, not cleared, so it relies on Load having cleared it.
void InstallScript::CheckVersion(bool silent) {
    SetupSettings& settings = SetupSettings::Get();
    for (const SetupListPtr& c : m_allComponents) {
        const std::wstring key = W(c->regkey);
        if (AppInstallPathExists(c->regkey)) {
            if (c->name == kService) {
                if (std::optional<std::wstring> v = ReadHklmString(key, L"Version", 259))
                    c->enabled = CompareVersion(U(*v), c->version) == -1;
            }
            if (std::optional<std::wstring> dir = ReadHklmString(key, L"InstallDir", 259)) {
                c->installDir = U(*dir);
                if (c->name != kService) settings.skipselect = true;
            }
            std::optional<std::wstring> noShortcut = ReadHklmString(key, L"bNoShortCut", 259);
            if (noShortcut && *noShortcut == L"1") c->noShortcut = true;
        }
        // This runs on every pass, so with several non-service records, installPath ends as the
        // last one's folder in order.
        if (c->name == kService)
            m_installOptions->serviceFolder = c->installDir;
        else
            m_installOptions->installPath = c->installDir;
    }
    if (!settings.skipselect) setup::Trace(std::string("Dorrin.exe=>CheckVersion new version is not installed"));
    if (m_dirRefusal) {
        const std::wstring used = W(m_installOptions->installPath);
        // Names the folder used instead: the installed one when updating in place, the bare path
        // when silent, otherwise the page's offer.
        const std::wstring where = settings.skipselect ? L" the installed product's folder " + used
                                   : silent            ? L" " + used
                                                       : L" the folder the page offers, " + used;
        const std::wstring text = L"the folder of -dir, " + m_dirRefusal->folder + L", cannot take the product (" +
                                  (m_dirRefusal->key.empty() ? std::wstring(L"no answer") : m_dirRefusal->key) + L": " +
                                  W(m_dirRefusal->why) + L"); installing into" + where + L" instead";
        setup::Trace(L"Dorrin.exe=>CheckVersion " + text);
        setup::TellUser(text);
    }
    for (const SetupListPtr& c : m_allComponents)
        if (c->enabled) m_runList.push_back(c);
}

// The service is removed only when no product outside this script still uses it. Every subkey of
// the service key whose name does not match, case-insensitively, the last segment of one of our
// product keys counts as another product's, and it keeps the service if its AppInstallPath exists.
void InstallScript::UninstallCheckOpen() {
    SetupSettings& settings = SetupSettings::Get();
    std::string serviceKey;
    std::vector<std::wstring> productKeys;
    for (const SetupListPtr& c : m_allComponents) {
        if (c->name == kService) {
            serviceKey = c->regkey;
        } else {
            auto cut = c->regkey.rfind('\\');
            // "SOFTWARE\A\B" gives "B"; a key without a backslash is used whole.
            productKeys.push_back(W(cut == std::string::npos ? c->regkey : c->regkey.substr(cut + 1)));
        }
    }
    bool usedByOthers = false;
    if (!serviceKey.empty()) {
        for (const std::wstring& sub : setup::platform::EnumHklmSubkeys(W(serviceKey))) {
            bool ours = std::any_of(productKeys.begin(), productKeys.end(),
                                    [&](const std::wstring& k) { return setup::EqualsNoCase(k, sub); });
            if (ours) continue;
            if (AppInstallPathExists(serviceKey + "\\" + U(sub))) usedByOthers = true;
        }
    }
    for (const SetupListPtr& c : m_allComponents) {
        if (!c->enabled) continue;
        if (c->name == kService) {
            // The folder is recorded even when the service stays. serviceFound is set only when
            // the service is removed, because PostUninstallCleanup deletes the service folder only
            // when serviceFound is set.
            m_uninstallOptions->serviceFolder = c->installDir;
            if (!usedByOthers) {
                settings.serviceFound = true;
                settings.serviceFolder = W(c->installDir);
                m_runList.push_back(c);
            }
        } else {
            m_runList.push_back(c);
            m_uninstallOptions->productFolder = c->installDir;
        }
    }
}

// True when the product key holds a non-empty InstallDir. Otherwise it is true only when the
// product's executable exists under the parent of this program's folder.
bool InstallScript::FindsInstalledProduct() {
    std::optional<std::wstring> dir = ReadHklmString(kProductKey, L"InstallDir", 299);
    if (dir && !dir->empty()) return true;
    const std::wstring parent = setup::TrimRight(setup::GetParentDir(setup::GetModuleDir()), std::wstring(L"\\/"));
    return sys::PathExists(parent + L"\\Corvalo\\Corvalo.exe");
}

// The service's id is reported whenever it is enabled, without any process check. Every other
// component counts only if its named mutex exists and a process is running from its registered
// AppInstallPath.
InstallScript::Running InstallScript::FindRunningComponents(bool install) const {
    Running found;
    for (const SetupListPtr& c : m_runList) {
        if (c->name == kService) {
            if (c->enabled) found.serviceId = c->id;
            continue;
        }
        // A component with no mutex name is never reported as running.
        if (c->mutex.empty() || !setup::platform::NamedMutexExists(W(c->mutex))) continue;
        std::optional<std::wstring> image = ReadHklmString(W(c->regkey), L"AppInstallPath", 259);
        if (image && !image->empty() && InstallTools::FindProcess(*image, true)) found.ids.push_back(c->id);
    }
    if (install && setup::platform::NamedMutexExists(kAssistantMutex)) {
        std::optional<std::wstring> image = ReadHklmString(kProductKey, L"AppInstallPath", 259);
        if (image && !image->empty() && InstallTools::FindProcess(*image, true)) found.ids.push_back("116442");
    }
    return found;
}

void InstallScript::QuitRunningComponents(const Running& running) {
    for (const std::string& id : running.ids) {
        // The loop breaks instead of skipping, so once the window is gone no further request is
        // sent.
        if (!setup::platform::WindowOfClassExists(kProxyWindowClass)) break;
        std::string request = QuitRequest(id, false);
        setup::platform::SendCopyData(kProxyWindowClass, 999, request);
        setup::Trace("Dorrin.exe=>Send a message to the client, let it off:" + request);
    }
    // The service is asked to quit only after every product request has gone out.
    if (!running.serviceId.empty() && setup::platform::WindowOfClassExists(kProxyWindowClass)) {
        std::string request = QuitRequest(running.serviceId, true);
        setup::platform::SendCopyData(kProxyWindowClass, 999, request);
        setup::Trace("Dorrin.exe=>To send a message to the agent, let it off:" + request);
    }
}

bool InstallScript::RunFoldersUsable() const {
    // The file actions refuse a folder on the host's root drive, with a name the file
    // layer does not take or behind a link off its drive; and a link they would follow
    // that leads nowhere (they would make its end) or out of the folder would have them
    // write a person's own files, or outside every drive. Such a folder
    // ends the run here, before any action, instead of leaving keys and links without
    // files.
    for (const SetupListPtr& c : m_runList) {
        // A record without a folder is not checked.
        if (c->installDir.empty()) continue;
        const std::wstring folder = W(c->installDir);
        std::string why;
        if (!setup::TargetOnWritableDrive(folder, "Dorrin.exe=>WaitForPath " + c->name)) {
            why = setup::WhyNotOnWritableDrive(folder);
        } else {
            // Only this component's own writes are passed, so another component's targets do not
            // affect this folder's verdict.
            why = InstallTools::WhyALinkIsRefused(folder, WritesInside({c}, folder, W(m_installOptions->currentPath)));
            if (why.empty()) continue;
            setup::Trace("Dorrin.exe=>WaitForPath " + c->name + " refused: " + why);
        }
        // Nothing else tells the person: no page opens for an update in place.
        const std::wstring whose = (SetupSettings::Get().skipselect ? L"the installed " : L"") + W(c->name);
        setup::TellUser(L"the folder of " + whose + L", " + folder + L", cannot take the product (" + W(why) +
                        L"); nothing was installed");
        // The first refused folder ends the check, and later records are not looked at.
        return false;
    }
    return true;
}

// Collects every folder and file that the components' mkdir, aesencode, createlog and copyfile
// actions would create strictly inside folder, after the placeholders are filled in. A folder
// "D:\App" with mkdir "$PROGRAMDIR$\data\" yields the folder target "D:\App\data".
std::vector<InstallTools::WriteTarget> InstallScript::WritesInside(const std::vector<SetupListPtr>& components,
                                                                   const std::wstring& folder,
                                                                   const std::wstring& currentPath) {
    // The added separator keeps "D:\Apps2" from matching "D:\Apps", and it also leaves the folder
    // itself out.
    const std::wstring inside = FoldedPath(folder) + L"\\";
    std::vector<InstallTools::WriteTarget> targets;
    auto add = [&](const std::wstring& target, bool isFolder) {
        // Trailing separators are trimmed before comparing, so "D:\App\data\" is compared as
        // "D:\App\data".
        const std::wstring path = setup::TrimRight(target, std::wstring(L"\\/"));
        if (FoldedPath(path).rfind(inside, 0) == 0) targets.push_back({path, isFolder});
    };
    using setup::ActionText;
    using setup::ReplaceFirst;
    for (const SetupListPtr& c : components) {
        for (const std::shared_ptr<ScriptAction>& action : c->actions) {
            const std::string name = JsonText(*action, "action");
            if (name == "mkdir") {
                add(ReplaceFirst(ActionText(*action, "dirname"), L"$PROGRAMDIR$", folder), true);
            } else if (name == "aesencode") {
                add(ReplaceFirst(ActionText(*action, "dst"), L"$PROGRAMDIR$", folder), false);
            } else if (name == "createlog") {
                if (setup::LogFileWanted(*action))
                    add(ReplaceFirst(ActionText(*action, "path"), L"$PROGRAMDIR$", folder), false);
            } else if (name == "copyfile") {
                std::wstring src = ReplaceFirst(ActionText(*action, "src"), L"$CURRENTPATH$", currentPath);
                std::wstring dst = ReplaceFirst(ActionText(*action, "dst"), L"$PROGRAMDIR$", folder);
                // Both placeholders become the checked folder, so a copy into the service folder
                // is counted as a write inside it.
                dst = ReplaceFirst(dst, L"$SERVICEDIR$", folder);
                if (dst.empty() || src.empty()) continue;
                // A dst that ends in a backslash is a folder to copy into, so the target is dst
                // plus the source's file name. With src "$CURRENTPATH$\bin\a.dll" and dst
                // "$PROGRAMDIR$\", the target is folder + "\a.dll".
                const bool into = dst.back() == L'\\';
                const std::size_t wildcard = src.find(L"*.*");
                if (wildcard == std::wstring::npos) {
                    const std::size_t cut = src.rfind(L'\\');
                    add(into ? dst + (cut == std::wstring::npos ? src : src.substr(cut + 1)) : dst, false);
                    continue;
                }
                const std::optional<std::filesystem::path> source =
                    sys::ToHostPath(setup::TrimRight(src.erase(wildcard, 3), std::wstring(L"\\/")));
                std::error_code ec;
                if (!source) continue;
                // A source that is missing or cannot be listed adds nothing, and subfolders are
                // skipped, so the listing never recurses.
                for (std::filesystem::directory_iterator it(*source, ec), end; !ec && it != end; it.increment(ec)) {
                    std::error_code typeError;
                    if (it->is_directory(typeError)) continue;
                    add(into ? dst + sys::Utf8ToWide(it->path().filename().string()) : dst, false);
                }
            }
        }
    }
    return targets;
}

// Walks up from each target that does not exist yet, stopping at the first existing path or at the
// folder itself. If only "D:\App" exists, the target "D:\App\a\b.txt" counts "d:\app\a\b.txt" and
// "d:\app\a", giving 2. Folded keys make case and separator variants count once.
std::uint64_t InstallScript::EntriesMadeInside(const std::vector<SetupListPtr>& components, const std::wstring& folder,
                                               const std::wstring& currentPath) {
    const std::wstring inside = FoldedPath(folder) + L"\\";
    std::set<std::wstring> made;
    // A target inside the folder and each missing folder between them.
    for (const InstallTools::WriteTarget& target : WritesInside(components, folder, currentPath))
        for (std::wstring path = target.path; FoldedPath(path).rfind(inside, 0) == 0 && !sys::PathExists(path);
             path = sys::PathParent(path))
            made.insert(FoldedPath(path));
    return made.size();
}

// Leaves how.why and the free-space functions unset, so callers attach why themselves before
// checking.
InstallTools::InstallDirCheck InstallScript::FolderCheckOf(const std::vector<SetupListPtr>& components,
                                                           const std::wstring& folder) const {
    const std::wstring currentPath = W(m_installOptions->currentPath);
    InstallTools::InstallDirCheck how;
    how.entriesInside = EntriesMadeInside(components, folder, currentPath);
    how.targets = WritesInside(components, folder, currentPath);
    return how;
}

// Checks the page's folder against the non-service run components only. key and why are filled
// when the folder is refused.
bool InstallScript::CheckProductFolder(std::wstring& key, std::string& why) const {
    const std::wstring folder = W(m_installOptions->installPath);
    std::vector<SetupListPtr> product;
    for (const SetupListPtr& c : m_runList)
        if (c->name != kService) product.push_back(c);
    InstallTools::InstallDirCheck how = FolderCheckOf(product, folder);
    how.why = &why;
    return InstallTools::CheckInstallDir(folder, key, how);
}

// The page's folder overrides every non-service folder, including one read from the registry by
// CheckVersion. Shortcut flags are set only for the two components whose names match exactly.
void InstallScript::ApplyInstallAnswer(const Json::Value& m) {
    m_installOptions->desktop = setup::JsonFlag(m, "desktop");
    m_installOptions->quick = setup::JsonFlag(m, "quick");
    // The folder as the page decided it; the folder check that follows refuses it or
    // takes it as it stands.
    m_installOptions->installPath = setup::JsonText(m, "path");
    for (const SetupListPtr& c : m_runList) {
        if (c->name != kService) c->installDir = m_installOptions->installPath;
        if (c->name == "Nuvarel for Android") c->noShortcut = setup::JsonFlag(m, "anoshortcut");
        if (c->name == "Nuvarel for iPhone") c->noShortcut = setup::JsonFlag(m, "inoshortcut");
    }
}

void InstallScript::ApplyUninstallAnswer(const Json::Value& m) {
    m_uninstallOptions->deleteall = setup::JsonFlag(m, "deleteall");
    m_uninstallOptions->deleteservice = setup::JsonFlag(m, "deleteservice");
    // The reason is kept as the raw JSON value, of whatever type the page sent.
    m_uninstallOptions->reason = setup::Member(m, "reason");
}

void InstallScript::CheckChannelID() {
    SetupSettings& settings = SetupSettings::Get();
    const std::wstring marker = NoChannelMarker();
    // An empty or marker channel id falls back to the value stored under the product key.
    if (settings.channelId.empty() || settings.channelId == marker) {
        if (std::optional<std::wstring> stored = ReadHklmString(kProductKey, L"ChannelID", 259))
            settings.channelId = *stored;
    }
    // When no channel id is known, nothing is written.
    if (settings.channelId.empty() || settings.channelId == marker) return;
    for (const char* tag : {"aFerlune", "iFerlune"}) {
        std::optional<std::wstring> present = ReadHklmString(kProductKey, L"ChannelID", 259);
        // The value is read again before each write, so once one write succeeds, the later tag
        // finds it present and writes nothing.
        if (present && !present->empty()) continue;  // never overwritten
        if (!setup::platform::WriteHklmString(kProductKey, L"ChannelID", settings.channelId))
            setup::Trace(std::string("Dorrin.exe=>SetupManager::CheckChannelID() rewrite ") + tag + " ChannelID error");
        if (!setup::platform::WriteHklmString(kProductKey, L"ChannelID", settings.channelId))
            setup::Trace(std::string("Dorrin.exe=>SetupManager::CheckChannelID() rewrite under Service ") + tag +
                         " ChannelID error");
    }
}

// Uses only the first non-service run component. It takes the folder holding its registered
// executable, or else installDir joined with its name. The field is cleared first, so it stays
// empty when no such component exists.
void InstallScript::RememberProductFolder() {
    m_productFolderToRemove.clear();
    for (const SetupListPtr& c : m_runList) {
        if (c->name == kService) continue;
        std::optional<std::wstring> app = ReadHklmString(W(c->regkey), L"AppInstallPath", 259);
        if (app && !app->empty()) {
            std::wstring parent = setup::GetParentDir(*app);
            m_productFolderToRemove = setup::TrimRight(parent, std::wstring(L"\\/"));
        } else if (!c->installDir.empty() && !c->name.empty()) {
            m_productFolderToRemove = setup::TrimRight(W(c->installDir), std::wstring(L"\\/")) + L"\\" + W(c->name);
        }
        // Returns after the first non-service record even when neither branch set the folder.
        return;
    }
}
