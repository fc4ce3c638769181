// What keeps a program from running as asked, told to the person who started it: one
// line on standard error for what ends or changes the run (no display, an unusable
// prefix, a command line it cannot read). The debugger output stays the developers'
// record; these lines are for the terminal.
#pragma once
#include <string>

namespace sys {

// Writes "program: text" as one line on standard error, whatever CORVALO_DEBUG_OUTPUT
// says, in one write.
void TellUser(const char* program, const std::wstring& text);

// Why this process has no live display, in a few words ("DISPLAY is not set",
// "CORVALO_HEADLESS is 1", "the display \":9\" cannot be opened"); empty while it has one.
// Meant after StartDisplay or a shown window, when the display was tried.
std::wstring NoDisplayReason();

// Why the prefix cannot hold the programs' drives, registry and named objects (it is not
// a folder, its folders cannot be made or written), in a few words; empty when it can.
// Makes the prefix's folders first, as PrefixRoot does.
std::wstring PrefixProblem();
// The line a program tells when the prefix cannot be used: "the prefix cannot be used: "
// with PrefixProblem and where the prefix comes from; empty when it can be used.
std::wstring UnusablePrefixLine();

}  // namespace sys
