// The download folders by resource type. Each folder is a setting of its own (the
// numbered values of the download-folder section of the settings); apps and themes get
// a sub-folder per platform.
#pragma once
#include <cstdint>
#include <string>

enum class ResourceFolder : int {
    Apps = 3,
    Music = 4,
    Ringtones = 5,
    Wallpapers = 6,
    EBooks = 7,
    Videos = 8,
    Themes = 9,
    AssistantInstaller = 11,
    Files = 12,
};
// The setting numbers of every folder a user may download to, first and last.
constexpr int kFirstDownloadFolderSetting = static_cast<int>(ResourceFolder::Apps);
constexpr int kLastDownloadFolderSetting = static_cast<int>(ResourceFolder::Files);

ResourceFolder ResourceFolderOf(int32_t resType);
// The platform sub-folder of a resource type's folder ("Android", "iPad" for device type
// 258, else "iPhone"); empty when the type has none or the platform is not known.
std::wstring PlatformSubFolder(int32_t resType, int32_t platform, int32_t deviceType);
