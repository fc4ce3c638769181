// check.info and exclude.info entries of an update package.
// Property: an entry that is accepted names a place below its folder (or the folder
// itself, as "." does), never one outside it.
#include "fuzz_support.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/text.h"
#include "update/PackageCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Prefix();
  sys::CreateDirectories(L"C:\\pkg");
  sys::WriteFile(L"C:\\pkg\\check.info", fuzz::Bytes(data, size));
  const auto folder = sys::ToHostPath(L"C:\\prog");
  for (const std::wstring& entry : ReadEntryList(L"C:\\pkg\\check.info")) {
    if (!IsEntryInsideFolder(entry)) continue;
    const auto host = sys::ToHostPath(L"C:\\prog\\" + entry);
    if (!host) continue;  // not a path at all: nothing can be reached through it
    const auto rel = host->lexically_normal().lexically_relative(folder->lexically_normal());
    fuzz::Check(!rel.empty() && *rel.begin() != "..", "an accepted entry stays below its folder",
                sys::WideToUtf8(entry));
  }
  ListFilesAreSafe(L"C:\\pkg");
  return 0;
}
