// The three packs built from Product/shell/Resource: they load, and they hold every
// layout, control path, style and menu item the main program asks for.
#include <gtest/gtest.h>

#include <filesystem>

#include "skarn/skarn.h"
#include "sys/path.h"
#include "testing/prefix_fixture.h"

namespace {

// True when the control's dynamic type is T or derives from T, so Is<CControlUI> only checks that
// a control was found; a null control gives false.
template <class T>
bool Is(CControlUI* c) {
    return dynamic_cast<T*>(c) != nullptr;
}
using Check = bool (*)(CControlUI*);

// A control path, dotted from the window down as GetItem takes it, and the kind check its control
// must pass.
struct PathCase {
    const wchar_t* path;
    Check kind;
};

// Each test gets a fresh engine with the three packs loaded, and TearDown shuts the engine down
// again.
class PacksTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        GetUIEngine()->InitEngine();
        // In the program's order: framework, Common, TaskCenter.
        for (const char* pack : {"framework.zip", "Common.zip", "TaskCenter.zip"}) {
            // CORVALO_PACK_DIR names the folder the built packs are in; a missing zip stops SetUp
            // there, and gtest then skips the test body.
            const std::filesystem::path zip = std::filesystem::path(CORVALO_PACK_DIR) / pack;
            ASSERT_TRUE(std::filesystem::exists(zip)) << zip;
            ASSERT_TRUE(GetUIRes()->AddResPackage(sys::ToWindowsPath(zip), 0)) << pack;
        }
    }
    void TearDown() override {
        GetUIEngine()->UnInitEngine();
        PrefixTest::TearDown();
    }
    // The ASSERT inside the loop returns only from this helper, so the first missing path ends the
    // list's checks while the test goes on; a wrong kind is only an EXPECT and names the class
    // that was found.
    static void ExpectPaths(const CWindowUI& window, const std::vector<PathCase>& cases) {
        for (const auto& c : cases) {
            CControlUI* control = window.GetItem(c.path);
            ASSERT_NE(nullptr, control) << c.path;
            EXPECT_TRUE(c.kind(control)) << c.path << " is a " << control->GetClass();
        }
    }
};

TEST_F(PacksTest, MainWindowHasTheBottomBarAndTaskArea) {
    CWindowUI window;
    // A window with no parent and zero size is enough to build the layout and find its controls.
    ASSERT_NE(nullptr, window.Create(nullptr, L"wndTaskCenter", 0, 0, 0, 0));
    ExpectPaths(window, {
        {L"MC", &Is<CContainerUI>},
        {L"BottomContainer.BottomBgLayout.wayToTeskBtn", &Is<CButtonUI>},
        {L"BottomContainer.BottomBgLayout.DeviceStatus", &Is<CLayoutUI>},
        {L"BottomContainer.BottomBgLayout.DeviceStatus.IconDevice", &Is<CControlUI>},
        {L"BottomContainer.BottomBgLayout.DeviceStatus.IconLoading", &Is<CAnimationUI>},
        {L"BottomContainer.BottomBgLayout.DeviceStatus.DesDevice", &Is<CLabelUI>},
        {L"BottomContainer.BottomBgLayout.DeviceStatus.ErrorLayout.ErrorLabel", &Is<CButtonUI>},
        {L"BottomContainer.BottomBgLayout.DeviceStatus.ErrorLayout.ErrorEnd", &Is<CButtonUI>},
        {L"BottomContainer.BottomBgLayout.DeviceStatus.ErrorLayout.RetryButton", &Is<CButtonUI>},
        {L"BottomContainer.BottomBgLayout.DeviceStatus.ErrorLayout.ErrorDesDevice", &Is<CButtonUI>},
        {L"DesDeviceMem", &Is<CControlUI>},
        {L"sysbutton.minihelp", &Is<CControlUI>},
    });
    // The bar starts with the layout's own content: the unlinked icon and its text.
    EXPECT_EQ(I18NSTR(L"UnConnect"), window.GetItem(L"DesDevice")->GetText());
    // A key shown as it is would equal the key, so this proves the text was looked up.
    EXPECT_NE(L"UnConnect", window.GetItem(L"DesDevice")->GetText());
    // The loading animation, the error text and the memory line only appear once a device is being
    // connected or has failed, so the layout starts them hidden.
    EXPECT_FALSE(window.GetItem(L"IconLoading")->IsVisible());
    EXPECT_FALSE(window.GetItem(L"ErrorDesDevice")->IsVisible());
    EXPECT_FALSE(window.GetItem(L"DesDeviceMem")->IsVisible());
    EXPECT_EQ(I18NSTR(L"TaskCenterTitle"), window.GetTitle());
}

