// HTTP calls against a local server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "hesper/CFileOperation.h"
#include "hesper/CNetOperation.h"
#include "sys/file.h"
#include "testing/http_server.h"
#include "testing/prefix_fixture.h"

namespace {

// Each test gets a local server with fixed routes. SetTimeouts is a static setting, so SetUp
// shortens the limits so that "/slow" fails quickly, and TearDown restores 10000, 30000, 30000 so
// later tests do not inherit the short limits.
class CNetOperationTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        server_.AddFile("/hello", "hi");
        server_.AddFile("/file", std::string(200000, 'z'));
        // Only the first 1000 of 200000 bytes are sent before the connection drops.
        server_.AddFile("/cut", std::string(200000, 'c'), {.cutAfter = 1000});
        server_.AddRedirect("/moved", "/hello");
        server_.AddStatus("/error", 500, "oops");
        server_.AddHandler("POST", "/answer", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("thanks", "text/plain");
        });
        server_.AddNoAnswer("/slow");
        CNetOperation::SetTimeouts(2000, 500, 2000);
    }
    void TearDown() override {
        CNetOperation::SetTimeouts(10000, 30000, 30000);
        PrefixTest::TearDown();
    }

    corvalo_testing::HttpServer server_;
};

// Get returns an empty string on every failure: error status, missing path, timeout, truncated
// body, an unreachable port or a non-web scheme. Such failures cannot be told apart from an empty
// body.
TEST_F(CNetOperationTest, GetAndPostAnswers) {
    struct Case {
        std::string path;
        std::string answer;
    } cases[] = {
        {"/hello", "hi"}, {"/moved", "hi"},  // redirects are followed
        {"/error", ""},                      // an error status gives no body
        {"/missing", ""}, {"/slow", ""},     // longer than the request limit
        {"/cut", ""},                        // connection dropped mid-body
    };
    for (const auto& c : cases) EXPECT_EQ(CNetOperation::Get(server_.Url(c.path)), c.answer) << c.path;
    EXPECT_EQ(CNetOperation::Get("http://127.0.0.1:1/none"), "");
    EXPECT_EQ(CNetOperation::Get("file:///etc/passwd"), "");  // only web addresses

    // The body goes out unchanged, with a form-encoded content type.
    EXPECT_EQ(CNetOperation::Post(server_.Url("/answer"), "a=1&b=%E6"), "thanks");
    auto posts = server_.RequestsFor("/answer");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_EQ(posts[0].body, "a=1&b=%E6");
    EXPECT_EQ(posts[0].Header("Content-Type"), "application/x-www-form-urlencoded");
}

// DownloadFile must not overwrite or leave debris when it fails.
TEST_F(CNetOperationTest, DownloadFileLeavesNothingBehindOnFailure) {
    ASSERT_TRUE(CFileOperation::MakeLocalDir(L"C:\\dl"));
    const std::wstring path = L"C:\\dl\\preview.png";
    EXPECT_TRUE(CNetOperation::DownloadFile(server_.Url("/file"), path, true));
    EXPECT_EQ(CFileOperation::GetFileSizeW(path), 200000);

    // A failed download keeps the file that was there and leaves no partial file.
    for (const char* bad : {"/missing", "/error", "/cut"}) {
        EXPECT_FALSE(CNetOperation::DownloadFile(server_.Url(bad), path, true)) << bad;
        EXPECT_EQ(CFileOperation::GetFileSizeW(path), 200000) << bad;
        EXPECT_FALSE(CNetOperation::DownloadFile(server_.Url(bad), L"C:\\dl\\e.png", true)) << bad;
        EXPECT_FALSE(sys::PathExists(L"C:\\dl\\e.png")) << bad;
    }
    // No file matching *.part remains in the folder after the failures.
    EXPECT_TRUE(sys::FindFiles(L"C:\\dl\\*.part").empty());

    // Without replace an existing file counts as done and is not fetched again.
    server_.ClearRequests();
    // When replace is false and the file exists, the call succeeds without sending any request.
    EXPECT_TRUE(CNetOperation::DownloadFile(server_.Url("/hello"), path, false));
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_EQ(CFileOperation::GetFileSizeW(path), 200000);
    EXPECT_TRUE(CNetOperation::DownloadFile(server_.Url("/hello"), path, true));
    EXPECT_EQ(*CFileOperation::ReadFile(path), "hi");

    // A missing folder or an empty path makes the download fail.
    EXPECT_FALSE(CNetOperation::DownloadFile(server_.Url("/hello"), L"C:\\no\\folder\\x", true));
    EXPECT_FALSE(CNetOperation::DownloadFile(server_.Url("/hello"), L"", true));
}

}  // namespace
