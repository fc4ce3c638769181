#include "skarn/CListUI.h"

#include <algorithm>
#include <cstdint>

#include "Layout.h"
#include "Resources.h"
#include "skarn/CWindowUI.h"

namespace {

// Table items in display order: each item, then its child items.
void Flatten(const CContainerUI* container, std::vector<CListItemUI*>& out) {
    for (int i = 0; i < container->GetCount(); ++i) {
        if (auto* item = dynamic_cast<CTableItemUI*>(container->GetItemAt(i))) {
            out.push_back(item);
            Flatten(item, out);
        }
    }
}

// How many of the container's children are of type T, and the index-th of them.
template <class T>
int CountOf(const CContainerUI& container) {
    int count = 0;
    for (int i = 0; i < container.GetCount(); ++i) count += dynamic_cast<T*>(container.GetItemAt(i)) ? 1 : 0;
    return count;
}

template <class T>
T* NthOf(const CContainerUI& container, int index) {
    for (int i = 0; i < container.GetCount(); ++i) {
        if (auto* item = dynamic_cast<T*>(container.GetItemAt(i)); item && index-- == 0) return item;
    }
    return nullptr;
}

}  // namespace

// ---- CListItemUI ----

namespace {
long g_contentsMade = 0;
}  // namespace

void CListItemUI::SetContent(IListItemContent* content) {
    if (content == m_content) return;
    m_content = content;
    m_contentMade = false;
}

void CListItemUI::EnsureContent() {
    if (m_contentMade || m_content == nullptr) return;
    m_contentMade = true;
    ++g_contentsMade;
    // The table's layout drops the content again once the item is well out of view.
    if (CListUI* list = GetOwnerList()) list->NoteContentMade(this);
    if (m_boxPlanned) CreateCheckBox();
    m_content->MakeContent(this);
    // Its controls take their places in the item at once (moved with it from then on).
    LayoutContent();
}

void CListItemUI::ReleaseContent() {
    if (!m_contentMade || m_content == nullptr) return;
    m_contentMade = false;
    m_content->DropContent(this);
    if (m_boxPlanned && m_pCheckBox != nullptr) {
        // The box goes with the content; what it showed stays with the item.
        CCheckBoxUI* box = m_pCheckBox;
        m_boxEnabled = box->IsEnabled();
        m_boxVisible = box->IsVisible();
        m_pCheckBox = nullptr;
        CContainerUI::Remove(box);
    }
}

long CListItemUI::ContentsMadeForTest() { return g_contentsMade; }

void CListItemUI::MakeContentAtPass() {
    if (!m_contentMade && m_content != nullptr) QueueLayout();
}

bool CListItemUI::RunQueuedLayout() {
    // What it holds then waits for the pass as well.
    EnsureContent();
    return false;
}

CListUI* CListItemUI::GetOwnerList() const {
    for (CContainerUI* c = GetParent(); c; c = c->GetParent()) {
        if (auto* list = dynamic_cast<CListUI*>(c)) return list;
    }
    return nullptr;
}

void CListItemUI::Select(bool select) { SetCheck(select, UILIST_STATE_SELECTED); }

void CListItemUI::SetCheck(bool check, UINT flag) {
    const bool wasChecked = IsCheck();
    const bool wasSelected = IsSelected();
    m_state = check ? (m_state | flag) : (m_state & ~flag);
    if ((flag & UILIST_STATE_CHECKED) && m_pCheckBox) m_pCheckBox->Selected(check);
    if (IsCheck() != wasChecked || (wasSelected && !IsSelected())) {
        if (CListUI* list = GetOwnerList()) {
            if (wasSelected && !IsSelected()) list->ItemUnselected();
            if (IsCheck() != wasChecked) list->ItemCheckChanged(this, IsCheck());
        }
    }
}

