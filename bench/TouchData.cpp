#include "Common/Foundation/TouchData.h"

#include <benchmark/benchmark.h>

namespace {

// A busy frame: ten fingers, confidence on, a few events of each kind a
// chain pass attaches.
TouchData BusyFrame(int fingers)
{
    TouchData frame;
    for (int i = 0; i < fingers; ++i) {
        Finger f;
        f.SetID(static_cast<uint32_t>(i + 1));
        f.SetPosition(100 * i, 50 * i);
        f.SetState(eDown);
        if (i % 3 != 0) {
            f.SetConfidence();
        }
        frame.addFinger(f);
        frame.addEvent<TouchEvents::stdMove>(TouchEvents::MoveData(f.ID(), 0.5, 0.25));
    }
    frame.UseConfidence(true);
    frame.CreateAllConfidentFingersRange(false);
    frame.addEvent<TouchEvents::cogStdMove>(SDoublePoint(0.5, 0.25));
    frame.addEvent<TouchEvents::cursormove_publish>(SSpaceTime(1.0, 2.0, 0.008));
    return frame;
}

// Every frame is copied into "UnfilteredData" and "FilteredData".
void BM_FrameCopy(benchmark::State& state)
{
    const TouchData frame = BusyFrame(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TouchData copy(frame);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_FrameCopy)->Arg(2)->Arg(10);

// What the stages read on every pass.
void BM_ConfidentCentreOfGravity(benchmark::State& state)
{
    TouchData frame = BusyFrame(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        frame.RemoveConfidentCenterOfGravity();
        benchmark::DoNotOptimize(frame.ConfidentCenterOfGravity());
        benchmark::DoNotOptimize(frame.ConfidentAdjustedFingerCount());
    }
}
BENCHMARK(BM_ConfidentCentreOfGravity)->Arg(2)->Arg(10);

// A pass that fills the event list and a publisher that empties it by type.
void BM_EventsAddAndPop(benchmark::State& state)
{
    TouchData frame;
    for (auto _ : state) {
        for (uint32_t i = 0; i < 8; ++i) {
            frame.addEvent<TouchEvents::stdMove>(TouchEvents::MoveData(i, 1.0, 1.0));
            frame.addEvent<TouchEvents::tap>(i);
        }
        while (frame.hasEvent(TouchEvents::stdMove)) {
            benchmark::DoNotOptimize(frame.popEvent<TouchEvents::stdMove>());
        }
        frame.clear();
    }
}
BENCHMARK(BM_EventsAddAndPop);

} // namespace
