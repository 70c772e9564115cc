// Preference and defaults files are read into value nodes of every type:
// any settings tree must read in and write back out without a crash or a
// read past a record's storage, however its entries are shaped; and what
// the nodes write reads back into fresh nodes that write it the same.
#include "Common/Foundation/SensorTable.h"
#include "Common/Foundation/OrvContainer.h"
#include "Common/Commands/OrvVariantCommandTypes.h"
#include "Common/Filters/OrvVariantCurveTypes.h"
#include "Common/Foundation/OrvVariantRecordTypes.h"
#include "Common/Foundation/OrvVariantScalarTypes.h"
#include "Common/Settings/SettingsArray.h"
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsObject.h"
#include "Common/Settings/SettingsString.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/NumberText.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <set>
#include <string>
#include <vector>

namespace {

// Every node type under one device; node names are the keys a corpus uses.
struct Device {
    COrvContainer root{nullptr, "TD", EObjectIDTD};

    Device()
    {
        Add<bool>(false, "Bool");
        Add<short>(-1, "Short");
        Add<unsigned short>(1, "UShort");
        Add<int>(-1, "Int");
        Add<unsigned int>(1, "UInt");
        Add<unsigned char>(1, "UChar");
        Add<double>(0.5, "Double");
        Add<std::string>("text", "Text");
        Add<SENSOR_ID_>(SID_INVALID, "SensorID");
        Add<SDeviceOrientation, ThreadPolicySemaphore>({}, "TabletTiltAngles");
        Add<SPoint, ThreadPolicySemaphore>({}, "LogicalExtents");
        Add<SRegion, ThreadPolicySemaphore>({}, "TouchRegion");
        Add<SMappingQuad, ThreadPolicySemaphore>({}, "Calibration_0");
        Add<SMultiCal, ThreadPolicySemaphore>({}, "MultiCal");
        Add<FileVersion, ThreadPolicySemaphore>({}, "DriverVersion");
        Add<SDisplayInfo, ThreadPolicySemaphore>({}, "FullDesktop");
        Add<TouchData, ThreadPolicySemaphore>({}, "FilteredData");
        Add<CCommand, ThreadPolicySemaphore>({}, "K1");
        Add<CVotes, ThreadPolicySemaphore>({}, "Votes");
        Add<CSpeedCurve, ThreadPolicySemaphore>({}, "CursorBallisticsCurve");
    }

    template <class T, class Policy = ThreadPolicyUnsafeAccess>
    void Add(T initial, const char* name)
    {
        root.AddChild(new COrvVariant<T, Policy>(initial, &root, name, EParameterIDCount));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // What a file holds (short grids, curves of any numbers) is the file's:
    // never asserted.
    orvelfuzz::RefuseAssertions("ValueNodeSettings");

    const std::vector<unsigned char> bytes(data, data + size);
    const auto map = CSettingsMap::CastToMap(CSettingsObject::ReadFromASN1Binary(bytes));
    if (!map) {
        return 0;
    }
    Device device;
    std::set<std::string> refused;
    {
        const COrvVariantBase::CScopedOutOfRangeObserver observer(
            [&refused](const std::string& name, const std::string&) { refused.insert(name); });
        device.root.FromSettings(map);
    }
    // A number node takes a number only as written exactly as one of its
    // kind (a decimal integer, a double node also a fraction or exponent);
    // anything else that holds a value gives its default with a word.
    if (const auto entries = map->ObjectForKey<CSettingsMap>("TD")) {
        for (const char* name : {"Short", "UShort", "Int", "UInt", "UChar", "SensorID", "Double"}) {
            const bool real = std::string(name) == "Double";
            const std::string type = entries->TypeNameForKeyOrEmpty(name);
            const auto text = entries->ObjectForKey<CSettingsString>(name);
            const bool number = type == "integer" ||
                                (type == "double" && real && std::isfinite(entries->DoubleForKeyWithDefault(name, 0.0))) ||
                                (text && orvelfuzz::IsDecimalText(text->WrittenText(), real));
            if (!number && (type == "double" || text) && refused.count(name) == 0) {
                orvelfuzz::Fail("ValueNodeSettings", std::string(name) + " took a " + type +
                                                         " entry that is no number of its kind without a word");
            }
        }
    }
    device.root.ToSettings(false);
    device.root.ToSettings(true);
    device.root.DefaultFromSettings(map->ObjectForKey<CSettingsMap>("TD"));
    const auto written = device.root.ToSettings(false);

    // What was written reads back in, and writes out the same (compared
    // as bytes, so that a NaN equals itself). A grid calibration written
    // without points reads back as nothing at all, margins included, and an
    // empty text is not written at all, so that it reads back as the node's
    // default: they are left out of the comparison.
    Device again;
    again.root.FromSettings(written);
    const auto rewritten = again.root.ToSettings(false);
    const auto comparable = [](const CSettingsMapPtr& settings, bool dropGrid, bool dropText) {
        const auto copy = settings ? CSettingsMap::CastToMap(settings->DeepCopy()) : nullptr;
        const auto node = copy ? copy->ObjectForKey<CSettingsMap>("TD") : nullptr;
        if (node && dropGrid) {
            node->RemoveObjectForKey("MultiCal");
        }
        if (node && dropText) {
            node->RemoveObjectForKey("Text");
        }
        return copy ? copy->GetASN1Binary() : std::vector<unsigned char>();
    };
    const auto writtenNode = written ? written->ObjectForKey<CSettingsMap>("TD") : nullptr;
    const auto grid = writtenNode ? writtenNode->ObjectForKey<CSettingsMap>("MultiCal") : nullptr;
    const auto points = grid ? grid->ObjectForKey<CSettingsArray>("offset") : nullptr;
    const bool noPoints = grid && (!points || points->ObjectCount() == 0);
    const bool noText = writtenNode && !writtenNode->IsKeyPresent("Text");
    if (written && (!rewritten || comparable(rewritten, noPoints, noText) != comparable(written, noPoints, noText))) {
        const auto text = [](const CSettingsMapPtr& settings) {
            try {
                return settings ? settings->GetXMLString("") : std::string("(none)");
            } catch (const std::exception& e) {
                return std::string("(") + e.what() + ")";
            }
        };
        orvelfuzz::Fail("ValueNodeSettings", "the written settings read back otherwise:\n" + text(written) +
                                                 "\nread back and written again:\n" + text(rewritten));
    }

    // The records that have a settings form but no node.
    const auto inner = map->ObjectForKey<CSettingsMap>("TD");
    if (inner) {
        OrvVariantTraits<SDoublePoint>::ReadEntry(*inner, "DoublePoint", SDoublePoint());
        OrvVariantTraits<SQueuedState>::ReadEntry(*inner, "QueuedState", SQueuedState());
    }
    return 0;
}
