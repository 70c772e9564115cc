// The recognisers' cost per frame on a recorded two-finger scroll: the
// finger-event converter and the basic recognisers (fall-off, taps,
// two-finger tap, add-finger, track), the mini-pipeline of every recogniser
// over one coordinator, then the whole Quarrin and Tessel pipelines, each
// against the converter alone as the floor. Prints the ratios and the heap
// allocations per frame.
#include "bench/RatioMain.h"

#include "tests/Common/Devices/TwoFingerChain.h"
#include "tests/Common/Gestures/FrameScript.h"
#include "tests/Common/Gestures/MiniPipeline.h"
#include "tests/Common/DerazIrovud/QuarrinRig.h"
#include "tests/Common/DerazIrovud/TesselRig.h"

#include "Common/Gestures/AddRecognizerSM.h"
#include "Common/Gestures/FingerFallOffRecognizer.h"
#include "Common/Gestures/TapRecognizers.h"
#include "Common/Gestures/TrackRecognizerSM.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using orvelbench::CountAllocations;

// A rig, its recognisers and the recorded frames.
struct Pipeline {
    gesturetest::CGestureRig rig;
    CDataFilter* converter = nullptr;
    std::vector<TouchData> frames = stagechain::RecordedTwoFingerSequence();

    explicit Pipeline(bool everyRecognizer)
    {
        if (everyRecognizer) {
            gesturetest::SMiniPipeline stages(rig);
        } else {
            gesturetest::AddBasicRecognizers<CFingerFallOffRecognizer, TapRecognizerSM, Tap2RecognizerSM,
                                              AddRecognizerSM, TrackRecognizerSM>(rig);
        }
        converter = rig.Device()->FindFilter(EFilterIDFingerEventConverter);
    }
};

Pipeline& Basic()
{
    static Pipeline pipeline(false);
    return pipeline;
}

Pipeline& Every()
{
    static Pipeline pipeline(true);
    return pipeline;
}

// Frames from the landing on after which every machine has settled.
constexpr size_t kSettled = 20;

// Runs the sequence once to warm every pool, then frame after frame.
template <class Run>
void Measure(benchmark::State& state, Pipeline& p, Run run)
{
    TouchData frame = p.frames.front();
    for (const TouchData& input : p.frames) {
        frame = input;
        run(p, frame);
    }
    size_t n = 0;
    uint64_t steadyAllocations = 0;
    uint64_t steadyFrames = 0;
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        frame = p.frames[n];
        // Landing and lifting start and stop device timers, which allocate
        // in the platform's timer layer; the frames between must not.
        const bool steady = n >= kSettled && n + 1 < p.frames.size();
        const uint64_t start = orveltest::HeapAllocations();
        run(p, frame);
        if (steady) {
            steadyAllocations += orveltest::HeapAllocations() - start;
            ++steadyFrames;
        }
        benchmark::DoNotOptimize(frame.eventCount());
        n = (n + 1) % p.frames.size();
    }
    CountAllocations(state, before);
    state.counters["allocs/steady frame"] = benchmark::Counter(
        steadyFrames != 0 ? static_cast<double>(steadyAllocations) / static_cast<double>(steadyFrames) : 0.0);
}

void RunAll(Pipeline& p, TouchData& frame)
{
    p.converter->ProcessData(frame);
    p.rig.Pipeline()->ProcessData(frame);
}

void BM_ConverterBaseline(benchmark::State& state)
{
    Measure(state, Basic(), [](Pipeline& p, TouchData& frame) { p.converter->ProcessData(frame); });
}
BENCHMARK(BM_ConverterBaseline);

void BM_Recognizers(benchmark::State& state)
{
    Measure(state, Basic(), RunAll);
}
BENCHMARK(BM_Recognizers);

void BM_EveryRecognizer(benchmark::State& state)
{
    Measure(state, Every(), RunAll);
}
BENCHMARK(BM_EveryRecognizer);

// A whole recogniser pipeline (every recogniser and the behaviour machine,
// with the device's default preferences) behind the converter, on the same
// scroll.
template <class Rig>
struct WholePipeline {
    Rig rig;
    CDataFilter* converter = nullptr;
    std::vector<TouchData> frames = stagechain::RecordedTwoFingerSequence();

    explicit WholePipeline(std::initializer_list<const char*> on_I) : rig(on_I)
    {
        rig.Init();
        converter = rig.Rig().Device()->FindFilter(EFilterIDFingerEventConverter);
    }
    void Run(TouchData& frame_IO)
    {
        converter->ProcessData(frame_IO);
        rig.Rig().Pipeline()->ProcessData(frame_IO);
    }
};

template <class Rig>
void MeasureWhole(benchmark::State& state, WholePipeline<Rig>& p)
{
    TouchData frame = p.frames.front();
    for (const TouchData& input : p.frames) {
        frame = input;
        p.Run(frame);
    }
    size_t n = 0;
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        frame = p.frames[n];
        p.Run(frame);
        benchmark::DoNotOptimize(frame.eventCount());
        n = (n + 1) % p.frames.size();
    }
    CountAllocations(state, before);
}

void BM_QuarrinPipeline(benchmark::State& state)
{
    static WholePipeline<quarrintest::CQuarrinRig> p{{"TapToClickEnabled", "Tap2ToRightClickEnabled",
                                                      "GestureScrollEnabled", "GestureZoomEnabled",
                                                      "GestureRotateEnabled", "GestureSwipeEnabled",
                                                      "Gesture3FDragEnabled", "DragEnabled"}};
    MeasureWhole(state, p);
}
BENCHMARK(BM_QuarrinPipeline);

// The whole Tessel pipeline: the identifier swap first, three coordinators.
void BM_TesselPipeline(benchmark::State& state)
{
    static WholePipeline<tesseltest::CTesselRig> p{{"TapToClickEnabled", "Tap2ToRightClickEnabled",
                                                    "GestureScrollEnabled", "GestureZoomEnabled",
                                                    "GestureRotateEnabled", "GestureSwipeEnabled",
                                                    "Gesture3FSwipeEnabled", "DragEnabled"}};
    MeasureWhole(state, p);
}
BENCHMARK(BM_TesselPipeline);

} // namespace

int main(int argc, char** argv)
{
    return orvelbench::RunWithRatios(
        argc, argv,
        {orvelbench::RatioPair{"BM_Recognizers", "BM_ConverterBaseline",
                               "converter and basic recognisers per frame / converter"},
         orvelbench::RatioPair{"BM_EveryRecognizer", "BM_ConverterBaseline",
                               "converter and every recogniser per frame / converter"},
         orvelbench::RatioPair{"BM_QuarrinPipeline", "BM_ConverterBaseline",
                               "converter and the whole Quarrin pipeline per frame / converter"},
         orvelbench::RatioPair{"BM_TesselPipeline", "BM_ConverterBaseline",
                               "converter and the whole Tessel pipeline per frame / converter"}});
}
