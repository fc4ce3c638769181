// Lists and tables. A list holds list items (containers of controls, one per row); a
// table is a list whose items are a tree: an item may hold child items (group headers).
// Items carry state flags: selected (1), hot (2) and the check mark (4).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "skarn/CControlUI.h"

class CListUI;
class CTableUI;
class CListItemUI;

// The controls inside a table item, made only while the item is in view. A table asks
// for the content of the items its view shows (and a few rows around them) when it lays
// them out, and drops the content of items that scrolled well away, so a long table holds
// controls only for what can be seen; the item itself (its check mark, id and user data)
// stays. Whoever sets the content keeps what the controls show and puts it back.
class IListItemContent {
public:
    virtual ~IListItemContent() = default;
    virtual void MakeContent(CListItemUI* item) = 0;
    virtual void DropContent(CListItemUI* item) = 0;
};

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

    // The item's check box (a child with the id "checkbox"), null while none is made; a
    // click on it toggles the item's check mark and the list notifies 22.
    CCheckBoxUI* GetCheckBox() const { return m_pCheckBox; }
    // Makes the check box now (also one planned to come with the content).
    CCheckBoxUI* CreateCheckBox();
    // Gives the item a check box that is made with the item's content and goes with it
    // (an item without a content maker gets it at once), so a long table holds no check
    // box controls for the rows out of view; the check mark is the item's state flag.
    void PlanCheckBox(bool enabled);
    // Whether the item has a check box, made or planned.
    bool HasCheckBox() const { return m_pCheckBox != nullptr || m_boxPlanned; }
    // Whether that check box is visible and enabled (answered without making it).
    bool IsCheckBoxUsable() const;
    // Enables or disables the check box, made or planned.
    void EnableCheckBox(bool enable);
    // Tests: how many item check boxes were made in this process.
    static long CheckBoxesMadeForTest();

    void ReCalcRect() { Resize(); }

    // The maker of the item's content (not owned; null: the item holds its controls).
    void SetContent(IListItemContent* content);
    IListItemContent* GetContent() const { return m_content; }
    bool HasContent() const { return m_contentMade; }
    // Makes the content now when it is not there (also for an item out of view).
    void EnsureContent();
    void ReleaseContent();
    // Tests: how many times item contents were made in this process.
    static long ContentsMadeForTest();
    // Has the content made by the next layout pass (before the item is painted or hit)
    // rather than now.
    void MakeContentAtPass();

    // Activation (double click): the list notifies 4 with the item in lParam.
    bool Activate() override;
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    bool Remove(CControlUI* control, bool doNotDestroy = false) override;
    void RemoveAll() override;

    // The row's hot or selected background and its line, under its own look.
    void PaintContent(cairo_t* cr, const RECT& rc) override;
    // Child items are painted by the list (in its view), not inside their parent item.
    void GetPaintOrder(std::vector<CControlUI*>& order) const override;
    // Inside a list the first children fill the list's columns (see UIInitPos).
    void LayoutContent() override;
    void RelayoutChild(CControlUI* child) override;
    // Stacked by its list: placed again, the item only lays out what it holds.
    void Resize() override;
    // A child item shown or hidden changes the list's rows; nothing is placed while the
    // item is being filled.
    void OnChildChanged(CControlUI* child, ChildChange change) override;
    // Whether the list shows the item's child items under it (a table: while expanded).
    virtual bool ShowsChildItems() const { return true; }

protected:
    // The layout pass makes the content that was left for it (MakeContentAtPass).
    bool RunQueuedLayout() override;
    // Gives a check box made from the plan its place; nothing here.
    virtual void PlaceCheckBox(CCheckBoxUI* /*box*/) {}
    // "maskclick" is kept as a number of the item, not in the attribute table.
    bool GetOwnAttribute(const std::wstring& key, std::wstring& value) const override;

private:
    friend class CTableUI;  // keeps the item's place in its display order

    UINT m_state = 0;
    std::int32_t m_maskClick = -1;  // -1: not set
    CCheckBoxUI* m_pCheckBox = nullptr;
    IListItemContent* m_content = nullptr;
    std::int32_t m_orderIndex = -1;  // its place in its table's display order (checked there)
    bool m_contentMade : 1 = false;
    bool m_inMadeList : 1 = false;  // among the table's items with content
    bool m_boxPlanned : 1 = false;  // the box comes and goes with the content
    bool m_boxEnabled : 1 = true;   // the planned box's states while it is not made
    bool m_boxVisible : 1 = true;
};

class CTableItemUI : public CListItemUI {
public:
    std::wstring GetClass() const override { return L"TableItem"; }
    CTableItemUI* GetParentItem() const;
    int GetChildItemCount() const;
    CTableItemUI* GetChildItem(int index) const;
    void Expand(bool expand);
    bool IsExpanded() const { return m_expanded; }
    bool ShowsChildItems() const override { return m_expanded; }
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
    virtual int GetListItemIndex(const CListItemUI* item) const;

