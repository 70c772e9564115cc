// Cost of sending one request across a process boundary: serialize a packet
// into a block and read it back into another packet.
#include "Common/Foundation/EventPacket.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

CEventPacket TypicalRequest(size_t dataBytes)
{
    CEventPacket packet;
    packet.SetCommand(ECommandSet)
        .AddKey(EObjectIDDriver)
        .AddKeyInt(EObjectIDTDMgr, 0x056A0001)
        .AddKeyString(EObjectIDTDList, "TD_1")
        .AddKey(EParameterIDSaveAllPrefs);
    const std::vector<unsigned char> data(dataBytes, 0x5A);
    packet.PackData_(data);
    return packet;
}

void BM_SerializeRoundTrip(benchmark::State& state)
{
    const CEventPacket sent = TypicalRequest(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> block(sent.GetSerializedSize());
    CEventPacket received;
    for (auto _ : state) {
        const uint32_t size = sent.GetSerializedSize();
        block.resize(size);
        bool written = sent.SerializeToBuffer(block.data(), size);
        uint16_t status = received.DeserializeFromBuffer(block.data(), block.size());
        benchmark::DoNotOptimize(written);
        benchmark::DoNotOptimize(status);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
}
BENCHMARK(BM_SerializeRoundTrip)->Arg(4)->Arg(256)->Arg(16 * 1024);

} // namespace
