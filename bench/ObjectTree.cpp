// A get packet routed through a four-level tree, the way a control-panel
// request reaches a value of a device's filter list:
//   Driver / TDMgr / TD_n / FilterList / value
// against four nested map lookups; and an int value node set with one
// subscriber against a mutex, an int and one callback. Prints both ratios
// and the heap allocations per iteration.
#include "bench/RatioMain.h"

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvContainer.h"
#include "Common/Foundation/OrvVariant.h"
#include "Common/Foundation/PacketCommands.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace {

using orvelbench::CountAllocations;

using DoubleNode = COrvVariant<double, ThreadPolicyUnsafeAccess>;

constexpr int kDevices = 4;
constexpr int kValues = 16;

EEventIdentifier ValueId(int v)
{
    return static_cast<EEventIdentifier>(EParameterIDCursorSpeed + v);
}

struct Tree {
    Tree() : root(nullptr, "Driver", EObjectIDDriver)
    {
        auto* manager = new COrvContainer(&root, "TDMgr", EObjectIDTDMgr);
        root.AddChild(manager);
        for (int i = 0; i < kDevices; ++i) {
            auto* device = new COrvContainer(manager, "TD_" + std::to_string(i), EObjectIDTD);
            manager->AddChild(device);
            auto* filters = new COrvContainer(device, "FilterList", EObjectIDFilterList);
            device->AddChild(filters);
            for (int v = 0; v < kValues; ++v) {
                filters->AddChild(new DoubleNode(v, filters, "V" + std::to_string(v), ValueId(v)));
            }
        }
    }
    COrvContainer root;
};

void Run(benchmark::State& state, CEventPacket& packet, Tree& tree)
{
    // The first get sizes the packet's buffer for the value.
    tree.root.ProcessEvent(packet);
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        tree.root.ProcessEvent(packet);
        benchmark::DoNotOptimize(packet.UnPackData_<double>(0.0));
    }
    if (packet.Status() != 0 || packet.UnPackData_<double>(-1.0) != kValues - 1) {
        state.SkipWithError("the get did not reach its value");
    }
    CountAllocations(state, before);
}

// One key per level, by identifier.
void BM_GetByIdentifiers(benchmark::State& state)
{
    Tree tree;
    CEventPacket packet;
    packet.SetCommand(ECommandGet);
    packet.AddKey(EObjectIDTDMgr).AddKey(EObjectIDTD).AddKey(EObjectIDFilterList).AddKey(ValueId(kValues - 1));
    Run(state, packet, tree);
}
BENCHMARK(BM_GetByIdentifiers);

// The manager key names the device by name, as list and member in one key.
void BM_GetByDeviceName(benchmark::State& state)
{
    Tree tree;
    CEventPacket packet;
    packet.SetCommand(ECommandGet);
    packet.AddKeyString(EObjectIDTDMgr, "TD_" + std::to_string(kDevices - 1))
        .AddKey(EObjectIDFilterList)
        .AddKey(ValueId(kValues - 1));
    Run(state, packet, tree);
}
BENCHMARK(BM_GetByDeviceName);

// The floor of routing: the same shape as nested maps keyed by identifier,
// one lookup per level.
struct MapNode {
    std::map<int, MapNode> children;
    double value = 0.0;
};

void BM_FourNestedMapLookupsBaseline(benchmark::State& state)
{
    MapNode root;
    MapNode& manager = root.children[EObjectIDTDMgr];
    for (int i = 0; i < kDevices; ++i) {
        MapNode& filters = manager.children[EObjectIDTD + i].children[EObjectIDFilterList];
        for (int v = 0; v < kValues; ++v) {
            filters.children[ValueId(v)].value = v;
        }
    }
    int device = EObjectIDTD;
    int value = ValueId(kValues - 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(device);
        benchmark::DoNotOptimize(value);
        const MapNode& found = root.children.find(EObjectIDTDMgr)
                                   ->second.children.find(device)
                                   ->second.children.find(EObjectIDFilterList)
                                   ->second.children.find(value)
                                   ->second;
        benchmark::DoNotOptimize(found.value);
    }
}
BENCHMARK(BM_FourNestedMapLookupsBaseline);

// An int value node as the driver keeps its settings, with one subscriber.
void BM_IntSetOneSubscriber(benchmark::State& state)
{
    COrvVariant<int, ThreadPolicySemaphore> node(0, nullptr, "Speed", EParameterIDCursorSpeed);
    COrvContainer subscriber(nullptr, "Listener", EObjectIDDriver);
    int64_t seen = 0;
    node.Subscribe(
        [&seen](COrvGeneric* changed) {
            seen += static_cast<COrvVariant<int, ThreadPolicySemaphore>*>(changed)->GetVal();
            return uint16_t{0};
        },
        &subscriber, std::string());
    int value = 0;
    node.SetVal(++value);
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        node.SetVal(++value);
    }
    CountAllocations(state, before);
    benchmark::DoNotOptimize(seen);
    node.Unsubscribe(&subscriber, std::string());
}
BENCHMARK(BM_IntSetOneSubscriber);

// The floor: a mutex around an int and one callback told of the change.
void BM_MutexIntCallbackBaseline(benchmark::State& state)
{
    std::mutex mutex;
    int stored = 0;
    int64_t seen = 0;
    const std::function<uint16_t(const int*)> callback = [&](const int* changed) {
        std::lock_guard<std::mutex> lock(mutex);
        seen += *changed;
        return uint16_t{0};
    };
    int value = 0;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stored = ++value;
        }
        callback(&stored);
    }
    benchmark::DoNotOptimize(seen);
}
BENCHMARK(BM_MutexIntCallbackBaseline);

} // namespace

int main(int argc, char** argv)
{
    return orvelbench::RunWithRatios(
        argc, argv,
        {{"BM_GetByIdentifiers", "BM_FourNestedMapLookupsBaseline", "routed get / four nested map lookups"},
         {"BM_IntSetOneSubscriber", "BM_MutexIntCallbackBaseline", "value-node int set / mutex, int and callback"}});
}
