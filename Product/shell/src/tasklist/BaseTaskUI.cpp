/*
 * Keeps a task panel's rows. Each TaskListItemData record is owned here and indexed by task id in
 * m_rowById and by place in m_rows; it is usually paired with a table item from CreateRowControl,
 * which may sit under a group header. Marks for shown, checked, usable, startable and pausable are
 * cached on each record and summed into m_counts, so visibility and check questions are answered
 * without walking the table; RecountRow has to run whenever a row's check or filter state changes.
 * Removing a row leaves a null hole in m_rows, and holes are compacted once they fill more than
 * half the slots.
 */
#include "shell/tasklist/BaseTaskUI.h"

#include <algorithm>

namespace {

// The row's item stops asking the record for its controls before the record goes (the
// item may stay a little longer: the table drops it afterwards).
void DeleteRow(TaskListItemData* row) {
    // Clearing the item's content first means the item no longer points at the record that is
    // about to be deleted.
    if (row->GetTableItem() != nullptr) row->GetTableItem()->SetContent(nullptr);
    delete row;
}

}  // namespace

BaseTaskUI::~BaseTaskUI() {
    for (TaskListItemData* row : AllRows()) DeleteRow(row);
    m_rows.clear();
    m_rowById.clear();
}

void BaseTaskUI::CreatePanel(CContainerUI* parent) {
    Create(parent, GetStyleName());
    // If the control at the table path is not a CTableUI, m_table stays null and most methods then
    // return early.
    m_table = dynamic_cast<CTableUI*>(FindControl(GetTablePath()));
    if (m_table != nullptr) {
        m_table->SetAttribute(L"HeaderVisible", L"0");
        // A row is recounted only when the changed item is still that row's current item; other
        // items are ignored.
        m_table->SetCheckObserver([this](const CListItemUI* item) {
            TaskListItemData* row = FindRow(TaskIdOfControl(item));
            if (row != nullptr && row->GetTableItem() == item) RecountRow(row);
        });
    }
    if (HasEmptyTip()) {
        m_emptyTip = std::make_unique<CommonListEmptyTip>();
        InitEmptyTip();
    }
    OnRowsChanged();
}

void BaseTaskUI::ShowEmptyTip(bool empty) {
    if (m_emptyTip) m_emptyTip->ShowControl(0, empty);
}

void BaseTaskUI::OnRowsChanged() { UpdateEmptyState(); }

void BaseTaskUI::SetRowRequestId(int32_t taskId, int32_t requestId) {
    TaskListItemData* row = FindRow(taskId);
    if (row != nullptr && row->GetTask() != nullptr) row->GetTask()->RequestId = requestId;
}

void BaseTaskUI::UpdateEmptyState() {
    if (m_table == nullptr) return;
    bool empty = true;
    // With headers present, the table is walked from the end until an item is found that is not a
    // filtered-out filter item, and that item makes the panel non-empty.
    if (m_groupHeaders == 0) {
        // Every item of the table is a row's: the rows' counts answer.
        empty = m_counts.shownWithItem == 0;
    } else {
        for (int i = m_table->GetItemCount() - 1; i >= 0 && empty; --i) {
            auto* item = m_table->GetListItem(i);
            if (item == nullptr) continue;
            auto* filtered = dynamic_cast<CFilterTableItemUI*>(item);
            empty = filtered != nullptr && filtered->IsFilter();
        }
    }
    OnHasVisibleRows(!empty);
    ShowEmptyTip(empty);
}

void BaseTaskUI::InsertGroupedRow(const TaskItem& item, const std::wstring& groupKey, const std::wstring& groupTitle,
                                  bool atTop) {
    DoInsertRow(item, atTop, true, groupKey, groupTitle);
}

void BaseTaskUI::InsertRow(const TaskItem& item, bool atTop) { DoInsertRow(item, atTop, false, L"", L""); }

