/*
 * Decides whether an update downloaded into the update work folder is ready, and starts it. The
 * version in update.xml must be newer than the main program's file version, and deploy.ini must
 * exist. PendingUpdateSwitches builds the updater switches, and RunPendingUpdate passes them to
 * update.exe in the program folder.
 */
#include "shell/PendingUpdate.h"

#include "common/UpdateInfo.h"
#include "hesper/CCodeOperation.h"
#include "hesper/CFileOperation.h"
#include "hesper/CVersion.h"
#include "ovlin/CConfig.h"
#include "ovlin/LogHelper.h"
#include "shell/ShellPaths.h"
#include "shell/ShellStartup.h"
#include "sys/shell.h"
#include "sys/show_command.h"

namespace shell {

std::optional<std::wstring> PendingUpdateSwitches() {
    const std::wstring work = UpdateWorkFolder();
    UpdateInfo info;
    info.LoadFile(CFileOperation::MakeFilePath(work, L"update.xml"));
    const CVersion offered(CCodeOperation::WstringToString(info.version));
    const CVersion installed = CVersion::GetFileVersion(CConfig::GetInstance()->GetMainProgramPath());
    // An equal version counts as not newer, so an update already installed is not run again.
    if (offered.CompareTo(installed) <= 0 ||
        !CFileOperation::IsFileExist(CFileOperation::MakeFilePath(work, L"deploy.ini"))) {
        return std::nullopt;
    }
    return L"/fromlauncher;/productname=Corvalo;/applicationid=126;/updateid=124;/companyname=Quenzel;/path=" + work +
           L";/lang=1;/startmainapp=0";
}

bool RunPendingUpdate() {
    const std::optional<std::wstring> switches = PendingUpdateSwitches();
    if (!switches) return false;
    const std::wstring program = CFileOperation::MakeFilePath(ProgramFolder(), L"update.exe");
    const std::wstring parameters = UpdaterCommandLine(*switches);
    LogHelper::GetInstance()->WriteDebug(L"RunPendingUpdate: " + program + parameters);
    const auto result = reinterpret_cast<std::intptr_t>(
        sys::ShellExecute(nullptr, L"runas", program.c_str(), parameters.c_str(), nullptr, sys::SW_SHOWNORMAL));
    // ShellExecute reports success with a value above 32; the runas verb asks for elevation.
    return result > 32;
}

}  // namespace shell
