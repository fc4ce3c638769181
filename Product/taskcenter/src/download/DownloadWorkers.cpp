#include "DownloadWorkers.h"

#include <string_view>

#include "messages/DownloadMessages.h"
#include "ovlin/LogHelper.h"
#include "sys/text.h"
#include "taskcenter/ResultCodeHelper.h"
#include "taskcenter/download/DownloadManager.h"
#include "taskcenter/core/DownloadSafety.h"

namespace download_detail {

namespace {

// An information text of the engine's record: UTF-16 with its length in bytes, cut
// to maxChars characters (0: whole).
std::wstring InfoText(const char16_t* text, int32_t bytes, std::size_t maxChars) {
    if (text == nullptr || bytes <= 0) {
        return L"";
    }
    std::size_t length = static_cast<std::size_t>(bytes) / 2;
    if (maxChars != 0 && length > maxChars) {
        length = maxChars;
    }
    return sys::Utf16LeToWide(std::string_view(reinterpret_cast<const char*>(text), length * 2));
}

const wchar_t* ResultText(bool ok) { return ok ? L" result:true." : L" result:false."; }

}  // namespace

void WorkerGate::Enter() {
    std::lock_guard<std::mutex> hold(lock);
    ++running;
}

void WorkerGate::Leave() {
    std::lock_guard<std::mutex> hold(lock);
    --running;
    idle.notify_all();
}

void WorkerGate::StopAndWait() {
    std::unique_lock<std::mutex> hold(lock);
    stopping = true;
    idle.wait(hold, [this] { return running == 0; });
}

bool WorkerGate::Stopping() {
    std::lock_guard<std::mutex> hold(lock);
    return stopping;
}

DownloadWorker::DownloadWorker(const std::string& name, std::shared_ptr<WorkerGate> gate)
    : BaseThread(name), m_gate(std::move(gate)) {}

bool DownloadWorker::CheckExit() { return BaseThread::CheckExit() || m_gate->Stopping(); }

sys::DWORD DownloadWorker::ThreadProc() {
    Work();
    // The last touch of anything shared: after this the manager may be gone.
    m_gate->Leave();
    return 0;
}

int32_t MapCreateRefusal(int32_t engineResult) {
    switch (engineResult) {
        case tolvar::kRefusedAddress:
            return 10340;
        case tolvar::kRefusedHeaders:
            return 10302;
        case tolvar::kRefusedFolder:
            return 10331;
        case tolvar::kRefusedBusy:
            return 10335;
        default:
            return DownloadManager::kCodeRefused;
    }
}

DownloadRequestThread::DownloadRequestThread(Values values, std::shared_ptr<WorkerGate> gate)
    : DownloadWorker(NameFor(values.download.url, values.downloadId), std::move(gate)), m_values(std::move(values)) {}

// The whole address in UTF-8, so two addresses never share a worker name, and the
// download id: the manager itself makes sure one request per address runs, and a
// request worker that is still finishing never makes a later request be skipped.
std::string DownloadRequestThread::NameFor(const std::wstring& url, int32_t downloadId) {
    return "DownloadRequestThread-" + sys::WideToUtf8(url) + "#" + std::to_string(downloadId);
}

void DownloadRequestThread::Work() {
    using download_safety::OneLogLine;
    const DownloadValue& v = m_values.download;
    const int32_t downloadId = m_values.downloadId;
    const std::wstring& workFolder = m_values.workFolder;
    LogHelper::GetInstance()->Write(LOG_LEVEL_DEBUG, L"DownloadRequestThread- begin url:%s headinfo:%s cookieinfo:%s",
                                    OneLogLine(v.url), OneLogLine(v.headInfo), OneLogLine(v.cookieInfo));
    DownloadNotifyInfo info{};
    const int32_t engineTaskId = CreateTaskEx(
        v.url.c_str(), 1, workFolder.c_str(), OnDownloadEngineNotify, v.headInfo.empty() ? nullptr : v.headInfo.c_str(),
        v.cookieInfo.empty() ? nullptr : v.cookieInfo.c_str(), m_values.engineParam, &info, 1);
    LogHelper::GetInstance()->Write(
        LOG_LEVEL_DEBUG, L"DownloadRequestThread- end taskID:%d downloadid:%d url:%s headinfo:%s cookieinfo:%s",
        engineTaskId, downloadId, OneLogLine(v.url), OneLogLine(v.headInfo), OneLogLine(v.cookieInfo));
    // The engine takes the MD5 while the file arrives, so the completion's check does
    // not read the whole file again.
    if (engineTaskId >= 0 && !v.fileMd5.empty()) {
        RequestFileMd5(engineTaskId);
    }
    if (CheckExit()) {
        return;
    }
    wchar_t buffer[tolvar::kLocalFileNameChars] = {};
    if (engineTaskId >= 0) {
        GetLocalFileName(engineTaskId, buffer);
        buffer[tolvar::kLocalFileNameChars - 1] = L'\0';
    }
    ResponseDownloadCreatedMsg message;
    message.isSuccess = engineTaskId >= 0;
    message.downloadId = downloadId;
    message.url = v.url;
    message.queue = v.queue;
    message.engineTaskId = engineTaskId;
    message.tempFolder = workFolder;
    message.localFileName = buffer;
    if (engineTaskId < 0) {
        message.resultCode = MapCreateRefusal(engineTaskId);
        message.detailCode = info.detailCode;
        message.resultString = FormatErrorCodeText(message.resultCode);
        if (LogHelper::GetInstance()->GetLevel() == LOG_LEVEL_DEBUG) {
            LogHelper::GetInstance()->WriteDebug(L"创建任务失败，保存Header信息");
        }
        message.failInfo1 = InfoText(info.text2, info.text2Bytes, 1024);
        message.failInfo2 = InfoText(info.text1, info.text1Bytes, 1024);
        message.failInfo3 = InfoText(info.text3, info.text3Bytes, 0);
    }
    // The manager outlives its workers (its release waits for them).
    if (DownloadManager* manager = DownloadManager::PeekInstance()) {
        manager->ReportCreated(message);
    } else {
        message.PostToUI();
    }
}

DownloadStartThread::DownloadStartThread(int32_t engineTaskId, std::shared_ptr<WorkerGate> gate)
    : DownloadWorker(NameFor(engineTaskId), std::move(gate)), m_engineTaskId(engineTaskId) {}

std::string DownloadStartThread::NameFor(int32_t engineTaskId) {
    return "DownloadStartThread-" + std::to_string(engineTaskId);
}

void DownloadStartThread::Work() {
    // The manager outlives its workers (its release waits for them), so it is there to
    // hear a failed start.
    if (DownloadManager* manager = DownloadManager::PeekInstance()) {
        manager->StartEngineTask(m_engineTaskId, CheckExit());
        manager->StartWorkerEnded(m_engineTaskId);
    }
}

DownloadStopThread::DownloadStopThread(int32_t engineTaskId, bool remove, std::shared_ptr<WorkerGate> gate)
    : DownloadWorker(NameFor(engineTaskId, remove), std::move(gate)), m_engineTaskId(engineTaskId), m_remove(remove) {}

std::string DownloadStopThread::NameFor(int32_t engineTaskId, bool remove) {
    return (remove ? "DownloadRemoveThread-" : "DownloadStopThread-") + std::to_string(engineTaskId);
}

void DownloadStopThread::Work() {
    const wchar_t* prefix = m_remove ? L"DownloadRemoveThread-" : L"DownloadStopThread-";
    LogHelper::GetInstance()->Write(LOG_LEVEL_DEBUG, std::wstring(prefix) + L" begin downloadID:%d", m_engineTaskId);
    const bool done = m_remove ? RemoveTask(m_engineTaskId) : StopDownload(m_engineTaskId);
    LogHelper::GetInstance()->Write(LOG_LEVEL_DEBUG, std::wstring(prefix) + L" end downloadID:%d %s", m_engineTaskId,
                                    ResultText(done));
}

}  // namespace download_detail
