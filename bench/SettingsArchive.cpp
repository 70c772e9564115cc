// Encode and decode of a preference-sized settings tree, plain and
// compressed. Throughput counts the bytes of the plain archive.
#include "Common/Settings/SettingsArray.h"
#include "Common/Settings/SettingsBytes.h"
#include "Common/Settings/SettingsMap.h"

#include <benchmark/benchmark.h>

namespace {

// About what the driver keeps for a few touch devices: per device a map of
// a hundred or so scalar settings, a calibration grid and gesture actions.
CSettingsMapPtr MakePreferences()
{
    const CSettingsMapPtr prefs = CSettingsMap::New();
    prefs->SetKeyAndInteger("Version", 4);
    const CSettingsArrayPtr devices = CSettingsArray::New();
    for (int d = 0; d < 4; ++d) {
        const CSettingsMapPtr device = CSettingsMap::New();
        device->SetKeyAndString("Name", "TD_" + std::to_string(d));
        for (int i = 0; i < 120; ++i) {
            const std::string key = "Setting" + std::to_string(i);
            switch (i % 4) {
            case 0: device->SetKeyAndInteger(key, i * 1000 - 50000); break;
            case 1: device->SetKeyAndDouble(key, i * 0.37); break;
            case 2: device->SetKeyAndBool(key, i % 3 == 0); break;
            default: device->SetKeyAndString(key, "value of setting " + std::to_string(i)); break;
            }
        }
        const CSettingsArrayPtr grid = CSettingsArray::New();
        for (int p = 0; p < 64; ++p) {
            const CSettingsMapPtr point = CSettingsMap::New();
            point->SetKeyAndInteger("x", p * 17 % 4096);
            point->SetKeyAndInteger("y", p * 29 % 4096);
            grid->AddObject(point);
        }
        device->SetKeyAndObject("Calibration", grid);
        const CSettingsMapPtr gestures = CSettingsMap::New();
        for (int g = 0; g < 30; ++g) {
            gestures->SetKeyAndKEString("Gesture" + std::to_string(g), "[cmd][shift]" + std::to_string(g));
        }
        device->SetKeyAndObject("Gestures", gestures);
        device->SetKeyAndObject("Image", CSettingsBytes::New(std::vector<unsigned char>(256, static_cast<unsigned char>(d))));
        devices->AddObject(device);
    }
    prefs->SetKeyAndObject("Devices", devices);
    return prefs;
}

void BM_Encode(benchmark::State& state)
{
    const CSettingsMapPtr prefs = MakePreferences();
    const size_t size = prefs->GetASN1Binary().size();
    for (auto _ : state) {
        benchmark::DoNotOptimize(prefs->GetASN1Binary());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_Encode);

void BM_Decode(benchmark::State& state)
{
    const std::vector<unsigned char> archive = MakePreferences()->GetASN1Binary();
    for (auto _ : state) {
        benchmark::DoNotOptimize(CSettingsObject::ReadFromASN1Binary(archive));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * archive.size()));
}
BENCHMARK(BM_Decode);

void BM_EncodeCompressed(benchmark::State& state)
{
    const CSettingsMapPtr prefs = MakePreferences();
    const size_t size = prefs->GetASN1Binary().size();
    for (auto _ : state) {
        benchmark::DoNotOptimize(prefs->GetCompressedBinary());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_EncodeCompressed);

void BM_DecodeCompressed(benchmark::State& state)
{
    const CSettingsMapPtr prefs = MakePreferences();
    const size_t size = prefs->GetASN1Binary().size();
    const std::vector<unsigned char> compressed = prefs->GetCompressedBinary();
    for (auto _ : state) {
        benchmark::DoNotOptimize(CSettingsObject::ReadFromCompressedBinary(compressed));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["compressed_bytes"] = static_cast<double>(compressed.size());
    state.counters["archive_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_DecodeCompressed);

} // namespace
