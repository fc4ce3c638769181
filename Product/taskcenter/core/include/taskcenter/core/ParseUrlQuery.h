// Reading the query of a download address.
#pragma once
#include <map>
#include <string>

// Splits the text after the first "?" on "&" into key=value pairs (key before the first
// "=", case kept; value URL-decoded as UTF-8). With lowerValues every value except that
// of "channelid" (any case) is lower-cased. A later key replaces an earlier value; a
// part without "=" is skipped. False, with the map untouched, when there is no "?".
bool ParseUrlQuery(const std::wstring& url, std::map<std::wstring, std::wstring>& query, bool lowerValues);
