// Debugger output (OutputDebugStringW). Goes to stderr when CORVALO_DEBUG_OUTPUT=1,
// and to the sink a test installs.
#pragma once
#include <exception>
#include <functional>
#include <string>

namespace sys {

void OutputDebugString(const std::wstring& text);
// Installs a sink (nullptr removes it). The sink gets each line as written.
void SetDebugOutputSink(std::function<void(const std::wstring&)> sink);

// Reports an exception that escaped a piece of a worker thread's work: on the debugger
// output and to the reporter the program's log writer installs.
void ReportEscapedException(const char* work, const char* what);
// Installs the reporter (nullptr removes it).
void SetEscapedExceptionReporter(std::function<void(const std::wstring&)> reporter);

// The top level of a worker thread's piece of work. A library that throws on input it
// cannot take (a file system call on a name too long, a parser past its limit) ends
// that piece of work only, with a report, never the whole program.
template <typename Body>
void RunGuarded(const char* work, Body&& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        ReportEscapedException(work, e.what());
    } catch (...) {
        ReportEscapedException(work, "unknown exception");
    }
}

}  // namespace sys
