// The local test server answers as the tests that use it expect.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "testing/http_server.h"

namespace corvalo_testing {
namespace {

// Tests that the local HttpServer answers as its clients expect: byte ranges with and without
// If-Range, fixed statuses, redirects, custom handlers, answers cut short or dripped slowly, and a
// prompt stop. Each test registers paths on a fresh server, sends real requests with
// httplib::Client at BaseUrl(), then reads back the requests the server recorded for a path.
TEST(HttpServer, RangesFollowIfRange) {
    HttpServer server;
    server.AddFile("/f", "0123456789", {.lastModified = "Wed, 21 Oct 2015 07:28:00 GMT"});
    httplib::Client client(server.BaseUrl());
    // The expected ETag comes from the same EtagFor as the server's, so an If-Range holding it
    // matches, while the "stale" tag does not and yields the whole body with 200.
    std::string etag = HttpServer::EtagFor("0123456789");

    struct Case {
        httplib::Headers headers;
        int status;
        std::string body;
        std::string contentRange;
    };
    const std::vector<Case> cases = {
        {{}, 200, "0123456789", ""},
        {{{"Range", "bytes=4-"}}, 206, "456789", "bytes 4-9/10"},
        {{{"Range", "bytes=2-3"}}, 206, "23", "bytes 2-3/10"},
        {{{"Range", "bytes=-3"}}, 206, "789", "bytes 7-9/10"},
        {{{"Range", "bytes=4-"}, {"If-Range", etag}}, 206, "456789", "bytes 4-9/10"},
        {{{"Range", "bytes=4-"}, {"If-Range", "Wed, 21 Oct 2015 07:28:00 GMT"}}, 206, "456789", "bytes 4-9/10"},
        {{{"Range", "bytes=4-"}, {"If-Range", "\"stale\""}}, 200, "0123456789", ""},
        {{{"Range", "bytes=10-"}}, 416, "", "bytes */10"},
        {{{"Range", "bytes=0-1,4-5"}}, 200, "0123456789", ""},
    };
    for (const auto& c : cases) {
        auto res = client.Get("/f", c.headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body, c.body);
        EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange);
        // A 416 answer is not checked for an ETag.
        if (c.status != 416) {
            EXPECT_EQ(res->get_header_value("ETag"), etag);
        }
    }
    auto seen = server.RequestsFor("/f");
    // One request is recorded per case, in sending order, so seen[1] is the first ranged case.
    ASSERT_EQ(seen.size(), cases.size());
    EXPECT_EQ(seen[1].Header("Range"), "bytes=4-");
}

TEST(HttpServer, StatusRedirectHandlerAndCutAnswers) {
    HttpServer server;
    server.AddStatus("/gone", 410);
    server.AddRedirect("/old", "/new", 301);
    server.AddHandler("POST", "/stat", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("got " + req.body, "text/plain");
    });
    server.AddFile("/cut", std::string(1000, 'x'), {.cutAfter = 100});
    // Two bytes at a time with 5 ms pauses sends "abcdef" in three pieces, and the body must still
    // arrive whole.
    server.AddFile("/drip", "abcdef",
                   {.contentDisposition = "attachment; filename=\"d.txt\"",
                    .dripBytes = 2,
                    .dripPause = std::chrono::milliseconds(5)});
    httplib::Client client(server.BaseUrl());
    EXPECT_EQ(client.Get("/gone")->status, 410);
    EXPECT_EQ(client.Get("/missing")->status, 404);
    auto moved = client.Get("/old");
    EXPECT_EQ(moved->status, 301);
    EXPECT_EQ(moved->get_header_value("Location"), "/new");
    EXPECT_EQ(client.Post("/stat", "a=1", "application/x-www-form-urlencoded")->body, "got a=1");
    // Only 100 of the 1000 announced bytes are sent before the connection closes, so Get yields no
    // result.
    EXPECT_FALSE(client.Get("/cut"));  // fewer bytes than announced, then closed
    auto drip = client.Get("/drip");
    ASSERT_TRUE(drip);
    EXPECT_EQ(drip->body, "abcdef");
    EXPECT_EQ(drip->get_header_value("Content-Disposition"), "attachment; filename=\"d.txt\"");
    auto posts = server.RequestsFor("/stat");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_EQ(posts[0].body, "a=1");
}

TEST(HttpServer, StopsPromptlyDuringASlowDrip) {
    auto server = std::make_unique<HttpServer>();
    // A pause no test outlasts: the stop, not the drip, must end the answer.
    server->AddFile("/slow", "abc", {.dripBytes = 1, .dripPause = std::chrono::hours(1)});
    std::thread client([url = server->BaseUrl()] { httplib::Client(url).Get("/slow"); });
    // Waiting until the server has seen the request makes the stop land mid-drip.
    ASSERT_TRUE(server->WaitForRequests("/slow", 1, std::chrono::seconds(120)));
    // The server is destroyed on another thread, so a stop that hangs shows as a timed-out future
    // instead of a stuck test; the client is joined only after the reset.
    std::packaged_task<void()> stop([s = std::move(server), c = std::move(client)]() mutable {
        s.reset();
        c.join();
    });
    std::future<void> stopped = stop.get_future();
    std::thread stopper(std::move(stop));
    if (stopped.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        // Detaching keeps the joinable thread's destructor from terminating the process when FAIL
        // returns.
        stopper.detach();
        FAIL() << "the stop did not end the client's answer during the drip";
    }
    stopper.join();
}

}  // namespace
}  // namespace corvalo_testing
