// Waiting in tests: for a condition that another thread or process makes true.
#pragma once
#include <chrono>
#include <functional>

namespace corvalo_testing {

// Looks at done() until it holds (true) or the time-out passed (false). The bound only
// ends a wait that would otherwise hang; the result is decided by done(), never by time.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(120));

}  // namespace corvalo_testing
