// The install actions that make folders, copy and encipher files and write registry
// values and configuration; and the table that binds every install action's name to
// its operation.
#include "installer/installer_actions.h"

#include <ctime>
#include <filesystem>
#include <map>
#include <utility>

#include "installer/script_cipher.h"
#include "installer/setup_platform.h"
#include "installer/setup_settings.h"
#include "setupbase/code_change.h"
#include "setupbase/file_system.h"
#include "setupbase/json_read.h"
#include "setupbase/log_bridge.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/registry.h"
#include "sys/text.h"

namespace {

using setup::ActionText;
using setup::ReplaceAll;
using setup::ReplaceFirst;

std::wstring W(const std::string& utf8) { return CCodeChange::UTF8toUTF16(utf8); }

const std::string kBom = "\xEF\xBB\xBF";

// The milliseconds since the machine started, as Windows' tick count: it wraps after
// 49.7 days. An install is stamped with it.
unsigned long TickCount() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const unsigned long long ms = static_cast<unsigned long long>(now.tv_sec) * 1000ull +
                                  static_cast<unsigned long long>(now.tv_nsec) / 1000000ull;
    return static_cast<unsigned long>(ms & 0xFFFFFFFFull);
}

// Writes the trace line of a copy that failed: the format's prefix, the system's message
// for the last error and both paths of the action.
void TraceCopyFailure(const char* format, const ScriptAction& action) {
    setup::Trace(std::string(format) + setup::SystemMessage(sys::GetLastError()) +
                 ",src_path=" + setup::JsonText(action, "src") + ",dst_path=" + setup::JsonText(action, "dst") + "\n");
}

bool EndsWithSeparator(const std::wstring& path) { return !path.empty() && path.back() == L'\\'; }

// The name a new file takes beside the file it replaces before it is renamed over it. A
// kill between the two leaves it: the next copy onto that file removes it first.
std::wstring ReplacementName(const std::wstring& file) {
    const std::size_t cut = file.find_last_of(L"\\/");
    return file.substr(0, cut + 1) + L"." + file.substr(cut + 1) + L".setup-new";
}

// Puts a whole new file with src's bytes and mode at target's name, in one step.
bool ReplaceWithNewFile(const std::wstring& src, const std::wstring& target) {
    const std::wstring fresh = ReplacementName(target);
    if (sys::CopyFile(src, fresh, true) && sys::MoveFileReplace(fresh, target)) return true;
    const unsigned long error = sys::GetLastError();
    sys::DeleteFile(fresh);
    sys::SetLastError(error);
    return false;
}

std::string FoldCase(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

}  // namespace

// Copies the files directly in a folder (not its subfolders) onto dst, or into dst
// when it ends with a backslash. Both folders are mapped to the host once, and the
// target folder's names are read once, so an existing file in other letter case is
// replaced as Windows would, without looking each name up again.
void Installer::CopyFolderEntries(const std::wstring& folder, const std::wstring& dst, const ScriptAction& action) {
    namespace fs = std::filesystem;
    std::optional<fs::path> source = sys::ToHostPath(setup::TrimRight(folder, std::wstring(L"\\/")));
    const bool into = EndsWithSeparator(dst);
    std::optional<fs::path> target = sys::ToHostPath(into ? setup::TrimRight(dst, std::wstring(L"\\")) : dst);
    if (!source || !target) return;
    std::map<std::string, std::string> existing;
    std::error_code ec;
    if (into)
        for (fs::directory_iterator it(*target, ec), end; !ec && it != end; it.increment(ec))
            existing.emplace(FoldCase(it->path().filename().string()), it->path().filename().string());
    for (fs::directory_iterator it(*source, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_directory(typeError)) continue;
        const std::string name = it->path().filename().string();
        fs::path to = *target;
        if (into) {
            auto same = existing.find(FoldCase(name));
            to /= same == existing.end() ? name : same->second;
        }
        const std::wstring target = sys::ToWindowsPath(to);
        const fs::path& from = it->path();
        if (CopyOnto(sys::ToWindowsPath(from), target, [&] { return sys::CopyHostFile(from, to, false); })) continue;
        const unsigned long error = sys::GetLastError();
        TraceCopyFailure("Dorrin.exe=>copyfile copy_file :", action);
        RememberFailure(target, error);
    }
}

