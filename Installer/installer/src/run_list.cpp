// The run list: after a successful install the programs each component lists are
// started, at medium integrity when the setup program runs elevated.
#include "installer/process_operation.h"
#include "installer/setup_manager.h"
#include "installer/setup_settings.h"
#include "setupbase/code_change.h"
#include "setupbase/file_system.h"
#include "setupbase/json_read.h"
#include "setupbase/log_bridge.h"
#include "sys/file.h"

void SetupManager::WaitForRunNow() {
    Json::Value question(Json::objectValue);
    question["type"] = "waitforrunnow";
    Ask(std::move(question), true, "runnow");  // the run list runs whatever the answer
    if (!SetupSettings::Get().nostart) m_runSuffix = L" /setup";
    for (const SetupListPtr& component : m_runList) RunComponentRunlist(*component);
}

void SetupManager::RunComponentRunlist(const _SetupList& component) {
    const SetupSettings& settings = SetupSettings::Get();
    if (settings.nostart) return;
    for (const std::shared_ptr<Json::Value>& entry : component.runlist) {
        const Json::Value& e = *entry;
        bool addExternal = setup::JsonFlag(e, "bAddExternalPara");
        std::wstring path = CCodeChange::UTF8toUTF16(setup::JsonText(e, "path"));
        path = setup::ReplaceFirst(path, L"$PROGRAMDIR$", CCodeChange::UTF8toUTF16(component.installDir));
        path = setup::ReplaceFirst(path, L"$SERVICEDIR$", CCodeChange::UTF8toUTF16(m_installOptions->serviceFolder));
        if (path.empty() || !sys::PathExists(path)) continue;
        const Json::Value& para = setup::Member(e, "para");
        std::wstring parameters = para.isString() ? CCodeChange::UTF8toUTF16(para.asString()) : std::wstring();
        std::wstring commandLine = L"\"" + path + L"\"";
        if (addExternal) commandLine += L" " + settings.commandLine;
        std::wstring workDir = path.substr(0, path.rfind(L'\\') == std::wstring::npos ? 0 : path.rfind(L'\\'));
        std::wstring arguments =
            (addExternal ? L" " + settings.commandLine : std::wstring()) + L" " + parameters + L" " + m_runSuffix;
        setup::Trace(L"Dorrin.exe=>Start the program:" + commandLine + L" " + arguments);
        setup::RunNormalProcessW(commandLine, workDir);
    }
}
