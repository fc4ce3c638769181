// The download engine: plain functions the main program and the updater import by name.
//
// A task downloads one http or https address into a working folder. While it runs,
// the data lives in a partial file beside a small metadata file (address, validator,
// size); a later task for the same address in the same folder resumes from it. When
// the transfer is complete the partial file is renamed to a safe, unique final name
// in the working folder (GetLocalFileName).
//
// Every change of a task reaches the caller's callback on an engine thread:
// IsDown 1 progress (at most four times a second, plus a final 100%), 2 while the
// finished file is put in place, then exactly one end event: 3 done, or 4 with an
// engine error code (also after a stop or a removal, and for a task stopped before
// it started). No callback runs after DestoryDll has returned.
#pragma once
#include <cstdint>

// The record the engine fills for CreateTaskEx and passes by value to the callback.
// Texts are UTF-16 (no terminator needed) with their length in bytes; any of them
// may be null with length 0. A plain record: callers zero it (DownloadNotifyInfo info{}).
struct DownloadNotifyInfo {
    std::int32_t taskId;
    std::int32_t progress;  // percent, 0..100
    double speed;           // bytes per second
    std::uint8_t reserved[8];
    std::int64_t totalSize;  // 0 when the size is not known
    std::int64_t downloadedSize;
    std::int32_t IsDown;      // see tolvar::DownloadState
    std::int32_t errorCode;   // a tolvar::EngineError when IsDown is 4
    std::int32_t detailCode;  // the EngineError behind a refused CreateTaskEx
    const char16_t* text1;    // refused task: the address
    std::int32_t text1Bytes;
    const char16_t* text2;  // refused task: why it was refused
    std::int32_t text2Bytes;
    const char16_t* text3;  // refused task: the header lines it was given
    std::int32_t text3Bytes;
};

using DownloadNotifyCallback = void (*)(DownloadNotifyInfo info);

// Starts (or restarts after DestoryDll) the engine. The working folder is the default
// for tasks created without one; "Download.log" in a task's working folder switches
// the engine's log on for it. Every text may be null. Returns true once usable.
bool initDll(const wchar_t* workFolder, std::int32_t appId, const wchar_t* accessKey, const wchar_t* version,
             std::int32_t param);

// Creates a task (not started). Header lines are "Name: value" lines separated by
// CR LF; cookies are one Cookie header value. Returns the task id (0 or more), or a
// TaskRefusal. CreateTaskEx also fills *info on refusal: detailCode and the three
// texts, which stay valid until this thread's next CreateTask or CreateTaskEx.
std::int32_t CreateTask(const wchar_t* url, std::int32_t mode, const wchar_t* workFolder,
                        DownloadNotifyCallback callback, const wchar_t* headerLines, const wchar_t* cookies,
                        std::int32_t param, std::int32_t flags);
std::int32_t CreateTaskEx(const wchar_t* url, std::int32_t mode, const wchar_t* workFolder,
                          DownloadNotifyCallback callback, const wchar_t* headerLines, const wchar_t* cookies,
                          std::int32_t param, DownloadNotifyInfo* info, std::int32_t flags);

// Starts a created task on a worker of its own. False for an unknown, started or
// ended task, or while another task downloads the same address into the same folder.
bool StartDownload(std::int32_t taskId);
// Stops a created or running task; the partial file stays for a later task. The end
// event (IsDown 4, EngineError::Stopped) follows on an engine thread.
bool StopDownload(std::int32_t taskId);
// Stops the task if needed, deletes its partial file and forgets the task. A task that
// had not ended yet gets its end event (IsDown 4, EngineError::Removed).
bool RemoveTask(std::int32_t taskId);
// Writes the name (no folder) of the task's file in its working folder into a buffer
// of 512 characters: the final name once done, the partial file's name before.
bool GetLocalFileName(std::int32_t taskId, wchar_t* buffer);
// Asks the engine to take the MD5 of the task's file while its bytes arrive (call it
// before StartDownload); hashing costs throughput, so only tasks that ask are hashed.
bool RequestFileMd5(std::int32_t taskId);
// Writes the MD5 of the task's finished file, taken while its bytes arrived, as 32
// lower-case hexadecimal digits and a terminating zero into a buffer of 33 characters.
// False before the task is done, or when the digest is not known (not asked for, or
// not taken: then read the file).
bool GetLocalFileMd5(std::int32_t taskId, char* buffer);
// Stops every running task (each gets its end event before this returns), waits for
// every worker and shuts the engine down. Later calls fail until initDll.
void DestoryDll();

namespace tolvar {

constexpr int kLocalFileNameChars = 512;
constexpr int kLocalFileMd5Chars = 33;

enum DownloadState : std::int32_t {
    kStateFailed = 0,
    kStateProgress = 1,
    kStateCombining = 2,
    kStateDone = 3,
    kStateError = 4,
};

// Negative results of CreateTask / CreateTaskEx.
enum TaskRefusal : std::int32_t {
    kRefusedNotInitialised = -1,  // before initDll or after DestoryDll
    kRefusedAddress = -2,         // empty, malformed, or not http/https
    kRefusedHeaders = -3,         // a header line with CR, LF or NUL, or no "Name:"; bad cookies
    kRefusedFolder = -4,          // working folder missing and cannot be created
    kRefusedBusy = -7,            // the address is downloading into that folder already
};

// Engine error codes of failure events, chosen so that each maps to its own download
// result code in the task centre (10200 + n for -200 + n).
enum EngineError : std::int32_t {
    kErrConnectionRefused = -200,
    kErrNameNotFound = -199,
    kErrHttpNotFound = -198,   // 404, 410
    kErrHttpForbidden = -197,  // 401, 403
    kErrHttpClient = -196,     // any other 4xx
    kErrHttpServer = -195,     // 5xx
    kErrTimeout = -194,        // connect or low-speed time-out
    kErrTls = -193,
    kErrTooManyRedirects = -192,
    kErrWrite = -191,        // disk full or write error
    kErrPartialFile = -190,  // the partial file cannot be created
    kErrRename = -189,       // the finished file cannot get its final name
    kErrStopped = -188,
    kErrRemoved = -187,
    kErrScheme = -186,          // not http or https (also a redirect to one)
    kErrShortBody = -185,       // fewer bytes than the announced length
    kErrConnectionLost = -184,  // closed or reset without a length to compare with
    kErrNetwork = -183,         // any other transfer failure
};

// Network time-outs of new transfers (a setting; tests shorten them).
struct NetworkTimeouts {
    long connectSeconds = 30;
    long lowSpeedSeconds = 60;  // abort when slower than lowSpeedBytes for this long
    long lowSpeedBytes = 1;
};
void SetNetworkTimeouts(const NetworkTimeouts& timeouts);
NetworkTimeouts GetNetworkTimeouts();

}  // namespace tolvar
