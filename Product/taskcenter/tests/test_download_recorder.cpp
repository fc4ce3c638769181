// The download recorder: it hears completions and answers record queries.
#include <gtest/gtest.h>

#include "download_test_support.h"
#include "taskcenter/download/DownloadRecorder.h"
#include "testing/prefix_fixture.h"

namespace {

using download_test::UiWindow;

// Each test starts with a fresh UiWindow from the member initializer below; the recorder is
// created on demand by GetInstance inside the test.
class DownloadRecorderTest : public corvalo_testing::PrefixTest {
protected:
    // Tears down in this order: the recorder, then the window whose pump delivered its messages,
    // then the remaining singletons (through Singleton::Destory as named), and only then the
    // prefix base.
    void TearDown() override {
        DownloadRecorder::DestroyInstance();
        window.reset();
        Singleton::Destory();
        corvalo_testing::PrefixTest::TearDown();
    }
    // Every completion carries download id 1, so entries can only be told apart by their url and
    // path. The message is only queued here; the recorder sees it when a test calls
    // UiWindow::Pump.
    static void Complete(const std::wstring& url, const std::wstring& path) {
        ResponseDownloadCompleteMsg message;
        message.downloadId = 1;
        message.url = url;
        message.localFilePath = path;
        message.PostToUI();
    }
    std::unique_ptr<UiWindow> window = std::make_unique<UiWindow>();
};

TEST_F(DownloadRecorderTest, PostedCompletionsAreRecordedAndTheNewestMatchingPathAnswers) {
    DownloadRecorder* recorder = DownloadRecorder::GetInstance();
    const int64_t before = TaskItemNow();
    Complete(L"http://a/one.apk", L"C:\\Down\\Game.apk");
    Complete(L"http://a/other.apk", L"C:\\Down\\Other.apk");
    Complete(L"http://a/two.apk", L"C:\\Down\\Game.apk");
    // Delivers the three queued completions in posting order, so "two.apk" is the last one
    // recorded for Game.apk.
    UiWindow::Pump();
    // Two completions share a path, yet both are kept as separate entries.
    EXPECT_EQ(recorder->EntryCount(), 3u);

    // A flag of 0 means a record was found and the query's url was replaced; a flag of 1 means
    // nothing was found and the url stays as the query sent it.
    struct Case {
        std::wstring path;
        int32_t flag;
        std::wstring url;
    } cases[] = {
        {L"C:\\Down\\Game.apk", 0, L"http://a/two.apk"},
        {L"c:\\down\\GAME.APK", 0, L"http://a/two.apk"},
        {L"C:\\Down\\Other.apk", 0, L"http://a/other.apk"},
        {L"C:\\Down\\None.apk", 1, L"as sent"},
        {L"", 1, L"as sent"},
    };
    for (const Case& c : cases) {
        RequestDownloadRecordInfoMsg query;
        query.localFilePath = c.path;
        // Both fields are preset so that a query that never writes them fails the flag and url
        // checks.
        query.resultFlag = 7;
        query.url = L"as sent";
        // Answered at once, with no pump: the test reads the result on the next line. For
        // "c:\down\GAME.APK" the answer is the newest Game.apk entry, so the path match ignores
        // case and the latest completion wins.
        query.GetData();
        EXPECT_EQ(query.resultFlag, c.flag) << c.path;
        EXPECT_EQ(query.url, c.url) << c.path;
        if (c.flag == 0) {
            // recordPath comes back as stored, so it is compared ignoring case against the
            // lower-case query.
            EXPECT_EQ(CStrOperation::CompareUnCase(query.recordPath, c.path), 0);
            EXPECT_GE(query.completeTime, before);
        } else {
            // A miss sets completeTime to 0, replacing whatever the query held.
            EXPECT_EQ(query.completeTime, 0);
        }
    }
}

// An error message for a download id adds no entry. After DestroyInstance, neither a query nor a
// newly created recorder finds anything from before.
TEST_F(DownloadRecorderTest, ErrorsLeaveNoEntryAndANewRecorderKnowsNothing) {
    DownloadRecorder::GetInstance();
    ResponseDownloadErrorMsg error;
    error.downloadId = 1;
    error.PostToUI();
    Complete(L"http://a/x", L"C:\\x.bin");
    UiWindow::Pump();
    // Only the completion counted; the error posted before it left nothing.
    EXPECT_EQ(DownloadRecorder::GetInstance()->EntryCount(), 1u);
    DownloadRecorder::DestroyInstance();
    RequestDownloadRecordInfoMsg query;
    query.localFilePath = L"C:\\x.bin";
    query.GetData();
    EXPECT_EQ(query.resultFlag, 1);
    EXPECT_EQ(DownloadRecorder::GetInstance()->EntryCount(), 0u);
}

}  // namespace
