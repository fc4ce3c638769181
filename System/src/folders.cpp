#include "sys/folders.h"

#include <system_error>

#include "internal.h"
#include "sys/facts.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/text.h"

namespace fs = std::filesystem;

namespace sys {
namespace internal {

std::wstring ProfileName() {
  std::wstring name = GetUserName();
  for (auto& c : name) {
    // Slashes, backslashes, colons and control characters each become '_', so the name stays one
    // path component: "a/b" gives "a_b".
    if (c == L'/' || c == L'\\' || c == L':' || c < 32) c = L'_';
  }
  // An empty name, "." or ".." would point at the users folder itself or its parent.
  if (name.empty() || name == L"." || name == L"..") name = L"user";
  return name;
}

void CreateStandardFolders(const fs::path& driveC) {
  const fs::path user = driveC / "users" / WideToUtf8(ProfileName());
  const fs::path roaming = user / "AppData" / "Roaming";
  const fs::path local = user / "AppData" / "Local";
  const fs::path folders[] = {
      driveC / "Program Files",
      driveC / "Program Files (x86)",
      driveC / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs",
      roaming / "Microsoft" / "Windows" / "Start Menu" / "Programs",
      // A Windows 7 profile comes with the Quick Launch folder and its pinned-item folders.
      roaming / "Microsoft" / "Internet Explorer" / "Quick Launch" / "User Pinned" / "TaskBar",
      roaming / "Microsoft" / "Internet Explorer" / "Quick Launch" / "User Pinned" / "StartMenu",
      local / "Temp",
      user / "Desktop",
      user / "Documents",
      driveC / "users" / "Public" / "Desktop",
      driveC / "users" / "Public" / "Documents",
      driveC / "windows" / "system32",
      driveC / "windows" / "SysWOW64",
  };
  std::error_code ec;
  // The error_code overload does not throw: a folder that cannot be made is skipped and the rest
  // are still tried.
  for (const auto& f : folders) fs::create_directories(f, ec);
}

}  // namespace internal

namespace {

std::wstring UserFolder() { return L"C:\\users\\" + internal::ProfileName(); }
std::wstring StartMenu() { return UserFolder() + L"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu"; }
std::wstring CommonStartMenu() { return L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu"; }
// Our programs are 32-bit: on 64-bit Windows their "Program Files" is the x86 one.
std::wstring ProgramFiles() { return Is64BitWindows() ? L"C:\\Program Files (x86)" : L"C:\\Program Files"; }

std::wstring FolderOf(int csidl) {
  switch (csidl) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: return UserFolder() + L"\\Desktop";
    case CSIDL_PROGRAMS: return StartMenu() + L"\\Programs";
    case CSIDL_PERSONAL: return UserFolder() + L"\\Documents";
    case CSIDL_STARTMENU: return StartMenu();
    case CSIDL_COMMON_STARTMENU: return CommonStartMenu();
    case CSIDL_COMMON_PROGRAMS: return CommonStartMenu() + L"\\Programs";
    case CSIDL_COMMON_DESKTOPDIRECTORY: return L"C:\\users\\Public\\Desktop";
    case CSIDL_APPDATA: return UserFolder() + L"\\AppData\\Roaming";
    case CSIDL_LOCAL_APPDATA: return UserFolder() + L"\\AppData\\Local";
    case CSIDL_COMMON_APPDATA: return L"C:\\ProgramData";
    case CSIDL_WINDOWS: return L"C:\\windows";
    case CSIDL_SYSTEM: return L"C:\\windows\\system32";
    // On 64-bit Windows the 32-bit system folder is SysWOW64.
    case CSIDL_SYSTEMX86: return Is64BitWindows() ? L"C:\\windows\\SysWOW64" : L"C:\\windows\\system32";
    case CSIDL_PROGRAM_FILES:
    case CSIDL_PROGRAM_FILESX86: return ProgramFiles();
    case CSIDL_PROGRAM_FILES_COMMON: return ProgramFiles() + L"\\Common Files";
    case CSIDL_PROFILE: return UserFolder();
    // Ids not listed give an empty path.
    default: return {};
  }
}

}  // namespace

std::wstring GetSpecialFolderPath(int csidl, bool create) {
  // The create flag travels inside the id; it is masked off before lookup, so
  // CSIDL_PERSONAL|CSIDL_FLAG_CREATE gives the Documents path and creates it.
  if (csidl & CSIDL_FLAG_CREATE) create = true;
  std::wstring path = FolderOf(csidl & ~CSIDL_FLAG_CREATE);
  // An unknown id is returned empty without creating anything.
  if (path.empty()) return path;
  if (create) CreateDirectories(path);
  return path;
}

}  // namespace sys
