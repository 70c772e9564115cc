// Throughput of the main loop: calls queued from a worker thread, and timers.

#include "Common/Foundation/HelperThread.h"
#include "Platform/Clock.h"
#include "Platform/RunLoop.h"

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

namespace {

void BM_QueuedMainThreadCalls(benchmark::State& state)
{
    const int batch = static_cast<int>(state.range(0));
    plat::RunLoop& main = plat::RunLoop::Main();
    int ran = 0;
    for (auto _ : state) {
        ran = 0;
        std::thread worker([&] {
            for (int i = 0; i < batch; ++i) {
                CHelperThread::CallFunctionOnMainThread([&ran](void*) { ++ran; }, nullptr, false);
            }
        });
        while (ran < batch) {
            main.RunInMode(plat::kDefaultRunLoopMode, 0.01, true);
        }
        worker.join();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_QueuedMainThreadCalls)->Arg(1)->Arg(100)->Arg(10000)->UseRealTime();

void BM_LoopPerform(benchmark::State& state)
{
    const int batch = static_cast<int>(state.range(0));
    plat::RunLoop& main = plat::RunLoop::Main();
    int ran = 0;
    for (auto _ : state) {
        ran = 0;
        for (int i = 0; i < batch; ++i) {
            main.Perform([&ran] { ++ran; });
        }
        main.RunInMode(plat::kDefaultRunLoopMode, 0, false);
    }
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
        timers.push_back(plat::RunLoopTimer::Create(clock.Now() + 1000, 1000, i,
                                                    [&fired](plat::RunLoopTimer&) { ++fired; }));
        main.AddTimer(timers.back(), plat::kCommonRunLoopModes);
    }
    for (auto _ : state) {
        clock.Advance(1000);
        main.RunInMode(plat::kDefaultRunLoopMode, 0, false);
    }
    for (auto& t : timers) {
        t->Invalidate();
    }
    benchmark::DoNotOptimize(fired);
    state.SetItemsProcessed(static_cast<int64_t>(fired));
}
BENCHMARK(BM_TimerFires)->Arg(1)->Arg(100)->Arg(1000);

} // namespace
