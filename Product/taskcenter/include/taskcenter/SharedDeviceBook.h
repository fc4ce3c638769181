// The task centre's device book as its threads share it: the device notices write it on
// the user-interface thread and workers read it. Each call through -> holds the book's
// lock until the call returns, so no two calls overlap (a record a call hands out stays
// valid as long as the book, as the book promises).
#pragma once
#include <mutex>

#include "taskcenter/core/DeviceBook.h"

class SharedDeviceBook {
public:
    // The book, locked for the length of one expression: mDevices->CurrentKey().
    class Access {
    public:
        explicit Access(SharedDeviceBook& shared) : mHold(shared.mLock), mBook(shared.mBook) {}
        DeviceBook* operator->() const { return &mBook; }

    private:
        std::lock_guard<std::mutex> mHold;
        DeviceBook& mBook;
    };

    Access operator->() { return Access(*this); }

private:
    std::mutex mLock;
    DeviceBook mBook;
};