void BaseTaskUI::DoInsertRow(const TaskItem& item, bool atTop, bool grouped, const std::wstring& groupKey,
                             const std::wstring& groupTitle) {
    // Without a table nothing is inserted, and a task id already in the panel is ignored.
    if (m_table == nullptr || FindRow(item._id) != nullptr) return;
    auto* row = new TaskListItemData(m_table, &item, this);
    CSimpleTableItemUI* tableItem = CreateRowControl(row);
    row->SetTableItem(tableItem);
    // The place is the record's index in m_rows, which lets RemoveRow clear its slot without
    // searching.
    row->SetPlaceInPanel(static_cast<std::uint32_t>(m_rows.size()));
    m_rows.push_back(row);
    m_rowById[item._id] = row;
    if (tableItem != nullptr) {
        CTableItemUI* parent = TI_ROOT;
        if (grouped) {
            // The header is found by an id equal to groupKey; a missing one is created expanded at
            // the root's end and counted in m_groupHeaders.
            auto* header = dynamic_cast<CTableItemUI*>(m_table->FindDescendant(groupKey));
            if (header == nullptr) {
                header = CreateGroupHeader(groupKey, groupTitle);
                m_table->InsertItem(header, TI_ROOT, TI_LAST);
                header->Expand(true);
                ++m_groupHeaders;
            }
            parent = header;
        }
        // atTop puts the item first under its parent, otherwise last.
        if (m_table->InsertItem(tableItem, parent, atTop ? TI_FIRST : TI_LAST) == nullptr) {
            // Refused by the table: the record stays, as for a row without an item.
            delete tableItem;
            row->SetTableItem(nullptr);
            tableItem = nullptr;
        }
    }
    if (tableItem != nullptr) {
        tableItem->SetCheckBoxPos(11, -1, 12, 12, 9);
        // Now in the table: its filter key decides whether the row shows.
        tableItem->SetFilterData(tableItem->GetFilterData());
    }
    // The new row is counted before OnRowsChanged, so the empty state already sees it.
    RecountRow(row);
    // The table lays out only the rows in its view, so this costs the same at any length.
    RefreshTable();
    OnRowsChanged();
    if (HasVisibleRow()) OnHasVisibleRows(true);
    CScrollbarUI* scroll = m_table->GetVerticalScrollBar();
    // The scroll position is set to the full range, the end of the list, even for a row inserted
    // at the top.
    scroll->SetScrollPos(scroll->GetScrollRange(), 7, true);
}

CSimpleTableItemUI* BaseTaskUI::CreateGroupHeader(const std::wstring& groupKey, const std::wstring& groupTitle) {
    auto* header = new CSimpleTableItemUI(true, true);
    header->SetId(groupKey);
    header->SetAttribute(L"MaskCols", L"1");
    header->SetMouseEnabled(false);
    header->SetAttribute(L"EnableItemState", L"0");
    header->SetInitPos(0, 0, 0, 49, 8);
    auto* title = new CAutoSizeButtonUI();
    title->SetInitPos(0, 17, 0, 44, 0);
    title->SetStyle(L"TaskCenterGroupTitle");
    title->SetAttribute(L"sizewithcontent", L"1");
    title->SetAttribute(L"text", groupTitle);
    header->Add(title);
    header->SetEnabled(false);
    return header;
}

void BaseTaskUI::RemoveRowData(TaskListItemData* row) {
    if (row != nullptr) RemoveRow(row->GetTaskId());
}

void BaseTaskUI::RemoveRow(int32_t taskId) {
    if (m_table == nullptr) return;
    if (TaskListItemData* row = FindRow(taskId)) {
        // The row's marks are taken off before its record goes, so m_counts stays the sum over the
        // remaining rows.
        AddMarks(row->CountedMarks(), -1);
        const std::size_t place = row->PlaceInPanel();
        // Example: with 10 slots, removing place 9 pops it; removing place 3 leaves a hole, and
        // compaction waits until 6 holes, since 6 * 2 > 10.
        if (place + 1 == m_rows.size()) {
            m_rows.pop_back();
        } else {
            m_rows[place] = nullptr;
            ++m_rowHoles;
            if (m_rowHoles * 2 > m_rows.size()) CloseRowHoles();
        }
        m_rowById.erase(taskId);
        CSimpleTableItemUI* item = row->GetTableItem();
        DeleteRow(row);
        // The record is deleted first, which clears the item's content, and only then is the item
        // taken out of the table.
        if (item != nullptr) m_table->RemoveItem(item);
    }
    // Group headers that lost their last row go too (a list without groups, the usual
    // one, is not walked for them).
    for (int i = m_groupHeaders > 0 ? m_table->GetItemCount() - 1 : -1; i >= 0; --i) {
        auto* header = dynamic_cast<CSimpleTableItemUI*>(m_table->GetListItem(i));
        if (header != nullptr && header->IsHeader() && header->GetChildItemCount() == 0 &&
            m_table->RemoveItem(header)) {
            --m_groupHeaders;
        }
    }
    // The table stacks its rows again when it is next painted (or hit): rows taken out
    // one by one as answers stream in are laid out once a frame, not once a row.
    m_table->SetNeedLayout(true);
    m_table->Invalidate();
    OnRowsChanged();
    if (!HasVisibleRow()) OnHasVisibleRows(false);
}

