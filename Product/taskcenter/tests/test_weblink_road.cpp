// The whole road of a resource from a web page to the device: a deep link or a
// "fromweb" list, the download from a local server, and the upload or install on a
// simulated device.
#include "devices_test_support.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "hesper/CNetOperation.h"
#include "sys/text.h"
#include "taskcenter/ResultCodeHelper.h"
#include "testing/http_server.h"

namespace devices_test {
namespace {

using drovik::DeviceFolder;

class WebLinkRoadTest : public DevicesTest {
protected:
    std::wstring Link(const std::string& path, const std::wstring& query) {
        std::wstring base = sys::Utf8ToWide(server.BaseUrl()).substr(std::wstring(L"http://").size());
        return L"mobiletesk://" + base + sys::Utf8ToWide(path) + L"?" + query;
    }

    // Lists the names of the entries matching a * pattern in the folder; an empty result means
    // nothing has reached the simulated device folder yet.
    std::vector<std::wstring> FilesIn(const std::wstring& folder) {
        std::vector<std::wstring> names;
        for (const auto& entry : sys::FindFiles(sys::PathCombine(folder, L"*"))) {
            names.push_back(entry.name);
        }
        return names;
    }

    // True when any toast recorded by CommonToast::Shown has exactly this text. Call
    // CommonToast::ClearShown first when only later toasts should count.
    bool Toasted(const std::wstring& text) {
        for (const auto& shown : CommonToast::Shown()) {
            if (shown.text == text) {
                return true;
            }
        }
        return false;
    }

    // Builds one line per task with its id, phases, state, sub-code, request, local path and
    // result text. It is streamed into failed assertions so the log shows where each task stopped.
    std::string Dump() {
        std::string out;
        data()->FindIf([&](const TaskItem& t) {
            out += "task " + std::to_string(t._id) + " type " + std::to_string(t.TaskType) + "/" +
                   std::to_string(t.FullTaskType) + " state " + std::to_string(t.State) + " sub " +
                   std::to_string(t.SubCode) + " req " + std::to_string(t.RequestId) + " " +
                   sys::WideToUtf8(t.LocalFilePath) + " " + sys::WideToUtf8(t.resultString) + "\n";
            // The callback never reports a match; it is used only to visit the tasks and append
            // their lines.
            return false;
        });
        return out;
    }

