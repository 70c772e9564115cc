#pragma once

// The measured loop of the frame benchmarks: each iteration copies the next
// recorded frame in and hands it to the step, and the heap allocations of
// the process per iteration are counted, after one unmeasured pass that
// warms the frame and the step. With a step that does nothing it is the
// baseline: the copy into a frame kept from one iteration to the next.
#include "bench/RatioMain.h"

#include "Common/Foundation/TouchData.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

namespace orvelbench {

template <class Step>
void LoopOverFrames(benchmark::State& state, const std::vector<TouchData>& frames, Step step)
{
    TouchData frame = frames.front();
    for (const TouchData& input : frames) {
        frame = input;
        step(frame);
    }
    size_t n = 0;
    const uint64_t before = ProcessAllocations();
    for (auto _ : state) {
        frame = frames[n];
        step(frame);
        n = (n + 1) % frames.size();
    }
    CountProcessAllocations(state, before);
}

inline void CopyFramesBaseline(benchmark::State& state, const std::vector<TouchData>& frames)
{
    LoopOverFrames(state, frames, [](TouchData& frame) { benchmark::DoNotOptimize(frame.numFingers()); });
}

} // namespace orvelbench
