// The error report that a failed step of the updater posts to the report service.
#pragma once
#include <ctime>
#include <string>

struct ErrorReportRequest {
    std::string address;  // narrow
    std::string body;     // form fields
};

// Address and body of a report; time is the moment of the failure (UTC).
ErrorReportRequest BuildErrorReport(const std::wstring& reportAddress, const std::wstring& installedVersion,
                                    const std::wstring& errorName, const std::wstring& failedAddress, std::time_t time);
// Posts the report for the current settings; the answer is not looked at.
void ReportError(const std::wstring& errorName, const std::wstring& failedAddress);
