// The simulated devices: answers in place, work on their own thread, storage in the
// prefix, scripted failures and the settings that attach devices at start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "drovik/DeviceManager.h"
#include "drovik/sim/SimulatedDevices.h"
#include "messages/Messages.h"
#include "sys/file.h"
#include "sys/ini.h"
#include "sys/path.h"
#include "sys/text.h"
#include "testing/prefix_fixture.h"

using drovik::SimulatedDevices;
using drovik::SimulatedDeviceSpec;

namespace {

// Records what the devices report, and on which thread.
class Listener : public BaseHandler<ResponseResultMsg>,
                 public BaseHandler<ResponseApplicationStatusMsg>,
                 public BaseHandler<ResponseStatusMsg>,
                 public BaseHandler<RequestExistActionMsg>,
                 public BaseHandler<ResponseModuleAvailable>,
                 public BaseHandler<DeviceActivatedMsg> {
public:
    // A nonzero existAction makes this listener answer every exists-question with that action; 0
    // leaves the question unanswered. It is available from construction until destruction.
    explicit Listener(int32_t existAction) : m_existAction(existAction) { SetAvailable(true); }
    ~Listener() override { SetAvailable(false); }

    // The thread id is stored next to each result so a test can check that the report came from
    // the devices' worker and not from the thread that sent the request.
    bool Handle(const ResponseResultMsg* m) override {
        std::lock_guard<std::mutex> hold(lock);
        results.push_back(*m);
        threads.push_back(std::this_thread::get_id());
        return true;
    }
    bool Handle(const ResponseApplicationStatusMsg* m) override {
        std::lock_guard<std::mutex> hold(lock);
        appStatus.push_back(*m);
        return true;
    }
    bool Handle(const ResponseStatusMsg* m) override {
        std::lock_guard<std::mutex> hold(lock);
        states.push_back(*m);
        return true;
    }
    bool Handle(const RequestExistActionMsg* m) override {
        // A module answers through the window; without one, the answer is sent here.
        if (m_existAction != 0) {
            ResponseExistActionMsg answer;
            // The answer carries the question's requestId so the waiting upload can tell which
            // question it answers.
            answer.requestId = m->requestId;
            answer.action = m_existAction;
            answer.Send();
        }
        return true;
    }
    bool Handle(const ResponseModuleAvailable* m) override {
        std::lock_guard<std::mutex> hold(lock);
        available.push_back(*m);
        return true;
    }
    bool Handle(const DeviceActivatedMsg* m) override {
        std::lock_guard<std::mutex> hold(lock);
        activated.push_back(m->device);
        return true;
    }

    // Guards every vector below, since the handlers run on the devices' worker while the tests
    // read them; tests take it only after WaitIdle returns.
    std::mutex lock;
    std::vector<ResponseResultMsg> results;
    std::vector<std::thread::id> threads;
    std::vector<ResponseApplicationStatusMsg> appStatus;
    std::vector<ResponseStatusMsg> states;
    std::vector<ResponseModuleAvailable> available;
    std::vector<CurrentDeviceData> activated;

private:
    int32_t m_existAction;
};

// The 0x200 device type is the same one the device-text table expects for "android", so specs
// built here match ones parsed from settings.
SimulatedDeviceSpec Android(const std::wstring& id) {
    SimulatedDeviceSpec spec;
    spec.deviceId = id;
    spec.name = L"Phone " + id;
    spec.platform = ePhoneOS_Android;
    spec.deviceType = 0x200;
    return spec;
}

// A missing file reads as "<missing>", so a content check fails with a visible value instead of
// matching an empty file.
std::string ReadAll(const std::wstring& path) { return sys::ReadFile(path).value_or("<missing>"); }

class SimulatedDevicesTest : public corvalo_testing::PrefixTest {
protected:
    // Releases the devices first, then clears the environment variable so a later test's
    // ReadSettings does not pick up devices set by this one, and only then lets the prefix fixture
    // tear down.
    void TearDown() override {
        SimulatedDevices::Release();
        unsetenv("CORVALO_SIMULATED_DEVICES");
        PrefixTest::TearDown();
    }
    SimulatedDevices* devices() { return SimulatedDevices::GetInstance(); }
    // Source files live under C:\work in the prefix, apart from the device storage folders; the
    // folder is created before the write.
    std::wstring MakeFile(const std::wstring& name, const std::string& bytes) {
        std::wstring path = sys::PathCombine(L"C:\\work", name);
        sys::CreateDirectories(L"C:\\work");
        sys::WriteFile(path, bytes);
        return path;
    }
};

TEST_F(SimulatedDevicesTest, UploadCopiesIntoStorageAndReportsFromTheWorker) {
    Listener listener(0);
    ASSERT_TRUE(devices()->Attach(Android(L"A1")));
    // A second Attach with an id already attached returns false.
    EXPECT_FALSE(devices()->Attach(Android(L"A1")));  // one device per id

    RequestAddMusicMsg add;
    add.deviceId = L"A1";
    add.filePath = MakeFile(L"song.mp3", "tune");
    ASSERT_TRUE(add.GetData());
    EXPECT_GE(add.requestId, 0x40000000);  // never a download id
    // The copy and its report run on the worker, so storage and listener are read only after
    // WaitIdle.
    ASSERT_TRUE(devices()->WaitIdle());

    std::wstring stored =
        sys::PathCombine(SimulatedDevices::StorageFolder(L"A1", drovik::DeviceFolder::Music), L"song.mp3");
    EXPECT_EQ(ReadAll(stored), "tune");
    std::lock_guard<std::mutex> hold(listener.lock);
    ASSERT_EQ(listener.results.size(), 1u);
    EXPECT_EQ(listener.results[0].requestId, add.requestId);
    EXPECT_EQ(listener.results[0].result, 1);
    // The result was delivered on a thread other than the test's, the worker that did the copy.
    EXPECT_NE(listener.threads[0], std::this_thread::get_id());
    ASSERT_EQ(listener.activated.size(), 1u);
    EXPECT_EQ(listener.activated[0].deviceId, L"A1");
    EXPECT_EQ(listener.activated[0].platform, ePhoneOS_Android);
}

TEST_F(SimulatedDevicesTest, RequestsForUnknownDevicesStayUnanswered) {
    ASSERT_TRUE(devices()->Attach(Android(L"A1")));
    RequestAddVideoMsg video;
    video.deviceId = L"other";
    video.filePath = MakeFile(L"v.mp4", "v");
    // A request for a device that was never attached returns false and keeps requestId at its
    // initial -1, while the device-type question is answered at once from the attached spec.
    EXPECT_FALSE(video.GetData());
    EXPECT_EQ(video.requestId, -1);
    RequestDeviceTypeMsg type;
    type.deviceId = L"A1";
    EXPECT_TRUE(type.GetData());
    EXPECT_EQ(type.deviceType, 0x200);
}

// An existing file is replaced only when the question is answered with action 2.
TEST_F(SimulatedDevicesTest, ExistingFileAsksAndFollowsTheAnswer) {
    // Each pass attaches "E" again and ends with Release; without that Release the second Attach
    // of the same id would fail.
    for (int32_t action : {0, 2}) {
        SCOPED_TRACE(action);
        Listener listener(action);
        ASSERT_TRUE(devices()->Attach(Android(L"E")));
        std::wstring target =
            sys::PathCombine(SimulatedDevices::StorageFolder(L"E", drovik::DeviceFolder::Files), L"doc.txt");
        sys::CreateDirectories(sys::PathParent(target));
        sys::WriteFile(target, "old");
        RequestUploadFileToUSBDiskMsg upload;
        upload.deviceId = L"E";
        upload.files = {MakeFile(L"doc.txt", "new")};
        ASSERT_TRUE(upload.GetData());
        ASSERT_TRUE(devices()->WaitIdle());
        // With action 0 nobody answers and the old file stays; with action 2 it is replaced by the
        // new bytes.
        EXPECT_EQ(ReadAll(target), action == 2 ? "new" : "old");
        std::vector<int32_t> asked = devices()->ExistQuestions();
        ASSERT_FALSE(asked.empty());
        // The most recent exists-question carries this upload's requestId.
        EXPECT_EQ(asked.back(), upload.requestId);
        std::lock_guard<std::mutex> hold(listener.lock);
        ASSERT_EQ(listener.results.size(), 1u);
        EXPECT_EQ(listener.results[0].isToUDisk, 1);
        SimulatedDevices::Release();
    }
}

TEST_F(SimulatedDevicesTest, InstallRecordsTheAppOrFailsAsScripted) {
    Listener listener(0);
    ASSERT_TRUE(devices()->Attach(Android(L"A1")));
    // The package text holds "package=" and "version=" lines, which the install reads as the app's
    // identifier and version.
    std::wstring apk = MakeFile(L"game.apk", "package=com.example.game\nversion=2.5\n");

    RequestInstallApplicationMsg install;
    install.deviceId = L"A1";
    install.filePath = apk;
    ASSERT_TRUE(install.GetData());
    ASSERT_TRUE(devices()->WaitIdle());
    auto apps = devices()->Apps(L"A1");
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].identifier, L"com.example.game");
    EXPECT_EQ(apps[0].version, L"2.5");

    drovik::SimulatedScript script;
    script.installStatus = 9;
    script.resultCode = 5;
    script.errorText = L"no space";
    devices()->SetScript(L"A1", script);
    RequestInstallApplicationMsg failing = install;
    // Resetting requestId to -1 lets the copy receive its own id, which the second status report
    // is later matched against.
    failing.requestId = -1;
    ASSERT_TRUE(failing.GetData());
    ASSERT_TRUE(devices()->WaitIdle());

    std::lock_guard<std::mutex> hold(listener.lock);
    // Each install reports status 2 once while running. App status 8 marks the plain success,
    // while the scripted failure passes its status 9, result code 5, error text and the local file
    // path through unchanged.
    ASSERT_EQ(listener.states.size(), 2u);
    EXPECT_EQ(listener.states[0].status, 2);
    ASSERT_EQ(listener.appStatus.size(), 2u);
    EXPECT_EQ(listener.appStatus[0].requestId, install.requestId);
    EXPECT_EQ(listener.appStatus[0].actionType, 2);
    EXPECT_EQ(listener.appStatus[0].status, 8);
    EXPECT_EQ(listener.appStatus[0].identifier, L"com.example.game");
    EXPECT_EQ(listener.appStatus[1].requestId, failing.requestId);
    EXPECT_EQ(listener.appStatus[1].status, 9);
    EXPECT_EQ(listener.appStatus[1].resultCode, 5);
    EXPECT_EQ(listener.appStatus[1].errorText, L"no space");
    EXPECT_EQ(listener.appStatus[1].localFilePath, apk);
}

