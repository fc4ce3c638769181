/*
 * Writes, checks and removes a registry file-extension association for one program key.
 * WriteFileAssociation has WriteRoot write the class (description, icon, open command) and the
 * extension's default value, first under HKCU and then HKLM. For HKCU, WriteRoot also rewrites the
 * Explorer and roaming per-user choice keys through ResetExtUserChoice. CheckFileAssociation reads
 * the result back through HKCR and both choice keys, and RemoveFileAssociation deletes only the
 * keys that still name the program. Writes go through SetRegValue and deletions through
 * RegDeleteKeyRecursive, both of which trace each failing call with its error code.
 */
#include "installer/base_operation.h"

#include "installer/setup_platform.h"
#include "setupbase/file_system.h"
#include "setupbase/log_bridge.h"

namespace {

using setup::Trace;

// Trace helpers: Q quotes a value so that an empty one still shows as '', and N prints a registry
// error code in decimal.
std::wstring Q(const std::wstring& text) { return L"'" + text + L"'"; }
std::wstring N(long error) { return std::to_wstring(error); }

// The default value of a key as text; empty when it cannot be read.
std::wstring DefaultValue(sys::HKEY root, const std::wstring& key, bool& opened) {
    sys::HKEY h = nullptr;
    opened = sys::RegOpenKeyEx(root, key.c_str(), 0, sys::KEY_READ, &h) == sys::ERROR_SUCCESS;
    std::wstring value;
    if (!opened) return value;
    // A failed read also yields empty text, so callers cannot tell a missing default value from an
    // empty one.
    if (sys::RegQueryString(h, nullptr, &value, 520) != sys::ERROR_SUCCESS) value.clear();
    sys::RegCloseKey(h);
    return value;
}

// The value "Progid" of HKCU\key: opened false when the key does not open; nullopt when
// the value is missing (an empty value is a value).
std::optional<std::wstring> Progid(const std::wstring& key, bool& opened) {
    sys::HKEY h = nullptr;
    // Always read under HKCU, whatever key the caller passes.
    opened = sys::RegOpenKeyEx(sys::HKEY_CURRENT_USER, key.c_str(), 0, sys::KEY_READ, &h) == sys::ERROR_SUCCESS;
    if (!opened) return std::nullopt;
    std::wstring value;
    const bool read = sys::RegQueryString(h, L"Progid", &value, 520) == sys::ERROR_SUCCESS;
    sys::RegCloseKey(h);
    if (!read) return std::nullopt;
    return value;
}

// Writes one root's share of the association and stops at the first failing write among
// description, icon, Shell default and command. The command name, the extension's default value
// and the user-choice resets are not checked, so they never change the result.
bool WriteRoot(sys::HKEY root, const std::wstring& ext, const std::wstring& appPath, const std::wstring& appKey,
               const std::wstring& iconPath, const std::wstring& description, const std::wstring& commandName,
               const std::wstring& commandArg) {
    const std::wstring progid = L"Software\\Classes\\" + appKey;
    if (!BaseOperation::SetRegValue(progid, L"", description, root)) return false;
    if (!BaseOperation::SetRegValue(progid + L"\\DefaultIcon", L"", L"\"" + iconPath + L"\"", root)) return false;
    if (!BaseOperation::SetRegValue(progid + L"\\Shell", L"", L"Open", root)) return false;
    if (!commandName.empty()) BaseOperation::SetRegValue(progid + L"\\Shell\\Open", L"", commandName, root);
    // With appPath C:\P\a.exe and an empty commandArg this is "C:\P\a.exe" -appbind="%1" followed
    // by a blank.
    std::wstring command = L"\"" + appPath + L"\" -appbind=\"%1\" " + commandArg;
    // Drops the trailing blank left by an empty commandArg, so the command ends at "%1".
    command = setup::TrimRight(command, std::wstring(L" "));
    if (!BaseOperation::SetRegValue(progid + L"\\Shell\\Open\\Command", L"", command, root)) return false;
    BaseOperation::SetRegValue(L"Software\\Classes\\" + ext, L"", appKey, root);
    // Only the HKCU pass resets the per-user choices, because ResetExtUserChoice opens the
    // FileExts keys under HKCU.
    if (root == sys::HKEY_CURRENT_USER) {
        BaseOperation::ResetExtUserChoice(ext, appKey, kExplorerFileExts);
        BaseOperation::ResetExtUserChoice(ext, appKey, kRoamingFileExts);
    }
    return true;
}

}  // namespace

