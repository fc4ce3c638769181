// Working folders of a bench, taken away when the bench process ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace bench {

// Removes folder (and all it holds) when the process exits or main returns. The
// fixtures that made it live on to the end on purpose, so their destructors never run.
inline void RemoveAtExit(const std::filesystem::path& folder) {
    static std::mutex mutex;
    static auto* folders = new std::vector<std::filesystem::path>;
    std::lock_guard<std::mutex> g(mutex);
    if (folders->empty()) {
        std::atexit([] {
            std::error_code ec;
            for (const auto& f : *folders) std::filesystem::remove_all(f, ec);
        });
    }
    folders->push_back(folder);
}

}  // namespace bench
