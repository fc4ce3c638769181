// The base of the task-list panels: one table, one row record per task id, insertion,
// removal and lookup of rows, the rows' check marks, an empty-list tip and group headers.
#pragma once
#include <cstdint>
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

    // What the rows add up to, kept as check marks, filters and states change (the top
    // bar, the empty tip and the menu ask for these after every change of the list):
    // rows shown (and of those, rows with a table item), checked rows, rows with a usable
    // check box and how many of them are checked, and the checked rows whose task could
    // be started or paused.
    struct CheckCounts {
        int shown = 0;
        int shownWithItem = 0;
        int checked = 0;
        int usable = 0;
        int checkedUsable = 0;
        int checkedStartable = 0;
        int checkedPausable = 0;
        bool operator==(const CheckCounts&) const = default;
    };
    const CheckCounts& CountedChecks() const { return m_counts; }
    // The same counts by a walk of the whole table.
    CheckCounts WalkedChecks();
    // The counts answer alone while every table item is a row's (no group headers).
    bool CountsCoverTable() const { return m_groupHeaders == 0; }
    // A row's check mark, filter, check box or task state may have changed: its share
    // of the counts is taken again.
    void RecountRow(TaskListItemData* row);
    void RecountAllRows();

    TaskListItemData* FindRow(int32_t taskId) const;
    void SetRowIcon(int32_t taskId, const std::wstring& imagePath);

    CTableUI* GetTable() const { return m_table; }
    CommonListEmptyTip* GetEmptyTip() const { return m_emptyTip.get(); }
    // The rows in insertion order.
    const std::vector<TaskListItemData*>& Rows() const {
        CloseRowHoles();
        return m_rows;
    }
    int RowCount() const { return static_cast<int>(m_rows.size() - m_rowHoles); }

protected:
    void DoInsertRow(const TaskItem& item, bool atTop, bool grouped, const std::wstring& groupKey,
                     const std::wstring& groupTitle);
    // An item counts for the check queries when it is shown (not hidden by the filter)
    // and has a visible, enabled check box.
    static bool HasUsableCheckBox(CListItemUI* item);
    static bool IsRowVisible(const TaskListItemData* row);
    void RefreshTable();
    // Whether a row's task could be started / paused (counted for its checked rows).
    virtual bool IsStartableRow(const TaskListItemData&) const { return false; }
    virtual bool IsPausableRow(const TaskListItemData&) const { return false; }

    // The rows, holes closed first (for walks over every row).
    const std::vector<TaskListItemData*>& AllRows() const { return Rows(); }

    CTableUI* m_table = nullptr;  // not owned
    // Owned, in insertion order. A removed row leaves a hole (null) closed in one pass
    // later, so that taking rows out one by one stays linear.
    mutable std::vector<TaskListItemData*> m_rows;
    mutable std::size_t m_rowHoles = 0;
    std::unordered_map<int32_t, TaskListItemData*> m_rowById;  // the same rows by task id
    std::unique_ptr<CommonListEmptyTip> m_emptyTip;
    int m_groupHeaders = 0;  // group headers made by this panel and still in the table

private:
    void CloseRowHoles() const;
    enum : std::uint8_t {
        kMarkChecked = 1,
        kMarkUsable = 2,
        kMarkStartable = 4,
        kMarkPausable = 8,
        kMarkShown = 16,
        kMarkShownItem = 32,
    };
    std::uint8_t MarksOf(const TaskListItemData& row) const;
    void AddMarks(std::uint8_t marks, int sign);

    CheckCounts m_counts;
};
