/*
 * Maps a resource type to its download folder kind and, for apps and themes, a platform subfolder
 * name; any type without a case falls to Files.
 */
#include "taskcenter/core/ResourceFolders.h"

#include "taskcenter/TaskItem.h"

namespace {
// iOS device type that selects "iPad"; every other iOS device type gets "iPhone".
constexpr int32_t kDeviceTypeIPad = 258;
}  // namespace

ResourceFolder ResourceFolderOf(int32_t resType) {
    switch (resType) {
        case eResType_App:
            return ResourceFolder::Apps;
        case eResType_Wallpaper:
            return ResourceFolder::Wallpapers;
        case eResType_Ringtone:
            return ResourceFolder::Ringtones;
        case eResType_Music:
            return ResourceFolder::Music;
        case eResType_EBook:
            return ResourceFolder::EBooks;
        case eResType_Video:
            return ResourceFolder::Videos;
        case eResType_Theme:
            return ResourceFolder::Themes;
        case eResType_AssistantInstaller:
            return ResourceFolder::AssistantInstaller;
        default:
            return ResourceFolder::Files;
    }
}

// Gives "" for other resource types and for any platform other than Android or iOS.
std::wstring PlatformSubFolder(int32_t resType, int32_t platform, int32_t deviceType) {
    if (resType != eResType_App && resType != eResType_Theme) {
        return L"";
    }
    if (platform == ePhoneOS_Android) {
        return L"Android";
    }
    if (platform == ePhoneOS_IOS) {
        return deviceType == kDeviceTypeIPad ? L"iPad" : L"iPhone";
    }
    return L"";
}
