// The phone tool drives the simulated phones of a running program from another process:
// each command becomes the device messages a device library sends, in its order; bad
// commands, unknown phones and a missing program are refused with their exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "drovik/sim/PhoneControl.h"
#include "drovik/sim/SimulatedDevices.h"
#include "messages/Messages.h"
#include "sys/debug.h"
#include "sys/window.h"
#include "testing/handoff_window.h"
#include "testing/prefix_fixture.h"
#include "testing/run_tool.h"
#include "testing/wait.h"

namespace {

using corvalo_testing::ToolRun;
using drovik::SimulatedDevices;

ToolRun Phone(const std::string& args) {
    return corvalo_testing::RunTool(corvalo_testing::HelperPath("../phone"), args);
}

// What the devices announce, one line per message, in the order it came.
class Announcements : public BaseHandler<DeviceLinkInMsg>,
                      public BaseHandler<DeviceActivatedMsg>,
                      public BaseHandler<DeviceDisconnectMsg>,
                      public BaseHandler<DeviceLinkOutMsg>,
                      public BaseHandler<DevicePropertyChangeMsg>,
                      public BaseHandler<NotifyModuleSpaceChangedMsg>,
                      public BaseHandler<ResponseDeviceBaseInfoMsg> {
public:
    Announcements() { SetAvailable(true); }
    ~Announcements() override { SetAvailable(false); }

    bool Handle(const DeviceLinkInMsg* m) override { return Note("linkin " + Id(m->deviceId)); }
    bool Handle(const DeviceActivatedMsg* m) override { return Note("activated " + Id(m->deviceId)); }
    bool Handle(const DeviceDisconnectMsg* m) override { return Note("disconnect " + Id(m->deviceId)); }
    bool Handle(const DeviceLinkOutMsg* m) override { return Note("linkout " + Id(m->deviceId)); }
    bool Handle(const DevicePropertyChangeMsg* m) override {
        return Note("property " + std::to_string(m->type) + " " + m->data);
    }
    bool Handle(const NotifyModuleSpaceChangedMsg* m) override { return Note("space " + Id(m->deviceId)); }
    bool Handle(const ResponseDeviceBaseInfoMsg* m) override {
        return Note("baseinfo " + Id(m->deviceId) + (m->isJailbroken ? " jailbroken" : ""));
    }

    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> hold(m_lock);
        std::vector<std::string> out;
        out.swap(m_lines);
        return out;
    }

private:
    static std::string Id(const std::wstring& id) { return std::string(id.begin(), id.end()); }
    bool Note(const std::string& line) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.push_back(line);
        return true;
    }
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

class PhoneToolTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        drovik::PhoneControl::Start();
        ASSERT_NE(drovik::PhoneControl::Window(), nullptr);
    }
    void TearDown() override {
        SimulatedDevices::Release();
        PrefixTest::TearDown();
    }
    // Runs the tool and returns what the devices announced for it.
    std::vector<std::string> Run(const std::string& args, int expectedCode = 0) {
        const ToolRun r = Phone(args);
        EXPECT_EQ(r.code, expectedCode) << "phone " << args;
        EXPECT_TRUE(SimulatedDevices::GetInstance()->WaitIdle());
        corvalo_testing::HandoffWindow::Pump();  // what the devices posted to the window
        return heard.Take();
    }
    corvalo_testing::HandoffWindow ui;
    Announcements heard;
};

using Lines = std::vector<std::string>;