void BaseTaskUI::RemoveCheckedRows(std::vector<int32_t>& taskIds) {
    // The checked ids are appended to taskIds, which is left holding them for the caller.
    GetCheckedTaskIds(taskIds);
    for (int32_t id : taskIds) RemoveRow(id);
}

void BaseTaskUI::ClearRows() {
    for (TaskListItemData* row : AllRows()) DeleteRow(row);
    m_rows.clear();
    m_rowHoles = 0;
    // The counts are reset together with the rows; each new row is counted again from zero marks.
    m_counts = CheckCounts{};
    m_rowById.clear();
    if (m_table != nullptr) {
        m_table->RemoveAllItems();
        m_groupHeaders = 0;
        RefreshTable();
        OnHasVisibleRows(false);
    }
}

bool BaseTaskUI::HasUsableCheckBox(CListItemUI* item) {
    if (item == nullptr || !item->IsVisible()) return false;
    // A filter item hidden by its filter is never usable.
    if (auto* filtered = dynamic_cast<CFilterTableItemUI*>(item); filtered != nullptr && filtered->IsFilter()) {
        return false;
    }
    // Answered for a row out of view too, whose check box is made only with its controls.
    return item->IsCheckBoxUsable();
}

bool BaseTaskUI::IsRowVisible(const TaskListItemData* row) {
    // A row without a table item counts as visible.
    return row->GetTableItem() == nullptr || !row->GetTableItem()->IsFilter();
}

bool BaseTaskUI::IsAnyChecked() {
    if (m_table == nullptr) return false;
    // When CountsCoverTable holds, the cached counts answer without a walk.
    if (CountsCoverTable()) return m_counts.checkedUsable > 0;
    // Only checked items can answer yes: with none (the usual case) this is O(1).
    if (m_table->GetCheckedItemCount() == 0) return false;
    for (int i = 0, n = m_table->GetItemCount(); i < n; ++i) {
        CListItemUI* item = m_table->GetListItem(i);
        if (HasUsableCheckBox(item) && item->IsCheck()) return true;
    }
    return false;
}

bool BaseTaskUI::IsAllChecked() {
    if (m_table == nullptr) return false;
    if (CountsCoverTable()) return m_counts.checkedUsable == m_counts.usable;
    // When every item is checked the answer is yes, even if some items are unusable.
    if (m_table->GetCheckedItemCount() == m_table->GetItemCount()) return true;
    // From the end: rows come in last and unchecked, so one is found at once.
    for (int i = m_table->GetItemCount() - 1; i >= 0; --i) {
        CListItemUI* item = m_table->GetListItem(i);
        if (HasUsableCheckBox(item) && !item->IsCheck()) return false;
    }
    return true;
}

int BaseTaskUI::GetVisibleRowCount() {
    if (m_table == nullptr) return 0;
    return m_counts.shown;
}

bool BaseTaskUI::HasVisibleRow() const { return m_counts.shown > 0; }

// Once the nulls are erased, every place is renumbered so PlaceInPanel again equals the index in
// m_rows.
void BaseTaskUI::CloseRowHoles() const {
    if (m_rowHoles == 0) return;
    std::erase(m_rows, nullptr);
    m_rowHoles = 0;
    for (std::size_t i = 0; i < m_rows.size(); ++i) m_rows[i]->SetPlaceInPanel(static_cast<std::uint32_t>(i));
}

int BaseTaskUI::GetCheckedTaskCount() {
    std::vector<int32_t> ids;
    GetCheckedTaskIds(ids);
    return static_cast<int>(ids.size());
}