TEST_F(SimulatedDevicesTest, PackageOfTheOtherPlatformFails) {
    Listener listener(0);
    SimulatedDeviceSpec phone = Android(L"I1");
    // An iOS device given an .apk reports status 9 and records no app.
    phone.platform = ePhoneOS_IOS;
    phone.deviceType = 0x100;
    ASSERT_TRUE(devices()->Attach(phone));
    RequestInstallApplicationMsg install;
    install.deviceId = L"I1";
    install.filePath = MakeFile(L"x.apk", "package=a\n");
    ASSERT_TRUE(install.GetData());
    ASSERT_TRUE(devices()->WaitIdle());
    std::lock_guard<std::mutex> hold(listener.lock);
    ASSERT_EQ(listener.appStatus.size(), 1u);
    EXPECT_EQ(listener.appStatus[0].status, 9);
    EXPECT_TRUE(devices()->Apps(L"I1").empty());
}

TEST_F(SimulatedDevicesTest, WaitingInstallCanBeCancelledUnlessRefused) {
    Listener listener(0);
    ASSERT_TRUE(devices()->Attach(Android(L"A1")));
    // With the worker paused, the install stays queued, so the cancels below reach a task that has
    // not started.
    devices()->Pause();
    RequestInstallApplicationMsg install;
    install.deviceId = L"A1";
    install.filePath = MakeFile(L"a.apk", "package=a\n");
    ASSERT_TRUE(install.GetData());

    drovik::SimulatedScript refuse;
    refuse.refuseCancel = true;
    devices()->SetScript(L"A1", refuse);
    RequestCancelInstallApplicationMsg cancel;
    cancel.requestId = install.requestId;
    cancel.GetData();
    // Under refuseCancel the cancel is answered with false even though the install has not run.
    EXPECT_FALSE(cancel.isCanceled);

    // An empty script clears the refusal, so the same cancel now succeeds.
    devices()->SetScript(L"A1", drovik::SimulatedScript());
    RequestCancelInstallApplicationMsg again;
    again.requestId = install.requestId;
    again.GetData();
    EXPECT_TRUE(again.isCanceled);
    devices()->Resume();
    ASSERT_TRUE(devices()->WaitIdle());
    std::lock_guard<std::mutex> hold(listener.lock);
    // The cancelled install never reports; at most one app status can arrive, and it belongs to
    // another request.
    EXPECT_TRUE(listener.appStatus.size() <= 1u);  // only the app-list load, if any
    for (const auto& status : listener.appStatus) {
        EXPECT_NE(status.requestId, install.requestId);
    }
}

