// Encode and decode of a preference-sized settings tree, plain and
// compressed (throughput counts the bytes of the plain archive); and the
// read of a preference tree from XML against a bare parse of the same text,
// whose ratio it prints. Every benchmark prints the heap allocations of the
// process per iteration, libxml2's and zlib's included.
#include "bench/RatioMain.h"

#include "Common/Settings/SettingsArray.h"
#include "Common/Settings/SettingsBytes.h"
#include "Common/Settings/SettingsMap.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

namespace {

// How big a preference tree is: per device a map of scalar settings, a
// calibration grid and gesture actions, and possibly an image.
struct SPrefsShape {
    int devices;
    int settings;
    int gridPoints;
    int gestures;
    bool image;
};

// About what the driver keeps for a few touch devices: per device a map of
// a hundred or so scalar settings, a calibration grid and gesture actions.
constexpr SPrefsShape kArchiveShape{4, 120, 64, 30, true};

CSettingsMapPtr MakePreferences(const SPrefsShape& shape = kArchiveShape)
{
    const CSettingsMapPtr prefs = CSettingsMap::New();
    prefs->SetKeyAndInteger("Version", 4);
    const CSettingsArrayPtr devices = CSettingsArray::New();
    for (int d = 0; d < shape.devices; ++d) {
        const CSettingsMapPtr device = CSettingsMap::New();
        device->SetKeyAndString("Name", "TD_" + std::to_string(d));
        for (int i = 0; i < shape.settings; ++i) {
            const std::string key = "Setting" + std::to_string(i);
            switch (i % 4) {
            case 0: device->SetKeyAndInteger(key, i * 1000 - 50000); break;
            case 1: device->SetKeyAndDouble(key, i * 0.37); break;
            case 2: device->SetKeyAndBool(key, i % 3 == 0); break;
            default: device->SetKeyAndString(key, "value of setting " + std::to_string(i)); break;
            }
        }
        const CSettingsArrayPtr grid = CSettingsArray::New();
        for (int p = 0; p < shape.gridPoints; ++p) {
            const CSettingsMapPtr point = CSettingsMap::New();
            point->SetKeyAndInteger("x", p * 17 % 4096);
            point->SetKeyAndInteger("y", p * 29 % 4096);
            grid->AddObject(point);
        }
        device->SetKeyAndObject("Calibration", grid);
        const CSettingsMapPtr gestures = CSettingsMap::New();
        for (int g = 0; g < shape.gestures; ++g) {
            gestures->SetKeyAndKEString("Gesture" + std::to_string(g), "[cmd][shift]" + std::to_string(g));
        }
        device->SetKeyAndObject("Gestures", gestures);
        if (shape.image) {
            device->SetKeyAndObject("Image",
                                    CSettingsBytes::New(std::vector<unsigned char>(256, static_cast<unsigned char>(d))));
        }
        devices->AddObject(device);
    }
    prefs->SetKeyAndObject("Devices", devices);
    return prefs;
}

using orvelbench::WarmThenCount;

// A read that builds a settings tree per iteration; one that gives none
// fails the run.
template <class Read>
void CountReads(benchmark::State& state, Read read, const char* failure)
{
    WarmThenCount(
        state,
        [&] {
            const CSettingsObjectPtr tree = read();
            benchmark::DoNotOptimize(tree);
            return tree != nullptr;
        },
        failure);
}

void BM_Encode(benchmark::State& state)
{
    const CSettingsMapPtr prefs = MakePreferences();
    const size_t size = prefs->GetASN1Binary().size();
    WarmThenCount(
        state,
        [&] {
            benchmark::DoNotOptimize(prefs->GetASN1Binary());
            return true;
        },
        "the tree did not encode");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_Encode);

void BM_Decode(benchmark::State& state)
{
    const std::vector<unsigned char> archive = MakePreferences()->GetASN1Binary();
    CountReads(state, [&] { return CSettingsObject::ReadFromASN1Binary(archive); }, "the archive did not decode");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * archive.size()));
}
BENCHMARK(BM_Decode);

void BM_EncodeCompressed(benchmark::State& state)
{
    const CSettingsMapPtr prefs = MakePreferences();
    const size_t size = prefs->GetASN1Binary().size();
    WarmThenCount(
        state,
        [&] {
            const std::vector<unsigned char> compressed = prefs->GetCompressedBinary();
            benchmark::DoNotOptimize(compressed.data());
            return !compressed.empty();
        },
        "the tree did not compress");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_EncodeCompressed);

void BM_DecodeCompressed(benchmark::State& state)
{
    const CSettingsMapPtr prefs = MakePreferences();
    const size_t size = prefs->GetASN1Binary().size();
    const std::vector<unsigned char> compressed = prefs->GetCompressedBinary();
    CountReads(
        state, [&] { return CSettingsObject::ReadFromCompressedBinary(compressed); }, "the archive did not expand");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["compressed_bytes"] = static_cast<double>(compressed.size());
    state.counters["archive_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_DecodeCompressed);

// A preference file as the driver writes it: 284 elements over two devices,
// each with scalar settings, gesture strings and a small calibration array.
std::string PreferenceXml()
{
    return MakePreferences(SPrefsShape{2, 93, 8, 20, false})->GetXMLString("");
}

// The text parsed into a libxml2 tree, the settings objects built from the
// tree, the tree freed.
void BM_ReadXml(benchmark::State& state)
{
    const std::string text = PreferenceXml();
    CountReads(state, [&] { return CSettingsObject::ReadFromXMLBuffer(text); }, "the text did not read");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadXml);

// The floor: the read's first and last steps alone, libxml2 parsing the
// same text into a tree with the options the settings reader gives it, and
// freeing the tree. Nothing is built from the tree.
void BM_BareXmlParseBaseline(benchmark::State& state)
{
    const std::string text = PreferenceXml();
    WarmThenCount(
        state,
        [&] {
            xmlDoc* document = xmlReadMemory(text.data(), static_cast<int>(text.size()), "untitled.xml", nullptr,
                                             XML_PARSE_NONET | XML_PARSE_PEDANTIC | XML_PARSE_NOWARNING |
                                                 XML_PARSE_NOERROR);
            benchmark::DoNotOptimize(document);
            xmlFreeDoc(document);
            return document != nullptr;
        },
        "the text did not parse");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BareXmlParseBaseline);

} // namespace

int main(int argc, char** argv)
{
    return orvelbench::RunWithRatio(argc, argv, "BM_ReadXml", "BM_BareXmlParseBaseline",
                                    "XML preference read / bare parse");
}