namespace {

// The item's check box: a click turns the item's check mark and tells the list.
class ItemCheckBox : public CCheckBoxUI, public INotifyUI {
public:
    explicit ItemCheckBox(CListItemUI* item) : m_item(item) { SetINotifyUI(this); }
    bool ProcessNotify(TNotifyUI* notify) override {
        if (notify->nType != UINOTIFY_CLICK || notify->pSender != this) return false;
        m_item->SetCheck(IsSelected());
        if (CListUI* list = m_item->GetOwnerList()) {
            list->SendNotify(UINOTIFY_CHECKCHANGED, 0, reinterpret_cast<LPARAM>(m_item));
        }
        return true;
    }

private:
    CListItemUI* m_item;
};

}  // namespace

namespace {
long g_checkBoxesMade = 0;
}  // namespace

CCheckBoxUI* CListItemUI::CreateCheckBox() {
    if (!m_pCheckBox) {
        ++g_checkBoxesMade;
        m_pCheckBox = new ItemCheckBox(this);
        m_pCheckBox->SetId(L"checkbox");
        m_pCheckBox->Selected(IsCheck());
        if (m_boxPlanned) {
            m_pCheckBox->SetEnabled(m_boxEnabled);
            m_pCheckBox->SetVisible(m_boxVisible);
            PlaceCheckBox(m_pCheckBox);
        }
        AddAt(m_pCheckBox, 0);
    }
    return m_pCheckBox;
}

void CListItemUI::PlanCheckBox(bool enabled) {
    m_boxPlanned = true;
    m_boxEnabled = enabled;
    if (m_pCheckBox != nullptr) {
        m_pCheckBox->SetEnabled(enabled);
        PlaceCheckBox(m_pCheckBox);
    } else if (m_content == nullptr || m_contentMade) {
        CreateCheckBox();
    }
}

bool CListItemUI::IsCheckBoxUsable() const {
    if (m_pCheckBox != nullptr) return m_pCheckBox->IsVisible() && m_pCheckBox->IsEnabled();
    return m_boxPlanned && m_boxVisible && m_boxEnabled;
}

void CListItemUI::EnableCheckBox(bool enable) {
    m_boxEnabled = enable;
    if (m_pCheckBox != nullptr) m_pCheckBox->SetEnabled(enable);
}

long CListItemUI::CheckBoxesMadeForTest() { return g_checkBoxesMade; }

void CListItemUI::OnChildChanged(CControlUI* child, ChildChange change) {
    if (change == ChildChange::Added) return;  // the row is laid out with its list
    if (skarn_detail::IsListItem(child)) {
        if (CListUI* owner = GetOwnerList()) owner->ItemShapeChanged();
        return;
    }
    CContainerUI::OnChildChanged(child, change);
}

void CListItemUI::Resize() {
    CContainerUI* parent = GetParent();
    if (parent == nullptr || (dynamic_cast<CListUI*>(parent) == nullptr && !skarn_detail::IsListItem(parent))) {
        CContainerUI::Resize();
        return;
    }
    const RECT before = GetPos();
    LayoutContent();
    InvalidateMoved(before);
}

bool CListItemUI::Activate() {
    if (!IsShown() || !IsEnabled()) return false;
    CListUI* list = GetOwnerList();
    return list && list->ActivateItem(this);
}

void CListItemUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
    const std::wstring key = skarn_detail::Lower(name);
    long long number = 0;
    if (key == L"maskclick") {
        // Every row of a long table sets it: a number here, not an entry of the table.
        if (skarn_detail::ParseInt(value, number) && number >= 0 && number <= INT32_MAX &&
            std::to_wstring(number) == value) {
            if (CWindowUI* window = GetWindow()) window->CheckThread(this);
            m_maskClick = static_cast<std::int32_t>(number);
            return;
        }
        m_maskClick = -1;  // kept as given, in the table
    }
    CContainerUI::SetAttribute(name, value);
    if (key == L"checkbox" && skarn_detail::ParseBool(value))
        CreateCheckBox();
    else if (key == L"checked")
        SetCheck(skarn_detail::ParseBool(value));
}

bool CListItemUI::GetOwnAttribute(const std::wstring& key, std::wstring& value) const {
    if (key != L"maskclick" || m_maskClick < 0) return false;
    value = std::to_wstring(m_maskClick);
    return true;
}