// Whether the library answers a cancel of that install with "cancelled".
bool CancelledBy(int32_t requestId) {
    RequestCancelInstallApplicationMsg cancel;
    cancel.requestId = requestId;
    cancel.GetData();
    return cancel.isCanceled;
}

// Asks to cancel an install while the device runs it (its running report).
class CancelWhileRunning : public BaseHandler<ResponseStatusMsg> {
public:
    CancelWhileRunning() { SetAvailable(true); }
    ~CancelWhileRunning() override { SetAvailable(false); }
    // Status 2 arrives on the worker while the install runs, so this cancel is issued from inside
    // the running task.
    bool Handle(const ResponseStatusMsg* m) override {
        if (m->status == 2) {
            answers.push_back(CancelledBy(m->requestId));
        }
        return true;
    }
    // Read without a lock because WaitIdle has returned before the test looks at it.
    std::vector<bool> answers;  // written on the devices' worker, read once it is idle
};

TEST_F(SimulatedDevicesTest, CancelOfAnInstallNeverTakenSucceedsAndOfTheRunningOneNot) {
    ASSERT_TRUE(devices()->Attach(Android(L"A1")));
    CancelWhileRunning asker;
    RequestInstallApplicationMsg install;
    install.deviceId = L"A1";
    install.filePath = MakeFile(L"a.apk", "package=a\n");
    ASSERT_TRUE(install.GetData());
    ASSERT_TRUE(devices()->WaitIdle());
    ASSERT_EQ(asker.answers.size(), 1u);
    // A cancel issued during the running report is refused, and the install still completes and
    // records its app.
    EXPECT_FALSE(asker.answers[0]) << "the running install";
    EXPECT_EQ(devices()->Apps(L"A1").size(), 1u);  // and it went on

    // A task that never reached a phone carries -1; the others were never handed out.
    for (int32_t never : {-1, 0, install.requestId + 1}) {
        EXPECT_TRUE(CancelledBy(never)) << never;
    }
}

