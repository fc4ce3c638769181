// App-to-device matching (AppDeviceMatch.h).
#include "shell/tasklist/AppDeviceMatch.h"

#include <map>

#include "hesper/CCodeOperation.h"
#include "hesper/UrlQuery.h"
#include "marrix/CompareBox.h"
#include "ovlin/LogHelper.h"
#include "ovlin/Singleton.h"
#include "shell/LaunchTexts.h"
#include "marrix/BaseUI.h"
#include "sys/text.h"
#include "taskcenter/core/RoutingRules.h"

namespace {

// Budgets count 6 per narrow byte in MatchDisplayName: 47 keeps names of up to 7 bytes whole, and
// 150 keeps up to 25.
constexpr int kNameBudget = 47;
constexpr int kNameBudgetWithAssistant = 150;
constexpr std::size_t kPromptChars = 1024;
constexpr int32_t kDeviceTypeIPhone = 0x100;
constexpr int32_t kDeviceTypeIPad = 0x102;
constexpr int32_t kDeviceTypeAndroid = 0x200;

// A missing key gives an empty string, so callers cannot tell an absent pair from an empty value.
std::wstring ValueOf(const std::map<std::wstring, std::wstring>& values, const wchar_t* key) {
    const auto found = values.find(key);
    return found == values.end() ? std::wstring() : found->second;
}

// The resource string for key has its placeholder filled with name, and the result is limited to
// kPromptChars characters.
std::wstring Prompt(const wchar_t* key, const std::wstring& name) {
    return shell::FillPackText(BaseUI::LoadStringW(key), {name}, kPromptChars);
}

// The answer carries only the request id, so the side that asked stops waiting even when no box is
// shown.
void AnswerMatchRequest(int32_t requestId) {
    ResponseMatchAppToUIMsg answer;
    answer.requestId = requestId;
    answer.PostToUI();
}

bool IsUnmatchedAppDownload(const RowTask& task) {
    return task.ResType == eResType_App && task.TaskType == eTaskType_Download && !task.MatchOver && task.HasURL();
}

}  // namespace

// Example: with budget 47 a name of 10 narrow bytes gives 60 > 47, so the first 47/6 = 7 bytes are
// kept, converted back, lose their last character and gain "...", giving 6 characters plus the
// dots.
std::wstring MatchDisplayName(const std::wstring& name, int budget) {
    const std::string ansi = CCodeOperation::ws2s(name);
    if (6 * ansi.size() <= static_cast<std::size_t>(budget)) return name;
    std::wstring shortened = CCodeOperation::StringToWstring(ansi.substr(0, static_cast<std::size_t>(budget / 6)));
    // The cut may split a character: the last one goes.
    if (!shortened.empty()) shortened.pop_back();
    return shortened + L"...";
}

AppDeviceMatcher::AppDeviceMatcher(Panel panel) : m_panel(std::move(panel)) {}

void AppDeviceMatcher::OnDeviceBaseInfo(const ResponseDeviceBaseInfoMsg& message,
                                        const std::vector<TaskListItemData*>& rows) {
    const ResponseDeviceBaseInfoMsg* msg = &message;
    // The copy is what Match and OnDownloadCreated later compare against, so only the latest
    // device's info counts.
    m_deviceBaseInfo = message;
    for (TaskListItemData* row : rows) {
        RowTask* task = row->GetTask();
        if (task == nullptr || task->ResType != eResType_App || task->TaskType != eTaskType_Download) continue;
        // The check runs once per task: a matched task was asked already.
        if (task->MatchOver) continue;
        const bool sameDevice = task->DeviceID() == msg->deviceId;
        // A match on the merged id also needs a URL; a match on the device id does not.
        const bool sameMerged = task->HasMergedId() && task->mergedid() == msg->mergedDeviceId && task->HasURL();
        if (sameDevice || sameMerged) Match(*task);
    }
}

void AppDeviceMatcher::OnDownloadCreated(const ResponseDownloadCreatedMsg& message,
                                         const std::wstring& currentDeviceKey,
                                         const std::vector<TaskListItemData*>& rows) {
    const ResponseDownloadCreatedMsg* msg = &message;
    LogHelper::GetInstance()->WriteDebug(L"ResponseDownloadCreatedMsg step 1-deviceID:" + currentDeviceKey);
    // Only successful downloads with a URL, created while the current device is the one whose base
    // info was last received, are checked.
    if (!msg->isSuccess || msg->url.empty() || currentDeviceKey.empty() ||
        currentDeviceKey != m_deviceBaseInfo.deviceId) {
        return;
    }
    for (TaskListItemData* row : rows) {
        RowTask* task = row->GetTask();
        // The first row with the download's request id decides: it is matched if it qualifies, and
        // the search stops either way.
        if (task == nullptr || task->RequestId != msg->downloadId) continue;
        if (IsUnmatchedAppDownload(*task)) Match(*task);
        break;
    }
}

