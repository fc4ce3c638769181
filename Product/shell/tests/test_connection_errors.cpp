// Connection problems in the device status bar (error codes, the debug-bridge name,
// the tutorial link, retry) and the connection guide window.
#include <cstdlib>
#include <fstream>

#include "shell/ShellPaths.h"
#include "shell/popups/Disconnect_usb.h"
#include "shell_window_support.h"
#include "sys/cmdline.h"
#include "sys/facts.h"

namespace {

using shell_test::Pump;

// What the window asks of the device library.
class DeviceLibrary : public BaseHandler<RequestFenwitConnectMsg>,
                      public BaseHandler<RequestConnectErrorURL>,
                      public BaseGetData<RequestCurrentAdbNameMsg> {
public:
    // Availability follows the object's lifetime. As a fixture member it is registered before
    // SetUp and withdrawn after TearDown.
    DeviceLibrary() { SetAvailable(true); }
    ~DeviceLibrary() override { SetAvailable(false); }
    // Each request is only recorded and never answered. Tests deliver any answer themselves
    // through window->Handle.
    bool Handle(const RequestFenwitConnectMsg* m) override {
        connects.push_back(m->phone);
        return true;
    }
    bool Handle(const RequestConnectErrorURL* m) override {
        // The error kind the request carries is stored as Tutorial::code, which the tutorial test
        // compares with its expected number for each shown kind.
        tutorials.push_back({m->deviceId, m->errorKind, m->url});
        return true;
    }
    using BaseGetData<RequestCurrentAdbNameMsg>::Handle;
    // The phone is recorded and true returned, but no adb name is filled in. The name reaches the
    // window only when a test sends ResponseCurrentAdbNameMsg itself.
    bool Handle(RequestCurrentAdbNameMsg* m) override {
        adbQueries.push_back(m->phone);
        return true;
    }

    struct Tutorial {
        std::wstring deviceId;
        int code;
        std::wstring url;
    };
    std::vector<int> connects;
    std::vector<Tutorial> tutorials;
    std::vector<int> adbQueries;
};

class ConnectionTest : public shell_test::WindowTest {
protected:
    // The base set-up runs first because the steps after it use the window it builds. The
    // environment routes URL opening to a helper that writes into opened.txt and points the
    // tutorial site at a local address. Every test then starts with device "A" linked as phone 7,
    // the phone the tests report errors for.
    void SetUp() override {
        WindowTest::SetUp();
        OpenGate();
        record = prefix() / "opened.txt";
        ::setenv("CORVALO_TEST_RECORD", record.c_str(), 1);
        ::setenv("CORVALO_URL_OPENER", corvalo_testing::HelperPath("helper_record_args").c_str(), 1);
        ::setenv("CORVALO_TUTORIAL_SITE", "http://127.0.0.1:9/", 1);
        LinkIn(L"A", 7);
    }
    void TearDown() override {
        // Clears the variables so no later test inherits the helper or the local tutorial site.
        for (const char* name : {"CORVALO_TEST_RECORD", "CORVALO_URL_OPENER", "CORVALO_TUTORIAL_SITE"}) {
            ::unsetenv(name);
        }
        WindowTest::TearDown();
    }

    // Builds a click notification aimed at the item with this id and returns whether the window's
    // ProcessNotify handled it.
    bool Click(const std::wstring& id) {
        TNotifyUI click;
        click.nType = UINOTIFY_CLICK;
        click.pSender = window->GetItem(id);
        return window->ProcessNotify(&click);
    }
    CControlUI* Item(const wchar_t* id) { return window->GetItem(id); }
    bool Shown(const wchar_t* id) { return Item(id)->IsVisible(); }
    std::wstring Text(const wchar_t* id) { return Item(id)->GetText(); }

    // The addresses handed to the URL opener, once `count` arrived.
    std::vector<std::wstring> Opened(std::size_t count) {
        shell_test::WaitUntil([&] {
            std::ifstream in(record);
            std::size_t lines = 0;
            for (std::string line; std::getline(in, line);) ++lines;
            return lines >= count;
        });
        std::vector<std::wstring> urls;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) {
            const auto argv = sys::CommandLineToArgv(sys::Utf8ToWide(line));
            urls.push_back(argv.size() == 2 ? argv[1] : L"?");
        }
        return urls;
    }

