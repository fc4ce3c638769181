/*
 * Reports a failed download: ReportError reads the report address and installed version from the
 * shared CConfig instance, and BuildErrorReport turns them, the error name, the failed address and
 * the current time into an address with query fields and a form body, which is then posted.
 */
#include "update/ErrorReport.h"

#include "hesper/CCodeOperation.h"
#include "hesper/CNetOperation.h"
#include "update/CConfig.h"

ErrorReportRequest BuildErrorReport(const std::wstring& reportAddress, const std::wstring& installedVersion,
                                    const std::wstring& errorName, const std::wstring& failedAddress,
                                    std::time_t time) {
    ErrorReportRequest report;
    report.address = CCodeOperation::WstringToString(reportAddress) +
                     "&mt=4&osv=&dm=&restype=1&imei=&sv=" + CCodeOperation::WstringToString(installedVersion);
    std::tm utc{};
    // The stamp is in UTC; for example, time 0 gives "1970-01-01 00:00:00", 19 characters, which
    // fit the 32-byte buffer.
    gmtime_r(&time, &utc);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &utc);
    // The failed address is converted once and used twice: URL-encoded as downloadUrl and,
    // unencoded, for its host in from.
    const std::string failed = CCodeOperation::UnicodeToUTF_8(failedAddress);
    report.body = "resId=&indentifier=&versionName=&versionCode=&size=&clientStoreName=4000071&errorDesc=" +
                  CCodeOperation::UnicodeToUTF_8(CNetOperation::URLEncode(errorName)) +
                  "&downloadUrl=" + CNetOperation::URLEncode(failed) +
                  "&cdnFileUrl=&cdnHeader=&sv=&failcode=&uuid=&downloadTime=" + stamp +
                  "&from=" + CNetOperation::GetUrlHost(failed) + "&error=";
    return report;
}

void ReportError(const std::wstring& errorName, const std::wstring& failedAddress) {
    const CConfig* config = CConfig::GetInstance();
    const ErrorReportRequest report =
        BuildErrorReport(config->reportAddress, config->installedVersion, errorName, failedAddress, std::time(nullptr));
    CNetOperation::Post(report.address, report.body);
}
