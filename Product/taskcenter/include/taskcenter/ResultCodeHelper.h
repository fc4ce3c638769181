// Why a task failed, as the user reads it: the result code of a device operation, an
// install exception number or an install command result becomes a user-interface
// string key, and the key its text (BaseUI::LoadStringW). Download-engine errors become
// the task centre's download result codes. Stateless: safe on any thread.
#pragma once
#include <cstdint>
#include <string>

class IResultCodeHelper {
public:
    virtual ~IResultCodeHelper() = default;
    // The text of the code; a code the helper does not list gives its default text.
    virtual std::wstring GetResultText(int32_t code) = 0;
};

class ApplicationResultCodeHelper : public IResultCodeHelper {
public:
    std::wstring GetResultText(int32_t code) override;
};
class WallpaperResultCodeHelper : public IResultCodeHelper {
public:
    std::wstring GetResultText(int32_t code) override;
};
class MediaResultCodeHelper : public IResultCodeHelper {
public:
    std::wstring GetResultText(int32_t code) override;
};
class EBookResultCodeHelper : public IResultCodeHelper {
public:
    std::wstring GetResultText(int32_t code) override;
};
class VideoResultCodeHelper : public IResultCodeHelper {
public:
    std::wstring GetResultText(int32_t code) override;
};
class ThemeResultCodeHelper : public IResultCodeHelper {
public:
    std::wstring GetResultText(int32_t code) override;
};
class PhotoResultCodeHelper : public IResultCodeHelper {
public:
    std::wstring GetResultText(int32_t code) override;
};
class FileResultCodeHelper : public IResultCodeHelper {
public:
    std::wstring GetResultText(int32_t code) override;
};

// The text of a device-operation code for a resource type (eResType); empty for a
// resource type without a helper (10, 0 and anything outside 1 to 11).
std::wstring CreateResultCodeHelper(int32_t resType, int32_t code);
// The text of an install exception number.
std::wstring GetAppExceptionText(int32_t exception);
// The text of a device library's install result: its command code and free text.
std::wstring GetAppResultText(int32_t command, const std::wstring& deviceText);
// A download-engine error as the task centre's download result code.
int32_t MapDownloadEngineError(int32_t engineError);
// "(err:<code>)".
std::wstring FormatErrorCodeText(int32_t code);
