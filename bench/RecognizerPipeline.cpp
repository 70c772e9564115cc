// The recognisers' cost per frame on a recorded two-finger scroll:
// the finger-event converter and the recognisers (fall-off, taps, two-finger
// tap, add-finger, track), then the whole Quarrin and Tessel pipelines,
// against the converter alone as the floor. Prints the ratios and the heap
// allocations per frame.
#include "bench/RatioMain.h"

#include "tests/Common/Devices/TwoFingerChain.h"
#include "tests/Common/Gestures/FrameScript.h"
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

struct Pipeline {
    gesturetest::CGestureRig rig;
    CDataFilter* converter = nullptr;
    std::vector<TouchData> frames = stagechain::RecordedTwoFingerSequence();

    Pipeline()
    {
        gesturetest::AddBasicRecognizers<CFingerFallOffRecognizer, TapRecognizerSM, Tap2RecognizerSM, AddRecognizerSM,
                                          TrackRecognizerSM>(rig);
        converter = rig.Device()->FindFilter(EFilterIDFingerEventConverter);
    }
};

Pipeline& Shared()
{
    static Pipeline pipeline;
    return pipeline;
}

// Runs the sequence once to warm every pool, then frame after frame.
template <class Run>
void Measure(benchmark::State& state, Run run)
{
    Pipeline& p = Shared();
    TouchData frame = p.frames.front();
    for (const TouchData& input : p.frames) {
        frame = input;
        run(p, frame);
    }
    size_t n = 0;
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        frame = p.frames[n];
        run(p, frame);
        benchmark::DoNotOptimize(frame.eventCount());
        n = (n + 1) % p.frames.size();
    }
    CountAllocations(state, before);
}

void BM_ConverterBaseline(benchmark::State& state)
{
    Measure(state, [](Pipeline& p, TouchData& frame) { p.converter->ProcessData(frame); });
}
BENCHMARK(BM_ConverterBaseline);

void BM_Recognizers(benchmark::State& state)
{
    Measure(state, [](Pipeline& p, TouchData& frame) {
        p.converter->ProcessData(frame);
        p.rig.Pipeline()->ProcessData(frame);
    });
}
BENCHMARK(BM_Recognizers);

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
                               "converter and recognisers per frame / converter"},
         orvelbench::RatioPair{"BM_QuarrinPipeline", "BM_ConverterBaseline",
                               "converter and the whole Quarrin pipeline per frame / converter"},
         orvelbench::RatioPair{"BM_TesselPipeline", "BM_ConverterBaseline",
                               "converter and the whole Tessel pipeline per frame / converter"}});
}