TEST_F(SimulatedDevicesTest, ModuleAvailabilityAndAppListLoad) {
    Listener listener(0);
    ASSERT_TRUE(devices()->Attach(Android(L"A1")));
    RequestModuleAvailable ask;
    ask.deviceId = L"A1";
    ask.Send();
    RequestLoadApplicationMsg load;
    load.deviceId = L"A1";
    load.GetData();
    ASSERT_TRUE(devices()->WaitIdle());
    std::lock_guard<std::mutex> hold(listener.lock);
    ASSERT_EQ(listener.available.size(), 1u);
    EXPECT_EQ(listener.available[0].deviceId, L"A1");
    // Both at() calls throw if a key is absent, so the check also requires those entries to exist.
    EXPECT_EQ(listener.available[0].functions.at(4).at(1), 2);
    ASSERT_EQ(listener.appStatus.size(), 1u);
    // Loading the app list reports actionType 0, while an install reports 2; both end with status
    // 8.
    EXPECT_EQ(listener.appStatus[0].actionType, 0);
    EXPECT_EQ(listener.appStatus[0].status, 8);
}

TEST_F(SimulatedDevicesTest, UploadFailureIsScriptable) {
    Listener listener(0);
    ASSERT_TRUE(devices()->Attach(Android(L"A1")));
    drovik::SimulatedScript script;
    // The scripted upload result and error code reach the listener unchanged.
    script.uploadResult = -1000;
    script.uploadErrorCode = 42;
    devices()->SetScript(L"A1", script);
    RequestAddMusicMsg add;
    add.deviceId = L"A1";
    add.filePath = MakeFile(L"s.mp3", "x");
    add.GetData();
    ASSERT_TRUE(devices()->WaitIdle());
    std::lock_guard<std::mutex> hold(listener.lock);
    ASSERT_EQ(listener.results.size(), 1u);
    EXPECT_EQ(listener.results[0].result, -1000);
    EXPECT_EQ(listener.results[0].errorCode, 42);
}