namespace BaseOperation {

// Opens or creates the key, writes a string value and closes the key. A failed close also returns
// false, even after a successful write. WriteRoot passes an empty name where it writes a key's
// default value.
bool SetRegValue(const std::wstring& key, const std::wstring& valueName, const std::wstring& value, sys::HKEY root) {
    const std::wstring where = L" key:" + Q(key) + L" valueName:" + Q(valueName) + L" value:" + Q(value) + L" error:";
    sys::HKEY h = nullptr;
    sys::LONG rc = sys::RegCreateKey(root, key.c_str(), &h);
    if (rc != sys::ERROR_SUCCESS) {
        Trace(L"BaseOperation::SetRegValue() RegCreateKey" + where + N(rc));
        return false;
    }
    bool ok = true;
    rc = sys::RegSetString(h, valueName.c_str(), value);
    if (rc != sys::ERROR_SUCCESS) {
        Trace(L"BaseOperation::SetRegValue() RegSetValueEx" + where + N(rc));
        ok = false;
    }
    rc = sys::RegCloseKey(h);
    if (rc != sys::ERROR_SUCCESS) {
        Trace(L"BaseOperation::SetRegValue() RegCloseKey" + where + N(rc));
        ok = false;
    }
    return ok;
}

// Deletes depth-first: each subkey is deleted through this key's handle before the key itself is
// deleted through root. Opening needs KEY_ALL_ACCESS, and a key that does not open returns false
// with a trace.
bool RegDeleteKeyRecursive(const std::wstring& key, sys::HKEY root) {
    sys::HKEY h = nullptr;
    sys::LONG rc = sys::RegOpenKeyEx(root, key.c_str(), 0, sys::KEY_ALL_ACCESS, &h);
    if (rc != sys::ERROR_SUCCESS) {
        Trace(L"BaseOperation::RegDeleteKeyRecursive() RegOpenKey key:" + Q(key) + L" error:" + N(rc));
        return false;
    }
    // Each subkey that cannot be deleted is stepped over, so the walk always ends.
    sys::DWORD index = 0;
    std::wstring name;
    while (sys::RegEnumKeyName(h, index, &name) == sys::ERROR_SUCCESS) {
        // The index moves on only after a failure, because a deleted subkey shifts the next one
        // down to the same index. With subkeys A and B, index 0 yields A, A is deleted, and index
        // 0 then yields B. A subkey that stays makes the final RegDeleteKey fail.
        if (name.size() > 512 || !RegDeleteKeyRecursive(name, h)) ++index;
    }
    rc = sys::RegCloseKey(h);
    if (rc != sys::ERROR_SUCCESS) {
        Trace(L"BaseOperation::RegDeleteKeyRecursive() RegCloseKey key:" + Q(key) + L" error:" + N(rc));
        return false;
    }
    // The handle is closed first, and the key is then deleted by name from its parent.
    rc = sys::RegDeleteKey(root, key.c_str());
    if (rc != sys::ERROR_SUCCESS) {
        Trace(L"BaseOperation::RegDeleteKeyRecursive() RegDeleteKey key:" + Q(key) + L" error:" + N(rc));
        return false;
    }
    return true;
}

// Needs fileExtsRoot to exist already under HKCU; otherwise it returns false and creates nothing.
// It then replaces the UserChoice subtree with one whose Progid is appKey. A failed write or close
// makes the result false.
bool ResetExtUserChoice(const std::wstring& ext, const std::wstring& appKey, const std::wstring& fileExtsRoot) {
    sys::HKEY rootKey = nullptr;
    if (sys::RegOpenKeyEx(sys::HKEY_CURRENT_USER, fileExtsRoot.c_str(), 0, sys::KEY_READ, &rootKey) !=
        sys::ERROR_SUCCESS) {
        Trace(L"BaseOperation::ResetExtUserChoice() FileExtsPath not found. FileExtsPath:" + Q(fileExtsRoot));
        return false;
    }
    // This handle served only to test that the root exists.
    sys::RegCloseKey(rootKey);
    const std::wstring extKey = fileExtsRoot + L"\\" + ext;
    sys::HKEY h = nullptr;
    sys::LONG rc = sys::RegCreateKey(sys::HKEY_CURRENT_USER, extKey.c_str(), &h);
    if (rc != sys::ERROR_SUCCESS) {
        Trace(L"BaseOperation::ResetExtUserChoice() RegOpenKey key:" + Q(extKey) + L" error:" + N(rc));
        return false;
    }
    sys::HKEY choice = nullptr;
    // The deletion's result is ignored; SetRegValue below recreates UserChoice either way.
    if (sys::RegOpenKeyEx(h, L"UserChoice", 0, sys::KEY_READ, &choice) == sys::ERROR_SUCCESS) {
        sys::RegCloseKey(choice);
        RegDeleteKeyRecursive(L"UserChoice", h);
    }
    bool progidOk = true;
    sys::DWORD type = 0;
    std::string present;
    // Only the query's success matters here. Progid is rewritten only where a value of that name
    // already exists, whatever its type.
    if (sys::RegQueryRaw(h, L"Progid", &type, &present) == sys::ERROR_SUCCESS) {
        rc = sys::RegSetString(h, L"Progid", appKey);
        if (rc != sys::ERROR_SUCCESS) {
            Trace(L"BaseOperation::ResetExtUserChoice() RegSetValueEx key:" + Q(extKey) +
                  L" valueName:'Progid' value:" + Q(appKey) + L" error:" + N(rc));
            progidOk = false;
        }
    }
    // With h as the root, SetRegValue creates ext\UserChoice and writes appKey there.
    const bool choiceOk = SetRegValue(L"UserChoice", L"Progid", appKey, h);
    rc = sys::RegCloseKey(h);
    if (rc != sys::ERROR_SUCCESS) {
        Trace(L"BaseOperation::ResetExtUserChoice() RegCloseKey key:" + Q(extKey) + L" subkey:'UserChoice' value:" +
              Q(appKey) + L" error:" + N(rc));
        return false;
    }
    return choiceOk && progidOk;
}

}  // namespace BaseOperation