Installer::Installer(std::shared_ptr<SetupManager> controller)
    : iInstaller(std::move(controller)),
      m_installParameter(m_controller ? m_controller->InstallOptions() : std::make_shared<_InstallParameter>()),
      m_installTime(std::to_string(TickCount())) {
    // What the put-back of a killed install's files left is this run's to put back too.
    if (m_controller) m_journal.TakeOver(m_controller->TakeNotPutBack());
    using Op = bool (Installer::*)(const Action&, std::wstring&);
    static const std::pair<const char*, Op> kTable[] = {
        {"mkdir", &Installer::MkDir},
        {"copyfile", &Installer::CopyFiles},
        {"writereg", &Installer::WriteReg},
        {"desktop", &Installer::CreateMyDesktop},
        {"quickstart", &Installer::CreateQuickstart},
        {"menu", &Installer::CreateMenuSC},
        {"channel", &Installer::WriteChannel},
        {"killprocess", &Installer::KillProcess},
        {"aesencode", &Installer::AesEncode},
        {"instservice", &Installer::InstService},
        {"uninstservice", &Installer::UninstService},
        {"writeregsilent", &Installer::WriteRegSilent},
        {"silentmini", &Installer::SilentMini},
        {"writeconfig", &Installer::WriteConfig},
        {"addfirewall", &Installer::AddFirewallApp},
        {"createlog", &Installer::CreateLog},
        {"writeinstalltime", &Installer::WriteInstallTime},
        {"setfileassociation", &Installer::SetFileAssociation},
        {"deletedesktop", &Installer::DeleteUserDesktop},
    };
    // Bound through the member pointer, so a variant's override is the one that runs.
    for (const auto& entry : kTable) {
        const Op op = entry.second;  // a copy: lambdas capture variables, not structured bindings
        RegisterAction(entry.first,
                       [this, op](const Action& action, std::wstring& out) { return (this->*op)(action, out); });
    }
}

Installer::~Installer() = default;

std::wstring Installer::ProgramDir() const { return W(CurrentComponent().installDir); }

bool Installer::BeforeWrite(const std::wstring& file) { return m_journal.BeforeWrite(file, ProgramDir()); }

bool Installer::CopyOnto(const std::wstring& src, const std::wstring& target, const std::function<bool()>& inPlace) {
    // What a replacement cut short left goes first (nothing stands at that name otherwise).
    sys::DeleteFile(ReplacementName(target));
    sys::SetLastError(sys::ERROR_SUCCESS);
    if (!BeforeWrite(target)) return false;
    // The updater that started this install runs from a file of the product and waits for
    // the install's end: its file gets a whole new file renamed over its name (the running
    // updater keeps its old image), as a program that runs cannot be written over. Every
    // other file is written in place.
    const unsigned long updater = SetupSettings::Get().updaterProcessId;
    if (updater != 0 && setup::platform::IsParentsRunningImage(updater, target)) return ReplaceWithNewFile(src, target);
    return inPlace();
}

void Installer::ListEnded(bool succeeded) {
    if (succeeded || m_journal.Empty()) {
        m_journal.Keep();
        // Nothing to put back, but a failed install still says so, with what failed:
        // without a line the person would not know that nothing was installed.
        if (!succeeded) {
            const std::wstring failed =
                L"the install failed" + (FailedStep().empty() ? std::wstring() : L" at " + FailedStep());
            setup::Trace(L"Dorrin.exe=>Installer " + failed + L", nothing had been written");
            setup::TellUser(failed + L"; it had written nothing");
        }
        return;
    }
    // A product with some files of the new install and some of the old one (a program
    // that runs cannot be replaced) would start as neither: what the walk wrote goes back.
    setup::TellUser(L"the install failed; " + m_journal.RollBack());
}

