/*
 * Turns "mobiletesk:" deep links and records of a web resource list into RequestAddDownloadTaskMsg
 * requests and hands them to the controller. For a link, IsDeepLink checks the prefix and
 * GetLinkBody strips quotes, scheme and slashes. ReadLinkQuery then splits the query once,
 * ParseDownloadResource derives address, type, name and icon from it, and the "p" and
 * "f_jailbreak" values pick device type and platform. For a web record, ParseWebResource converts
 * its GB18030 texts, keeps only web addresses and picks the task type from the record type. Both
 * paths let a connected current device override the platform. Both end in AskController, which
 * sends only a request with an address and toasts two known results.
 */
#include "taskcenter/weblink/DeepLink.h"

#include <cwctype>

#include "hesper/CCodeOperation.h"
#include "hesper/CNetOperation.h"
#include "hesper/CStrOperation.h"
#include "marrix/BaseUI.h"
#include "marrix/CommonToast.h"
#include "messages/CurrentDeviceMessages.h"
#include "ovlin/LogHelper.h"
#include "sys/text.h"

namespace {

// Kept lower case: StartsWithNoCase lowers only the text, and compares it with the prefix exactly
// as given.
const std::wstring kScheme = L"mobiletesk:";
constexpr int kToastResultKind = 2;
constexpr int32_t kDeviceTypeAndroid = 0x200;
constexpr int32_t kDeviceTypeIPhone = 0x100;
constexpr int32_t kDeviceTypeIPad = 0x102;
constexpr int32_t kPlatformIosJailbroken = 0x101;
constexpr int32_t kPlatformIosNotJailbroken = 0x102;

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    return sys::ToLower(text.substr(0, prefix.size())) == prefix;
}

// Whether text, letters of any case, is the lower-case ASCII word. A character outside
// ASCII never matches: the words compared here (schemes, platform names) are ASCII.
bool IsAsciiWordNoCase(const std::wstring& text, const std::wstring& word) {
    if (text.size() != word.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        // Adding 32 maps 'A'..'Z' onto 'a'..'z', so word must be given in lower case; "HTTPS:"
        // matches L"https:".
        if (c >= 0x80 || ((c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c) != word[i]) {
            return false;
        }
    }
    return true;
}

// Length of a leading "scheme:" (letters, digits, '+', '-', '.'), 0 when there is none.
size_t SchemeLength(const std::wstring& text) {
    if (text.empty() || !std::iswalpha(text[0])) {
        return 0;
    }
    for (size_t i = 1; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c == L':') {
            return i + 1;
        }
        if (!std::iswalnum(c) && c != L'+' && c != L'-' && c != L'.') {
            return 0;
        }
    }
    // The text ended before any colon, e.g. "example.com/a", so there is no scheme.
    return 0;
}

// A download address of a link: http and https keep their scheme, an address without
// a scheme is taken as http, and any other scheme ("file:", "ftp:" ...) gives no
// address, so a link can never make the download engine open something else.
std::wstring LinkAddress(const std::wstring& text) {
    if (text.empty()) {
        return std::wstring();
    }
    size_t scheme = SchemeLength(text);
    const std::wstring given = text.substr(0, scheme);
    const std::wstring name = IsAsciiWordNoCase(given, L"http:")    ? L"http:"
                              : IsAsciiWordNoCase(given, L"https:") ? L"https:"
                                                                    : L"";
    if (!name.empty()) {
        size_t rest = text.find_first_not_of(L'/', scheme);
        return name + L"//" + (rest == std::wstring::npos ? std::wstring() : text.substr(rest));
    }
    // "host:port/..." also reads as a scheme; only "scheme://" is another protocol.
    if (scheme > 0 && text.compare(scheme, 2, L"//") == 0) {
        return std::wstring();
    }
    return L"http://" + text;
}

// A web record's address is used as it is, but only an http or https one.
std::wstring WebAddress(const std::wstring& text) { return CNetOperation::IsWebAddress(text) ? text : std::wstring(); }

// A missing or unknown restype value counts as an app.
int32_t LinkResType(const std::wstring& value) {
    if (value == L"music") return eResType_Music;
    if (value == L"theme") return eResType_Theme;
    if (value == L"pic") return eResType_Wallpaper;
    if (value == L"video") return eResType_Video;
    if (value == L"ebook") return eResType_EBook;
    return eResType_App;
}