    // Tests assert that Guide() is non-null before using it wherever no guide may have been shown
    // yet.
    Disconnect_usb* Guide() { return window->Errors().GetConnectionGuide(); }
    bool GuideShows(const wchar_t* path) { return Guide()->GetItem(path)->IsVisible(); }

    DeviceLibrary library;
    std::filesystem::path record;
};

TEST_F(ConnectionTest, ErrorCodesCountTheirStatisticAndShowTheirKind) {
    struct Case {
        int code;
        const char* statistic;  // null: none
        int kind;               // 0: nothing shown
        bool guide;             // the USB-debugging guide opens
    };
    const Case cases[] = {
        {0x1001, "exception", 1, false},
        {0x1002, "offline", 13, false},
        {0x1003, "drivererror", 2, false},
        {0x1004, nullptr, 18, true},
        {0x100C, nullptr, 18, true},
        {0x1007, "check_device_other", 0, false},
        {0x100A, "check_device_other", 0, false},
        {0x1008, "itunesnofound", 24, false},
        {0x1009, "itunesreconnect", 14, false},
        {0x100B, "driverupload", 25, false},
        {0x100D, "drivernoadmin", 28, false},
        {0x100E, "drivercancel", 23, false},
        {0x1000, "check_device_other", 0, false},
        {0x100F, "check_device_other", 0, false},
        {0x2000, nullptr, 0, false},
        {0x2002, nullptr, 0, false},
        {0x200D, nullptr, 0, false},
        {0x200E, nullptr, 0, false},
        {0x2001, "offline", 13, false},
        {0x2003, "daemon_uploaderror_space", 31, false},
        {0x2004, "daemon_uploaderror_space", 31, false},
        {0x2005, "daemon_installerror", 10, false},
        {0x2006, "daemon_installerror_space", 32, false},
        {0x2007, "start_daemon_failed", 3, false},
        {0x2008, "long_connect_failed", 4, false},
        {0x2009, "appmanager_not_start", 33, false},
        {0x200A, "forward_port_failed", 34, false},
        {0x200B, "already_connect", 20, false},
        {0x200C, "mtp_mode_error", 26, false},
        {0x200F, "device_no_found", 5, false},
        {0x2010, "failed", 6, false},
        {0x2011, "install_canceled_by_user", 17, false},
        {0x2015, "android_connect_other", 0, false},
        {0x3003, "iphone_connect_error", 7, false},
        {0x3004, "iphone_connect_error", 21, false},
        {0x30FE, "iphone_connect_error", 12, false},
        {0x30FF, "iphone_connect_error", 16, false},
        {0x3001, "iphone_connect_error", 0, false},
        {0x4002, "error", 0, false},
        {0x5000, "connect_check_failed", 22, false},
        {0x5064, "offline", 13, false},
        {0x5001, nullptr, 0, false},
        {0x6003, "iphone_connect_error", 0, false},
        {0x7001, nullptr, 0, false},
    };
    // "enable_debugging" is expected only with the first guide case, 0x1004. The guide then stays
    // open, so 0x100C opens no new showing and counts nothing extra.
    bool guideCounted = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        // Each case starts from kind 30 so that a code which shows nothing leaves 30 behind.
        // Statistics are cleared so only this code's counts are compared; for example, 0x2000
        // expects no statistic and kind 30.
        window->ShowConnectError(true, 30, L"");  // a known kind to start from
        AutoStatistic::GetInstance()->Clear();
        // Delivers the code for phone 7, the device linked in SetUp.
        Property(7, 4, c.code);
        std::vector<std::string> expected;
        if (c.guide && !guideCounted) {
            expected.push_back("enable_debugging");  // the guide's showing, once
            guideCounted = true;
        }
        if (c.statistic != nullptr) expected.push_back(c.statistic);
        EXPECT_EQ(StatisticTexts(210002), expected);
        // A kind of 0 in the table means the code changes nothing shown, so the kind 30 set at the
        // loop's start must remain.
        EXPECT_EQ(window->Errors().LastErrorKind(), c.kind != 0 ? c.kind : 30);
        if (c.guide) {
            ASSERT_NE(Guide(), nullptr);
            EXPECT_TRUE(Guide()->IsVisible());
            EXPECT_EQ(Guide()->GetPage(), 0);
        }
    }
    // The table leaves out the debug-bridge codes, so no case may ask the library for a bridge
    // name.
    EXPECT_TRUE(library.adbQueries.empty());
}