bool CListItemUI::Remove(CControlUI* control, bool doNotDestroy) {
    if (control == m_pCheckBox) {
        // Taken away by its owner: no box comes back with the content.
        m_pCheckBox = nullptr;
        m_boxPlanned = false;
    }
    return CContainerUI::Remove(control, doNotDestroy);
}

void CListItemUI::RemoveAll() {
    m_pCheckBox = nullptr;
    m_boxPlanned = false;
    CContainerUI::RemoveAll();
}

// ---- CTableItemUI ----

namespace {

void TellTable(CContainerUI* from, CControlUI* changed) {
    if (changed != nullptr && dynamic_cast<CTableItemUI*>(changed) == nullptr) return;
    for (CContainerUI* c = from; c != nullptr; c = c->GetParent()) {
        if (auto* table = dynamic_cast<CTableUI*>(c)) {
            table->ItemTreeChanged();
            return;
        }
        if (dynamic_cast<CTableItemUI*>(c) == nullptr) return;
    }
}

}  // namespace

bool CTableItemUI::AddAt(CControlUI* control, int index) {
    if (!CListItemUI::AddAt(control, index)) return false;
    TellTable(this, control);
    return true;
}

bool CTableItemUI::Remove(CControlUI* control, bool doNotDestroy) {
    const bool item = dynamic_cast<CTableItemUI*>(control) != nullptr;
    if (!CListItemUI::Remove(control, doNotDestroy)) return false;
    if (item) TellTable(this, nullptr);
    return true;
}

void CTableItemUI::RemoveAll() {
    CListItemUI::RemoveAll();
    TellTable(this, nullptr);
}

void CTableItemUI::Expand(bool expand) {
    if (m_expanded == expand) return;
    m_expanded = expand;
    if (CListUI* list = GetOwnerList()) list->ItemShapeChanged();
}

CTableItemUI* CTableItemUI::GetParentItem() const { return dynamic_cast<CTableItemUI*>(GetParent()); }

int CTableItemUI::GetChildItemCount() const { return CountOf<CTableItemUI>(*this); }

CTableItemUI* CTableItemUI::GetChildItem(int index) const { return NthOf<CTableItemUI>(*this, index); }

// ---- CListUI ----

CListUI::CListUI() {
    m_vScroll.SetId(L"vscrollbar");
    m_vScroll.SetParent(this);  // not a child: it reaches its list and window, no more
    m_vScroll.SetVisible(false);
}

int CListUI::GetItemCount() const { return CountOf<CListItemUI>(*this); }

CListItemUI* CListUI::GetListItem(int index) const { return NthOf<CListItemUI>(*this, index); }

int CListUI::GetListItemIndex(const CListItemUI* item) const {
    for (int i = 0, n = GetItemCount(); i < n; ++i) {
        if (GetListItem(i) == item) return i;
    }
    return -1;
}

bool CListUI::SelectItem(int index) {
    CListItemUI* target = GetListItem(index);
    if (!target) return false;
    for (int i = 0, n = GetItemCount(); i < n; ++i) GetListItem(i)->Select(GetListItem(i) == target);
    return true;
}

int CListUI::GetCurSel() const {
    for (int i = 0, n = GetItemCount(); i < n; ++i) {
        if (GetListItem(i)->IsSelected()) return i;
    }
    return -1;
}

void CListUI::SelectItemAll(bool select) {
    for (int i = 0, n = GetItemCount(); i < n; ++i) GetListItem(i)->Select(select);
}

bool CListUI::IsCheckItem(int index, UINT flag) const {
    const CListItemUI* item = GetListItem(index);
    return item && item->IsCheck(flag);
}

bool CListUI::ActivateItem(CListItemUI* item) {
    if (!item || GetListItemIndex(item) < 0) return false;
    return SendNotify(UINOTIFY_ITEMACTIVATE, 0, reinterpret_cast<LPARAM>(item));
}

void CListUI::SetNeedLayout(bool need) {
    m_needLayout = need;
    if (need) QueueLayout();
}

