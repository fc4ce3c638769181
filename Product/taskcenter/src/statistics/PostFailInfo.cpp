/*
 * Builds failure reports for app installs and downloads and posts them to a statistics service.
 * Each Async starter names a worker thread after the report's subject and starts it through
 * RunWorker; the worker gathers facts such as the package parse, task or download records, file
 * size and MD5, and then calls SendReport. SendReport adds device details from the device-info
 * cache, encodes the fields into a form body, and posts it with action, device and version values
 * in the query string. The install worker receives its parse answer as a message that may arrive
 * before the request id is known, so early answers are buffered under m_parseLock.
 */
#include "taskcenter/statistics/PostFailInfo.h"

#include <cstdlib>
#include <ctime>

#include "drovik/DeviceManager.h"
#include "hesper/CCodeOperation.h"
#include "hesper/CFileOperation.h"
#include "hesper/CNetOperation.h"
#include "hesper/CStrOperation.h"
#include "hesper/CVersion.h"
#include "ovlin/CConfig.h"
#include "ovlin/LogHelper.h"
#include "ovlin/Singleton.h"
#include "ovlin/ThreadManager.h"
#include "taskcenter/UtcTime.h"

namespace {

// Used when the environment variable read by StatisticsServiceAddress is unset or empty.
constexpr const char* kDefaultStatisticsService = "http://stat.quenzel.example";
// Rounds of 100 ms that the install worker waits for the parse answer, so 300 rounds allow 30
// seconds; SetParseWaitRounds changes it for every later worker.
constexpr int kDefaultParseWaitRounds = 300;
std::atomic<int> g_parseWaitRounds{kDefaultParseWaitRounds};

// Only these three cached device types set mt, and only kDeviceTypeIPad adds the osv prefix.
constexpr int32_t kDeviceTypeAndroid = 512;
constexpr int32_t kDeviceTypeIPhone = 256;
constexpr int32_t kDeviceTypeIPad = 258;

std::string Utf8(const std::wstring& text) { return CCodeOperation::UnicodeToUTF_8(text); }

// The "from" value: the host of the address's UTF-8 form.
std::wstring FormHost(const std::wstring& url) {
    return CCodeOperation::UTF_8ToUnicode(CNetOperation::GetUrlHost(Utf8(url)));
}

std::wstring YesNo(bool value) { return value ? L"是" : L"否"; }

// Percent form of one byte in upper-case hex, for example '&' (0x26) becomes "%26".
std::string PercentByte(unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    return {'%', kHex[c >> 4], kHex[c & 15]};
}

// A body value sent as it is, except the three characters that would end it or start
// a new key: a name or an error text holding "&", "=" or "%" then still arrives whole.
std::string EscapeBodyValue(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    // Works byte by byte on UTF-8, so multibyte characters pass unchanged; for example "a=b&c"
    // becomes "a%3Db%26c".
    for (unsigned char c : utf8) {
        if (c == '%' || c == '&' || c == '=') {
            out += PercentByte(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A value of the report's address: everyday texts ("ipad7.0.4", "da5rezo1.2.3.4") pass
// unchanged; what could break the address (blanks, "&", "#", bytes outside ASCII) from
// a device's answer is percent-encoded.
std::string EscapeQueryValue(const std::string& utf8) {
    std::string out;
    for (unsigned char c : utf8) {
        // Only printable ASCII outside the listed delimiters passes; a space (0x20) becomes "%20",
        // and each byte of a non-ASCII UTF-8 character is encoded separately.
        const bool plain = c > 0x20 && c < 0x7F && c != '%' && c != '&' && c != '=' && c != '#' && c != '+' &&
                           c != '?' && c != '"' && c != '<' && c != '>' && c != '\\';
        out += plain ? std::string(1, static_cast<char>(c)) : PercentByte(c);
    }
    return out;
}

// ";" and ":" of a text turned into their full-width forms, so that the separators of
// the composed error description stay unambiguous.
std::wstring EscapeDescText(const std::wstring& text) {
    return CStrOperation::ReplaceW(CStrOperation::ReplaceW(text, L";", L"；"), L":", L"：");
}

// The package kind of an app file by its extension; "UNKNOW" for any other.
std::wstring PackageKind(const std::wstring& file) {
    const std::wstring ext = CFileOperation::GetFileExt(file);
    // Case is ignored when comparing, and the matched kind is returned in its upper-case form.
    for (const wchar_t* kind : {L"IPA", L"APK", L"PXL", L"NPK", L"DEB"}) {
        if (CStrOperation::CompareUnCase(ext, kind) == 0) {
            return kind;
        }
    }
    return L"UNKNOW";
}

// Starts the worker unless one of its name runs; the thread manager owns it from Run on.
// One report per name at a time: a worker of a name that runs is refused and deleted.
template <typename W, typename... Args>
void StartReport(Args&&... args) {
    RunWorker<W>(std::forward<Args>(args)...);
}

}  // namespace

// A non-empty environment value overrides the default; trailing slashes are cut so that
// "/user.ashx" is appended after exactly one slash, and a value ending in "//" loses both.
std::string StatisticsServiceAddress() {
    const char* value = std::getenv("CORVALO_STATISTICS_SERVICE");
    std::string address = value != nullptr && *value != '\0' ? value : kDefaultStatisticsService;
    while (!address.empty() && address.back() == '/') {
        address.pop_back();
    }
    return address;
}

// Maps a task resource type to the server's number through a fixed table; for example 2 gives 4,
// and any value outside 1..7 gives 0.
int GetServerResType(int32_t resType) {
    switch (resType) {
        case 1:
            return 1;
        case 2:
            return 4;
        case 3:
            return 3;
        case 4:
            return 13;
        case 5:
            return 8;
        case 6:
            return 14;
        case 7:
            return 2;
        default:
            return 0;
    }
}

// ---- the common request ---------------------------------------------------------

BasePostFailInfoThread::BasePostFailInfoThread(const std::string& name) : BaseThread(name) {}

void BasePostFailInfoThread::SendReport(const std::string& action, std::vector<ReportField> fields) {
    // sv is a fixed prefix followed by the file version of the main program.
    const std::string sv =
        "da5rezo" + Utf8(CVersion::GetFileVersion(CConfig::GetInstance()->GetMainProgramPath()).ToStringW());
    std::string mt;
    std::string osv;
    std::string uuid;
    std::wstring deviceText;

    // Without a deviceId, mt, osv and uuid stay empty and nothing is appended to errorDesc.
    if (!deviceId.empty()) {
        RequestDeviceInfoCacheMsg query;
        query.deviceId = deviceId;
        query.kind = 0;
        query.GetData();
        const DeviceInfoCacheData& record = query.info;
        // A cached record with an empty deviceId counts as no record, and the values stay empty as
        // above.
        if (!record.deviceId.empty()) {
            const int32_t type = record.detail.deviceType;
            // osv gets the "ipad" prefix only for kDeviceTypeIPad; mt is "4" for Android, "1" for
            // iPhone or iPad, and empty for any other type.
            osv = (type == kDeviceTypeIPad ? "ipad" : "") + Utf8(record.detail.osVersion);
            mt = type == kDeviceTypeAndroid ? "4" : (type == kDeviceTypeIPhone || type == kDeviceTypeIPad ? "1" : "");
            uuid = Utf8(record.detail.udid);
            if (type == kDeviceTypeAndroid) {
                deviceText = L";root:" + YesNo(record.isRooted);
            } else {
                std::wstring jailbroken = YesNo(record.isJailbroken);
                // A connected device's own jailbreak state replaces the cached flag for results 0
                // to 2; any other result keeps the cached text.
                if (auto device = Drovik::DeviceManager::GetInstance()->FindDevice(record.deviceId)) {
                    switch (device->IosIsJailbreaked()) {
                        case 0:
                            jailbroken = L"否";
                            break;
                        case 1:
                            jailbroken = L"是";
                            break;
                        case 2:
                            jailbroken = L"是但没有AFC2";
                            break;
                        default:
                            break;
                    }
                }
                deviceText = L";已越狱:" + jailbroken;
            }
            deviceText += L";厂商:" + record.detail.manufacturer + L";DeviceName:" + record.detail.modelName;
        }
    }

    std::string body;
    // fields is a copy, so these changes never reach the caller: errorDesc gets the device text
    // appended, and uuid becomes the record's udid whatever value the caller gave.
    for (ReportField& field : fields) {
        if (field.key == "errorDesc") {
            field.value += deviceText;
        } else if (field.key == "uuid") {
            field.value = CCodeOperation::UTF_8ToUnicode(uuid);
        }
        const std::string value = Utf8(field.value);
        if (!body.empty()) {
            body += '&';
        }
        // Fields marked encoded get full URL encoding; all others have only '%', '&' and '='
        // escaped.
        body += field.key + "=" + (field.encoded ? CNetOperation::URLEncode(value) : EscapeBodyValue(value));
    }

    // The device and version values travel in the query string through EscapeQueryValue, while the
    // report fields go in the body.
    const std::string url = StatisticsServiceAddress() + "/user.ashx?proj=6900&act=" + action +
                            "&mt=" + EscapeQueryValue(mt) + "&osv=" + EscapeQueryValue(osv) +
                            "&sv=" + EscapeQueryValue(sv);
    CNetOperation::Post(url, body);
}

// ---- install report ---------------------------------------------------------------

PostAppInstallFailInfoThread::PostAppInstallFailInfoThread(
    const std::string& name, int32_t errorCode_, bool incremental_, bool forced_, const std::wstring& localFilePath_,
    const std::wstring& identifier_, const std::wstring& deviceId_, const std::wstring& errorText_,
    const std::wstring& resultText_)
    : BasePostFailInfoThread(name),
      localFilePath(localFilePath_),
      resultText(resultText_),
      identifier(identifier_),
      incremental(incremental_),
      forced(forced_) {
    // These three are base-class members, so they are assigned in the body; a constructor's
    // initializer list can only name this class's own members and its bases.
    deviceId = deviceId_;
    errorCode = errorCode_;
    errorText = errorText_;
    SetAvailable(true);
}

PostAppInstallFailInfoThread::~PostAppInstallFailInfoThread() { SetAvailable(false); }

void PostAppInstallFailInfoThread::SetParseWaitRounds(int rounds) {
    // A zero or negative count falls back to the default of 300.
    g_parseWaitRounds = rounds > 0 ? rounds : kDefaultParseWaitRounds;
}

// Until the id is known, answers are buffered and only the first 32 are kept. After that, an
// answer is taken only when its id matches and no answer has been taken yet.
bool PostAppInstallFailInfoThread::Handle(const ResponseParseOneAppFileInfoMsg* message) {
    std::lock_guard<std::mutex> lock(m_parseLock);
    if (!m_requestIdKnown) {
        // The device library may answer before its query has returned the id: keep the
        // answer until the id is known (a few at most; they are small).
        constexpr std::size_t kMaxEarlyAnswers = 32;
        if (m_earlyAnswers.size() < kMaxEarlyAnswers) {
            m_earlyAnswers.push_back({message->requestId, message->identifier, message->version});
        }
        return true;
    }
    if (message->requestId == parseRequestId && !parsed.load(std::memory_order_acquire)) {
        TakeParseAnswer(message->identifier, message->version);
    }
    return true;
}

// Called with m_parseLock held. An empty identifier leaves identifier and version unchanged but
// still marks the parse as done, which ends the wait.
void PostAppInstallFailInfoThread::TakeParseAnswer(const std::wstring& answerIdentifier,
                                                   const std::wstring& answerVersion) {
    if (!answerIdentifier.empty()) {
        identifier = answerIdentifier;
        version = answerVersion;
    }
    parsed.store(true, std::memory_order_release);
}

// Replays the buffered answers, takes the first whose id matches, and clears the rest, since they
// can no longer match.
void PostAppInstallFailInfoThread::SetParseRequestId(int32_t requestId) {
    std::lock_guard<std::mutex> lock(m_parseLock);
    parseRequestId = requestId;
    m_requestIdKnown = true;
    for (const EarlyAnswer& answer : m_earlyAnswers) {
        if (answer.requestId == requestId) {
            TakeParseAnswer(answer.identifier, answer.version);
            break;
        }
    }
    m_earlyAnswers.clear();
}

bool PostAppInstallFailInfoThread::FillFromPackage(InstallFailInfo& info) {
    // parsed starts false for this run; the wait loop below ends once an answer or the deb path
    // sets it.
    parsed.store(false);
    // A .deb package is resolved here through the device's app manager instead of a parse request,
    // giving "UnKnown" and version "0.0" when that lookup yields nothing.
    if (CStrOperation::toLowerW(CFileOperation::GetFileExt(localFilePath)) == L"deb") {
        std::wstring debIdentifier = L"UnKnown";
        if (auto device = Drovik::DeviceManager::GetInstance()->FindDevice(deviceId)) {
            std::vector<std::wstring> identifiers;
            if (device->GetAppManager()->GetDebIdentifiers({localFilePath}, identifiers) && !identifiers.empty()) {
                debIdentifier = identifiers.front();
            }
        }
        std::lock_guard<std::mutex> lock(m_parseLock);
        // Marked known so that a parse answer arriving later is not buffered; since parsed is
        // already true, such an answer is never taken.
        m_requestIdKnown = true;
        identifier = debIdentifier;
        version = L"0.0";
        parsed.store(true, std::memory_order_release);
    } else {
        RequesteParseOneAppFileInfoMsg parse;
        parse.localFilePath = localFilePath;
        parse.GetData();
        SetParseRequestId(parse.requestId);
    }

    // resultFlag starts at 1, so a value of 0 afterwards is read as a found task item.
    RequestGetTaskResItemInfoByLocalFileMsg lookup;
    lookup.resultFlag = 1;
    lookup.localFilePath = localFilePath;
    lookup.resType = 1;
    lookup.GetData();
    if (CheckExit()) {
        return false;
    }
    if (lookup.resultFlag == 0) {
        info.clientStoreName = lookup.taskItem.Name;
        info.downloadUrl = lookup.taskItem.URL;
        info.resId = lookup.taskItem.ResID;
        info.downloadTime = FormatUtcTime(lookup.taskItem.CompletedTime);
    } else {
        // Without a task record, only the file name is known.
        info.clientStoreName = CFileOperation::GetFileName(localFilePath);
    }

    const int rounds = g_parseWaitRounds.load();
    // With the default 300 rounds the wait lasts at most 30 seconds; a stop request ends it early
    // and no report is sent.
    for (int round = 0; round < rounds && !parsed.load(std::memory_order_acquire); ++round) {
        if (WaitExit(100)) {
            return false;
        }
    }
    // On timeout, info keeps the identifier that ThreadProc copied in, and versionName is not set.
    if (parsed.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(m_parseLock);
        info.versionName = version;
        info.identifier = identifier;
    } else {
        LogHelper::GetInstance()->WriteDebug(
            L"PostAppInstallFailInfoThread parse app file time out.filesize:" +
            CStrOperation::FormatFileSize(CFileOperation::GetFileSizeW(localFilePath)));
    }
    return true;
}

// For incremental installs, the download record supplies the URL and time; no package is parsed,
// so the identifier stays as passed in.
bool PostAppInstallFailInfoThread::FillFromDownloadRecord(InstallFailInfo& info) {
    RequestDownloadRecordInfoMsg record;
    record.resultFlag = 1;
    record.localFilePath = localFilePath;
    record.GetData();
    if (CheckExit()) {
        return false;
    }
    if (record.resultFlag == 0) {
        info.downloadUrl = record.url;
        info.downloadTime = FormatUtcTime(record.completeTime);
    }
    info.clientStoreName = CFileOperation::GetFileName(localFilePath);
    return true;
}

sys::DWORD PostAppInstallFailInfoThread::ThreadProc() {
    InstallFailInfo info;
    {
        std::lock_guard<std::mutex> lock(m_parseLock);
        // Copied under m_parseLock because a parse answer may rewrite identifier from another
        // thread.
        info.identifier = identifier;
    }
    const bool filled = incremental ? FillFromDownloadRecord(info) : FillFromPackage(info);
    if (!filled || CheckExit()) {
        return 0;
    }
    info.size = CStrOperation::FormatFileSize(CFileOperation::GetFileSizeW(localFilePath));
    info.fileMd5 = CCodeOperation::UTF_8ToUnicode(CFileOperation::GetFileMD5(localFilePath));
    info.installErrorType = PackageKind(localFilePath);
    // errorDesc is a ';'-separated list of label:value pairs, and free texts go through
    // EscapeDescText so that their own ';' and ':' cannot split it.
    info.errorDesc = L"错误码:" + CStrOperation::IntToWString(errorCode) + L";错误文本:" + EscapeDescText(errorText) +
                     L";错误信息:" + EscapeDescText(resultText) + L";是否增量升级:" + YesNo(incremental) + L";站点:" +
                     EscapeDescText(CNetOperation::GetUrlHostW(info.downloadUrl)) + L";是否强制安装:" + YesNo(forced);

    // uuid's empty value is replaced in SendReport, and only downloadUrl is fully URL-encoded.
    SendReport("7", {{"resId", info.resId},
                     {"indentifier", info.identifier},
                     {"versionName", info.versionName},
                     {"size", info.size},
                     {"clientStoreName", info.clientStoreName},
                     {"installErrorType", info.installErrorType},
                     {"errorDesc", info.errorDesc},
                     {"downloadUrl", info.downloadUrl, true},
                     {"fileMd5", info.fileMd5},
                     {"uuid", L""},
                     {"downloadTime", info.downloadTime},
                     {"from", FormHost(info.downloadUrl)}});
    return 0;
}

// ---- download report ----------------------------------------------------------------

PostDownloadFailInfoThread::PostDownloadFailInfoThread(const std::string& threadName, const DownloadFailFacts& facts)
    : BasePostFailInfoThread(threadName), m_facts(facts) {
    // Base-class members, assigned here for SendReport and ThreadProc.
    deviceId = facts.deviceId;
    errorCode = facts.errorCode;
    errorText = facts.errorText;
}

sys::DWORD PostDownloadFailInfoThread::ThreadProc() {
    const DownloadFailFacts& f = m_facts;
    // errorText goes in unchanged here, so any ';' or ':' it contains appears as written.
    const std::wstring errorDesc = L"错误码:" + CStrOperation::IntToWString(errorCode) + L";错误信息:" + errorText +
                                   L";站点:" + CNetOperation::GetUrlHostW(f.url);
    // restype is GetServerResType's number as decimal text and is fully URL-encoded.
    SendReport("11", {{"resId", f.resId},
                      {"indentifier", f.identifier},
                      {"versionName", f.version},
                      {"size", f.sizeText},
                      {"clientStoreName", f.name},
                      {"errorDesc", errorDesc},
                      {"downloadUrl", f.url, true},
                      {"uuid", L""},
                      {"downloadTime", FormatUtcTime(f.time)},
                      {"from", FormHost(f.url)},
                      {"restype", f.resTypeText, true}});
    return 0;
}

// ---- starters ---------------------------------------------------------------------

void AsyncPostAppInstallFailInfo(int32_t errorCode, bool incremental, bool forced, const std::wstring& localFilePath,
                                 const std::wstring& identifier, const std::wstring& deviceId,
                                 const std::wstring& errorText, const std::wstring& resultText) {
    // Without a path there is nothing to parse or hash, so no report is started.
    if (localFilePath.empty()) {
        LogHelper::GetInstance()->WriteDebug(L"AsyncPostAppInstallFailInfo localFilePath is Empty.");
        return;
    }
    // The MD5 of the path's UTF-8 bytes, not the path in the ANSI code page: two paths
    // that differ only in characters the code page lacks never share one report.
    const std::string name = "PostAppInstallFailInfoThread" + CStrOperation::GetMD5(Utf8(localFilePath));
    // While a worker for the same path is still running, StartReport refuses and deletes this one.
    StartReport<PostAppInstallFailInfoThread>(name, errorCode, incremental, forced, localFilePath, identifier, deviceId,
                                              errorText, resultText);
}

// Named after the task's _id, so two failures of one task while its report is running produce a
// single report.
void AsyncPostDownloadFailInfo(const TaskItem& task, const ResponseDownloadErrorMsg& error) {
    DownloadFailFacts facts;
    facts.deviceId = task.DeviceID;
    facts.url = task.URL;
    facts.errorCode = error.errorCode;
    facts.errorText = error.errorText;
    facts.resId = task.ResID;
    facts.name = task.Name;
    facts.identifier = task.Identifier;
    facts.version = task.Version;
    facts.sizeText = CStrOperation::FormatFileSize(task.FileSize);
    facts.time = task.CreateTime;
    facts.resTypeText = CStrOperation::IntToWString(GetServerResType(task.ResType));
    StartReport<PostDownloadFailInfoThread>("PostDownloadFailInfoThread" + std::to_string(task._id), facts);
}

void AsyncPostRecommendedDownloadFailInfo(const ResponseDownloadErrorMsg& error, DownloadFailFacts record) {
    // Named after the URL's MD5 plus the device id, so the same URL failing on different devices
    // is reported separately.
    const std::string name =
        "PostDownloadFailInfoThread" + CStrOperation::GetMD5(Utf8(record.url)) + Utf8(record.deviceId);
    record.errorCode = error.errorCode;
    record.errorText = error.errorText;
    // The report time is the current std::time value, not a time taken from the record.
    record.time = static_cast<int64_t>(std::time(nullptr));
    record.resTypeText = L"1";
    StartReport<PostDownloadFailInfoThread>(name, record);
}
