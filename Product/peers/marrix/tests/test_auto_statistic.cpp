// Usage statistics reach the statistics service while started, in order.
#include <gtest/gtest.h>

#include <cstdlib>

#include "marrix/AutoStatistic.h"
#include "testing/http_server.h"

namespace {

// The statistics address comes from an environment variable pointed at a local server that answers
// 200. The shared singleton is cleared first and again at the end.
TEST(AutoStatisticPosting, CountsArePostedWhileStarted) {
    corvalo_testing::HttpServer server;
    server.AddStatus("/statistics.ashx", 200, "ok");
    setenv("CORVALO_STATISTICS_SERVICE", server.BaseUrl().c_str(), 1);
    AutoStatistic* stats = AutoStatistic::GetInstance();
    stats->Clear();
    stats->AutoStatisticFunc(210000, "");  // before the start: posted once it starts
    stats->Start();
    stats->AutoStatisticFunc(250001, "music & more");
    ASSERT_TRUE(server.WaitForRequests("/statistics.ashx", 2, std::chrono::seconds(120)));
    const auto requests = server.RequestsFor("/statistics.ashx");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, "id=210000&text=");
    // In the form body, spaces are encoded as %20 and the ampersand as %26.
    EXPECT_EQ(requests[1].body, "id=250001&text=music%20%26%20more");
    stats->Stop();
    stats->AutoStatisticFunc(300001, "");
    // After Stop, a short wait must see no third post, even though the count is still recorded.
    EXPECT_FALSE(server.WaitForRequests("/statistics.ashx", 3, std::chrono::milliseconds(300)));
    EXPECT_EQ(stats->Records().size(), 3u);  // every count is still recorded
    unsetenv("CORVALO_STATISTICS_SERVICE");
    stats->Clear();
}

TEST(AutoStatisticRecord, KeepsOnlyTheLatestCountsInALongRun) {
    AutoStatistic* stats = AutoStatistic::GetInstance();
    stats->Clear();
    // This is 25 more than the cap, so ids 0 to 24 drop out and 25 to total-1 remain.
    const std::size_t total = AutoStatistic::kMaxRecords + 25;
    for (std::size_t i = 0; i < total; ++i) stats->AutoStatisticFunc(static_cast<int>(i), "");
    const auto records = stats->Records();
    ASSERT_EQ(records.size(), AutoStatistic::kMaxRecords);
    EXPECT_EQ(records.front().id, 25);  // the oldest went first
    EXPECT_EQ(records.back().id, static_cast<int>(total - 1));
    stats->Clear();
}

}  // namespace