bool Installer::MkDir(const Action& action, std::wstring&) {
    std::wstring dir = ActionText(*action, "dirname");
    dir = ReplaceFirst(dir, L"$PROGRAMDIR$", ProgramDir());
    dir = ReplaceFirst(dir, L"$SERVICEDIR$", W(m_installParameter->serviceFolder));
    if (!setup::TargetOnWritableDrive(dir, "Dorrin.exe=>mkdir")) {
        RememberFailure(dir + L" (" + sys::Utf8ToWide(setup::WhyNotOnWritableDrive(dir)) + L")");
        return true;
    }
    bool created = false;
    unsigned long createError = sys::ERROR_PATH_NOT_FOUND;
    if (!dir.empty()) {
        m_journal.BeforeMakeFolder(dir);
        created = sys::CreateDirectories(dir) && sys::GetLastError() == sys::ERROR_SUCCESS;
        createError = sys::GetLastError();
    }
    sys::SetLastError(0);
    const bool exists = !dir.empty() && sys::IsDirectory(dir);
    const unsigned long existsError =
        exists ? 0 : (sys::GetLastError() ? sys::GetLastError() : sys::ERROR_PATH_NOT_FOUND);
    setup::Trace("Dorrin.exe=>mkdir createdir:" + std::to_string(created ? 1 : 0) + " " +
                 setup::SystemMessage(createError) + " " + std::to_string(exists ? 1 : 0) + " " +
                 setup::SystemMessage(existsError) + ",dir=" + setup::JsonText(*action, "dirname") + "\n");
    // The walk goes on, but an install without its folder is no install.
    if (!exists) RememberFailure(dir, createError);
    return true;
}

bool Installer::CopyFiles(const Action& action, std::wstring&) {
    std::wstring src = ReplaceFirst(ActionText(*action, "src"), L"$CURRENTPATH$", W(m_installParameter->currentPath));
    std::wstring dst = ActionText(*action, "dst");
    dst = ReplaceFirst(dst, L"$PROGRAMDIR$", ProgramDir());
    dst = ReplaceFirst(dst, L"$SERVICEDIR$", ProgramDir());
    // A copy with no target, or one that climbs out of its folder, is refused: it would
    // write somewhere the script does not name.
    if (dst.empty() || src.empty() || setup::ClimbsOut(src) || setup::ClimbsOut(dst)) {
        setup::Trace("Dorrin.exe=>copyfile copy_file :refused,src_path=" + setup::JsonText(*action, "src") +
                     ",dst_path=" + setup::JsonText(*action, "dst") + "\n");
        RememberFailure(src + L" -> " + dst + L" (refused: it names no target or climbs out of its folder)");
        return true;
    }
    if (!setup::TargetOnWritableDrive(dst, "Dorrin.exe=>copyfile")) {
        RememberFailure(dst + L" (" + sys::Utf8ToWide(setup::WhyNotOnWritableDrive(dst)) + L")");
        return true;
    }
    const std::size_t wildcard = src.find(L"*.*");
    if (wildcard != std::wstring::npos) {
        const std::wstring folder = src.erase(wildcard, 3);
        if (!sys::IsDirectory(folder)) return true;
        CopyFolderEntries(folder, dst, *action);
        return true;
    }
    const std::size_t cut = src.rfind(L'\\');
    const std::wstring target =
        EndsWithSeparator(dst) ? dst + (cut == std::wstring::npos ? src : src.substr(cut + 1)) : dst;
    if (!CopyOnto(src, target, [&] { return sys::CopyFile(src, target, false); })) {
        const unsigned long error = sys::GetLastError();
        TraceCopyFailure("Dorrin.exe=>copy_file :", *action);
        RememberFailure(target, error);
    }
    return true;
}

bool Installer::WriteReg(const Action& action, std::wstring&) {
    const Json::Value& cover = setup::Member(*action, "bCover");
    const bool overwrite = action->isObject() && action->isMember("bCover") ? setup::JsonFlag(cover) : true;
    const _SetupList& component = CurrentComponent();
    std::wstring value = ActionText(*action, "value");
    value = ReplaceAll(value, L"$VERSIONCODE$", W(component.version));
    value = ReplaceAll(value, L"$MODE$", W(m_controller->Mode()));
    value = ReplaceAll(value, L"$PROGRAMDIR$", ProgramDir());
    const std::wstring key = ReplaceAll(ActionText(*action, "KEY"), L"$REGKEY$", W(component.regkey));
    const std::wstring name = ActionText(*action, "SUBKEY");

    sys::HKEY h = setup::CreateActionKey(*action, ActionText(*action, "CLASS"), key, "Dorrin.exe=>writereg");
    if (!h) return true;
    if (!overwrite) {
        std::wstring current;
        if (sys::RegQueryString(h, name.c_str(), &current, 519) == sys::ERROR_SUCCESS && !current.empty()) {
            setup::Trace(L"Dorrin.exe=>writereg" + name + L" is not null, wstrData = " + current + L"\n");
            sys::RegCloseKey(h);
            return true;
        }
    }
    setup::SetActionValue(h, name, value, *action, "Dorrin.exe=>writereg RegSetValueEx :");
    return true;
}

