// Cost of sending one request across a process boundary: serialize a packet
// into a block and read it back into another packet; against copying the
// block's bytes into a kept buffer. Prints the ratio and the heap
// allocations per round trip.
#include "bench/RatioMain.h"

#include "Common/Foundation/EventPacket.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using orvelbench::CountAllocations;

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

void RoundTrip(benchmark::State& state, const CEventPacket& sent)
{
    std::vector<uint8_t> block(sent.GetSerializedSize());
    CEventPacket received;
    // The first round trip sizes the receiver's buffer and key text.
    sent.SerializeToBuffer(block.data(), static_cast<uint32_t>(block.size()));
    received.DeserializeFromBuffer(block.data(), block.size());
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        const uint32_t size = sent.GetSerializedSize();
        block.resize(size);
        bool written = sent.SerializeToBuffer(block.data(), size);
        uint16_t status = received.DeserializeFromBuffer(block.data(), block.size());
        benchmark::DoNotOptimize(written);
        benchmark::DoNotOptimize(status);
        benchmark::ClobberMemory();
    }
    CountAllocations(state, before);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
    state.counters["block_bytes"] = static_cast<double>(block.size());
}

void BM_SerializeRoundTrip(benchmark::State& state)
{
    RoundTrip(state, TypicalRequest(static_cast<size_t>(state.range(0))));
}
BENCHMARK(BM_SerializeRoundTrip)->Arg(4)->Arg(256)->Arg(16 * 1024);

// A get of a device's value by name: three keys, one of them text, and 16
// bytes of data; 201 bytes serialized.
CEventPacket SmallRequest()
{
    CEventPacket packet;
    packet.SetCommand(ECommandSet)
        .AddKeyInt(EObjectIDTDMgr, 0x056A0001)
        .AddKeyString(EObjectIDTDList, "TD_1")
        .AddKey(EParameterIDSaveAllPrefs);
    const std::vector<unsigned char> data(16, 0x5A);
    packet.PackData_(data);
    return packet;
}

void BM_SmallRoundTrip(benchmark::State& state)
{
    RoundTrip(state, SmallRequest());
}
BENCHMARK(BM_SmallRoundTrip);

// The floor: the serialized bytes copied into a buffer that, like the round
// trip's, is kept from one iteration to the next.
void BM_ByteCopyBaseline(benchmark::State& state)
{
    const CEventPacket sent = SmallRequest();
    std::vector<uint8_t> block(sent.GetSerializedSize());
    sent.SerializeToBuffer(block.data(), static_cast<uint32_t>(block.size()));
    std::vector<uint8_t> copy;
    copy.assign(block.begin(), block.end());
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        copy.assign(block.begin(), block.end());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    CountAllocations(state, before);
    state.counters["block_bytes"] = static_cast<double>(block.size());
}
BENCHMARK(BM_ByteCopyBaseline);

} // namespace

int main(int argc, char** argv)
{
    return orvelbench::RunWithRatio(argc, argv, "BM_SmallRoundTrip", "BM_ByteCopyBaseline",
                                    "3-key packet round trip / byte copy");
}