// keyExists turns true once the extension key opens under HKCU. The result is true only when the
// UserChoice key opens and its Progid matches appKey case-insensitively.
bool CheckExtUserChoice(const std::wstring& ext, const std::wstring& appKey, const std::wstring& fileExtsRoot,
                        bool& keyExists) {
    keyExists = false;
    const std::wstring extKey = fileExtsRoot + L"\\" + ext;
    bool opened = false;
    const std::optional<std::wstring> progid = Progid(extKey, opened);
    if (!opened) {
        Trace(L"CheckExtUserChoice HKEY_CURRENT_USER not exist key:" + extKey);
        return false;
    }
    keyExists = true;
    // Only a missing value or the product's own passes; an empty one names no program.
    if (progid && setup::CompareNoCase(*progid, appKey) != 0) return false;
    // A UserChoice key with no Progid value gives false.
    const std::optional<std::wstring> chosen = Progid(extKey + L"\\UserChoice", opened);
    if (!opened) {
        Trace(L"CheckExtUserChoice HKEY_CURRENT_USER not exist key : " + extKey + L"\\UserChoice");
        return false;
    }
    return chosen && setup::CompareNoCase(*chosen, appKey) == 0;
}

// True only when HKCR's extension default is appKey, appKey's open command names appPath, the
// Explorer choice passes, and the roaming choice passes or its extension key is absent.
bool CheckFileAssociation(const std::wstring& ext, const std::wstring& appKey, const std::wstring& appPath) {
    bool opened = false;
    const std::wstring bound = DefaultValue(sys::HKEY_CLASSES_ROOT, ext, opened);
    if (!opened) {
        Trace(L"CheckFileAssociation HKEY_CLASSES_ROOT not exist key:" + ext);
        return false;
    }
    if (setup::CompareNoCase(bound, appKey) != 0) return false;
    const std::wstring commandKey = appKey + L"\\Shell\\Open\\Command";
    std::wstring command = DefaultValue(sys::HKEY_CLASSES_ROOT, commandKey, opened);
    if (!opened) {
        Trace(L"CheckFileAssociation HKEY_CLASSES_ROOT not exist key:" + commandKey);
        return false;
    }
    // Leading blanks and quotes go first, so a quoted "C:\P\a.exe" -appbind="%1" becomes
    // C:\P\a.exe" -appbind="%1".
    command = setup::TrimLeft(command, std::wstring(L" \""));
    // The path must be followed by a blank or quote: C:\P\a.exe2 fails on '2'. The size test keeps
    // the index in range.
    const bool matches = command.size() > appPath.size() &&
                         setup::CompareNoCase(command.substr(0, appPath.size()), appPath) == 0 &&
                         (command[appPath.size()] == L' ' || command[appPath.size()] == L'"');
    if (!matches) return false;
    bool exists = false;
    // A failing Explorer check, including a missing key, fails the whole check.
    if (!CheckExtUserChoice(ext, appKey, kExplorerFileExts, exists)) return false;
    // The second call resets exists, so a roaming key that does not open lets the association
    // pass.
    if (CheckExtUserChoice(ext, appKey, kRoamingFileExts, exists)) return true;
    return !exists;
}

