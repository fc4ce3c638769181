// Progress record of the device library: how far a device operation has come.
// Messages carry it by value, so it copies like any value type.
#pragma once

#include <cstdint>
#include <string>

namespace Drovik {

class ProgressData {
public:
    ProgressData() = default;
    ProgressData(const ProgressData&) = default;
    ProgressData& operator=(const ProgressData&) = default;
    ~ProgressData() = default;

    bool operator==(const ProgressData&) const = default;

    int32_t percent = 0;    // 0 to 100
    int64_t doneSize = 0;   // bytes done
    int64_t totalSize = 0;  // bytes in all
    std::wstring stepText;  // what the operation is doing now
};

}  // namespace Drovik
