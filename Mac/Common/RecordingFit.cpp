#include "Mac/Common/RecordingFit.h"

#include "Common/Devices/KelbinDecoder.h"
#include "Common/Devices/QuarrinDecoder.h"
#include "Common/Devices/SensorFamilies.h"
#include "Common/Devices/TesselDecoder.h"
#include "Common/Foundation/SensorTable.h"

#include <cstdio>
#include <vector>

namespace {

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// What the pad's decoder needs of a report: its id (none when any will do)
// and its size, and whether it also reads canned reports of any length;
// nothing for a sensor whose reports are not checked here.
struct Needs {
    int id = -1;
    size_t size = 0;
    bool canned = false;
};

Needs ReportNeeds(SENSOR_ID_ sid)
{
    if (const uint32_t size = CKelbinDecoder::MessageSizeFor(sid); size != 0) {
        return {CKelbinDecoder::kReportID, size};
    }
    uint16_t product = 0;
    if (SensorFamilies::OwnProduct(sid, product) && product >= 0x0DC && product <= 0x0DF) {
        return {-1, CQuarrinDecoder::kReportSize, true};
    }
    // The touch types the two- and four-contact Tessel models are made for.
    constexpr uint32_t kTesselTouchType = 1;
    constexpr uint32_t kTesselPlusTouchType = 2;
    const SENSOR_INFO* row = GetSensorInfoFromList(sid, eSensorFlagsNone, eSensorFlagsNone);
    if (row != nullptr && (row->touchType == kTesselTouchType || row->touchType == kTesselPlusTouchType)) {
        return {-1, TesselReport::kSize};
    }
    return {};
}

} // namespace

std::string RecordingMisfit(const plat::Recording& recording, const plat::RecordingLines& lines)
{
    const auto vendor = static_cast<uint16_t>(recording.vendorID);
    const auto product = static_cast<uint16_t>(recording.productID);
    const SENSOR_ID_ sid = SensorIDFromVendorProduct(vendor, product);
    if (!IsTouchDeviceSupported(sid, static_cast<uint16_t>(recording.usage),
                                static_cast<uint16_t>(recording.usagePage))) {
        return "line " + std::to_string(lines.device) + ": vendor " + Hex(vendor) + " product " + Hex(product) +
               " (usage page " + Hex(recording.usagePage) + ", usage " + Hex(recording.usage) +
               ") is no touch sensor this driver knows, so the recording posts nothing";
    }
    const Needs needs = ReportNeeds(sid);
    for (size_t i = 0; i < recording.reports.size(); ++i) {
        const std::vector<uint8_t>& bytes = recording.reports[i].bytes;
        const size_t line = i < lines.reports.size() ? lines.reports[i] : 0;
        // The Quarrin pads' canned reports (test contacts, pen notices) have
        // a length of their own; other decoders drop them as any other.
        const bool canned = needs.canned && bytes.size() >= 2 && bytes[0] == 0x42 && bytes[1] == 0x42;
        const bool checked = needs.size != 0 && !canned;
        if (checked && bytes.size() != needs.size) {
            return "line " + std::to_string(line) + ": a report of " + std::to_string(bytes.size()) +
                   " bytes where this sensor sends " + std::to_string(needs.size) +
                   "; reports that do not fit are dropped";
        }
        if (checked && needs.id >= 0 && bytes[0] != needs.id) {
            return "line " + std::to_string(line) + ": a report with id " + Hex(bytes[0]) + " where this sensor sends " +
                   Hex(static_cast<uint32_t>(needs.id)) + "; reports that do not fit are dropped";
        }
        // The interface drops what does not fit its buffer, whatever the pad.
        if (bytes.size() > recording.maxInputReportSize) {
            return "line " + std::to_string(line) + ": a report of " + std::to_string(bytes.size()) +
                   " bytes where this sensor's interface takes at most " +
                   std::to_string(recording.maxInputReportSize) + "; reports that do not fit are dropped";
        }
    }
    return {};
}
