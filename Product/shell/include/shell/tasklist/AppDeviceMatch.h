// Whether an app being downloaded fits the device it is meant for: an Android package
// for an iOS device, an iOS package for an Android device, an iPad-only package for an
// iPhone, or a jailbreak app for a device that is not jailbroken. A mismatch pauses the
// download once and opens the compare prompt, where the user decides. The running-task
// panel owns one and hands it the device and match messages with the rows they concern.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "messages/Messages.h"
#include "shell/tasklist/TaskListItemData.h"

// The shortened task name of the compare prompt: whole when 6 times its length in
// ANSI bytes fits the budget, otherwise its first budget/6 bytes less one character,
// followed by "...".
std::wstring MatchDisplayName(const std::wstring& name, int budget);

class AppDeviceMatcher {
public:
    // What the matcher needs of its panel.
    struct Panel {
        std::function<void(int32_t taskId)> pauseTask;
        std::function<bool()> assistantInstalled;
        std::function<sys::HWND()> window;
    };
    explicit AppDeviceMatcher(Panel panel);

    // The device's base information: the unmatched app downloads of that device are checked.
    void OnDeviceBaseInfo(const ResponseDeviceBaseInfoMsg& msg, const std::vector<TaskListItemData*>& rows);
    // A download the engine made for the current device is checked once it exists.
    void OnDownloadCreated(const ResponseDownloadCreatedMsg& msg, const std::wstring& currentDeviceKey,
                           const std::vector<TaskListItemData*>& rows);
    // Marks the row's task as matched when it asks the user.
    void Match(RowTask& task);
    // The device libraries' questions and answers about a task's match.
    void OnMatchRequest(const RequestMatchAppToUIMsg& msg, bool hasTable, const std::vector<TaskListItemData*>& rows);
    void OnMatchAnswer(const ResponseMatchAppMsg& msg, TaskListItemData* row);

private:
    Panel m_panel;
    ResponseDeviceBaseInfoMsg m_deviceBaseInfo;
};
