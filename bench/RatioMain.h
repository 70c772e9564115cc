#pragma once

// What the paired benchmarks share: allocations per iteration as a counter
// and a main that prints how much slower the measured run is than its floor.
#include "tests/Support/CountingNew.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace orvelbench {

// Heap allocations since `before`, per iteration.
inline void CountAllocations(benchmark::State& state, uint64_t before)
{
    const double iterations = static_cast<double>(state.iterations());
    state.counters["allocs/frame"] =
        benchmark::Counter(static_cast<double>(orveltest::HeapAllocations() - before) / iterations);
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
// steadier on a busy machine, by processor time.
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
            std::printf("%s: %.2f (cpu %.2f)\n", pair.label, top->second / bottom->second, cpuRatio);
        }
    }
    return 0;
}

inline int RunWithRatio(int argc, char** argv, const char* measured, const char* floor, const char* label)
{
    return RunWithRatios(argc, argv, {RatioPair{measured, floor, label}});
}

} // namespace orvelbench
