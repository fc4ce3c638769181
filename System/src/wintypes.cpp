/*
 * Keeps one last-error value per thread, set and read by SetLastError and GetLastError.
 */
#include "sys/wintypes.h"

namespace sys {
namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
}  // namespace

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

}  // namespace sys
