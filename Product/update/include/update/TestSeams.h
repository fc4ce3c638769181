// Test seams of the updater: points where a test stops a run to change what the run meets
// next, and the length of its fixed waits. They exist only in the builds the tests run
// (CORVALO_TEST_SEAMS, defined when the tests are built); in any other build each is an
// inline function that does nothing or gives the default, and no environment variable
// can hold or slow a shipped update.exe.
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
//   CORVALO_UPDATE_WAIT_PERCENT scales the fixed waits (tests shorten or lengthen them;
//                               default 100, at most 100000)
#pragma once
#include <string>

namespace update_settings {

#ifdef CORVALO_TEST_SEAMS
// When the hold setting names this step and entry: creates the signal file and waits
// until the process is ended, or, with a resume FIFO set, until a writer has opened
// and closed that FIFO. Otherwise nothing.
void HoldIfAsked(const std::wstring& step, const std::wstring& entry);
// The percentage the fixed waits last (100 unless the wait setting asks otherwise).
int WaitPercent();
#else
inline void HoldIfAsked(const std::wstring&, const std::wstring&) {}
inline int WaitPercent() { return 100; }
#endif

}  // namespace update_settings
