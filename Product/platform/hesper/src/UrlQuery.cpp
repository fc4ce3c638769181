/*
 * Splits the text at '&' and maps each name to its value, which is URL-decoded as UTF-8 bytes and
 * then turned back into wide text.
 */
#include "hesper/UrlQuery.h"

#include "hesper/CCodeOperation.h"
#include "hesper/CNetOperation.h"
#include "hesper/CStrOperation.h"

std::map<std::wstring, std::wstring> ParseQueryPairs(const std::wstring& text) {
    std::map<std::wstring, std::wstring> pairs;
    for (const std::wstring& part : CStrOperation::parseStringsW(text, L"&", true)) {
        const std::size_t equals = part.find(L'=');
        // A part without '=' is dropped, and if a name repeats, its last value wins.
        if (equals == std::wstring::npos) continue;
        pairs[part.substr(0, equals)] = CCodeOperation::UTF_8ToUnicode(
            CNetOperation::URLDecode(CCodeOperation::UnicodeToUTF_8(part.substr(equals + 1))));
    }
    return pairs;
}
