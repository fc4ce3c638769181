/*
 * Turns result and error codes from device operations into display texts. Each code is looked up
 * in a table of string keys, and the key is loaded through BaseUI::LoadStringW; an absent code
 * falls back to a default key. Each per-resource helper class holds one table and one default, and
 * CreateResultCodeHelper picks a helper by resource type. App results use a command code. For
 * command 0 they instead use the device library's own failure text, matched case-insensitively
 * against an ordered list. GetAppExceptionText indexes a fixed array, and MapDownloadEngineError
 * renumbers download engine errors into disjoint output ranges.
 */
#include "taskcenter/ResultCodeHelper.h"

#include <array>
#include <map>
#include <memory>
#include <vector>
#include <utility>

#include "hesper/CStrOperation.h"
#include "marrix/BaseUI.h"

namespace {

using KeyTable = std::map<int32_t, std::wstring>;

// The text of the code's key, or of the default key when the table lacks the code.
std::wstring TextOf(const KeyTable& table, const wchar_t* defaultKey, int32_t code) {
    // A missing code is never inserted into the table; the default key is loaded instead, so the
    // result is never an empty-key load.
    const auto found = table.find(code);
    return BaseUI::LoadStringW(found == table.end() ? std::wstring(defaultKey) : found->second);
}

// The device library's command codes, shared by media, wallpaper and app results:
// keys are the prefix followed by the command's name.
KeyTable CommandTable(const std::wstring& prefix, std::initializer_list<std::pair<int32_t, const wchar_t*>> extra) {
    // This array is built once. Code 1 has no name here, so in the media and wallpaper tables code
    // 1 falls to the caller's default key. Example: prefix UploadMedia_Fail_ with code 13 gives
    // the key UploadMedia_Fail_LACK_OF_SPACE.
    static const std::pair<int32_t, const wchar_t*> kNames[] = {
        {0, L"NORMAL"},          {2, L"CANCEL"},         {3, L"BREAK"},          {4, L"UNSUPPORT"},
        {5, L"NOFOUND"},         {6, L"ARGUMENTERROR"},  {7, L"PARSEPKGERROR"},  {8, L"THREAD_OVER_LIMIT"},
        {9, L"AuthorizorFaile"}, {10, L"UNKNOWN"},       {11, L"DEAMON_NO_RUN"}, {12, L"CAN_MOVETO_OTHERSDCARD"},
        {13, L"LACK_OF_SPACE"},  {14, L"ATH_SYNC_FAIL"},
    };
    KeyTable table;
    for (const auto& [code, name] : kNames) {
        table[code] = prefix + name;
    }
    // Extra entries are written after the base names, so an extra code equal to a base code would
    // replace its key. The codes passed in (16, 99, 998, 999) are all new.
    for (const auto& [code, key] : extra) {
        table[code] = key;
    }
    return table;
}

const KeyTable& MediaTable() {
    // This is a function-local static, built once on first call with thread-safe initialisation.
    // Every later call returns the same table by reference.
    static const KeyTable table =
        CommandTable(L"UploadMedia_Fail_", {{16, L"UploadMedia_Fail_NOSDCARD"}, {99, L"UploadPhoto_Fail_NoLink"}});
    return table;
}

const KeyTable& WallpaperTable() {
    // The default key UploadWallpaper_Fail_NORMAL is the same key that code 0 gets here, so an
    // unknown code shows the code-0 text.
    static const KeyTable table = CommandTable(L"UploadWallpaper_Fail_", {{998, L"UploadWallpaper_Fail_IOSNOAFC2"},
                                                                          {999, L"UploadWallpaper_Fail_IOSNOTBREAK"}});
    return table;
}

const KeyTable& AppCommandTable() {
    // Unlike CommandTable's base names, this table has code 1 and codes 15, 16, 98 and 99.
    // GetAppResultText sends any other command to kAppResultUnknown.
    static const KeyTable table = {
        {1, L"AppResult_COMMAND_EXECUTE_SUCCESS"},
        {2, L"AppResult_COMMAND_EXECUTE_CANCEL"},
        {3, L"AppResult_COMMAND_EXECUTE_BREAK"},
        {4, L"AppResult_COMMAND_EXECUTE_UNSUPPORT"},
        {5, L"AppResult_COMMAND_EXECUTE_NOFOUND"},
        {6, L"AppResult_COMMAND_EXECUTE_ARGUMENTERROR"},
        {7, L"AppResult_COMMAND_EXECUTE_PARSEPKGERROR"},
        {8, L"AppResult_COMMAND_THREAD_OVER_LIMIT"},
        {9, L"AppResult_COMMAND_EXECUTE_SUCCESS_AuthorizorFaile"},
        {10, L"AppResult_COMMAND_EXECUTE_UNKNOWN"},
        {11, L"AppResult_COMMAND_DEAMON_NO_RUN"},
        {12, L"AppResult_COMMAND_CAN_MOVETO_OTHERSDCARD"},
        {13, L"AppResult_COMMAND_LACK_OF_SPACE"},
        {14, L"AppResult_COMMADN_ATH_SYNC_FAIL"},
        {15, L"AppResult_COMMAND_WAIT_FOR_CONFIRM"},
        {16, L"AppResult_COMMAND_NO_SDCARD"},
        {98, L"AppResult_COMMAND_NOSPACEINSTALL_NORMAL"},
        {99, L"AppResult_COMMAND_NOSPACEINSTALL_NOSDCARD"},
    };
    return table;
}

// This fallback key is shared by unknown commands, by an empty device text and by two device texts
// in the list below.
constexpr const wchar_t* kAppResultUnknown = L"AppResult_COMMAND_Unknow";

// The device library's failure texts of command 0 and their keys, in matching order.
const std::vector<std::pair<std::wstring, std::wstring>>& DeviceTextKeys() {
    // Built once by an immediately invoked lambda. It is a vector, so the scan in GetAppResultText
    // keeps this order, and several texts can share one key.
    static const std::vector<std::pair<std::wstring, std::wstring>> table = [] {
        std::vector<std::pair<std::wstring, std::wstring>> t;
        // Each text in this group maps to the AppResult_Android_ prefix followed by the text
        // itself.
        for (const wchar_t* name : {L"INSTALL_FAILED_ALREADY_EXISTS",
                                    L"INSTALL_FAILED_CONTAIN_VIRUS",
                                    L"INSTALL_FAILED_INVALID_APK",
                                    L"INSTALL_FAILED_INVALID_URI",
                                    L"INSTALL_FAILED_INSUFFICIENT_STORAGE",
                                    L"INSTALL_FAILED_DUPLICATE_PACKAGE",
                                    L"INSTALL_FAILED_NO_SHARED_USER",
                                    L"INSTALL_FAILED_UPDATE_INCOMPATIBLE",
                                    L"INSTALL_FAILED_SHARED_USER_INCOMPATIBLE",
                                    L"INSTALL_FAILED_MISSING_SHARED_LIBRARY",
                                    L"INSTALL_FAILED_REPLACE_COULDNT_DELETE",
                                    L"INSTALL_FAILED_DEXOPT",
                                    L"INSTALL_FAILED_OLDER_SDK",
                                    L"INSTALL_FAILED_CONFLICTING_PROVIDER",
                                    L"INSTALL_FAILED_NEWER_SDK ",
                                    L"INSTALL_FAILED_TEST_ONLY",
                                    L"INSTALL_FAILED_CPU_ABI_INCOMPATIBLE",
                                    L"INSTALL_FAILED_MISSING_FEATURE",
                                    L"INSTALL_FAILED_CONTAINER_ERROR",
                                    L"INSTALL_FAILED_INVALID_INSTALL_LOCATION",
                                    L"INSTALL_FAILED_MEDIA_UNAVAILABLE",
                                    L"INSTALL_FAILED_INTERNAL_ERROR",
                                    L"INSTALL_FAILED_UID_CHANGED",
                                    L"INSTALL_FAILED_ACWF_INCOMPATIBLE",
                                    L"INSTALL_FAILED_VERIFICATION_TIMEOUT",
                                    L"INSTALL_FAILED_VERIFICATION_FAILURE",
                                    L"INSTALL_FAILED_PACKAGE_CHANGED",
                                    L"INSTALL_FAILED_WIFI_NOSDCARD",
                                    L"INSTALL_FAILED_NPK_SYSTEMTIMEOUT"}) {
            // Example: INSTALL_FAILED_OLDER_SDK gives the key
            // AppResult_Android_INSTALL_FAILED_OLDER_SDK.
            t.emplace_back(name, std::wstring(L"AppResult_Android_") + name);
        }
        // This free-text message shares the key of the INSTALL_FAILED_DEXOPT entry above.
        t.emplace_back(L"Have not classes.dex in package !", L"AppResult_Android_INSTALL_FAILED_DEXOPT");
        for (const wchar_t* name :
             {L"INSTALL_PARSE_FAILED_NOT_APK", L"INSTALL_PARSE_FAILED_BAD_MANIFEST",
              L"INSTALL_PARSE_FAILED_UNEXPECTED_EXCEPTION", L"INSTALL_PARSE_FAILED_NO_CERTIFICATES",
              L"INSTALL_PARSE_FAILED_INCONSISTENT_CERTIFICATES", L"INSTALL_PARSE_FAILED_CERTIFICATE_ENCODING",
              L"INSTALL_PARSE_FAILED_BAD_PACKAGE_NAME", L"INSTALL_PARSE_FAILED_BAD_SHARED_USER_ID",
              L"INSTALL_PARSE_FAILED_MANIFEST_MALFORMED", L"INSTALL_PARSE_FAILED_MANIFEST_EMPTY"}) {
            // All ten parse failures map to one key.
            t.emplace_back(name, L"AppResult_Android_INVALIDPACKAGE");
        }
        for (const wchar_t* key : {L"AppException_Android_INSTALL_FAILED_APP_NOINSTALL",
                                   L"AppException_Android_INSTALL_FAILED_UPDATE_DATA_FILE"}) {
            // Text and key are the same string, so a device text that already is one of these keys
            // loads as that key.
            t.emplace_back(key, key);
        }
        // These two texts show the same text as an unknown command or an empty device text.
        t.emplace_back(L"adb return null", kAppResultUnknown);
        t.emplace_back(L"Deamon_install_fail", kAppResultUnknown);
        // The remaining pairs. Several texts share a key here: three texts give the disconnect
        // key, three give the install-condition key, and two give the upload-failed key.
        const std::pair<const wchar_t*, const wchar_t*> rest[] = {
            {L"UNKNOW OPTION", L"AppResult_Android_INSTALL_FAILED_UNKNOW_OPTION"},
            {L"File not exist", L"AppException_File_Not_exist"},
            {L"uploadApk Fail:errcode=12002", L"AppResult_Android_LocalFileOpenFailed"},
            {L"uploadApk Fail:errcode=10002", L"AppResult_Android_RemoteFileNotFound"},
            {L"uploadApk Fail:errcode=10028", L"AppResult_COMMAND_LACK_OF_SPACE"},
            {L"uploadApk Fail:errcode=12003", L"AppResult_Android_UserCanceled"},
            {L"uploadApk Fail:errcode=12001", L"AppResult_Commom_NotConnect"},
            {L"uploadApk Fail:errcode=-1", L"AppResult_Android_TransferFailed"},
            {L"COMMAND_EXECUTE_DISCONNECT", L"AppResult_COMMAND_EXECUTE_DISCONNECT"},
            {L"kAMDReceiveMessageError", L"AppResult_COMMAND_EXECUTE_DISCONNECT"},
            {L"kAMDSendMessageError", L"AppResult_COMMAND_EXECUTE_DISCONNECT"},
            {L"wait_for_user_click_install_confirm", L"AppResult_Android_wait_for_user_click_install_confirm"},
            {L"IosIPAAppOperation::InstallApp,not match install condition", L"AppResult_iOS_NotMatchInstallCondition"},
            {L"IosDebAppOperation::InstallApp,not match install condition", L"AppResult_iOS_NotMatchInstallCondition"},
            {L"InstallCommand::Execute,not match install condition", L"AppResult_iOS_NotMatchInstallCondition"},
            {L"IosPXLAppOperation::InstallApp,fail to upload normal app", L"AppResult_iOS_DeviceNotReady"},
            {L"IosDebAppOperation::InstallApp,fail to upload normal app", L"AppResult_iOS_DeviceNotReady"},
            {L"IosPXLAppOperation::InstallApp,install is not ok", L"AppResult_iOS_PXL_INSTALL_FAIL"},
            {L"IosDebAppOperation::InstallApp,install is not ok", L"AppResult_iOS_DEB_INSTALL_FAIL"},
            {L"The application does not have a valid signature.",
             L"AppResult_iOS_TheApplicationDoesNotHaveAValidSignature"},
            {L"INSTALL_FAILED_VERSION_DOWNGRADE", L"AppResult_InstallFailedVersionDownGrade"},
            {L"uploadFile NPK Data Fail", L"AppResult_Android_UpLoadFileFailed"},
            {L"uploadFile Fail", L"AppResult_Android_UpLoadFileFailed"},
            {L"INSTALL_FAILED_FILE_NOT_FOUND", L"InsApp_File_Not_Found"},
            {L"INSTALL_FAILED_iOS_PXL_INSTALL_FAIL", L"InsApp_ios_PXL_Fail"},
            {L"Device unRoot uploadFile NPK Data Fail", L"AppResult_Android_Device_UnRoot_UpLoadFileFailed"},
            {L"INSTALL_FAILED_iOS_DEB_INSTALL_NOSUPPORT", L"InsApp_UnSupportDeb_Fail"},
            {L"INSTALL_FAILED_iOS_DEB_INSTALL_FAIL", L"InsApp_Ins_Deb_Fail"},
            {L"An unKnown error has occurred.", L"AppResult_iOS_Unknow"},
            {L"The identity used to sign the executable is no longer valid.", L"AppResult_iOS_INSTALL_FAIL"},
            {L"INSTALL_FAILED_AFC2_NOT_INSTALL", L"AppResult_INSTALL_FAILED_AFC2_NOT_INSTALL"},
            {L"Unroot Device unSuppot the app", L"AppResult_Android_INSTALL_FAILED_UNROOT_DEVICE"},
            {L"ApplicationVerificationFailed", L"AppResult_ApplicationVerificationFailed"},
            {L"IncorrectArchitecture", L"AppResult_IncorrectArchitecture"},
            {L"InstallProhibited", L"AppResult_InstallProhibited"},
            {L"PackageExtractionFailed", L"AppResult_PackageExtractionFailed"},
            {L"PackageInspectionFailed", L"AppResult_PackageInspectionFailed"},
            {L"APIInternalError", L"AppResult_APIInternalError"},
        };
        for (const auto& [text, key] : rest) {
            // Appended after the other groups, so these pairs are tried last in the scan.
            t.emplace_back(text, key);
        }
        return t;
    }();
    return table;
}

}  // namespace

