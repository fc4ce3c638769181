// The engine's callback and its reports: progress, combining, failure and completion of
// downloads (DownloadEngineEvents.h).
#include "DownloadEngineEvents.h"

#include <algorithm>

#include "hesper/CCodeOperation.h"
#include "hesper/CFileOperation.h"
#include "hesper/CStrOperation.h"
#include "ovlin/CConfig.h"
#include "ovlin/LogHelper.h"
#include "ovlin/Singleton.h"
#include "ovlin/UACManager.h"
#include "sys/debug.h"
#include "sys/wintypes.h"
#include "messages/DownloadMessages.h"
#include "messages/TaskListMessages.h"
#include "taskcenter/ResultCodeHelper.h"
#include "taskcenter/core/DownloadSafety.h"
#include "taskcenter/download/DownloadCommon.h"

namespace {

// The calling thread is one of the engine's (see EngineThreadScope).
thread_local bool t_engineThread = false;

// Builds the shared log prefix from the engine's state and task id. For example, state 3 and task
// 7 give "DownloadNotify- IsDown:3 DownId:7", and callers append their detail directly after it.
std::wstring StatePrefix(const DownloadNotifyInfo& info) {
    return L"DownloadNotify- IsDown:" + CStrOperation::IntToWString(info.IsDown) + L" DownId:" +
           CStrOperation::IntToWString(info.taskId);
}

// Posts one error message for one download id. The detail code is always 0 here, unlike the errors
// for a refused request, which carry the request's detail and fail info.
void PostError(int32_t downloadId, int32_t code, const std::wstring& text) {
    ResponseDownloadErrorMsg error;
    error.downloadId = downloadId;
    error.errorCode = code;
    error.detailCode = 0;
    error.errorText = text;
    error.PostToUI();
}

// Shows a download as full in size terms: progress 100, speed 0 and done size equal to total size.
// It goes out just before the combine or complete message for the same id.
void PostFullProgress(int32_t downloadId, int64_t totalSize) {
    ResponseDownloadProgressChangedMsg progress;
    progress.downloadId = downloadId;
    progress.progress = 100;
    progress.speed = 0.0;
    progress.totalSize = totalSize;
    progress.doneSize = totalSize;
    progress.PostToUI();
}

// The path of the engine's file in its working folder; empty when the engine names
// none or the file is not there.
std::wstring LocateEngineFile(int32_t engineTaskId, const std::wstring& tempFolder) {
    const std::wstring idText = CStrOperation::IntToWString(engineTaskId);
    wchar_t buffer[tolvar::kLocalFileNameChars] = {};
    std::wstring source;
    if (GetLocalFileName(engineTaskId, buffer)) {
        // Forces a terminator into the last slot, so building the string stops inside the buffer
        // even when the engine filled every character.
        buffer[tolvar::kLocalFileNameChars - 1] = L'\0';
        // Only a plain name inside the working folder is accepted.
        const std::wstring name = buffer;
        // Any separator or a dot name leaves the source empty. For example, "..\\x.exe" or
        // "sub/a.zip" then fails as having no local file instead of naming a path outside the
        // working folder.
        if (!name.empty() && name.find_first_of(L"\\/") == std::wstring::npos && name != L"." && name != L"..") {
            source = CFileOperation::MakeFilePath(tempFolder, name);
        }
    } else {
        WriteDownloadLog(L"DownloadNotify- IsDown:3 DownId:" + idText + L" GetLocalFileName error.");
    }
    // This one test covers three cases: no name from the engine, a rejected name, or a missing
    // file. Each returns empty, which OnComplete turns into kNoLocalFile.
    if (source.empty() || !CFileOperation::IsFileExist(source)) {
        WriteDownloadLog(L"DownloadNotify- IsDown:3 DownId:" + idText + L" filePath is empty or not exist.filePath:" +
                         source);
        return L"";
    }
    return source;
}

}  // namespace

