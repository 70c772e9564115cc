// A frame's typical events (five moves, a pan, a tap) appended and walked
// the way the stages do, against a plain reused vector of records as the
// floor; prints the ratio and the heap allocations per frame.
#include "bench/RatioMain.h"

#include "Common/Foundation/TouchData.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace TouchEvents;
using orvelbench::CountAllocations;

void BM_FrameEvents(benchmark::State& state)
{
    TouchData frame;
    // Warm the frame's pool, as a device does with its first reports.
    for (int i = 0; i < 7; ++i) {
        frame.addEvent<tap>(1u);
    }
    frame.clear();
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        for (uint32_t i = 0; i < 5; ++i) {
            frame.addEvent<stdMove>(MoveData(i, 0.5, -0.25));
        }
        frame.addEvent<pan>(PanData(2, SSpaceTime(1.0, 2.0, 0.008)));
        frame.addEvent<tap>(1u);
        double sum = 0.0;
        for (const TouchData::EventPos& pos : frame.allEvents()) {
            switch (pos->first) {
            case stdMove:
                sum += TouchData::Extract<stdMove>(pos).movement.x;
                break;
            case pan:
                sum += TouchData::Extract<pan>(pos).movement.duration;
                break;
            case tap:
                sum += TouchData::Extract<tap>(pos);
                break;
            default:
                break;
            }
        }
        benchmark::DoNotOptimize(sum);
        frame.clear();
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_FrameEvents);

// The floor: the same events as plain records in a vector reused frame
// after frame, walked in place.
struct PlainEvent {
    EventType type;
    uint32_t id;
    double x;
    double y;
    double t;
};

void BM_PlainVectorBaseline(benchmark::State& state)
{
    std::vector<PlainEvent> events;
    events.reserve(16);
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        for (uint32_t i = 0; i < 5; ++i) {
            events.push_back({stdMove, i, 0.5, -0.25, 0.0});
        }
        events.push_back({pan, 2, 1.0, 2.0, 0.008});
        events.push_back({tap, 1, 0.0, 0.0, 0.0});
        double sum = 0.0;
        for (const PlainEvent& e : events) {
            switch (e.type) {
            case stdMove:
                sum += e.x;
                break;
            case pan:
                sum += e.t;
                break;
            case tap:
                sum += e.id;
                break;
            default:
                break;
            }
        }
        benchmark::DoNotOptimize(sum);
        events.clear();
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_PlainVectorBaseline);

} // namespace

int main(int argc, char** argv)
{
    return orvelbench::RunWithRatio(argc, argv, "BM_FrameEvents", "BM_PlainVectorBaseline",
                                    "frame events / plain vector");
}