void BaseTaskUI::GetCheckedTaskIds(std::vector<int32_t>& taskIds) {
    if (m_table == nullptr) return;
    for (int i = 0, n = m_table->GetItemCount(); i < n; ++i) {
        if (!m_table->IsCheckItem(i, UILIST_STATE_CHECKED)) continue;
        const int32_t id = TaskIdOfControl(m_table->GetListItem(i));
        // Items whose TaskIdOfControl is 0 are left out.
        if (id != 0) taskIds.push_back(id);
    }
}

void BaseTaskUI::GetAllTaskIds(std::vector<int32_t>& taskIds) {
    for (const TaskListItemData* row : AllRows()) taskIds.push_back(row->GetTaskId());
}

void BaseTaskUI::GetVisibleTaskIds(std::vector<int32_t>& taskIds) {
    for (const TaskListItemData* row : AllRows()) {
        if (IsRowVisible(row)) taskIds.push_back(row->GetTaskId());
    }
}

void BaseTaskUI::CheckAll(bool check) {
    if (m_table != nullptr) {
        for (int i = 0, n = m_table->GetItemCount(); i < n; ++i) {
            CListItemUI* item = m_table->GetListItem(i);
            if (!HasUsableCheckBox(item)) continue;
            item->SetCheck(check, UILIST_STATE_CHECKED);
            item->Invalidate();
        }
    }
    // Only the empty state is updated here; OnRowsChanged recounts no row.
    OnRowsChanged();
}

void BaseTaskUI::InvertChecks(bool announce) {
    if (m_table != nullptr) {
        CListItemUI* last = nullptr;
        for (int i = 0, n = m_table->GetItemCount(); i < n; ++i) {
            CListItemUI* item = m_table->GetListItem(i);
            if (!HasUsableCheckBox(item)) continue;
            item->SetCheck(!item->IsCheck(), UILIST_STATE_CHECKED);
            last = item;
        }
        // The notice carries the last item changed, or null when no item had a usable check box.
        if (announce) m_table->SendNotify(UINOTIFY_CHECKCHANGED, 1, reinterpret_cast<LPARAM>(last));
        RefreshTable();
    }
    OnRowsChanged();
}

void BaseTaskUI::SyncRows(const std::vector<TaskItem>& items) {
    // An empty list leaves the panel as it is rather than removing every row.
    if (items.empty()) return;
    std::vector<TaskItem> kept;
    for (const TaskItem& item : items) {
        // Items with id 0, or ones AcceptTask refuses, are dropped before the compare.
        if (item._id != 0 && AcceptTask(item)) kept.push_back(item);
    }
    std::vector<int32_t> stale;
    for (TaskListItemData* row : AllRows()) {
        // Each matched item is erased from kept, so after the walk kept holds only tasks that have
        // no row yet.
        const auto found = std::find_if(kept.begin(), kept.end(),
                                        [row](const TaskItem& item) { return item._id == row->GetTaskId(); });
        if (found == kept.end()) {
            stale.push_back(row->GetTaskId());
            continue;
        }
        UpdateRowIcon(row, &*found);
        kept.erase(found);
    }
    // Removal waits until the walk is over, so the rows are not changed while AllRows is being
    // walked.
    for (int32_t id : stale) RemoveRow(id);
    for (const TaskItem& item : kept) AddRow(item);
}

void BaseTaskUI::CheckRowsByName(const std::wstring& text) {
    if (m_table == nullptr) return;
    int first = -1;
    for (int i = 0, n = m_table->GetItemCount(); i < n; ++i) {
        CListItemUI* item = m_table->GetListItem(i);
        const int32_t id = TaskIdOfControl(item);
        TaskListItemData* row = id != 0 ? FindRow(id) : nullptr;
        if (row == nullptr || row->GetTask() == nullptr) continue;
        // The match is a case-sensitive substring search, so an empty text checks every row.
        const bool match = row->GetTask()->Name().find(text) != std::wstring::npos;
        item->SetCheck(match, UILIST_STATE_CHECKED);
        if (match && first < 0) first = i;
    }
    // The first matching row becomes the selection; when nothing matches, the selection is left
    // alone.
    if (first >= 0) m_table->SelectItem(first);
    m_table->Invalidate();
    OnRowsChanged();
}

