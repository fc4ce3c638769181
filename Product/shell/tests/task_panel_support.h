// The main window with its running-task panel built, the requests the panel posts
// recorded, and helpers that deliver the task centre's messages the way it sends them.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "marrix/BaseUI.h"
#include "marrix/CompareBox.h"
#include "shell/tasklist/RunningTaskPanelUI.h"
#include "shell_window_support.h"

namespace shell_test {

// What the panel asks of the task centre and the device libraries.
class TaskOutbox : public BaseHandler<RequestStartTaskMsg>,
                   public BaseHandler<RequestPauseTaskMsg>,
                   public BaseHandler<RequestRemoveRunningTaskMsg>,
                   public BaseHandler<RequestOpenFolderOfTaskResItemMsg>,
                   public BaseHandler<RequestOpenResDefaultFolderMsg>,
                   public BaseHandler<ResponseResultMsg>,
                   public BaseHandler<NotifyMapOverMsg>,
                   public BaseHandler<ResponseMatchAppToUIMsg>,
                   public BaseHandler<ResponseOpenFilesMsg>,
                   public BaseGetData<RequestMatchAppMsg> {
public:
    // SetAvailable(true) here and SetAvailable(false) in the destructor tie the recorder's
    // availability to its own lifetime. As a fixture member, it is built before SetUp runs and
    // destroyed after TearDown, so it covers the whole test.
    TaskOutbox() { SetAvailable(true); }
    ~TaskOutbox() override { SetAvailable(false); }
    // Each request handler only appends the task id it carries to its vector and returns true.
    // Nothing is forwarded, so a test reads these vectors to see what the panel asked for, in
    // arrival order.
    bool Handle(const RequestStartTaskMsg* m) override { return Add(starts, m->taskId); }
    bool Handle(const RequestPauseTaskMsg* m) override { return Add(pauses, m->taskId); }
    bool Handle(const RequestRemoveRunningTaskMsg* m) override { return Add(removes, m->taskId); }
    bool Handle(const RequestOpenFolderOfTaskResItemMsg* m) override { return Add(folders, m->taskId); }
    // This request carries no id that the tests check, so a constant 1 is pushed per message and
    // tests count the entries instead of reading them.
    bool Handle(const RequestOpenResDefaultFolderMsg*) override { return Add(defaultFolders, 1); }
    // Results are stored as whole copies because tests look at more than one field of them.
    bool Handle(const ResponseResultMsg* m) override {
        results.push_back(*m);
        return true;
    }
    bool Handle(const NotifyMapOverMsg* m) override { return Add(mapOver, m->taskId); }
    bool Handle(const ResponseMatchAppToUIMsg* m) override { return Add(matchAnswers, m->requestId); }
    bool Handle(const ResponseOpenFilesMsg* m) override {
        openedFiles.push_back(m->files);
        return true;
    }
    using BaseGetData<RequestMatchAppMsg>::Handle;
    // A data request is answered by recording a copy and returning true, so the handler writes
    // nothing into the message.
    bool Handle(RequestMatchAppMsg* m) override {
        matchQueries.push_back(*m);
        return true;
    }

    // These are public so a test can read and clear them directly; every vector keeps one entry
    // per message received, duplicates included.
    std::vector<int32_t> starts, pauses, removes, folders, defaultFolders, mapOver, matchAnswers;
    std::vector<ResponseResultMsg> results;
    std::vector<RequestMatchAppMsg> matchQueries;
    std::vector<std::vector<std::wstring>> openedFiles;

private:
    // Always returns true so each Handle above can return its result in a single expression.
    bool Add(std::vector<int32_t>& list, int32_t value) {
        list.push_back(value);
        return true;
    }
};

// TaskType and FullTaskType both get the same taskType. An empty name becomes "task" followed by
// the id, so MakeTask(5, ...) without a name is called L"task5".
inline TaskItem MakeTask(int32_t id, int32_t taskType, int32_t resType, int32_t state, const std::wstring& name = L"") {
    TaskItem task;
    task._id = id;
    task.TaskType = taskType;
    task.FullTaskType = taskType;
    task.ResType = resType;
    task.State = state;
    task.Name = name.empty() ? L"task" + std::to_wstring(id) : name;
    return task;
}

// Loads the localised string for a key, for comparing with the texts the panel shows.
inline std::wstring Text(const wchar_t* key) { return BaseUI::LoadStringW(key); }

class TaskPanelTest : public WindowTest {
protected:
    // The panel is installed and the assistant probe hooked before WindowTest::SetUp, so both are
    // in place before the window is read below. The probe captures this and reads
    // assistantInstalled on each call, so a test can change the answer by setting the field.
    void SetUp() override {
        shell::InstallTaskPanel();
        RunningTaskPanelUI::SetAssistantProbe([this] { return assistantInstalled; });
        WindowTest::SetUp();
        CompareBox::ClearShown();
        // If the downcast or either lookup yields null, the ASSERT ends SetUp with a fatal failure
        // and gtest skips the test body.
        panel = dynamic_cast<RunningTaskPanelUI*>(window->GetItem(L"RunningTaskPanel"));
        ASSERT_NE(panel, nullptr);
        ASSERT_NE(panel->GetTable(), nullptr);
    }
    // Both static hooks are cleared only after the base tear-down, so they stay set while the
    // window goes away, and the next test starts without them.
    void TearDown() override {
        WindowTest::TearDown();
        TaskCenterWindowUI::SetPanelMaker(nullptr);
        RunningTaskPanelUI::SetAssistantProbe(nullptr);
    }

