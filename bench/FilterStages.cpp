// Each stage's cost per frame on a recorded two-finger sequence, and the
// whole run of the stages, against copying the frame in as the floor (every
// measured run copies its input frame the same way). Prints the ratio of the
// whole run to the floor and the heap allocations per frame.
#include "bench/FrameLoop.h"
#include "bench/RatioMain.h"

#include "tests/Common/Devices/TwoFingerChain.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using orvelbench::CountAllocations;

// The sequence as it reaches each stage: inputs[s][n] is frame n on its way
// into stage s.
struct Recorded {
    stagechain::CTwoFingerChain chain;
    std::vector<std::vector<TouchData>> inputs;

    Recorded()
    {
        const std::vector<TouchData> sensor = stagechain::RecordedTwoFingerSequence();
        inputs.assign(chain.Stages().size(), {});
        for (const TouchData& input : sensor) {
            TouchData frame = input;
            for (size_t s = 0; s < chain.Stages().size(); ++s) {
                inputs[s].push_back(frame);
                if (!chain.Stages()[s]->ProcessData(frame)) {
                    break;
                }
            }
        }
    }
};

Recorded& Shared()
{
    static Recorded recorded;
    return recorded;
}

void BM_CopyFrameBaseline(benchmark::State& state)
{
    orvelbench::CopyFramesBaseline(state, Shared().inputs.front());
}
BENCHMARK(BM_CopyFrameBaseline);

void BM_WholeRun(benchmark::State& state)
{
    Recorded& recorded = Shared();
    const std::vector<TouchData>& frames = recorded.inputs.front();
    TouchData frame = frames.front();
    size_t n = 0;
    // One pass to warm the frame's pools.
    for (const TouchData& input : frames) {
        frame = input;
        recorded.chain.Run(frame);
    }
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        frame = frames[n];
        benchmark::DoNotOptimize(recorded.chain.Run(frame));
        n = (n + 1) % frames.size();
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_WholeRun);

// One stage on the frames as they reach it, in sequence order, so that its
// state follows the touch as it would in the chain.
void BM_Stage(benchmark::State& state)
{
    Recorded& recorded = Shared();
    const size_t index = static_cast<size_t>(state.range(0));
    CDataFilter* stage = recorded.chain.Stages()[index];
    const std::vector<TouchData>& frames = recorded.inputs[index];
    state.SetLabel(stage->GetName());
    if (frames.empty()) {
        state.SkipWithError("no frame reaches this stage");
        return;
    }
    TouchData frame = frames.front();
    for (const TouchData& input : frames) {
        frame = input;
        stage->ProcessData(frame);
    }
    size_t n = 0;
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        frame = frames[n];
        benchmark::DoNotOptimize(stage->ProcessData(frame));
        n = (n + 1) % frames.size();
    }
    CountAllocations(state, before);
}
// One run per stage of the chain (eleven).
BENCHMARK(BM_Stage)->DenseRange(0, 10);

} // namespace

int main(int argc, char** argv)
{
    return orvelbench::RunWithRatio(argc, argv, "BM_WholeRun", "BM_CopyFrameBaseline",
                                    "stages per frame / frame copy");
}
