#include "marrix/AutoStatistic.h"

#include <cstdlib>

#include "hesper/CNetOperation.h"
#include "hesper/SingleInstance.h"
#include "sys/debug.h"

namespace {

// Only this many counts wait for the service; older ones are dropped first.
constexpr std::size_t kMaxUnsent = 1000;

std::string ServiceAddress() {
    const char* value = std::getenv("CORVALO_STATISTICS_SERVICE");
    std::string address = value != nullptr ? value : "";
    while (!address.empty() && address.back() == '/') address.pop_back();
    return address;
}

// Never ended: its poster may still be running while the process ends.
constinit SingleInstance<AutoStatistic> g_instance{SingleInstanceEnd::Never};

}  // namespace

AutoStatistic* AutoStatistic::GetInstance() {
    return g_instance.Get([] { return new AutoStatistic(); });
}

void AutoStatistic::Start() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_started) return;
    m_started = true;
    if (m_poster.joinable()) m_poster.detach();
    const unsigned generation = ++m_generation;
    m_poster = std::thread(
        [this, generation] { sys::RunGuarded("statistics poster", [this, generation] { PostLoop(generation); }); });
}

void AutoStatistic::Stop() {
    std::thread poster;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_started = false;
        poster.swap(m_poster);
    }
    m_wake.notify_all();
    // A post under way is not waited for beyond its own time limit: the thread ends by itself.
    if (poster.joinable()) poster.detach();
}

bool AutoStatistic::IsStarted() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_started;
}

void AutoStatistic::AutoStatisticFunc(int id, const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_records.push_back(Record{id, text});
        if (m_records.size() > kMaxRecords) m_records.pop_front();
        m_unsent.push_back(Record{id, text});
        if (m_unsent.size() > kMaxUnsent) m_unsent.pop_front();
    }
    m_wake.notify_all();
}

void AutoStatistic::PostLoop(unsigned generation) {
    for (;;) {
        Record record;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            // A poster of an earlier start ends once statistics stopped or started anew.
            m_wake.wait(lock, [&] { return !m_started || m_generation != generation || !m_unsent.empty(); });
            if (!m_started || m_generation != generation) return;
            record = m_unsent.front();
            m_unsent.pop_front();
        }
        const std::string address = ServiceAddress();
        if (address.empty()) continue;
        CNetOperation::Post(address + "/statistics.ashx",
                            "id=" + std::to_string(record.id) + "&text=" + CNetOperation::URLEncode(record.text));
    }
}

std::vector<AutoStatistic::Record> AutoStatistic::Records() {
    std::lock_guard<std::mutex> lock(m_lock);
    return std::vector<Record>(m_records.begin(), m_records.end());
}

void AutoStatistic::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_records.clear();
    m_unsent.clear();
}
