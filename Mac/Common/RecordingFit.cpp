#include "Mac/Common/RecordingFit.h"

#include "Common/Devices/KelbinDecoder.h"
#include "Common/Devices/QuarrinDecoder.h"
#include "Common/Devices/SensorFamilies.h"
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

// The line numbers of the device line and of each report line, in order.
struct Lines {
    size_t device = 0;
    std::vector<size_t> reports;
};

Lines NumberLines(std::string_view text)
{
    Lines lines;
    bool inReports = false;
    size_t number = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (inReports) {
            lines.reports.push_back(number);
        } else if (line == "reports") {
            inReports = true;
        } else if (line.substr(0, 7) == "device " && lines.device == 0) {
            lines.device = number;
        }
    }
    return lines;
}

// What the pad's decoder needs of a report: its id (none when any will do)
// and its size; nothing for a sensor whose reports are not checked here.
struct Needs {
    int id = -1;
    size_t size = 0;
};

Needs ReportNeeds(SENSOR_ID_ sid)
{
    if (const uint32_t size = CKelbinDecoder::MessageSizeFor(sid); size != 0) {
        return {CKelbinDecoder::kReportID, size};
    }
    uint16_t product = 0;
    if (SensorFamilies::OwnProduct(sid, product) && product >= 0x0DC && product <= 0x0DF) {
        return {-1, CQuarrinDecoder::kReportSize};
    }
    return {};
}

} // namespace

std::string RecordingMisfit(const plat::Recording& recording, std::string_view text)
{
    const Lines lines = NumberLines(text);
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
    if (needs.size == 0) {
        return {};
    }
    for (size_t i = 0; i < recording.reports.size(); ++i) {
        const std::vector<uint8_t>& bytes = recording.reports[i].bytes;
        // The Quarrin pads' canned reports (test contacts, pen notices) have
        // a length of their own.
        const bool canned = bytes.size() >= 2 && bytes[0] == 0x42 && bytes[1] == 0x42;
        if (canned && needs.id < 0) {
            continue;
        }
        const size_t line = i < lines.reports.size() ? lines.reports[i] : 0;
        if (bytes.size() != needs.size) {
            return "line " + std::to_string(line) + ": a report of " + std::to_string(bytes.size()) +
                   " bytes where this sensor sends " + std::to_string(needs.size) +
                   "; reports that do not fit are dropped";
        }
        if (needs.id >= 0 && bytes[0] != needs.id) {
            return "line " + std::to_string(line) + ": a report with id " + Hex(bytes[0]) + " where this sensor sends " +
                   Hex(static_cast<uint32_t>(needs.id)) + "; reports that do not fit are dropped";
        }
    }
    return {};
}
