// Frame copies, the centre of gravity and the event list, against copying
// the same fingers into a kept array; with the heap allocations per
// iteration.
#include "bench/RatioMain.h"

#include "Common/Foundation/TouchData.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using orvelbench::CountAllocations;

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
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        TouchData copy(frame);
        benchmark::DoNotOptimize(copy);
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_FrameCopy)->Arg(2)->Arg(10);

// What the stages read on every pass.
void BM_ConfidentCentreOfGravity(benchmark::State& state)
{
    TouchData frame = BusyFrame(static_cast<int>(state.range(0)));
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        frame.RemoveConfidentCenterOfGravity();
        benchmark::DoNotOptimize(frame.ConfidentCenterOfGravity());
        benchmark::DoNotOptimize(frame.ConfidentAdjustedFingerCount());
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_ConfidentCentreOfGravity)->Arg(2)->Arg(10);

// A pass that fills the event list and a publisher that empties it by type.
void BM_EventsAddAndPop(benchmark::State& state)
{
    TouchData frame;
    const uint64_t before = orveltest::HeapAllocations();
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
    CountAllocations(state, before);
}
BENCHMARK(BM_EventsAddAndPop);

// The floor: the frame's fingers copied into an array kept between
// iterations.
void BM_FingerCopyBaseline(benchmark::State& state)
{
    const TouchData frame = BusyFrame(static_cast<int>(state.range(0)));
    std::vector<Finger> fingers;
    fingers.reserve(frame.numFingers());
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        fingers.clear();
        for (uint32_t i = 0; i < frame.numFingers(); ++i) {
            fingers.push_back(frame.finger(i));
        }
        benchmark::DoNotOptimize(fingers.data());
        benchmark::ClobberMemory();
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_FingerCopyBaseline)->Arg(2)->Arg(10);

} // namespace

int main(int argc, char** argv)
{
    return orvelbench::RunWithRatio(argc, argv, "BM_FrameCopy/10", "BM_FingerCopyBaseline/10",
                                    "frame copy of 10 fingers / their fingers copied");
}