void AppDeviceMatcher::Match(RowTask& task) {
    // The whole URL is split at "&", as the task record keeps it.
    const auto values = ParseQueryPairs(task.URL());
    const std::wstring jailbreak = ValueOf(values, L"f_jailbreak");
    // Without a p value in the URL the platform comes from DeviceType: 0x200 gives android, 0x102
    // ipad, anything else iphone.
    std::wstring p = sys::ToLower(ValueOf(values, L"p"));
    if (p.empty()) {
        p = task.DeviceType == kDeviceTypeAndroid ? L"android"
            : task.DeviceType == kDeviceTypeIPad  ? L"ipad"
                                                  : L"iphone";
    }
    const ResponseDeviceBaseInfoMsg& device = m_deviceBaseInfo;
    // This path leaves MatchOver unset, so the task is still open when the device libraries
    // answer.
    if (p != L"android" && device.mergedDeviceId.empty() && !device.isJailbroken && jailbreak == L"1") {
        // The device libraries know whether the app needs the jailbreak; they answer
        // with ResponseMatchAppMsg.
        RequestMatchAppMsg query;
        query.taskId = task._id;
        query.identifier = task.Identifier();
        query.deviceText = device.deviceText;
        query.platformText = p;
        query.isJailbroken = device.isJailbroken;
        query.GetData();
        return;
    }
    // When the routing rules find no mismatch nothing is shown and the task stays unmarked.
    if (!routing::AppMismatchesDevice(p, task.Platform, device.deviceType == kDeviceTypeIPhone)) return;
    // Only a task with a URL is paused.
    if (task.HasURL()) m_panel.pauseTask(task._id);
    const bool installed = m_panel.assistantInstalled();
    const std::wstring name = MatchDisplayName(task.Name(), installed ? kNameBudgetWithAssistant : kNameBudget);
    const wchar_t* key = p == L"android" ? L"Compare_ApkToIOS"
                         : p == L"ipad"  ? L"Compare_IpadToIPhone"
                                         : L"Compare_IpaToAndroid";
    // Marked before the box shows, so later base-info or download notices skip this task.
    task.MatchOver = true;
    CompareBox::Show(Singleton::_hWnd, Prompt(key, name), task.Name(), task.DeviceID(), installed, task.RequestId,
                     task.HasURL() ? 0 : 3, task._id);
    // Posted with the task id and request id, and the flag set, after the box has been shown.
    NotifyMapOverMsg over;
    over.taskId = task._id;
    over.value = task.RequestId;
    over.flag = true;
    over.PostToUI();
}

void AppDeviceMatcher::OnMatchRequest(const RequestMatchAppToUIMsg& message, bool hasTable,
                                      const std::vector<TaskListItemData*>& rows) {
    const RequestMatchAppToUIMsg* msg = &message;
    // The first text of the request is the device it concerns.
    const std::wstring& deviceId = msg->taskName;
    // Without a table, a request with a negative id or no device text is dropped unanswered.
    if (!hasTable && (msg->requestId < 0 || deviceId.empty())) return;
    // A negative request id belongs to no device request: it must never match the tasks
    // that have none (-1). The asking side still gets its answer, so it does not wait.
    // The row is found by the request id alone, so an empty device text is no reason to
    // refuse.
    if (msg->requestId < 0) {
        AnswerMatchRequest(msg->requestId);
        return;
    }
    // The row is looked up by request id in a linear walk; the first one wins.
    RowTask* task = nullptr;
    for (TaskListItemData* row : rows) {
        if (row->GetTask() != nullptr && row->GetTask()->RequestId == msg->requestId) {
            task = row->GetTask();
            break;
        }
    }
    if (task == nullptr || task->MatchOver) {
        AnswerMatchRequest(msg->requestId);
        return;
    }
    const bool installed = m_panel.assistantInstalled();
    // Without option the request itself is shown as the jailbreak prompt, with mode 2 when
    // matchText1 is empty and 3 otherwise.
    if (!msg->option) {
        task->MatchOver = true;
        const std::wstring name = MatchDisplayName(task->Name(), kNameBudgetWithAssistant);
        CompareBox::Show(m_panel.window(), Prompt(L"Compare_UnJbToJb", name), *msg, msg->matchText1.empty() ? 2 : 3,
                         installed, task->_id);
    } else {
        const std::wstring name = MatchDisplayName(task->Name(), installed ? kNameBudgetWithAssistant : kNameBudget);
        // The key follows the task's Platform: an Android task gets Compare_IpaToAndroid, any
        // other Compare_ApkToIOS.
        const wchar_t* key = task->Platform == ePhoneOS_Android ? L"Compare_IpaToAndroid" : L"Compare_ApkToIOS";
        task->MatchOver = true;
        CompareBox::Show(Singleton::_hWnd, Prompt(key, name), task->Name(), task->DeviceID(), installed,
                         task->RequestId, task->HasURL() ? 2 : 3, task->_id);
    }
}

void AppDeviceMatcher::OnMatchAnswer(const ResponseMatchAppMsg& message, TaskListItemData* row) {
    const ResponseMatchAppMsg* msg = &message;
    // A missing row or a task already matched is answered at once.
    RowTask* task = row != nullptr ? row->GetTask() : nullptr;
    if (task == nullptr || task->MatchOver) {
        AnswerMatchRequest(msg->requestId);
        return;
    }
    const bool installed = m_panel.assistantInstalled();
    task->MatchOver = true;
    m_panel.pauseTask(task->_id);
    // The answer is repacked as a request so the same CompareBox overload as OnMatchRequest's
    // no-option path shows it, with mode 1 when value1 is nonzero.
    RequestMatchAppToUIMsg match;
    match.requestId = task->RequestId;
    match.matchText1 = msg->matchText1;
    match.matchText2 = msg->matchText2;
    match.matchValue = msg->matchValue;
    match.matchText3 = msg->matchText3;
    const std::wstring name = MatchDisplayName(task->Name(), kNameBudgetWithAssistant);
    CompareBox::Show(m_panel.window(), Prompt(L"Compare_UnJbToJb", name), match, msg->value1 != 0 ? 1 : 0, installed,
                     task->_id);
}
