// Record value nodes on the frame path and in preference saves: a frame node
// is set once per frame by the device and read (copied whole) by every
// component that looks at it; a calibration grid is written and read back
// with every save and load of the preferences. The floor copies the frame
// into a kept frame, without a node; heap allocations per iteration.
#include "bench/RatioMain.h"

#include "Common/Foundation/OrvVariantRecordTypes.h"

#include <benchmark/benchmark.h>

namespace {

using orvelbench::CountAllocations;

using FrameNode = COrvVariant<TouchData, ThreadPolicySemaphore>;
using GridNode = COrvVariant<SMultiCal, ThreadPolicySemaphore>;

TouchData FrameOf(int fingers)
{
    TouchData frame;
    for (int i = 0; i < fingers; ++i) {
        Finger finger;
        finger.SetID(static_cast<uint32_t>(i));
        finger.SetState(eDown);
        finger.SetPosition(100 * i, 50 * i);
        finger.SetPressure(10);
        frame.addFinger(finger);
    }
    return frame;
}

void BM_FrameNodeSetAndGet(benchmark::State& state)
{
    FrameNode node(TouchData(), nullptr, "FilteredData", EParameterIDFilteredData);
    const TouchData frame = FrameOf(static_cast<int>(state.range(0)));
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        node.SetVal(frame);
        TouchData copy = node.GetVal();
        benchmark::DoNotOptimize(copy);
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_FrameNodeSetAndGet)->Arg(1)->Arg(10);

void BM_GridSettingsRoundTrip(benchmark::State& state)
{
    const auto side = static_cast<uint64_t>(state.range(0));
    SMultiCal grid;
    grid.rows = side;
    grid.cols = side;
    grid.data.assign(side * side, SPoint(3, -3));
    GridNode source(grid, nullptr, "MultiCal", EParameterIDMultiCal);
    GridNode target(SMultiCal(), nullptr, "MultiCal", EParameterIDMultiCal);
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        target.FromSettings(source.ToSettings(false));
    }
    CountAllocations(state, before);
    benchmark::DoNotOptimize(target.GetVal());
}
BENCHMARK(BM_GridSettingsRoundTrip)->Arg(4)->Arg(16);

// The floor: the frame assigned to a frame kept between iterations.
void BM_FrameAssignBaseline(benchmark::State& state)
{
    const TouchData frame = FrameOf(static_cast<int>(state.range(0)));
    TouchData copy = frame;
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        copy = frame;
        benchmark::DoNotOptimize(copy);
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_FrameAssignBaseline)->Arg(1)->Arg(10);

} // namespace

int main(int argc, char** argv)
{
    return orvelbench::RunWithRatio(argc, argv, "BM_FrameNodeSetAndGet/10", "BM_FrameAssignBaseline/10",
                                    "frame node set and get of 10 fingers / frame assignment");
}
