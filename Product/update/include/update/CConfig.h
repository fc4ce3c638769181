// The settings of one update run: the command line, the run mode, the product's
// registry values, the work paths and the service endpoints. A process-wide object,
// created with its defaults on first use and discarded after each run, so every run
// starts from fresh settings.
#pragma once
#include <string>

// Run modes (bit values; 0 until a mode word is found).
constexpr int kRunModeSilent = 1;            // "/silent": check, download, verify, unpack
constexpr int kRunModeFromLauncher = 4;      // "/fromlauncher": install the unpacked package
constexpr int kRunModeCheckGetLastest = 16;  // "/check_getlastest": as "/silent"

class CConfig {
public:
    static CConfig* GetInstance();
    // Discards the settings object; the next GetInstance creates a new one.
    static void Discard();

    CConfig() = default;
    virtual ~CConfig() = default;

    // Splits the ';'-separated switches, then looks for a mode word. True when the
    // update id is set and a mode word was found (the settings are then loaded).
    bool ParseCommandLine(const std::wstring& commandLine);
    // Reads the registry, derives the paths, chooses the endpoints, prepares the
    // download folder and sets the log options.
    void LoadSettings();

    bool IsFromLauncher() const { return runMode == kRunModeFromLauncher; }

    std::wstring commandLine;
    int runMode = 0;
    std::wstring language = L"0";
    std::wstring beta = L"1";
    std::wstring updateId;
    std::wstring applicationId;
    std::wstring companyName = L"Brevane";
    std::wstring productName = L"Service";
    std::wstring startMainApp = L"1";
    std::wstring workFolder;

    std::wstring mainAppPath;    // AppInstallPath of the product's key
    std::wstring programFolder;  // folder of the main program, with its trailing separator
    std::wstring backupFolder;   // program folder joined with "BackUp"
    std::wstring serviceProgram = L"BrevaneDeviceService.exe";
    std::wstring proxyWindowClass = L"Brevane_DeviceProxy_MainWindow_123456789";
    std::wstring installedVersion = L"0.0.0.1";
    std::wstring answerFormat = L"xml";
    int downloadTimeoutMs = 600000;
    std::wstring checkUpdateAddress;  // ends in "checkupdate.ashx?"
    std::wstring reportAddress;       // ends in "user.ashx?act=11&pid=..."
    std::wstring downloadFolder;
    std::wstring unpackFolder;
    std::wstring logFolder;
    std::wstring answerFile;
    std::wstring deployFile;
    // Why nothing of this run may be written in the work folder (its own name, or its
    // download folder, is a link when the settings are loaded); empty when it may. The
    // download folder is then not made and the log stays off.
    std::wstring workFolderRefused;
};
