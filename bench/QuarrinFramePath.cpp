// A steady two-finger scroll on a Quarrin pad (0x0DE): each report from the
// device's entry through the whole chain its model builds to the events
// posted at its end, against decoding the same report alone as the floor.
// Prints the median cost per frame (goal: under 5 us) beside the floor's,
// their ratio and the heap allocations per frame.
#include "bench/RatioMain.h"

#include "Common/Devices/QuarrinDecoder.h"
#include "Common/Foundation/TouchData.h"
#include "Mac/DerazIrovud/Source/GlidewellPlatform.h"
#include "tests/Mac/DerazIrovud/Source/QuarrinPadRig.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using orvelbench::CountAllocations;

constexpr int kRepetitions = 9;

void BM_QuarrinScrollFrame(benchmark::State& state)
{
    quarrinrig::CQuarrinPadDriver rig(ORVEL_GLIDEWELL_SOURCE_BUNDLE);
    if (rig.Device() == nullptr) {
        state.SkipWithError("no model took the Quarrin pad");
        return;
    }
    const quarrinrig::SScroll scroll = quarrinrig::TwoFingerScroll();
    rig.Frame(scroll.landing);
    // One whole sweep first: the scroll has begun and every buffer is grown.
    for (const quarrinrig::Report& report : scroll.sweep) {
        rig.Frame(report);
        rig.Serve();
    }
    size_t next = 0;
    const size_t postedBefore = plat::PostedEventCount();
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        rig.Frame(scroll.sweep[next]);
        next = next + 1 == scroll.sweep.size() ? 0 : next + 1;
        // The main loop, which only times work here, once a sweep.
        if (next == 0) {
            rig.Serve();
        }
    }
    CountAllocations(state, before);
    // The recorder keeps a bounded number; enough to show that frames post.
    state.counters["posted"] = benchmark::Counter(static_cast<double>(plat::PostedEventCount() - postedBefore));
}
BENCHMARK(BM_QuarrinScrollFrame)->Repetitions(kRepetitions);

// The floor: the same reports decoded into a frame, and nothing more.
void BM_QuarrinDecodeOnly(benchmark::State& state)
{
    CQuarrinDecoder decoder(SensorIDFromVendorProduct(ORVEL_VENDOR_ID, quarrinrig::kProduct), SPoint(1472, 920),
                            SPoint(14720, 9200), SPoint(420, 520));
    const quarrinrig::SScroll scroll = quarrinrig::TwoFingerScroll();
    TouchData frame;
    decoder.ConvertToTouchData(scroll.landing, frame);
    size_t next = 0;
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        frame.reset();
        decoder.ConvertToTouchData(scroll.sweep[next], frame);
        benchmark::DoNotOptimize(frame);
        next = next + 1 == scroll.sweep.size() ? 0 : next + 1;
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_QuarrinDecodeOnly)->Repetitions(kRepetitions);

std::string Median(const char* name_I)
{
    return std::string(name_I) + "/repeats:" + std::to_string(kRepetitions) + "_median";
}

} // namespace

int main(int argc, char** argv)
{
    InstallGlidewellPlatform();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    orvelbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const std::string measured = Median("BM_QuarrinScrollFrame");
    const std::string floor = Median("BM_QuarrinDecodeOnly");
    if (reporter.mTimes.count(measured) == 0 || reporter.mTimes.count(floor) == 0 || reporter.mTimes[floor] <= 0.0) {
        return 0;
    }
    const double frame = reporter.mTimes[measured];
    const double decode = reporter.mTimes[floor];
    std::printf("Quarrin pad, steady two-finger scroll, report to posted events: median %.0f ns per frame "
                "(goal under 5000 ns), %.2f heap allocations per frame\n"
                "decoding the report alone (floor): median %.0f ns\n"
                "whole chain / decoding alone: %.2f\n",
                frame, reporter.mAllocs[measured], decode, frame / decode);
    return 0;
}
