// The user-interface pack's index: records whose name or data lie outside the pack must
// be left out, never read.
#include "fuzz_support.h"
#include "plovis/mem_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string pack = fuzz::Bytes(data, size);
  MemFiles files;
  files.Init(pack);
  fuzz::Check(files.Count() <= pack.size(), "no more files than bytes");
  for (const char* name : {"index.html", "/app/installer/install.htm", "/app/lang/en_us.json", "", "a"}) {
    const std::string_view view = files.GetView(name);
    fuzz::Check(view.size() <= pack.size(), "a file lies inside its pack");
    fuzz::Check(files.Get(name) == view, "a copy and a view agree");
  }
  return 0;
}