    corvalo_testing::HttpServer server;
};

TEST_F(WebLinkRoadTest, MusicLinkDownloadsThenUploadsToTheDevice) {
    server.AddFile("/song.mp3", "la la la");
    Connect(Android(L"A1"));
    uploads->LaunchPath(Link("/song.mp3", L"restype=music&f_name=Song%20A"));
    const std::wstring music = drovik::SimulatedDevices::StorageFolder(L"A1", DeviceFolder::Music);
    // The download and the upload run in the background, so the test polls for up to 120 seconds
    // until a file appears in the device's music folder.
    ASSERT_TRUE(WaitUntil([&] { return !FilesIn(music).empty(); }, std::chrono::seconds(120)));
    std::vector<std::wstring> files = FilesIn(music);
    ASSERT_EQ(files.size(), 1u);
    // Settle is called inside the poll so that pending work is processed on each check; the road
    // counts as finished only once no task is left.
    ASSERT_TRUE(WaitUntil([&] {
        Settle();
        return TaskCount() == 0;
    }));
    EXPECT_EQ(sys::ReadFile(sys::PathCombine(music, files[0])).value_or(""), "la la la");
    EXPECT_TRUE(Stored().empty());
}

TEST_F(WebLinkRoadTest, AppLinkDownloadsAndInstalls) {
    server.AddFile("/game.apk", "package=com.example.game\nversion=1.4\n");
    Connect(Android(L"A1"));
    uploads->LaunchPath(Link("/game.apk", L"p=android&f_name=Game"));
    ASSERT_TRUE(WaitUntil([&] { return !sim->Apps(L"A1").empty(); }, std::chrono::seconds(120)));
    EXPECT_EQ(sim->Apps(L"A1")[0].identifier, L"com.example.game");
    EXPECT_EQ(sim->Apps(L"A1")[0].version, L"1.4");
    ASSERT_TRUE(WaitUntil([&] {
        Settle();
        return TaskCount() == 0;
    }));
    EXPECT_TRUE(Toasted(L"Game installed"));
}

TEST_F(WebLinkRoadTest, ScriptedInstallFailureShowsTheMappedText) {
    server.AddFile("/broken.apk", "package=com.example.broken\n");
    Connect(Android(L"A1"));
    drovik::SimulatedScript script;
    // The simulated device is scripted to fail the install. The test checks only that the task
    // centre turns command code 2 and this error text into the same words that GetAppResultText
    // gives.
    script.installStatus = 9;
    script.commandCode = 2;
    script.errorText = L"INSTALL_FAILED_INSUFFICIENT_STORAGE";
    sim->SetScript(L"A1", script);
    uploads->LaunchPath(Link("/broken.apk", L"p=android&f_name=Broken"));
    TaskItem failed;
    ASSERT_TRUE(WaitUntil(
        [&] {
            // FindTask yields a record with _id 0 when no task has failed yet, which keeps the
            // poll going.
            failed = FindTask([](const TaskItem& t) { return t.State == eTaskState_Failed; });
            return failed._id != 0;
        },
        std::chrono::seconds(120)))
        << Dump();
    EXPECT_EQ(failed.TaskType, eTaskType_Install);
    EXPECT_EQ(failed.resultString, GetAppResultText(2, L"INSTALL_FAILED_INSUFFICIENT_STORAGE"));
    EXPECT_FALSE(failed.resultString.empty());
}

TEST_F(WebLinkRoadTest, SecondLinkForTheSameResourceIsRefusedWithAToast) {
    // The server answers 404, so the first task can never finish and is still in the list when the
    // second link arrives.
    server.AddStatus("/gone.mp3", 404);
    Connect(Android(L"A1"));
    const std::wstring link = Link("/gone.mp3", L"restype=music&f_name=Gone");
    uploads->LaunchPath(link);
    ASSERT_EQ(TaskCount(), 1u) << Dump();
    CommonToast::ClearShown();
    // The same link wrapped in double quotes must still be matched to the existing task and
    // refused with a toast.
    uploads->LaunchPath(L"\"" + link + L"\"");
    EXPECT_EQ(TaskCount(), 1u);
    EXPECT_TRUE(Toasted(L"The task exists already"));
}

TEST_F(WebLinkRoadTest, FromWebListOfTwoRecordsGivesTwoTasks) {
    server.AddStatus("/a.mp3", 404);
    server.AddStatus("/b.mp4", 404);
    Connect(Android(L"A1"));
    std::string json = "[{\"name\":\"A\",\"url\":\"" + server.Url("/a.mp3") + "\",\"type\":\"music\",\"size\":10}," +
                       "{\"name\":\"B\",\"url\":\"" + server.Url("/b.mp4") + "\",\"type\":\"video\",\"size\":20}]";
    // The JSON list is URL-encoded before it is handed over; each record's type text chooses the
    // resource type, with music giving eResType_Music and video giving eResType_Video.
    uploads->AddWebResources(CNetOperation::URLEncode(sys::Utf8ToWide(json)));
    EXPECT_EQ(TaskCount(), 2u);
    EXPECT_NE(FindTask([](const TaskItem& t) { return t.Name == L"A" && t.ResType == eResType_Music; })._id, 0);
    EXPECT_NE(FindTask([](const TaskItem& t) { return t.Name == L"B" && t.ResType == eResType_Video; })._id, 0);
}

// A link opened while the phone is still connecting: the download starts bound to no
// device; when the phone becomes active as Android and reports its position, the running
// download is neither paused nor held back, completes, and its file reaches the phone.
TEST_F(WebLinkRoadTest, LinkOpenedWhileThePhoneConnectsStillReachesThePhone) {
    // The file's second half is served only once the phone is active.
    struct Gate {
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;
    };
    // Gate and body are held by shared pointers so that the handler lambdas, which the server
    // thread runs, keep them alive apart from this test's locals.
    auto gate = std::make_shared<Gate>();
    auto body = std::make_shared<std::string>(200000, 'x');
    server.AddHandler("GET", "/held.mp3", [gate, body](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [gate, body](size_t offset, size_t, httplib::DataSink& sink) {
                                     // The provider is called again until the whole length has
                                     // been written. The first call, at offset 0, sends half of
                                     // the body (100000 of 200000 bytes) so that the download is
                                     // seen running, and the next call blocks below until the gate
                                     // opens.
                                     if (offset == 0) {
                                         return sink.write(body->data(), body->size() / 2);
                                     }
                                     std::unique_lock<std::mutex> hold(gate->lock);
                                     // Bounded, so a failing test cannot hold the server.
                                     gate->opened.wait_for(hold, std::chrono::seconds(120), [&] { return gate->open; });
                                     hold.unlock();
                                     return sink.write(body->data() + offset, body->size() - offset);
                                 });
    });
    auto openGate = [gate] {
        {
            std::lock_guard<std::mutex> hold(gate->lock);
            gate->open = true;
        }
        gate->opened.notify_all();
    };
    // Opens the gate when the test leaves, including through a failed ASSERT, so a server thread
    // still waiting on it is released before the fixture's server is destroyed.
    struct OpenAtEnd {
        std::function<void()> open;
        ~OpenAtEnd() { open(); }
    } openAtEnd{openGate};

    uploads->LaunchPath(Link("/held.mp3", L"restype=music&f_name=Held"));
    TaskItem task;
    ASSERT_TRUE(WaitUntil([&] {
        task = FindTask([](const TaskItem& t) { return t.State == eTaskState_Running; });
        return task._id != 0;
    })) << Dump();
    EXPECT_TRUE(task.DeviceID.empty());
    EXPECT_EQ(task.Platform, ePhoneOS_IOS);  // the link names no platform

    // Clears the recorded panel messages so the checks below see only what connecting the phone
    // caused: a position report must appear and no pause.
    panel->Clear();
    Connect(Android(L"A1"));
    Settle();
    ASSERT_FALSE(panel->Of("position").empty());
    EXPECT_TRUE(panel->Of("pause").empty());
    TaskItem now;
    // Reads the task again by id to confirm that connecting the phone left it running.
    ASSERT_TRUE(list()->CopyById(task._id, now));
    EXPECT_EQ(now.State, eTaskState_Running);

    openGate();
    const std::wstring music = drovik::SimulatedDevices::StorageFolder(L"A1", DeviceFolder::Music);
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::vector<std::wstring> files = FilesIn(music);
            // Done when exactly one file is in the music folder and its content equals the whole
            // 200000-byte body, which proves that both halves arrived.
            return files.size() == 1 && sys::ReadFile(sys::PathCombine(music, files[0])).value_or("") == *body;
        },
        std::chrono::seconds(120)))
        << Dump();
}

}  // namespace
}  // namespace devices_test