// Expects type already lowered by the caller; an unknown type is a plain file.
int32_t WebResType(const std::string& type) {
    if (type == "music") return eResType_Music;
    if (type == "apk" || type == "ipa") return eResType_App;
    if (type == "picture") return eResType_Wallpaper;
    if (type == "video") return eResType_Video;
    if (type == "book") return eResType_EBook;
    if (type == "theme") return eResType_Theme;
    return eResType_File;
}

// The current device, when there is one, decides the device and the platform.
void ApplyCurrentDevice(RequestAddDownloadTaskMsg& msg) {
    RequestCurrentDeviceMsg current;
    current.GetData();
    // An empty deviceId leaves the platform chosen from the link or record; deviceType is never
    // replaced here.
    if (!current.device.deviceId.empty()) {
        msg.deviceId = current.device.deviceId;
        msg.platform = current.device.platform;
    }
}

void AskController(RequestAddDownloadTaskMsg& msg) {
    // An empty address, whether refused by LinkAddress or WebAddress or never given, means no
    // request is sent and no toast shown.
    if (msg.resource.url.empty()) {
        return;
    }
    msg.GetData();
    // Only a result flag of 1 is examined; of its codes, only "exists" and "already downloaded"
    // produce a toast.
    if (msg.resultFlag != 1) {
        return;
    }
    const wchar_t* key = nullptr;
    if (msg.resultCode == eTaskResult_Exists) {
        key = L"Toast_AlreadyExist";
    } else if (msg.resultCode == eTaskResult_Downloaded) {
        key = L"Toast_AlreadyDownload";
    }
    if (key != nullptr) {
        CommonToast::Show(BaseUI::LoadStringW(key), kToastResultKind, nullptr, nullptr);
    }
}

}  // namespace

// Runs of delimiters count as one. A leading delimiter gives an empty first piece and trailing
// ones give nothing: "a&&b&" gives "a","b" and "&a" gives "","a". Empty text gives no pieces, and
// empty delimiters give the whole text as one piece.
void SplitText(const std::wstring& text, const std::wstring& delimiters, std::vector<std::wstring>& pieces) {
    pieces.clear();
    if (delimiters.empty()) {
        pieces.push_back(text);
        return;
    }
    size_t pos = 0;
    while (pos < text.size()) {
        size_t next = text.find_first_of(delimiters, pos);
        if (next == std::wstring::npos) {
            pieces.push_back(text.substr(pos));
            return;
        }
        pieces.push_back(text.substr(pos, next - pos));
        pos = text.find_first_not_of(delimiters, next);
        if (pos == std::wstring::npos) {
            return;
        }
    }
}

LinkQuery ReadLinkQuery(const std::wstring& body) {
    LinkQuery query;
    std::vector<std::wstring> halves;
    SplitText(body, L"?", halves);
    if (halves.size() != 2) {
        return query;
    }
    std::vector<std::wstring> pairs;
    SplitText(halves[1], L"&", pairs);
    for (const auto& pair : pairs) {
        std::vector<std::wstring> parts;
        SplitText(pair, L"=", parts);
        if (parts.size() == 2) {
            query.emplace(parts[0], parts[1]);  // the first of a key counts
        }
    }
    return query;
}

// A missing key and an empty value both give an empty string; ReadLinkQuery never stores an empty
// value anyway.
std::wstring LinkQueryValue(const LinkQuery& query, const std::wstring& key) {
    auto found = query.find(key);
    return found != query.end() ? found->second : std::wstring();
}

std::wstring GetLinkQueryValue(const std::wstring& body, const std::wstring& key) {
    return LinkQueryValue(ReadLinkQuery(body), key);
}

bool IsDeepLink(const std::wstring& text) {
    // A text that starts with a double quote before the scheme also counts as a link.
    return StartsWithNoCase(text, kScheme) || StartsWithNoCase(text, L"\"" + kScheme);
}

std::wstring GetLinkBody(const std::wstring& text) {
    // Quotes are trimmed at both ends in any number; a text made only of quotes has no body.
    size_t first = text.find_first_not_of(L'"');
    if (first == std::wstring::npos) {
        return std::wstring();
    }
    size_t last = text.find_last_not_of(L'"');
    std::wstring body = text.substr(first, last - first + 1);
    // The scheme is followed by "//" or not: both name the same address.
    if (StartsWithNoCase(body, kScheme)) {
        body.erase(0, kScheme.size());
    }
    size_t rest = body.find_first_not_of(L'/');
    return rest == std::wstring::npos ? std::wstring() : body.substr(rest);
}

