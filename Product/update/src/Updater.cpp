#include "update/Updater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "common/WideFormat.h"
#include "hesper/CCodeOperation.h"
#include "hesper/CFileOperation.h"
#include "hesper/CNetOperation.h"
#include "hesper/CStrOperation.h"
#include "hesper/CVersion.h"
#include "hesper/NetOperation2.h"
#include "hesper/QelZlib.h"
#include "sys/debug.h"
#include "sys/file.h"
#include "sys/ini.h"
#include "sys/path.h"
#include "sys/text.h"
#include "sys/version.h"
#include "update/CConfig.h"
#include "update/CleanupGuard.h"
#include "update/CloseAllProcess.h"
#include "update/ConfinedFolder.h"
#include "update/ErrorReport.h"
#include "update/OwnFolder.h"
#include "update/PackageCheck.h"
#include "update/ProcessTools.h"
#include "update/UpdateLog.h"
#include "update/UpdateSettings.h"

namespace {

constexpr int kRequestTries = 3;
constexpr int kRequestTimeoutMs = 3000;
constexpr int kRequestRetryWaitMs = 5000;
constexpr int kStartMainAppWaitMs = 3000;
constexpr std::size_t kDeployValueChars = 1024;

std::wstring ReadDeployValue(const std::wstring& section, const std::wstring& key, const std::wstring& file) {
    return sys::GetPrivateProfileString(section, key, L"", file, kDeployValueChars);
}

// Entries that climb out of the program folder, or name the updater's own places in it,
// make the package as unusable as an archive entry that climbs out of the unpack folder.
bool ListsAreSafe(const std::wstring& unpackFolder, const ListOrigins& origins) {
    std::wstring unsafe;
    if (ListFilesAreSafe(unpackFolder, &unsafe, origins)) return true;
    LogDebug(L"UnZipFile: list entry " + WhyListEntryRefused(unsafe) + L": " + unsafe);
    return false;
}

}  // namespace

std::wstring GetInstalledVersion(const std::wstring& mainAppPath) {
    const auto info = mainAppPath.empty() ? std::nullopt : sys::GetFileVersionInfo(mainAppPath);
    if (!info) return L"0.0.0.1";
    const auto& v = info->productVersion;
    return FormatWideArgs(L"%d.%d.%d.%d", v[0] & 0xFFFF, v[1] & 0xFFFF, v[2] & 0xFFFF, v[3] & 0xFFFF);
}

Updater::Updater() { m_downloader.Init(); }

Updater::~Updater() { DestoryDll(); }

void Updater::Run() {
    CConfig* config = CConfig::GetInstance();
    // An apply that an earlier run left unfinished (the process was ended) is finished or
    // rolled back first, whatever this run is for.
    const FileUpdater::Recovery recovery =
        FileUpdater(config->programFolder, config->backupFolder, config->unpackFolder)
            .RecoverInterruptedApply([this](VerifiedFiles& files) { return UnpackPackageAgain(files); });
    if (recovery == FileUpdater::Recovery::kFinished) {
        FinishInterruptedInstall();
        return;
    }
    // The product is neither the old one nor the new one: said at every start until undone.
    if (recovery == FileUpdater::Recovery::kFailed) ReportError(L"setup_error", L"");
    if (!m_packageAgain.empty()) RemoveOwnFolder(m_packageAgain);
    config->installedVersion = GetInstalledVersion(config->mainAppPath);
    LogDebug(L"mainApp version:" + config->installedVersion);
    if (config->IsFromLauncher() && !config->answerFile.empty() && CFileOperation::IsFileExist(config->answerFile)) {
        LoadUpdateXml(config->answerFile);
        const CVersion offered(CCodeOperation::WstringToString(m_info.version));
        const CVersion installed(CCodeOperation::WstringToString(config->installedVersion));
        if (offered.CompareTo(installed) <= 0) {
            CFileOperation::DeleteFileW(config->answerFile);
            Cleanup();
            LogDebug(L"Upgrade package version is too low, do not upgrade.");
            return;
        }
    }
    std::thread worker([this] { sys::RunGuarded("update", [this] { StartThread(this); }); });
    worker.join();
}

