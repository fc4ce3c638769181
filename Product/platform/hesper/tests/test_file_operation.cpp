// File helpers on Windows paths inside a test prefix.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "hesper/CFileOperation.h"
#include "hesper/CStrOperation.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/text.h"
#include "testing/prefix_fixture.h"

namespace {

using W = std::wstring;

TEST(CFileOperationNames, PartsOfPaths) {
  // The extension is whatever follows the last dot of the name, so b.tar.gz gives gz and a dot in
  // a folder (a.dir) gives none; the folder keeps its trailing separator, of either kind.
  struct Case {
    W path, name, noExt, ext, dir;
  } cases[] = {
      {L"C:\\a\\b.tar.gz", L"b.tar.gz", L"b.tar", L"gz", L"C:\\a\\"},
      {L"C:/a/song", L"song", L"song", L"", L"C:/a/"},
      {L"C:\\a.dir\\file", L"file", L"file", L"", L"C:\\a.dir\\"},
      {L"x.apk", L"x.apk", L"x", L"apk", L""},
      {L"C:\\a\\", L"", L"", L"", L"C:\\a\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CFileOperation::GetFileName(c.path), c.name) << c.path;
    EXPECT_EQ(CFileOperation::GetFileNameNoExt(c.path), c.noExt) << c.path;
    EXPECT_EQ(CFileOperation::GetFileExt(c.path), c.ext) << c.path;
    EXPECT_EQ(CFileOperation::GetFileDir(c.path), c.dir) << c.path;
  }
  // A folder's parent is the same whether or not the folder path ends with a separator.
  EXPECT_EQ(CFileOperation::GetParentDir(L"C:\\a\\b\\"), L"C:\\a\\");
  EXPECT_EQ(CFileOperation::GetParentDir(L"C:\\a\\b"), L"C:\\a\\");
  EXPECT_EQ(CFileOperation::GetDirName(L"C:\\a\\Music\\"), L"Music");
  // Joining leaves exactly one backslash between folder and name, however many each side brings,
  // and an empty folder leaves the name unchanged.
  struct Join {
    W folder, name, path;
  } joins[] = {
      {L"C:\\a", L"b.txt", L"C:\\a\\b.txt"},
      {L"C:\\a\\", L"b.txt", L"C:\\a\\b.txt"},
      {L"C:\\a\\\\", L"\\b.txt", L"C:\\a\\b.txt"},
      {L"", L"b.txt", L"b.txt"},
  };
  for (const auto& j : joins) EXPECT_EQ(CFileOperation::MakeFilePath(j.folder, j.name), j.path);
}

class CFileOperationTest : public corvalo_testing::PrefixTest {};

TEST_F(CFileOperationTest, ExistenceSizeAndMd5) {
  ASSERT_TRUE(CFileOperation::MakeLocalDir(L"C:\\x\\y\\z"));
  // Making a folder that already exists still succeeds.
  EXPECT_TRUE(CFileOperation::MakeLocalDir(L"C:\\x\\y\\z"));  // exists already
  ASSERT_TRUE(CFileOperation::WriteBinFile(L"C:\\x\\y\\f.bin", "The quick brown fox jumps over the lazy dog"));
  // Lookups ignore case, as Windows paths do, and a folder does not count as a file or a file as a
  // folder.
  EXPECT_TRUE(CFileOperation::IsFileExist(L"c:\\X\\y\\F.bin"));
  EXPECT_FALSE(CFileOperation::IsFileExist(L"C:\\x\\y"));
  EXPECT_TRUE(CFileOperation::IsDirExist(L"C:\\x\\y"));
  EXPECT_FALSE(CFileOperation::IsDirExist(L"C:\\x\\y\\f.bin"));
  EXPECT_FALSE(CFileOperation::IsFileExist(L""));
  // 43 is the length of the text written above.
  EXPECT_EQ(CFileOperation::GetFileSizeW(L"C:\\x\\y\\f.bin"), 43);
  EXPECT_EQ(CFileOperation::GetFileSizeW(L"C:\\x\\none"), 0);
  EXPECT_EQ(CFileOperation::GetFileMD5(L"C:\\x\\y\\f.bin"), "9e107d9d372bb6826bd81d3542a419d6");
  // A missing file and a folder both give an empty MD5 rather than an error.
  EXPECT_EQ(CFileOperation::GetFileMD5(L"C:\\x\\none"), "");
  EXPECT_EQ(CFileOperation::GetFileMD5(L"C:\\x"), "");
  EXPECT_EQ(CFileOperation::ReadFile(L"C:\\x\\y\\f.bin")->size(), 43u);

  // CreateEmptyFile truncates the existing file, so its size drops to 0 and its MD5 equals that of
  // the empty string.
  ASSERT_TRUE(CFileOperation::CreateEmptyFile(L"C:\\x\\y\\f.bin"));
  EXPECT_EQ(CFileOperation::GetFileSizeW(L"C:\\x\\y\\f.bin"), 0);
  EXPECT_EQ(CFileOperation::GetFileMD5(L"C:\\x\\y\\f.bin"), CStrOperation::GetMD5(""));
  EXPECT_TRUE(CFileOperation::DeleteFileW(L"C:\\x\\y\\f.bin"));
  // Deleting a file that is already gone returns false.
  EXPECT_FALSE(CFileOperation::DeleteFileW(L"C:\\x\\y\\f.bin"));
}

TEST_F(CFileOperationTest, SizesAbove4GiBAreWhole) {
  auto host = sys::ToHostPath(L"C:\\big.bin");
  ASSERT_TRUE(host);
  { std::ofstream(*host, std::ios::binary).put('x'); }
  // 5LL << 30 is 5 GiB, beyond what 32 bits can hold; resize_file grows the file without writing
  // its data.
  std::filesystem::resize_file(*host, 5LL << 30);  // sparse
  EXPECT_EQ(CFileOperation::GetFileSizeW(L"C:\\big.bin"), 5LL << 30);
  int count = 0;
  std::int64_t bytes = 0;
  // The folder total must also keep the full 64-bit size.
  ASSERT_TRUE(CFileOperation::GetDirSizeW(L"C:\\", &count, &bytes, nullptr));
  EXPECT_GE(bytes, 5LL << 30);
}

TEST_F(CFileOperationTest, FolderSizeCountsFilesAtAllDepthsAndSkipsLinks) {
  ASSERT_TRUE(CFileOperation::MakeLocalDir(L"C:\\m\\a\\b"));
  ASSERT_TRUE(CFileOperation::WriteBinFile(L"C:\\m\\1.mp3", std::string(100, 'x')));
  ASSERT_TRUE(CFileOperation::WriteBinFile(L"C:\\m\\a\\2.mp3", std::string(20, 'x')));
  ASSERT_TRUE(CFileOperation::WriteBinFile(L"C:\\m\\a\\b\\3.mp3", std::string(3, 'x')));
  auto host = sys::ToHostPath(L"C:\\m\\a\\b");
  ASSERT_TRUE(host);
  // ../.. from C:\m\a\b is C:\m, so following the link would count the same files again without
  // end; the count of 3 below shows that the link is skipped.
  std::filesystem::create_directory_symlink("../..", *host / "loop");  // would cycle if followed
  int count = -1;
  std::int64_t bytes = -1;
  std::vector<std::wstring> list;
  ASSERT_TRUE(CFileOperation::GetDirSizeW(L"C:\\m\\", &count, &bytes, &list));
  EXPECT_EQ(count, 3);
  // The three files hold 100 + 20 + 3 = 123 bytes.
  EXPECT_EQ(bytes, 123);
  // The listing order is not fixed, so the list is sorted before it is compared.
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, (std::vector<std::wstring>{L"C:\\m\\1.mp3", L"C:\\m\\a\\2.mp3", L"C:\\m\\a\\b\\3.mp3"}));
  // All three outputs may be null, and the folder path works without a trailing separator.
  EXPECT_TRUE(CFileOperation::GetDirSizeW(L"C:\\m", nullptr, nullptr, nullptr));
  // A missing folder and a plain file are both refused.
  EXPECT_FALSE(CFileOperation::GetDirSizeW(L"C:\\none", &count, &bytes, nullptr));
  EXPECT_FALSE(CFileOperation::GetDirSizeW(L"C:\\m\\1.mp3", &count, &bytes, nullptr));
}

TEST_F(CFileOperationTest, IniValues) {
  const W ini = L"C:\\cfg\\TaskCenter.ini";
  ASSERT_TRUE(CFileOperation::MakeLocalDir(L"C:\\cfg"));
  // A value that has not been written yet reads as empty.
  EXPECT_EQ(CFileOperation::GetIniFileValue(ini, L"Data", L"totDownloadSize"), L"");
  ASSERT_TRUE(CFileOperation::SetIniFileValue(ini, L"Data", L"totDownloadSize", L"3221225472"));
  ASSERT_TRUE(CFileOperation::SetIniFileValue(ini, L"Assisant", L"x", L"y"));
  // Section and key names match without regard to case.
  EXPECT_EQ(CFileOperation::GetIniFileValue(ini, L"data", L"TOTDOWNLOADSIZE"), L"3221225472");
  EXPECT_EQ(CFileOperation::GetIniFileValue(ini, L"Assisant", L"x"), L"y");
  EXPECT_EQ(CFileOperation::GetIniFileValue(ini, L"Assisant", L"missing"), L"");
}

}  // namespace

