// The string tables of the three packs: every text key the main program and its task
// centre ask for has a text in English and in Simplified Chinese, the system language
// picks the table, and texts that the program fills in hold one placeholder per value.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "marrix/BaseUI.h"
#include "skarn/skarn.h"
#include "sys/facts.h"
#include "sys/path.h"
#include "sys/text.h"
#include "taskcenter/ResultCodeHelper.h"
#include "testing/prefix_fixture.h"

namespace {

constexpr sys::LANGID kEnglish = 0x0409;
constexpr sys::LANGID kChinese = 0x0804;

// The values of the attributes of a layout that name a text key (textkey="...",
// tooltipkey="..." and titlekey="..."), each value at least one character long.
std::vector<std::wstring> NamedTextKeys(const std::wstring& layout) {
    std::vector<std::wstring> keys;
    for (const std::wstring attribute : {L"textkey=\"", L"tooltipkey=\"", L"titlekey=\""}) {
        for (std::size_t at = layout.find(attribute); at != std::wstring::npos; at = layout.find(attribute, at + 1)) {
            const std::size_t start = at + attribute.size();
            const std::size_t end = layout.find(L'"', start);
            if (end != std::wstring::npos && end > start) keys.push_back(layout.substr(start, end - start));
        }
    }
    return keys;
}

class StringTablesTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        m_language = sys::GetSystemDefaultLangID();
        GetUIEngine()->InitEngine();
        for (const char* pack : {"framework.zip", "Common.zip", "TaskCenter.zip"}) {
            const std::filesystem::path zip = std::filesystem::path(CORVALO_PACK_DIR) / pack;
            ASSERT_TRUE(GetUIRes()->AddResPackage(sys::ToWindowsPath(zip), 0)) << pack;
        }
    }
    void TearDown() override {
        BaseUI::SetLoadStringHook(nullptr);
        sys::SetSystemDefaultLangIDForTest(m_language);
        GetUIEngine()->UnInitEngine();
        PrefixTest::TearDown();
    }

    // The text of the key in the language's table; empty when the table lacks it.
    static std::wstring TextIn(sys::LANGID language, const std::wstring& key) {
        sys::SetSystemDefaultLangIDForTest(language);
        std::wstring text;
        return GetUIRes()->FindString(key, text) ? text : std::wstring();
    }

    // Every key has a non-empty text in both languages, and the two tables are not the same.
    static void ExpectTextsInBothLanguages(const std::set<std::wstring>& keys) {
        std::size_t differing = 0;
        for (const auto& key : keys) {
            const std::wstring en = TextIn(kEnglish, key);
            const std::wstring zh = TextIn(kChinese, key);
            EXPECT_FALSE(en.empty()) << "no English text for \"" << sys::WideToUtf8(key) << '"';
            EXPECT_FALSE(zh.empty()) << "no Chinese text for \"" << sys::WideToUtf8(key) << '"';
            if (en != zh) ++differing;
        }
        EXPECT_GT(differing * 10, keys.size() * 9);  // a few texts ("iOS") read the same
    }

    // The keys that fn asks BaseUI::LoadStringW for.
    static std::set<std::wstring> KeysAskedBy(const std::function<void()>& fn) {
        auto asked = std::make_shared<std::set<std::wstring>>();
        auto lock = std::make_shared<std::mutex>();
        BaseUI::SetLoadStringHook([asked, lock](const std::wstring& key) {
            std::lock_guard<std::mutex> hold(*lock);
            asked->insert(key);
        });
        fn();
        BaseUI::SetLoadStringHook(nullptr);
        return *asked;
    }

private:
    sys::LANGID m_language = kChinese;
};

TEST_F(StringTablesTest, TheSystemLanguageChoosesTheTable) {
    sys::SetSystemDefaultLangIDForTest(kChinese);
    EXPECT_EQ(L"未连接设备", I18NSTR(L"UnConnect", 0));
    EXPECT_EQ(L"未连接设备", BaseUI::LoadStringW(L"UnConnect"));
    for (sys::LANGID other : {kEnglish, sys::LANGID(0x0404), sys::LANGID(0x0407)}) {
        sys::SetSystemDefaultLangIDForTest(other);
        EXPECT_EQ(L"No device connected", I18NSTR(L"UnConnect", 0)) << other;
    }
    // Texts that the program puts in front of or after another text keep their blanks.
    EXPECT_EQ(L"Device: ", TextIn(kEnglish, L"TaskListItem_DeviceName"));
    EXPECT_EQ(L" has been installed.", TextIn(kEnglish, L"OpStatus_HasInstall"));
    EXPECT_EQ(L"NoSuchKey", BaseUI::LoadStringW(L"NoSuchKey"));
}