void Updater::StartThread(Updater* self) {
    CConfig* config = CConfig::GetInstance();
    LogDebug(L"StartThread: start");
    if (!config->IsFromLauncher()) {
        LogDebug(L"StartThread: checkupdate");
        if (!self->CheckUpdate()) {
            LogDebug(L"StartThread: checkupdate return noupdate");
            self->Cleanup();
            return;
        }
        self->SaveUpdateXml(config->answerFile);
    }
    if (self->DownLoadFile()) return;
    if (self->UnZipFile()) return;
    const bool result = self->Install();
    update_settings::HoldIfAsked(L"cleanup", L"begin");
    self->Cleanup();
    self->WriteUpdateCfg(result);
    if (result) LogDebug(L"Install success.");
    LogDebug(L"startapp = ");
    LogDebug(config->startMainApp);
    sys::HANDLE mainApp = self->RunMainApp();
    // "/startmainapp=0" keeps the run alive for up to three seconds while the restarted
    // main program runs; a main program that did not start or has already ended leaves
    // nothing to wait for.
    if (config->startMainApp == L"0" && mainApp != nullptr) {
        LogDebug(WaitForProcessesToEnd({mainApp}, kStartMainAppWaitMs) ? L"StartThread: the main program has ended"
                                                                       : L"StartThread: the main program still runs");
    }
    if (mainApp != nullptr) sys::CloseHandle(mainApp);
}

void Updater::FinishInterruptedInstall() {
    // The rest of the interrupted install run, on whichever road finished it: the
    // follow-up program (as the package has it), the clean-up and the outcome. Only an
    // install run restarts the main program: a check run was started by it.
    const CConfig* config = CConfig::GetInstance();
    long code = 0;
    if (StartVerifiedProgram(m_packageAgain, &m_againVerified, L"afterupdate.exe", L"", false, code) ==
        Started::kRefused) {
        ReportError(L"unzip_error", L"");
    }
    Cleanup();
    WriteUpdateCfg(true);
    LogDebug(L"Install success.");
    if (!config->IsFromLauncher()) return;
    if (sys::HANDLE mainApp = RunMainApp()) sys::CloseHandle(mainApp);
}

std::unique_ptr<OpenedPackage> Updater::VerifiedPackage(const std::wstring& name, const std::wstring& md5) {
    const CConfig* config = CConfig::GetInstance();
    // The name comes from deploy.ini: it must name a file of the download folder.
    if (name.empty() || !IsEntryInsideFolder(name) || name.find_first_of(L"\\/") != std::wstring::npos) {
        LogDebug(L"UnZipFile: bad package name " + name);
        return nullptr;
    }
    const std::wstring package = config->downloadFolder + L"\\" + name;
    const std::wstring fallback = config->downloadFolder + L"\\_" + name;
    LogDebug(L"UnZipFile: check MD5");
    // The "_" name stands in only for a package that is missing under its own name: a
    // package present under its name must pass as it is.
    const std::wstring path = CFileOperation::IsFileExist(package) ? package : fallback;
    // Opened once: what is hashed is what is unpacked or compared afterwards, whatever
    // is put at its name meanwhile.
    auto opened = OpenedPackage::Open(path);
    if (!opened) {
        LogDebug(L"CheckCode: error, file empty." + path);
        return nullptr;
    }
    if (!CheckCode(opened->OpenedName(), md5, path)) return nullptr;
    return opened;
}

bool Updater::UnpackInto(const OpenedPackage& package, const std::wstring& folder) {
    // The work folder may be written by others: the folder is made here, whatever stood
    // at its name removed and never followed, and everything is written through it.
    const int fd = MakeOwnFolder(folder);
    if (fd < 0) {
        LogDebug(L"UnZipFile: no folder of this run's own can be made at " + folder);
        return false;
    }
    QelZlib zip;
    zip.SetUnpackLimit(update_settings::UnpackRatio(), update_settings::UnpackCeiling());
    const bool unpacked = zip.UnZipInto(package.OpenedName(), fd) && package.Unchanged();
    ::close(fd);
    return unpacked;
}

bool Updater::UnpackFolderIsThePackage(const OpenedPackage& package) {
    const CConfig* config = CConfig::GetInstance();
    VerifiedFiles files;
    std::wstring mismatch;
    if (package.FolderMatches(config->unpackFolder, files, mismatch) && package.Unchanged()) {
        // The unpack folder may be an earlier build's, which did not refuse every list
        // entry this one does.
        const ListOrigins origins = package.ListFileOrigins();
        if (ListsAreSafe(config->unpackFolder, origins)) {
            m_verified = std::move(files);
            m_listOrigins = origins;
            return true;
        }
        LogDebug(L"UnZipFile: the package is refused, nothing is installed.");
    } else {
        LogDebug(L"UnZipFile: " + (mismatch.empty() ? package.Path() + L": changed while it was checked" : mismatch));
        LogDebug(L"UnZipFile: the unpack folder is not the package's own, nothing is installed.");
    }
    ReportError(L"unzip_error", L"");
    Cleanup();
    return false;
}