std::wstring ApplicationResultCodeHelper::GetResultText(int32_t code) {
    // Only codes 0 to 3 have their own key; every other code, negative ones included, loads
    // InsApp_Fail_Normal.
    static const KeyTable table = {{0, L"InsApp_Parse_Fail"},
                                   {1, L"InsApp_update_Fail"},
                                   {2, L"InsApp_UnknowSources_Fail"},
                                   {3, L"InsApp_NeedAfc2_Fail"}};
    return TextOf(table, L"InsApp_Fail_Normal", code);
}

std::wstring WallpaperResultCodeHelper::GetResultText(int32_t code) {
    // Example: code 998 gives UploadWallpaper_Fail_IOSNOAFC2, while code 1, absent from the base
    // names, gives the default.
    return TextOf(WallpaperTable(), L"UploadWallpaper_Fail_NORMAL", code);
}

std::wstring MediaResultCodeHelper::GetResultText(int32_t code) {
    // The default is the same key as code 0's, so every unmatched code reads as the code-0 text.
    return TextOf(MediaTable(), L"UploadMedia_Fail_NORMAL", code);
}

std::wstring EBookResultCodeHelper::GetResultText(int32_t code) {
    // Code 5 reuses a media key; code 4 and every code above 5 fall to UploadEBook_Fail.
    static const KeyTable table = {{1, L"UploadEBook_Fail_Memory"},
                                   {2, L"UploadEBook_Fail_NoInstall"},
                                   {3, L"UploadEBook_Fail_NoLink"},
                                   {5, L"UploadMedia_Fail_UNSUPPORT"}};
    return TextOf(table, L"UploadEBook_Fail", code);
}

