// A get packet routed through a four-level tree, the way a control-panel
// request reaches a value of a device's filter list:
//   Driver / TDMgr / TD_n / FilterList / value
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvContainer.h"
#include "Common/Foundation/OrvVariant.h"
#include "Common/Foundation/PacketCommands.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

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
    for (auto _ : state) {
        tree.root.ProcessEvent(packet);
        benchmark::DoNotOptimize(packet.UnPackData_<double>(0.0));
    }
    if (packet.Status() != 0 || packet.UnPackData_<double>(-1.0) != kValues - 1) {
        state.SkipWithError("the get did not reach its value");
    }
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

} // namespace