    bool SelectItem(int index);
    int GetCurSel() const;
    virtual void SelectItemAll(bool select);
    bool IsCheckItem(int index, UINT flag) const;
    // Notifies 4 (item activation) with the item in lParam.
    bool ActivateItem(CListItemUI* item);
    // Notifies 3 (context request) from the list.
    bool ContextMenu(WPARAM wParam = 0, LPARAM lParam = 0) { return SendNotify(UINOTIFY_CONTEXTMENU, wParam, lParam); }

    CScrollbarUI* GetVerticalScrollBar() { return &m_vScroll; }
    void Resize() override;
    // Items were shown or hidden since the last layout: the list stacks them again at the
    // next layout pass (before it is painted or hit).
    void SetNeedLayout(bool need);
    bool NeedsLayout() const { return m_needLayout; }
    // While held (a batch of changes), the list is laid out once, when the last hold is
    // released, instead of after every change; a scroll to the end asked for meanwhile
    // is done then.
    void HoldLayout(bool hold);
    bool IsLayoutHeld() const { return m_layoutHolds > 0; }
    void ScrollToEndOnLayout(bool toEnd) { m_toEnd = toEnd; }
    // True while the layout at the end of a hold runs in a window on screen: the items it
    // brings into view get their content at the next layout pass (before the paint), so
    // items that a following batch moves out of view again before anything is painted
    // never get it.
    bool ContentWaitsForPass() const { return m_contentAtPass; }
    bool TakeScrollToEnd() {
        const bool toEnd = m_toEnd;
        m_toEnd = false;
        return toEnd;
    }
    // An item was shown, hidden, expanded or collapsed: the rows take other places.
    virtual void ItemShapeChanged() { SetNeedLayout(true); }
    // What the items tell their list besides: one lost its selection, one's check mark
    // turned, one made its content (a table keeps counts and lists of these).
    virtual void ItemUnselected() {}
    virtual void ItemCheckChanged(const CListItemUI* /*item*/, bool /*checked*/) {}
    virtual void NoteContentMade(CListItemUI* /*item*/) const {}
    bool Remove(CControlUI* control, bool doNotDestroy = false) override;
    void RemoveAll() override;

    // Stacks the items from the scroll position, with a scroll bar when they are taller
    // than the list.
    void LayoutContent() override;
    // The other children, then the items of the view (when the list knows them).
    void GetPaintOrder(std::vector<CControlUI*>& order) const override;
    // The scroll bar's thumb, over the items.
    void PaintOverlay(cairo_t* cr, const RECT& rc) override;
    // Items added, shown or hidden: the rows are stacked again at the next layout pass.
    void OnChildChanged(CControlUI* child, ChildChange change) override;

    // The items the last layout placed in the view and around it, in display order; only
    // these are painted and hit. False: the list places, paints and hits all its items.
    bool KnowsItemsInView() const { return m_viewKnown; }
    // True when every child is an item (the painter and hit test then look at none but
    // the items in view).
    virtual bool HoldsOnlyItems() const { return false; }
    const std::vector<CListItemUI*>& ItemsInView() const { return m_inView; }
    void SetItemsInView(std::vector<CListItemUI*> items) {
        m_inView = std::move(items);
        m_viewKnown = true;
    }

protected:
    bool RunQueuedLayout() override;

private:
    CScrollbarUI m_vScroll;
    bool m_needLayout = false;
    bool m_viewKnown = false;
    std::vector<CListItemUI*> m_inView;
    int m_layoutHolds = 0;
    bool m_toEnd = false;
    bool m_contentAtPass = false;
};

// Positions of CTableUI::InsertItem, as tree-view insertion does it.
inline CTableItemUI* const TI_ROOT = reinterpret_cast<CTableItemUI*>(static_cast<std::intptr_t>(-0x10000));
inline CTableItemUI* const TI_FIRST = reinterpret_cast<CTableItemUI*>(static_cast<std::intptr_t>(-0x0FFFF));
inline CTableItemUI* const TI_LAST = reinterpret_cast<CTableItemUI*>(static_cast<std::intptr_t>(-0x0FFFE));

