// Folders and files of the main program. Everything but the program folder lies in the
// current prefix and is worked out at each call, so a change of prefix is seen at once.
#pragma once
#include <mutex>
#include <string>

class CConfig {
public:
    static CConfig* GetInstance();

    // The folder of the running program (no trailing separator).
    std::wstring GetProgramFolder();
    // Entry points and tests may name another one.
    void SetProgramFolder(const std::wstring& folder);
    // program folder\Corvalo.exe
    std::wstring GetMainProgramPath();
    // %APPDATA%\Quenzel\Corvalo\ : holds TaskCenter\, DownloadTemp\ and Preview\.
    std::wstring GetDataFolder();
    // data folder\TaskCenter\ : holds "TaskCenter.ini".
    std::wstring GetTaskCenterIniFolder();
    // My Documents\Corvalo\ : where downloads go unless a resource type names its own.
    std::wstring GetDefaultDownloadFolder();
    // data folder\config.ini
    std::wstring GetConfigIniPath();
    // data folder\dump\ and data folder\log\ .
    std::wstring GetDumpFolder();
    std::wstring GetLogFolder();

    // Creates the default download folder; true when it exists afterwards.
    bool MakeDownLoadPath();

private:
    CConfig() = default;
    std::mutex m_lock;
    std::wstring m_programFolder;
};