bool Installer::WriteRegSilent(const Action& action, std::wstring& out) {
    if (m_controller->Nosc()) WriteReg(action, out);
    return true;
}

bool Installer::WriteConfig(const Action& action, std::wstring& out) {
    (*action)["CLASS"] = "HKLM";
    (*action)["KEY"] = "$REGKEY$";
    (*action)["SUBKEY"] = "bNoShortCut";
    (*action)["value"] = CurrentComponent().noShortcut ? "1" : "0";
    return WriteReg(action, out);
}

bool Installer::WriteInstallTime(const Action& action, std::wstring& out) {
    (*action)["value"] = m_installTime;
    return WriteReg(action, out);
}

bool Installer::WriteChannel(const Action& action, std::wstring&) {
    const SetupSettings& settings = SetupSettings::Get();
    std::wstring value = settings.channelId.empty() ? ActionText(*action, "value") : settings.channelId;
    if (value == NoChannelMarker()) return true;
    std::wstring name = ActionText(*action, "SUBKEY");
    if (name.empty()) name = L"ChannelID";
    value = ReplaceAll(value, L"$PROGRAMDIR$", ProgramDir());
    const std::wstring key = ReplaceAll(ActionText(*action, "KEY"), L"$REGKEY$", W(CurrentComponent().regkey));
    sys::HKEY h = setup::CreateActionKey(*action, ActionText(*action, "CLASS"), key, "Dorrin.exe=>writechannel");
    if (h) setup::SetActionValue(h, name, value, *action, "Dorrin.exe=>writechannel channel :");
    return true;
}

bool Installer::CreateLog(const Action& action, std::wstring&) {
    std::wstring path =
        ReplaceFirst(ActionText(*action, "path"), L"$SERVICEDIR$", W(m_installParameter->serviceFolder));
    path = ReplaceFirst(path, L"$PROGRAMDIR$", ProgramDir());
    if (!setup::LogFileWanted(*action) || path.empty()) return true;
    if (!setup::TargetOnWritableDrive(path, "Dorrin.exe=>createlog")) return true;
    if (BeforeWrite(path)) sys::WriteFile(path, std::string_view());
    return true;
}

bool Installer::AesEncode(const Action& action, std::wstring&) {
    const std::wstring src =
        ReplaceFirst(ActionText(*action, "src"), L"$CURRENTPATH$", W(m_installParameter->currentPath));
    const std::wstring dst = ReplaceFirst(ActionText(*action, "dst"), L"$PROGRAMDIR$", ProgramDir());
    if (dst.empty()) return true;
    if (!setup::TargetOnWritableDrive(dst, "Dorrin.exe=>aesencode")) {
        RememberFailure(dst + L" (" + sys::Utf8ToWide(setup::WhyNotOnWritableDrive(dst)) + L")");
        return true;
    }
    std::optional<std::string> bytes = src.empty() ? std::nullopt : sys::ReadFile(src);
    if (!bytes) {
        if (!sys::PathExists(dst) && BeforeWrite(dst)) sys::WriteFile(dst, std::string_view());
        return true;
    }
    if (bytes->compare(0, kBom.size(), kBom) == 0) bytes->erase(0, kBom.size());
    // Written over the old file from its start without cutting it: an older, longer
    // script leaves its tail behind. The cipher is a stream, so the new bytes decipher on
    // their own, and the uninstaller's reader takes the first complete JSON value and
    // ignores what follows it.
    const std::string enciphered = setup::EncryptWithKey(*bytes);
    if (!BeforeWrite(dst) || setup::WriteBufferToFile(dst, enciphered.data(), enciphered.size()) != 0) {
        const unsigned long error = sys::GetLastError();
        setup::Trace("Dorrin.exe=>aesencode write :" + setup::SystemMessage(error) +
                     ",dst=" + setup::JsonText(*action, "dst") + "\n");
        RememberFailure(dst, error);
    }
    return true;
}

bool Installer::SilentMini(const Action&, std::wstring&) { return true; }
