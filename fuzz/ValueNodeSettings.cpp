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
#include <optional>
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

// The number nodes, each with what a line says of its type's range and its
// default, written out here.
struct VNNumberNode {
    const char* name;
    bool real;
    int64_t lowest;
    int64_t highest;
    const char* range;
    const char* byDefault;
};

constexpr VNNumberNode kVNNumberNodes[] = {
    {"Short", false, INT16_MIN, INT16_MAX, "-32768 to 32767", "-1"},
    {"UShort", false, 0, UINT16_MAX, "0 to 65535", "1"},
    {"Int", false, INT32_MIN, INT32_MAX, "-2147483648 to 2147483647", "-1"},
    {"UInt", false, 0, UINT32_MAX, "0 to 4294967295", "1"},
    {"UChar", false, 0, UINT8_MAX, "0 to 255", "1"},
    {"SensorID", false, 0, UINT32_MAX, "0 to 4294967295", "4294967295"},
    {"Double", true, 0, 0, "a finite number", "0.5"},
};

// The entry as the line names it, and what its parentheses say, when the
// node does not take it.
struct VNRefusal {
    std::string shown;
    std::string reason;
};
std::optional<VNRefusal> VNRefused(const VNNumberNode& node, const orvelfuzz::SEntryForm& form)
{
    using EKind = orvelfuzz::SEntryForm::EKind;
    using EWhy = orvelfuzz::SEntryVerdict::EWhy;
    if (node.real) {
        const bool number = form.kind == EKind::eReal || form.kind == EKind::eInteger || form.kind == EKind::eText;
        const orvelfuzz::SRealReading reading = orvelfuzz::ReadAsDouble(form);
        if (!number || reading.number) {
            return std::nullopt;
        }
        const std::string range = node.range;
        const std::string reason =
            reading.why == EWhy::ePast53Bits   ? "a whole number past 53 bits, which it cannot hold exactly"
            : reading.why == EWhy::ePastDouble ? "a number past what a double holds; it takes " + range
            : reading.why == EWhy::eNotANumber ? "not a number; it takes " + range
                                               : range;
        return VNRefusal{form.kind == EKind::eReal      ? orvelfuzz::NamedReal(form.real, true)
                         : form.kind == EKind::eInteger ? std::to_string(form.integer)
                                                        : orvelfuzz::NamedText(form.text),
                         reason};
    }
    const auto outside = [&node](int64_t value) { return value < node.lowest || value > node.highest; };
    const auto refused = [&node](std::string shown) { return std::optional(VNRefusal{std::move(shown), node.range}); };
    switch (form.kind) {
    case EKind::eInteger:
        return outside(form.integer) ? refused(std::to_string(form.integer)) : std::nullopt;
    case EKind::eReal: return refused(orvelfuzz::NamedReal(form.real, true));
    case EKind::eText: {
        const std::optional<int64_t> whole = orvelfuzz::IntegerOfText(form.text);
        if (!whole) {
            return refused(orvelfuzz::NamedText(form.text));
        }
        return outside(*whole) ? refused(std::to_string(*whole)) : std::nullopt;
    }
    default: return std::nullopt;
    }
}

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
    std::vector<std::string> lines;
    {
        const orvelfuzz::CLogLines said;
        device.root.FromSettings(map);
        lines = said.Lines();
    }
    // A number node takes a number only as written exactly as one of its
    // kind (a decimal integer, a double node also a fraction or exponent,
    // never a whole number past 53 bits); any other number or text gives
    // its default with the line that names it as stored, the type's range
    // (or why the number is none the range speaks of) and the default; a
    // flag or a map it passes over without a word.
    const auto entries = map->ObjectForKey<CSettingsMap>("TD");
    for (const VNNumberNode& node : kVNNumberNodes) {
        const std::optional<VNRefusal> refusal =
            VNRefused(node, orvelfuzz::SEntryForm::Of(entries ? entries->ObjectForKey(node.name) : nullptr));
        std::vector<std::string> due;
        if (refusal) {
            due.push_back(orvelfuzz::FitLine(refusal->shown, node.name, refusal->reason, node.byDefault));
        }
        std::vector<std::string> said;
        for (const std::string& line : lines) {
            if (orvelfuzz::FitLineSetting(line) == node.name) {
                said.push_back(line);
            }
        }
        if (said != due) {
            orvelfuzz::Fail("ValueNodeSettings", std::string(node.name) + ": " + std::to_string(said.size()) +
                                                     " lines where " + std::to_string(due.size()) + " were due" +
                                                     (due.empty() ? std::string() : "; due: " + due[0]) +
                                                     (said.empty() ? std::string() : "; said: " + said[0]));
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