std::wstring VideoResultCodeHelper::GetResultText(int32_t code) {
    // Only codes 2 to 7 are listed; codes 0 and 1 show the general UploadVideo_Fail text.
    static const KeyTable table = {{2, L"UploadVideo_Fail_Memory"},    {3, L"UploadVideo_Fail_NoSDCard"},
                                   {4, L"UploadVideo_Fail_LoadError"}, {5, L"UploadVideo_Fail_NoLink"},
                                   {6, L"UploadVideo_Fail_Unknow"},    {7, L"UploadMedia_Fail_UNSUPPORT"}};
    return TextOf(table, L"UploadVideo_Fail", code);
}

std::wstring ThemeResultCodeHelper::GetResultText(int32_t code) {
    // Code 1 and the default share UploadTheme_Fail_Normal, so code 1 reads the same as any
    // unknown code.
    static const KeyTable table = {{1, L"UploadTheme_Fail_Normal"},          {2, L"UploadTheme_Fail_REPEAT"},
                                   {3, L"UploadMedia_Fail_UNSUPPORT"},       {95, L"UploadTheme_Fail_E_NO_LINK"},
                                   {96, L"UploadTheme_Fail_E_NO_JAILBREAK"}, {97, L"UploadTheme_Fail_E_NO_TeskDESKTOP"},
                                   {98, L"UploadTheme_Fail_E_NO_SDCARD"},    {99, L"UploadTheme_Fail_E_DATA_EMPT"}};
    return TextOf(table, L"UploadTheme_Fail_Normal", code);
}

