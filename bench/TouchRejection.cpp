// The touch rejection stage per frame on a palm and four fingers with the
// pen in range, against the floor: copying the frame into the kept frame,
// as the measured loop does before the stage runs. Prints the ratio and the
// heap allocations of the process per frame (bench/FrameLoop.h).
#include "bench/FrameLoop.h"
#include "bench/RatioMain.h"

#include "tests/Common/Devices/RejectionRig.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

const std::vector<TouchData>& Frames()
{
    static const std::vector<TouchData> frames = rejectionrig::FiveContactTouch();
    return frames;
}

void BM_CopyFrameBaseline(benchmark::State& state)
{
    orvelbench::CopyFramesBaseline(state, Frames());
}
BENCHMARK(BM_CopyFrameBaseline);

void BM_TouchRejection(benchmark::State& state)
{
    rejectionrig::CRejectionRig rig;
    orvelbench::LoopOverFrames(state, Frames(),
                               [&rig](TouchData& next) { benchmark::DoNotOptimize(rig.Stage().ProcessData(next)); });
}
BENCHMARK(BM_TouchRejection);

} // namespace

int main(int argc, char** argv)
{
    return orvelbench::RunWithRatio(argc, argv, "BM_TouchRejection", "BM_CopyFrameBaseline",
                                    "rejection per frame / frame copy");
}