DownloadResourceData ParseDownloadResource(const std::wstring& body, const LinkQuery& query) {
    DownloadResourceData resource;
    resource.url = LinkAddress(body);
    resource.resType = LinkResType(LinkQueryValue(query, L"restype"));
    resource.name = CNetOperation::UnicodeURLDecode(LinkQueryValue(query, L"f_name"));
    std::wstring icon = LinkQueryValue(query, L"icon");
    if (!icon.empty()) {
        // The icon is decoded first because it travels encoded inside the query, and then goes
        // through the same scheme check as the main address.
        resource.iconUrl = LinkAddress(CNetOperation::UnicodeURLDecode(icon));
    }
    return resource;
}

DownloadResourceData ParseDownloadResource(const std::wstring& body) {
    return ParseDownloadResource(body, ReadLinkQuery(body));
}

RequestAddDownloadTaskMsg ParseDownloadLink(const std::wstring& text) {
    RequestAddDownloadTaskMsg msg;
    if (!IsDeepLink(text)) {
        return msg;
    }
    // The query is read once; every value below comes from it.
    const std::wstring body = GetLinkBody(text);
    const LinkQuery query = ReadLinkQuery(body);
    msg.resource = ParseDownloadResource(body, query);
    // Only an app is installed; every other resource type is uploaded.
    msg.taskType = msg.resource.resType == eResType_App ? eTaskType_Install : eTaskType_Upload;

    const std::wstring platform = LinkQueryValue(query, L"p");
    // Anything but "android" (missing, "ios", "ipad") is taken as an iOS device.
    if (IsAsciiWordNoCase(platform, L"android")) {
        msg.platform = ePhoneOS_Android;
        msg.deviceType = kDeviceTypeAndroid;
    } else {
        msg.deviceType = IsAsciiWordNoCase(platform, L"ipad") ? kDeviceTypeIPad : kDeviceTypeIPhone;
        std::wstring jailbreak = LinkQueryValue(query, L"f_jailbreak");
        // Only the exact texts "1" and "0" choose a jailbreak platform; any other value keeps
        // ePhoneOS_IOS.
        msg.platform = jailbreak == L"1"   ? kPlatformIosJailbroken
                       : jailbreak == L"0" ? kPlatformIosNotJailbroken
                                           : ePhoneOS_IOS;
    }
    msg.identifier = LinkQueryValue(query, L"f_identify");
    // Runs last so that a connected device replaces the platform read from the link.
    ApplyCurrentDevice(msg);
    return msg;
}

RequestAddDownloadTaskMsg ParseWebResource(const StrellanDataStruct& record) {
    RequestAddDownloadTaskMsg msg;
    // Lowered once, because both WebResType and the apk/ipa checks below compare lower-case words.
    std::string type = CStrOperation::toLower(record.type);
    msg.resource.resType = WebResType(type);
    // The list's texts are GB18030: every name comes through, not only those of the
    // ANSI code page.
    msg.resource.url = WebAddress(CCodeOperation::GB18030ToUnicode(record.url));
    msg.resource.name = CCodeOperation::GB18030ToUnicode(record.name);
    msg.resource.iconUrl = WebAddress(CCodeOperation::GB18030ToUnicode(record.icon));
    msg.resource.text8 = CStrOperation::FormatFileSize(record.size);
    LogHelper::GetInstance()->WriteDebug(L"StrellanDataStruct.url:" + msg.resource.url);
    LogHelper::GetInstance()->WriteDebug(L"StrellanDataStruct.name:" + msg.resource.name);

    // Records other than apk and ipa name no platform or device type unless the current device
    // supplies a platform.
    msg.platform = ePhoneOS_None;
    msg.deviceType = 0;
    if (type == "apk") {
        msg.taskType = eTaskType_Install;
        msg.platform = ePhoneOS_Android;
        msg.deviceType = kDeviceTypeAndroid;
    } else if (type == "ipa") {
        msg.taskType = eTaskType_Install;
        msg.platform = ePhoneOS_IOS;
        msg.deviceType = kDeviceTypeIPhone;
    } else {
        msg.taskType = eTaskType_Upload;
    }
    ApplyCurrentDevice(msg);
    return msg;
}

// Text that is not a deep link yields an empty address, so nothing is sent.
void AddDownloadFromLink(const std::wstring& text) {
    RequestAddDownloadTaskMsg msg = ParseDownloadLink(text);
    AskController(msg);
}

void AddDownloadFromWebResource(StrellanDataStruct record) {
    RequestAddDownloadTaskMsg msg = ParseWebResource(record);
    AskController(msg);
}
