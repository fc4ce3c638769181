// The run list's start: each program a component lists, with the setup program's
// switches when the entry asks for them.
#include "installer/process_operation.h"
#include "installer/run_list.h"
#include "installer/setup_settings.h"
#include "setupbase/code_change.h"
#include "setupbase/file_system.h"
#include "setupbase/json_read.h"
#include "setupbase/log_bridge.h"
#include "sys/file.h"

void StartRunList(const _SetupList& component, const std::string& serviceFolder, const std::wstring& suffix) {
    const SetupSettings& settings = SetupSettings::Get();
    // The "nostart" setting suppresses the whole run list for every component.
    if (settings.nostart) return;
    for (const std::shared_ptr<Json::Value>& entry : component.runlist) {
        const Json::Value& e = *entry;
        // With this flag the setup program's own command line is appended after the quoted path.
        bool addExternal = setup::JsonFlag(e, "bAddExternalPara");
        std::wstring path = CCodeChange::UTF8toUTF16(setup::JsonText(e, "path"));
        // Program paths are resolved against this component's install folder and the service
        // folder given by the caller.
        path = setup::ReplaceFirst(path, L"$PROGRAMDIR$", CCodeChange::UTF8toUTF16(component.installDir));
        path = setup::ReplaceFirst(path, L"$SERVICEDIR$", CCodeChange::UTF8toUTF16(serviceFolder));
        // Entries whose path is empty or missing on disk are skipped silently.
        if (path.empty() || !sys::PathExists(path)) continue;
        const Json::Value& para = setup::Member(e, "para");
        std::wstring parameters = para.isString() ? CCodeChange::UTF8toUTF16(para.asString()) : std::wstring();
        std::wstring commandLine = L"\"" + path + L"\"";
        if (addExternal) commandLine += L" " + settings.commandLine;
        // The working folder is the path up to its last backslash, so "C:\App\run.exe" runs in
        // "C:\App".
        std::wstring workDir = path.substr(0, path.rfind(L'\\') == std::wstring::npos ? 0 : path.rfind(L'\\'));
        std::wstring arguments =
            (addExternal ? L" " + settings.commandLine : std::wstring()) + L" " + parameters + L" " + suffix;
        setup::Trace(L"Dorrin.exe=>Start the program:" + commandLine + L" " + arguments);
        setup::RunNormalProcessW(commandLine, workDir);
    }
}