    // A batch of the running list, delivered as the task centre sends it: group begin,
    // one item each, group end, all through the window.
    void Batch(int mode, const std::vector<TaskItem>& items, int result = 0) {
        // One message object is reused for the whole batch. itemCount is set once before
        // BeginGroup, then taskItem is overwritten and sent once per item, so every send repeats
        // the same resultFlag, batchKind and count.
        ResponseRunningTaskItemInfoMsg msg;
        msg.resultFlag = result;
        msg.batchKind = mode;
        msg.itemCount = static_cast<int32_t>(items.size());
        msg.BeginGroup();
        for (const TaskItem& item : items) {
            msg.taskItem = item;
            msg.SendToUI();
        }
        msg.EndGroup();
    }
    // A single task arrives as a one-item batch of mode 0 with result 0.
    void Add(const TaskItem& item) { Batch(0, {item}); }

    // Sends one status change straight to the UI; the result text defaults to empty and the icon
    // flag to false.
    void Status(int32_t id, int state, int subCode, int taskType, const std::wstring& text = L"", bool icon = false) {
        ResponseTaskStatusChangedMsg msg;
        msg.taskId = id;
        msg.state = state;
        msg.subCode = subCode;
        msg.taskType = taskType;
        msg.resultString = text;
        msg.isShowResult = icon;
        msg.SendToUI();
    }
    void Progress(int32_t id, int state, int percent, int taskType, double speed = 0, int64_t size = 0) {
        ResponseTaskProgressChangedMsg msg;
        msg.taskId = id;
        msg.state = state;
        msg.progress = percent;
        msg.taskType = taskType;
        msg.speed = speed;
        msg.totalSize = size;
        msg.SendToUI();
    }

    std::vector<int32_t> RowIds() {
        std::vector<int32_t> ids;
        panel->GetAllTaskIds(ids);
        return ids;
    }
    // StatusText and Check dereference Row's result without a check, so call them only with an id
    // the panel currently shows.
    TaskListItemData* Row(int32_t id) { return panel->FindRow(id); }
    std::wstring StatusText(int32_t id) { return Row(id)->GetStatusLabel()->GetText(); }
    void Check(int32_t id, bool check = true) { Row(id)->GetTableItem()->SetCheck(check); }
    CControlUI* Top(const wchar_t* path) { return panel->FindControl(path); }

    // A file in the prefix, by its Windows path.
    std::wstring MakeFile(const std::string& relative, const std::string& bytes = "x") {
        // Writes the bytes under drive_c in the prefix, creating parent folders first. For
        // example, "docs/a.txt" lands at prefix()/drive_c/docs/a.txt, and the stream's default
        // mode truncates an existing file there.
        const std::filesystem::path host = prefix() / "drive_c" / relative;
        std::filesystem::create_directories(host.parent_path());
        std::ofstream(host, std::ios::binary) << bytes;
        return sys::ToWindowsPath(host.string());
    }

    RunningTaskPanelUI* panel = nullptr;
    // Built before SetUp, so the panel's requests are recorded from the moment the window exists.
    TaskOutbox out;
    // Read by the probe lambda on every call, so set it before the action whose answer should
    // change.
    bool assistantInstalled = false;
};

}  // namespace shell_test
