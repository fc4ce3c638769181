// Settings of the configuration INI file (CConfig::GetConfigIniPath).
#pragma once
#include <string>

// The user's choice of where apps are installed on the phone: 0, 1 or 2.
using APP_INS_POS = int;

class ReadWriteConfig {
public:
    static ReadWriteConfig* GetInstance();

    // Section 1 holds the download folder of each resource kind, keys 3 to 12:
    //   3 app, 4 music, 5 ringtone, 6 wallpaper, 7 e-book, 8 video, 9 theme, 10 photo,
    //   11 companion assistant installer, 12 anything else.
    // The value set in [DownloadPath] of the INI file (keys "App", "Music", "Ring",
    // "Wallpaper", "Ebook", "Video", "Theme", "Photo", "Assistant", "Other"), else that
    // name as a folder of the default download folder. Empty for other numbers.
    std::wstring ReadIni(int section, int key);

    // [BaseSetting] InstallPosition, 2 when missing.
    APP_INS_POS GetInstallPosition();

private:
    ReadWriteConfig() = default;
};
