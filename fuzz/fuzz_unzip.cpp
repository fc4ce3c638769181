// Update packages (zip archives from the network).
// Property: nothing is written outside the target folder, and an archive cannot unpack
// more than its cap.
#include <set>

#include "fuzz_support.h"
#include "hesper/QelZlib.h"
#include "sys/file.h"
#include "sys/path.h"

namespace {

// Lists every path under root that is not inside target, so comparing the lists from before and
// after unpacking shows anything created outside; an iteration error ends the walk early instead
// of throwing.
std::set<std::filesystem::path> Outside(const std::filesystem::path& root, const std::filesystem::path& target) {
  std::set<std::filesystem::path> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const auto rel = it->path().lexically_relative(target);
    // An empty relative path means there is no lexical route from target to the path; a leading
    // ".." means the path lies above or beside target.
    if (rel.empty() || *rel.begin() == "..") out.insert(it->path());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& prefix = fuzz::Prefix();
  sys::CreateDirectories(L"C:\\dl");
  sys::WriteFile(L"C:\\dl\\p.zip", fuzz::Bytes(data, size));
  const std::filesystem::path target = *sys::ToHostPath(L"C:\\out") / "x";
  const auto before = Outside(prefix, target);
  QelZlib zip;
  // The 8 MiB cap (8 << 20 = 8,388,608 bytes) is the same number the size check below compares
  // against.
  zip.SetUnpackLimit(QelZlib::kDefaultRatio, 8u << 20);
  zip.UnZipFile(L"C:\\dl\\p.zip", L"C:\\out\\x", L"", true, L"", false);
  auto after = Outside(prefix, target);
  after.erase(target.parent_path());  // C:\out, made for the target
  auto expected = before;
  expected.erase(target.parent_path());
  fuzz::Check(after == expected, "nothing is written outside the target folder");
  std::uintmax_t unpacked = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(target, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec)) unpacked += it->file_size(ec);
  fuzz::Check(unpacked <= (8u << 20), "an archive unpacks no more than its cap");
  // Removing C:\out keeps this input's files out of the next input's unpacked total.
  std::filesystem::remove_all(target.parent_path(), ec);
  return 0;
}
