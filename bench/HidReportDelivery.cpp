// Input reports from a sensor to its touch device: queued by the device,
// served by the main loop, copied once into the interface's buffer, which
// the parent gets; against copying them straight into a buffer. Heap
// allocations per iteration.
#include "bench/RatioMain.h"

#include "Common/Foundation/VendorID.h"
#include "Mac/DerazIrovud/Source/MacHIDInterface.h"
#include "Platform/DeviceRegistry.h"
#include "Platform/HidDevice.h"
#include "Platform/RunLoop.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <span>
#include <vector>

namespace {

using orvelbench::CountAllocations;

// Receives each delivered report and only adds its length to `bytes`, so the total the parent got
// can be reported after the loop.
class CountingParent : public CDeviceParent {
public:
    void ProcessData(std::span<const uint8_t> report_I) override { bytes += report_I.size(); }
    size_t bytes = 0;
};

// The argument is the report size in bytes. Each iteration has the device send a batch of 64
// reports, then gives the main loop one pass to serve them.
void BM_HidReportDelivery(benchmark::State& state)
{
    const auto reportSize = static_cast<size_t>(state.range(0));
    const int batch = 64;
    plat::ScopedDeviceRegistry registry;
    plat::HidDeviceDescription d;
    d.vendorID = ORVEL_VENDOR_ID;
    d.productID = 0xD0;
    d.locationID = 0x14200000;
    d.usagePairs = {{13, 5}};
    // Sized to the benchmark's argument, which is also the length of every report sent below.
    d.maxInputReportSize = static_cast<int64_t>(reportSize);
    d.versionNumber = 0x0100;
    std::shared_ptr<plat::HidDevice> device;
    plat::AddHidDevice(d, &device);

    CMacHIDInterface hid;
    CountingParent parent;
    hid.SetParent(&parent);
    // Repeats the vendor, product and location of the device described above. If the open fails,
    // the benchmark is skipped.
    if (!hid.OpenDevice(DeviceInfo{ORVEL_VENDOR_ID, 0xD0, 0x14200000, 5, 13})) {
        state.SkipWithError("open failed");
        return;
    }
    const std::vector<uint8_t> report(reportSize, 0x5A);
    // Taken after all setup, so the count covers only the measured loop.
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            device->SendInputReport(report);
        }
        // A zero wait lets the loop serve what the 64 sends queued and then return, ready for the
        // next batch.
        plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
    }
    CountAllocations(state, before);
    benchmark::DoNotOptimize(parent.bytes);
    // For example, 1000 iterations give 64000 items. At 64-byte reports that is 4096000 bytes, if
    // every report reached the parent.
    state.SetItemsProcessed(state.iterations() * batch);
    state.SetBytesProcessed(static_cast<int64_t>(parent.bytes));
}
BENCHMARK(BM_HidReportDelivery)->Arg(20)->Arg(64)->Arg(1024);

// The floor: the reports copied into the parent's buffer directly, as the
// delivery ends by doing.
void BM_ReportCopyBaseline(benchmark::State& state)
{
    const auto reportSize = static_cast<size_t>(state.range(0));
    const int batch = 64;
    const std::vector<uint8_t> report(reportSize, 0x5A);
    // Reused for every report, so the floor makes no allocation inside the loop.
    std::vector<uint8_t> buffer(reportSize);
    CountingParent parent;
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            std::copy(report.begin(), report.end(), buffer.begin());
            parent.ProcessData(buffer);
        }
        // Keeps the copies into `buffer` from being dropped as unused.
        benchmark::ClobberMemory();
    }
    CountAllocations(state, before);
    benchmark::DoNotOptimize(parent.bytes);
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_ReportCopyBaseline)->Arg(20)->Arg(64)->Arg(1024);

} // namespace

int main(int argc, char** argv)
{
    // Compares the 64-byte runs of the two benchmarks.
    return orvelbench::RunWithRatio(argc, argv, "BM_HidReportDelivery/64", "BM_ReportCopyBaseline/64",
                                    "64-byte report delivery through the stand-in / direct copy");
}
