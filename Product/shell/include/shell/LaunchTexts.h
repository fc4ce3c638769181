// Launch texts and dropped files: what the main window makes of a text handed to it
// (a deep link, a package path, a file opened through its association) and of a path
// dropped on it (which kind of upload, for which platform).
#pragma once
#include <cstddef>
#include <string>

namespace shell {

// One pair of enclosing double quotes removed (a text longer than one character that
// begins and ends with one); anything else unchanged.
std::wstring StripOnePairOfQuotes(const std::wstring& text);

// A file opened through its association arrives as -appbind="path" (the second start
// strips the closing quote: -appbind="path). The path, or empty when the text is no
// such switch.
std::wstring AppBindPath(const std::wstring& text);

// The row of the drop table that a path falls in.
struct UploadClass {
    const char* kind;  // statistic text: "music", "pic", "video", "apk", "ipa", "book", "apt", "folder", "other"
    int resType;       // eResType
    int taskType;      // eTaskType: upload or install
    int platform;      // ePhoneOS passed to the task (ePhoneOS_None: the window's)
};

// isFolder: the path is an existing folder. windowPlatform: an ePhoneOS value.
UploadClass ClassifyUpload(const std::wstring& path, bool isFolder, int windowPlatform, bool hasDeviceKey);

// Replaces each "%s" of a text from the resource packs with the next value ("%%" gives
// "%"); every other character, other % sequences included, stays as it is. Pack texts
// are never used as printf formats. The result is cut to maxChars.
std::wstring FillPackText(const std::wstring& text, std::initializer_list<std::wstring> values,
                          std::size_t maxChars = 255);

// The download-path exchange takes only an absolute folder path, on a drive
// ("C:\folder") or on a network share ("\\server\share\folder"), that fits a Windows
// path (at most 259 UTF-16 units): no "..", no control characters (which would break
// the INI line).
bool IsAcceptableDownloadPath(const std::wstring& path);

// The longest launch text a second start can hand over: a Windows command line holds at
// most 32,767 UTF-16 units.
constexpr std::size_t kMaxLaunchTextUnits = 32767;

}  // namespace shell