TEST_F(ConnectionTest, LinkedKindsShowATutorialLinkOthersOnlyTheirText) {
    Property(7, 4, 0x2001);  // offline: kind 13, linked
    EXPECT_EQ(Text(L"ErrorLabel"), I18NSTR(L"ConnectError", 0));
    EXPECT_EQ(Text(L"ErrorDesDevice"), I18NSTR(L"EnumConnectErrorCode13", 0));
    // The line ends in the language's one stop, after the link.
    EXPECT_EQ(Text(L"ErrorEnd"), I18NSTR(L"ConnectErrorEnd", 0));
    // Guards against both sides being empty, which would let the comparison above pass with no
    // stop shown.
    EXPECT_NE(Text(L"ErrorEnd"), L"");
    for (const wchar_t* id : {L"ErrorLabel", L"ErrorDesDevice", L"ErrorEnd", L"RetryButton", L"IconDevice"}) {
        EXPECT_TRUE(Shown(id)) << id;
    }
    EXPECT_FALSE(Shown(L"IconLoading"));
    EXPECT_FALSE(Shown(L"DesDevice"));
    // While the linked error shows, the device icon uses the link-error image.
    EXPECT_EQ(Item(L"IconDevice")->GetAttribute(L"bk.image"), L"#MiniDeviceLinkError");

    // The phone asks to allow this computer: kind 11, without link, and the guide.
    Property(7, 10, 0);
    EXPECT_EQ(Text(L"ErrorLabel"), I18NSTR(L"EnumConnectErrorCode11", 0));
    EXPECT_FALSE(Shown(L"ErrorDesDevice"));
    EXPECT_FALSE(Shown(L"ErrorEnd"));
    EXPECT_TRUE(Shown(L"RetryButton"));
    ASSERT_NE(Guide(), nullptr);
    EXPECT_TRUE(Guide()->IsVisible());
    EXPECT_EQ(Guide()->GetPage(), 1);
    // Statistics build up across both reports: "offline" from 0x2001, then "auth" from the allow
    // request.
    EXPECT_EQ(StatisticTexts(210002), std::vector<std::string>({"offline", "auth"}));

    // The next state display leaves the error view.
    Property(7, 0, 0);
    EXPECT_FALSE(Shown(L"ErrorLabel"));
    EXPECT_FALSE(Shown(L"RetryButton"));
    EXPECT_TRUE(Shown(L"DesDevice"));
}

TEST_F(ConnectionTest, ErrorsOfOtherDevicesOrWhileOneIsActiveShowNothing) {
    // Device B is linked as phone 9, while A on phone 7 stays the connecting device. Phone 9's
    // reports are counted in statistics but leave the status bar alone, and LastErrorKind stays 0.
    LinkIn(L"B", 9);
    Property(9, 4, 0x1001);
    Property(9, 10, 0);  // the guide opens all the same
    EXPECT_EQ(StatisticTexts(210002), std::vector<std::string>({"exception", "auth"}));
    EXPECT_FALSE(Shown(L"ErrorLabel"));
    EXPECT_EQ(window->Errors().LastErrorKind(), 0);
    ASSERT_NE(Guide(), nullptr);
    EXPECT_TRUE(Guide()->IsVisible());

    // Activating A, the connecting device, ends the error display. A later error for phone 7 shows
    // nothing, and the bar shows the device's name.
    DeviceActivatedMsg active;
    active.deviceId = L"A";
    active.device.phone = 7;
    active.device.deviceId = L"A";
    active.device.deviceName = L"Phone A";
    active.device.platform = 0;
    active.Send();  // the guide hears it too
    EXPECT_FALSE(Guide()->IsVisible());
    Property(7, 4, 0x2001);
    EXPECT_FALSE(Shown(L"ErrorLabel"));
    EXPECT_EQ(Text(L"DesDevice"), L"Phone A");
}

