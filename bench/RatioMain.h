#pragma once

// What the paired benchmarks share: allocations per iteration as a counter
// and a main that prints how much slower the measured run is than its floor.
#include "tests/Support/CountingNew.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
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

// Reports as usual and keeps each run's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            mTimes[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double> mTimes;
};

// Runs the benchmarks, then prints "<label>: measured / floor".
inline int RunWithRatio(int argc, char** argv, const char* measured, const char* floor, const char* label)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto top = reporter.mTimes.find(measured);
    const auto bottom = reporter.mTimes.find(floor);
    if (top != reporter.mTimes.end() && bottom != reporter.mTimes.end() && bottom->second > 0.0) {
        std::printf("%s: %.2f\n", label, top->second / bottom->second);
    }
    return 0;
}

} // namespace orvelbench
