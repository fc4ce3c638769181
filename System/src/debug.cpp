#include "sys/debug.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "sys/run_problems.h"
#include "sys/text.h"

namespace sys {
namespace {

struct DebugOutput {
    std::mutex lock;
    std::function<void(const std::wstring&)> sink;
    std::function<void(const std::wstring&)> reporter;
};

DebugOutput& State() {
    static DebugOutput state;
    return state;
}

// Read once: the switch is set for a whole process, and getenv must not race setenv.
bool ToStderr() {
    static const bool on = [] {
        const char* v = std::getenv("CORVALO_DEBUG_OUTPUT");
        return v && *v && std::strcmp(v, "0") != 0;
    }();
    return on;
}

}  // namespace

void OutputDebugString(const std::wstring& text) {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.sink) s.sink(text);
    if (ToStderr()) {
        std::string line = WideToUtf8(text);
        if (line.empty() || line.back() != '\n') line += '\n';
        // One write per line, so lines of several threads or processes do not interleave.
        [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    }
}

void TellUser(const char* program, const std::wstring& text) {
    std::string line = std::string(program) + ": " + WideToUtf8(text);
    if (line.back() != '\n') line += '\n';
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

void SetDebugOutputSink(std::function<void(const std::wstring&)> sink) {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.sink = std::move(sink);
}

}  // namespace sys

namespace sys {

void ReportEscapedException(const char* work, const char* what) {
    const std::wstring line =
        L"worker \"" + Utf8ToWide(work ? work : "") + L"\" ended by an exception: " + Utf8ToWide(what ? what : "");
    OutputDebugString(line);
    std::function<void(const std::wstring&)> reporter;
    {
        auto& s = State();
        std::lock_guard<std::mutex> g(s.lock);
        reporter = s.reporter;
    }
    // Outside the lock: the reporter may write debugger output itself.
    if (reporter) reporter(line);
}

void SetEscapedExceptionReporter(std::function<void(const std::wstring&)> reporter) {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.reporter = std::move(reporter);
}

}  // namespace sys