Updater::Started Updater::StartVerifiedProgram(const std::wstring& folder, const VerifiedFiles* verified,
                                               const wchar_t* name, const std::wstring& parameters, bool wait,
                                               long& code) {
    const auto place = ConfinedFolder(folder).Resolve(name, false);
    const bool wasChecked = verified != nullptr && verified->count(sys::WideToUtf8(name)) != 0;
    if (!wasChecked && (!place || confined::KindOf(*place) == confined::Kind::kMissing)) return Started::kNoProgram;
    update_settings::HoldIfAsked(L"start", name);
    // The descriptor is what is compared and what starts.
    const ComparedFile program = place ? ComparedFile(*place, verified) : ComparedFile();
    if (!program.Usable()) {
        LogDebug(L"not started, no longer the package's own: " + folder + L"\\" + name);
        return Started::kRefused;
    }
    // From here on the name no longer matters.
    update_settings::HoldIfAsked(L"compared", name);
    if (!wait) LogDebug(L"Execution: " + std::wstring(name));
    code = ShellExOpened(program.Descriptor(), folder + L"\\" + name, parameters, wait);
    return Started::kStarted;
}

bool Updater::StartPackageProgram(const wchar_t* name) {
    long code = 0;
    if (StartVerifiedProgram(CConfig::GetInstance()->unpackFolder, m_verified ? &*m_verified : nullptr, name, L"",
                             false, code) != Started::kRefused)
        return true;
    ReportError(L"unzip_error", L"");
    return false;
}

std::wstring Updater::UnpackPackageAgain(VerifiedFiles& files) {
    const CConfig* config = CConfig::GetInstance();
    if (config->workFolder.empty() || config->answerFile.empty() || config->deployFile.empty() ||
        !CFileOperation::IsFileExist(config->answerFile) || !CFileOperation::IsFileExist(config->deployFile)) {
        LogDebug(L"interrupted update: update.xml or deploy.ini is gone.");
        return std::wstring();
    }
    UpdateInfo recorded;
    recorded.LoadFile(config->answerFile);
    const auto package =
        VerifiedPackage(ReadDeployValue(L"DownFileName", L"DownFileName", config->deployFile), recorded.Md5);
    if (!package) return std::wstring();
    m_packageAgain = config->workFolder + L"\\UpdateFile.again";
    std::wstring mismatch;
    if (!UnpackInto(*package, m_packageAgain) || !package->FolderMatches(m_packageAgain, files, mismatch) ||
        !package->Unchanged()) {
        LogDebug(L"interrupted update: the package cannot be unpacked again: " + package->Path() + L" " + mismatch);
        return std::wstring();
    }
    m_againVerified = files;
    return m_packageAgain;
}

std::wstring Updater::BuildCheckAddress() const {
    const CConfig* config = CConfig::GetInstance();
    const std::wstring mt = L"255", fwv = L"all", branch = L"0", ismanual = L"0";
    const std::wstring& version = config->installedVersion;
    const std::wstring signature = CCodeOperation::StringToWstring(
        CStrOperation::GetMD5(CCodeOperation::UnicodeToUTF_8(version + config->language + config->updateId + mt) +
                              update_settings::SignatureKey()));
    // The values come from the command line and the registry: each is encoded, so none
    // can add or change a field of the query.
    auto e = [](const std::wstring& value) { return CNetOperation::URLEncode(value); };
    return FormatWideArgs(
        L"%smt=%s&softid=%s&fwv=%s&version=%s&branch=%s&format=%s&lan=%s&isbeta=%s&ismanual=%s&md5=%s",
        config->checkUpdateAddress, e(mt), e(config->updateId), e(fwv), e(version), e(branch), e(config->answerFormat),
        e(config->language), e(config->beta), e(ismanual), e(signature));
}

bool Updater::CheckUpdate() {
    const std::wstring address = BuildCheckAddress();
    LogDebug(address);
    for (int attempt = 1; attempt <= kRequestTries; ++attempt) {
        const std::string answer = NetOperation2::Get2(CCodeOperation::WstringToString(address),
                                                       "accept:application/xml", kRequestTimeoutMs, nullptr);
        if (!answer.empty()) {
            LogDebug(L"LoadXml: start.");
            m_info.Parse(CCodeOperation::UTF_8ToGB2312(answer));
            LogDebug(L"LoadXml: end.");
            break;
        }
        LogDebug(L"request error. length = 0");
        LogUnloadableLibraries(true, true);
        update_settings::Pause(kRequestRetryWaitMs);
        if (attempt == kRequestTries) ReportError(L"request_error", L"");
    }
    return m_info.resultState == 1;
}

