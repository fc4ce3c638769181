/*
 * Holds the updater's settings in one shared instance. ParseCommandLine fills the fields named by
 * ";"-separated prefixed pieces, then requires an update id and a run-mode word; only then does it
 * call LoadSettings. LoadSettings derives the product's folders from the registry, the work
 * folder's paths, and the service addresses from the language. Its last step sets the global log
 * folder and the logging switch.
 */
#include "update/CConfig.h"

#include <utility>

#include "hesper/CFileOperation.h"
#include "hesper/CRegOperation.h"
#include "hesper/CStrOperation.h"
#include "hesper/CSystemInfo.h"
#include "hesper/GlobalOption.h"
#include "hesper/SingleInstance.h"
#include "update/OwnFolder.h"
#include "update/UpdateSettings.h"

namespace {

// Option slots of GlobalOption that LoadSettings sets as its last step.
constexpr int kOptionLogFolder = 0;
constexpr int kOptionLoggingOn = 26;

// Discard ends it at once; otherwise it ends at exit.
constinit SingleInstance<CConfig> g_instance{SingleInstanceEnd::AtExitNewestFirst};

}  // namespace

// The instance is built on the first call; later calls return that same one.
CConfig* CConfig::GetInstance() {
    return g_instance.Get([] { return new CConfig(); });
}

void CConfig::Discard() { g_instance.Take().reset(); }

// Returns true only when an update id and a run mode were found. Fields filled before a false
// return keep their values.
bool CConfig::ParseCommandLine(const std::wstring& text) {
    commandLine = text;
    // Prefixes are matched as written, case included; a later piece wins.
    const std::pair<const wchar_t*, std::wstring CConfig::*> prefixes[] = {
        {L"/path=", &CConfig::workFolder},
        {L"/updateid=", &CConfig::updateId},
        {L"/productname=", &CConfig::productName},
        {L"/companyname=", &CConfig::companyName},
        {L"/lang=", &CConfig::language},
        {L"/applicationid=", &CConfig::applicationId},
        {L"/startmainapp=", &CConfig::startMainApp},
        {L"/beta=", &CConfig::beta},
    };
    // Example: "/path=C:\w;/updateid=7;/silent" gives workFolder "C:\w" and updateId "7". The
    // "/silent" piece matches no prefix and is skipped.
    for (const std::wstring& piece : CStrOperation::parseStringsW(text, L";", true)) {
        for (const auto& [prefix, field] : prefixes) {
            if (CStrOperation::startsWith(piece, prefix)) {
                this->*field = piece.substr(std::wstring(prefix).size());
                break;
            }
        }
    }
    // Without an update id the run mode is never set and LoadSettings never runs.
    if (updateId.empty()) return false;
    runMode = 0;
    const std::pair<const wchar_t*, int> modes[] = {{L"/silent", kRunModeSilent},
                                                    {L"/fromlauncher", kRunModeFromLauncher},
                                                    {L"/check_getlastest", kRunModeCheckGetLastest}};
    // The mode words are searched anywhere in the whole text, in this order. A text holding both
    // "/silent" and "/fromlauncher" runs silent.
    for (const auto& [word, mode] : modes) {
        if (text.find(word) != std::wstring::npos) {
            runMode = mode;
            LoadSettings();
            return true;
        }
    }
    return false;
}

void CConfig::LoadSettings() {
    downloadTimeoutMs = 600000;
    answerFormat = L"xml";
    proxyWindowClass = L"Brevane_DeviceProxy_MainWindow_123456789";

    // On a 64-bit system the product's key is read under the Wow6432Node branch.
    const std::wstring key = std::wstring(CSystemInfo::is64() ? L"SOFTWARE\\Wow6432Node\\" : L"SOFTWARE\\") +
                             companyName + L"\\" + productName;
    mainAppPath = CRegOperation::GetRegValue(sys::HKEY_LOCAL_MACHINE, key, L"AppInstallPath");
    // A beta value from the command line takes precedence over the registry's.
    if (beta.empty()) beta = CRegOperation::GetRegValue(sys::HKEY_LOCAL_MACHINE, key, L"IsBeta");
    const std::wstring service = CRegOperation::GetRegValue(sys::HKEY_LOCAL_MACHINE, key, L"ServiceName");
    // A registry service name "X" becomes "X.exe".
    serviceProgram = service.empty() ? L"BrevaneDeviceService.exe" : service + L".exe";

    programFolder = CFileOperation::GetFileDir(mainAppPath);
    backupFolder = programFolder.empty() ? std::wstring() : CFileOperation::MakeFilePath(programFolder, L"BackUp");

    // Without a work folder, the download, unpack and log paths keep their previous values.
    if (!workFolder.empty()) {
        downloadFolder = CFileOperation::MakeFilePath(workFolder, L"DownLoadFile");
        unpackFolder = CFileOperation::MakeFilePath(workFolder, L"UpdateFile");
        logFolder = CFileOperation::MakeFilePath(workFolder, L"log");
        answerFile = CFileOperation::MakeFilePath(workFolder, L"update.xml");
        deployFile = CFileOperation::MakeFilePath(workFolder, L"deploy.ini");
        // Whoever may write the work folder's parent could have its name lead elsewhere;
        // the folders above it may be links, as any path's may.
        for (const std::wstring* folder : {&workFolder, &downloadFolder}) {
            // Either folder being a link refuses the work folder. When both are links, the
            // download folder's message is the one kept.
            if (IsLinkAt(*folder)) workFolderRefused = *folder + L" is a link";
        }
    }

    const bool languageZero = language == L"0";
    checkUpdateAddress = update_settings::CheckUpdateBase(languageZero) + L"checkupdate.ashx?";
    reportAddress = update_settings::ReportBase(languageZero) +
                    (languageZero ? L"user.ashx?act=11&pid=122" : L"user.ashx?act=11&pid=124");

    // For a refused work folder, no download folder is made, the log folder is cleared and logging
    // stays off.
    const bool usable = workFolderRefused.empty();
    if (!downloadFolder.empty() && usable) CFileOperation::MakeLocalDir(downloadFolder);

    GlobalOption::GetInstance()->Set(kOptionLogFolder, usable ? logFolder : std::wstring());
    // Logging is on only when the marker file exists in the program folder.
    const bool marker = usable && !programFolder.empty() && CFileOperation::IsFileExist(programFolder + L"Velmo.dll");
    GlobalOption::GetInstance()->Set(kOptionLoggingOn, static_cast<std::int32_t>(marker ? 1 : 0));
}