TEST_F(SimulatedDevicesTest, DeviceIdCannotLeaveTheDevicesFolder) {
    std::wstring root = sys::PathParent(SimulatedDevices::StorageFolder(L"x"));
    // Ids made of dots, backslashes, slashes or a drive prefix all map to a folder directly inside
    // the same parent as the plain id "x".
    for (const wchar_t* id : {L"..", L"..\\..\\evil", L"a/b", L"C:\\x"}) {
        EXPECT_EQ(sys::PathParent(SimulatedDevices::StorageFolder(id)), root) << id;
    }
}

TEST_F(SimulatedDevicesTest, PhotoGroupsKeepTheirNamesAsFarAsAFileNameCan) {
    Listener listener(0);
    ASSERT_TRUE(devices()->Attach(Android(L"A1")));
    const std::wstring photo = MakeFile(L"beach.jpg", "sand");
    // 300 characters of 3 UTF-8 bytes each make 900 bytes; cut to 255 bytes this leaves 85 whole
    // characters, the expected folder name.
    const std::wstring longName(300, L'\x7167');  // 3 UTF-8 bytes each
    struct Case {
        std::wstring group, folder;
    };
    // Reserved characters and control characters become "_", a name of dots only gets a "_" in
    // front, and names are cut to 255 UTF-8 bytes. For the last case 255 dots plus "x" are 256
    // bytes, the cut leaves 255 dots, and with the "_" added the name is trimmed again to "_" plus
    // 254 dots.
    const Case cases[] = {
        // Two Chinese groups of the same length keep apart.
        {L"\x5bfc\x5165\x7684\x7167\x7247", L"\x5bfc\x5165\x7684\x7167\x7247"},
        {L"\x6211\x7684\x65b0\x7167\x7247", L"\x6211\x7684\x65b0\x7167\x7247"},
        {L"Summer 2026 (caf\xe9)", L"Summer 2026 (caf\xe9)"},
        {L"a<b>c:d\"e/f\\g|h?i*j\x01k\x1fl", L"a_b_c_d_e_f_g_h_i_j_k_l"},
        {L"..", L"_.."},
        {longName, std::wstring(85, L'\x7167')},
        // Cut to 255 bytes a name becomes dots only: still not taken.
        {std::wstring(255, L'.') + L"x", L"_" + std::wstring(254, L'.')},
    };
    const std::wstring photos = SimulatedDevices::StorageFolder(L"A1", drovik::DeviceFolder::Photo);
    for (const Case& c : cases) {
        QuilletRequestAddPhotosMsg add;
        add.deviceId = L"A1";
        add.kind = 3;
        add.filePath = photo;
        add.groupName = c.group;
        ASSERT_TRUE(add.GetData()) << sys::WideToUtf8(c.folder);
        ASSERT_TRUE(devices()->WaitIdle());
        EXPECT_EQ(ReadAll(sys::PathCombine(sys::PathCombine(photos, c.folder), L"beach.jpg")), "sand")
            << sys::WideToUtf8(c.folder);
    }
    // One folder per case shows that no two group names landed in the same folder.
    std::size_t folders = 0;
    for (const auto& entry : sys::FindFiles(sys::PathCombine(photos, L"*")))
        if (entry.name != L"." && entry.name != L"..") ++folders;
    EXPECT_EQ(folders, std::size(cases));
    std::lock_guard<std::mutex> hold(listener.lock);
    ASSERT_EQ(listener.results.size(), std::size(cases));
    for (const ResponseResultMsg& result : listener.results) EXPECT_EQ(result.result, 1);
}

