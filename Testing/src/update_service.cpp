/*
 * Fakes an update server. GET on either check path, plain or under /cn/, returns an XML answer
 * that the test can swap at any time; POST on either report path returns "ok". The answer string
 * and its mutex are shared_ptrs captured by the handlers, so the handlers never touch this.
 * CheckRequests and ErrorReports filter the HttpServer's request log.
 */
#include "testing/update_service.h"

#include <sstream>

namespace corvalo_testing {
namespace {

const char* const kCheckPaths[] = {"/checkupdate.ashx", "/cn/checkupdate.ashx"};
const char* const kReportPaths[] = {"/user.ashx", "/cn/user.ashx"};

}  // namespace

UpdateService::UpdateService()
    : answer_(std::make_shared<std::string>()), answerMutex_(std::make_shared<std::mutex>()) {
    // Set before the handlers are registered, so the first check already gets the no-update
    // answer.
    AnswerNoUpdate();
    auto answer = answer_;
    auto mutex = answerMutex_;
    for (const char* path : kCheckPaths) {
        // The handler captures copies of the shared pointers and takes the mutex, so a concurrent
        // AnswerText never gives it a half-written string.
        server_.AddHandler("GET", path, [answer, mutex](const httplib::Request&, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(*mutex);
            res.set_content(*answer, "application/xml");
        });
    }
    for (const char* path : kReportPaths) {
        server_.AddHandler(
            "POST", path, [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    }
}

std::string UpdateService::BaseUrl() const { return server_.BaseUrl() + "/"; }
std::string UpdateService::BaseUrlLanguageZero() const { return server_.BaseUrl() + "/cn/"; }

// Offer fields are inserted without escaping: content goes between tags and packageUrl goes inside
// CDATA. The time, size and flags are fixed.
std::string UpdateService::OfferXml(const UpdateOffer& offer) {
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        << "<response><resultState>0</resultState><data>"
        << "<updateAtOnce>0</updateAtOnce><updatetime><![CDATA[2026-12-01 10:00:00]]></updatetime>"
        << "<Isp2p>0</Isp2p><version>" << offer.version << "</version>"
        << "<updatetype>" << offer.updatetype << "</updatetype><content>" << offer.content << "</content>"
        << "<filelist><![CDATA[" << offer.packageUrl << "]]></filelist><Md5>" << offer.md5 << "</Md5>"
        << "<size>1024</size><showupdate>1</showupdate><isBeta>0</isBeta><versionType>1</versionType>"
        << "<isManualUpdate>0</isManualUpdate></data></response>";
    return xml.str();
}

void UpdateService::AnswerText(std::string body) {
    std::lock_guard<std::mutex> lock(*answerMutex_);
    *answer_ = std::move(body);
}

void UpdateService::OfferUpdate(const UpdateOffer& offer) { AnswerText(OfferXml(offer)); }
void UpdateService::AnswerNoUpdate() { AnswerText("<response><resultState>1</resultState></response>"); }
void UpdateService::AnswerEmptyBody() { AnswerText(""); }
// Stops in the middle of an element, so the XML never closes.
void UpdateService::AnswerMalformed() { AnswerText("<response><resultState>0</resultState><data><version>9.0"); }

// Serves the bytes for GET with default FileOptions, so the ETag comes from EtagFor. Returns the
// full URL.
std::string UpdateService::AddPackage(const std::string& path, std::string bytes) {
    server_.AddFile(path, std::move(bytes));
    return server_.Url(path);
}

// Keeps requests to either check path, whatever their method.
std::vector<RecordedRequest> UpdateService::CheckRequests() const {
    std::vector<RecordedRequest> out;
    for (const auto& r : server_.Requests()) {
        if (r.path == kCheckPaths[0] || r.path == kCheckPaths[1]) out.push_back(r);
    }
    return out;
}

// Builds one record per request to a report path. The body is split on '&' without decoding; a
// field without '=' gets an empty value, and a repeated key keeps its last value.
std::vector<ErrorReportRecord> UpdateService::ErrorReports() const {
    std::vector<ErrorReportRecord> out;
    for (const auto& r : server_.Requests()) {
        if (r.path != kReportPaths[0] && r.path != kReportPaths[1]) continue;
        ErrorReportRecord report;
        report.path = r.path;
        report.body = r.body;
        for (const auto& [k, v] : r.params) {
            // Form fields arrive among the parameters too; the query is what the address carried.
            report.query.emplace(k, v);
        }
        std::istringstream fields(r.body);
        for (std::string pair; std::getline(fields, pair, '&');) {
            const std::size_t eq = pair.find('=');
            report.fields[pair.substr(0, eq)] = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
        }
        out.push_back(std::move(report));
    }
    return out;
}

}  // namespace corvalo_testing
