#pragma once

// The counter behind CountingNew.h, for every file of a program that counts
// heap allocations; exactly one file of it includes CountingNew.h.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace orveltest {

inline std::atomic<uint64_t> gHeapAllocations{0};

// Allocations through new so far, on every thread.
inline uint64_t HeapAllocations()
{
    return gHeapAllocations.load(std::memory_order_relaxed);
}

inline void* CountedAlloc(std::size_t size, std::size_t align)
{
    gHeapAllocations.fetch_add(1, std::memory_order_relaxed);
    if (size == 0) {
        size = 1;
    }
    if (align <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
        return std::malloc(size);
    }
    return std::aligned_alloc(align, (size + align - 1) / align * align);
}

} // namespace orveltest
