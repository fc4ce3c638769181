// The result-code texts: which string key each code, exception number and install
// result maps to, and the download-engine error mapping.
#include <gtest/gtest.h>

#include <map>

#include "marrix/BaseUI.h"
#include "taskcenter/ResultCodeHelper.h"

namespace {

// Every key the tests name has a text "<key>!" in the table, so a result shows whether
// it went through the string table (key known) or came back as the key itself.
class ResultTextsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::map<std::wstring, std::wstring> table;
        for (const wchar_t* key : kKnownKeys) {
            table[key] = std::wstring(key) + L"!";
        }
        // The whole table is swapped in before each test, so a key left out of kKnownKeys, such as
        // AppException_IOS_WIFI_C0NN_ERROR below, comes back from the helpers unchanged.
        BaseUI::SetStringTable(table);
    }
    // Installing an empty table afterwards keeps these texts from reaching later tests in the same
    // process, such as the DownloadEngineErrors ones, which use no fixture.
    void TearDown() override { BaseUI::SetStringTable({}); }

    // Gives the text a known key maps to, e.g. T(L"UploadEBook_Fail") is L"UploadEBook_Fail!"; it
    // only matches helper output for keys listed in kKnownKeys.
    static std::wstring T(const std::wstring& key) { return key + L"!"; }

    // Keys are compared exactly, so the entries keep the spelling the helpers return, including
    // the trailing blank after NEWER_SDK and the COMMADN spelling.
    static constexpr const wchar_t* kKnownKeys[] = {
        L"InsApp_Fail_Normal",
        L"InsApp_Parse_Fail",
        L"InsApp_NeedAfc2_Fail",
        L"UploadWallpaper_Fail_NORMAL",
        L"UploadWallpaper_Fail_CANCEL",
        L"UploadWallpaper_Fail_IOSNOTBREAK",
        L"UploadMedia_Fail_NORMAL",
        L"UploadMedia_Fail_NOSDCARD",
        L"UploadPhoto_Fail_NoLink",
        L"UploadMedia_Fail_ATH_SYNC_FAIL",
        L"UploadEBook_Fail",
        L"UploadEBook_Fail_NoLink",
        L"UploadMedia_Fail_UNSUPPORT",
        L"UploadVideo_Fail",
        L"UploadVideo_Fail_Unknow",
        L"UploadTheme_Fail_Normal",
        L"UploadTheme_Fail_E_DATA_EMPT",
        L"UploadPhoto_Fail_NORMAL",
        L"UploadPhoto_Fail_LACK_OF_SPACE",
        L"UploadFile_Fail_Unknow",
        L"AppResult_iOS_DeviceNotReady",
        L"UploadFile_Fail_NoSDCard",
        L"AppException_Unknow",
        L"AppException_INVALID_LOG_FILE_NAME",
        L"AppException_ARCHIVE_APP_COPY_TO_PC_ERROR",
        L"AppException_IOS_RESTORE_NOTIFICATIONS_ERROR",
        L"AppException_CDB_FILE_FORMAT_ERROR",
        L"AppResult_COMMAND_Unknow",
        L"AppResult_COMMAND_LACK_OF_SPACE",
        L"AppResult_COMMAND_NOSPACEINSTALL_NOSDCARD",
        L"AppResult_COMMAND_EXECUTE_SUCCESS",
        L"AppResult_COMMADN_ATH_SYNC_FAIL",
        L"AppResult_Android_INSTALL_FAILED_OLDER_SDK",
        L"AppResult_Android_INSTALL_FAILED_NEWER_SDK ",
        L"AppResult_Android_INVALIDPACKAGE",
        L"AppResult_Android_INSTALL_FAILED_DEXOPT",
        L"AppException_Android_INSTALL_FAILED_APP_NOINSTALL",
        L"AppResult_COMMAND_EXECUTE_DISCONNECT",
        L"AppResult_iOS_NotMatchInstallCondition",
        L"AppResult_APIInternalError",
        L"AppResult_COMMAND_Fail",
        L"InsApp_ios_PXL_Fail",
        L"Some_Other_Key",
    };
};