std::wstring PhotoResultCodeHelper::GetResultText(int32_t code) {
    // Code 4 uses a media key, and code 99 uses the same key the media table gives its code 99.
    static const KeyTable table = {
        {4, L"UploadMedia_Fail_UNSUPPORT"}, {13, L"UploadPhoto_Fail_LACK_OF_SPACE"}, {99, L"UploadPhoto_Fail_NoLink"}};
    return TextOf(table, L"UploadPhoto_Fail_NORMAL", code);
}

std::wstring FileResultCodeHelper::GetResultText(int32_t code) {
    // Code 6 reuses an app result key; codes 0, 1 and 4 and every code above 8 fall to
    // UploadFile_Fail_Unknow.
    static const KeyTable table = {{2, L"UploadFile_Fail_NodeEmpty"}, {3, L"UploadFile_Fail_Unwritable"},
                                   {5, L"UploadFile_Fail_Memory"},    {6, L"AppResult_iOS_DeviceNotReady"},
                                   {7, L"UploadFile_Fail_NoSDCard"},  {8, L"UploadMedia_Fail_UNSUPPORT"}};
    return TextOf(table, L"UploadFile_Fail_Unknow", code);
}

std::wstring CreateResultCodeHelper(int32_t resType, int32_t code) {
    // A new helper is made on each call and released when the function returns.
    std::unique_ptr<IResultCodeHelper> helper;
    // Types 3 and 4 share the media helper, and types 9 and 11 share the file helper.
    switch (resType) {
        case 1:
            helper = std::make_unique<ApplicationResultCodeHelper>();
            break;
        case 2:
            helper = std::make_unique<WallpaperResultCodeHelper>();
            break;
        case 3:
        case 4:
            helper = std::make_unique<MediaResultCodeHelper>();
            break;
        case 5:
            helper = std::make_unique<EBookResultCodeHelper>();
            break;
        case 6:
            helper = std::make_unique<VideoResultCodeHelper>();
            break;
        case 7:
            helper = std::make_unique<ThemeResultCodeHelper>();
            break;
        case 8:
            helper = std::make_unique<PhotoResultCodeHelper>();
            break;
        case 9:
        case 11:
            helper = std::make_unique<FileResultCodeHelper>();
            break;
        default:
            // Type 10 and any unlisted type return an empty string, with no lookup and no default
            // text.
            return std::wstring();
    }
    return helper->GetResultText(code);
}