bool Updater::SaveUpdateXml(const std::wstring& path) {
    if (m_info.answerText.empty() || path.empty()) return true;
    // Others may write the work folder: the answer goes through that folder opened without
    // following a link at its name, as a new file that nothing put at its name stands in for.
    const auto place = ConfinedFolder::NoLinkAtItsName(sys::PathParent(path)).Resolve(sys::PathFileName(path), false);
    if (!place || !confined::WriteAnew(m_info.answerText, *place)) LogDebug(L"update.xml not written: " + path);
    return true;
}

bool Updater::LoadUpdateXml(const std::wstring& path) { return m_info.LoadFile(path); }

void Updater::ReadDeployIni() {
    const std::wstring& file = CConfig::GetInstance()->deployFile;
    if (file.empty()) return;
    m_downOver = ReadDeployValue(L"IS_OVER", L"down_over", file);
    m_url = ReadDeployValue(L"URL", L"URL", file);
    m_downFileName = ReadDeployValue(L"DownFileName", L"DownFileName", file);
}

void Updater::WriteDeployIni() {
    const std::wstring& file = CConfig::GetInstance()->deployFile;
    sys::WritePrivateProfileString(L"IS_OVER", L"DOWN_OVER", L"yes", file);
    sys::WritePrivateProfileString(L"URL", L"URL", m_info.filelist, file);
    sys::WritePrivateProfileString(L"DownFileName", L"DownFileName", m_downFileName, file);
}

bool Updater::DownLoadFile() {
    if (m_info.version.empty() || m_info.filelist.empty()) {
        LogDebug(L"update.xml file does not exist or downloadurl is empty.");
        Cleanup();
        return true;
    }
    ReadDeployIni();
    if (CConfig::GetInstance()->IsFromLauncher()) return false;
    if (m_downOver.find(L"yes") != std::wstring::npos && m_info.filelist == m_url) return false;
    LogDebug(L"DownLoadFile: start");
    if (m_downloader.Fetch(m_info.filelist)) {
        m_downFileName = m_downloader.LocalFileName();
        return false;
    }
    LogDebug(L"DownLoadFile: error，URL = " + m_info.filelist);
    ReportError(L"download_error", m_info.filelist);
    Cleanup();
    return true;
}

bool Updater::UnZipFile() {
    const CConfig* config = CConfig::GetInstance();
    std::wstring name = m_downFileName;
    if (!config->IsFromLauncher() && m_downOver.find(L"yes") == std::wstring::npos) name = m_downloader.LocalFileName();
    const auto package = VerifiedPackage(name, m_info.Md5);
    if (!package) {
        Cleanup();
        return true;
    }
    // The install takes only what the package holds: the unpack folder, left by an
    // earlier run that anyone of the machine could reach, must be that and nothing else.
    if (config->IsFromLauncher()) return !UnpackFolderIsThePackage(*package);

    // The old unpack folder goes as the new one is made (UnpackInto).
    LogDebug(L"UnZipFile: delete temporary directory");
    LogDebug(config->unpackFolder);
    LogDebug(L"UnZipFile: UnZipFile(...) begin:");
    LogDebug(package->Path());
    LogDebug(config->unpackFolder);
    const bool unzipped =
        UnpackInto(*package, config->unpackFolder) && ListsAreSafe(config->unpackFolder, package->ListFileOrigins());
    if (!unzipped) {
        LogDebug(L"UnZipFile: UnZipFile error." + package->Path());
        ReportError(L"unzip_error", L"");
        Cleanup();
        return true;
    }
    LogDebug(L"UnZipFile: UnZipFile(...) end.");
    LogDebug(L"UnZipFile: success.");
    WriteDeployIni();
    return true;
}

bool Updater::Install() {
    const CConfig* config = CConfig::GetInstance();
    // The old files of a change that could not be undone are still in the backup folder:
    // no package goes over them, on either road, before that change is resolved.
    if (FileUpdater::MarkerStands(config->backupFolder)) {
        LogDebug(L"an interrupted update is not resolved, no package is installed over it: " +
                 FileUpdater::MarkerPath(config->backupFolder));
        return false;
    }
    if (!StartPackageProgram(L"beforeupdate.exe")) return false;
    LogDebug(L"Install: start");
    LogDebug(L"Install: CloseAllProcess");
    CloseAllProcess();
    bool result = false;
    if (m_info.updatetype != 0) {
        FileUpdater files(config->programFolder, config->backupFolder, config->unpackFolder);
        if (m_verified) files.SetVerified(&*m_verified);
        files.SetListOrigins(m_listOrigins);
        result = files.Run();
        m_keepBackup = files.RollbackFailed();
        if (!result) LogDebug(L"Incremental update error.");
    } else {
        result = RunSetup() == 1;
        if (!result) {
            LogDebug(L"package update error.");
            ReportError(L"setup_error", L"");
            return false;
        }
    }
    if (result) LogDebug(L"update success.");
    StartPackageProgram(L"afterupdate.exe");
    return result;
}

