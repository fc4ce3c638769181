// Usage statistics by number. Each count is recorded in order (tests read the latest
// kMaxRecords of them, so a long run keeps a bounded record) and, while statistics are
// started, posted in the background to the statistics service (the setting
// CORVALO_STATISTICS_SERVICE, "http://host[:port]"; no posts without it).
#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class AutoStatistic {
public:
    struct Record {
        int id = 0;
        std::string text;
    };

    // How many of the latest counts Records() keeps.
    static constexpr std::size_t kMaxRecords = 1000;

    static AutoStatistic* GetInstance();

    // Starts posting (counts made before are posted too); Stop ends it, waiting at most
    // about a second for the post under way.
    void Start();
    void Stop();
    bool IsStarted();

    // Counts statistic id with a detail text.
    void AutoStatisticFunc(int id, const std::string& text);

    std::vector<Record> Records();
    void Clear();

private:
    AutoStatistic() = default;
    void PostLoop(unsigned generation);

    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_started = false;
    unsigned m_generation = 0;
    std::deque<Record> m_records;
    std::deque<Record> m_unsent;
    std::thread m_poster;
};
