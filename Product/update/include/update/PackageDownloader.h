// Downloads the package through the download engine and reports its progress to the
// device service's proxy window.
#pragma once
#include <cstdint>
#include <string>

#include "tolvar/tolvar.h"

class PackageDownloader {
public:
    // Starts the download engine on the download folder of the current settings.
    void Init();
    // True when the engine reported the download finished.
    bool Download(const std::wstring& address);
    // Download and, on success, the stored file's name.
    bool Fetch(const std::wstring& address);
    const std::wstring& LocalFileName() const { return m_localFileName; }

    // The engine's callback (any engine thread).
    static void ProgressCallback(DownloadNotifyInfo info);

private:
    std::int32_t m_taskId = -1;
    std::wstring m_localFileName;
};
