// Settings of the updater that are not on its command line: the service hosts, the
// request signature's shared text and the unpacking cap. Each is read from the
// environment, so the main program's start hands them on to the updater.
//
//   CORVALO_UPDATE_CHECK_HOST_0   check-update service base address for language "0"
//   CORVALO_UPDATE_CHECK_HOST_1   ... for any other language
//   CORVALO_UPDATE_REPORT_HOST_0  error-report service base address for language "0"
//   CORVALO_UPDATE_REPORT_HOST_1  ... for any other language
//   CORVALO_UPDATE_SIGN_KEY       the 9-character text shared with the check-update service
//   CORVALO_UPDATE_UNPACK_RATIO   a package may unpack this many times its size (default 100)
//   CORVALO_UPDATE_UNPACK_CEILING_MB  and never more than this (default and most 4096)
//
// The points where a test holds a run, and the scale of the fixed waits, are test seams
// (update/TestSeams.h).
#pragma once
#include <string>

#include "update/TestSeams.h"

namespace update_settings {

// Base addresses end with "/"; the fixed paths are appended by the callers.
std::wstring CheckUpdateBase(bool languageZero);
std::wstring ReportBase(bool languageZero);
std::string SignatureKey();
// Sleeps for the fixed wait of ms milliseconds, scaled by the wait seam.
void Pause(int ms);
int ScaledMs(int ms);
// The unpacking cap of a package: the ratio to its size and the absolute ceiling in bytes.
unsigned long long UnpackRatio();
unsigned long long UnpackCeiling();

}  // namespace update_settings
