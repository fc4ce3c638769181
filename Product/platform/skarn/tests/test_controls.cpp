// Notifications and event delegates, lists and tables, progress bars and menus.
#include <algorithm>
#include <gtest/gtest.h>

#include <vector>

#include "pack_builder.h"
#include "skarn/Render.h"
#include "skarn/skarn.h"
#include "sys/text.h"
#include "testing/prefix_fixture.h"

namespace {

using skarn_test::TestDelegate;

// Records the notifications it gets; handles those whose sender id is in `handles`.
class Listener : public INotifyUI {
public:
    explicit Listener(std::wstring handles = L"") : m_handles(std::move(handles)) {}
    bool ProcessNotify(TNotifyUI* n) override {
        seen.push_back(*n);
        return !m_handles.empty() && n->pSender && sys::EqualsNoCase(n->pSender->GetId(), m_handles);
    }
    std::vector<TNotifyUI> seen;

private:
    std::wstring m_handles;
};

class PanelUI : public CCompositeUI {
public:
    bool ProcessNotify(TNotifyUI* n) override {
        seen.push_back(*n);
        return n->pSender && n->pSender->GetId() == L"btnMine";
    }
    std::vector<TNotifyUI> seen;
};

class RecordingWindow : public CWindowUI {
public:
    bool ProcessNotify(TNotifyUI* n) override {
        seen.push_back(*n);
        return true;
    }
    std::vector<TNotifyUI> seen;
};

const char* kPack = R"(<Resources>
  <Style name="sPanel" mode="toptobottom">
    <Button id="btnMine"/><Button id="btnOther"/>
    <Layout id="CP"><Table id="taskList"/></Layout>
  </Style>
  <Window name="wnd"><Container id="MC"/><Button id="Plain"/><CheckBox id="chk"/></Window>
  <Menu id="1201">
    <MenuItem uid="1" text="one"/><MenuItem uid="2" text="two" enable="0"/>
    <MenuItem uid="9" text="sub"><MenuItem uid="91" text="a"/><MenuItem uid="92" text="b"/></MenuItem>
  </Menu>
</Resources>)";

class ControlsTest : public skarn_test::EngineTest {
protected:
    ControlsTest() : EngineTest({{"p.xml", kPack}}) {}
};

TEST_F(ControlsTest, NotificationsGoToTargetThenCompositesThenTheWindow) {
    RecordingWindow window;
    ASSERT_NE(nullptr, window.Create(nullptr, L"wnd", 0, 0, 0, 0));
    auto* mc = dynamic_cast<CContainerUI*>(window.GetItem(L"MC"));
    ASSERT_NE(nullptr, mc);
    auto* panel = new PanelUI();
    ASSERT_TRUE(panel->Create(mc, L"sPanel"));
    ASSERT_EQ(panel, window.GetItem(L"MC.CP")->GetParent());
    EXPECT_NE(nullptr, dynamic_cast<CTableUI*>(panel->FindControl(L"CP.taskList")));

    // Handled by the composite: the window never hears of it.
    EXPECT_TRUE(window.GetItem(L"btnMine")->Activate());
    ASSERT_EQ(1u, panel->seen.size());
    EXPECT_EQ(UINOTIFY_CLICK, panel->seen[0].nType);
    EXPECT_TRUE(window.seen.empty());
    // Not handled by the composite: on to the window.
    window.GetItem(L"btnOther")->Activate();
    ASSERT_EQ(1u, window.seen.size());
    EXPECT_EQ(L"btnOther", window.seen[0].pSender->GetId());
    // An explicit target comes first.
    Listener target(L"Plain");
    window.GetItem(L"Plain")->SetINotifyUI(&target);
    window.GetItem(L"Plain")->Activate();
    EXPECT_EQ(1u, target.seen.size());
    EXPECT_EQ(1u, window.seen.size());
    // Hidden or disabled buttons do not click.
    window.GetItem(L"btnOther")->SetEnabled(false);
    EXPECT_FALSE(window.GetItem(L"btnOther")->Activate());
    window.GetItem(L"MC")->SetVisible(false);
    EXPECT_FALSE(window.GetItem(L"btnMine")->Activate());
    EXPECT_EQ(1u, window.seen.size());
    EXPECT_EQ(2u, panel->seen.size());  // btnMine, and btnOther on its way to the window
    // A check box turns its mark before it notifies.
    auto* chk = dynamic_cast<CCheckBoxUI*>(window.GetItem(L"chk"));
    ASSERT_NE(nullptr, chk);
    chk->Activate();
    EXPECT_TRUE(chk->IsSelected());
    EXPECT_EQ(L"chk", window.seen.back().pSender->GetId());
}

