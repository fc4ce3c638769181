// Preview images: fetched once into the cache and served from it afterwards; broken
// and refused answers never cached; a task that asks while its image is on the way
// is answered when it arrives.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "hesper/CFileOperation.h"
#include "hesper/CStrOperation.h"
#include "messages/Messages.h"
#include "ovlin/CConfig.h"
#include "ovlin/Singleton.h"
#include "ovlin/ThreadManager.h"
#include "sys/file.h"
#include "taskcenter/preview/CPreviewManager.h"
#include "testing/prefix_fixture.h"
#include "testing/preview_server.h"
#include "testing/shell_fixture.h"

namespace {

struct Answer {
    int32_t taskId = 0;
    bool success = false;
    std::wstring url;
    std::wstring path;
};

// The task panel's side: records every preview answer that reaches the window.
class AnswerRecorder : public BaseHandler<ResponseNetworkPreviewMsg> {
public:
    AnswerRecorder() { SetAvailable(true); }
    ~AnswerRecorder() override { SetAvailable(false); }

    bool Handle(const ResponseNetworkPreviewMsg* m) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_answers.push_back({m->taskId, m->isSuccess, m->url, m->localFilePath});
        return true;
    }
    std::vector<Answer> Answers() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_answers;
    }
    bool WaitFor(std::size_t count) {
        return corvalo_testing::WaitUntil([&] { return Answers().size() >= count; });
    }

private:
    std::mutex m_lock;
    std::vector<Answer> m_answers;
};

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

class PreviewTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        shell = std::make_unique<corvalo_testing::ShellWindow>();
        recorder = std::make_unique<AnswerRecorder>();
        manager = std::make_unique<CPreviewManager>();
    }
    void TearDown() override {
        Singleton::GetThreadManager()->StopAll();
        manager.reset();
        recorder.reset();
        shell.reset();
        Singleton::Destory();
        PrefixTest::TearDown();
    }

    // As the controller asks: posted to the user-interface thread.
    void Request(int32_t taskId, const std::wstring& url) {
        RequestLoadNetworkPreviewMsg request;
        request.taskId = taskId;
        request.url = url;
        request.PostToUI();
    }

    std::wstring PreviewFolder() { return CConfig::GetInstance()->GetDataFolder() + L"Preview\\"; }

    // Files in the cache folder (a partial download would show here too).
    std::vector<std::wstring> CacheFiles() {
        std::vector<std::wstring> names;
        for (const auto& f : sys::FindFiles(PreviewFolder() + L"*")) names.push_back(f.name);
        return names;
    }

    corvalo_testing::PreviewServer images;
    std::unique_ptr<corvalo_testing::ShellWindow> shell;
    std::unique_ptr<AnswerRecorder> recorder;
    std::unique_ptr<CPreviewManager> manager;
};

TEST_F(PreviewTest, FetchedOnceCachedAndServedFromTheCacheNextTime) {
    const std::wstring url = Wide(images.PngUrl());
    ASSERT_FALSE(CFileOperation::IsDirExist(PreviewFolder()));

    Request(1, url);
    ASSERT_TRUE(recorder->WaitFor(1));
    const Answer first = recorder->Answers()[0];
    EXPECT_TRUE(first.success);
    EXPECT_EQ(first.taskId, 1);
    EXPECT_EQ(first.url, url);
    // One address, one file: the MD5 of the address (it holds no forbidden character).
    const std::wstring digest = Wide(CStrOperation::GetMD5(images.PngUrl()));
    EXPECT_EQ(first.path, PreviewFolder() + digest + L".png");
    EXPECT_EQ(CFileOperation::ReadFile(first.path), corvalo_testing::PreviewServer::PngBytes());
    EXPECT_EQ(CPreviewManager::GetWorkerName(url), "LoadNetworkPreview-" + CStrOperation::GetMD5(images.PngUrl()));

    // Another task with the same image, after the worker ended: from the cache.
    ASSERT_TRUE(corvalo_testing::WaitUntil(
        [&] { return !Singleton::GetThreadManager()->IsExistThread(CPreviewManager::GetWorkerName(url)); }));
    Request(2, url);
    ASSERT_TRUE(recorder->WaitFor(2));
    const Answer second = recorder->Answers()[1];
    EXPECT_TRUE(second.success);
    EXPECT_EQ(second.taskId, 2);
    EXPECT_EQ(second.path, first.path);
    EXPECT_EQ(images.RequestCount(images.PngUrl()), 1u);
}

