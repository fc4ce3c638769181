// A thread-safe list of what a recorder saw, in order.
#pragma once
#include <mutex>
#include <vector>

template <typename T>
class Recorder {
public:
    void Add(T record) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_records.push_back(std::move(record));
    }
    std::vector<T> Get() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_records;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_records.clear();
    }

private:
    std::mutex m_lock;
    std::vector<T> m_records;
};
