#include "Common/Foundation/StringUtilities.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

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
    for (auto _ : state) {
        benchmark::DoNotOptimize(StringUtilities::GetBase64(bytes));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Encode)->Arg(64)->Arg(64 << 10);

void BM_Base64Decode(benchmark::State& state)
{
    const auto text = StringUtilities::GetBase64(RandomBytes(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(StringUtilities::GetBytesFromBase64(text));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Base64Decode)->Arg(64)->Arg(64 << 10);

void BM_IsValidUTF8(benchmark::State& state)
{
    std::string text;
    while (text.size() < static_cast<std::size_t>(state.range(0))) {
        text += "Pen caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 ";
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(StringUtilities::IsValidUTF8(text));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_IsValidUTF8)->Arg(4 << 10);

void BM_IReplaceAll(benchmark::State& state)
{
    std::string source;
    for (int i = 0; i < 200; ++i) {
        source += "<![CDATA[key]]> ";
    }
    for (auto _ : state) {
        std::string text = source;
        StringUtilities::IReplaceAll(text, "]", "&rsqbracket;");
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_IReplaceAll);

} // namespace
