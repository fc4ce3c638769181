// Failure reports to the statistics service: one background POST per failed install
// or download, fire and forget.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "messages/Messages.h"
#include "ovlin/BaseThread.h"
#include "taskcenter/TaskItem.h"

// The ten facts of an install report, in the order the report sends them.
struct InstallFailInfo {
    std::wstring resId;
    std::wstring identifier;
    std::wstring versionName;
    std::wstring size;
    std::wstring errorDesc;
    std::wstring downloadUrl;
    std::wstring fileMd5;
    std::wstring downloadTime;
    std::wstring clientStoreName;
    std::wstring installErrorType;
};

// The facts of a download report taken from the failed download.
struct DownloadFailFacts {
    std::wstring deviceId;
    int32_t errorCode = 0;
    std::wstring errorText;
    std::wstring url;
    std::wstring resId;
    std::wstring name;
    std::wstring identifier;
    std::wstring version;
    std::wstring sizeText;
    int64_t time = 0;
    std::wstring resTypeText;
};

// Scheme and host of the statistics service: the setting CORVALO_STATISTICS_SERVICE
// ("http://host[:port]"), else the service's public address.
std::string StatisticsServiceAddress();

// The resource type in the service's numbering: 1->1, 2->4, 3->3, 4->13, 5->8, 6->14,
// 7->2, any other 0.
int GetServerResType(int32_t resType);

class BasePostFailInfoThread : public BaseThread {
public:
    explicit BasePostFailInfoThread(const std::string& name);

protected:
    // One body key: its name, its value, and whether the value is URL-encoded whole.
    struct ReportField {
        std::string key;
        std::wstring value;
        bool encoded = false;
    };

    // Asks for the device facts, adds the device's text to the value of the field
    // "errorDesc" and the device's unique id as the value of "uuid", builds the body
    // from the fields in their order, posts it with the action to the service and
    // drops the answer.
    void SendReport(const std::string& action, std::vector<ReportField> fields);

    std::wstring deviceId;
    int32_t errorCode = 0;
    std::wstring errorText;
};

class PostAppInstallFailInfoThread : public BasePostFailInfoThread, public BaseHandler<ResponseParseOneAppFileInfoMsg> {
public:
    PostAppInstallFailInfoThread(const std::string& name, int32_t errorCode, bool incremental, bool forced,
                                 const std::wstring& localFilePath, const std::wstring& identifier,
                                 const std::wstring& deviceId, const std::wstring& errorText,
                                 const std::wstring& resultText);
    ~PostAppInstallFailInfoThread() override;

    sys::DWORD ThreadProc() override;
    bool Handle(const ResponseParseOneAppFileInfoMsg* message) override;

    // How long the report waits for the file parse, in 100-millisecond rounds (300 by
    // default). Tests shorten it.
    static void SetParseWaitRounds(int rounds);

private:
    bool FillFromPackage(InstallFailInfo& info);
    bool FillFromDownloadRecord(InstallFailInfo& info);
    // Stores the parse request id, then takes an answer for it that came before.
    void SetParseRequestId(int32_t requestId);
    void TakeParseAnswer(const std::wstring& identifier, const std::wstring& version);

    std::wstring localFilePath;
    std::wstring resultText;
    std::wstring identifier;      // guarded by m_parseLock while a parse can answer
    int32_t parseRequestId = -1;  // guarded by m_parseLock
    std::atomic<bool> parsed{false};
    std::wstring version;  // guarded by m_parseLock
    bool incremental = false;
    bool forced = false;

    // Parse answers that came before the request id was known: (id, identifier, version).
    struct EarlyAnswer {
        int32_t requestId;
        std::wstring identifier;
        std::wstring version;
    };
    std::mutex m_parseLock;
    bool m_requestIdKnown = false;
    std::vector<EarlyAnswer> m_earlyAnswers;
};

class PostDownloadFailInfoThread : public BasePostFailInfoThread {
public:
    PostDownloadFailInfoThread(const std::string& name, const DownloadFailFacts& facts);
    sys::DWORD ThreadProc() override;

private:
    DownloadFailFacts m_facts;  // the device id, code and text also go to the base's fields
};

// Starts an install report for the app file (nothing, and one debug line, when the
// path is empty); at most one runs per file at a time.
void AsyncPostAppInstallFailInfo(int32_t errorCode, bool incremental, bool forced, const std::wstring& localFilePath,
                                 const std::wstring& identifier, const std::wstring& deviceId,
                                 const std::wstring& errorText, const std::wstring& resultText);

// Starts a download report for the task with the message's error code and text; at
// most one runs per task at a time.
void AsyncPostDownloadFailInfo(const TaskItem& task, const ResponseDownloadErrorMsg& error);

// Starts a download report of a download the device library announced, from the facts
// of its record (device id, address, resource id, name, identifier, version, size text);
// the time is now and the resource type "1". At most one runs per address and device.
void AsyncPostRecommendedDownloadFailInfo(const ResponseDownloadErrorMsg& error, DownloadFailFacts record);
