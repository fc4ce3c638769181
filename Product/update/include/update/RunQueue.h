// The named objects through which updater processes meet: the updater mutex held by
// the running updater, the install mapping whose existence says an install is under
// way, and the queue block in which later starts leave their command lines.
//
// The queue block holds ANSI text up to a zero byte, at most 255 bytes in its 256-byte
// view; each queued command line is followed by "||". Every change of the queue is a
// read-modify-write under the queue lock, so a start that queues and the running
// updater that takes a line never lose each other's change.
#pragma once
#include <optional>
#include <string>

#include "sys/kernel_object.h"
#include "sys/scoped_handle.h"

namespace run_queue {

inline constexpr const wchar_t* kUpdaterMutex = L"Brevane_UPDATE_MUTEX";
inline constexpr const wchar_t* kQueueMapping = L"TeskAssist_Update_FileMappingObject";
inline constexpr const wchar_t* kInstallMapping = L"TeskAssist_Update_Install_FileMappingObject";
inline constexpr const wchar_t* kQueueLock = L"TeskAssist_Update_Queue_Lock";
inline constexpr const char* kSeparator = "||";
constexpr unsigned kBlockBytes = 260;
constexpr unsigned kViewBytes = 256;
constexpr unsigned kMaxTextBytes = 255;

using sys::ScopedHandle;

// Whether the install mapping exists (an install run is under way).
bool InstallRunning();
// Creates a 260-byte mapping on the paging file, open only to this user's plain and
// elevated updaters.
ScopedHandle CreateBlock(const wchar_t* name);

// The queue text (empty when the block cannot be opened or mapped).
std::string ReadQueue();
// Replaces the queue text; false when the block cannot be opened or the text does not fit.
bool WriteQueue(const std::string& text);

enum class AppendResult { kQueued, kNoQueue, kTooLong, kNoLock };
// A later start: appends the line (ANSI) and "||" under the queue lock.
AppendResult AppendLine(const std::wstring& commandLine);
// The running updater: removes the first queued line under the queue lock and gives
// it back; nothing when the queue is empty.
std::optional<std::wstring> TakeFirstLine();

}  // namespace run_queue
