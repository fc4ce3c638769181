// Times in the texts the failure reports send.
#pragma once
#include <cstdint>
#include <string>

// "%Y-%m-%d %H:%M:%S" in UTC; empty when the time cannot be converted.
std::wstring FormatUtcTime(int64_t secondsSince1970);
