/*
 * Plays the main window's part for files, links and device events. DropFile, LaunchPath and
 * AddWebResources move their work onto the user-interface thread through ShellWindow::RunOnUi, and
 * the Handle methods react to upload requests and device events. Every dropped or re-requested
 * file goes through CreateUploadTask, which types it by extension and hands the task to the module
 * for that type, or to the task centre as a waiting task when no module exists. Device events read
 * and change ShellWindow's current-device record, which is the state the two classes share.
 */
#include "testing/shell_uploads.h"

#include <set>

#include "hesper/CCodeOperation.h"
#include "hesper/CFileOperation.h"
#include "hesper/CNetOperation.h"
#include "hesper/CStrOperation.h"
#include "marrix/JsonDecodeAndPutout.h"
#include "taskcenter/TaskCenterController.h"
#include "taskcenter/modules/DeviceModuleManager.h"
#include "taskcenter/weblink/DeepLink.h"

namespace corvalo_testing {

// Folders are tested first, so a folder named "x.mp3" is still a folder. Otherwise the extension
// is lower-cased and any leading dot removed: "Song.MP3" gives "mp3" and so eResType_Music, while
// an unknown or missing extension gives eResType_File.
int32_t ResTypeOfDroppedFile(const std::wstring& path) {
    if (CFileOperation::IsDirExist(path)) {
        return eResType_Folder;
    }
    static const std::set<std::wstring> apps = {L"apk", L"npk", L"ipa", L"deb", L"pxl"};
    static const std::set<std::wstring> music = {L"mp3", L"wma", L"wav", L"m4a", L"aac", L"flac", L"ogg", L"ape"};
    static const std::set<std::wstring> video = {L"mp4", L"avi", L"rmvb", L"mkv", L"3gp", L"mov", L"flv", L"wmv"};
    static const std::set<std::wstring> photo = {L"jpg", L"jpeg", L"png", L"bmp", L"gif"};
    static const std::set<std::wstring> books = {L"txt", L"epub", L"umd", L"pdf"};
    std::wstring ext = CStrOperation::toLowerW(CFileOperation::GetFileExt(path));
    if (!ext.empty() && ext[0] == L'.') {
        ext.erase(0, 1);
    }
    if (apps.count(ext)) return eResType_App;
    if (music.count(ext)) return eResType_Music;
    if (video.count(ext)) return eResType_Video;
    if (photo.count(ext)) return eResType_Photo;
    if (books.count(ext)) return eResType_EBook;
    if (ext == L"theme") return eResType_Theme;
    return eResType_File;
}

ShellUploads::ShellUploads(ShellWindow& window) : m_window(window) { SetAvailable(true); }

ShellUploads::~ShellUploads() { SetAvailable(false); }

void ShellUploads::DropFile(const std::wstring& path, const std::wstring& deviceId, int32_t platform) {
    // The references to the arguments stay valid because RunOnUi returns only after the lambda has
    // run.
    m_window.RunOnUi([&] { CreateUploadTask(path, deviceId, platform); });
}

void ShellUploads::LaunchPath(const std::wstring& text) {
    m_window.RunOnUi([&] {
        // Text that is not a deep link is ignored.
        if (IsDeepLink(text)) {
            AddDownloadFromLink(text);
        }
    });
}

void ShellUploads::AddWebResources(const std::wstring& encodedList) {
    m_window.RunOnUi([&] {
        // Decoding order: the URL escapes are undone first, then the wide text is made UTF-8 and
        // converted from that to GB18030 before it is parsed.
        std::string json = CCodeOperation::UTF_8ToGB18030(
            CCodeOperation::UnicodeToUTF_8(CNetOperation::UnicodeURLDecode(encodedList)));
        std::vector<StrellanDataStruct> records;
        JsonDecodeAndPutout::ParseGetModules(json, records);
        // Each parsed record becomes one download request; a list that yields no records requests
        // nothing.
        for (const auto& record : records) {
            AddDownloadFromWebResource(record);
        }
    });
}

void ShellUploads::CreateUploadTask(const std::wstring& path, const std::wstring& deviceId, int32_t platform) {
    const int32_t resType = ResTypeOfDroppedFile(path);
    auto task = std::make_unique<DownloadTask>(resType, L"", path, false);
    task->mName =
        resType == eResType_Folder ? CFileOperation::GetDirName(path) : CFileOperation::GetFileNameNoExt(path);
    task->mFileSize = CFileOperation::GetFileSizeW(path);
    task->mPlatform = platform;
    task->mDeviceID = deviceId;
    // Apps are installed, and every other type is uploaded.
    const int32_t taskType = resType == eResType_App ? eTaskType_Install : eTaskType_Upload;
    // When a module exists, the task is moved to it; when none does, the task centre lists it as a
    // waiting task.
    if (BaseTaskModule* module = DeviceModuleManager::GetInstance()->GetModule(resType)) {
        module->RunTask(std::move(task), taskType);  // the module takes the task
        return;
    }
    TaskCenterController::GetInstance()->AddTaskItemForTask(task.get(), taskType);
}

bool ShellUploads::Handle(const RequestUploadResource* msg) {
    // A re-requested upload starts a fresh task from the kept item's file, device and platform.
    const TaskItem& kept = msg->taskItem;
    CreateUploadTask(kept.LocalFilePath, kept.DeviceID, kept.Platform);
    return true;
}

bool ShellUploads::Handle(const DeviceActivatedMsg* msg) {
    // A device becomes current only when none is current or the event is for the current one, so a
    // second device does not take over; its information is requested afterwards.
    if (m_window.CurrentDevice().deviceId.empty() || m_window.CurrentDevice().deviceId == msg->deviceId) {
        m_window.ActivateDevice(msg->device);
        RequestDeviceInfoMsg info;
        info.deviceId = msg->deviceId;
        info.Send();
    }
    return true;
}

bool ShellUploads::Handle(const DeviceDisconnectMsg* msg) {
    // A disconnect of any device that is not current changes nothing.
    if (m_window.CurrentDevice().deviceId == msg->deviceId) {
        m_window.DisconnectCurrentDevice();
    }
    return true;
}

}  // namespace corvalo_testing