TEST_F(ConnectionTest, ABlockingDebugBridgeIsNamedWhenTheAnswerComes) {
    // 0x1005 counts "adberror" and asks for phone 7's bridge name, but shows nothing until the
    // answer arrives.
    Property(7, 4, 0x1005);
    EXPECT_EQ(StatisticTexts(210002), std::vector<std::string>{"adberror"});
    EXPECT_EQ(library.adbQueries, std::vector<int>{7});
    EXPECT_FALSE(Shown(L"ErrorLabel"));

    ResponseCurrentAdbNameMsg answer;
    answer.phone = 9;  // not the connecting phone
    answer.adbName = L"C:\\tools\\adb.exe";
    // An answer for a phone other than the connecting one changes nothing shown.
    window->Handle(&answer);
    EXPECT_FALSE(Shown(L"ErrorLabel"));

    struct Case {
        const wchar_t* path;
        std::wstring text;
    };
    // The English texts, whatever the test machine's language.
    struct English {
        // The previous language is saved at construction and restored by the destructor. Later
        // tests therefore see the machine's language even when the ASSERT below ends this test
        // early.
        sys::LANGID before = sys::GetSystemDefaultLangID();
        English() { sys::SetSystemDefaultLangIDForTest(0x0409); }
        ~English() { sys::SetSystemDefaultLangIDForTest(before); }
    } english;
    const std::wstring named = I18NSTR(L"EnumConnectErrorCode19", 0);
    const Case cases[] = {
        {L"C:\\tools\\helper\\adb_x.exe", L"adb_x.exe is using the phone connection"},
        // A name is filled in as it is, never read as a format.
        {L"Z:\\x\\%s%n%d.exe", L"%s%n%d.exe is using the phone connection"},
        {L"", I18NSTR(L"EnumConnectErrorCode19_1", 0)},
    };
    // Fixes the kind-19 template so that the expected texts in the cases above hold.
    ASSERT_EQ(named, L"%s is using the phone connection");
    // Each answer replaces the text with only the file name filled into the template.
    // C:\tools\helper\adb_x.exe gives "adb_x.exe is using the phone connection", and an empty path
    // falls back to EnumConnectErrorCode19_1. The kind stays 19 in every case.
    for (const Case& c : cases) {
        answer.phone = 7;
        answer.adbName = c.path;
        window->Handle(&answer);
        EXPECT_EQ(Text(L"ErrorDesDevice"), c.text) << c.path;
        EXPECT_EQ(window->Errors().LastErrorKind(), 19);
    }

    // Not current: counted, not asked.
    LinkIn(L"B", 9);
    Property(9, 4, 0x1006);
    // Still only the one query, for phone 7: phone 9's 0x1006 asks nothing.
    EXPECT_EQ(library.adbQueries, std::vector<int>{7});
}