TEST_F(PhoneToolTest, EachCommandSendsTheDeviceMessagesInTheLibrarysOrder) {
    EXPECT_EQ(Run("plug 'android:My Pixel:dev1'"), Lines{"linkin dev1"});
    const struct {
        const char* command;
        Lines heard;
    } steps[] = {
        {"state dev1 connecting", {"property 0 0"}},
        {"state dev1 driver-download", {"property 0 1"}},
        {"state dev1 driver-install", {"property 2 1"}},
        {"state dev1 authorise", {"property 10 0"}},
        {"state dev1 usb-debugging-off", {"property 4 4100"}},
        {"state dev1 usb-mode", {"property 4 8204"}},
        {"error dev1 0x2008", {"property 4 8200"}},
        {"error dev1 4097", {"property 4 4097"}},
        {"adb dev1 'C:\\tools\\other adb.exe'", {"property 4 4101"}},
        {"activate dev1", {"activated dev1"}},
        {"storage dev1 64G 20G 32G 30G", {"space dev1"}},
        {"jailbreak dev1 on", {"baseinfo dev1 jailbroken"}},
        {"detach dev1", {"disconnect dev1", "linkout dev1"}},
        {"attach iphone:iPhone:dev2", {"linkin dev2", "activated dev2"}},
    };
    for (const auto& step : steps) EXPECT_EQ(Run(step.command), step.heard) << step.command;

    drovik::SimulatedDeviceSpec device;
    ASSERT_TRUE(SimulatedDevices::GetInstance()->Find(L"dev2", device));
    EXPECT_EQ(device.name, L"iPhone");
    EXPECT_FALSE(SimulatedDevices::GetInstance()->Find(L"dev1", device));
}

TEST_F(PhoneToolTest, RefusesWhatItDoesNotKnowAndChangesNothing) {
    Run("attach android:Pixel:dev1");
    const struct {
        const char* command;
        int code;
    } refused[] = {
        {"", 2},
        {"fly dev1", 2},
        {"state dev1 flying", 2},
        {"state dev1", 2},
        {"error dev1 0x1FFFFFFFF", 2},
        {"error dev1 12abc", 2},
        {"storage dev1 10G 20G", 2},  // more free than there is
        {"storage dev1 10Q 1G", 2},
        {"jailbreak dev1 maybe", 2},
        {"attach android:Pixel:dev1", 5},  // plugged in already
        {"plug android:Other:dev1", 5},
        // The phone is connected: the steps of a connection no longer apply.
        {"state dev1 connecting", 6},
        {"error dev1 0x2008", 6},
        {"adb dev1 C:\\adb.exe", 6},
        {"attach tablet:Pad:dev9", 2},
        {"state nobody connecting", 3},
        {"detach nobody", 3},
        {"storage nobody 1G 1G", 3},
    };
    for (const auto& r : refused) EXPECT_EQ(Run(r.command, r.code), Lines{}) << r.command;
    EXPECT_EQ(Run("--help", 2), Lines{});
    // Text that is no UTF-8 is refused where it enters.
    EXPECT_EQ(drovik::RunPhoneCommand(*SimulatedDevices::GetInstance(), "state dev1 \xff\xfe"),
              drovik::kPhoneBadCommand);
    EXPECT_EQ(drovik::RunPhoneCommand(*SimulatedDevices::GetInstance(),
                                      "adb dev1 " + std::string(drovik::kMaxPhoneCommand, 'a')),
              drovik::kPhoneBadCommand);
    EXPECT_EQ(SimulatedDevices::GetInstance()->Devices().size(), 1u);
}

// The commands work in the order of a connection: plug, its steps, activate. Out of that
// order the tool says what is wrong with an exit code of its own, and nothing is sent.
TEST_F(PhoneToolTest, SaysWhatIsWrongOutOfTheConnectionsOrder) {
    const std::filesystem::path err = prefix() / "phone.err";
    const struct {
        const char* command;
        int code;
        const char* says;
        Lines heard;
    } steps[] = {
        {"attach android:Pixel:dev1", 0, "", {"linkin dev1", "activated dev1"}},
        {"plug android:Pixel:dev1", 5, "phone: already plugged in: plug android:Pixel:dev1", {}},
        {"state dev1 driver-download", 6, "phone: the phone is connected: states apply while it connects", {}},
        {"detach dev1", 0, "", {"disconnect dev1", "linkout dev1"}},
        {"plug android:Pixel:dev1", 0, "", {"linkin dev1"}},
        {"state dev1 driver-download", 0, "", {"property 0 1"}},
        {"activate dev1", 0, "", {"activated dev1"}},
        {"error dev1 0x2008", 6, "phone: the phone is connected", {}},
    };
    for (const auto& step : steps) {
        const ToolRun r = corvalo_testing::RunTool(corvalo_testing::HelperPath("../phone"), step.command, err);
        EXPECT_EQ(r.code, step.code) << step.command;
        EXPECT_EQ(r.err.rfind(step.says, 0), 0u) << step.command << ": " << r.err;
        if (*step.says) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        EXPECT_TRUE(SimulatedDevices::GetInstance()->WaitIdle());
        corvalo_testing::HandoffWindow::Pump();
        EXPECT_EQ(heard.Take(), step.heard) << step.command;
    }
}

