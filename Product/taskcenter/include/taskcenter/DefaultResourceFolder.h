// Where downloads of a resource type go.
#pragma once
#include <cstdint>
#include <string>

// The folder that downloads of a resource type go to; apps and themes get a platform
// sub-folder ("Android", "iPad" for device type 258, else "iPhone").
std::wstring GetDefaultResourceFolder(int32_t resType, int32_t platform, int32_t deviceType);
