/*
 * Maps numbered folder settings onto download folders named in the config INI, and reads the
 * install position from it. One lazily created instance serves both, and each call reads the INI
 * again, so a value written there shows up on the next call.
 */
#include "ovlin/ReadWriteConfig.h"

#include "hesper/SingleInstance.h"
#include "ovlin/CConfig.h"
#include "sys/ini.h"
#include "sys/path.h"

namespace {

constexpr int kFolderSection = 1;
constexpr int kFirstFolderKey = 3;
const wchar_t* const kFolderKeys[] = {L"App",   L"Music", L"Ring",  L"Wallpaper", L"Ebook",
                                      L"Video", L"Theme", L"Photo", L"Assistant", L"Other"};
constexpr int kDefaultInstallPosition = 2;

constinit SingleInstance<ReadWriteConfig> g_instance{SingleInstanceEnd::Never};

}  // namespace

ReadWriteConfig* ReadWriteConfig::GetInstance() {
    return g_instance.Get([] { return new ReadWriteConfig(); });
}

std::wstring ReadWriteConfig::ReadIni(int section, int key) {
    // Keys 3 to 12 pick the ten names in order, so key 4 gives index 1, "Music". Section 1 is the
    // only one answered; any other section or key gives an empty string.
    const int index = key - kFirstFolderKey;
    if (section != kFolderSection || index < 0 || index >= static_cast<int>(std::size(kFolderKeys))) {
        return {};
    }
    CConfig* config = CConfig::GetInstance();
    const std::wstring fallback = sys::PathCombine(config->GetDefaultDownloadFolder(), kFolderKeys[index]);
    std::wstring value =
        sys::GetPrivateProfileString(L"DownloadPath", kFolderKeys[index], L"", config->GetConfigIniPath());
    // An empty stored value, or no entry at all, falls back to the default download folder joined
    // with the kind's name.
    return value.empty() ? fallback : value;
}

APP_INS_POS ReadWriteConfig::GetInstallPosition() {
    return sys::GetPrivateProfileInt(L"BaseSetting", L"InstallPosition", kDefaultInstallPosition,
                                     CConfig::GetInstance()->GetConfigIniPath());
}
