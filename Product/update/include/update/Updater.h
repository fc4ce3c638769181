// One update run: the work the updater does for one command line. Which steps run
// depends on the run mode: "/silent" and "/check_getlastest" check, download, verify
// and unpack the package and stop; "/fromlauncher" verifies the unpacked package,
// installs it, cleans up, records the outcome and starts the main program again.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "common/UpdateInfo.h"
#include "sys/kernel_object.h"
#include "update/FileUpdater.h"
#include "update/OpenedPackage.h"
#include "update/PackageDownloader.h"

class Updater {
public:
    Updater();   // starts the download engine on the current settings' download folder
    ~Updater();  // ends the download engine
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Determines the installed version, applies the version gate of a "/fromlauncher"
    // run and runs the steps on a worker thread; returns when that thread has ended.
    void Run();

    // The steps; DownLoadFile and UnZipFile return true when the run must stop.
    bool CheckUpdate();
    bool SaveUpdateXml(const std::wstring& path);
    bool LoadUpdateXml(const std::wstring& path);
    bool DownLoadFile();
    bool UnZipFile();
    void ReadDeployIni();
    void WriteDeployIni();
    bool Install();
    long RunSetup();
    void Cleanup();
    // The started main program's process handle (the caller closes it); nullptr when it
    // did not start.
    sys::HANDLE RunMainApp();

    // The check-update request's address for the current settings (values URL-encoded).
    std::wstring BuildCheckAddress() const;

    UpdateInfo& Info() { return m_info; }

private:
    static void StartThread(Updater* updater);
    void FinishInterruptedInstall();
    // The download folder's package of that name (or its "_" stand-in when it is
    // missing), opened, when its MD5 is the expected one; null otherwise.
    std::unique_ptr<OpenedPackage> VerifiedPackage(const std::wstring& name, const std::wstring& md5);
    static bool UnpackInto(const OpenedPackage& package, const std::wstring& folder);
    // Before an install: whether the unpack folder holds the package's files and nothing
    // else (their stamps are kept for their use); otherwise the install is abandoned
    // with a log line, an error report and the clean-up.
    bool UnpackFolderIsThePackage(const OpenedPackage& package);
    enum class Started { kNoProgram, kRefused, kStarted };
    // Starts the program `name` of the folder from its opened file, and only when that
    // file is the one found to be the package's own (verified; null: any regular file):
    // a file put at its name after that check never starts, nor one written to before the
    // start compares the opened file with it; a write between that comparison and the
    // start (the time of one process start) is not seen. code: its exit code (ShellEx, or
    // ShellExAndWait with wait); a program not waited for (a hook) is logged as
    // "Execution: " + name. kNoProgram when the folder has no such file and none was
    // verified; kRefused (logged) when the file there is not the one checked.
    static Started StartVerifiedProgram(const std::wstring& folder, const VerifiedFiles* verified, const wchar_t* name,
                                        const std::wstring& parameters, bool wait, long& code);
    // Starts the package's program of that name when the unpack folder has it. False when
    // it is there but no longer the package's own: it is not started (logged, reported).
    bool StartPackageProgram(const wchar_t* name);
    // Unpacks the recorded package, its digest checked again, into a folder of its own
    // for an interrupted apply and checks that folder against it (files: the stamps of
    // its files); that folder, or empty when the package is gone or differs.
    std::wstring UnpackPackageAgain(VerifiedFiles& files);
    void WriteUpdateCfg(bool success);

    UpdateInfo m_info;
    PackageDownloader m_downloader;
    std::wstring m_downOver;
    std::wstring m_url;
    std::wstring m_downFileName;
    std::wstring m_packageAgain;    // the package unpacked again for an interrupted apply
    VerifiedFiles m_againVerified;  // its files as checked against the package
    bool m_keepBackup = false;      // a rollback failed: the old files still in the backup folder stay
    // The unpack folder's files found to be the package's own before the install (set
    // once the install road has checked them).
    std::optional<VerifiedFiles> m_verified;
    ListOrigins m_listOrigins;  // how the verified package's list files are read
};

// The product version of the main program ("a.b.c.d"), or "0.0.0.1" when it has none.
std::wstring GetInstalledVersion(const std::wstring& mainAppPath);
