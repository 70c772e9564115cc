// Record value nodes on the frame path and in preference saves: a frame node
// is set once per frame by the device and read (copied whole) by every
// component that looks at it; a calibration grid is written and read back
// with every save and load of the preferences.
#include "Common/Foundation/OrvVariantRecordTypes.h"

#include <benchmark/benchmark.h>

namespace {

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
    for (auto _ : state) {
        node.SetVal(frame);
        TouchData copy = node.GetVal();
        benchmark::DoNotOptimize(copy);
    }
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
    for (auto _ : state) {
        target.FromSettings(source.ToSettings(false));
    }
    benchmark::DoNotOptimize(target.GetVal());
}
BENCHMARK(BM_GridSettingsRoundTrip)->Arg(4)->Arg(16);

} // namespace
