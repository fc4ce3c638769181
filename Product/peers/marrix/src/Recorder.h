// A thread-safe list of what a recorder saw, in order: the latest kMaxRecords entries,
// so that a long run does not grow it without end.
#pragma once
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

template <typename T>
class Recorder {
public:
    static constexpr std::size_t kMaxRecords = 1000;

    void Add(T record) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_records.push_back(std::move(record));
        if (m_records.size() > kMaxRecords) m_records.pop_front();
    }
    std::vector<T> Get() {
        std::lock_guard<std::mutex> lock(m_lock);
        return std::vector<T>(m_records.begin(), m_records.end());
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_records.clear();
    }

private:
    std::mutex m_lock;
    std::deque<T> m_records;
};