long Updater::RunSetup() {
    const std::wstring folder = CConfig::GetInstance()->unpackFolder;
    long code = -1;
    // Started from its own folder's file as checked: it reads its files beside it.
    switch (StartVerifiedProgram(folder, m_verified ? &*m_verified : nullptr, L"setup.exe",
                                 L" -silent -install -nostart -from=v5update", true, code)) {
        case Started::kNoProgram:
            LogDebug(L"ShellEx: error, code = " + std::to_wstring(sys::ERROR_FILE_NOT_FOUND));
            break;
        case Started::kRefused:  // logged where it was refused
        case Started::kStarted:
            break;
    }
    LogDebug(FormatWideArgs(L"Install: setup.exe returncode = %d", code));
    return code;
}

void Updater::Cleanup() {
    const CConfig* config = CConfig::GetInstance();
    LogDebug(L"Clean up the temporary directory data.");
    const CleanupGuard guard(config->workFolder, config->programFolder);
    // The open log file stays, whatever may stand at its name by now.
    KeptEntries keep;
    if (const auto log = UpdateLog()->GetFileId()) keep.insert(*log);
    const CleanupFolders folders(config->workFolder, config->programFolder, std::move(keep));
    // Each path is logged with what came of it, and then what stayed below it.
    std::vector<std::wstring> left;
    const auto logLeft = [&left] {
        for (const std::wstring& entry : left) LogDebug(L"clean-up left " + entry);
        left.clear();
    };
    for (const std::wstring* file : {&config->answerFile, &config->deployFile}) {
        if (file->empty()) continue;
        const bool deleted =
            guard.MayDelete(*file) && folders.Remove(*file, &left) == CleanupFolders::Outcome::kRemoved;
        LogDebug(*file);
        LogDebug(deleted ? L"true" : L"false");
        logLeft();
    }
    for (const std::wstring* folder :
         {&config->downloadFolder, &config->unpackFolder, &config->backupFolder, &config->workFolder}) {
        if (folder->empty()) continue;
        // The backup of an unresolved apply holds the only copy of the old files: it stays
        // while anything stands at its marker's name (a folder there too). Backups set
        // aside beside it have names of their own and are never removed here.
        if (folder == &config->backupFolder && (m_keepBackup || FileUpdater::MarkerStands(*folder))) {
            LogDebug(L"rollback incomplete, BackUp kept: " + *folder);
            continue;
        }
        if (!guard.MayDelete(*folder)) {
            LogDebug(L"clean-up refused: " + *folder);
            continue;
        }
        const CleanupFolders::Outcome outcome = folders.Remove(*folder, &left);
        LogDebug(*folder);
        if (outcome == CleanupFolders::Outcome::kRemoved) LogDebug(L"removed");
        if (outcome == CleanupFolders::Outcome::kAbsent) LogDebug(L"not there");
        logLeft();
    }
}

void Updater::WriteUpdateCfg(bool success) {
    const CConfig* config = CConfig::GetInstance();
    const std::wstring root = CFileOperation::GetParentDir(CFileOperation::GetParentDir(config->workFolder));
    if (root.empty()) return;
    const std::wstring file = CFileOperation::MakeFilePath(root, L"runtime\\updatecfg.ini");
    // Others may write beside the work folder: `runtime` is opened (or made) without
    // following a link, and the file is written anew as a new file, so a link at either
    // name leads the write nowhere else.
    CFileOperation::MakeLocalDir(root);
    const ConfinedFolder runtime = ConfinedFolder(root).Below(L"runtime", true);
    if (!runtime.Usable()) {
        LogDebug(L"updatecfg.ini not written, runtime is a link or no folder: " + file);
        return;
    }
    const auto place = runtime.Resolve(L"updatecfg.ini", false);
    const auto text = sys::NewProfileText(config->updateId, L"ShowUpdateLog", success ? L"1" : L"0");
    if (!place || !text || !confined::WriteAnew(*text, *place)) LogDebug(L"updatecfg.ini not written: " + file);
}

sys::HANDLE Updater::RunMainApp() {
    LogDebug(L"run mainapp");
    // An install run is elevated; the main program goes back to the user's own rights.
    return StartUnelevated(CConfig::GetInstance()->mainAppPath, L"");
}