std::wstring GetAppExceptionText(int32_t exception) {
    // Indexed directly by the exception value, from 0 to 52.
    static const std::array<const wchar_t*, 53> kKeys = {
        L"AppException_INVALID_LOG_FILE_NAME",
        L"AppException_WSA_STARTUP_FAIL",
        L"AppException_PARSE_ANDROID_DATAGRAM_FAIL",
        L"AppException_UNKNOWN_DEVICE_OR_CONNECTION",
        L"AppException_ADB_SOCKET_ERROR",
        L"AppException_INVALID_DEVICE_SERIAL_NUMBER",
        L"AppException_ADB_COMMAND_RETURN_ERROR",
        L"AppException_ADB_EXE_NOT_FOUND",
        L"AppException_ADB_START_SERVER_ERROR",
        L"AppException_ADB_START_DEMON_ERROR",
        L"AppException_ADB_FORWORD_ERROR",
        L"AppException_ADB_WAKE_DEMON_ERROE",
        L"AppException_FILE_NOT_FOUND",
        L"AppException_FILE_IS_EMPTY",
        L"AppException_OPEN_FILE_FAIL",
        L"AppException_INVALID_FILE_NAME",
        L"AppException_REMOTE_FILE_ALREADY_EXIST",
        L"AppException_REMOTE_PATH_NOT_EXIST",
        L"AppException_REMOTE_PATH_CREATE_FAIL",
        L"AppException_DEVICE_NOT_ACTIVE",
        L"AppException_IOS_WIFI_C0NN_ERROR",
        L"AppException_IOS_WIFI_PSW_ERROR",
        L"AppException_IOS_WIFI_TRANSFER_ERROR",
        L"AppException_INVALID_IO_OBJECT",
        L"AppException_PROGRAM_ERROR",
        L"AppException_LS_RESULT_PARSE_FAIL",
        L"AppException_IOS_ITUNES_APP_OPERATION_LOCK",
        L"AppException_STRING_NOT_SET",
        L"AppException_DLL_RETURN_ERROR",
        L"AppException_PRODUCT_VERSION_NOT_AGREE",
        L"AppException_NotValideToAuthorizeByDeviceVersion",
        L"AppException_NotValideToAuthorizeByNotUSB",
        L"AppException_NotValideToAuthorizeByItunesVersionTooLow",
        L"AppException_NotValideToAuthorizeByNotFoundItunes",
        L"AppException_NotValideToAuthorizeByItunesIsSimple",
        L"AppException_IOS_UNINSTALL_APPSYNC",
        L"AppException_PRODUCT_PROHIBIT_APPINSTATLL",
        L"AppException_INSTALAPPFILELOST",
        L"AppException_INSTALAPPUNZIPERROR",
        L"AppException_DeviceUnSupported",
        L"AppException_NoJailBreakedUnSupported",
        L"AppException_NoJailBreakedNoLegalSoft",
        L"AppException_AuthorizorFaile",
        L"AppException_ARCHIVE_APP_ARCHIVE_ON_DEVICE_ERROR",
        L"AppException_ARCHIVE_APP_COPY_TO_PC_ERROR",
        nullptr,  // 45 has no key of its own
        L"AppException_IOS_RESTORE_NOTIFICATIONS_ERROR",
        L"AppException_IOS_REGISTER_SUBSCRIBE_ERROR",
        L"AppException_IOS_REGISTER_SUBSCRIBE_EXCEPTION_ERROR",
        L"AppException_DRIVER_INSTALL_ERROR",
        L"AppException_PHOTO_DATABASE_FORMAT_ERROR",
        L"AppException_NOT_SUPPORT",
        L"AppException_CDB_FILE_FORMAT_ERROR",
    };
    const wchar_t* key = nullptr;
    // Negative and too-large values skip the lookup. Because the check for 0 or more comes first,
    // the cast never turns a negative value into a huge index.
    if (exception >= 0 && static_cast<std::size_t>(exception) < kKeys.size()) {
        key = kKeys[static_cast<std::size_t>(exception)];
    }
    // A value out of range, or the null entry at 45, loads AppException_Unknow. Example: 12 gives
    // AppException_FILE_NOT_FOUND.
    return BaseUI::LoadStringW(key != nullptr ? key : L"AppException_Unknow");
}