namespace {

// A file name longer than the host allows (255 bytes) comes from outside (a launch
// path, a dropped file): every call answers as for a file that is not there, none throws.
TEST_F(CFileOperationTest, OverlongNamesAreMissingFilesNotExceptions) {
  // 300 wide characters make the last name, or the folder, longer than 255 bytes.
  const std::wstring longName = L"C:\\x\\" + std::wstring(300, L'a') + L".mp3";
  const std::wstring longFolder = L"C:\\" + std::wstring(300, L'b') + L"\\f.bin";
  for (const std::wstring& path : {longName, longFolder}) {
    // EXPECT_NO_THROW turns any exception into a failure while the checks inside still report each
    // wrong answer; the message shows only the first 40 bytes of the path.
    EXPECT_NO_THROW({
      EXPECT_FALSE(CFileOperation::IsFileExist(path));
      EXPECT_FALSE(CFileOperation::IsDirExist(path));
      EXPECT_EQ(CFileOperation::GetFileSizeW(path), 0);
      EXPECT_EQ(CFileOperation::GetFileMD5(path), "");
      EXPECT_FALSE(CFileOperation::ReadFile(path).has_value());
      EXPECT_FALSE(CFileOperation::DeleteFileW(path));
      EXPECT_FALSE(CFileOperation::WriteBinFile(path, "x"));
      int count = 0;
      std::int64_t bytes = 0;
      CFileOperation::GetDirSizeW(path, &count, &bytes, nullptr);
      EXPECT_EQ(count, 0);
    }) << sys::WideToUtf8(path).substr(0, 40);
  }
}

}  // namespace