TEST_F(PhoneToolTest, DrivenPhoneAnswersTheWindowsQuestions) {
    // The questions a connecting or connected phone is asked, answered from what the
    // person gave: the storage figures, the program that blocks it, the help page of an
    // error, whether an app needs a jailbreak the phone lacks.
    class Answers : public BaseHandler<ResponseDeviceSpaceInfoMsg>,
                    public BaseHandler<ResponseCurrentAdbNameMsg>,
                    public BaseHandler<ResponseConnectErrorURL>,
                    public BaseHandler<ResponseMatchAppMsg> {
    public:
        Answers() { SetAvailable(true); }
        ~Answers() override { SetAvailable(false); }
        bool Handle(const ResponseDeviceSpaceInfoMsg* m) override {
            space = m->spaceInfo;
            return true;
        }
        bool Handle(const ResponseCurrentAdbNameMsg* m) override {
            adb = m->adbName;
            return true;
        }
        bool Handle(const ResponseConnectErrorURL* m) override {
            url = m->url;
            return true;
        }
        bool Handle(const ResponseMatchAppMsg* m) override {
            matched.push_back(m->taskId);
            return true;
        }
        std::array<int64_t, 10> space{};
        std::wstring adb, url;
        std::vector<int32_t> matched;
    } answers;
    Run("plug android:Pixel:dev1");
    Run("adb dev1 'C:\\x\\other adb.exe'");
    Run("storage dev1 1000 300");
    drovik::SimulatedDeviceSpec device;
    ASSERT_TRUE(SimulatedDevices::GetInstance()->Find(L"dev1", device));

    RequestCurrentAdbNameMsg adb;
    adb.phone = device.phone;
    adb.GetData();
    RequestDeviceSpaceInfoMsg space;
    space.deviceId = L"dev1";
    space.kind = 1;
    space.PostToUI();
    RequestConnectErrorURL help;
    help.errorKind = 4;
    help.PostToUI();
    EXPECT_TRUE(corvalo_testing::HandoffWindow::PumpUntil(
        [&] { return answers.space[4] == 1000 && !answers.adb.empty() && !answers.url.empty(); }));
    EXPECT_EQ(answers.space[5], 700);
    EXPECT_EQ(answers.adb, L"C:\\x\\other adb.exe");
    EXPECT_EQ(answers.url, L"https://www.quenzel.example/tutorial/connect-error-4.html");

    // A jailbroken phone runs the app: no answer; one that is not says it needs one.
    auto ask = [](int32_t taskId) {
        RequestMatchAppMsg question;
        question.taskId = taskId;
        question.platformText = L"iphone";
        question.GetData();
    };
    Run("jailbreak dev1 on");
    ask(7);
    Run("jailbreak dev1 off");
    ask(8);
    EXPECT_TRUE(corvalo_testing::HandoffWindow::PumpUntil([&] { return !answers.matched.empty(); }));
    EXPECT_EQ(answers.matched, std::vector<int32_t>{8});
}

