/*
 * Splits the query after the first '?' into the given map and returns false, leaving the map
 * untouched, when there is none. A later duplicate key overwrites an earlier one. With
 * lowerValues, every value is lowercased except the one whose key is "channelid" in any case.
 */
#include "taskcenter/core/ParseUrlQuery.h"

#include "hesper/CStrOperation.h"
#include "hesper/UrlQuery.h"

bool ParseUrlQuery(const std::wstring& url, std::map<std::wstring, std::wstring>& query, bool lowerValues) {
    const std::size_t mark = url.find(L'?');
    if (mark == std::wstring::npos) {
        return false;
    }
    for (auto& [key, value] : ParseQueryPairs(url.substr(mark + 1))) {
        query[key] =
            lowerValues && CStrOperation::toLowerW(key) != L"channelid" ? CStrOperation::toLowerW(value) : value;
    }
    return true;
}