bool CListUI::RunQueuedLayout() {
    if (NeedsLayout()) {
        LayoutContent();
        return true;
    }
    if (!KnowsItemsInView()) return false;
    // Stacked already (the list was laid out outside the pass): only what the view holds
    // is looked at, as only that is painted; an item out of view is laid out when it
    // comes into view. A pass then costs the same at any length of the list.
    std::vector<CControlUI*> shown;
    GetPaintOrder(shown);
    UpdateLayoutOf(shown);
    return true;
}

void CListUI::OnChildChanged(CControlUI* child, ChildChange change) {
    if (child == &m_vScroll) return;  // placed with the items
    if (change == ChildChange::Added)
        SetNeedLayout(true);
    else
        ItemShapeChanged();
}

void CListUI::HoldLayout(bool hold) {
    if (hold) {
        ++m_layoutHolds;
        return;
    }
    if (m_layoutHolds == 0 || --m_layoutHolds > 0 || !NeedsLayout()) return;
    // Only a window on screen is painted: in a hidden one the rows in view get their
    // content now, as after any other layout.
    const CWindowUI* window = GetWindow();
    m_contentAtPass = window != nullptr && window->IsVisible();
    LayoutContent();
    m_contentAtPass = false;
    Invalidate();
}

bool CListUI::Remove(CControlUI* control, bool doNotDestroy) {
    // The view's items may be among those going: it is found again before it is used.
    m_inView.clear();
    m_viewKnown = false;
    SetNeedLayout(true);
    return CContainerUI::Remove(control, doNotDestroy);
}

void CListUI::RemoveAll() {
    m_inView.clear();
    m_viewKnown = false;
    SetNeedLayout(true);
    CContainerUI::RemoveAll();
}

void CListUI::Resize() {
    // The items are stacked by the layout; the scroll range is in pixels.
    CContainerUI::Resize();
}

// ---- CTableUI ----

void CTableUI::Append(CListItemUI* item) const {
    item->m_orderIndex = static_cast<int>(m_order.size());
    m_order.push_back(item);
    if (item->m_inMadeList) m_made.push_back(item);
    if (item->IsCheck()) ++m_checked;
    if (m_rowsValid) {
        const int h = HeightOf(item, m_rowsItemHeight);
        m_rows.top.push_back(m_rows.total);
        m_rows.height.push_back(h);
        m_rows.total += h;
    }
}

void CTableUI::ItemTreeChanged() {
    m_orderValid = false;
    m_rowsValid = false;
    // Items of the view may have gone: the view is found again before it is used.
    SetItemsInView({});
    SetNeedLayout(true);
}

void CTableUI::ItemShapeChanged() {
    m_rowsValid = false;
    SetNeedLayout(true);
}

int CTableUI::HeightOf(const CListItemUI* item, int itemHeight) const {
    // A hidden item, and every item below a hidden or collapsed one, takes no room.
    for (const CControlUI* c = item; c != nullptr && c != this; c = c->GetParent()) {
        if (!c->IsVisible()) return 0;
        if (c == item) continue;
        if (const auto* parent = dynamic_cast<const CTableItemUI*>(c); parent != nullptr && !parent->IsExpanded()) {
            return 0;
        }
    }
    const int bottom = item->GetInitPos().bottom;
    return bottom > 0 ? bottom : itemHeight;
}

const CTableUI::Rows& CTableUI::LayoutRows(int itemHeight) const {
    // By place, holes included: the order is not closed up for the layout.
    EnsureOrderBuilt();
    if (!m_rowsValid || m_rowsItemHeight != itemHeight) {
        m_rows.top.clear();
        m_rows.height.clear();
        m_rows.total = 0;
        m_rows.top.reserve(m_order.size());
        m_rows.height.reserve(m_order.size());
        for (const CListItemUI* item : m_order) {
            const int h = item != nullptr ? HeightOf(item, itemHeight) : 0;
            m_rows.top.push_back(m_rows.total);
            m_rows.height.push_back(h);
            m_rows.total += h;
        }
        m_rowsItemHeight = itemHeight;
        m_rowsValid = true;
        m_rowsStaleFrom = SIZE_MAX;
    } else if (m_rowsStaleFrom < m_rows.top.size()) {
        // Items taken out since: the tops below the first of them move up.
        const std::size_t from = m_rowsStaleFrom;
        int top = from == 0 ? 0 : m_rows.top[from - 1] + m_rows.height[from - 1];
        for (std::size_t i = from; i < m_rows.top.size(); ++i) {
            m_rows.top[i] = top;
            top += m_rows.height[i];
        }
        m_rowsStaleFrom = SIZE_MAX;
    }
    return m_rows;
}

