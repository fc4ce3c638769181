#include "testing/wait.h"

#include <thread>

namespace corvalo_testing {

// Polls done every millisecond. After the deadline it calls done once more, so a condition that
// became true during the last sleep still returns true.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace corvalo_testing