TEST_F(SimulatedDevicesTest, DeviceTextTable) {
    struct Case {
        const wchar_t* text;
        bool ok;
        int32_t platform;
        int32_t deviceType;
        const wchar_t* id;
        bool jailbroken;
    };
    // Fields are platform, name and id, then an optional fourth field that may be empty and a
    // fifth whose "j" marks a jailbroken device. An unknown platform, an empty id or an unknown
    // fifth field make the parse fail. Android gives platform 0 and type 0x200, iPhone gives 1 and
    // 0x100, and iPad gives 1 and 0x102.
    const Case cases[] = {
        {L"android:My Phone:SER1", true, 0, 0x200, L"SER1", false},
        {L"ipad:Tab:U1::j", true, 1, 0x102, L"U1", true},
        {L"iphone:P:U2:", true, 1, 0x100, L"U2", false},
        {L"nokia:P:U3", false, 0, 0, L"", false},
        {L"android:P:", false, 0, 0, L"", false},
        {L"android:P:X:M:z", false, 0, 0, L"", false},
    };
    for (const auto& c : cases) {
        SimulatedDeviceSpec spec;
        EXPECT_EQ(drovik::ParseDeviceText(c.text, spec), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(spec.platform, c.platform) << c.text;
            EXPECT_EQ(spec.deviceType, c.deviceType) << c.text;
            EXPECT_EQ(spec.deviceId, c.id) << c.text;
            EXPECT_EQ(spec.jailbroken, c.jailbroken) << c.text;
        }
    }
}

TEST_F(SimulatedDevicesTest, SettingsAttachDevicesAndTheEnvironmentOverrides) {
    std::wstring ini = SimulatedDevices::SettingsPath();
    sys::CreateDirectories(sys::PathParent(ini));
    // The List value names the sections, separated by a comma and a space. Section "two" has no
    // Id, so its section name becomes the id. Section "one" gets the merged id "MAND-1" from its
    // Id "AND-1". Both devices are also registered with the device manager.
    sys::WritePrivateProfileString(L"Devices", L"List", L"one, two", ini);
    sys::WritePrivateProfileString(L"one", L"Platform", L"android", ini);
    sys::WritePrivateProfileString(L"one", L"Id", L"AND-1", ini);
    sys::WritePrivateProfileString(L"two", L"Platform", L"ipad", ini);
    sys::WritePrivateProfileString(L"two", L"Jailbroken", L"1", ini);
    EXPECT_EQ(devices()->AttachConfiguredDevices(), 2);
    SimulatedDeviceSpec found;
    ASSERT_TRUE(devices()->Find(L"AND-1", found));
    EXPECT_EQ(found.mergedId, L"MAND-1");
    ASSERT_TRUE(devices()->Find(L"two", found));
    EXPECT_EQ(found.deviceType, 0x102);
    EXPECT_NE(Drovik::DeviceManager::GetInstance()->FindDevice(L"two"), nullptr);

    // Device texts in the variable are separated by ";"; once the variable is set, ReadSettings
    // returns ENV1 first, so the variable's devices take the place of the settings file's.
    setenv("CORVALO_SIMULATED_DEVICES", "android:Env Phone:ENV1;iphone:P:ENV2::j", 1);
    auto specs = SimulatedDevices::ReadSettings();
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[0].deviceId, L"ENV1");
    EXPECT_TRUE(specs[1].jailbroken);
}

}  // namespace