struct EventSink {
    bool OnEvent(TEventUI* e) {
        events.push_back({e->Type, e->pSender});
        return result;
    }
    std::vector<std::pair<int, CControlUI*>> events;
    bool result = true;
};

TEST_F(ControlsTest, EventDelegatesSeeTypeAndSenderAndCanStopTheControl) {
    RecordingWindow window;
    ASSERT_NE(nullptr, window.Create(nullptr, L"wnd", 0, 0, 0, 0));
    CControlUI* plain = window.GetItem(L"Plain");
    EventSink sink, second;
    {
        TestDelegate<EventSink> d(&sink, &EventSink::OnEvent);
        plain->OnEvent += d;  // the list keeps its own copy
    }
    plain->OnEvent += TestDelegate<EventSink>(&second, &EventSink::OnEvent);
    plain->SendEvent(UIEVENT_MOUSEENTER);
    plain->SendEvent(UIEVENT_MOUSELEAVE);
    ASSERT_EQ(2u, sink.events.size());
    EXPECT_EQ(UIEVENT_MOUSEENTER, sink.events[0].first);
    EXPECT_EQ(UIEVENT_MOUSELEAVE, sink.events[1].first);
    EXPECT_EQ(plain, sink.events[0].second);
    EXPECT_EQ(2u, second.events.size());

    // Press and release click the button, unless a delegate says no.
    plain->SendEvent(UIEVENT_BUTTONDOWN);
    plain->SendEvent(UIEVENT_BUTTONUP);
    EXPECT_EQ(1u, window.seen.size());
    sink.result = false;
    plain->SendEvent(UIEVENT_BUTTONDOWN);
    plain->SendEvent(UIEVENT_BUTTONUP);
    EXPECT_EQ(1u, window.seen.size());

    plain->OnEvent -= TestDelegate<EventSink>(&sink, &EventSink::OnEvent);
    EXPECT_EQ(1u, plain->OnEvent.GetCount());
}

// A table as the task list uses it: rows at the top level or under group headers.
// Selecting every item again after rows were appended selects only the new ones; an
// item unselected, or rows moved, makes the next call select the whole table again.
TEST_F(ControlsTest, SelectAllAfterAppendsSelectsOnlyTheNewItems) {
    RecordingWindow window;
    ASSERT_NE(nullptr, window.Create(nullptr, L"wnd", 0, 0, 0, 0));
    auto* table = new CTableUI();
    dynamic_cast<CContainerUI*>(window.GetItem(L"MC"))->Add(table);
    std::vector<CTableItemUI*> items;
    auto append = [&] { items.push_back(table->InsertItem(new CTableItemUI())); };
    auto allSelected = [&] {
        for (int i = 0; i < table->GetItemCount(); ++i) {
            if (!table->GetListItem(i)->IsSelected()) return false;
        }
        return true;
    };
    for (int i = 0; i < 100; ++i) append();
    table->SelectItemAll(true);
    EXPECT_EQ(100, table->SelectVisitsForTest());
    for (int i = 0; i < 50; ++i) {
        append();
        table->SelectItemAll(true);  // as a row added while select-all is ticked
    }
    EXPECT_EQ(150, table->SelectVisitsForTest());
    EXPECT_TRUE(allSelected());

    table->RemoveItem(items[3]);  // rows taken out keep the others known selected
    append();
    table->SelectItemAll(true);
    EXPECT_EQ(151, table->SelectVisitsForTest());
    EXPECT_TRUE(allSelected());

    items[10]->Select(false);
    table->SelectItemAll(true);
    EXPECT_EQ(151 + 150, table->SelectVisitsForTest());
    EXPECT_TRUE(allSelected());
    table->SelectItemAll(false);
    EXPECT_FALSE(items[0]->IsSelected());
    table->SelectItemAll(true);
    EXPECT_TRUE(allSelected());
}

