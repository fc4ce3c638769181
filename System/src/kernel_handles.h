// The process's table of kernel-object handles (not a public header): mutexes, file
// mappings, events, processes and tokens all live behind one HANDLE numbering, so that
// CloseHandle and WaitForSingleObject work on any of them.
#pragma once
#include <memory>

#include "sys/kernel_object.h"

namespace sys::internal {

struct KernelObject {
    virtual ~KernelObject() = default;
    // WaitForSingleObject; objects that cannot be waited on fail.
    virtual DWORD Wait(DWORD timeoutMs);
};
using KernelObjectPtr = std::shared_ptr<KernelObject>;

HANDLE InsertHandle(KernelObjectPtr object);
KernelObjectPtr LookupHandle(HANDLE handle);

template <typename T>
std::shared_ptr<T> LookupAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Milliseconds left until a deadline computed from a Win32 time-out (INFINITE stays).
class Deadline {
public:
    explicit Deadline(DWORD timeoutMs);
    bool Expired() const;
    // Remaining milliseconds for poll(): -1 for INFINITE.
    int RemainingMs() const;

private:
    bool infinite_;
    long long end_;
};

}  // namespace sys::internal
