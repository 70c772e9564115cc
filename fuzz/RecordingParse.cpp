// Recordings and device paths come from files and from outside: any text
// must parse to a recording or be refused, never crash, and whatever parses
// must format and parse back to the same thing, and give its sensor's
// interface room for a report. The driver's check of
// whether a recording fits the sensor it names says nothing, or what does
// not fit on the line of the text that holds it: the device line, or the
// first report that does not fit, numbered as the parser numbers lines
// (from 1; only a newline ends one). What fits is judged here from the
// recording's device and reports against the oracle's own list of the
// driver's touch sensors, never by asking the check.
#include "Mac/Common/IOUtils.h"
#include "Mac/Common/RecordingFit.h"
#include "Platform/Recording.h"
#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The touch interfaces the driver plays, as the sensors are declared: the
// maker's products (USB ids, 16 bits each, as the driver reads them), the
// interface's usage page and usage, and the reports their decoders read
// whole. A report of another length (or, for the Kelbin pads, another
// id) is dropped. Only the Quarrin pads send canned reports (42 42 ...),
// of any length.
struct STouchSensor {
    uint16_t firstProduct;
    uint16_t lastProduct;
    uint16_t usagePage;
    uint16_t usage;
    size_t reportSize;
    int reportID;  // -1: any
    bool canned;
};

constexpr uint16_t kMaker = 0xF3A1;
constexpr STouchSensor kTouchSensors[] = {
    {0x0D0, 0x0D3, 0xFF00, 0x01, 20, -1, false},   // Tessel, two contacts
    {0x0D6, 0x0DB, 0xFF00, 0x01, 20, -1, false},   // Tessel, four contacts
    {0x0DC, 0x0DC, 0xFF00, 0x80, 64, -1, true},    // Quarrin (0x0DD has no touch)
    {0x0DE, 0x0DF, 0xFF00, 0x80, 64, -1, true},
    {0x318, 0x318, 0xFF0D, 0x01, 64, 0x10, false}, // Kelbin
    {0x319, 0x319, 0xFF0D, 0x01, 32, 0x10, false},
};

const STouchSensor* TouchSensor(const plat::Recording& recording)
{
    if (static_cast<uint16_t>(recording.vendorID) != kMaker) {
        return nullptr;
    }
    const auto product = static_cast<uint16_t>(recording.productID);
    for (const STouchSensor& sensor : kTouchSensors) {
        if (sensor.firstProduct <= product && product <= sensor.lastProduct &&
            sensor.usagePage == static_cast<uint16_t>(recording.usagePage) &&
            sensor.usage == static_cast<uint16_t>(recording.usage)) {
            return &sensor;
        }
    }
    return nullptr;
}

// Whether the sensor's decoder reads the report; none reads one longer than
// the interface's buffer.
bool ReportFits(const STouchSensor& sensor, const std::vector<uint8_t>& bytes, uint32_t maxInputReportSize)
{
    if (bytes.size() > maxInputReportSize) {
        return false;
    }
    if (sensor.canned && bytes.size() >= 2 && bytes[0] == 0x42 && bytes[1] == 0x42) {
        return true;
    }
    return bytes.size() == sensor.reportSize && (sensor.reportID < 0 || bytes[0] == sensor.reportID);
}

// The text through the end of its line `n`.
std::string_view Through(std::string_view text, size_t n)
{
    size_t end = 0;
    for (size_t line = 0; line < n; ++line) {
        const size_t newline = text.find('\n', end);
        if (newline == std::string_view::npos) {
            return text;
        }
        end = newline + 1;
    }
    return text.substr(0, end);
}

// The first n of 1..last for which `holds(n)` does, which goes on holding
// after it; last + 1 when none does.
template <class Holds>
size_t First(size_t last, Holds holds)
{
    size_t low = 1;
    size_t high = last + 1;
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (holds(mid)) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    return low;
}

// How many reports the text holds, none when it is no recording.
std::optional<size_t> Reports(std::string_view text)
{
    plat::Recording recording;
    if (!plat::ParseRecording(text, &recording, nullptr)) {
        return std::nullopt;
    }
    return recording.reports.size();
}

// The line a misfit must name, 0 when everything fits. Found from the text
// itself, never from where the parser says the lines are: the parser is
// asked only whether the text cut after a line is a recording, and how many
// reports that holds.
size_t MisfitLine(const plat::Recording& recording, std::string_view text)
{
    const size_t last = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    const STouchSensor* sensor = TouchSensor(recording);
    if (sensor == nullptr) {
        // The device line: the first after which a reports line makes a
        // recording (or the text's own reports have begun).
        return First(last, [&](size_t n) {
            const std::string_view part = Through(text, n);
            std::string ended(part);
            ended += ended.empty() || ended.back() == '\n' ? "reports\n" : "\nreports\n";
            return Reports(ended) || Reports(part);
        });
    }
    // The first report that does not fit, then the line that brings it.
    const auto misfit = std::find_if(recording.reports.begin(), recording.reports.end(), [&](const auto& report) {
        return !ReportFits(*sensor, report.bytes, recording.maxInputReportSize);
    });
    if (misfit == recording.reports.end()) {
        return 0;
    }
    const size_t fitted = static_cast<size_t>(misfit - recording.reports.begin()) + 1;
    return First(last, [&](size_t n) { return Reports(Through(text, n)).value_or(0) >= fitted; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::RefuseAssertions("RecordingParse");
    const std::string text(reinterpret_cast<const char*>(data), size);

    plat::Recording recording;
    plat::RecordingLines lines;
    std::string error;
    if (plat::ParseRecording(text, &recording, &error, &lines)) {
        plat::Recording again;
        if (!plat::ParseRecording(plat::FormatRecording(recording), &again, &error) || !(again == recording)) {
            orvelfuzz::Fail("RecordingParse", "a recording formatted does not parse back the same");
        }
        // A sensor whose interface takes reports of no byte could not be
        // opened: such a recording is refused when it is read.
        if (recording.maxInputReportSize == 0) {
            orvelfuzz::Fail("RecordingParse", "a recording whose sensor takes no report parses");
        }
        const std::string misfit = RecordingMisfit(recording, lines);
        const size_t line = MisfitLine(recording, text);
        const std::string named = "line " + std::to_string(line) + ": ";
        if (line == 0 && !misfit.empty()) {
            orvelfuzz::Fail("RecordingParse", "a recording that fits is said not to: " + misfit);
        }
        if (line != 0 && (misfit.compare(0, named.size(), named) != 0 || misfit.size() == named.size())) {
            orvelfuzz::Fail("RecordingParse", "a misfit of " + named + "says \"" + misfit + "\"");
        }
    }

    DeviceInfo info;
    if (IOUtils::DeviceInfoFromPath(text, info)) {
        DeviceInfo again;
        if (!IOUtils::DeviceInfoFromPath(IOUtils::DevicePathFromInfo(info), again) || !(again == info)) {
            orvelfuzz::Fail("RecordingParse", "a device path made from what one read reads otherwise");
        }
    }
    return 0;
}
