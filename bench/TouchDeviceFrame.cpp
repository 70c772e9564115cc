// One report of two fingers from the device's entry to the end of an empty
// chain (decode, extents, time stamp, log check, the three frame copies),
// against copying the report's bytes as the floor; prints the cost per frame
// beside the floor's, the ratio and the heap allocations per frame.
#include "bench/RatioMain.h"

#include "Common/Devices/TouchDevice.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using orvelbench::CountAllocations;

// Two fingers per report: (x, y) byte pairs after a state byte.
class CBenchTD : public CTouchDevice {
public:
    using CTouchDevice::CTouchDevice;

    void Start() override {}
    double GetDurationForCurrentPacket() override { return 0.008; }
    bool ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O) override
    {
        for (size_t i = 1; i + 1 < report_I.size(); i += 2) {
            Finger finger;
            finger.SetID(static_cast<uint32_t>(i / 2));
            finger.SetState(report_I[0]);
            finger.SetPosition(report_I[i], report_I[i + 1]);
            frame_O.addFinger(finger);
        }
        return true;
    }
};

const std::vector<uint8_t> kReport = {static_cast<uint8_t>(eDown), 10, 20, 30, 40};

void BM_ReportThroughEmptyChain(benchmark::State& state)
{
    auto device = CTouchDevice::Create<CBenchTD>(nullptr, SensorIDFromVendorProduct(ORVEL_VENDOR_ID, 0xD0), "TD_0",
                                                 EObjectIDTD);
    device->FindChildT<CTouchDevice::CLockedValue<SPoint>>(EParameterIDLogicalExtents)->SetVal(SPoint(4096, 3072));
    device->FindChildT<CTouchDevice::CLockedValue<SPoint>>(EParameterIDPhysicalExtents)->SetVal(SPoint(20000, 15000));
    device->ProcessData(kReport);   // first use: the log, the clock
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        device->ProcessData(kReport);
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_ReportThroughEmptyChain);

// The floor: the report's bytes copied into a buffer reused every time.
void BM_ReportByteCopyBaseline(benchmark::State& state)
{
    // The device, too, keeps the bytes it decodes in one buffer.
    std::vector<uint8_t> copy(64);
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kReport.data());
        copy.assign(kReport.begin(), kReport.end());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_ReportByteCopyBaseline);

} // namespace

// Prints the cost of one frame beside the floor's, their ratio and the heap
// allocations per frame of each.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    orvelbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const char* measured = "BM_ReportThroughEmptyChain";
    const char* floor = "BM_ReportByteCopyBaseline";
    if (reporter.mTimes.count(measured) == 0 || reporter.mTimes.count(floor) == 0 || reporter.mTimes[floor] <= 0.0) {
        return 0;
    }
    const double frame = reporter.mTimes[measured];
    const double copy = reporter.mTimes[floor];
    std::printf("report to the end of an empty chain: %.0f ns and %.2f heap allocations per frame\n"
                "report byte copy (floor): %.0f ns and %.2f heap allocations\n"
                "report through an empty chain / report byte copy: %.2f\n",
                frame, reporter.mAllocs[measured], copy, reporter.mAllocs[floor], frame / copy);
    return 0;
}