void CTableUI::EnsureOrderBuilt() const {
    if (m_orderValid) return;
    std::vector<CListItemUI*> items;
    Flatten(this, items);
    m_order.clear();
    m_orderHoles = 0;
    // Made items are listed again as the order meets them: one that left the table (and
    // may be gone) is not followed.
    m_made.clear();
    m_checked = 0;
    m_rowsValid = false;
    m_selectedHead = 0;
    for (CListItemUI* item : items) Append(item);
    m_orderValid = true;
    ++m_orderRebuilds;
}

void CTableUI::EnsureOrder() const {
    EnsureOrderBuilt();
    if (m_orderHoles == 0) return;
    // The places of the items taken out since are closed in one pass.
    std::size_t head = 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_order.size(); ++i) {
        if (m_order[i] == nullptr) continue;
        if (i < m_selectedHead) ++head;
        m_order[i]->m_orderIndex = static_cast<std::int32_t>(kept);
        m_order[kept++] = m_order[i];
    }
    m_order.resize(kept);
    m_selectedHead = head;
    m_orderHoles = 0;
    m_rowsValid = false;
}

bool CTableUI::Holds(const CListItemUI* item) const {
    EnsureOrderBuilt();
    return IndexInOrder(item) >= 0;
}

int CTableUI::GetItemCount() const {
    EnsureOrder();
    return static_cast<int>(m_order.size());
}

CListItemUI* CTableUI::GetListItem(int index) const {
    EnsureOrder();
    return index >= 0 && index < static_cast<int>(m_order.size()) ? m_order[static_cast<std::size_t>(index)] : nullptr;
}

int CTableUI::IndexOfItem(const CListItemUI* item) const {
    EnsureOrder();
    return IndexInOrder(item);
}

int CTableUI::IndexInOrder(const CListItemUI* item) const {
    if (item == nullptr || item->m_orderIndex < 0) return -1;
    const auto kept = static_cast<std::size_t>(item->m_orderIndex);
    return kept < m_order.size() && m_order[kept] == item ? item->m_orderIndex : -1;
}

void CTableUI::NoteContentMade(CListItemUI* item) const {
    if (item->m_inMadeList) return;
    item->m_inMadeList = true;
    m_made.push_back(item);
}

void CTableUI::SiftMadeItems(const std::function<bool(const CListItemUI*, std::size_t)>& keep) {
    EnsureOrderBuilt();  // places, as LayoutRows gives them
    std::vector<CListItemUI*> kept;
    for (CListItemUI* item : m_made) {
        const int index = IndexInOrder(item);
        if (index >= 0 && item->HasContent() && keep(item, static_cast<std::size_t>(index))) {
            kept.push_back(item);
            continue;
        }
        item->m_inMadeList = false;
        item->ReleaseContent();
    }
    m_made = std::move(kept);
}

int CTableUI::GetCheckedItemCount() const {
    EnsureOrder();
    return m_checked;
}

void CTableUI::ItemCheckChanged(const CListItemUI* item, bool checked) {
    if (m_orderValid && IndexInOrder(item) >= 0) m_checked += checked ? 1 : -1;
    if (m_checkObserver) m_checkObserver(item);
}

void CTableUI::SelectItemAll(bool select) {
    if (!select) {
        CListUI::SelectItemAll(false);
        m_selectedHead = 0;
        return;
    }
    EnsureOrder();
    for (std::size_t i = m_selectedHead; i < m_order.size(); ++i) {
        m_order[i]->Select(true);
        ++m_selectVisits;
    }
    m_selectedHead = m_order.size();
}

