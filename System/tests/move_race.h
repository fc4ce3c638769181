// One side of a race of moves into one folder, run by helper_mover in a process of its
// own or by a test's thread.
#pragma once
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "sys/file.h"

namespace systest {

// Moves <from>\f<i> to <into>\<stem><i>.<ext> for i below count; before each move it
// waits until the other side reached the same i (`arrivals` counts both sides' arrivals),
// so that the two sides' moves of one i come at the same moment. Returns "moved N", then
// "refused E N" for each error E; "gone" when the other side did not come within minutes.
inline std::string MoveInStep(const std::wstring& from, const std::wstring& into, const std::wstring& stem,
                              const std::wstring& ext, long count, std::uint32_t& arrivals) {
    std::atomic_ref<std::uint32_t> arrived(arrivals);
    long moved = 0;
    std::map<sys::DWORD, long> refused;
    for (long i = 0; i < count; ++i) {
        arrived.fetch_add(1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (arrived.load() < 2 * static_cast<std::uint32_t>(i + 1)) {
            if (std::chrono::steady_clock::now() > deadline) return "gone";
            ::sched_yield();
        }
        const std::wstring n = std::to_wstring(i);
        if (sys::MoveFile(from + L"\\f" + n, into + L"\\" + stem + n + L"." + ext)) {
            ++moved;
        } else {
            ++refused[sys::GetLastError()];
        }
    }
    std::string line = "moved " + std::to_string(moved);
    for (const auto& [error, n] : refused) line += " refused " + std::to_string(error) + " " + std::to_string(n);
    return line;
}

}  // namespace systest
