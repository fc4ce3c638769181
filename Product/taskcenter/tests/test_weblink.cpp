// Deep links and web resource records as download requests: the link grammar, the
// address rule (http and https only), the current device, and the toasts of refusals.
#include <gtest/gtest.h>

#include <vector>

#include "marrix/BaseUI.h"
#include "marrix/CommonToast.h"
#include "marrix/JsonDecodeAndPutout.h"
#include "messages/Messages.h"
#include "sys/text.h"
#include "taskcenter/weblink/DeepLink.h"
#include "testing/prefix_fixture.h"

namespace {

// Answers the current-device query as the main window does.
class CurrentDevice : public BaseGetData<RequestCurrentDeviceMsg> {
public:
    // Marks the handler available for the object's lifetime, and the destructor withdraws it. A
    // parse made while an instance lives sees its device; in LinkTable none exists, and deviceId
    // stays empty.
    explicit CurrentDevice(CurrentDeviceData device) : m_device(std::move(device)) { SetAvailable(true); }
    ~CurrentDevice() override { SetAvailable(false); }
    using BaseGetData<RequestCurrentDeviceMsg>::Handle;
    // Fills the query with the stored device and reports it handled.
    bool Handle(RequestCurrentDeviceMsg* msg) override {
        msg->device = m_device;
        return true;
    }

private:
    CurrentDeviceData m_device;
};

// Answers the add-download query with a fixed outcome and keeps the requests.
class FakeController : public BaseGetData<RequestAddDownloadTaskMsg> {
public:
    // Uses the same availability pattern as CurrentDevice; the fixed flag and code let each case
    // choose an accepted or refused outcome.
    FakeController(int32_t flag, int32_t code) : m_flag(flag), m_code(code) { SetAvailable(true); }
    ~FakeController() override { SetAvailable(false); }
    using BaseGetData<RequestAddDownloadTaskMsg>::Handle;
    // Copies each request into requests before returning, so tests can count how many reached the
    // controller and inspect their fields.
    bool Handle(RequestAddDownloadTaskMsg* msg) override {
        msg->resultFlag = m_flag;
        msg->resultCode = m_code;
        requests.push_back(*msg);
        return true;
    }
    std::vector<RequestAddDownloadTaskMsg> requests;

private:
    int32_t m_flag;
    int32_t m_code;
};

class WebLinkTest : public corvalo_testing::PrefixTest {
protected:
    // Clears toasts left by earlier tests and installs a two-entry string table, so toast texts
    // compare as "exists" and "downloaded".
    void SetUp() override {
        PrefixTest::SetUp();
        CommonToast::ClearShown();
        BaseUI::SetStringTable({{L"Toast_AlreadyExist", L"exists"}, {L"Toast_AlreadyDownload", L"downloaded"}});
    }
    // Empties the string table so that later tests see none of these entries.
    void TearDown() override {
        BaseUI::SetStringTable({});
        PrefixTest::TearDown();
    }
};

TEST(SplitTextTest, Table) {
    struct Case {
        const wchar_t* text;
        const wchar_t* delimiters;
        std::vector<std::wstring> pieces;
    };
    const Case cases[] = {
        {L"a?b", L"?", {L"a", L"b"}},
        {L"a??b", L"?", {L"a", L"b"}},   // a run separates once
        {L"?a", L"?", {L"", L"a"}},      // leading delimiter: empty first piece
        {L"a&b&&", L"&", {L"a", L"b"}},  // trailing delimiters: no empty last piece
        {L"a=b", L"", {L"a=b"}},         // no delimiter: the whole text
        {L"a?b?c", L"?", {L"a", L"b", L"c"}},
        {L"k=v;x", L"=;", {L"k", L"v", L"x"}},  // a set of delimiter characters
        {L"", L"?", {}},
    };
    for (const auto& c : cases) {
        // A fresh vector for each case keeps pieces from one case out of the next comparison.
        std::vector<std::wstring> pieces;
        SplitText(c.text, c.delimiters, pieces);
        EXPECT_EQ(pieces, c.pieces) << c.text;
    }
}

// Each row pairs a text with the request it must give. The scheme prefix, the optional quotes and
// the optional "//" are removed. The rest becomes an http address unless it already names https,
// or http in any letter case. The query stays part of the url.
TEST_F(WebLinkTest, LinkTable) {
    struct Case {
        const wchar_t* text;
        const wchar_t* url;
        int32_t resType;
        int32_t taskType;
        const wchar_t* name;
        const wchar_t* icon;
        int32_t platform;
        int32_t deviceType;
    };
    const std::wstring q = L"?restype=music&f_name=Song%20A";
    const Case cases[] = {
        // each form of the scheme names the same address
        {L"mobiletesk://host/a.mp3?restype=music&f_name=Song%20A", L"http://host/a.mp3?restype=music&f_name=Song%20A",
         4, 3, L"Song A", L"", 1, 0x100},
        {L"\"mobiletesk://host/a.mp3?restype=music&f_name=Song%20A\"",
         L"http://host/a.mp3?restype=music&f_name=Song%20A", 4, 3, L"Song A", L"", 1, 0x100},
        {L"mobiletesk:host/a.mp3?restype=music&f_name=Song%20A", L"http://host/a.mp3?restype=music&f_name=Song%20A", 4,
         3, L"Song A", L"", 1, 0x100},
        {L"MobileTesk://host/a.mp3?restype=video", L"http://host/a.mp3?restype=video", 6, 3, L"", L"", 1, 0x100},
        // https keeps its scheme, with or without "//"
        {L"mobiletesk://https://host/t.zip?restype=theme", L"https://host/t.zip?restype=theme", 7, 3, L"", L"", 1,
         0x100},
        {L"mobiletesk:https:host/e.txt?restype=ebook", L"https://host/e.txt?restype=ebook", 5, 3, L"", L"", 1, 0x100},
        {L"mobiletesk://HTTP://host/p.jpg?restype=pic", L"http://host/p.jpg?restype=pic", 2, 3, L"", L"", 1, 0x100},
        // any other scheme gives no address
        {L"mobiletesk://file:///etc/passwd?restype=music", L"", 4, 3, L"", L"", 1, 0x100},
        {L"mobiletesk://ftp://host/a.mp3", L"", 1, 4, L"", L"", 1, 0x100},
        // restype is compared exactly; a malformed query gives no values
        {L"mobiletesk://host/a?restype=Music", L"http://host/a?restype=Music", 1, 4, L"", L"", 1, 0x100},
        {L"mobiletesk://host/a?x=1?restype=music", L"http://host/a?x=1?restype=music", 1, 4, L"", L"", 1, 0x100},
        {L"mobiletesk://host/a??restype=music", L"http://host/a??restype=music", 4, 3, L"", L"", 1, 0x100},
        {L"mobiletesk://host/a?restype==music", L"http://host/a?restype==music", 4, 3, L"", L"", 1, 0x100},
        {L"mobiletesk://host/a?restype=music=x", L"http://host/a?restype=music=x", 1, 4, L"", L"", 1, 0x100},
        // icon: decoded, http:// in front, https kept
        {L"mobiletesk://host/a?icon=img.host%2Fi.png", L"http://host/a?icon=img.host%2Fi.png", 1, 4, L"",
         L"http://img.host/i.png", 1, 0x100},
        {L"mobiletesk://host/a?icon=https%3A%2F%2Fimg%2Fi.png", L"http://host/a?icon=https%3A%2F%2Fimg%2Fi.png", 1, 4,
         L"", L"https://img/i.png", 1, 0x100},
        // platform keys
        {L"mobiletesk://h/a?p=Android&f_jailbreak=1", L"http://h/a?p=Android&f_jailbreak=1", 1, 4, L"", L"", 0, 0x200},
        {L"mobiletesk://h/a?p=ipad&f_jailbreak=1", L"http://h/a?p=ipad&f_jailbreak=1", 1, 4, L"", L"", 0x101, 0x102},
        {L"mobiletesk://h/a?p=iphone&f_jailbreak=0", L"http://h/a?p=iphone&f_jailbreak=0", 1, 4, L"", L"", 0x102,
         0x100},
        // not a link
        {L"http://host/a.mp3", L"", 0, 0, L"", L"", -1, 0},
    };
    // Only the non-link row expects an empty url together with resType 0, so for it only the url
    // is checked. Rows whose scheme is refused still check every other field, which shows the
    // query is read even when no address results.
    for (const auto& c : cases) {
        RequestAddDownloadTaskMsg msg = ParseDownloadLink(c.text);
        EXPECT_EQ(msg.resource.url, c.url) << c.text;
        if (msg.resource.url.empty() && c.resType == 0) {
            continue;
        }
        EXPECT_EQ(msg.resource.resType, c.resType) << c.text;
        EXPECT_EQ(msg.taskType, c.taskType) << c.text;
        EXPECT_EQ(msg.resource.name, c.name) << c.text;
        EXPECT_EQ(msg.resource.iconUrl, c.icon) << c.text;
        EXPECT_EQ(msg.platform, c.platform) << c.text;
        EXPECT_EQ(msg.deviceType, c.deviceType) << c.text;
        // No current-device handler exists in this test, so every row expects an empty deviceId.
        EXPECT_TRUE(msg.deviceId.empty()) << c.text;
    }
    // f_identify is kept without percent-decoding, unlike f_name and icon, so "%20" stays in the
    // text.
    EXPECT_EQ(ParseDownloadLink(L"mobiletesk://h/a?f_identify=com.x%20y").identifier, L"com.x%20y");
}

TEST_F(WebLinkTest, CurrentDeviceDecidesDeviceAndPlatform) {
    CurrentDeviceData ios;
    ios.deviceId = L"U1";
    ios.platform = ePhoneOS_IOS;
    CurrentDevice window(ios);
    // With the handler live, the request takes deviceId and platform from the current device. That
    // overrides the 0x101 platform the same link gives in LinkTable.
    RequestAddDownloadTaskMsg msg = ParseDownloadLink(L"mobiletesk://h/a?p=ipad&f_jailbreak=1");
    EXPECT_EQ(msg.deviceId, L"U1");
    EXPECT_EQ(msg.platform, ePhoneOS_IOS);
    EXPECT_EQ(msg.deviceType, 0x102);  // the link's device type stays
}

// The record type is matched without regard to letter case ("APK", "PICTURE"), and an unknown type
// gives resType 11 with taskType 3. Only the apk and ipa rows get a platform and device type; the
// others expect -1 and 0.
TEST_F(WebLinkTest, WebRecordTable) {
    struct Case {
        const char* type;
        const char* url;
        int32_t resType;
        int32_t taskType;
        int32_t platform;
        int32_t deviceType;
        const wchar_t* expectUrl;
    };
    const Case cases[] = {
        {"music", "http://h/a.mp3", 4, 3, -1, 0, L"http://h/a.mp3"},
        {"APK", "https://h/a.apk", 1, 4, 0, 0x200, L"https://h/a.apk"},
        {"ipa", "http://h/a.ipa", 1, 4, 1, 0x100, L"http://h/a.ipa"},
        {"PICTURE", "http://h/p.jpg", 2, 3, -1, 0, L"http://h/p.jpg"},
        {"video", "http://h/v.mp4", 6, 3, -1, 0, L"http://h/v.mp4"},
        {"book", "http://h/b.txt", 5, 3, -1, 0, L"http://h/b.txt"},
        {"theme", "http://h/t.zip", 7, 3, -1, 0, L"http://h/t.zip"},
        {"other", "http://h/x.bin", 11, 3, -1, 0, L"http://h/x.bin"},
        // only http and https addresses are taken
        {"music", "file:///etc/passwd", 4, 3, -1, 0, L""},
        {"music", "h/a.mp3", 4, 3, -1, 0, L""},
    };
    for (const auto& c : cases) {
        StrellanDataStruct record;
        record.type = c.type;
        record.url = c.url;
        record.name = "Name";
        // The icon is not an http or https address, so every row expects an empty iconUrl; the
        // address rule covers icons as well as urls.
        record.icon = "javascript:alert(1)";
        record.size = 2048;
        RequestAddDownloadTaskMsg msg = ParseWebResource(record);
        EXPECT_EQ(msg.resource.url, c.expectUrl) << c.type << " " << c.url;
        EXPECT_EQ(msg.resource.resType, c.resType) << c.type;
        EXPECT_EQ(msg.taskType, c.taskType) << c.type;
        EXPECT_EQ(msg.platform, c.platform) << c.type;
        EXPECT_EQ(msg.deviceType, c.deviceType) << c.type;
        EXPECT_EQ(msg.resource.name, L"Name");
        EXPECT_TRUE(msg.resource.iconUrl.empty());
        // text8 must be filled for every row, including the rows whose url was refused.
        EXPECT_FALSE(msg.resource.text8.empty());
    }
}

// A record's texts are GB18030: its name reaches the request with every character.
TEST_F(WebLinkTest, WebRecordNamesKeepEveryCharacter) {
    // Each name is encoded with code page 54936, as a record carries it. The set covers CJK text,
    // an accented Latin letter, Hangul, a character outside the basic plane and plain ASCII, and
    // each must come back unchanged.
    for (const std::wstring name : {L"网页歌曲 Web Song", L"Caf\u00e9", L"\uB178\uB798", L"\U0001F3B5", L"Plain"}) {
        StrellanDataStruct record;
        record.type = "music";
        record.url = "http://h/a.mp3";
        record.name = sys::WideToCodePage(name, 54936);
        EXPECT_EQ(ParseWebResource(record).resource.name, name) << sys::WideToUtf8(name);
    }
}

TEST_F(WebLinkTest, RefusalsShowTheirToastOnce) {
    struct Case {
        int32_t flag;
        int32_t code;
        const wchar_t* toast;
    };
    // Only flag 1 with code 3007 or 3009 shows a toast, once, with resultKind 2 and the table's
    // text. Flag 1 with 3006 shows nothing, and so does flag 0.
    const Case cases[] = {{1, 3007, L"exists"}, {1, 3009, L"downloaded"}, {1, 3006, nullptr}, {0, 0, nullptr}};
    for (const auto& c : cases) {
        // Clearing before each case makes Shown report only this case's toasts.
        CommonToast::ClearShown();
        // The controller lives inside the loop, so its destructor withdraws it before the next
        // case's controller registers. Every case must still send exactly one request.
        FakeController controller(c.flag, c.code);
        AddDownloadFromLink(L"mobiletesk://h/a.mp3?restype=music");
        ASSERT_EQ(controller.requests.size(), 1u);
        auto shown = CommonToast::Shown();
        if (c.toast == nullptr) {
            EXPECT_TRUE(shown.empty()) << c.code;
        } else {
            ASSERT_EQ(shown.size(), 1u) << c.code;
            EXPECT_EQ(shown[0].text, c.toast);
            EXPECT_EQ(shown[0].resultKind, 2);
        }
    }
    // A text without a usable address asks nothing and shows nothing.
    CommonToast::ClearShown();
    // A controller that would refuse is available, yet the ftp link and the non-link send no
    // request, so no refusal toast can appear.
    FakeController controller(1, 3007);
    AddDownloadFromLink(L"mobiletesk://ftp://h/a.mp3");
    AddDownloadFromLink(L"not a link");
    EXPECT_TRUE(controller.requests.empty());
    EXPECT_TRUE(CommonToast::Shown().empty());
}

// The decoder keeps records that have a url and drops the one without, and it accepts size as a
// number or as a numeric string. Each kept record then yields one request: music gives resType 4
// and keeps its http icon, and apk gives taskType 4.
TEST_F(WebLinkTest, FromWebListGivesOneRequestPerRecord) {
    std::vector<StrellanDataStruct> records;
    ASSERT_TRUE(JsonDecodeAndPutout::ParseGetModules(
        R"([{"name":"Song","url":"http://h/s.mp3","type":"music","icon":"http://h/i.png","size":1024},
            {"name":"Game","url":"http://h/g.apk","type":"apk","size":"4096"},
            {"name":"no address"}])",
        records));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].size, 4096);
    FakeController controller(0, 0);
    for (const auto& record : records) {
        AddDownloadFromWebResource(record);
    }
    ASSERT_EQ(controller.requests.size(), 2u);
    EXPECT_EQ(controller.requests[0].resource.resType, 4);
    EXPECT_EQ(controller.requests[0].resource.iconUrl, L"http://h/i.png");
    EXPECT_EQ(controller.requests[1].taskType, 4);

    std::vector<StrellanDataStruct> none;
    // Text that is not JSON fails. An object holding a "modules" array is also accepted and yields
    // that array's one record.
    EXPECT_FALSE(JsonDecodeAndPutout::ParseGetModules("not json", none));
    EXPECT_TRUE(JsonDecodeAndPutout::ParseGetModules(R"({"modules":[{"url":"http://h/x"}]})", none));
    EXPECT_EQ(none.size(), 1u);
}

}  // namespace