TEST_F(PreviewTest, BrokenOrMissingImagesAreNeverCached) {
    for (const std::string& address : {images.TruncatedUrl(), images.MissingUrl()}) {
        SCOPED_TRACE(address);
        const std::size_t before = recorder->Answers().size();
        Request(10, Wide(address));
        ASSERT_TRUE(recorder->WaitFor(before + 1));
        const Answer answer = recorder->Answers().back();
        EXPECT_FALSE(answer.success);
        EXPECT_TRUE(answer.path.empty());
        EXPECT_FALSE(CFileOperation::IsFileExist(CPreviewManager::GetPreviewCachePath(Wide(address))));
        EXPECT_TRUE(CacheFiles().empty());  // no partial file left either
    }
    // Asked again, the truncated image is fetched again rather than served broken.
    ASSERT_TRUE(corvalo_testing::WaitUntil([&] { return Singleton::GetThreadManager()->RunningCount() == 0; }));
    Request(11, Wide(images.TruncatedUrl()));
    ASSERT_TRUE(recorder->WaitFor(3));
    EXPECT_FALSE(recorder->Answers().back().success);
    EXPECT_EQ(images.RequestCount(images.TruncatedUrl()), 2u);
}

TEST_F(PreviewTest, TaskAskingWhileTheImageIsOnTheWayIsAnsweredWhenItArrives) {
    const std::wstring url = Wide(images.SlowUrl());
    Request(1, url);
    Request(2, url);
    Request(3, url);
    ASSERT_TRUE(recorder->WaitFor(3));
    shell->Flush();
    std::vector<int32_t> tasks;
    for (const Answer& a : recorder->Answers()) {
        EXPECT_TRUE(a.success);
        EXPECT_EQ(a.path, CPreviewManager::GetPreviewCachePath(url));
        tasks.push_back(a.taskId);
    }
    EXPECT_EQ(tasks, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(images.RequestCount(images.SlowUrl()), 1u);
}

// Holds a worker name, as a worker that has answered but not yet ended does.
class NameHolder : public BaseThread {
public:
    NameHolder(const std::string& name, std::atomic<bool>& running) : BaseThread(name), m_running(running) {}
    sys::DWORD ThreadProc() override {
        m_running = true;
        WaitExit(60000);
        return 0;
    }

private:
    std::atomic<bool>& m_running;
};

TEST_F(PreviewTest, AskingWhileTheLastWorkerStillHoldsItsNameIsAnsweredWithoutBlocking) {
    const std::wstring url = Wide(images.PngUrl());
    const std::string name = CPreviewManager::GetWorkerName(url);
    std::atomic<bool> running{false};
    auto* holder = new NameHolder(name, running);
    ASSERT_TRUE(holder->Run());
    ASSERT_TRUE(corvalo_testing::WaitUntil([&] { return running.load(); }));

    // Handled on this thread: it returns while the name is still held.
    RequestLoadNetworkPreviewMsg request;
    request.taskId = 7;
    request.url = url;
    manager->Handle(&request);
    EXPECT_TRUE(Singleton::GetThreadManager()->IsExistThread(name));
    EXPECT_TRUE(Singleton::GetThreadManager()->IsExistThread(CPreviewManager::GetStarterName(url)));
    EXPECT_TRUE(recorder->Answers().empty());

    // Once the name is free, the worker starts and the task gets its preview.
    Singleton::GetThreadManager()->GetThread(name)->Exit();
    ASSERT_TRUE(recorder->WaitFor(1));
    EXPECT_EQ(recorder->Answers()[0].taskId, 7);
    EXPECT_TRUE(recorder->Answers()[0].success);
}

TEST_F(PreviewTest, OnlyWebAddressesAreFetched) {
    sys::CreateDirectories(L"C:\\secret");
    sys::WriteFile(L"C:\\secret\\a.png", "local");
    const std::wstring refused[] = {L"file:///etc/hostname", L"C:\\secret\\a.png", L"ftp://127.0.0.1/a.png",
                                    L"http://"};
    int32_t taskId = 0;
    for (const std::wstring& url : refused) {
        Request(++taskId, url);
        ASSERT_TRUE(recorder->WaitFor(taskId)) << url.c_str();
        EXPECT_FALSE(recorder->Answers().back().success);
        EXPECT_TRUE(recorder->Answers().back().path.empty());
    }
    EXPECT_TRUE(CacheFiles().empty());

    // An empty address: nothing at all.
    Request(99, L"");
    shell->Flush();
    EXPECT_EQ(recorder->Answers().size(), std::size(refused));
}

TEST_F(PreviewTest, WorkerToldToStopSendsNoAnswer) {
    Request(1, Wide(images.SlowUrl()));
    ASSERT_TRUE(images.server().WaitForRequests("/preview/slow.png", 1, std::chrono::seconds(120)));
    Singleton::GetThreadManager()->StopAll();
    shell->Flush();
    EXPECT_TRUE(recorder->Answers().empty());
}

}  // namespace
