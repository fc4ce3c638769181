// Waiting in tests: for a condition that another thread or process makes true.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>

namespace corvalo_testing {

// Looks at done() until it holds (true) or the time-out passed (false). The bound only
// ends a wait that would otherwise hang; the result is decided by done(), never by time.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(120));

// The deadline handed to a product call that waits a number of milliseconds for work to
// be done (a flush, a thread's end): far above the slowest loaded run, so only a hang
// reaches it. A call that must not finish yet takes its own short figure instead.
constexpr std::uint32_t kDeadlineMs = 300000;

}  // namespace corvalo_testing
