// Deep links ("mobiletesk:"), URL queries and file-name sanitising.
// Properties: a request made from a link asks only for an http or https address; a
// sanitised file name holds no separator, no control character and is not "." or "..".
#include <map>

#include "file_name.h"
#include "fuzz_support.h"
#include "sys/text.h"
#include "taskcenter/core/DownloadSafety.h"
#include "taskcenter/core/ParseUrlQuery.h"
#include "taskcenter/weblink/DeepLink.h"

namespace {

bool IsHttp(const std::wstring& url) {
    const std::wstring lower = sys::ToLower(url);
    return lower.empty() || lower.rfind(L"http://", 0) == 0 || lower.rfind(L"https://", 0) == 0;
}

void CheckFileName(const std::wstring& name, const char* which) {
    for (wchar_t c : name) {
        fuzz::Check(c != L'\\' && c != L'/', which, sys::WideToUtf8(name));
        fuzz::Check(c >= 0x20, which, sys::WideToUtf8(name));
    }
    fuzz::Check(name != L"." && name != L"..", which, sys::WideToUtf8(name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes = fuzz::Bytes(data, size);
    const std::wstring text = sys::Utf8ToWide(bytes);
    const RequestAddDownloadTaskMsg request = ParseDownloadLink(text);
    fuzz::Check(IsHttp(request.resource.url), "a link asks only for http or https",
                sys::WideToUtf8(request.resource.url));
    IsDeepLink(text);
    GetLinkQueryValue(GetLinkBody(text), L"url");
    std::map<std::wstring, std::wstring> query;
    ParseUrlQuery(text, query, (size & 1) != 0);

    CheckFileName(download_safety::SafeFileName(text), "SafeFileName gives one plain name");
    const std::wstring cleaned = tolvar::CleanFileName(text);
    if (!cleaned.empty()) CheckFileName(cleaned, "CleanFileName gives one plain name");
    const std::wstring chosen = tolvar::ChooseFileName(bytes, bytes);
    if (!chosen.empty()) CheckFileName(chosen, "ChooseFileName gives one plain name");
    download_safety::NormalizeFolder(text);
    return 0;
}
