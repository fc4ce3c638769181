// The numbered process options (GlobalOption) the main program sets and reads.
#pragma once

namespace shell {

constexpr int kOptionLogFolder = 0;
constexpr int kOptionLogOn = 26;
// The command line the program was started with, kept for the start command that runs
// once the window and the task centre are ready.
constexpr int kOptionCommandLine = 27;

}  // namespace shell
