// Requests of the media task modules to the device libraries, and the libraries'
// reports and questions back. A request id answer starts at -1, so a request that
// no library took reads as "not started".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messages/BaseMessage.h"
#include "messages/PayloadRecords.h"

// --- Requests of the modules (queries answered by the device libraries) ---------

struct RequestLoadMusicMsg : public BaseMessage<RequestLoadMusicMsg> {
    std::wstring deviceId;
    int32_t result = 0;  // answer; not used
};

struct RequestAddMusicMsg : public BaseMessage<RequestAddMusicMsg> {
    std::wstring deviceId;
    std::wstring filePath;
    int32_t requestId = -1;  // answer
};

struct RequestAddVideoMsg : public BaseMessage<RequestAddVideoMsg> {
    std::wstring deviceId;
    std::wstring filePath;
    bool loaded = false;     // the module's video list is loaded
    int32_t requestId = -1;  // answer
};

// The device request id comes back in the base part's reserved1.
struct QuilletRequestAddPhotosMsg : public BaseMessage<QuilletRequestAddPhotosMsg> {
    // No request until the library answers; 0 would be taken for a started request.
    QuilletRequestAddPhotosMsg() { reserved1 = -1; }

    std::wstring deviceId;
    int32_t kind = 0;     // sent as 3
    std::string groupId;  // photo group id, or empty
    std::wstring filePath;
    std::wstring groupName;
    bool loaded = true;  // the module's photo list is loaded
    int32_t reserved = 0;
};

struct RequestDeviceTypeMsg : public BaseMessage<RequestDeviceTypeMsg> {
    std::wstring deviceId;
    int32_t kind = 0;
    int32_t deviceType = 0;  // answer; 0 when the library gives none
};

struct RequestLoadApplicationMsg : public BaseMessage<RequestLoadApplicationMsg> {
    std::wstring deviceId;
    bool option1 = false;  // sent true
    bool option2 = false;  // sent true
    int32_t result = 0;    // answer
};

struct RequestInstallApplicationMsg : public BaseMessage<RequestInstallApplicationMsg> {
    std::wstring deviceId;
    std::wstring filePath;  // the package
    int32_t position = 0;   // install position code 0, 1 or 2
    bool option1 = false;
    int32_t lastResult = -1;  // the task's last result code when it is restarted
    bool isMatched = false;
    bool isRestart = false;
    int32_t requestId = -1;  // answer
};

struct RequestInstallLumiskspaceMsg : public BaseMessage<RequestInstallLumiskspaceMsg> {
    std::wstring deviceId;
};

// The outcome arrives as ResponseLumiskReaderInstallStatusMsg.
struct RequestLumiskReaderInstallStatusMsg : public BaseMessage<RequestLumiskReaderInstallStatusMsg> {
    std::wstring deviceId;
    int32_t requestId = -1;  // answer
};

struct RequestUpLoadLocalEBookMsg : public BaseMessage<RequestUpLoadLocalEBookMsg> {
    std::wstring deviceId;
    std::wstring filePath;
    int32_t requestId = -1;  // answer
};

struct RequestUploadFileToUSBDiskMsg : public BaseMessage<RequestUploadFileToUSBDiskMsg>, public FileMsg {};

struct RequestThemeImportMsg : public BaseMessage<RequestThemeImportMsg> {
    std::wstring filePath;
    std::wstring deviceId;
    int32_t requestId = -1;  // answer
};

// The answer arrives as ResponseIsThemeZipAndInstallAppMsg.
struct RequestIsThemeZipAndInstallAppMsg : public BaseMessage<RequestIsThemeZipAndInstallAppMsg> {
    RequestIsThemeZipAndInstallAppMsg() { reserved1 = -1; }

    std::wstring filePath;
    std::wstring deviceId;
};

// --- Answer of the modules to a device library's question -----------------------

struct ResponseExistActionMsg : public BaseMessage<ResponseExistActionMsg> {
    int32_t requestId = 0;  // the question's request
    std::wstring text;
    int32_t action = 0;  // sent as 2
    bool option = false;
};

// --- Reports and questions of the device libraries ------------------------------

// The device's music list is ready.
struct ResponseMusicLoadResultMsg : public BaseMessage<ResponseMusicLoadResultMsg> {
    std::wstring deviceId;
    int32_t value = 0;
    bool loaded = false;
};

// The ringtone list is ready.
struct ResponseRingLoadResultMsg : public BaseMessage<ResponseRingLoadResultMsg> {
    std::wstring deviceId;
    int32_t value = 0;
    bool loaded = false;
};

struct ResponseLoadVideoMsg : public BaseMessage<ResponseLoadVideoMsg> {
    std::wstring deviceId;
    int32_t value = 0;
    bool loaded = false;
};

struct ResponsePhotoLoadMsg : public BaseMessage<ResponsePhotoLoadMsg> {
    std::wstring deviceId;
    bool loaded = false;
};

struct ResponseTeskPhotoGroupIDMsg : public BaseMessage<ResponseTeskPhotoGroupIDMsg> {
    std::wstring deviceId;
    std::string groupId;
};

// Progress and outcome of an app operation on the device.
struct ResponseApplicationStatusMsg : public BaseMessage<ResponseApplicationStatusMsg> {
    int32_t requestId = 0;
    std::wstring deviceId;
    int32_t actionType = 0;  // 2 install, 4 incremental install
    std::wstring identifier;
    int32_t status = 0;  // 8 installed, 9 failed
    int32_t commandCode = 0;
    int32_t exceptionNumber = 0;
    int32_t resultCode = -1;  // -1 when none
    std::wstring errorText;
    std::wstring localFilePath;
    bool isShowErrorIcon = false;
};

struct ResponseGetDebIdentifiersMsg : public BaseMessage<ResponseGetDebIdentifiersMsg> {
    std::wstring deviceId;
    int32_t requestId = 0;
    bool flag = false;
    std::vector<std::wstring> identifiers;
};

struct ResponseIsThemeZipAndInstallAppMsg : public BaseMessage<ResponseIsThemeZipAndInstallAppMsg> {
    std::wstring deviceId;
    std::wstring filePath;
    bool isThemeZip = false;
};

// The theme is on the device already.
struct ResponseThemeREPEATMsg : public BaseMessage<ResponseThemeREPEATMsg> {
    std::wstring deviceId;
};

struct ResponseLumiskReaderInstallStatusMsg : public BaseMessage<ResponseLumiskReaderInstallStatusMsg> {
    std::wstring deviceId;
    int32_t requestId = 0;   // the reader status request
    bool installed = false;  // the maker's reader app is on the device
};

// A file of a device request exists on the device: what to do? Answered with
// ResponseExistActionMsg.
struct RequestExistActionMsg : public BaseMessage<RequestExistActionMsg> {
    int32_t requestId = 0;
};

// Query: is `module` this module?
struct RequestClassExistUIMsg : public BaseMessage<RequestClassExistUIMsg> {
    const void* module = nullptr;  // a module object as the library holds it
    bool exists = false;           // answer
};

// Query: has the module its app list? A true given by the library is stored.
struct RequestCheckAppLoadStatus : public BaseMessage<RequestCheckAppLoadStatus> {
    std::wstring deviceId;
    bool loaded = false;
};