TEST_F(ControlsTest, TableRowsAndGroupsInsertRemoveCheckAndActivate) {
    RecordingWindow window;
    ASSERT_NE(nullptr, window.Create(nullptr, L"wnd", 0, 0, 0, 0));
    auto* table = new CTableUI();
    table->SetId(L"taskList");
    dynamic_cast<CContainerUI*>(window.GetItem(L"MC"))->Add(table);

    auto row = [](const wchar_t* id) {
        auto* item = new CTableItemUI();
        item->SetId(id);
        item->Add(new CLabelUI());
        item->CreateCheckBox();
        return item;
    };
    CTableItemUI* a = table->InsertItem(row(L"1"));
    CTableItemUI* b = table->InsertItem(row(L"2"), TI_ROOT, TI_FIRST);
    auto* header = table->InsertItem(row(L"group"));
    CTableItemUI* c = table->InsertItem(row(L"3"), header, TI_LAST);
    CTableItemUI* d = table->InsertItem(row(L"4"), header, TI_FIRST);
    ASSERT_TRUE(a && b && header && c && d);
    CTableItemUI* refused = row(L"x");
    EXPECT_EQ(nullptr, table->InsertItem(refused, a, TI_ROOT));  // not a position
    delete refused;
    const std::vector<CListItemUI*> order = {b, a, header, d, c};
    ASSERT_EQ(5, table->GetItemCount());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], table->GetListItem(i)) << i;
    EXPECT_EQ(header, c->GetParentItem());
    EXPECT_EQ(2, header->GetChildItemCount());

    // Check marks: flag 4, through the item or its check box (which notifies 22).
    a->SetCheck(true, UILIST_STATE_CHECKED);
    EXPECT_TRUE(table->IsCheckItem(1, UILIST_STATE_CHECKED));
    EXPECT_FALSE(table->IsCheckItem(0, UILIST_STATE_CHECKED));
    EXPECT_TRUE(a->GetCheckBox()->IsSelected());
    d->GetCheckBox()->Activate();
    EXPECT_TRUE(table->IsCheckItem(3, UILIST_STATE_CHECKED));
    ASSERT_FALSE(window.seen.empty());
    EXPECT_EQ(UINOTIFY_CHECKCHANGED, window.seen.back().nType);
    EXPECT_EQ(table, window.seen.back().pSender);
    EXPECT_EQ(reinterpret_cast<LPARAM>(d), window.seen.back().lParam);

    // Activation notifies 4 from the list with the item in lParam.
    c->Activate();
    EXPECT_EQ(UINOTIFY_ITEMACTIVATE, window.seen.back().nType);
    EXPECT_EQ(L"taskList", window.seen.back().pSender->GetId());
    EXPECT_EQ(reinterpret_cast<LPARAM>(c), window.seen.back().lParam);
    table->ContextMenu();
    EXPECT_EQ(UINOTIFY_CONTEXTMENU, window.seen.back().nType);

    table->SelectItemAll(true);
    EXPECT_TRUE(c->IsSelected());
    // Scrolling is in pixels: five rows of 1000 in a shorter table; the end shows the last.
    table->SetAttribute(L"itemheight", L"1000");
    table->Resize();
    const RECT area = table->GetPos();
    const std::int64_t range = 5000 - (area.bottom - area.top);
    EXPECT_EQ(range, table->GetVerticalScrollBar()->GetScrollRange());
    table->GetVerticalScrollBar()->SetScrollPos(table->GetVerticalScrollBar()->GetScrollRange(), 7, true);
    EXPECT_EQ(range, table->GetVerticalScrollBar()->GetScrollPos());
    EXPECT_EQ(area.bottom, c->GetPos().bottom);
    // Only the rows at the end are in view (placed, painted and hit); the first is not.
    const auto& inView = table->ItemsInView();
    EXPECT_NE(std::find(inView.begin(), inView.end(), c), inView.end());
    EXPECT_EQ(std::find(inView.begin(), inView.end(), b), inView.end());

    // Removing a header removes its rows; the rest keep their order.
    EXPECT_TRUE(table->RemoveItem(header));
    ASSERT_EQ(2, table->GetItemCount());
    EXPECT_EQ(b, table->GetListItem(0));
    EXPECT_EQ(a, table->GetListItem(1));
    table->RemoveAllItems();
    EXPECT_EQ(0, table->GetItemCount());
}

