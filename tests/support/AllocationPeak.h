#pragma once
// The most heap bytes live at once during a piece of work, counted through the sanitizer's
// allocation hooks (the test build runs under AddressSanitizer); every allocation counts, the
// libraries' own (libpng, libgif, libtiff) as well as ours. Without the sanitizer nothing is
// counted and `available()` says so.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocator interface (the compiler ships no header for it).
extern "C" {
size_t __sanitizer_get_allocated_size(const volatile void* pointer);
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
}
#define VELLOE_ALLOCATION_PEAK 1
#endif

namespace allocation_peak_detail {
inline std::atomic<int64_t> live{0};
inline std::atomic<int64_t> peak{0};
#ifdef VELLOE_ALLOCATION_PEAK
inline void onMalloc(const volatile void*, size_t size) {
    const int64_t now = live.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
    int64_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
}
inline void onFree(const volatile void* pointer) {
    live.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(pointer)));
}
#endif
} // namespace allocation_peak_detail

struct AllocationPeak {
    static bool available() {
#ifdef VELLOE_ALLOCATION_PEAK
        static const bool installed =
            __sanitizer_install_malloc_and_free_hooks(allocation_peak_detail::onMalloc,
                                                      allocation_peak_detail::onFree) != 0;
        return installed;
#else
        return false;
#endif
    }
    // Bytes above what was live when `work` started, at the most while it ran.
    static uint64_t during(const std::function<void()>& work) {
        const bool counting = available();
        allocation_peak_detail::live = 0;
        allocation_peak_detail::peak = 0;
        work();
        return counting ? static_cast<uint64_t>(std::max<int64_t>(0, allocation_peak_detail::peak.load()))
                        : 0;
    }
};
