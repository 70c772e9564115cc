// Throughput of the main loop: calls queued from a worker thread, and
// timers; against calling the same work directly. Heap allocations per
// iteration.

#include "bench/RatioMain.h"

#include "Common/Foundation/HelperThread.h"
#include "Platform/Clock.h"
#include "Platform/RunLoop.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <thread>
#include <vector>

namespace {

using orvelbench::CountAllocations;

// A new worker thread per iteration queues `batch` calls for the main thread, which spins the loop
// in slices of up to 0.01 s until `ran` reaches `batch`, then joins the worker; the thread's start
// and join are timed too, so the cost is wall clock.
void BM_QueuedMainThreadCalls(benchmark::State& state)
{
    const int batch = static_cast<int>(state.range(0));
    plat::RunLoop& main = plat::RunLoop::Main();
    int ran = 0;
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        ran = 0;
        std::thread worker([&] {
            for (int i = 0; i < batch; ++i) {
                CHelperThread::CallFunctionOnMainThread([&ran](void*) { ++ran; }, nullptr, false);
            }
        });
        // Repeated because a single run may end before every queued call has been handed over.
        while (ran < batch) {
            main.RunInMode(plat::kDefaultRunLoopMode, 0.01, true);
        }
        // The join comes before the next iteration resets `ran`, so the worker never outlives the
        // `ran` and `batch` it captures by reference.
        worker.join();
    }
    CountAllocations(state, before);
    // Items are calls; for example, batch 100 over 50 iterations gives 5000.
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_QueuedMainThreadCalls)->Arg(1)->Arg(100)->Arg(10000)->UseRealTime();

// The main thread queues the whole batch itself, then one zero-timeout run is expected to drain
// it; no second thread is involved, which is why this is the run paired with the direct-call
// floor.
void BM_LoopPerform(benchmark::State& state)
{
    const int batch = static_cast<int>(state.range(0));
    plat::RunLoop& main = plat::RunLoop::Main();
    int ran = 0;
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        ran = 0;
        for (int i = 0; i < batch; ++i) {
            main.Perform([&ran] { ++ran; });
        }
        main.RunInMode(plat::kDefaultRunLoopMode, 0, false);
    }
    CountAllocations(state, before);
    benchmark::DoNotOptimize(ran);
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_LoopPerform)->Arg(100)->Arg(10000);

// Timers due at once, fired by one zero-timeout run at virtual time.
void BM_TimerFires(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    plat::ScopedManualClock clock;
    plat::RunLoop& main = plat::RunLoop::Main();
    int fired = 0;
    std::vector<std::shared_ptr<plat::RunLoopTimer>> timers;
    for (int i = 0; i < count; ++i) {
        // Every timer gets the same first due time, so each advance of 1000 makes all `count` of
        // them due in the same run.
        timers.push_back(plat::RunLoopTimer::Create(clock.Now() + 1000, 1000, i,
                                                    [&fired](plat::RunLoopTimer&) { ++fired; }));
        main.AddTimer(timers.back(), plat::kCommonRunLoopModes);
    }
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        clock.Advance(1000);
        main.RunInMode(plat::kDefaultRunLoopMode, 0, false);
    }
    CountAllocations(state, before);
    // Invalidated so the shared main loop stops holding timers whose callbacks reference `fired`,
    // a local that is about to go away.
    for (auto& t : timers) {
        t->Invalidate();
    }
    benchmark::DoNotOptimize(fired);
    // Items are the fires actually counted, not iterations times `count`.
    state.SetItemsProcessed(static_cast<int64_t>(fired));
}
BENCHMARK(BM_TimerFires)->Arg(1)->Arg(100)->Arg(1000);

// The floor: the performs' work called directly through a kept function.
void BM_DirectCallBaseline(benchmark::State& state)
{
    const int batch = static_cast<int>(state.range(0));
    int ran = 0;
    // Built once, outside the timing, so the floor pays an indirect call per item but no
    // construction.
    const std::function<void()> work = [&ran] { ++ran; };
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        ran = 0;
        for (int i = 0; i < batch; ++i) {
            work();
        }
        // Forces the increments of `ran` to be written each iteration, so the compiler cannot fold
        // the inner loop away.
        benchmark::ClobberMemory();
    }
    CountAllocations(state, before);
    benchmark::DoNotOptimize(ran);
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_DirectCallBaseline)->Arg(100)->Arg(10000);

} // namespace

// Only the batch-100 pair is printed as a ratio; every other run still appears in the console
// report.
int main(int argc, char** argv)
{
    return orvelbench::RunWithRatio(argc, argv, "BM_LoopPerform/100", "BM_DirectCallBaseline/100",
                                    "100 performs through the loop / 100 direct calls");
}
