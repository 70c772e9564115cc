// The per-point arithmetic that filters and device models run on every
// finger of every frame, against truncating and summing the same values;
// with the heap allocations per iteration.

#include "bench/RatioMain.h"

#include "Common/Foundation/Geometry.h"
#include "Common/Foundation/MathUtilities.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using orvelbench::CountAllocations;

// 1024 values from -1500.0 in steps of 3.7. The last, at i = 1023, is 2285.1, so all of them lie
// inside the sensor range used below.
std::vector<double> Inputs()
{
    std::vector<double> values;
    for (int i = 0; i < 1024; ++i) {
        values.push_back(i * 3.7 - 1500.0);
    }
    return values;
}

void BM_ScaleSensorToScreen(benchmark::State& state)
{
    const std::vector<double> values = Inputs();
    const SDoubleRange sensor(-1500.0, 2300.0);
    const SRange screen(0, 1919);
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        int64_t sum = 0;
        for (double v : values) {
            // Summing into `sum`, which DoNotOptimize keeps, makes each call's result needed.
            sum += MathUtilities::ScaleToNewRangeAndClip(v, sensor, screen);
        }
        benchmark::DoNotOptimize(sum);
    }
    CountAllocations(state, before);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
}
BENCHMARK(BM_ScaleSensorToScreen);

void BM_ScaleIntegerRange(benchmark::State& state)
{
    const SRange sensor(0, 32767);
    const SRange screen(0, 2559);
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        int64_t sum = 0;
        // Steps of 32 over 0..32767 give exactly 1024 values, the count passed to
        // SetItemsProcessed.
        for (int v = 0; v < 32768; v += 32) {
            sum += MathUtilities::ScaleToNewRange(v, sensor, screen);
        }
        benchmark::DoNotOptimize(sum);
    }
    CountAllocations(state, before);
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_ScaleIntegerRange);

void BM_PointEquality(benchmark::State& state)
{
    const std::vector<double> values = Inputs();
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        int equal = 0;
        for (size_t i = 1; i < values.size(); ++i) {
            // The two points differ only by 1e-13 in their second coordinate, so `equal` counts
            // how often the comparison treats that gap as equal. There are 1023 pairs, one fewer
            // than the values.
            equal += SDoublePoint(values[i], values[i - 1]) == SDoublePoint(values[i], values[i - 1] + 1e-13);
        }
        benchmark::DoNotOptimize(equal);
    }
    CountAllocations(state, before);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size() - 1));
}
BENCHMARK(BM_PointEquality);

// The floor: the same values only truncated and summed.
void BM_SumBaseline(benchmark::State& state)
{
    const std::vector<double> values = Inputs();
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        int64_t sum = 0;
        for (double v : values) {
            // The cast truncates toward zero, so -1496.3 becomes -1496.
            sum += static_cast<int64_t>(v);
        }
        benchmark::DoNotOptimize(sum);
    }
    CountAllocations(state, before);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
}
BENCHMARK(BM_SumBaseline);

} // namespace

int main(int argc, char** argv)
{
    // Prints the time of the scaling benchmark over that of the truncate-and-sum floor.
    return orvelbench::RunWithRatio(argc, argv, "BM_ScaleSensorToScreen", "BM_SumBaseline",
                                    "scale sensor to screen / truncate and sum");
}
