// Pictures of top-level windows for other processes of the prefix (the snapshot tool).
//
// The thread that owns the window paints it afresh and writes its client area as a PNG
// file; the request is answered by the window layer itself, so no window procedure of
// the program sees it (a program may give any WM_COPYDATA a meaning of its own). It
// works with and without a display.
//
// The file must be given as an absolute host path whose file does not exist yet: the
// picture is written only into a regular file that the request creates (an existing
// file, a symbolic link in its place or a relative path are refused).
#pragma once
#include <filesystem>
#include <functional>

#include "sys/window.h"

namespace sys {

enum SnapshotResult : int {
    SNAPSHOT_OK = 0,
    SNAPSHOT_NO_WINDOW = 1,     // no such window, or it went away meanwhile
    SNAPSHOT_TIMEOUT = 2,       // the owning thread did not answer in time
    SNAPSHOT_BAD_PATH = 3,      // not an absolute path of a file
    SNAPSHOT_EXISTS = 4,        // something is already at the path
    SNAPSHOT_WRITE_FAILED = 5,  // the file could not be created or written
    SNAPSHOT_REFUSED = 6,       // the window's process does not take snapshot requests
};

// The name of the registered window message that carries a request between processes.
inline constexpr wchar_t kSnapshotMessageName[] = L"CorvaloWindowSnapshot";

// Asks for a picture of `hwnd`, a window of this or another process of the prefix, and
// waits up to `timeoutMs` for the answer. Any thread. When the time is up the request is
// cancelled (on the same connection, with a short wait for the owner's last word): the
// result then says whether the file was written, and SNAPSHOT_TIMEOUT means it never will be.
SnapshotResult SnapshotWindow(HWND hwnd, const std::filesystem::path& file, UINT timeoutMs);
// Paints the window and writes the picture (the owning thread only): under a temporary
// name beside the file, renamed to the file only when `stillWanted` (when given) still
// answers true once the picture is complete; otherwise SNAPSHOT_TIMEOUT and no file.
SnapshotResult WriteWindowSnapshot(HWND hwnd, const std::filesystem::path& file,
                                   const std::function<bool()>& stillWanted = nullptr);
// A short English description of a result, for messages to the user.
const char* SnapshotResultText(SnapshotResult result);

}  // namespace sys
