// Lists and tables. A list holds list items (containers of controls, one per row); a
// table is a list whose items are a tree: an item may hold child items (group headers).
// Items carry state flags: selected (1), hot (2) and the check mark (4).
#pragma once
#include <unordered_map>
#include <vector>

#include "skarn/CControlUI.h"

class CListUI;
class CTableUI;

enum : UINT {
    UILIST_STATE_SELECTED = 1,
    UILIST_STATE_HOT = 2,
    UILIST_STATE_CHECKED = 4,
};

class CListItemUI : public CContainerUI {
public:
    std::wstring GetClass() const override { return L"ListItem"; }
    // The list the item is in (walks up the tree).
    CListUI* GetOwnerList() const;

    bool IsSelected() const { return (m_state & UILIST_STATE_SELECTED) != 0; }
    void Select(bool select);
    // Sets or clears state flag(s) (the check mark is 4).
    void SetCheck(bool check, UINT flag = UILIST_STATE_CHECKED);
    bool IsCheck(UINT flag = UILIST_STATE_CHECKED) const { return (m_state & flag) == flag && flag != 0; }
    UINT GetState() const { return m_state; }

    // The item's check box (a child with the id "checkbox"), made on demand; a click on it
    // toggles the item's check mark and the list notifies 22.
    CCheckBoxUI* GetCheckBox() const { return m_pCheckBox; }
    CCheckBoxUI* CreateCheckBox();

    void ReCalcRect() { Resize(); }
    // Activation (double click): the list notifies 4 with the item in lParam.
    bool Activate() override;
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    bool Remove(CControlUI* control, bool doNotDestroy = false) override;
    void RemoveAll() override;

private:
    UINT m_state = 0;
    CCheckBoxUI* m_pCheckBox = nullptr;
};

class CTableItemUI : public CListItemUI {
public:
    std::wstring GetClass() const override { return L"TableItem"; }
    CTableItemUI* GetParentItem() const;
    int GetChildItemCount() const;
    CTableItemUI* GetChildItem(int index) const;
    void Expand(bool expand) { m_expanded = expand; }
    bool IsExpanded() const { return m_expanded; }
    // Child items added or removed here change the table's display order.
    bool AddAt(CControlUI* control, int index) override;
    bool Remove(CControlUI* control, bool doNotDestroy = false) override;
    void RemoveAll() override;

private:
    bool m_expanded = true;
};

class CListUI : public CContainerUI {
public:
    CListUI();
    std::wstring GetClass() const override { return L"List"; }

    // Items in display order (for a table: the tree walked depth first).
    virtual int GetItemCount() const;
    virtual CListItemUI* GetListItem(int index) const;
    int GetListItemIndex(const CListItemUI* item) const;

    bool SelectItem(int index);
    int GetCurSel() const;
    void SelectItemAll(bool select);
    bool IsCheckItem(int index, UINT flag) const;
    // Notifies 4 (item activation) with the item in lParam.
    bool ActivateItem(CListItemUI* item);
    // Notifies 3 (context request) from the list.
    bool ContextMenu(WPARAM wParam = 0, LPARAM lParam = 0) { return SendNotify(UINOTIFY_CONTEXTMENU, wParam, lParam); }

    CScrollbarUI* GetVerticalScrollBar() { return &m_vScroll; }
    void Resize() override;

private:
    CScrollbarUI m_vScroll;
};

// Positions of CTableUI::InsertItem, as tree-view insertion does it.
inline CTableItemUI* const TI_ROOT = reinterpret_cast<CTableItemUI*>(static_cast<std::intptr_t>(-0x10000));
inline CTableItemUI* const TI_FIRST = reinterpret_cast<CTableItemUI*>(static_cast<std::intptr_t>(-0x0FFFF));
inline CTableItemUI* const TI_LAST = reinterpret_cast<CTableItemUI*>(static_cast<std::intptr_t>(-0x0FFFE));

class CTableUI : public CListUI {
public:
    std::wstring GetClass() const override { return L"Table"; }
    // O(1): the display order is kept between changes of the item tree, and a row
    // appended at the end extends it in place.
    int GetItemCount() const override;
    CListItemUI* GetListItem(int index) const override;
    // The display index of an item of the table, or -1 (O(1)).
    int IndexOfItem(const CListItemUI* item) const;
    // How many items carry the check mark (O(1)).
    int GetCheckedItemCount() const;
    bool AddAt(CControlUI* control, int index) override;
    bool Remove(CControlUI* control, bool doNotDestroy = false) override;
    void RemoveAll() override;
    // Called by the items: the item tree below changed / an item's check mark turned.
    void ItemTreeChanged() { m_orderValid = false; }
    void ItemCheckChanged(const CListItemUI* item, bool checked);
    // Tests: how many times the display order was rebuilt by walking the whole tree.
    int OrderRebuildsForTest() const { return m_orderRebuilds; }
    // Inserts item (ownership passes) under parent (TI_ROOT: top level) as its first
    // child (TI_FIRST), last child (TI_LAST) or after a sibling. Null when refused.
    CTableItemUI* InsertItem(CTableItemUI* item, CTableItemUI* parent = TI_ROOT, CTableItemUI* insertAfter = TI_LAST);
    // Removes and destroys an item with its child items.
    bool RemoveItem(CTableItemUI* item);
    void RemoveAllItems();

private:
    void EnsureOrder() const;
    void Append(CListItemUI* item) const;
    mutable std::vector<CListItemUI*> m_order;
    mutable std::unordered_map<const CListItemUI*, int> m_indexOf;
    mutable int m_checked = 0;
    mutable bool m_orderValid = false;
    mutable int m_orderRebuilds = 0;
    bool m_appending = false;
};
