// Collects the task database's log lines during a test.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "taskcenter/TaskDBLog.h"

class LogCapture {
public:
    LogCapture() {
        // Installs the one global observer and replaces any earlier capture's, so lines come only
        // here until the destructor clears it; that also ends collecting for the earlier capture.
        SetTaskDBLogObserver([this](TaskDBLogLevel level, const std::wstring& text) {
            std::lock_guard lock(m_lock);
            m_lines.push_back({level, text});
        });
    }
    ~LogCapture() { SetTaskDBLogObserver(nullptr); }

    struct Line {
        TaskDBLogLevel level;
        std::wstring text;
    };
    std::vector<Line> Lines() {
        std::lock_guard lock(m_lock);
        return m_lines;
    }
    // Lines that start with the prefix.
    std::vector<Line> Starting(const std::wstring& prefix) {
        std::vector<Line> out;
        for (const auto& line : Lines()) {
            // rfind from position 0 can match only at the start, so this is a starts-with test.
            if (line.text.rfind(prefix, 0) == 0) out.push_back(line);
        }
        return out;
    }

private:
    std::mutex m_lock;
    std::vector<Line> m_lines;
};
