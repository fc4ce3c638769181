// Menus on screen, headless: the pop-up opens at the point inside the work area, takes
// the mouse, sends a click only for an enabled leaf item, opens a submenu beside its
// parent, and closes without a choice on an outside press, Escape or focus loss.
#include <gtest/gtest.h>

#include <vector>

#include "pack_builder.h"
#include "skarn/skarn.h"
#include "sys/input.h"
#include "sys/screen.h"

namespace {

const char* kPack = R"(<Resources>
  <Window name="wndOwner" size="400,300"/>
  <Menu id="7">
    <MenuItem uid="1" text="Add files"/>
    <MenuItem uid="2" text="Never" enable="0"/>
    <MenuItem uid="3" text="Position">
      <MenuItem uid="31" text="Phone"/>
      <MenuItem uid="32" text="Card" checked="1"/>
    </MenuItem>
  </Menu></Resources>)";

struct Listener : INotifyUI {
    bool ProcessNotify(TNotifyUI* n) override {
        chosen.push_back(reinterpret_cast<CMenuItemUI*>(n->wParam)->GetUID());
        return true;
    }
    std::vector<UINT> chosen;
};

class MenuPopupTest : public skarn_test::EngineTest {
protected:
    MenuPopupTest() : EngineTest({{"layout.xml", kPack}}) {}
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_NE(nullptr, owner.Create(nullptr, L"wndOwner", 100, 100, 0, 0));
        owner.ShowWindow(sys::SW_SHOW);
        skarn_test::Pump();
    }
    void TearDown() override {
        CMenuUI::CloseShownMenu();
        skarn_test::Pump();
        EngineTest::TearDown();
    }
    void Open(POINT at) {
        CMenuUI* menu = CMenuUI::Load(7);
        ASSERT_NE(nullptr, menu);
        menu->Show(owner.GetHWND(), &listener, &at);
        skarn_test::Pump();
    }
    static POINT Centre(UINT uid) {
        RECT rc{};
        EXPECT_TRUE(CMenuUI::GetShownItemRect(uid, &rc)) << uid;
        return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    }
    static void Click(POINT pt) {
        sys::InjectMouse(sys::MouseAction::Move, pt.x, pt.y);
        sys::InjectMouse(sys::MouseAction::LeftDown, pt.x, pt.y);
        sys::InjectMouse(sys::MouseAction::LeftUp, pt.x, pt.y);
        skarn_test::Pump();
    }
    CWindowUI owner;
    Listener listener;
};

TEST_F(MenuPopupTest, OpensTopmostAtThePointInsideTheWorkAreaAndSendsOnlyLeafClicks) {
    Open(POINT{150, 160});
    const HWND popup = CMenuUI::GetShownMenuWindow();
    ASSERT_NE(nullptr, popup);
    EXPECT_TRUE(sys::IsWindowVisible(popup));
    EXPECT_TRUE(sys::GetWindowLongPtrW(popup, sys::GWL_EXSTYLE) & sys::WS_EX_TOPMOST);
    RECT rc{};
    sys::GetWindowRect(popup, &rc);
    EXPECT_EQ(150, rc.left);
    EXPECT_EQ(160, rc.top);

    Click(Centre(2));  // disabled: nothing, still open
    EXPECT_TRUE(listener.chosen.empty());
    EXPECT_EQ(popup, CMenuUI::GetShownMenuWindow());

    Click(Centre(3));  // a submenu parent opens its submenu beside it and sends nothing
    EXPECT_TRUE(listener.chosen.empty());
    const HWND sub = CMenuUI::GetShownSubmenuWindow();
    ASSERT_NE(nullptr, sub);
    RECT subRc{};
    sys::GetWindowRect(sub, &subRc);
    EXPECT_EQ(rc.right, subRc.left);

    Click(Centre(31));
    EXPECT_EQ(std::vector<UINT>{31}, listener.chosen);
    EXPECT_EQ(nullptr, CMenuUI::GetShownMenu());
    EXPECT_FALSE(sys::IsWindow(popup));
    EXPECT_FALSE(sys::IsWindow(sub));

    // Near the screen's corner the menu turns back into the work area.
    RECT work{};
    sys::SystemParametersInfoW(sys::SPI_GETWORKAREA, 0, &work, 0);
    Open(POINT{work.right - 5, work.bottom - 5});
    ASSERT_NE(nullptr, CMenuUI::GetShownMenuWindow());
    sys::GetWindowRect(CMenuUI::GetShownMenuWindow(), &rc);
    EXPECT_LE(rc.right, work.right);
    EXPECT_LE(rc.bottom, work.bottom);
    EXPECT_GE(rc.left, work.left);
    EXPECT_GE(rc.top, work.top);
}

TEST_F(MenuPopupTest, AnOutsidePressEscapeOrFocusLossClosesWithoutAChoice) {
    struct Case {
        const char* name;
        void (*close)(CWindowUI& owner);
    };
    const Case cases[] = {
        {"press outside",
         [](CWindowUI&) {
             sys::InjectMouse(sys::MouseAction::LeftDown, 110, 110);
             sys::InjectMouse(sys::MouseAction::LeftUp, 110, 110);
         }},
        {"escape",
         [](CWindowUI&) {
             sys::InjectKey(sys::VK_ESCAPE, true);
             sys::InjectKey(sys::VK_ESCAPE, false);
         }},
        // What the display sends when another window takes the focus.
        {"focus loss",
         [](CWindowUI&) { sys::SendMessageW(CMenuUI::GetShownMenuWindow(), sys::WM_ACTIVATE, sys::WA_INACTIVE, 0); }},
    };
    for (const Case& c : cases) {
        Open(POINT{200, 200});
        const HWND popup = CMenuUI::GetShownMenuWindow();
        ASSERT_NE(nullptr, popup) << c.name;
        c.close(owner);
        skarn_test::Pump();
        EXPECT_EQ(nullptr, CMenuUI::GetShownMenu()) << c.name;
        EXPECT_FALSE(sys::IsWindow(popup)) << c.name;
        EXPECT_TRUE(listener.chosen.empty()) << c.name;
        EXPECT_TRUE(owner.IsVisible()) << c.name;  // Escape went to the menu, not the window
    }
}

}  // namespace
