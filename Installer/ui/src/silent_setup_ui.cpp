/*
 * Stands in for the setup pages on silent runs: Notify reads the type of each message the
 * installer sends and, for the ones it knows, builds the reply a user would give and sends it back
 * through Answer. Run holds the calling thread, polling every m_poll, until a changestatus message
 * reports success or error; only success sets m_result. Show records whether the run uninstalls,
 * which picks the version-check reply.
 */
#include "setupui/silent_setup_ui.h"

#include <thread>

#include "setupbase/json_read.h"

CSilentSetupUI::CSilentSetupUI(const std::wstring& uiFolder) : iSetupUI(uiFolder) {}

// Returns only once m_finished is set, as Notify does on a final status.
void CSilentSetupUI::Run() {
    while (!m_finished) std::this_thread::sleep_for(m_poll);
}

void CSilentSetupUI::Show(const std::wstring& mode, const std::wstring& /*language*/) {
    if (mode == L"uninstall")
        m_uninstall = true;
    else if (mode == L"install")
        m_uninstall = false;
}

void CSilentSetupUI::Answer(Json::Value answer) { SendSignal(MakeBussMessage(std::move(answer))); }

void CSilentSetupUI::Notify(BussMessagePtr message) {
    if (!message) return;
    const Json::Value& m = *message;
    const std::string type = setup::JsonText(m, "type");
    Json::Value answer(Json::objectValue);
    if (type == "waitforpath") {
        // A path wait is answered only when the path was refused, and then by cancelling.
        if (setup::JsonText(m, "action") != "invalid") return;
        answer["type"] = "installparameter";
        answer["action"] = "cancel";
    } else if (type == "waitforversion") {
        answer["type"] = "versioncheck";
        // An install stops at the version check; an uninstall goes on.
        answer["action"] = m_uninstall ? "ok" : "stop";
    } else if (type == "waitforstopservice") {
        answer["type"] = "stopservice";
        answer["stop"] = "stop";
    } else if (type == "waitforrunnow") {
        answer["type"] = "runnow";
        answer["runnow"] = false;
    } else if (type == "waitforuninstall") {
        answer["type"] = "uninstallparameter";
        answer["action"] = "ok";
        answer["deleteall"] = true;
        answer["deleteservice"] = true;
        answer["reason"] = Json::Value(Json::arrayValue);
        answer["reason"].append(" ");
    } else if (type == "changestatus") {
        const std::string status = setup::JsonText(m, "new");
        if (status == "install_success" || status == "uninstall_success") {
            m_result = true;
            m_finished = true;
        } else if (status == "install_error" || status == "uninstall_error") {
            m_finished = true;
        }
        return;
    } else {
        return;
    }
    Answer(std::move(answer));
}
