// The device status bar: connecting and active devices, the bar's state, the current
// device record, storage figures and their debounce.
#include "hesper/CStrOperation.h"
#include "marrix/CommonTipBox.h"
#include "shell/LaunchTexts.h"
#include "shell_window_support.h"
#include "skarn/Render.h"
#include "sorrel/Sorrel.h"

namespace {

using shell_test::Pump;

// What the bar sends out.
class Outbox : public BaseHandler<RequestFenwitConnectMsg>,
               public BaseHandler<RequestDeviceSpaceInfoMsg>,
               public BaseHandler<NotifyDeviceChangeMsg>,
               public BaseHandler<ReponseCurrentDeviceDisConnectMsg>,
               public BaseHandler<RequestDeviceInfoMsg> {
public:
    // Outbox is a fixture member, so it is built before SetUp runs and torn down after the test
    // body; SetAvailable brackets that whole span.
    Outbox() { SetAvailable(true); }
    ~Outbox() override { SetAvailable(false); }
    // Each Handle keeps one field of its message and returns true: the phone handle for connect
    // requests, the device id for the rest.
    bool Handle(const RequestFenwitConnectMsg* m) override { return Add(connects, m->phone); }
    bool Handle(const RequestDeviceSpaceInfoMsg* m) override { return Add(spaceRequests, m->deviceId); }
    bool Handle(const NotifyDeviceChangeMsg* m) override { return Add(changes, m->device.deviceId); }
    bool Handle(const ReponseCurrentDeviceDisConnectMsg* m) override { return Add(disconnects, m->deviceId); }
    bool Handle(const RequestDeviceInfoMsg* m) override { return Add(infoRequests, m->deviceId); }

    std::vector<int> connects;
    // Lists keep arrival order and duplicates, and tests compare whole vectors, so a repeated
    // request shows up as a second entry.
    std::vector<std::wstring> spaceRequests, changes, disconnects, infoRequests;

private:
    // V and T are deduced per call, so the same helper fills the int list and the wstring lists.
    template <typename V, typename T>
    bool Add(V& list, const T& value) {
        list.push_back(value);
        return true;
    }
};

class DeviceBarTest : public shell_test::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        OpenGate();
    }
    // The bar's text and its busy state are read straight from the "DesDevice" label and the
    // visibility of the "IconLoading" icon.
    std::wstring BarText() { return window->GetItem(L"DesDevice")->GetText(); }
    bool Busy() { return window->GetItem(L"IconLoading")->IsVisible(); }

    Outbox out;
    ManualTimerClock clock;  // outlives the window, which TearDown destroys
};

TEST_F(DeviceBarTest, FirstLinkedDeviceIsFollowedUntilOneIsActive) {
    LinkIn(L"A", 7);
    LinkIn(L"B", 3);
    // The device linked first is followed, even though B has the smaller handle (3 against 7).
    EXPECT_EQ(window->StatusBar().ConnectingDeviceKey(), L"A");
    EXPECT_EQ(window->StatusBar().LinkedDevices().size(), 2u);
    EXPECT_EQ(BarText(), I18NSTR(L"ConnecttingStr"));
    EXPECT_TRUE(Busy());
    struct Case {
        int phone, type;
        const char* value;
        const wchar_t* key;
    } cases[] = {
        {7, 0, "1", L"DownloadDrivergStr"},   {7, 2, "3", L"InsatllDrivergStr"},    {7, 0, "4", L"ConnecttingStr"},
        {7, 1, "5", L"DownloadDrivergStr"},   {7, 1, "100", L"DownloadDrivergStr"}, {7, 0, "2", L"DownloadDrivergStr"},
        {3, 2, "0", L"DownloadDrivergStr"},  // not the connecting device
        {7, 2, "abc", L"DownloadDrivergStr"},
    };
    // Each case runs on the text the previous one left, so some cases check that the text stays.
    // For example, {7,0,"4"} returns the bar to ConnecttingStr and {7,1,"5"} moves it back to
    // DownloadDrivergStr. After {7,0,"2"}, the report for phone 3 and the "abc" value both leave
    // DownloadDrivergStr showing.
    for (const Case& c : cases) {
        Property(c.phone, c.type, c.value);
        EXPECT_EQ(BarText(), I18NSTR(c.key)) << c.type << " " << c.value;
    }
}

