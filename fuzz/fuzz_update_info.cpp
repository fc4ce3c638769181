// The update record and the check-update answer: any bytes a server (or a file left in
// the work folder) may give.
#include "common/UpdateInfo.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  UpdateInfo info;
  if (!info.Parse(fuzz::Bytes(data, size))) fuzz::Check(info.resultState == -1, "a refused answer offers no update");
  return 0;
}
