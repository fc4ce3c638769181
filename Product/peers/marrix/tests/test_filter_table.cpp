// The task table's device filter and the simple table item's check box.
#include <gtest/gtest.h>

#include "marrix/CommonListEmptyTip.h"
#include "marrix/FilterTable.h"

namespace {

CSimpleTableItemUI* AddItem(CFilterTableUI& table, const std::wstring& data) {
    auto* item = new CSimpleTableItemUI(false, false);
    table.InsertItem(item);
    item->SetFilterData(data);
    return item;
}

TEST(FilterTable, KeyHidesItemsOfOtherDevicesOnly) {
    CFilterTableUI table;
    CSimpleTableItemUI* a = AddItem(table, L"DevA");
    CSimpleTableItemUI* b = AddItem(table, L"DevB");
    CSimpleTableItemUI* none = AddItem(table, L"");
    for (auto* item : {a, b, none}) EXPECT_FALSE(item->IsFilter());

    table.SetFilterKey(L"deva");  // ignoring case
    EXPECT_FALSE(a->IsFilter());
    EXPECT_TRUE(b->IsFilter());
    EXPECT_FALSE(b->IsVisible());
    EXPECT_FALSE(none->IsFilter());  // bound to no device: always shown

    // New data is judged at once; an empty key shows everything again.
    a->SetFilterData(L"DevC");
    EXPECT_TRUE(a->IsFilter());
    EXPECT_FALSE(a->IsVisible());
    table.SetFilterKey(L"");
    for (auto* item : {a, b, none}) {
        EXPECT_FALSE(item->IsFilter());
        EXPECT_TRUE(item->IsVisible());
    }

    // The data is kept whole, a NUL inside it too.
    const std::wstring withNul(L"DevA\0x", 6);
    a->SetFilterData(withNul);
    EXPECT_EQ(a->GetFilterData(), withNul);
    table.SetFilterKey(L"DevA");
    EXPECT_TRUE(a->IsFilter());
    table.SetFilterKey(withNul);
    EXPECT_FALSE(a->IsFilter());

    // Outside a filter table nothing is filtered.
    CSimpleTableItemUI loose(false, false);
    loose.SetFilterData(L"X");
    EXPECT_FALSE(loose.IsFilter());
}

TEST(FilterTable, CheckBoxIsPlacedAndFollowsCheckable) {
    CSimpleTableItemUI item(false, false);
    item.SetCheckable(false);
    item.SetCheckBoxPos(11, -1, 12, 12, 9);
    ASSERT_NE(item.GetCheckBox(), nullptr);
    EXPECT_EQ(item.GetCheckBox()->GetInitPos().left, 11);
    EXPECT_EQ(item.GetCheckBox()->GetInitPos().anchor, 9);
    EXPECT_FALSE(item.GetCheckBox()->IsEnabled());
    item.SetCheckable(true);
    EXPECT_TRUE(item.GetCheckBox()->IsEnabled());
}

// Content made and dropped on request, as a table does for the rows in and out of view.
class CountingContent : public IListItemContent {
public:
    void MakeContent(CListItemUI* item) override { item->Add(new CLabelUI()); }
    void DropContent(CListItemUI* item) override {
        for (int i = item->GetCount() - 1; i >= 0; --i) {
            if (item->GetItemAt(i) != item->GetCheckBox()) item->Remove(item->GetItemAt(i));
        }
    }
};

TEST(FilterTable, CheckBoxOfAnItemWithContentComesAndGoesWithIt) {
    CountingContent content;
    CSimpleTableItemUI item(false, false);
    item.SetContent(&content);
    item.SetCheckBoxPos(11, -1, 12, 12, 9);
    EXPECT_EQ(item.GetCheckBox(), nullptr);
    EXPECT_TRUE(item.HasCheckBox());
    EXPECT_TRUE(item.IsCheckBoxUsable());
    item.SetCheck(true);

    item.EnsureContent();
    ASSERT_NE(item.GetCheckBox(), nullptr);
    EXPECT_EQ(item.GetItemAt(0), item.GetCheckBox());
    EXPECT_EQ(item.GetCheckBox()->GetInitPos().left, 11);
    EXPECT_EQ(item.GetCheckBox()->GetInitPos().top, -1);
    EXPECT_EQ(item.GetCheckBox()->GetInitPos().anchor, 9);
    EXPECT_TRUE(item.GetCheckBox()->IsSelected());

    // Dropped with the content; what it showed stays with the item.
    item.ReleaseContent();
    EXPECT_EQ(item.GetCheckBox(), nullptr);
    EXPECT_EQ(item.GetCount(), 0);
    EXPECT_TRUE(item.IsCheck());
    item.SetCheckable(false);
    EXPECT_FALSE(item.IsCheckBoxUsable());
    item.EnsureContent();
    ASSERT_NE(item.GetCheckBox(), nullptr);
    EXPECT_FALSE(item.GetCheckBox()->IsEnabled());
    EXPECT_TRUE(item.GetCheckBox()->IsSelected());

    // A box its owner takes away does not come back with the content.
    item.Remove(item.GetCheckBox());
    item.ReleaseContent();
    item.EnsureContent();
    EXPECT_EQ(item.GetCheckBox(), nullptr);
    EXPECT_FALSE(item.HasCheckBox());
    item.ReleaseContent();

    // Every row sets maskclick: kept as a number, read back as the text it was.
    item.SetAttribute(L"MaskClick", L"2");
    EXPECT_EQ(item.GetAttribute(L"maskclick"), L"2");
    EXPECT_TRUE(item.HasAttribute(L"maskclick"));
    item.SetAttribute(L"maskclick", L"any");
    EXPECT_EQ(item.GetAttribute(L"maskclick"), L"any");
}

TEST(CommonListEmptyTip, ShowsAndHidesItsPanel) {
    CLayoutUI layout;
    CommonListEmptyTip tip;
    tip.ShowControl(0, true);  // before the panel exists: remembered only
    EXPECT_TRUE(tip.IsShown());
    tip.InitEmptyPanel(&layout, L"#img", L"No tasks", L"Add", nullptr);
    ASSERT_NE(tip.GetPanel(), nullptr);
    EXPECT_FALSE(tip.GetPanel()->IsVisible());
    EXPECT_EQ(layout.FindControl(L"EmptyTip.EmptyTipText")->GetText(), L"No tasks");
    // The hint is plain text, and no part of the note takes the mouse: clicks on it are
    // the list's underneath.
    CControlUI* hint = layout.FindControl(L"EmptyTip.EmptyTipHint");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->GetText(), L"Add");
    EXPECT_EQ(dynamic_cast<CButtonUI*>(hint), nullptr);
    EXPECT_NE(hint->GetAttribute(L"cursor"), L"hand");
    CContainerUI* panel = tip.GetPanel();
    EXPECT_FALSE(panel->IsMouseEnabled());
    for (int i = 0; i < panel->GetCount(); ++i) EXPECT_FALSE(panel->GetItemAt(i)->IsMouseEnabled()) << i;
    tip.ShowControl(0, true);
    EXPECT_TRUE(tip.GetPanel()->IsVisible());
    tip.ShowControl(0, false);
    EXPECT_FALSE(tip.GetPanel()->IsVisible());
}

}  // namespace