TEST_F(DeviceBarTest, ActivationMakesTheCurrentDeviceRecord) {
    LinkIn(L"A", 7);
    Activate(L"A", 7, L"Pixel", 0);
    // While A is active, B's activation leaves the record, the platform and the bar as A set them.
    Activate(L"B", 9, L"Other", 1);  // a second activation changes nothing
    EXPECT_EQ(window->GetCurrentDeviceKey(), L"A");
    EXPECT_EQ(window->GetWindowPlatform(), 0);
    EXPECT_EQ(BarText(), L"Pixel");
    EXPECT_FALSE(Busy());
    EXPECT_EQ(window->GetItem(L"IconDevice")->GetAttribute(L"bk.image"), L"#MiniDeviceSuccess");
    // The query is answered from the record the first activation made, with no handler in this
    // fixture.
    RequestCurrentDeviceMsg query;
    query.GetData();
    EXPECT_EQ(query.device.deviceId, L"A");
    EXPECT_EQ(query.device.deviceName, L"Pixel");
    EXPECT_EQ(query.device.phone, 7);
    // infoRequests is checked before Pump and the other two lists only after it, so only the info
    // request has to go out before the pump runs.
    EXPECT_EQ(out.infoRequests, (std::vector<std::wstring>{L"A"}));
    Pump();
    EXPECT_EQ(out.changes, (std::vector<std::wstring>{L"A"}));
    EXPECT_EQ(out.spaceRequests, (std::vector<std::wstring>{L"A"}));
}

TEST_F(DeviceBarTest, UnnamedDeviceShowsTheConnectedTextBusy) {
    // An empty name gives the generic connected text, and the bar stays busy.
    Activate(L"A", 7, L"", 1);
    EXPECT_EQ(BarText(), I18NSTR(L"ConnectedDevice"));
    EXPECT_TRUE(Busy());
}

TEST_F(DeviceBarTest, ActiveDeviceLeavingHandsOverToTheSmallestOtherHandle) {
    LinkIn(L"A", 5);
    Activate(L"A", 5, L"Pixel", 0);
    LinkIn(L"C", 9);
    LinkIn(L"B", 6);
    Pump();
    // Requests sent while A was connecting and active are dropped, so only the hand-over's request
    // is left to compare.
    out.connects.clear();
    Disconnect(L"A", 5);
    Pump();
    EXPECT_EQ(window->GetCurrentDeviceKey(), L"");
    EXPECT_EQ(window->GetWindowPlatform(), -1);
    EXPECT_EQ(window->StatusBar().ActivePhone(), 0);
    EXPECT_EQ(window->StatusBar().ConnectingDeviceKey(), L"B");
    // The hand-over picks handle 6 (B) over 9 (C), even though C was linked first.
    EXPECT_EQ(out.connects, (std::vector<int>{6}));
    EXPECT_EQ(out.disconnects, (std::vector<std::wstring>{L"A"}));
    EXPECT_EQ(BarText(), I18NSTR(L"UnConnect"));
    RequestCurrentDeviceMsg query;
    query.GetData();
    EXPECT_EQ(query.device.platform, -1);
    EXPECT_TRUE(query.device.deviceId.empty());
    // Link-out for the handle that already left leaves it absent from LinkedDevices.
    DeviceLinkOutMsg out5;
    out5.phone = 5;
    window->Handle(&out5);
    EXPECT_EQ(window->StatusBar().LinkedDevices().count(5), 0u);
}