// HKLM is not touched when HKCU fails, and an HKLM failure leaves the HKCU keys in place.
// Notification is sent only when both roots succeed.
bool WriteFileAssociation(const std::wstring& ext, const std::wstring& appPath, const std::wstring& appKey,
                          const std::wstring& iconPath, const std::wstring& description,
                          const std::wstring& commandName, const std::wstring& commandArg, bool notify) {
    if (!WriteRoot(sys::HKEY_CURRENT_USER, ext, appPath, appKey, iconPath, description, commandName, commandArg))
        return false;
    const bool ok =
        WriteRoot(sys::HKEY_LOCAL_MACHINE, ext, appPath, appKey, iconPath, description, commandName, commandArg);
    if (ok && notify) setup::platform::ShChangeNotify(setup::platform::SHCNE_ASSOCCHANGED, L"");
    return ok;
}

// Works in this order: HKCU extension, HKCU class, Explorer choice, roaming choice, HKLM
// extension, HKLM class. It always returns true; failures are only traced.
bool RemoveFileAssociation(const std::wstring& ext, const std::wstring& appKey, bool notify) {
    // Only what still names this product goes: another program may have taken the
    // extension or the user's choice since the install. A key that does not exist is
    // handed to the deletion all the same, which traces that it could not be opened.
    auto ours = [&](const std::wstring& value) { return setup::CompareNoCase(value, appKey) == 0; };
    // An empty or unreadable default counts as this product's, because DefaultValue yields empty
    // text for both.
    auto removeClass = [&](sys::HKEY root, const std::wstring& key) {
        bool opened = false;
        const std::wstring bound = DefaultValue(root, key, opened);
        if (opened && !bound.empty() && !ours(bound)) {
            Trace(L"RemoveFileAssociation the extension belongs to another program, key:" + key);
            return;
        }
        BaseOperation::RegDeleteKeyRecursive(key, root);
    };
    // Missing or empty Progid values in either the extension key or its UserChoice count as this
    // product's.
    auto removeChoice = [&](const std::wstring& key) {
        bool opened = false;
        const std::optional<std::wstring> progid = Progid(key, opened);
        if (opened) {
            bool choiceOpened = false;
            const std::optional<std::wstring> chosen = Progid(key + L"\\UserChoice", choiceOpened);
            const bool progidOurs = !progid || progid->empty() || ours(*progid);
            const bool choiceOurs = !chosen || chosen->empty() || ours(*chosen);
            if (!progidOurs || !choiceOurs) {
                Trace(L"RemoveFileAssociation the user's choice names another program, key:" + key);
                return;
            }
        }
        BaseOperation::RegDeleteKeyRecursive(key, sys::HKEY_CURRENT_USER);
    };
    removeClass(sys::HKEY_CURRENT_USER, L"Software\\Classes\\" + ext);
    // The class key itself is deleted without checking its contents.
    BaseOperation::RegDeleteKeyRecursive(L"Software\\Classes\\" + appKey, sys::HKEY_CURRENT_USER);
    removeChoice(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\" + ext);
    removeChoice(std::wstring(kRoamingFileExts) + L"\\" + ext);
    removeClass(sys::HKEY_LOCAL_MACHINE, L"Software\\Classes\\" + ext);
    BaseOperation::RegDeleteKeyRecursive(L"Software\\Classes\\" + appKey, sys::HKEY_LOCAL_MACHINE);
    if (notify) setup::platform::ShChangeNotify(setup::platform::SHCNE_ASSOCCHANGED, L"");
    return true;
}
