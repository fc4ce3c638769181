#include "skarn/CListUI.h"

#include <algorithm>

#include "Resources.h"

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

CListUI* CListItemUI::GetOwnerList() const {
    for (CContainerUI* c = GetParent(); c; c = c->GetParent()) {
        if (auto* list = dynamic_cast<CListUI*>(c)) return list;
    }
    return nullptr;
}

void CListItemUI::Select(bool select) { SetCheck(select, UILIST_STATE_SELECTED); }

void CListItemUI::SetCheck(bool check, UINT flag) {
    m_state = check ? (m_state | flag) : (m_state & ~flag);
    if ((flag & UILIST_STATE_CHECKED) && m_pCheckBox) m_pCheckBox->Selected(check);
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

CCheckBoxUI* CListItemUI::CreateCheckBox() {
    if (!m_pCheckBox) {
        m_pCheckBox = new ItemCheckBox(this);
        m_pCheckBox->SetId(L"checkbox");
        m_pCheckBox->Selected(IsCheck());
        AddAt(m_pCheckBox, 0);
    }
    return m_pCheckBox;
}

bool CListItemUI::Activate() {
    if (!IsShown() || !IsEnabled()) return false;
    CListUI* list = GetOwnerList();
    return list && list->ActivateItem(this);
}

void CListItemUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
    CContainerUI::SetAttribute(name, value);
    const std::wstring key = skarn_detail::Lower(name);
    if (key == L"checkbox" && skarn_detail::ParseBool(value)) CreateCheckBox();
    else if (key == L"checked") SetCheck(skarn_detail::ParseBool(value));
}

bool CListItemUI::Remove(CControlUI* control, bool doNotDestroy) {
    if (control == m_pCheckBox) m_pCheckBox = nullptr;
    return CContainerUI::Remove(control, doNotDestroy);
}

void CListItemUI::RemoveAll() {
    m_pCheckBox = nullptr;
    CContainerUI::RemoveAll();
}

// ---- CTableItemUI ----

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

void CListUI::Resize() {
    // The items are stacked by the layout; the scroll range is in pixels.
    CContainerUI::Resize();
}

// ---- CTableUI ----

int CTableUI::GetItemCount() const {
    std::vector<CListItemUI*> items;
    Flatten(this, items);
    return static_cast<int>(items.size());
}

CListItemUI* CTableUI::GetListItem(int index) const {
    std::vector<CListItemUI*> items;
    Flatten(this, items);
    return index >= 0 && index < static_cast<int>(items.size()) ? items[static_cast<std::size_t>(index)] : nullptr;
}

CTableItemUI* CTableUI::InsertItem(CTableItemUI* item, CTableItemUI* parent, CTableItemUI* insertAfter) {
    if (!item || item->GetParent()) return nullptr;
    CContainerUI* under = this;
    if (parent != TI_ROOT && parent != nullptr) {
        if (parent == TI_FIRST || parent == TI_LAST) return nullptr;
        std::vector<CListItemUI*> items;
        Flatten(this, items);
        if (std::find(items.begin(), items.end(), parent) == items.end()) return nullptr;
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
    return under->AddAt(item, index) ? item : nullptr;
}

bool CTableUI::RemoveItem(CTableItemUI* item) {
    if (!item || !item->GetParent()) return false;
    std::vector<CListItemUI*> items;
    Flatten(this, items);
    if (std::find(items.begin(), items.end(), item) == items.end()) return false;
    return item->GetParent()->Remove(item);
}

void CTableUI::RemoveAllItems() {
    for (int i = GetCount() - 1; i >= 0; --i) {
        if (auto* item = dynamic_cast<CTableItemUI*>(GetItemAt(i))) Remove(item);
    }
}
