// The base of the task-list panels: one table, one row record per task id, insertion,
// removal and lookup of rows, the rows' check marks, an empty-list tip and group headers.
#pragma once
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "marrix/BaseUI.h"
#include "marrix/CommonListEmptyTip.h"
#include "marrix/FilterTable.h"
#include "shell/tasklist/TaskListItemData.h"
#include "skarn/skarn.h"
#include "taskcenter/TaskItem.h"

class BaseTaskUI : public CCompositeUI, public BaseUI {
public:
    BaseTaskUI() = default;
    ~BaseTaskUI() override;

    virtual void CreatePanel(CContainerUI* parent);
    virtual void ShowEmptyTip(bool empty);
    virtual void OnRowsChanged();
    virtual void SetRowRequestId(int32_t taskId, int32_t requestId);
    virtual void UpdateEmptyState();
    virtual void InsertGroupedRow(const TaskItem& item, const std::wstring& groupKey, const std::wstring& groupTitle,
                                  bool atTop);
    virtual void InsertRow(const TaskItem& item, bool atTop);
    virtual CSimpleTableItemUI* CreateGroupHeader(const std::wstring& groupKey, const std::wstring& groupTitle);
    virtual void RemoveRowData(TaskListItemData* row);
    virtual void RemoveRow(int32_t taskId);
    virtual void RemoveCheckedRows(std::vector<int32_t>& taskIds);
    virtual void ClearRows();
    virtual bool IsAnyChecked();
    virtual bool IsAllChecked();
    virtual int GetVisibleRowCount();
    // Whether any row shows (stops at the first one).
    bool HasVisibleRow() const;
    virtual int GetCheckedTaskCount();
    virtual void GetCheckedTaskIds(std::vector<int32_t>& taskIds);
    virtual void GetAllTaskIds(std::vector<int32_t>& taskIds);
    virtual void GetVisibleTaskIds(std::vector<int32_t>& taskIds);
    virtual void CheckAll(bool check);
    virtual void InvertChecks(bool announce);
    virtual void SyncRows(const std::vector<TaskItem>& items);
    virtual void CheckRowsByName(const std::wstring& text);
    virtual void UpdateRowIcon(TaskListItemData* row, const TaskItem* item);
    virtual bool HasEmptyTip() { return false; }
    virtual void InitEmptyTip() {}
    virtual std::wstring GetStyleName() = 0;
    virtual std::wstring GetTablePath() = 0;
    virtual CSimpleTableItemUI* CreateRowControl(TaskListItemData* row) = 0;
    virtual bool AcceptTask(const TaskItem&) { return true; }
    virtual void AddRow(const TaskItem& item) = 0;
    virtual void OnHasVisibleRows(bool) {}

    TaskListItemData* FindRow(int32_t taskId) const;
    void SetRowIcon(int32_t taskId, const std::wstring& imagePath);

    CTableUI* GetTable() const { return m_table; }
    CommonListEmptyTip* GetEmptyTip() const { return m_emptyTip.get(); }
    const std::vector<TaskListItemData*>& Rows() const { return m_rows; }

protected:
    void DoInsertRow(const TaskItem& item, bool atTop, bool grouped, const std::wstring& groupKey,
                     const std::wstring& groupTitle);
    // An item counts for the check queries when it is shown (not hidden by the filter)
    // and has a visible, enabled check box.
    static bool HasUsableCheckBox(CListItemUI* item);
    static bool IsRowVisible(const TaskListItemData* row);
    void RefreshTable();

    CTableUI* m_table = nullptr;                               // not owned
    std::vector<TaskListItemData*> m_rows;                     // owned
    std::unordered_map<int32_t, TaskListItemData*> m_rowById;  // the same rows by task id
    std::unique_ptr<CommonListEmptyTip> m_emptyTip;
    int m_groupHeaders = 0;  // group headers made by this panel and still in the table
};
