/*
 * Splits the query of a URL into pairs: the text after the first '?' is cut at '&', pairs without
 * '=' are skipped, keys stay raw while values are percent-decoded through UTF-8, and with
 * lowerValues every value except channelid's is lowercased. Returns false only when there is no
 * '?'.
 */
#include "taskcenter/statistics/ParseUrlQuery.h"

#include "hesper/CCodeOperation.h"
#include "hesper/CNetOperation.h"
#include "hesper/CStrOperation.h"

bool ParseUrlQuery(const std::wstring& url, std::map<std::wstring, std::wstring>& query, bool lowerValues) {
    const std::size_t mark = url.find(L'?');
    if (mark == std::wstring::npos) {
        return false;
    }
    for (const std::wstring& part : CStrOperation::parseStringsW(url.substr(mark + 1), L"&", true)) {
        const std::size_t eq = part.find(L'=');
        if (eq == std::wstring::npos) {
            continue;
        }
        const std::wstring key = part.substr(0, eq);
        std::wstring value = CCodeOperation::UTF_8ToUnicode(
            CNetOperation::URLDecode(CCodeOperation::UnicodeToUTF_8(part.substr(eq + 1))));
        if (lowerValues && CStrOperation::toLowerW(key) != L"channelid") {
            value = CStrOperation::toLowerW(value);
        }
        // A repeated key keeps its last value.
        query[key] = value;
    }
    return true;
}