// Resource types 1 to 9 and 11 each have a helper that falls back to its own default for unlisted
// codes; for example type 1 gives InsApp_Fail_Normal for both 4 and -1. Types 0, 10, 12 and -1
// give empty text.
TEST_F(ResultTextsTest, HelperOfEachResourceTypeGivesTheKeyOfItsTableOrItsDefault) {
    struct Case {
        int32_t resType;
        int32_t code;
        const wchar_t* key;  // null: empty text
    };
    const Case cases[] = {
        {1, 0, L"InsApp_Parse_Fail"},
        {1, 3, L"InsApp_NeedAfc2_Fail"},
        {1, 4, L"InsApp_Fail_Normal"},
        {1, -1, L"InsApp_Fail_Normal"},
        {2, 2, L"UploadWallpaper_Fail_CANCEL"},
        {2, 16, L"UploadWallpaper_Fail_NORMAL"},  // no-SD-card is the media helper's only
        {2, 999, L"UploadWallpaper_Fail_IOSNOTBREAK"},
        {3, 1, L"UploadMedia_Fail_NORMAL"},
        {3, 15, L"UploadMedia_Fail_NORMAL"},
        {3, 14, L"UploadMedia_Fail_ATH_SYNC_FAIL"},
        {4, 16, L"UploadMedia_Fail_NOSDCARD"},
        {4, 99, L"UploadPhoto_Fail_NoLink"},
        {5, 3, L"UploadEBook_Fail_NoLink"},
        {5, 5, L"UploadMedia_Fail_UNSUPPORT"},
        {5, 4, L"UploadEBook_Fail"},
        {6, 6, L"UploadVideo_Fail_Unknow"},
        {6, 1, L"UploadVideo_Fail"},
        {7, 99, L"UploadTheme_Fail_E_DATA_EMPT"},
        {7, 1, L"UploadTheme_Fail_Normal"},
        {7, 50, L"UploadTheme_Fail_Normal"},
        {8, 13, L"UploadPhoto_Fail_LACK_OF_SPACE"},
        {8, 4, L"UploadMedia_Fail_UNSUPPORT"},
        {8, 0, L"UploadPhoto_Fail_NORMAL"},
        {9, 6, L"AppResult_iOS_DeviceNotReady"},
        {11, 7, L"UploadFile_Fail_NoSDCard"},
        {11, 1, L"UploadFile_Fail_Unknow"},
        {10, 1, nullptr},
        {0, 1, nullptr},
        {12, 1, nullptr},
        {-1, 1, nullptr},
    };
    for (const Case& c : cases) {
        // One assertion serves every row, so the trace names the failing row's type and code.
        SCOPED_TRACE(testing::Message() << "resType " << c.resType << " code " << c.code);
        // The ternary keeps T from being handed a null pointer when the expected text is empty.
        EXPECT_EQ(CreateResultCodeHelper(c.resType, c.code), c.key == nullptr ? L"" : T(c.key));
    }
}

TEST_F(ResultTextsTest, ExceptionNumbersHaveTheirKeysAndGapsAndOutOfRangeAreUnknown) {
    // Numbers 0 to 52 have keys, except for gaps such as 45; 53 and -1 lie outside that range.
    // Both the gaps and the out-of-range numbers give the unknown-exception text.
    const std::pair<int32_t, const wchar_t*> cases[] = {
        {0, L"AppException_INVALID_LOG_FILE_NAME"},
        {44, L"AppException_ARCHIVE_APP_COPY_TO_PC_ERROR"},
        {45, L"AppException_Unknow"},
        {46, L"AppException_IOS_RESTORE_NOTIFICATIONS_ERROR"},
        {52, L"AppException_CDB_FILE_FORMAT_ERROR"},
        {53, L"AppException_Unknow"},
        {-1, L"AppException_Unknow"},
    };
    for (const auto& [number, key] : cases) {
        SCOPED_TRACE(number);
        EXPECT_EQ(GetAppExceptionText(number), T(key));
    }
    // A key without a text in the table shows as the key itself.
    EXPECT_EQ(GetAppExceptionText(20), L"AppException_IOS_WIFI_C0NN_ERROR");
}

