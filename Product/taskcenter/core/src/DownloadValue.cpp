/*
 * Checks a task record before a download is asked for, builds the DownloadValue handed to the
 * download manager, and makes the manager's record from it. CheckDownloadTask returns the first
 * refusal found, or nothing. MakeDownloadValue copies task fields, choosing the address, the
 * header lines, the cookie and an e-book's extension through the download_safety helpers.
 * MakeDownloadRecord wraps a value with an id and no engine task.
 */
#include "taskcenter/core/DownloadValue.h"

#include <map>

#include "hesper/CStrOperation.h"
#include "taskcenter/core/DownloadSafety.h"
#include "taskcenter/core/ParseUrlQuery.h"

namespace {

// Ends in CRLF, so a Referer line can be appended directly after it.
constexpr wchar_t kUserAgentLine[] =
    L"User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; .NET CLR 2.0.50727; .NET CLR 3.0.4506.2152; "
    L".NET CLR 3.5.30729)\r\n";

// The header lines of a download: the site's own downloads name the site as referer;
// a partner's come from outside, so only well-formed lines pass.
std::wstring HeaderLinesOf(const TaskItem& task, const std::wstring& siteReferer) {
    // A partner task with its own lines gets only those that pass SanitizeHeaderLines, without the
    // agent line. A partner task without lines gets the agent line and no referer.
    if (!task.IsPartner) {
        return BuildDownloadHeaders(siteReferer);
    }
    if (!task.headinfo.empty()) {
        return download_safety::SanitizeHeaderLines(task.headinfo);
    }
    return BuildDownloadHeaders(L"");
}

}  // namespace

std::optional<DownloadRefusal> CheckDownloadTask(const TaskItem& task) {
    // Gives the same text as the message and the log text, always with eTaskResult_Invalid.
    auto refuse = [](const std::wstring& text) { return DownloadRefusal{eTaskResult_Invalid, text, text}; };
    // Only these six full task types are accepted. Any other type is refused with the address
    // flattened to one line for the log.
    switch (task.FullTaskType) {
        case eTaskType_Download:
        case eTaskType_Upload:
        case eTaskType_Install:
        case eTaskType_ThemeReserved:
        case eTaskType_RingtoneUpload:
        case eTaskType_UploadReserved:
            break;
        default:
            return DownloadRefusal{eTaskResult_Invalid, L"taskType error!",
                                   L"taskType error! url:" + download_safety::OneLogLine(task.URL) + L" tasktype:" +
                                       CStrOperation::IntToWString(task.FullTaskType) + L" "};
    }
    // Checks run in this order, and the first one that fails decides the refusal.
    if (task.URL.empty()) {
        return refuse(L"url is empty!");
    }
    if (task.ResType == 0) {
        return refuse(L"module is unknown!");
    }
    if (task.ResType == eResType_App && task.Platform == ePhoneOS_None) {
        return refuse(L"module is app, platform mustn't be ePhoneOS_None");
    }
    if (task.Name.empty()) {
        return refuse(L"name is empty!");
    }
    return std::nullopt;
}

DownloadValue MakeDownloadValue(const TaskItem& task, const std::wstring& saveFolder, const std::wstring& siteReferer) {
    DownloadValue value;
    // The file address wins over the page address whenever it is set.
    value.url = !task.FileUrl.empty() ? task.FileUrl : task.URL;
    // The queue is the resource type written in decimal.
    value.queue = CStrOperation::IntToWString(task.ResType);
    value.fileName = task.Name;
    value.fileMd5 = task.FileHash;
    value.saveFolder = saveFolder;
    value.headInfo = HeaderLinesOf(task, siteReferer);
    value.cookieInfo = download_safety::SanitizeHeaderValue(task.cookieinfo);
    // Only an e-book gets an extension, and only from FileUrl.
    value.fileExt = task.ResType == eResType_EBook ? EBookFileType(task.FileUrl) : L"";
    value.reserved = task.appsrctype;
    return value;
}

std::wstring BuildDownloadHeaders(const std::wstring& referer) {
    std::wstring headers = kUserAgentLine;
    // The referer may come from a setting: it can never start a line of its own.
    const std::wstring clean = download_safety::SanitizeHeaderValue(referer);
    if (!clean.empty()) {
        headers += L"Referer: " + clean + L"\r\n";
    }
    return headers;
}

// Without a '?' there is no query, so the result is "". ParseUrlQuery is asked to lowercase the
// values. The first "type" or "retype" key in the map's sorted order decides. Its value is kept
// only if SafeFileName leaves it unchanged, so a value holding a separator or ".." gives "".
std::wstring EBookFileType(const std::wstring& address) {
    if (address.find(L'?') == std::wstring::npos) {
        return L"";
    }
    std::map<std::wstring, std::wstring> query;
    ParseUrlQuery(address, query, true);
    for (const auto& [name, value] : query) {
        if (CStrOperation::CompareUnCase(name, L"type") == 0 || CStrOperation::CompareUnCase(name, L"retype") == 0) {
            // The value names the file's extension: one plain name part only.
            return download_safety::SafeFileName(value) == value ? value : L"";
        }
    }
    return L"";
}

DownloadRecord MakeDownloadRecord(int32_t downloadId, const DownloadValue& value) {
    DownloadRecord record;
    CopyDownloadFields(record, value);
    record.downloadId = downloadId;
    // -1 marks that no engine task exists yet; the record starts not running.
    record.engineTaskId = -1;
    record.isRunning = false;
    return record;
}
