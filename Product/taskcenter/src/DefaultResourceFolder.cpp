/*
 * Gives the default folder of a resource type: the configured folder of its resource folder kind,
 * joined with the platform sub-folder only when both are non-empty.
 */
#include "taskcenter/DefaultResourceFolder.h"

#include "hesper/CFileOperation.h"
#include "ovlin/ReadWriteConfig.h"
#include "taskcenter/core/ResourceFolders.h"

std::wstring GetDefaultResourceFolder(int32_t resType, int32_t platform, int32_t deviceType) {
    const std::wstring folder = ReadWriteConfig::GetInstance()->ReadIni(1, static_cast<int>(ResourceFolderOf(resType)));
    const std::wstring sub = PlatformSubFolder(resType, platform, deviceType);
    if (folder.empty() || sub.empty()) {
        return folder;
    }
    return CFileOperation::MakeFilePath(folder, sub);
}