// The command is checked before the text. Commands 13, 99 and 14 map whatever the text says, and
// 57 stays unknown even with an Android text; only command 0 makes the device text count.
TEST_F(ResultTextsTest, InstallResultsByCommandAndDeviceText) {
    struct Case {
        int32_t command;
        std::wstring text;
        std::wstring expected;
    };
    // Text matching ignores case here ("install_failed_older_sdk" matches). When nothing matches,
    // the result is the AppResult_COMMAND_Fail text followed by the raw text, e.g. "boom" gives
    // "AppResult_COMMAND_Fail!boom". Empty text with command 0 gives the unknown text instead.
    const Case cases[] = {
        {13, L"anything", T(L"AppResult_COMMAND_LACK_OF_SPACE")},
        {99, L"", T(L"AppResult_COMMAND_NOSPACEINSTALL_NOSDCARD")},
        {14, L"", T(L"AppResult_COMMADN_ATH_SYNC_FAIL")},
        {57, L"INSTALL_FAILED_OLDER_SDK", T(L"AppResult_COMMAND_Unknow")},
        {0, L"", T(L"AppResult_COMMAND_Unknow")},
        {0, L"install_failed_older_sdk", T(L"AppResult_Android_INSTALL_FAILED_OLDER_SDK")},
        {0, L"INSTALL_FAILED_NEWER_SDK ", T(L"AppResult_Android_INSTALL_FAILED_NEWER_SDK ")},
        {0, L"INSTALL_PARSE_FAILED_MANIFEST_EMPTY", T(L"AppResult_Android_INVALIDPACKAGE")},
        {0, L"Have not classes.dex in package !", T(L"AppResult_Android_INSTALL_FAILED_DEXOPT")},
        {0, L"AppException_Android_INSTALL_FAILED_APP_NOINSTALL",
         T(L"AppException_Android_INSTALL_FAILED_APP_NOINSTALL")},
        {0, L"adb return null", T(L"AppResult_COMMAND_Unknow")},
        {0, L"kAMDSendMessageError", T(L"AppResult_COMMAND_EXECUTE_DISCONNECT")},
        {0, L"InstallCommand::Execute,not match install condition", T(L"AppResult_iOS_NotMatchInstallCondition")},
        {0, L"INSTALL_FAILED_iOS_PXL_INSTALL_FAIL", T(L"InsApp_ios_PXL_Fail")},
        {0, L"APIInternalError", T(L"AppResult_APIInternalError")},
        // Free text that is itself a known key gives that key's text.
        {0, L"Some_Other_Key", T(L"Some_Other_Key")},
        // Without the trailing blank the newer-SDK text matches nothing: failure text + the text.
        {0, L"INSTALL_FAILED_NEWER_SDK", T(L"AppResult_COMMAND_Fail") + L"INSTALL_FAILED_NEWER_SDK"},
        {0, L"boom", T(L"AppResult_COMMAND_Fail") + L"boom"},
    };
    for (const Case& c : cases) {
        // Each wchar_t is narrowed to a char for the trace message; all the case texts are ASCII.
        SCOPED_TRACE(testing::Message() << c.command << " '" << std::string(c.text.begin(), c.text.end()) << "'");
        EXPECT_EQ(GetAppResultText(c.command, c.text), c.expected);
    }
}

// Engine errors from -200 to -176 become 10400 plus the error, e.g. -177 gives 10223. Runs such as
// 10000 to 10012, 101 to 106, 1001 to 1006 and 9901 to 9906 map onto shifted ranges. Values just
// past each run (-201, -175, 10013, 107, 1101, 9907, 19, 40, 43) fall back to 10001.
TEST(DownloadEngineErrors, MapToDownloadResultCodes) {
    // Small engine codes map unevenly: 2 gives 10300 but 3 gives 10310 and 11 gives 10302. So each
    // case is listed rather than derived from a formula.
    const std::pair<int32_t, int32_t> cases[] = {
        {-200, 10200},  {-177, 10223},  {-176, 10224},  {-201, 10001}, {-175, 10001}, {10000, 20100}, {10012, 20112},
        {10013, 10001}, {101, 100000},  {106, 100005},  {107, 10001},  {201, 100006}, {1006, 100059}, {1001, 100054},
        {1101, 10001},  {9901, 100060}, {9906, 100065}, {9907, 10001}, {0, 10000},    {1, 10001},     {2, 10300},
        {3, 10310},     {11, 10302},    {18, 10318},    {19, 10001},   {20, 10307},   {22, 10309},    {30, 10330},
        {36, 10336},    {39, 10339},    {40, 10001},    {41, 10341},   {42, 10342},   {43, 10001},
    };
    for (const auto& [engine, code] : cases) {
        // The trace shows the engine error, since every row shares one assertion.
        SCOPED_TRACE(engine);
        EXPECT_EQ(MapDownloadEngineError(engine), code);
    }
}

// The code is written in decimal inside "(err:" and ")", keeping a minus sign when the value is
// negative.
TEST(DownloadEngineErrors, ErrorTextCarriesTheCodeWithItsSign) {
    EXPECT_EQ(FormatErrorCodeText(10340), L"(err:10340)");
    EXPECT_EQ(FormatErrorCodeText(10001), L"(err:10001)");
    // A negative code keeps its sign: -5 gives "(err:-5)".
    EXPECT_EQ(FormatErrorCodeText(-5), L"(err:-5)");
}

}  // namespace
