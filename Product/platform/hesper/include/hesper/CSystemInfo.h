// Facts about the running Windows.
#pragma once

class CSystemInfo {
public:
    // Whether Windows is the 64-bit edition (our programs are 32-bit on it).
    static bool is64();
};
