// A local stand-in for the updater's web services (cpp-httplib on 127.0.0.1): the
// check-update service answering the XML of the update record, the packages that tests
// build, and the error-report service, which records every report.
//
//   check-update: GET /checkupdate.ashx (and /cn/checkupdate.ashx for language "0")
//   error report: POST /user.ashx (and /cn/user.ashx)
//   packages:     any path given to AddPackage
#pragma once
#include <map>
#include <string>
#include <vector>

#include "testing/http_server.h"

namespace corvalo_testing {

// What the service offers in a "newer version" answer.
struct UpdateOffer {
    std::string version = "9.0.0.1";
    std::string md5;         // as sent (tests try upper case and wrong texts)
    std::string packageUrl;  // filelist
    int updatetype = 1;      // 0: full update through the package's setup.exe
    std::string content = "fixes";
};

// One recorded error report: the query of its address and the fields of its body.
struct ErrorReportRecord {
    std::string path;
    std::multimap<std::string, std::string> query;
    std::map<std::string, std::string> fields;
    std::string body;
};

class UpdateService {
public:
    UpdateService();

    // Base addresses for the updater's host settings ("http://127.0.0.1:<port>/" and
    // the same with "cn/" for language "0").
    std::string BaseUrl() const;
    std::string BaseUrlLanguageZero() const;

    // Answers of the check-update service.
    void OfferUpdate(const UpdateOffer& offer);  // resultState 0 with the data element
    void AnswerNoUpdate();                       // resultState 1
    void AnswerEmptyBody();
    void AnswerMalformed();
    void AnswerText(std::string body);
    static std::string OfferXml(const UpdateOffer& offer);

    // Serves bytes at path; gives the full address.
    std::string AddPackage(const std::string& path, std::string bytes);

    std::vector<RecordedRequest> CheckRequests() const;
    std::vector<ErrorReportRecord> ErrorReports() const;

    HttpServer& server() { return server_; }

private:
    HttpServer server_;
    std::shared_ptr<std::string> answer_;
    std::shared_ptr<std::mutex> answerMutex_;
};

}  // namespace corvalo_testing
