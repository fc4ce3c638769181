// Command lines. A program of ours reads exactly the Windows command-line text its
// parent passed: the text travels unchanged from parent to child (argv only carries
// it), and a program started from a Linux shell gets a text built from argv with the
// Windows quoting rules.
#pragma once
#include <string>
#include <vector>

namespace sys {

// Name of the environment variable through which a parent of ours passes the exact
// Windows command-line text to the child.
inline constexpr const char* kCommandLineEnv = "CORVALO_CMDLINE";

// Call first thing in main. Takes the text from the parent, or builds it from argv.
void InitCommandLine(int argc, char** argv);

// GetCommandLineW: the process's own command-line text.
const std::wstring& GetCommandLine();
void SetCommandLineForTest(const std::wstring& text);
// Where GetCommandLine's text holds U+FFFD for bytes of the arguments (or of the text a
// parent passed) that were not UTF-8, one U+FFFD per invalid run: the indices of those
// units, in order. A U+FFFD the bytes spelled is not among them. Empty for a text set
// by SetCommandLineForTest.
std::vector<std::size_t> CommandLineUnitsNotUtf8();

// CommandLineToArgvW's splitting rules (quotes, 2n / 2n+1 backslashes before a quote,
// "" inside quotes, the first token's special rule).
std::vector<std::wstring> CommandLineToArgv(const std::wstring& commandLine);

// Quotes one argument so that CommandLineToArgv gives it back unchanged.
std::wstring QuoteArgument(const std::wstring& arg);
std::wstring BuildCommandLine(const std::vector<std::wstring>& args);

}  // namespace sys