TEST_F(PacksTest, TaskPanelsAreBuiltFromTheirStylesInsideMc) {
    CWindowUI window;
    ASSERT_NE(nullptr, window.Create(nullptr, L"wndTaskCenter", 0, 0, 0, 0));
    // The running-task panel is built as the program builds it: the main panel's style inside MC,
    // then the running panel's style inside that panel's CP layout.
    auto* mc = dynamic_cast<CContainerUI*>(window.GetItem(L"MC"));
    ASSERT_NE(nullptr, mc);
    auto* main = new CCompositeUI();
    ASSERT_TRUE(main->Create(mc, L"sTCTP"));
    auto* cp = dynamic_cast<CLayoutUI*>(main->FindControl(L"CP"));
    ASSERT_NE(nullptr, cp);
    auto* running = new CCompositeUI();
    ASSERT_TRUE(running->Create(cp, L"sTCRTP"));
    // Paths passed to FindControl here start at the composite, not at the window.
    EXPECT_TRUE(Is<CTableUI>(running->FindControl(L"CP.taskList")));
    EXPECT_TRUE(Is<CCheckBoxUI>(running->FindControl(L"Top.chkSelAll")));
    for (const wchar_t* b : {L"Top.OperateLayout.btnStartSel", L"Top.OperateLayout.btnPauseSel",
                             L"Top.OperateLayout.btnDeleteSel", L"Top.OperateLayout.btnOpenFoderSel", L"ModuleIcon"}) {
        EXPECT_TRUE(Is<CButtonUI>(running->FindControl(b))) << b;
    }
    // Styles are only checked by name in the loaded resources; nothing here builds a control from
    // them.
    for (const wchar_t* s : {L"TaskCenter45IconStyle", L"TaskCenterProgressBar", L"ErrorProgressBar",
                             L"TaskCenterGroupTitle", L"Link"}) {
        EXPECT_TRUE(GetUIRes()->HasStyle(s)) << s;
    }
}

TEST_F(PacksTest, PopupAndGuideLayoutsNameTheirControls) {
    CWindowUI popup;
    ASSERT_NE(nullptr, popup.Create(nullptr, L"wndWayToTesk", 0, 0, 0, 0));
    ExpectPaths(popup, {
        {L"Contain.BtnGridLayout.BtnGuidLine1.FindAppLayout.btnFindApp", &Is<CButtonUI>},
        {L"Contain.BtnGridLayout.BtnGuidLine1.FindGameLayout.btnFindGame", &Is<CButtonUI>},
        {L"Contain.BtnGridLayout.BtnGuidLine1.DownMoveLayout.btnDownMovie", &Is<CButtonUI>},
        {L"Contain.BtnGridLayout.BtnGuidLine2.ExpPhotoLayout.btnExpPhoto", &Is<CButtonUI>},
        {L"Contain.BtnGridLayout.BtnGuidLine2.SendMsgLayout.btnSendMsg", &Is<CButtonUI>},
        {L"Contain.BtnGridLayout.BtnGuidLine2.PhoneUsbLayout.btnPhoneUsb", &Is<CButtonUI>},
    });
    CWindowUI guide;
    ASSERT_NE(nullptr, guide.Create(nullptr, L"ConnectionGuid", 0, 0, 0, 0));
    ExpectPaths(guide, {
        {L"ConnectionGuid.title", &Is<CLabelUI>},
        {L"middleLayout.adbhelper_usbdebugging", &Is<CContainerUI>},
        {L"middleLayout.adbhelper_auth", &Is<CContainerUI>},
        {L"middleLayout.adbhelper_mtpmode", &Is<CContainerUI>},
        {L"middleLayout.backBtn", &Is<CButtonUI>},
        {L"closeGuideWindow", &Is<CButtonUI>},
        {L"CenterLable3", &Is<CButtonUI>},
        {L"mtpMode", &Is<CButtonUI>},
    });
}

TEST_F(PacksTest, ContextMenuHoldsTheCommandsAndTheInstallPositionSubmenu) {
    // The test owns the menu loaded by its id and deletes it at the end.
    CMenuUI* menu = CMenuUI::Load(1201);
    ASSERT_NE(nullptr, menu);
    std::vector<UINT> walked;
    // Walking by position reads only the top-level items, in their order, so the list also checks
    // their order.
    for (int i = 0; i < menu->GetItemCount(); ++i) walked.push_back(menu->GetItem(static_cast<UINT>(i), CMenuUI::BY_POSITION)->GetUID());
    const std::vector<UINT> expected = {120001, 120010, 120011, 120012, 120101, 120102, 120104, 120106, 120108, 120109};
    EXPECT_EQ(expected, walked);
    // These three ids are not among the ten top-level ones, so finding them by command shows that
    // BY_COMMAND reaches into the install-position submenu.
    for (UINT uid : {1201091u, 1201092u, 1201093u}) {
        CMenuItemUI* item = menu->GetItem(uid, CMenuUI::BY_COMMAND);
        ASSERT_NE(nullptr, item) << uid;
        EXPECT_NE(L"", item->GetText());
    }
    delete menu;
}

}  // namespace
