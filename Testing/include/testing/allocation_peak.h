// Counting what a piece of work allocates: the most memory its allocations held at once.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define CORVALO_COUNT_ALLOCATIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVALO_COUNT_ALLOCATIONS 1
#endif
#endif

#ifdef CORVALO_COUNT_ALLOCATIONS
// The address sanitizer's allocator interface (its runtime exports these).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*onAllocate)(const volatile void*, std::size_t),
                                              void (*onFree)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* block);
}
#endif

namespace corvalo_testing {

// The most memory that allocations made while counting held at once (every thread's,
// through the sanitizer's allocator; what was held before counts as nothing).
class AllocationPeak {
public:
    static bool Available() {
#ifdef CORVALO_COUNT_ALLOCATIONS
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(&OnAllocate, &OnFree) != 0;
        return installed;
#else
        return false;
#endif
    }
    static void Start() {
        held = 0;
        peak = 0;
        counting = true;
    }
    static std::int64_t Stop() {
        counting = false;
        return peak;
    }

private:
#ifdef CORVALO_COUNT_ALLOCATIONS
    static void OnAllocate(const volatile void*, std::size_t size) {
        if (!counting) return;
        const std::int64_t now = held += static_cast<std::int64_t>(size);
        std::int64_t seen = peak;
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }
    static void OnFree(const volatile void* block) {
        if (counting) held -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(block));
    }
#endif
    static inline std::atomic<bool> counting{false};
    static inline std::atomic<std::int64_t> held{0};
    static inline std::atomic<std::int64_t> peak{0};
};

}  // namespace corvalo_testing