// A container that records what its children tell it.
class WatchingUI : public CContainerUI {
public:
    void OnChildChanged(CControlUI* child, ChildChange change) override {
        told.emplace_back(child, change);
        CContainerUI::OnChildChanged(child, change);
    }
    std::vector<std::pair<CControlUI*, ChildChange>> told;
};

TEST_F(ControlsTest, ChildrenTellTheirContainerAndAListStacksItsRowsAtTheLayoutPassNotInPaint) {
    RecordingWindow window;
    ASSERT_NE(nullptr, window.Create(nullptr, L"wnd", 0, 0, 300, 200));
    auto* watching = new WatchingUI();
    ASSERT_TRUE(dynamic_cast<CContainerUI*>(window.GetItem(L"MC"))->Add(watching));
    auto* label = new CLabelUI();
    watching->Add(label);
    label->SetVisible(false);
    label->SetVisible(true);
    using Change = CContainerUI::ChildChange;
    const std::vector<std::pair<CControlUI*, Change>> expected = {
        {label, Change::Added}, {label, Change::Hidden}, {label, Change::Shown}};
    EXPECT_EQ(expected, watching->told);

    // A list's rows: a hidden row leaves its place to the next one at the next layout
    // pass; painting alone places nothing.
    auto* list = new CListUI();
    list->SetAttribute(L"itemheight", L"20");
    watching->Add(list);
    CListItemUI* rows[3] = {new CListItemUI(), new CListItemUI(), new CListItemUI()};
    for (CListItemUI* row : rows) list->Add(row);
    EXPECT_TRUE(list->NeedsLayout());
    window.GetRoot()->UpdateLayout();
    EXPECT_FALSE(list->NeedsLayout());
    EXPECT_EQ(20, rows[1]->GetPos().top);
    EXPECT_EQ(40, rows[2]->GetPos().top);

    rows[1]->SetVisible(false);
    EXPECT_TRUE(list->NeedsLayout());
    std::shared_ptr<cairo_surface_t> surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 300, 200),
                                             &cairo_surface_destroy);
    cairo_t* cr = cairo_create(surface.get());
    skarn::PaintTree(cr, window.GetRoot(), RECT{0, 0, 300, 200});
    cairo_destroy(cr);
    EXPECT_TRUE(list->NeedsLayout());
    EXPECT_EQ(40, rows[2]->GetPos().top);

    // A hidden list waits for a pass after it is shown.
    list->SetVisible(false);
    rows[1]->SetVisible(true);
    window.GetRoot()->UpdateLayout();
    EXPECT_TRUE(list->NeedsLayout());
    list->SetVisible(true);
    window.GetRoot()->UpdateLayout();
    EXPECT_FALSE(list->NeedsLayout());
    EXPECT_EQ(20, rows[1]->GetPos().top);
    EXPECT_EQ(40, rows[2]->GetPos().top);

    // Hit testing runs the pass first: the point finds the row that is there now.
    window.GetItem(L"Plain")->SetVisible(false);
    window.GetItem(L"chk")->SetVisible(false);
    rows[0]->SetVisible(false);
    EXPECT_EQ(rows[1], window.FindControlAt(POINT{10, 5}));
}

TEST_F(ControlsTest, ProgressBarKeepsItsPositionInRange) {
    CProgressBarUI bar;
    bar.SetRange(0, 100);
    const struct {
        std::int64_t set, expect;
    } cases[] = {{0, 0}, {40, 40}, {100, 100}, {101, 100}, {-5, 0}, {static_cast<std::int64_t>(-1), 0}};
    for (const auto& c : cases) {
        bar.SetPos(c.set, false);
        EXPECT_EQ(c.expect, bar.GetPos()) << c.set;
    }
    bar.SetPos(70);
    bar.SetRange(0, 50);
    EXPECT_EQ(50, bar.GetPos());
}