namespace download_detail {

// Keeps the previous flag value, so nested scopes work. When the callback's scope is followed by
// the one in StartEngineTask, the destructor restores the outer value instead of clearing it.
EngineThreadScope::EngineThreadScope() : m_outer(t_engineThread) { t_engineThread = true; }

EngineThreadScope::~EngineThreadScope() { t_engineThread = m_outer; }

// StartNextDownload reads this to decide whether to start the next engine task inline on the
// calling thread.
bool OnEngineThread() { return t_engineThread; }

DownloadEngineEvents::DownloadEngineEvents(Manager manager) : m_manager(std::move(manager)) {}

void DownloadEngineEvents::OnProgress(const DownloadNotifyInfo& info) {
    // Ids are only looked up, not taken, because progress ends nothing. An engine task shared by
    // several downloads gets one progress message per download id. No ids means every download of
    // the task is already gone.
    const std::vector<int32_t> ids = m_manager.idsOfEngineTask(info.taskId);
    if (ids.empty()) {
        return;
    }
    double speed = info.speed;
    // A negative speed is logged as a truncated int and reported as 0.
    if (speed < 0) {
        LogHelper::GetInstance()->WriteDebug(StatePrefix(info) + L"error speed:" +
                                             CStrOperation::IntToWString(static_cast<int>(speed)));
        speed = 0.0;
    }
    int32_t progress = info.progress;
    // Out-of-range values are logged raw and then clamped, so 130 becomes 100 and -5 becomes 0.
    if (progress < 0 || progress > 100) {
        WriteDownloadLog(StatePrefix(info) + L"error progress:" + CStrOperation::IntToWString(progress));
        progress = std::clamp(progress, 0, 100);
    }
    for (int32_t id : ids) {
        ResponseDownloadProgressChangedMsg message;
        message.downloadId = id;
        message.progress = progress;
        message.speed = speed;
        message.totalSize = info.totalSize;
        message.doneSize = info.downloadedSize;
        message.PostToUI();
    }
}

void DownloadEngineEvents::OnCombine(const DownloadNotifyInfo& info) {
    WriteDownloadLog(StatePrefix(info));
    // Records stay in place, as with progress. Each download of the task gets a full bar followed
    // by a combine message, and an unknown task produces only the log line.
    for (int32_t id : m_manager.idsOfEngineTask(info.taskId)) {
        PostFullProgress(id, info.totalSize);
        ResponseCombineFileMsg combine;
        combine.downloadId = id;
        combine.PostToUI();
    }
}

void DownloadEngineEvents::OnError(const DownloadNotifyInfo& info, bool taskEnded) {
    WriteDownloadLog(StatePrefix(info));
    // The records are removed from the manager here. A later report for the same engine task
    // therefore finds none and returns at once. taskEnded is passed through so the manager can
    // retry removed downloads of the task.
    const std::vector<DownloadRecord> copies = m_manager.takeRecordsOfEngineTask(info.taskId, taskEnded);
    if (copies.empty()) {
        return;
    }
    // The engine code is mapped once, and that code and text are shared by every copy.
    const int32_t code = MapDownloadEngineError(info.errorCode);
    const std::wstring text = FormatErrorCodeText(code);
    WriteDownloadLog(L"DownloadNotify- ErrorCode" + CStrOperation::IntToWString(info.errorCode) +
                     L"DownloadNotify- ErrorResult" + text);
    for (const DownloadRecord& copy : copies) {
        PostError(copy.downloadId, code, text);
        // On an engine thread this call may start the next engine task inline, before the loop
        // moves on to the next copy.
        m_manager.startNextDownload(copy.queue);
    }
}

void DownloadEngineEvents::StartEngineTask(int32_t engineTaskId, bool exiting) {
    LogHelper::GetInstance()->Write(LOG_LEVEL_DEBUG, L"DownloadStartThread- begin downloadID:%d", engineTaskId);
    const bool started = StartDownload(engineTaskId);
    LogHelper::GetInstance()->Write(LOG_LEVEL_DEBUG, L"DownloadStartThread- end downloadID:%d %s", engineTaskId,
                                    started ? L" result:true." : L" result:false.");
    // During an exit or a manager stop, a failed start posts no error and starts nothing else.
    if (!started && !exiting && !m_manager.stopping()) {
        // Failed as an engine error 0; the next download then starts from here too.
        DownloadNotifyInfo info{};
        info.taskId = engineTaskId;
        // A synthetic failed report is built from the task id. taskEnded is false, so the manager
        // does not retry removed downloads of this task.
        info.IsDown = tolvar::kStateFailed;
        info.errorCode = 0;
        // Inside this scope, OnError's next-download start runs on this same thread instead of
        // through a new start worker.
        EngineThreadScope engineThread;
        OnError(info, false);
    }
}

void DownloadEngineEvents::FailRecords(const std::vector<DownloadRecord>& copies, int32_t code) {
    const std::wstring text = FormatErrorCodeText(code);
    // Unlike OnError, every error message is posted before any queue is asked for its next
    // download. A queue holding two copies is asked twice.
    for (const DownloadRecord& copy : copies) {
        PostError(copy.downloadId, code, text);
    }
    // Every ending frees a place in its queue.
    for (const DownloadRecord& copy : copies) {
        m_manager.startNextDownload(copy.queue);
    }
}

void DownloadEngineEvents::OnComplete(const DownloadNotifyInfo& info) {
    WriteDownloadLog(StatePrefix(info));
    // The records are taken with taskEnded true. Every failure path below ends in FailRecords with
    // its own code.
    const std::vector<DownloadRecord> copies = m_manager.takeRecordsOfEngineTask(info.taskId, true);
    if (copies.empty()) {
        return;
    }
    // Only the first copy's hash, folder, name and extension are used. The one moved file's path
    // is reported to every copy.
    const DownloadRecord& first = copies.front();
    const std::wstring source = LocateEngineFile(info.taskId, m_manager.tempFolder());
    if (source.empty()) {
        FailRecords(copies, download_code::kNoLocalFile);
        return;
    }
    // The check is made on the new file where the engine left it, before it goes near
    // the save folder: a wrong file never replaces or touches anything of the user's.
    if (!first.fileMd5.empty()) {
        std::string fileMd5;
        // The engine hashed the file while it arrived: reading it again would cost as
        // long as a second download from a fast server.
        char known[tolvar::kLocalFileMd5Chars] = {};
        // When the engine gives no hash, the buffer stays empty, so CheckDownloadedFileMd5 hashes
        // the file itself.
        if (!GetLocalFileMd5(info.taskId, known)) known[0] = '\0';
        // fileMd5 receives the hash that was actually compared and is used only in the log line.
        if (!CheckDownloadedFileMd5(fileMd5, source, first.fileMd5, known)) {
            WriteDownloadLog(L"DownloadNotify- IsDown:3 DownId:" + CStrOperation::IntToWString(info.taskId) +
                             L" file md5 error. localfilepath:" + source + L" webMD5:\"" + first.fileMd5 +
                             L"\" localfileMD5:\"" + CCodeOperation::UTF_8ToUnicode(fileMd5) + L"\"");
            // A file that fails the check is deleted from the working folder.
            CFileOperation::DeleteFileW(source);
            FailRecords(copies, download_code::kMd5Mismatch);
            return;
        }
    }
    std::wstring finalPath;
    int32_t code = download_code::kEngineError0;
    // MoveDownloadedFile sets code to kMoveFailed before any step, so each failed move reports
    // that code.
    if (!MoveDownloadedFile(info.taskId, first, source, finalPath, code)) {
        FailRecords(copies, code);
        return;
    }
    WriteDownloadLog(L"DownloadNotify- complete IsDown:" + CStrOperation::IntToWString(info.IsDown) + L" DownId:" +
                     CStrOperation::IntToWString(info.taskId));
    // When the engine reports no size, zero or less, the size of the moved file on disk is used.
    const int64_t totalSize = info.totalSize > 0 ? info.totalSize : CFileOperation::GetFileSizeW(finalPath);
    for (const DownloadRecord& copy : copies) {
        PostFullProgress(copy.downloadId, totalSize);
        ResponseDownloadCompleteMsg complete;
        complete.downloadId = copy.downloadId;
        complete.url = copy.url;
        complete.localFilePath = finalPath;
        complete.reservedFlag = false;
        complete.PostToUI();
        m_manager.startNextDownload(copy.queue);
    }
}

bool DownloadEngineEvents::MoveDownloadedFile(int32_t engineTaskId, const DownloadRecord& record,
                                              const std::wstring& sourcePath, std::wstring& finalPath, int32_t& code) {
    (void)engineTaskId;
    // The outputs are reset first, so a false return always leaves finalPath empty.
    code = download_code::kMoveFailed;
    finalPath.clear();
    UACManager* uac = Singleton::GetUACManager();
    std::wstring folder = record.saveFolder;
    if (folder.empty()) {
        // An empty save folder falls back to the configured default download folder.
        folder = CConfig::GetInstance()->GetDefaultDownloadFolder();
    }
    // Any path starting with two backslashes, such as "\\\\server\\share", is refused before a
    // folder is created.
    if (folder.size() > 1 && folder[0] == L'\\' && folder[1] == L'\\') {
        // A share of another computer, which this system cannot reach: the file stays
        // where the engine left it and the task fails with the code of a failed move.
        WriteDownloadLog(L"DownloadNotify- moveFile the save folder is a network folder, which cannot be reached: " +
                         folder);
        return false;
    }
    if (!CFileOperation::IsDirExist(folder)) {
        // The result is not checked here; a folder that could not be made shows up as a failed
        // move.
        uac->CreateDirectoryW(folder);
    }
    const std::wstring name =
        download_safety::BuildFinalFileName(CFileOperation::GetFileName(sourcePath), record.fileName, record.fileExt);
    // Whatever path RenameFile returns for the joined folder and name is both the move target and
    // the reported path.
    const std::wstring destination = uac->RenameFile(CFileOperation::MakeFilePath(folder, name));
    // The move itself tells whether a file is in the way (a name taken since the free
    // one was chosen) or the source has vanished: no look-ups before it on the way of
    // every download.
    bool moved = uac->MoveFileW(sourcePath, destination);
    // There is only one retry, and only for ERROR_ALREADY_EXISTS: the file in the way is deleted,
    // and the move runs again even if that delete failed. Any other error goes straight to
    // failure.
    if (!moved && sys::GetLastError() == sys::ERROR_ALREADY_EXISTS) {
        WriteDownloadLog(L"DownloadNotify- moveFile destination file has existed and delete it! " + destination);
        if (!uac->UACDeleteFile(destination)) {
            WriteDownloadLog(L"DownloadNotify- moveFile destination file has existed and delete it fail!!!");
        }
        moved = uac->MoveFileW(sourcePath, destination);
    }
    if (!moved) {
        // Whether the source still exists is checked only after a failure, and only for the log.
        if (!CFileOperation::IsFileExist(sourcePath)) {
            WriteDownloadLog(L"DownloadNotify- moveFile source file not exist " + sourcePath);
        }
        WriteDownloadLog(L"DownloadNotify- moveFile error.from " + sourcePath + L" to " + destination);
        return false;
    }
    finalPath = destination;
    return true;
}

}  // namespace download_detail

void WriteDownloadLog(const std::wstring& text) {
    // Each log line goes both to debugger output and to the debug log.
    sys::OutputDebugString(text);
    LogHelper::GetInstance()->WriteDebug(text);
}

bool CheckDownloadedFileMd5(std::string& fileMd5, const std::wstring& path, const std::wstring& expectedMd5,
                            const std::string& knownMd5) {
    // Returns false and leaves fileMd5 untouched when any input is empty or the file is missing.
    if (path.empty() || expectedMd5.empty() || !CFileOperation::IsFileExist(path)) {
        return false;
    }
    // The engine's hash is preferred; the file is read only when the engine gave none.
    fileMd5 = !knownMd5.empty() ? knownMd5 : CFileOperation::GetFileMD5(path);
    // The expected hash is converted to UTF-8 and compared case-insensitively, so "ABC1" matches
    // "abc1".
    return CStrOperation::CompareUnCase(CCodeOperation::UnicodeToUTF_8(expectedMd5), fileMd5) == 0;
}
