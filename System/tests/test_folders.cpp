// The prefix and the special folders inside it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sys/facts.h"
#include "sys/file.h"
#include "sys/folders.h"
#include "sys/path.h"
#include "sys/prefix.h"
#include "sys/shell.h"
#include "sys/text.h"
#include "testing/prefix_fixture.h"

namespace fs = std::filesystem;
using namespace sys;

// Adds nothing to PrefixTest; each test works in the prefix the base fixture sets up.
class FoldersTest : public corvalo_testing::PrefixTest {};

TEST_F(FoldersTest, PrefixLayout) {
  EXPECT_EQ(PrefixRoot(), prefix());
  EXPECT_EQ(std::string(std::getenv("CORVALO_PREFIX")), prefix().string());  // children use it too
  EXPECT_EQ(PrefixDriveC(), prefix() / "drive_c");
  EXPECT_TRUE(fs::is_directory(PrefixRegistryDir()));
  EXPECT_TRUE(fs::is_directory(PrefixRunDir()));
  // Drive z: is a link to the host root, and c: must lead to drive_c; comparing canonical paths
  // accepts either a relative or an absolute link.
  EXPECT_EQ(fs::read_symlink(prefix() / "dosdevices" / "z:"), "/");
  EXPECT_EQ(fs::canonical(prefix() / "dosdevices" / "c:"), fs::canonical(prefix() / "drive_c"));
  // The folders are named as Windows paths, so IsDirectory checks both the mapping through the
  // prefix and that the prefix created them.
  for (const wchar_t* folder : {L"C:\\Program Files", L"C:\\Program Files (x86)", L"C:\\ProgramData",
                                L"C:\\windows\\system32", L"C:\\windows\\SysWOW64", L"C:\\users\\Public\\Desktop"}) {
    EXPECT_TRUE(IsDirectory(folder)) << WideToUtf8(folder);
  }
  // As in a Windows 7 profile: Quick Launch with the folders of pinned items.
  for (const std::wstring& folder : {PinnedTaskBarFolder(), PinnedStartMenuFolder()})
    EXPECT_TRUE(IsDirectory(folder)) << WideToUtf8(folder);
}

TEST_F(FoldersTest, SpecialFoldersTable) {
  const std::wstring user = L"C:\\users\\" + GetUserName();
  const std::pair<int, std::wstring> cases[] = {
      {CSIDL_DESKTOP, user + L"\\Desktop"},
      {CSIDL_DESKTOPDIRECTORY, user + L"\\Desktop"},
      {CSIDL_PROGRAMS, user + L"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"},
      {CSIDL_PERSONAL, user + L"\\Documents"},
      {CSIDL_COMMON_PROGRAMS, L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
      {CSIDL_COMMON_DESKTOPDIRECTORY, L"C:\\users\\Public\\Desktop"},
      {CSIDL_APPDATA, user + L"\\AppData\\Roaming"},
      {CSIDL_LOCAL_APPDATA, user + L"\\AppData\\Local"},
      {CSIDL_COMMON_APPDATA, L"C:\\ProgramData"},
      {CSIDL_WINDOWS, L"C:\\windows"},
      {CSIDL_SYSTEM, L"C:\\windows\\system32"},
      {CSIDL_SYSTEMX86, L"C:\\windows\\SysWOW64"},
      {CSIDL_PROGRAM_FILES, L"C:\\Program Files (x86)"},  // our programs are 32-bit
      {CSIDL_PROGRAM_FILESX86, L"C:\\Program Files (x86)"},
      {CSIDL_PROFILE, user},
      {0x7777, L""},
  };
  // A case with an empty expected path has no folder to look for, so the directory check is
  // skipped for it.
  for (const auto& [csidl, want] : cases) {
    EXPECT_EQ(GetSpecialFolderPath(csidl), want) << csidl;
    if (!want.empty()) {
      EXPECT_TRUE(IsDirectory(want)) << csidl;  // made with the prefix
    }
  }
  // Unlike the table's folders, the temp path ends in a backslash.
  EXPECT_EQ(GetTempPath(), user + L"\\AppData\\Local\\Temp\\");

  // This folder is not made with the prefix; asking again with CSIDL_FLAG_CREATE returns the same
  // path and creates the folder.
  std::wstring common = GetSpecialFolderPath(CSIDL_PROGRAM_FILES_COMMON);
  EXPECT_FALSE(IsDirectory(common));
  EXPECT_EQ(GetSpecialFolderPath(CSIDL_PROGRAM_FILES_COMMON | CSIDL_FLAG_CREATE), common);
  EXPECT_TRUE(IsDirectory(common));

  // As 32-bit Windows, the program folder loses its (x86) suffix and the 32-bit system folder is
  // system32 itself; the EXPECTs in between never stop the test early, so the flag is always set
  // back to true.
  SetIs64BitWindowsForTest(false);
  EXPECT_EQ(GetSpecialFolderPath(CSIDL_PROGRAM_FILES), L"C:\\Program Files");
  EXPECT_EQ(GetSpecialFolderPath(CSIDL_SYSTEMX86), L"C:\\windows\\system32");
  SetIs64BitWindowsForTest(true);
}

// Eight forked processes build the same new prefix at once; each must exit with status 0 and the
// finished layout must be complete.
TEST_F(FoldersTest, ConcurrentCreationOfOnePrefix) {
  const fs::path root = prefix() / "shared";
  std::vector<pid_t> children;
  for (int i = 0; i < 8; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // The child leaves by _exit, which runs no atexit handlers and flushes no stdio buffers
      // inherited from the test process.
      EnsurePrefix(root);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(fs::read_symlink(root / "dosdevices" / "z:"), "/");
  EXPECT_TRUE(fs::is_directory(root / "drive_c" / "windows" / "system32"));
  EXPECT_TRUE(fs::is_directory(root / "registry"));

  // A process pointed at another prefix maps C: there at once.
  const auto generation = PrefixGeneration();
  // Switching the root is expected to change PrefixGeneration and to map C: into the new root on
  // the very next ToHostPath call.
  SetPrefixRoot(root);
  EXPECT_NE(PrefixGeneration(), generation);
  EXPECT_EQ(*ToHostPath(L"C:\\x"), root / "drive_c" / "x");
}
