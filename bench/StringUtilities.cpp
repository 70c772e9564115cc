// Base64, UTF-8 checks and replacements as settings and bundle images use
// them, against copying the same bytes into a kept buffer; with the heap
// allocations per iteration.
#include "bench/RatioMain.h"

#include "Common/Foundation/StringUtilities.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

using orvelbench::CountAllocations;

// The fixed seed 7 gives every run and every benchmark the same bytes for a given size. Each
// 32-bit draw is cut to its low 8 bits.
std::vector<uint8_t> RandomBytes(std::size_t size)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes) {
        b = static_cast<uint8_t>(rng());
    }
    return bytes;
}

// Bundle images and byte settings travel as Base64 text.
void BM_Base64Encode(benchmark::State& state)
{
    const auto bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
    // The count is taken after the input is built, so allocations made during setup stay out of
    // the loop's figure.
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(StringUtilities::GetBase64(bytes));
    }
    CountAllocations(state, before);
    // Throughput counts the raw input bytes, the same measure the byte-copy floor uses, so the two
    // rates compare directly.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Encode)->Arg(64)->Arg(64 << 10);

void BM_Base64Decode(benchmark::State& state)
{
    // The input is made by encoding random bytes, so it is always valid Base64. Throughput here
    // counts the encoded text's length, not the decoded bytes.
    const auto text = StringUtilities::GetBase64(RandomBytes(static_cast<std::size_t>(state.range(0))));
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(StringUtilities::GetBytesFromBase64(text));
    }
    CountAllocations(state, before);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Base64Decode)->Arg(64)->Arg(64 << 10);

void BM_IsValidUTF8(benchmark::State& state)
{
    std::string text;
    // The sample mixes ASCII with two-, three- and four-byte sequences. It is appended until the
    // text reaches at least 4096 bytes and may overshoot, which is why throughput uses
    // text.size().
    while (text.size() < static_cast<std::size_t>(state.range(0))) {
        text += "Pen caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 ";
    }
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(StringUtilities::IsValidUTF8(text));
    }
    CountAllocations(state, before);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_IsValidUTF8)->Arg(4 << 10);

void BM_IReplaceAll(benchmark::State& state)
{
    std::string source;
    for (int i = 0; i < 200; ++i) {
        source += "<![CDATA[key]]> ";
    }
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        // IReplaceAll edits in place, so each pass needs a fresh copy; that copy's allocation
        // falls inside the count. The source is 200 pieces of 16 characters (3200), each with two
        // ']', giving 400 replacements per pass.
        std::string text = source;
        StringUtilities::IReplaceAll(text, "]", "&rsqbracket;");
        benchmark::DoNotOptimize(text);
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_IReplaceAll);

// The floor: the bytes copied into a buffer kept between iterations.
void BM_ByteCopyBaseline(benchmark::State& state)
{
    const auto bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
    // The buffer is sized once, so assign reuses its capacity and the loop makes no allocation.
    std::vector<uint8_t> copy(bytes.size());
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        copy.assign(bytes.begin(), bytes.end());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    CountAllocations(state, before);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ByteCopyBaseline)->Arg(64)->Arg(64 << 10);

} // namespace

int main(int argc, char** argv)
{
    // The pairs name benchmarks as "name/argument", so only the 65536-byte runs are compared.
    return orvelbench::RunWithRatios(
        argc, argv,
        {{"BM_Base64Encode/65536", "BM_ByteCopyBaseline/65536", "Base64 encode of 64 KiB / byte copy"},
         {"BM_Base64Decode/65536", "BM_ByteCopyBaseline/65536", "Base64 decode of 64 KiB / byte copy"}});
}