std::uint8_t BaseTaskUI::MarksOf(const TaskListItemData& row) const {
    CSimpleTableItemUI* item = row.GetTableItem();
    if (item == nullptr) return kMarkShown;  // a row without an item counts as shown
    std::uint8_t marks = 0;
    if (IsRowVisible(&row)) marks |= kMarkShown | kMarkShownItem;
    // An item counts as checked only when its row has a nonzero task id.
    const bool checked = item->IsCheck() && row.GetTaskId() != 0;
    if (checked) marks |= kMarkChecked;
    if (HasUsableCheckBox(item)) marks |= kMarkUsable;
    if (checked && IsStartableRow(row)) marks |= kMarkStartable;
    if (checked && IsPausableRow(row)) marks |= kMarkPausable;
    return marks;
}

void BaseTaskUI::AddMarks(std::uint8_t marks, int sign) {
    if ((marks & kMarkShown) != 0) m_counts.shown += sign;
    if ((marks & kMarkShownItem) != 0) m_counts.shownWithItem += sign;
    if ((marks & kMarkChecked) != 0) m_counts.checked += sign;
    if ((marks & kMarkUsable) != 0) m_counts.usable += sign;
    // checkedUsable moves only when both bits are present.
    if ((marks & (kMarkChecked | kMarkUsable)) == (kMarkChecked | kMarkUsable)) m_counts.checkedUsable += sign;
    if ((marks & kMarkStartable) != 0) m_counts.checkedStartable += sign;
    if ((marks & kMarkPausable) != 0) m_counts.checkedPausable += sign;
}

void BaseTaskUI::RecountRow(TaskListItemData* row) {
    // Only a record registered under its own task id is counted, so a row already removed cannot
    // change m_counts.
    if (row == nullptr || FindRow(row->GetTaskId()) != row) return;
    const std::uint8_t marks = MarksOf(*row);
    // Unchanged marks leave the counts as they are.
    if (marks == row->CountedMarks()) return;
    AddMarks(row->CountedMarks(), -1);
    AddMarks(marks, 1);
    row->SetCountedMarks(marks);
}

void BaseTaskUI::RecountAllRows() {
    for (TaskListItemData* row : AllRows()) RecountRow(row);
}

// Recomputes all counts from scratch by walking the rows and then the table items, without
// touching m_counts.
BaseTaskUI::CheckCounts BaseTaskUI::WalkedChecks() {
    CheckCounts counts;
    if (m_table == nullptr) return counts;
    for (const TaskListItemData* row : AllRows()) {
        counts.shown += IsRowVisible(row) ? 1 : 0;
        counts.shownWithItem += row->GetTableItem() != nullptr && IsRowVisible(row) ? 1 : 0;
    }
    for (int i = 0, n = m_table->GetItemCount(); i < n; ++i) {
        CListItemUI* item = m_table->GetListItem(i);
        const bool usable = HasUsableCheckBox(item);
        const int32_t id = TaskIdOfControl(item);
        // The checked state is read from the table's own flag for index i, and an item with id 0
        // is not counted as checked.
        const bool checked = m_table->IsCheckItem(i, UILIST_STATE_CHECKED) && id != 0;
        counts.usable += usable ? 1 : 0;
        counts.checked += checked ? 1 : 0;
        counts.checkedUsable += checked && usable ? 1 : 0;
        const TaskListItemData* row = checked ? FindRow(id) : nullptr;
        counts.checkedStartable += row != nullptr && IsStartableRow(*row) ? 1 : 0;
        counts.checkedPausable += row != nullptr && IsPausableRow(*row) ? 1 : 0;
    }
    return counts;
}

void BaseTaskUI::UpdateRowIcon(TaskListItemData* row, const TaskItem* item) {
    // An empty preview path keeps the row's current icon.
    if (row == nullptr || item == nullptr || item->PreviewImageFilePath.empty()) return;
    row->SetIcon(item->PreviewImageFilePath);
}

TaskListItemData* BaseTaskUI::FindRow(int32_t taskId) const {
    const auto found = m_rowById.find(taskId);
    return found == m_rowById.end() ? nullptr : found->second;
}

void BaseTaskUI::SetRowIcon(int32_t taskId, const std::wstring& imagePath) {
    if (TaskListItemData* row = FindRow(taskId)) row->SetIcon(imagePath);
}

void BaseTaskUI::RefreshTable() {
    if (m_table == nullptr) return;
    m_table->Resize();
    m_table->Invalidate();
}