// The keys of the result-code helpers are made of a prefix and a name, so they are
// listed by running the helpers over every code they know and watching LoadStringW.
TEST_F(StringTablesTest, EveryResultCodeTextExists) {
    std::set<std::wstring> keys = KeysAskedBy([] {
        for (int32_t resType = 0; resType <= 12; ++resType) {
            for (int32_t code = -2; code <= 1000; ++code) CreateResultCodeHelper(resType, code);
        }
        for (int32_t exception = -2; exception <= 60; ++exception) GetAppExceptionText(exception);
        for (int32_t command = -2; command <= 1000; ++command) GetAppResultText(command, L"any");
        GetAppResultText(0, L"");
    });
    // Command 0 takes its key from the device library's failure text.
    std::vector<std::wstring> deviceTexts = {
        L"Have not classes.dex in package !",
        L"adb return null",
        L"Deamon_install_fail",
        L"AppException_Android_INSTALL_FAILED_APP_NOINSTALL",
        L"AppException_Android_INSTALL_FAILED_UPDATE_DATA_FILE",
        L"UNKNOW OPTION",
        L"File not exist",
        L"uploadApk Fail:errcode=12002",
        L"uploadApk Fail:errcode=10002",
        L"uploadApk Fail:errcode=10028",
        L"uploadApk Fail:errcode=12003",
        L"uploadApk Fail:errcode=12001",
        L"uploadApk Fail:errcode=-1",
        L"COMMAND_EXECUTE_DISCONNECT",
        L"kAMDReceiveMessageError",
        L"kAMDSendMessageError",
        L"wait_for_user_click_install_confirm",
        L"IosIPAAppOperation::InstallApp,not match install condition",
        L"IosDebAppOperation::InstallApp,not match install condition",
        L"InstallCommand::Execute,not match install condition",
        L"IosPXLAppOperation::InstallApp,fail to upload normal app",
        L"IosDebAppOperation::InstallApp,fail to upload normal app",
        L"IosPXLAppOperation::InstallApp,install is not ok",
        L"IosDebAppOperation::InstallApp,install is not ok",
        L"The application does not have a valid signature.",
        L"INSTALL_FAILED_VERSION_DOWNGRADE",
        L"uploadFile NPK Data Fail",
        L"uploadFile Fail",
        L"INSTALL_FAILED_FILE_NOT_FOUND",
        L"INSTALL_FAILED_iOS_PXL_INSTALL_FAIL",
        L"Device unRoot uploadFile NPK Data Fail",
        L"INSTALL_FAILED_iOS_DEB_INSTALL_NOSUPPORT",
        L"INSTALL_FAILED_iOS_DEB_INSTALL_FAIL",
        L"An unKnown error has occurred.",
        L"The identity used to sign the executable is no longer valid.",
        L"INSTALL_FAILED_AFC2_NOT_INSTALL",
        L"Unroot Device unSuppot the app",
        L"ApplicationVerificationFailed",
        L"IncorrectArchitecture",
        L"InstallProhibited",
        L"PackageExtractionFailed",
        L"PackageInspectionFailed",
        L"APIInternalError",
    };
    for (const wchar_t* name : {L"ALREADY_EXISTS",
                                L"CONTAIN_VIRUS",
                                L"INVALID_APK",
                                L"INVALID_URI",
                                L"INSUFFICIENT_STORAGE",
                                L"DUPLICATE_PACKAGE",
                                L"NO_SHARED_USER",
                                L"UPDATE_INCOMPATIBLE",
                                L"SHARED_USER_INCOMPATIBLE",
                                L"MISSING_SHARED_LIBRARY",
                                L"REPLACE_COULDNT_DELETE",
                                L"DEXOPT",
                                L"OLDER_SDK",
                                L"CONFLICTING_PROVIDER",
                                L"NEWER_SDK ",
                                L"TEST_ONLY",
                                L"CPU_ABI_INCOMPATIBLE",
                                L"MISSING_FEATURE",
                                L"CONTAINER_ERROR",
                                L"INVALID_INSTALL_LOCATION",
                                L"MEDIA_UNAVAILABLE",
                                L"INTERNAL_ERROR",
                                L"UID_CHANGED",
                                L"ACWF_INCOMPATIBLE",
                                L"VERIFICATION_TIMEOUT",
                                L"VERIFICATION_FAILURE",
                                L"PACKAGE_CHANGED",
                                L"WIFI_NOSDCARD",
                                L"NPK_SYSTEMTIMEOUT"}) {
        deviceTexts.push_back(std::wstring(L"INSTALL_FAILED_") + name);
    }
    for (const wchar_t* name : {L"NOT_APK", L"BAD_MANIFEST", L"UNEXPECTED_EXCEPTION", L"NO_CERTIFICATES",
                                L"INCONSISTENT_CERTIFICATES", L"CERTIFICATE_ENCODING", L"BAD_PACKAGE_NAME",
                                L"BAD_SHARED_USER_ID", L"MANIFEST_MALFORMED", L"MANIFEST_EMPTY"}) {
        deviceTexts.push_back(std::wstring(L"INSTALL_PARSE_FAILED_") + name);
    }
    for (const auto& text : deviceTexts) {
        // A known failure text asks for exactly its own key, never the free-text fallback.
        const auto asked = KeysAskedBy([&text] { GetAppResultText(0, text); });
        ASSERT_EQ(1u, asked.size()) << sys::WideToUtf8(text);
        EXPECT_EQ(0u, asked.count(L"AppResult_COMMAND_Fail")) << sys::WideToUtf8(text);
        keys.insert(asked.begin(), asked.end());
    }
    keys.erase(L"any");  // the free text, looked up as a key of its own
    keys.insert(L"AppResult_COMMAND_Fail");
    EXPECT_EQ(1u, keys.count(L"AppResult_Android_INSTALL_FAILED_NEWER_SDK "));  // the key with its blank
    EXPECT_GT(keys.size(), 190u);
    ExpectTextsInBothLanguages(keys);

    // The free-text fallback puts the device's text right after the failure text.
    for (sys::LANGID language : {kEnglish, kChinese}) {
        sys::SetSystemDefaultLangIDForTest(language);
        EXPECT_EQ(TextIn(language, L"AppResult_COMMAND_Fail") + L"Some device text",
                  GetAppResultText(0, L"Some device text"));
    }
}