std::wstring GetAppResultText(int32_t command, const std::wstring& deviceText) {
    // A nonzero command is looked up by number only, and deviceText is ignored.
    if (command != 0) {
        return TextOf(AppCommandTable(), kAppResultUnknown, command);
    }
    // Command 0 with no text has nothing to match, so it shows the unknown text.
    if (deviceText.empty()) {
        return BaseUI::LoadStringW(kAppResultUnknown);
    }
    // The first case-insensitive match in list order wins. Example: install_failed_dexopt matches
    // the INSTALL_FAILED_DEXOPT entry.
    for (const auto& [text, key] : DeviceTextKeys()) {
        if (CStrOperation::CompareUnCase(text, deviceText) == 0) {
            return BaseUI::LoadStringW(key);
        }
    }
    // Free text may itself be a string key; an unknown key comes back unchanged.
    const std::wstring asKey = BaseUI::LoadStringW(deviceText);
    // Because this comparison ignores case, a loaded text that differs from the input only in case
    // counts as unknown.
    if (CStrOperation::CompareUnCase(asKey, deviceText) != 0) {
        return asKey;
    }
    // As a last resort, the general failure text is followed directly by the raw device text.
    return BaseUI::LoadStringW(L"AppResult_COMMAND_Fail") + deviceText;
}

