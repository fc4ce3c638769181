#include "update/ProcessTools.h"

#include <string>

#include "hesper/CFileOperation.h"
#include "sys/process.h"
#include "sys/shell.h"
#include "update/ProxyWindow.h"
#include "update/CConfig.h"
#include "update/UpdateLog.h"
#include "update/UpdateSettings.h"

namespace {


// Starts the program hidden; false (and the error logged) when it did not start.
bool StartHidden(const std::wstring& program, const std::wstring& parameters, bool unelevated,
                 sys::PROCESS_INFORMATION* pi) {
  const std::wstring commandLine = L" " + parameters;
  LogDebug(L"ShellEx: exepath = " + program + L"  para = " + commandLine);
  sys::STARTUPINFO si;
  si.dwFlags = sys::STARTF_USESHOWWINDOW;
  si.wShowWindow = sys::SW_HIDE;
  const bool started =
      unelevated ? sys::CreateProcessAtMediumIntegrity(program.c_str(), commandLine.c_str(), nullptr, &si, pi)
                 : sys::CreateProcess(program.c_str(), commandLine.c_str(), nullptr, nullptr, 0, 0, nullptr, nullptr,
                                      &si, pi);
  if (!started) LogDebug(L"ShellEx: error, code = " + std::to_wstring(sys::GetLastError()));
  return started;
}

void CloseProcessHandles(sys::PROCESS_INFORMATION* pi) {
  sys::CloseHandle(pi->hThread);
  sys::CloseHandle(pi->hProcess);
}

// ASCII letters made capitals; other characters stay.
std::wstring AsciiUpper(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return text;
}

}  // namespace

long ShellEx(const std::wstring& program, const std::wstring& parameters) {
  sys::PROCESS_INFORMATION pi;
  if (!StartHidden(program, parameters, false, &pi)) return -1;
  sys::DWORD code = 0;
  sys::GetExitCodeProcess(pi.hProcess, &code);
  CloseProcessHandles(&pi);
  return static_cast<long>(code);
}

long ShellExAndWait(const std::wstring& program, const std::wstring& parameters) {
  sys::PROCESS_INFORMATION pi;
  if (!StartHidden(program, parameters, false, &pi)) return -1;
  sys::WaitForSingleObject(pi.hProcess, sys::INFINITE);
  sys::DWORD code = 0;
  sys::GetExitCodeProcess(pi.hProcess, &code);
  CloseProcessHandles(&pi);
  return static_cast<long>(static_cast<std::int32_t>(code));
}

bool StartUnelevated(const std::wstring& program, const std::wstring& parameters) {
  sys::PROCESS_INFORMATION pi;
  if (!StartHidden(program, parameters, true, &pi)) return false;
  CloseProcessHandles(&pi);
  return true;
}

bool KillProcessByPath(const std::wstring& path) {
  if (path.empty()) return false;
  const std::wstring target = AsciiUpper(path);
  // Every running process is looked at: a fixed-size list could miss the very
  // process that holds the product's files.
  for (const sys::ProcessEntry& entry : sys::EnumerateProcesses()) {
    if (entry.imagePath.empty()) continue;
    const std::wstring parameters = L"/im \"" + CFileOperation::GetFileName(entry.imagePath) + L"\" /f";
    if (parameters.find(L"update.exe") != std::wstring::npos) continue;  // the updater and the package's hooks
    if (AsciiUpper(entry.imagePath) != target) continue;
    sys::HANDLE process = sys::OpenProcess(sys::PROCESS_TERMINATE | sys::PROCESS_QUERY_INFORMATION, 0,
                                           entry.processId);
    if (process == nullptr) continue;
    if (!sys::TerminateProcess(process, 0)) {
      sys::ShellExecute(nullptr, nullptr, L"taskkill.exe", parameters.c_str(), nullptr, sys::SW_MINIMIZE);
    } else {
      sys::WaitForSingleObject(process, 5000);  // its files are free once it has ended
    }
    sys::CloseHandle(process);
  }
  return true;
}

void CloseAllProcess() {
  const CConfig* config = CConfig::GetInstance();
  const std::wstring service = config->programFolder.empty()
                                   ? std::wstring()
                                   : CFileOperation::MakeFilePath(config->programFolder, config->serviceProgram);
  if (!service.empty()) ShellEx(service, L"-u");
  update_settings::Pause(1000);
  LogDebug(L"CloseAllProcess DeviceService = " + service);
  SendQuitRequestsToProxy(config->proxyWindowClass);
  KillProcessByPath(config->mainAppPath);
  if (!config->programFolder.empty()) KillProcessByPath(CFileOperation::MakeFilePath(config->programFolder, L"adb.exe"));
  update_settings::Pause(1000);
}
