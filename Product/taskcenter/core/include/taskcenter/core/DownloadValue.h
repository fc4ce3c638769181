// One download as the task centre asks for it. It is built once from a task record,
// and the texts that come from outside (partner header lines, the cookie, the e-book
// extension of an address) are checked while it is built; the request message, the
// download manager's record and the engine's request worker are all filled from it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "taskcenter/TaskItem.h"

struct DownloadValue {
    std::wstring url;
    std::wstring queue;       // the resource type in decimal: at most five run per queue
    std::wstring saveFolder;  // where the finished file is moved
    std::wstring fileName;    // empty keeps the engine's name
    std::wstring fileExt;     // empty keeps the engine's extension
    std::wstring headInfo;
    std::wstring cookieInfo;
    std::wstring fileMd5;  // hexadecimal, any case; empty skips the check
    int32_t reserved = 0;
};

// Why a download is not asked for: a result code, the text of the refusal and the
// debug line that records it.
struct DownloadRefusal {
    int32_t code;
    std::wstring text;
    std::wstring logText;
};
// The checks of a new download task before anything is asked for: a phase a download
// may lead to (FullTaskType), an address, a known resource type, a platform for an app
// and a name.
std::optional<DownloadRefusal> CheckDownloadTask(const TaskItem& task);

// The download of a task record. Where the file goes (saveFolder, already resolved
// against the folders the user has) and the referer of the site's own downloads are
// settings the caller reads.
DownloadValue MakeDownloadValue(const TaskItem& task, const std::wstring& saveFolder, const std::wstring& siteReferer);

// The request header lines of a download: the fixed User-Agent line, and a Referer
// line when the referer is not empty.
std::wstring BuildDownloadHeaders(const std::wstring& referer);
// The e-book file type named by the address's "type" or "retype" parameter.
std::wstring EBookFileType(const std::wstring& address);

// One download, as the download manager keeps it.
struct DownloadRecord {
    int32_t engineParam = 0;  // seventh argument of CreateTaskEx; nothing sets it
    int32_t downloadId = -1;
    std::wstring url;
    std::wstring fileName;      // final name without extension; empty keeps the engine's
    std::wstring saveFolder;    // final folder of the file
    std::wstring fileMd5;       // expected MD5 (hexadecimal, any case); empty: no check
    int32_t engineTaskId = -1;  // -1 until the engine created the task
    std::wstring queue;
    bool isRunning = false;  // started in the engine by the manager
    std::wstring headInfo;
    std::wstring cookieInfo;
    std::wstring fileExt;  // final extension without the dot; empty keeps the engine's
    int32_t reserved = 0;
    int32_t reserved2 = 0;
};

// The request message and the manager's record carry a download in fields named as
// the value's: these fill them from the value and read the value back, in one place.
template <typename To, typename From>
void CopyDownloadFields(To& to, const From& from) {
    to.url = from.url;
    to.queue = from.queue;
    to.saveFolder = from.saveFolder;
    to.fileName = from.fileName;
    to.fileExt = from.fileExt;
    to.headInfo = from.headInfo;
    to.cookieInfo = from.cookieInfo;
    to.fileMd5 = from.fileMd5;
    to.reserved = from.reserved;
}
template <typename Shape>
DownloadValue DownloadValueOf(const Shape& shape) {
    DownloadValue value;
    CopyDownloadFields(value, shape);
    return value;
}

// A new record of the download: no engine task yet, not running.
DownloadRecord MakeDownloadRecord(int32_t downloadId, const DownloadValue& value);
