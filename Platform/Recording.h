#pragma once

#include "Platform/DeviceRegistry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// A recording of one HID sensor's input reports, as a virtual sensor
// replays them. The text form, one item a line ('#' starts a comment line):
//
//   OrvelRecording 1
//   device vendor=0xF3A1 product=0x318 location=0x14200000 usage=4 usage-page=13
//   max-input-report-size 64          (optional, default 64; 1 to 65535)
//   version 0x0102                    (optional)
//   element usage-page=1 usage=0x30 max=4095 scaled-max=2160 unit=0x11 unit-exponent=0xE
//   reports
//   0.000000 02 01 00 10
//   16.666667 02 01 00 11
//
// Numbers are decimal or 0x-hexadecimal; an element needs usage-page, usage
// and max, the rest is optional. After "reports" each line is one report:
// its time offset from the start in milliseconds (up to six decimals) and
// its bytes in hexadecimal, report id first. Offsets never go back.
struct Recording {
    struct Report {
        int64_t offsetNanos = 0;
        std::vector<uint8_t> bytes;

        bool operator==(const Report&) const = default;
    };

    uint32_t vendorID = 0;
    uint32_t productID = 0;
    uint32_t locationID = 0;
    uint32_t usage = 0;
    uint32_t usagePage = 0;
    uint32_t maxInputReportSize = 64;
    std::optional<uint32_t> versionNumber;
    std::vector<PropertyDict> elements;
    std::vector<Report> reports;

    bool operator==(const Recording&) const = default;
};

constexpr size_t kMaxRecordingFileSize = 64u * 1024 * 1024;
constexpr size_t kMaxRecordedReportSize = 65535;

// Where a recording's parts stand in its text, numbered as the parser's
// messages number lines (from 1; only a newline ends a line).
struct RecordingLines {
    size_t device = 0;
    std::vector<size_t> reports;   // one per report, in order
};

// False with a message naming the line when the text is not a recording.
// `lines_O`, when given, learns where the device line and the reports are.
bool ParseRecording(std::string_view text, Recording* recording_O, std::string* error_O,
                    RecordingLines* lines_O = nullptr);
std::string FormatRecording(const Recording& recording);
bool LoadRecording(const std::string& path, Recording* recording_O, std::string* error_O);
bool SaveRecording(const std::string& path, const Recording& recording, std::string* error_O);

} // namespace plat