int32_t MapDownloadEngineError(int32_t e) {
    // The range -200 to -176 becomes 10200 to 10224; for example, -180 gives 10220.
    if (e >= -200 && e <= -176) {
        return e + 10400;
    }
    // The range 10000 to 10012 becomes 10100 to 10112.
    if (e >= 10000 && e <= 10012) {
        return e + 10100;
    }
    // Take a as the hundreds part (1 to 10) and b as the last two digits. When b is 1 to 6, the
    // code packs into 100000 to 100059, six codes per hundred. Example: 305 gives 100000 + 6*2 + 4
    // = 100016, and 1006 gives 100059. A value such as 150 falls through to the table.
    if (e >= 101 && e <= 1006) {
        const int32_t a = e / 100;
        const int32_t b = e % 100;
        if (b >= 1 && b <= 6) {
            return 100000 + 6 * (a - 1) + (b - 1);
        }
    }
    // Carries on right after that block: 9901 to 9906 becomes 100060 to 100065.
    if (e >= 9901 && e <= 9906) {
        return 100060 + (e - 9901);
    }
    // Checked only after the ranges, none of which include these keys.
    static const std::map<int32_t, int32_t> kSingles = {
        {0, 10000},  {2, 10300},  {3, 10310},  {11, 10302}, {12, 10303}, {13, 10304}, {14, 10305},
        {15, 10306}, {16, 10316}, {17, 10317}, {18, 10318}, {20, 10307}, {21, 10308}, {22, 10309},
        {30, 10330}, {36, 10336}, {37, 10337}, {38, 10338}, {39, 10339}, {41, 10341}, {42, 10342},
    };
    const auto found = kSingles.find(e);
    // Any unlisted value, such as 1 or 150, gives 10001, while 0 gives 10000.
    return found == kSingles.end() ? 10001 : found->second;
}

// Example: 10220 gives (err:10220), and -5 gives (err:-5).
std::wstring FormatErrorCodeText(int32_t code) { return L"(err:" + std::to_wstring(code) + L")"; }
