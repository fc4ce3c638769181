// Command lines: the text one program hands another.
// Property: CommandLineToArgv(BuildCommandLine(a)) == a, for every list a Windows
// command line can carry (a program name holds no quote).
#include <algorithm>

#include "fuzz_support.h"
#include "sys/cmdline.h"
#include "sys/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = fuzz::Bytes(data, size);
  // Arguments are separated by NUL bytes.
  std::vector<std::wstring> args;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\0', start);
    args.push_back(sys::Utf8ToWide(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::erase(args[0], L'"');
  const std::wstring line = sys::BuildCommandLine(args);
  fuzz::Check(sys::CommandLineToArgv(line) == args, "CommandLineToArgv(BuildCommandLine(a)) == a", sys::WideToUtf8(line));
  // Any text at all splits without harm.
  sys::CommandLineToArgv(sys::Utf8ToWide(text));
  return 0;
}
