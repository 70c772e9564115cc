#pragma once

// What the paired benchmarks share: allocations per iteration as a counter
// and a main that prints how much slower the measured run is than its floor.
// Include in exactly one source file of a program: it replaces new and, to
// count the heap allocations of C libraries too, malloc and its kin.
#include "tests/Support/CountingNew.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ORVEL_BENCH_SANITIZER_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVEL_BENCH_SANITIZER_HEAP 1
#endif
#ifdef ORVEL_BENCH_SANITIZER_HEAP
#include <sanitizer/allocator_interface.h>
#endif

namespace orvelbench {

inline std::atomic<uint64_t> gProcessAllocations{0};

} // namespace orvelbench

#ifdef ORVEL_BENCH_SANITIZER_HEAP
// The sanitizer owns malloc: it tells of each allocation through a hook.
namespace orvelbench {
inline void CountMalloc(const volatile void*, std::size_t)
{
    gProcessAllocations.fetch_add(1, std::memory_order_relaxed);
}
inline void IgnoreFree(const volatile void*) {}
inline const bool gMallocHooked = __sanitizer_install_malloc_and_free_hooks(CountMalloc, IgnoreFree) != 0;
} // namespace orvelbench
#else
// Counted, then handed to the C library's own allocator; free stays its own.
extern "C" {
void* __libc_malloc(std::size_t size) noexcept;
void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
void* __libc_realloc(void* p, std::size_t size) noexcept;
void* __libc_memalign(std::size_t align, std::size_t size) noexcept;

void* malloc(std::size_t size) noexcept
{
    orvelbench::gProcessAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept
{
    orvelbench::gProcessAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) noexcept
{
    orvelbench::gProcessAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
void* aligned_alloc(std::size_t align, std::size_t size) noexcept
{
    orvelbench::gProcessAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(align, size);
}
void* memalign(std::size_t align, std::size_t size) noexcept
{
    orvelbench::gProcessAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(align, size);
}
int posix_memalign(void** out, std::size_t align, std::size_t size) noexcept
{
    if (align < sizeof(void*) || (align & (align - 1)) != 0) {
        return EINVAL;
    }
    orvelbench::gProcessAllocations.fetch_add(1, std::memory_order_relaxed);
    void* p = __libc_memalign(align, size);
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}
} // extern "C"
#endif

namespace orvelbench {

// Heap allocations through new since `before` (from
// orveltest::HeapAllocations()), per iteration.
inline void CountAllocations(benchmark::State& state, uint64_t before)
{
    const double iterations = static_cast<double>(state.iterations());
    state.counters["allocs/frame"] =
        benchmark::Counter(static_cast<double>(orveltest::HeapAllocations() - before) / iterations);
}

// Every heap allocation of the process so far, on every thread: new, and
// the C libraries' (libxml2, zlib, libc) malloc, calloc, realloc and
// aligned forms. Each new is one: it goes through malloc.
inline uint64_t ProcessAllocations()
{
    return gProcessAllocations.load(std::memory_order_relaxed);
}

// Allocations of the process since `before` (from ProcessAllocations()),
// per iteration, as the same counter as CountAllocations.
inline void CountProcessAllocations(benchmark::State& state, uint64_t before)
{
    if (state.iterations() == 0) {
        return;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["allocs/frame"] =
        benchmark::Counter(static_cast<double>(ProcessAllocations() - before) / iterations);
}

// Runs `step` once unmeasured, to warm what it keeps from one call to the
// next (buffers, connections, caches), then once per iteration, and counts
// the heap allocations of the process per iteration. A step that returns
// false ends the run as failed, with `failure` as its error.
template <class Step>
void WarmThenCount(benchmark::State& state, Step step, const char* failure)
{
    if (!step()) {
        state.SkipWithError(failure);
        return;
    }
    const uint64_t before = ProcessAllocations();
    for (auto _ : state) {
        if (!step()) {
            state.SkipWithError(failure);
            break;
        }
    }
    CountProcessAllocations(state, before);
}

// Reports as usual and keeps each run's time per iteration, wall clock and
// processor, and its allocations per frame where it counted them.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            mTimes[run.benchmark_name()] = run.GetAdjustedRealTime();
            mCpuTimes[run.benchmark_name()] = run.GetAdjustedCPUTime();
            const auto allocs = run.counters.find("allocs/frame");
            if (allocs != run.counters.end()) {
                mAllocs[run.benchmark_name()] = allocs->second.value;
            }
        }
    }
    std::map<std::string, double> mTimes;
    std::map<std::string, double> mCpuTimes;
    std::map<std::string, double> mAllocs;
};

// One ratio to print: the measured benchmark's time over its floor's.
struct RatioPair {
    const char* measured;
    const char* floor;
    const char* label;
};

// Runs the benchmarks, then prints "<label>: measured / floor" per pair whose
// two runs both took place (a filter may leave some out), by wall clock and,
// steadier on a busy machine, by processor time, and the two sides'
// allocations per iteration where both counted them.
inline int RunWithRatios(int argc, char** argv, std::initializer_list<RatioPair> pairs)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const RatioPair& pair : pairs) {
        const auto top = reporter.mTimes.find(pair.measured);
        const auto bottom = reporter.mTimes.find(pair.floor);
        if (top != reporter.mTimes.end() && bottom != reporter.mTimes.end() && bottom->second > 0.0) {
            const double cpuFloor = reporter.mCpuTimes[pair.floor];
            const double cpuRatio = cpuFloor > 0.0 ? reporter.mCpuTimes[pair.measured] / cpuFloor : 0.0;
            std::printf("%s: %.2f (cpu %.2f)", pair.label, top->second / bottom->second, cpuRatio);
            const auto topAllocs = reporter.mAllocs.find(pair.measured);
            const auto bottomAllocs = reporter.mAllocs.find(pair.floor);
            if (topAllocs != reporter.mAllocs.end() && bottomAllocs != reporter.mAllocs.end()) {
                std::printf(", allocations per iteration %.2f against %.2f", topAllocs->second,
                            bottomAllocs->second);
            }
            std::printf("\n");
        }
    }
    return 0;
}

inline int RunWithRatio(int argc, char** argv, const char* measured, const char* floor, const char* label)
{
    return RunWithRatios(argc, argv, {RatioPair{measured, floor, label}});
}

} // namespace orvelbench
