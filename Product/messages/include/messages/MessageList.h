// Every message type of the catalogue, in one place. A missing or misspelt name
// fails the build: the list names the types, and Messages.h checks their number.
//
// CORVALO_MESSAGE_LIST(X) calls X(Name) once per message type.
#pragma once

// clang-format off
#define CORVALO_MESSAGE_LIST(X) \
    /* device layer and main window (DeviceLayerMessages.h) */ \
    X(DeviceLinkInMsg) \
    X(DeviceActivatedMsg) \
    X(DeviceLinkOutMsg) \
    X(DeviceDisconnectMsg) \
    X(DevicePropertyChangeMsg) \
    X(NotifyModuleSpaceChangedMsg) \
    X(ResponseDeviceSpaceInfoMsg) \
    X(ResponseCurrentAdbNameMsg) \
    X(ResponseDeviceInfoForSorrelMsg) \
    X(ResponseConnectErrorURL) \
    X(RequestDeviceSpaceInfoMsg) \
    X(RequestConnectErrorURL) \
    X(RequestCurrentAdbNameMsg) \
    X(RequestFenwitConnectMsg) \
    X(RequestDeviceInfoMsg) \
    X(RequestLaunchAppInstallMsg) \
    X(RequestLoadMainModuleThreadOverMsg) \
    X(ResponseWayToTeskClick) \
    X(ResponseOpenFilesMsg) \
    /* current device and module manager (CurrentDeviceMessages.h) */ \
    X(NotifyDeviceChangeMsg) \
    X(ReponseCurrentDeviceDisConnectMsg) \
    X(RequestCurrentDeviceMsg) \
    X(RequestDeviceInfoCacheMsg) \
    X(NotifyModuleCreatedMsg) \
    X(RequestModuleAvailable) \
    X(ResponseModuleAvailable) \
    X(RequestSetInternationalStringMsg) \
    X(RequestFunctionPurviewMsg) \
    /* media modules (MediaModuleMessages.h) */ \
    X(RequestLoadMusicMsg) \
    X(RequestAddMusicMsg) \
    X(RequestAddVideoMsg) \
    X(QuilletRequestAddPhotosMsg) \
    X(RequestDeviceTypeMsg) \
    X(RequestLoadApplicationMsg) \
    X(RequestInstallApplicationMsg) \
    X(RequestInstallLumiskspaceMsg) \
    X(RequestLumiskReaderInstallStatusMsg) \
    X(RequestUpLoadLocalEBookMsg) \
    X(RequestUploadFileToUSBDiskMsg) \
    X(RequestThemeImportMsg) \
    X(RequestIsThemeZipAndInstallAppMsg) \
    X(ResponseExistActionMsg) \
    X(ResponseMusicLoadResultMsg) \
    X(ResponseRingLoadResultMsg) \
    X(ResponseLoadVideoMsg) \
    X(ResponsePhotoLoadMsg) \
    X(ResponseTeskPhotoGroupIDMsg) \
    X(ResponseApplicationStatusMsg) \
    X(ResponseGetDebIdentifiersMsg) \
    X(ResponseIsThemeZipAndInstallAppMsg) \
    X(ResponseThemeREPEATMsg) \
    X(ResponseLumiskReaderInstallStatusMsg) \
    X(RequestExistActionMsg) \
    X(RequestClassExistUIMsg) \
    X(RequestCheckAppLoadStatus) \
    /* task list (TaskListMessages.h) */ \
    X(RequestAddDownloadTaskMsg) \
    X(RequestTaskStatusMsg) \
    X(RequestStartTaskMsg) \
    X(RequestLoadRunningTaskListMsg) \
    X(RequestOpenFolderOfTaskResItemMsg) \
    X(RequestOpenResDefaultFolderMsg) \
    X(RequestMatchAppToUIMsg) \
    X(ResponseMatchAppToUIMsg) \
    X(NotifyMapOverMsg) \
    X(ResponseDownloadErrorMsg) \
    X(ResponseRunningTaskItemInfoMsg) \
    /* task-centre commands, notices and queries (TaskCenterMessages.h) */ \
    X(RequestPauseTaskMsg) \
    X(RequestRemoveRunningTaskMsg) \
    X(RequestCancelInstallApplicationMsg) \
    X(RequestCancelMsg) \
    X(NotifyRetryTaskMsg) \
    X(RequestAddTaskNoDeviceMsg) \
    X(ResponseTaskStatusChangedMsg) \
    X(ResponseTaskProgressChangedMsg) \
    X(ResponseTaskTypeChangedMsg) \
    X(ResponseRunningTaskItemRemovedMsg) \
    X(NotifyTaskDeviceInfoChangedMsg) \
    X(ReponseGetDevicePosMsg) \
    X(ResponseDownloadTotSizeMsg) \
    X(ResponseOpenResDefaultFolderMsg) \
    X(ResponseOpenFolderOfTaskResItemMsg) \
    X(RequestUploadResource) \
    X(RequestNotifyTaskReturnIDMsg) \
    X(RequestGetTaskResItemInfoByLocalFileMsg) \
    X(RequestGetRunningTaskItemInfoMsg) \
    X(RequestDownloadTotSizeMsg) \
    X(RequestLoadRunningTaskItemIconMsg) \
    X(NotifyRunningDlgDownload) \
    X(ResponseResultMsg) \
    /* downloads (DownloadMessages.h) */ \
    X(RequestDownloadMsg) \
    X(RequestStopDownloadMsg) \
    X(RequestRemoveDownloadMsg) \
    X(ResponseDownloadCreatedMsg) \
    X(ResponseDownloadStartMsg) \
    X(ResponseDownloadProgressChangedMsg) \
    X(ResponseCombineFileMsg) \
    X(ResponseDownloadStopMsg) \
    X(ResponseDownloadRemovedMsg) \
    X(ResponseDownloadCompleteMsg) \
    X(RequestDownloadRecordInfoMsg) \
    X(ResponseDownloadOtherCompleteMsg) \
    X(StateLogInMsg) \
    X(RequestGetDownloadTaskIDMsg) \
    X(ResponseAppRecommendedDownloadingMsg) \
    /* devices, apps, previews and progress of the task centre (TaskCenterDeviceMessages.h) */ \
    X(RequestCurrentDeviceIDListMsg) \
    X(RequestAndroidMergedDeviceIDMsg) \
    X(RequestHaveSameDeviceMsg) \
    X(RequestDeviceConnectInfoMsg) \
    X(ResponseDeviceBaseInfoMsg) \
    X(RequestMatchAppMsg) \
    X(ResponseMatchAppMsg) \
    X(RequestLoadLocalAppIconMsg) \
    X(ResponseLoadLocalAppIconMsg) \
    X(RequesteParseOneAppFileInfoMsg) \
    X(ResponseParseOneAppFileInfoMsg) \
    X(ResponseStatusMsg) \
    X(ResponseAppRecommendedInstallingMsg) \
    X(ResponseAppRecommendedInstalledMsg) \
    X(RequestLoadNetworkPreviewMsg) \
    X(ResponseNetworkPreviewMsg) \
    X(ResponseFileSizeMsg) \
    X(ResponseProgressValueMsg)
// clang-format on