// A storage answer goes only to a phone whose figures a person gave: before, the window's
// question stays unanswered as without the control.
TEST_F(PhoneToolTest, UndrivenPhonesAnswerNothingNew) {
    class Answers : public BaseHandler<ResponseDeviceSpaceInfoMsg> {
    public:
        Answers() { SetAvailable(true); }
        ~Answers() override { SetAvailable(false); }
        bool Handle(const ResponseDeviceSpaceInfoMsg*) override { return ++count > 0; }
        int count = 0;
    } answers;
    SimulatedDevices::GetInstance()->Plug([] {
        drovik::SimulatedDeviceSpec spec;
        drovik::ParseDeviceText(L"android:Pixel:dev1", spec);
        return spec;
    }());
    EXPECT_TRUE(SimulatedDevices::GetInstance()->WaitIdle());
    heard.Take();
    RequestDeviceSpaceInfoMsg space;
    space.deviceId = L"dev1";
    space.PostToUI();
    EXPECT_EQ(Run("state dev1 connecting"), Lines{"property 0 0"});  // the control answers from now on
    space.PostToUI();
    corvalo_testing::HandoffWindow::Pump();
    EXPECT_EQ(answers.count, 0);
}

// At most kMaxPhones phones are plugged in at once: one more is refused with a line of
// its own and changes nothing, and a detach makes room again.
TEST_F(PhoneToolTest, PhonesArePluggedInUpToTheirBound) {
    for (std::size_t i = 0; i < drovik::kMaxPhones; ++i) {
        ASSERT_EQ(drovik::RunPhoneCommand(*SimulatedDevices::GetInstance(), "plug android:P:dev" + std::to_string(i)),
                  drovik::kPhoneDone);
    }
    EXPECT_TRUE(SimulatedDevices::GetInstance()->WaitIdle());
    corvalo_testing::HandoffWindow::Pump();
    heard.Take();
    const ToolRun over =
        corvalo_testing::RunTool(corvalo_testing::HelperPath("../phone"), "attach android:P:extra", prefix() / "err");
    EXPECT_EQ(over.code, 7);
    EXPECT_EQ(over.err, "phone: " + std::to_string(drovik::kMaxPhones) +
                            " phones are plugged in, as many as the simulated devices take (detach one first): "
                            "attach android:P:extra\n");
    EXPECT_EQ(Run("plug iphone:P:extra", 7), Lines{});
    EXPECT_EQ(SimulatedDevices::GetInstance()->Devices().size(), drovik::kMaxPhones);
    EXPECT_EQ(Run("detach dev0"), (Lines{"disconnect dev0", "linkout dev0"}));
    EXPECT_EQ(Run("attach android:P:extra"), (Lines{"linkin extra", "activated extra"}));
}

// The control window takes the tool's commands and nothing else another program posts:
// after a close, a system command or a quit it is still there, hidden, and the tool
// still drives the phones.
TEST_F(PhoneToolTest, AnotherProgramCannotCloseTheControl) {
    std::mutex lock;
    int ignored = 0;
    sys::SetDebugOutputSink([&](const std::wstring& line) {
        std::lock_guard<std::mutex> hold(lock);
        if (line.find(L"SimulatedPhones: ") == 0 && line.find(L" ignored") != std::wstring::npos) ++ignored;
    });
    struct SinkRemoved {
        ~SinkRemoved() { sys::SetDebugOutputSink(nullptr); }
    } removeSink;
    const sys::HWND control = drovik::PhoneControl::Window();
    const char* const posts[] = {
        "WM_CLOSE",
        "WM_SYSCOMMAND 0xF060",  // close
        "WM_SYSCOMMAND 0xF030",  // maximise
        "WM_QUIT",
    };
    int sent = 0;
    for (const char* post : posts) {
        const std::string args = std::string("post Drovik_SimulatedPhones ") + post;
        ASSERT_EQ(corvalo_testing::RunTool(WINMSG_PATH, args).code, 0) << args;
        ++sent;
        // The control says it ignored the message, or it is gone.
        EXPECT_TRUE(corvalo_testing::WaitUntil([&] {
            std::lock_guard<std::mutex> hold(lock);
            return ignored >= sent || !sys::IsWindow(control);
        })) << args;
        EXPECT_TRUE(sys::IsWindow(control)) << args;
        EXPECT_FALSE(sys::IsWindowVisible(control)) << args;
        const std::string id = "dev" + std::to_string(sent);
        EXPECT_EQ(Run("attach android:P:" + id), (Lines{"linkin " + id, "activated " + id})) << args;
    }
}