TEST_F(ControlsTest, NumberAttributesReadDecimalAndHexOnlyWhenTheWholeTextIsANumber) {
    // Every attribute of a progress bar is set; only its range and value are numbers.
    const struct {
        const wchar_t* name;
        const wchar_t* value;
        std::int64_t pos;
    } cases[] = {{L"value", L"40", 40},    {L"VALUE", L"41", 41},
                 {L"value", L" 42", 42},   {L"value", L"+43", 43},
                 {L"value", L"0x1F", 31},  {L"value", L"011", 11},
                 {L"value", L"12abc", 10}, {L"value", L"", 10},
                 {L"value", L"x", 10},     {L"value", L"99999999999999999999", 10},
                 {L"value", L"-0x10", 10}, {L"frames", L"7", 10},
                 {L"text", L"55", 10},     {L"value", L"1e2", 10}};
    CProgressBarUI bar;
    bar.SetRange(0, 100);
    for (const auto& c : cases) {
        if (c.pos == 10) bar.SetPos(10, false);
        bar.SetAttribute(c.name, c.value);
        EXPECT_EQ(c.pos, bar.GetPos()) << c.name << L"=" << c.value;
        EXPECT_EQ(bar.GetAttribute(c.name), c.value);
    }
    bar.SetAttribute(L"max", L"0x20");
    EXPECT_EQ(10, bar.GetPos());
    bar.SetAttribute(L"value", L"90");
    EXPECT_EQ(32, bar.GetPos());
    bar.SetAttribute(L"min", L"35");
    EXPECT_EQ(35, bar.GetPos());
    // The control's own numbers: a user datum in hex, a z-order that is no number.
    CControlUI control;
    control.SetAttribute(L"userdata", L"0x10");
    EXPECT_EQ(16u, control.GetUserData());
    control.SetAttribute(L"userdata", L"17 ");
    EXPECT_EQ(16u, control.GetUserData());
}

TEST_F(ControlsTest, MenuFromThePackIsWalkedChangedShownAndChosen) {
    EXPECT_EQ(nullptr, CMenuUI::Load(999));
    CMenuUI* menu = CMenuUI::Load(1201);
    ASSERT_NE(nullptr, menu);
    ASSERT_EQ(3, menu->GetItemCount());
    EXPECT_EQ(2u, menu->GetItem(1, CMenuUI::BY_POSITION)->GetUID());
    EXPECT_EQ(nullptr, menu->GetItem(3, CMenuUI::BY_POSITION));
    ASSERT_NE(nullptr, menu->GetItem(92, CMenuUI::BY_COMMAND));  // submenu items by UID
    EXPECT_EQ(L"b", menu->GetItem(92, CMenuUI::BY_COMMAND)->GetText());
    menu->GetItem(91, CMenuUI::BY_COMMAND)->SetChecked(true);
    EXPECT_TRUE(menu->RemoveItem(menu->GetItem(1, CMenuUI::BY_POSITION)));
    EXPECT_EQ(2, menu->GetItemCount());
    menu->SetParam(5, 6);

    struct MenuListener : INotifyUI {
        bool ProcessNotify(TNotifyUI* n) override {
            auto* item = reinterpret_cast<CMenuItemUI*>(n->wParam);
            chosen = item->GetUID();
            activated = item->IsActivated();
            sender = n->pSender;
            lParam = n->lParam;
            return true;
        }
        UINT chosen = 0;
        bool activated = false;
        CControlUI* sender = nullptr;
        LPARAM lParam = 0;
    } listener;
    menu->Show(nullptr, &listener);
    EXPECT_EQ(menu, CMenuUI::GetShownMenu());
    EXPECT_EQ(5u, menu->GetWParam());
    EXPECT_FALSE(menu->Choose(2));    // removed
    EXPECT_FALSE(menu->Choose(777));  // unknown
    EXPECT_TRUE(menu->Choose(91));    // the menu is gone afterwards
    EXPECT_EQ(91u, listener.chosen);
    EXPECT_TRUE(listener.activated);
    EXPECT_EQ(1201, listener.lParam);
    EXPECT_EQ(nullptr, CMenuUI::GetShownMenu());

    // A second menu replaces the first; closing frees it.
    CMenuUI* first = CMenuUI::Load(1201);
    first->Show(nullptr, &listener);
    CMenuUI* second = CMenuUI::Load(1201);
    second->Show(nullptr, &listener);
    EXPECT_EQ(second, CMenuUI::GetShownMenu());
    EXPECT_FALSE(second->GetItem(2, CMenuUI::BY_COMMAND)->IsEnabled());
    EXPECT_FALSE(second->Choose(2));  // disabled in the pack
    CMenuUI::CloseShownMenu();
    EXPECT_EQ(nullptr, CMenuUI::GetShownMenu());
}

}  // namespace