TEST_F(DeviceBarTest, FreeStorageOfTheActiveDeviceOnly) {
    Activate(L"A", 7, L"Pixel", 0);
    ResponseDeviceSpaceInfoMsg other;
    other.deviceId = L"B";
    other.spaceInfo[4] = 100;
    window->Handle(&other);
    // A report for B leaves the active device's block at its initial 0.
    EXPECT_EQ(window->StatusBar().StorageBlock()[4], 0);
    ResponseDeviceSpaceInfoMsg mine;
    mine.deviceId = L"A";
    mine.spaceInfo[4] = 3LL << 30;
    mine.spaceInfo[5] = 1LL << 30;
    window->Handle(&mine);
    CControlUI* label = window->GetItem(L"DesDeviceMem");
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->IsVisible());
    // The label shows 3 GiB less 1 GiB, that is 2 GiB.
    EXPECT_EQ(label->GetText(),
              shell::FillPackText(I18NSTR(L"TaskCenterStrogeEmpty"), {CStrOperation::FormatFileSize(2LL << 30)}));
    // The bar made room for the text (the label is as wide as it).
    const RECT at = label->GetPos();
    // The one-pixel allowance absorbs rounding between the measured text and the laid-out width.
    EXPECT_GE(at.right - at.left, skarn::MeasureText(label->GetAttribute(L"txt.font"), label->GetText()).x - 1);
    // No card: the tip names the phone only.
    CommonTipBox::ClearShown();
    label->SendEvent(UIEVENT_MOUSEENTER);
    ASSERT_EQ(CommonTipBox::Shown().size(), 1u);
    EXPECT_EQ(CommonTipBox::Shown()[0].text,
              shell::FillPackText(I18NSTR(L"TaskCenterAndroidStorgeNoSD"),
                                  {CStrOperation::FormatFileSize(2LL << 30), CStrOperation::FormatFileSize(0)}));
    label->SendEvent(UIEVENT_MOUSELEAVE);
    EXPECT_FALSE(CommonTipBox::IsVisible());
}

TEST_F(DeviceBarTest, SpaceNoticesAreDebouncedToOneRequest) {
    window->UseClock(&clock);
    Activate(L"A", 7, L"Pixel", 0);
    Pump();
    out.spaceRequests.clear();
    NotifyModuleSpaceChangedMsg notice;
    notice.deviceId = L"A";
    // Notices go in at 0, 300 and 600 ms, and the loop leaves the clock at 900 ms.
    for (int i = 0; i < 3; ++i) {
        window->Handle(&notice);
        clock.Advance(std::chrono::milliseconds(300));
        Pump(1);
    }
    EXPECT_TRUE(out.spaceRequests.empty());
    // 900 + 699 = 1599 ms, just under 1000 ms after the last notice at 600 ms, so nothing has been
    // sent yet.
    clock.Advance(std::chrono::milliseconds(699));  // one second after the last notice, less 1 ms
    Pump();
    EXPECT_TRUE(out.spaceRequests.empty());
    // At 1600 ms the single debounced request goes out for A.
    clock.Advance(std::chrono::milliseconds(1));
    Pump();
    EXPECT_EQ(out.spaceRequests, (std::vector<std::wstring>{L"A"}));
    clock.Advance(std::chrono::milliseconds(3000));
    Pump();
    EXPECT_EQ(out.spaceRequests.size(), 1u);  // one request per burst
    NotifyModuleSpaceChangedMsg otherDevice;
    otherDevice.deviceId = L"B";
    // A notice for a device that is not active starts no request, even 1200 ms later, past the
    // one-second wait.
    window->Handle(&otherDevice);
    clock.Advance(std::chrono::milliseconds(1200));
    Pump();
    EXPECT_EQ(out.spaceRequests.size(), 1u);
}

TEST_F(DeviceBarTest, NetworkReportGetsTheActiveDeviceOnly) {
    // The singleton is shared between tests, so it is reset and its count starts at zero here.
    NetInfoHeler::GetInstance()->Reset();
    Activate(L"A", 7, L"Pixel", 0);
    ResponseDeviceInfoForSorrelMsg other;
    other.deviceId = L"B";
    window->Handle(&other);
    // B's report is not passed on, so the count stays 0; only A's report sets the device key.
    EXPECT_EQ(NetInfoHeler::GetInstance()->GetInitDataCount(), 0);
    ResponseDeviceInfoForSorrelMsg mine;
    mine.deviceId = L"A";
    window->Handle(&mine);
    EXPECT_EQ(NetInfoHeler::GetInstance()->GetDeviceKey(), L"A");
}

}  // namespace
