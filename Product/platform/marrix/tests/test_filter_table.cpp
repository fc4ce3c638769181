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

TEST(CommonListEmptyTip, ShowsAndHidesItsPanel) {
    CLayoutUI layout;
    CommonListEmptyTip tip;
    tip.ShowControl(0, true);  // before the panel exists: remembered only
    EXPECT_TRUE(tip.IsShown());
    tip.InitEmptyPanel(&layout, L"#img", L"No tasks", L"Add", nullptr);
    ASSERT_NE(tip.GetPanel(), nullptr);
    EXPECT_FALSE(tip.GetPanel()->IsVisible());
    EXPECT_EQ(layout.FindControl(L"EmptyTip.EmptyTipText")->GetText(), L"No tasks");
    tip.ShowControl(0, true);
    EXPECT_TRUE(tip.GetPanel()->IsVisible());
    tip.ShowControl(0, false);
    EXPECT_FALSE(tip.GetPanel()->IsVisible());
}

}  // namespace
