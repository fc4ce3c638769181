#include "update/CloseAllProcess.h"

#include <string>
#include <vector>

#include "hesper/CFileOperation.h"
#include "update/CConfig.h"
#include "update/ProcessTools.h"
#include "update/ProxyWindow.h"
#include "update/UpdateLog.h"

namespace {

constexpr int kCloseWaitMs = 1000;

}  // namespace

// Each of the three pauses lasts at most its second and ends as soon as the processes
// it is there for have ended, so an update does not sit idle once they are gone.
void CloseAllProcess() {
    const CConfig* config = CConfig::GetInstance();
    const std::wstring service = config->programFolder.empty()
                                     ? std::wstring()
                                     : CFileOperation::MakeFilePath(config->programFolder, config->serviceProgram);
    const std::wstring adb = config->programFolder.empty()
                                 ? std::wstring()
                                 : CFileOperation::MakeFilePath(config->programFolder, L"adb.exe");
    std::vector<sys::HANDLE> stopping;
    if (!service.empty()) {
        if (sys::HANDLE process = ShellExKeepingHandle(service, L"-u")) stopping.push_back(process);
    }
    if (!WaitForProcessesToEnd(stopping, kCloseWaitMs))  // the service's own stop
        LogDebug(L"CloseAllProcess the service's stop program still runs after its pause");
    CloseHandles(stopping);
    LogDebug(L"CloseAllProcess DeviceService = " + service);
    sys::HANDLE proxyProcess = SendQuitRequestsToProxy(config->proxyWindowClass, kCloseWaitMs);
    KillProcessByPath(config->mainAppPath);
    KillProcessByPath(adb);
    // Everything that may still hold the product's files.
    std::vector<sys::HANDLE> holders = OpenProcessesOf({service, config->mainAppPath, adb});
    if (proxyProcess != nullptr) holders.push_back(proxyProcess);
    if (!WaitForProcessesToEnd(holders, kCloseWaitMs))
        LogDebug(L"CloseAllProcess a process still holds the product's files after the pause");
    CloseHandles(holders);
}