class PhoneToolAlone : public corvalo_testing::PrefixTest {};

TEST_F(PhoneToolAlone, SaysSoWhenNoProgramRuns) {
    EXPECT_EQ(Phone("attach android:Pixel:dev1").code, 1);
    EXPECT_EQ(Phone("").code, 2);
}

// The command is read before the program is looked for: a request for help and a
// command the devices would not take get the usage (exit code 2) with no program
// running, as with one.
TEST_F(PhoneToolAlone, ReadsTheCommandBeforeLookingForTheProgram) {
    for (const char* args :
         {"--help", "-h", "--wait 100 --help", "fly dev1", "state dev1 flying", "state dev1", "error dev1 12abc",
          "storage dev1 10G 20G", "jailbreak dev1 maybe", "attach tablet:Pad:x", "activate dev1 now", "--wait"}) {
        const ToolRun r =
            corvalo_testing::RunTool(corvalo_testing::HelperPath("../phone"), args, prefix() / "phone.err");
        EXPECT_EQ(r.code, 2) << args;
        EXPECT_NE(r.err.find("usage: phone [--wait MS] <command>"), std::string::npos) << args << ": " << r.err;
        EXPECT_EQ(r.err.find("no running Corvalo.exe"), std::string::npos) << args << ": " << r.err;
    }
}

// Runs the tool with CORVALO_PREFIX set to `prefix` (none: the test's own), standard error
// in `err`.
ToolRun PhoneIn(const std::filesystem::path& prefix, const std::string& args, const std::filesystem::path& err) {
    const std::string env = prefix.empty() ? "" : "CORVALO_PREFIX=" + corvalo_testing::SingleQuoted(prefix.string());
    const std::string phone = corvalo_testing::SingleQuoted(corvalo_testing::HelperPath("../phone").string());
    return corvalo_testing::RunTool("/usr/bin/env", env + " " + phone + " " + args, err);
}

std::string NoProgramIn(const std::filesystem::path& prefix) {
    return "phone: no running Corvalo.exe with simulated phones in prefix " + prefix.string() + "\n";
}

// The program is looked for in one prefix only, the one CORVALO_PREFIX names (as a full
// path): the line names it, so a person whose program runs in another prefix sees why.
TEST_F(PhoneToolAlone, NamesThePrefixItLookedIn) {
    const std::filesystem::path err = prefix() / "phone.err";
    const struct {
        std::filesystem::path given;
        const char* args;
        std::filesystem::path looked;
    } cases[] = {
        {{}, "attach android:Pixel:dev1", prefix()},
        {{}, "--wait 100 detach dev1", prefix()},
        {prefix() / "x/../second", "plug android:Pixel:dev1", prefix() / "second"},
    };
    for (const auto& c : cases) {
        const ToolRun r = PhoneIn(c.given, c.args, err);
        EXPECT_EQ(r.code, 1) << c.args;
        EXPECT_EQ(r.err, NoProgramIn(c.looked)) << c.given << " " << c.args;
    }
}

// A program running in another prefix is not reached, and the line names the prefix the
// tool looked in.
TEST_F(PhoneToolTest, AProgramOfAnotherPrefixIsNotReached) {
    const std::filesystem::path other = prefix() / "other";
    const ToolRun r = PhoneIn(other, "attach android:Pixel:dev1", prefix() / "phone.err");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, NoProgramIn(other));
    EXPECT_TRUE(SimulatedDevices::GetInstance()->Devices().empty());
    EXPECT_EQ(Run("attach android:Pixel:dev1"), (Lines{"linkin dev1", "activated dev1"}));  // its own prefix's is
}

}  // namespace