TEST_F(ConnectionTest, TheErrorLinkAsksForItsTutorialOnceUntilTheAnswerComes) {
    // Pairs of shown kind and the code the tutorial request must carry, where 0 means the kind has
    // no link. For example, kind 13 asks with code 2 and kind 11 asks nothing; kinds 1 and 10
    // share code 1.
    const std::pair<int, int> kinds[] = {{1, 1},  {10, 1}, {13, 2}, {17, 3},  {18, 4}, {19, 5}, {23, 6},
                                         {28, 7}, {29, 8}, {31, 9}, {32, 10}, {11, 0}, {22, 0}};
    // An answer without a URL, reused after each kind to end the wait.
    ResponseConnectErrorURL none;
    for (const auto& [kind, code] : kinds) {
        window->ShowConnectError(true, kind, L"");
        // Cleared after showing the kind, so only the click's request is counted.
        library.tutorials.clear();
        EXPECT_TRUE(Click(L"ErrorDesDevice"));
        // Pump runs pending work before the recorder is checked.
        Pump();
        if (code == 0) {
            EXPECT_TRUE(library.tutorials.empty()) << kind;
            EXPECT_FALSE(window->Errors().IsTutorialPending()) << kind;
            continue;
        }
        ASSERT_EQ(library.tutorials.size(), 1u) << kind;
        EXPECT_EQ(library.tutorials[0].code, code) << kind;
        // The request goes out with an empty device id and URL; the window fills in neither.
        EXPECT_EQ(library.tutorials[0].deviceId, L"");
        EXPECT_EQ(library.tutorials[0].url, L"");
        // Pending: further clicks are swallowed.
        EXPECT_TRUE(Click(L"ErrorDesDevice"));
        Pump();
        EXPECT_EQ(library.tutorials.size(), 1u) << kind;
        window->Handle(&none);  // a failed lookup only ends the wait
        EXPECT_FALSE(window->Errors().IsTutorialPending());
    }

    // A web page is opened; anything else is not.
    for (const wchar_t* url : {L"C:\\Windows\\evil.exe", L"file:///etc/passwd", L"http://127.0.0.1:9/help.html"}) {
        ResponseConnectErrorURL answer;
        answer.url = url;
        window->Handle(&answer);
    }
    // The only address expected in the record is the http one.
    EXPECT_EQ(Opened(1), std::vector<std::wstring>{L"http://127.0.0.1:9/help.html"});
}

TEST_F(ConnectionTest, RetryAsksTheLibraryToConnectTheConnectingPhone) {
    // An error for phone 7 comes first, so the retry button has a connecting phone to ask for.
    Property(7, 4, 0x2010);
    EXPECT_TRUE(Click(L"RetryButton"));
    Pump();
    EXPECT_EQ(library.connects, std::vector<int>{7});

    DeviceDisconnectMsg gone;
    gone.deviceId = L"A";
    gone.phone = 7;
    window->Handle(&gone);
    Pump();
    // Cleared so that only a retry after the disconnect would be counted.
    library.connects.clear();
    EXPECT_TRUE(Click(L"RetryButton"));  // no connecting phone: nothing to ask
    Pump();
    EXPECT_TRUE(library.connects.empty());
}

