// Test seams of the updater: points where a test stops a run to change what the run meets
// next. They exist only in the builds the tests run (CORVALO_TEST_SEAMS, defined when the
// tests are built); in any other build each is an empty inline function, and no
// environment variable can hold a shipped update.exe.
//
//   CORVALO_UPDATE_HOLD_AT      "STEP:ENTRY": the run waits at that point ("backup:a.txt",
//                               "apply:a.txt", "place:a.txt", "finish:a.txt",
//                               "start:setup.exe" before a program's comparison,
//                               "compared:setup.exe" after it, "cleanup:begin",
//                               "cleanup:" + a path the clean-up is about to remove,
//                               "cleanup-looked:" + that path once it was looked at,
//                               before anything there is opened or removed)
//   CORVALO_UPDATE_HOLD_SIGNAL  a file (Windows path) created once it waits there
//   CORVALO_UPDATE_HOLD_RESUME  a FIFO: the run goes on once a writer has opened and
//                               closed it (without it, the run waits to be ended)
#pragma once
#include <string>

namespace update_settings {

#ifdef CORVALO_TEST_SEAMS
// When the hold setting names this step and entry: creates the signal file and waits
// until the process is ended, or, with a resume FIFO set, until a writer has opened
// and closed that FIFO. Otherwise nothing.
void HoldIfAsked(const std::wstring& step, const std::wstring& entry);
#else
inline void HoldIfAsked(const std::wstring&, const std::wstring&) {}
#endif

}  // namespace update_settings