TEST_F(StringTablesTest, EveryKeyTheWindowsAndTheTaskCentreAskForExists) {
    std::set<std::wstring> keys = {
        // Main window, device bar, connection errors and guide.
        L"TaskCenterTitle",
        L"UnConnect",
        L"ConnecttingStr",
        L"ConnectedDevice",
        L"DownloadDrivergStr",
        L"InsatllDrivergStr",
        L"TaskCenterStrogeEmpty",
        L"TaskCenterIosStorge",
        L"TaskCenterAndroidStorge",
        L"TaskCenterAndroidStorgeNoSD",
        L"MiniHelpTips",
        L"MiniHelpTips_ios",
        L"ConnectError",
        L"EnumConnectErrorCode19_1",
        // Task rows, their status texts and the panel.
        L"TaskListItem_DeviceName",
        L"TaskListItem_Size",
        L"EnumPhoneOS_Android",
        L"EnumPhoneOS_iOS",
        L"EnumPhoneOS_Common",
        L"Continue",
        L"Pause",
        L"Remove",
        L"Retry",
        L"Main_RequestStatus_Waiting",
        L"Main_RequestStatus_InstallWaiting",
        L"Main_RequestStatus_DownloadWaiting",
        L"Main_RequestStatus_Suspended",
        L"TaskCenterWaitIng",
        L"TaskCenterDownloadIng",
        L"TaskCenterCombineIng",
        L"TaskCenterInstallIng",
        L"TaskCenterUploadIng",
        L"TaskCenterFailForNetUnCon",
        L"TaskCenterFailForIOSUnEs",
        L"TaskCenterFailure",
        L"AppResult_COMMAND_Fail",
        L"AppResult_Commom_NotConnect",
        L"UploadEBook_Fail_NoLink",
        L"LocalFile_Miss",
        L"TaskCenter_NoData_Data",
        L"TaskCenter_NoData_Goto_Data",
        L"TaskCenter_RemoveFail",
        L"TaskCenter_CanntInstallTaskRemove",
        L"strNotifyMsg_Content",
        L"Compare_ApkToIOS",
        L"Compare_IpaToAndroid",
        L"Compare_IpadToIPhone",
        L"Compare_UnJbToJb",
        // Task centre: toasts, names and texts handed to the device libraries.
        L"Toast_AlreadyExist",
        L"Toast_AlreadyDownload",
        L"Toast_NeedDownloadTeskAssist",
        L"Toast_Installing",
        L"Toast_MusicOperating",
        L"OpStatus_HasInstall",
        L"OpStatus_HasUploadToPhone",
        L"OpStatus_HasUploadToUPanel",
        L"UploadTheme_REPEAT",
        L"PhotoGroupName",
        L"FILE_COPY_NAME",
        L"NetResourceItem_name",
    };
    for (int kind = 1; kind <= 34; ++kind) keys.insert(L"EnumConnectErrorCode" + std::to_wstring(kind));
    // And every key that a layout, menu or window title of the packs names.
    std::size_t fromLayouts = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(CORVALO_PACK_SOURCE_DIR)) {
        if (entry.path().extension() != ".xml") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::wstring text = sys::Utf8ToWide(std::string(std::istreambuf_iterator<char>(in), {}));
        for (const std::wstring& key : NamedTextKeys(text)) {
            keys.insert(key);
            ++fromLayouts;
        }
    }
    EXPECT_GT(fromLayouts, 20u);
    ExpectTextsInBothLanguages(keys);
}