TEST_F(ConnectionTest, GuideShowsItsPageAndCountsEachShowingOnce) {
    window->ShowConnectionGuide(0);
    ASSERT_NE(Guide(), nullptr);
    EXPECT_TRUE(Guide()->IsVisible());
    // The guide's window is a child of the main window.
    EXPECT_EQ(sys::GetParent(Guide()->GetHWND()), Hwnd());
    EXPECT_EQ(Guide()->GetItem(L"ConnectionGuid.title")->GetText(), L"Connection wizard");
    // Its window's caption too (what a task switcher shows), not the layout's name.
    wchar_t caption[64] = {};
    sys::GetWindowTextW(Guide()->GetHWND(), caption, 64);
    EXPECT_STREQ(caption, L"Connection wizard");
    EXPECT_TRUE(GuideShows(L"middleLayout.adbhelper_usbdebugging"));
    EXPECT_FALSE(GuideShows(L"middleLayout.adbhelper_auth"));
    EXPECT_FALSE(GuideShows(L"middleLayout.adbhelper_mtpmode"));
    EXPECT_FALSE(GuideShows(L"middleLayout.backBtn"));
    EXPECT_EQ(StatisticTexts(210002), std::vector<std::string>{"enable_debugging"});
    Pump();  // the library's own initialisation keeps the page
    EXPECT_TRUE(GuideShows(L"middleLayout.adbhelper_usbdebugging"));

    // Showing page 0 again and then switching to page 1 while the guide is open adds no statistic,
    // so the count stays at one.
    window->ShowConnectionGuide(0);
    window->ShowConnectionGuide(1);  // switches, still the same showing
    EXPECT_TRUE(GuideShows(L"middleLayout.adbhelper_auth"));
    EXPECT_FALSE(GuideShows(L"middleLayout.adbhelper_usbdebugging"));
    EXPECT_EQ(StatisticTexts(210002).size(), 1u);

    // The MTP page and back.
    ASSERT_TRUE(Guide()->GetItem(L"middleLayout.adbhelper_auth.mtpMode")->Activate());
    EXPECT_FALSE(GuideShows(L"middleLayout.adbhelper_auth"));
    EXPECT_TRUE(GuideShows(L"middleLayout.adbhelper_mtpmode"));
    EXPECT_TRUE(GuideShows(L"middleLayout.backBtn"));
    ASSERT_TRUE(Guide()->GetItem(L"middleLayout.backBtn")->Activate());
    EXPECT_TRUE(GuideShows(L"middleLayout.adbhelper_auth"));
    EXPECT_FALSE(GuideShows(L"middleLayout.adbhelper_mtpmode"));
    EXPECT_FALSE(GuideShows(L"middleLayout.backBtn"));

    // Hidden by a device activation: the showing stays counted.
    ASSERT_TRUE(Guide()->GetItem(L"middleLayout.adbhelper_auth.mtpMode")->Activate());
    // An activation sent straight to the guide hides it. Showing page 1 again keeps the MTP page
    // it was on and adds no count.
    DeviceActivatedMsg active;
    active.deviceId = L"other";
    Guide()->Handle(&active);
    EXPECT_FALSE(Guide()->IsVisible());
    window->ShowConnectionGuide(1);  // same page: not re-initialised
    EXPECT_TRUE(Guide()->IsVisible());
    EXPECT_TRUE(GuideShows(L"middleLayout.adbhelper_mtpmode"));
    EXPECT_EQ(StatisticTexts(210002).size(), 1u);

    // Closed with its button: the next showing counts again.
    ASSERT_TRUE(Guide()->GetItem(L"closeGuideWindow")->Activate());
    EXPECT_FALSE(Guide()->IsVisible());
    window->ShowConnectionGuide(1);
    // After the close, showing page 1 counts again, this time as "auth", page 1's statistic.
    EXPECT_EQ(StatisticTexts(210002), std::vector<std::string>({"enable_debugging", "auth"}));
}

TEST_F(ConnectionTest, GuideIgnoresAltEscapeAndComesBackAfterEscape) {
    window->ShowConnectionGuide(1);
    // Alt+Escape arrives as WM_SYSKEYDOWN. The guide must answer 1 and keep both its window and
    // its visibility.
    EXPECT_EQ(sys::SendMessageW(Guide()->GetHWND(), sys::WM_SYSKEYDOWN, sys::VK_ESCAPE, 0), 1);
    Pump();
    ASSERT_NE(Guide()->GetHWND(), nullptr);
    EXPECT_TRUE(Guide()->IsVisible());

    // Escape closes the window the library's way; the next showing gives it a new one.
    sys::SendMessageW(Guide()->GetHWND(), sys::WM_KEYDOWN, sys::VK_ESCAPE, 0);
    Pump();
    EXPECT_EQ(Guide()->GetHWND(), nullptr);
    // The new window opens on the requested page 1 with its title set, not on the default page.
    window->ShowConnectionGuide(1);
    ASSERT_NE(Guide()->GetHWND(), nullptr);
    EXPECT_TRUE(Guide()->IsVisible());
    EXPECT_TRUE(GuideShows(L"middleLayout.adbhelper_auth"));
    EXPECT_FALSE(GuideShows(L"middleLayout.adbhelper_usbdebugging"));
    EXPECT_EQ(Guide()->GetItem(L"ConnectionGuid.title")->GetText(), L"Connection wizard");
}

TEST_F(ConnectionTest, GuideTutorialLinkOpensTheTutorialPage) {
    window->ShowConnectionGuide(0);
    ASSERT_TRUE(Guide()->GetItem(L"CenterLable3")->Activate());
    EXPECT_EQ(Opened(1),
              std::vector<std::wstring>{L"http://127.0.0.1:9/tutorial/what-is-usb-debugging-and-unknown-source.html"});
}

}  // namespace