class CTableUI : public CListUI {
public:
    std::wstring GetClass() const override { return L"Table"; }
    // The display order is kept between changes of the item tree: a row appended at the
    // end extends it in place, and rows taken out leave holes closed in one pass when it
    // is next read by index.
    int GetItemCount() const override;
    CListItemUI* GetListItem(int index) const override;
    // The display index of an item of the table, or -1 (O(1)).
    int IndexOfItem(const CListItemUI* item) const;
    int GetListItemIndex(const CListItemUI* item) const override { return IndexOfItem(item); }
    // How many items carry the check mark (O(1)).
    int GetCheckedItemCount() const;
    bool AddAt(CControlUI* control, int index) override;
    bool Remove(CControlUI* control, bool doNotDestroy = false) override;
    void RemoveAll() override;
    // Called by the items: the item tree below changed / an item's check mark turned.
    void ItemTreeChanged();
    void ItemShapeChanged() override;
    bool HoldsOnlyItems() const override { return m_otherChildren == 0; }
    void ItemCheckChanged(const CListItemUI* item, bool checked) override;
    // Places only the items in its view and a margin around it (found from the rows'
    // kept tops, so the cost does not grow with the table), makes their content, and
    // drops the content of items that went twice the margin away.
    void LayoutContent() override;
    // Told whenever an item of the table gains or loses its check mark.
    void SetCheckObserver(std::function<void(const CListItemUI*)> observer) { m_checkObserver = std::move(observer); }
    // Selects (or unselects) every item. The table keeps how many items at the head of
    // its display order are known to be selected since the last call: selecting all
    // again after rows were appended selects only those (any item unselected, or the
    // order rebuilt, forgets it).
    void SelectItemAll(bool select) override;
    // An item of the table lost its selection.
    void ItemUnselected() override { m_selectedHead = 0; }
    // Tests: items SelectItemAll(true) has selected so far.
    long SelectVisitsForTest() const { return m_selectVisits; }
    // Tests: how many times the display order was rebuilt by walking the whole tree, and
    // how many items layouts have placed so far.
    int OrderRebuildsForTest() const { return m_orderRebuilds; }
    long ItemsPlacedForTest() const { return m_placed; }
    void CountPlaced(long items) { m_placed += items; }
    // Inserts item (ownership passes) under parent (TI_ROOT: top level) as its first
    // child (TI_FIRST), last child (TI_LAST) or after a sibling. Null when refused.
    CTableItemUI* InsertItem(CTableItemUI* item, CTableItemUI* parent = TI_ROOT, CTableItemUI* insertAfter = TI_LAST);
    // Removes and destroys an item with its child items.
    bool RemoveItem(CTableItemUI* item);
    void RemoveAllItems();

    // The layout's view of the display order, by place (ItemAtPlace): each item's top (in
    // pixels from the first item) and height (0 when it or an item above it in the tree is
    // hidden or collapsed, and for the hole an item taken out leaves), kept between
    // changes, extended in place by an appended item and brought up to date after items
    // were taken out with one pass over the tops.
    struct Rows {
        std::vector<int> top;
        std::vector<int> height;
        int total = 0;
    };
    const Rows& LayoutRows(int itemHeight) const;
    // The item at a place of the order as LayoutRows gives it; null for a hole.
    CListItemUI* ItemAtPlace(std::size_t place) const { return place < m_order.size() ? m_order[place] : nullptr; }
    // The items whose content was made, which the layout drops again once they are far
    // from the view. Only items of the table are listed: the list is sifted when the
    // display order is built again after items left.
    void NoteContentMade(CListItemUI* item) const override;
    // Keeps the made items for which keep(item, display index) holds; the others' content
    // is dropped.
    void SiftMadeItems(const std::function<bool(const CListItemUI*, std::size_t)>& keep);

private:
    int HeightOf(const CListItemUI* item, int itemHeight) const;
    // The display order built (it may hold holes where items were taken out).
    void EnsureOrderBuilt() const;
    // The display order built and without holes (indexes are display indexes).
    void EnsureOrder() const;
    // Whether the item is in the table's display order (no holes closed for it).
    bool Holds(const CListItemUI* item) const;
    // The item's place in the order as it stands (no rebuild), or -1.
    int IndexInOrder(const CListItemUI* item) const;
    void Append(CListItemUI* item) const;
    // Takes a removed top-level item out of the order, its row out of the rows.
    void TakeOutOfOrder(const CListItemUI* item, std::size_t index, bool checked);
    mutable std::vector<CListItemUI*> m_order;  // null: a hole where an item was taken out
    mutable std::size_t m_orderHoles = 0;
    mutable int m_checked = 0;
    mutable bool m_orderValid = false;
    mutable int m_orderRebuilds = 0;
    bool m_appending = false;
    mutable Rows m_rows;
    mutable bool m_rowsValid = false;
    mutable std::size_t m_rowsStaleFrom = SIZE_MAX;  // tops from here on wait for a pass
    mutable int m_rowsItemHeight = 0;
    mutable std::vector<CListItemUI*> m_made;
    int m_otherChildren = 0;  // children that are not table items
    long m_placed = 0;
    std::function<void(const CListItemUI*)> m_checkObserver;
    mutable std::size_t m_selectedHead = 0;  // items at the head of the order known selected
    long m_selectVisits = 0;
};