TEST_F(StringTablesTest, FilledTextsHoldOnePlaceholderPerValue) {
    auto count = [](const std::wstring& s) {
        std::size_t n = 0;
        for (std::size_t at = s.find(L"%s"); at != std::wstring::npos; at = s.find(L"%s", at + 2)) ++n;
        return n;
    };
    const std::pair<const wchar_t*, std::size_t> cases[] = {
        {L"TaskCenterStrogeEmpty", 1}, {L"TaskCenterAndroidStorge", 2}, {L"TaskCenterAndroidStorgeNoSD", 1},
        {L"TaskCenterIosStorge", 1},   {L"EnumConnectErrorCode19", 1},  {L"EnumConnectErrorCode19_1", 0},
        {L"Compare_ApkToIOS", 1},      {L"Compare_IpaToAndroid", 1},    {L"Compare_IpadToIPhone", 1},
        {L"Compare_UnJbToJb", 1},      {L"AppResult_COMMAND_Fail", 0},  {L"OpStatus_HasInstall", 0},
    };
    for (sys::LANGID language : {kEnglish, kChinese}) {
        for (const auto& [key, placeholders] : cases) {
            EXPECT_EQ(placeholders, count(TextIn(language, key))) << sys::WideToUtf8(key) << " in " << language;
        }
    }
}

// A connection error shown as a tutorial link is followed by the error end: together
// they end in exactly one stop of the language, never two.
TEST_F(StringTablesTest, LinkedConnectionErrorsEndInOneStop) {
    const int linked[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 17, 18, 19, 23, 28, 31, 32};
    std::vector<std::wstring> keys = {L"EnumConnectErrorCode19_1"};
    for (int kind : linked) keys.push_back(L"EnumConnectErrorCode" + std::to_wstring(kind));
    auto isStop = [](wchar_t c) { return c == L'.' || c == L'\u3002'; };
    for (sys::LANGID language : {kEnglish, kChinese}) {
        const std::wstring end = TextIn(language, L"ConnectErrorEnd");
        EXPECT_EQ(end, language == kEnglish ? L"." : L"\u3002");
        for (const std::wstring& key : keys) {
            const std::wstring line = TextIn(language, key) + end;
            ASSERT_GE(line.size(), 2u) << sys::WideToUtf8(key);
            EXPECT_FALSE(isStop(line[line.size() - 2])) << sys::WideToUtf8(line) << " in " << language;
        }
    }
}

}  // namespace