bool CTableUI::AddAt(CControlUI* control, int index) {
    if (!CListUI::AddAt(control, index)) return false;
    const bool item = dynamic_cast<CTableItemUI*>(control) != nullptr;
    if (!item) ++m_otherChildren;
    if (!m_appending && item) ItemTreeChanged();
    return true;
}

bool CTableUI::Remove(CControlUI* control, bool doNotDestroy) {
    auto* item = dynamic_cast<CTableItemUI*>(control);
    // A top-level item without child items leaves the display order in place (the rows
    // below it move up), so that taking rows out one by one does not walk the whole
    // tree again each time.
    const int index = item != nullptr && m_orderValid && item->GetParent() == this && item->GetChildItemCount() == 0
                          ? IndexInOrder(item)
                          : -1;
    const bool checked = item != nullptr && item->IsCheck();
    if (!CListUI::Remove(control, doNotDestroy)) return false;
    if (item == nullptr) {
        --m_otherChildren;
    } else if (index < 0) {
        ItemTreeChanged();
    } else {
        TakeOutOfOrder(item, static_cast<std::size_t>(index), checked);
    }
    return true;
}

void CTableUI::TakeOutOfOrder(const CListItemUI* item, std::size_t index, bool checked) {
    // Its place becomes a hole, closed with the others when the order is next read by
    // index (nothing moves now, so taking rows out one by one stays linear).
    const int h = m_rowsValid && index < m_rows.height.size() ? m_rows.height[index] : 0;
    if (index + 1 == m_order.size()) {
        m_order.pop_back();
        if (m_selectedHead > m_order.size()) m_selectedHead = m_order.size();
        if (m_rowsValid) {
            m_rows.top.pop_back();
            m_rows.height.pop_back();
        }
    } else {
        m_order[index] = nullptr;
        ++m_orderHoles;
        if (m_rowsValid) {
            m_rows.height[index] = 0;
            m_rowsStaleFrom = std::min(m_rowsStaleFrom, index + 1);
        }
    }
    m_rows.total -= h;
    if (checked) --m_checked;
    std::erase(m_made, item);
    SetItemsInView({});
    SetNeedLayout(true);
}

void CTableUI::RemoveAll() {
    CListUI::RemoveAll();
    m_otherChildren = 0;
    ItemTreeChanged();
}

CTableItemUI* CTableUI::InsertItem(CTableItemUI* item, CTableItemUI* parent, CTableItemUI* insertAfter) {
    if (!item || item->GetParent()) return nullptr;
    CContainerUI* under = this;
    if (parent != TI_ROOT && parent != nullptr) {
        if (parent == TI_FIRST || parent == TI_LAST) return nullptr;
        if (!Holds(parent)) return nullptr;
        under = parent;
    }
    int index = under->GetCount();
    if (insertAfter == TI_FIRST) {
        index = 0;
        // A first child goes before the other child items, after the item's own controls.
        for (int i = 0; i < under->GetCount(); ++i) {
            if (dynamic_cast<CTableItemUI*>(under->GetItemAt(i))) {
                index = i;
                break;
            }
            index = i + 1;
        }
    } else if (insertAfter != TI_LAST && insertAfter != nullptr) {
        const int at = under->GetItemIndex(insertAfter);
        if (at < 0) return nullptr;
        index = at + 1;
    }
    // A top-level item without child items added last extends the display order in
    // place; anything else has it rebuilt when next asked.
    const bool append = under == this && index == GetCount() && item->GetChildItemCount() == 0 && m_orderValid;
    m_appending = append;
    const bool added = under->AddAt(item, index);
    m_appending = false;
    if (!added) return nullptr;
    if (append) Append(item);
    return item;
}

bool CTableUI::RemoveItem(CTableItemUI* item) {
    if (!item || !item->GetParent()) return false;
    if (!Holds(item)) return false;
    return item->GetParent()->Remove(item);
}

void CTableUI::RemoveAllItems() {
    for (int i = GetCount() - 1; i >= 0; --i) {
        if (auto* item = dynamic_cast<CTableItemUI*>(GetItemAt(i))) Remove(item);
    }
}
