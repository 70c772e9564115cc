/*
 * Reads and writes a line-based text format describing a recorded HID device and its timed input
 * reports. ParseRecording walks the text line by line: blank and comment lines are skipped, the
 * first remaining line must be the header, then come device, size, version and element lines, and
 * a reports line switches every later line to offset-plus-bytes form. Small helpers split words
 * and parse bounded numbers, key=value fields, millisecond offsets and hex byte runs, reporting
 * failure through their return value. FormatRecording emits the same layout so its output parses
 * back, and LoadRecording and SaveRecording wrap these with size-capped reading and a rename-based
 * write.
 */
#include "Platform/Recording.h"

#include "Platform/HidDevice.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace plat {

namespace {

// Header word the first non-comment line must carry, followed by format version 1; FormatRecording
// writes the same pair.
const char* const kRecordingMagic = "OrvelRecording";
constexpr int64_t kNanosPerMilli = 1'000'000;
// About 106 days of milliseconds: far beyond any recording, far below overflow.
constexpr int64_t kMaxOffsetMillis = 9'200'000'000LL;

// Strips spaces, tabs and carriage returns from both ends, so lines with CRLF endings parse like
// LF ones; an all-blank line yields an empty view.
std::string_view Trim(std::string_view text)
{
    const char* const space = " \t\r";
    size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    size_t last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// Splits on runs of spaces and tabs; the returned views point into `text`, so they are valid only
// while the caller's text lives.
std::vector<std::string_view> Words(std::string_view text)
{
    std::vector<std::string_view> words;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = text.find_first_not_of(" \t", pos);
        if (start == std::string_view::npos) {
            break;
        }
        size_t end = text.find_first_of(" \t", start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        words.push_back(text.substr(start, end - start));
        pos = end;
    }
    return words;
}

// Decimal or 0x-hexadecimal, with an optional minus sign, within [min, max].
std::optional<int64_t> ParseNumber(std::string_view text, int64_t min, int64_t max)
{
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    int base = 10;
    // The 0x prefix counts only with at least one character after it: "0x" alone stays decimal,
    // from_chars stops at the x, and the trailing-character check rejects it. Example: "-0x1F"
    // gives -31.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    // The magnitude is read unsigned and capped at INT64_MAX before negating, so negation cannot
    // overflow and INT64_MIN itself is not accepted; an empty string after the sign or prefix
    // fails too.
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() ||
        magnitude > static_cast<uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

// "key=value" words into a map; false on a malformed or repeated key.
bool ParseFields(const std::vector<std::string_view>& words, size_t from, std::map<std::string, int64_t>& fields,
                 int64_t min, int64_t max, std::string& problem)
{
    for (size_t i = from; i < words.size(); ++i) {
        size_t eq = words[i].find('=');
        if (eq == std::string_view::npos || eq == 0) {
            problem = "expected key=value, got \"" + std::string(words[i]) + "\"";
            return false;
        }
        std::string key(words[i].substr(0, eq));
        auto value = ParseNumber(words[i].substr(eq + 1), min, max);
        if (!value) {
            problem = "bad number for " + key;
            return false;
        }
        // emplace reports false when the key is already present, which catches a repeated key such
        // as two usage= words.
        if (!fields.emplace(key, *value).second) {
            problem = "repeated " + key;
            return false;
        }
    }
    return true;
}

// Milliseconds with up to six decimals into nanoseconds.
std::optional<int64_t> ParseOffset(std::string_view text)
{
    size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    // Rejects an empty whole part (".5"), a trailing dot ("12.") and more than six decimals, since
    // six digits already reach whole nanoseconds.
    if (whole.empty() || fraction.size() > 6 || (dot != std::string_view::npos && fraction.empty())) {
        return std::nullopt;
    }
    int64_t millis = 0;
    auto [p1, e1] = std::from_chars(whole.data(), whole.data() + whole.size(), millis, 10);
    if (e1 != std::errc() || p1 != whole.data() + whole.size() || millis < 0 || millis > kMaxOffsetMillis) {
        return std::nullopt;
    }
    int64_t nanos = 0;
    if (!fraction.empty()) {
        auto [p2, e2] = std::from_chars(fraction.data(), fraction.data() + fraction.size(), nanos, 10);
        if (e2 != std::errc() || p2 != fraction.data() + fraction.size() || nanos < 0) {
            return std::nullopt;
        }
        // Scales the fraction up to six digits: "12.5" has fraction 5, multiplied by ten five
        // times to 500000 ns, for a total of 12,500,000 ns.
        for (size_t i = fraction.size(); i < 6; ++i) {
            nanos *= 10;
        }
    }
    // Cannot overflow: millis is capped at kMaxOffsetMillis, so the result is at most about 9.2e15
    // ns plus under a million.
    return millis * kNanosPerMilli + nanos;
}

// Hexadecimal byte pairs; spaces may separate pairs, never split one.
bool ParseBytes(std::string_view text, std::vector<uint8_t>& bytes)
{
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        // A digit with no partner, at the end or before a space, fails here or in the end check
        // below: "0a1b 2c" gives three bytes, "0a1 b" fails.
        if (i + 1 >= text.size()) {
            return false;
        }
        uint8_t byte = 0;
        const char* pair = text.data() + i;
        auto [end, ec] = std::from_chars(pair, pair + 2, byte, 16);
        // The size cap is checked before each push, so a report longer than kMaxRecordedReportSize
        // bytes is rejected rather than truncated.
        if (ec != std::errc() || end != pair + 2 || bytes.size() >= kMaxRecordedReportSize) {
            return false;
        }
        bytes.push_back(byte);
        i += 2;
    }
    // A line with an offset but only blanks after it produces no bytes and is refused.
    return !bytes.empty();
}

// Formats a "line N: message" error only when the caller asked for one, and returns false so
// callers can return its result directly.
bool Fail(std::string* error_O, size_t line, const std::string& message)
{
    if (error_O != nullptr) {
        *error_O = "line " + std::to_string(line) + ": " + message;
    }
    return false;
}

// Maps text field names to HID element property keys; parsing and formatting both walk this table,
// so a pair added here becomes readable and writable at once.
const std::pair<const char*, const char*> kElementKeys[] = {
    {"usage-page", kHidElementUsagePageKey}, {"usage", kHidElementUsageKey},
    {"max", kHidElementMaxKey},              {"scaled-max", kHidElementScaledMaxKey},
    {"unit", kHidElementUnitKey},            {"unit-exponent", kHidElementUnitExponentKey},
};

} // namespace

// Parses into locals and moves them to recording_O and lines_O only at the end, so on any failure
// the caller's outputs are left unchanged.
bool ParseRecording(std::string_view text, Recording* recording_O, std::string* error_O, RecordingLines* lines_O)
{
    if (recording_O == nullptr) {
        return false;
    }
    if (text.size() > kMaxRecordingFileSize) {
        return Fail(error_O, 0, "recording too large");
    }
    Recording recording;
    RecordingLines lines;
    bool sawMagic = false;
    bool sawDevice = false;
    bool inReports = false;
    size_t lineNumber = 0;
    size_t pos = 0;
    // Uses <= so a last line without a trailing newline is still read; text ending in a newline
    // yields one extra empty line, skipped below but counted.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        ++lineNumber;
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // The first non-blank, non-comment line must be exactly the two header words; anything
        // else there fails with the header message.
        if (!sawMagic) {
            auto words = Words(line);
            if (words.size() != 2 || words[0] != kRecordingMagic || words[1] != "1") {
                return Fail(error_O, lineNumber, "not a recording (expected \"OrvelRecording 1\")");
            }
            sawMagic = true;
            continue;
        }
        // Once the reports line is seen, every following line is a report: a keyword line after it
        // fails as a bad time offset.
        if (inReports) {
            size_t space = line.find_first_of(" \t");
            if (space == std::string_view::npos) {
                return Fail(error_O, lineNumber, "report without bytes");
            }
            auto offset = ParseOffset(line.substr(0, space));
            if (!offset) {
                return Fail(error_O, lineNumber, "bad time offset");
            }
            // Offsets may repeat but not decrease, so reports sharing a timestamp are allowed.
            if (!recording.reports.empty() && *offset < recording.reports.back().offsetNanos) {
                return Fail(error_O, lineNumber, "time offset goes back");
            }
            Recording::Report report;
            report.offsetNanos = *offset;
            if (!ParseBytes(line.substr(space + 1), report.bytes)) {
                return Fail(error_O, lineNumber, "bad report bytes");
            }
            recording.reports.push_back(std::move(report));
            // Report line numbers are gathered only when the caller wants them, since there may be
            // many.
            if (lines_O != nullptr) {
                lines.reports.push_back(lineNumber);
            }
            continue;
        }
        // Trim removed leading blanks and the line is non-empty, so words has at least one entry
        // here.
        auto words = Words(line);
        std::string problem;
        if (words[0] == "device") {
            std::map<std::string, int64_t> fields;
            if (sawDevice) {
                return Fail(error_O, lineNumber, "repeated device");
            }
            // Device values are bounded to 0..UINT32_MAX, so the casts to uint32_t below keep
            // every accepted value.
            if (!ParseFields(words, 1, fields, 0, UINT32_MAX, problem)) {
                return Fail(error_O, lineNumber, problem);
            }
            const std::pair<const char*, uint32_t*> keys[] = {
                {"vendor", &recording.vendorID}, {"product", &recording.productID},
                {"location", &recording.locationID}, {"usage", &recording.usage},
                {"usage-page", &recording.usagePage}};
            // Each required key is removed as it is consumed; whatever remains afterwards is an
            // unknown field, and the first in map order is reported.
            for (const auto& [key, field] : keys) {
                auto it = fields.find(key);
                if (it == fields.end()) {
                    return Fail(error_O, lineNumber, std::string("device without ") + key);
                }
                *field = static_cast<uint32_t>(it->second);
                fields.erase(it);
            }
            if (!fields.empty()) {
                return Fail(error_O, lineNumber, "unknown device field " + fields.begin()->first);
            }
            sawDevice = true;
            // Stored whether or not lines_O was given; the lines object reaches the caller only
            // when it was.
            lines.device = lineNumber;
        } else if (words[0] == "max-input-report-size" || words[0] == "version") {
            // An interface that takes no report of a byte would read nothing.
            const bool version = words[0] == "version";
            // Exactly one value word is accepted; a missing or extra word, or a value outside the
            // range, gives the same range message.
            auto value = words.size() == 2 ? ParseNumber(words[1], version ? 0 : 1,
                                                         version ? UINT16_MAX : kMaxRecordedReportSize)
                                           : std::nullopt;
            if (!value) {
                return Fail(error_O, lineNumber,
                            "bad " + std::string(words[0]) + (version ? " (0 to 65535)" : " (1 to 65535)"));
            }
            if (version) {
                recording.versionNumber = static_cast<uint32_t>(*value);
            } else {
                recording.maxInputReportSize = static_cast<uint32_t>(*value);
            }
        } else if (words[0] == "element") {
            std::map<std::string, int64_t> fields;
            // Element values span INT32_MIN..UINT32_MAX, so both signed and unsigned 32-bit values
            // fit.
            if (!ParseFields(words, 1, fields, INT32_MIN, UINT32_MAX, problem)) {
                return Fail(error_O, lineNumber, problem);
            }
            PropertyDict element;
            for (const auto& [name, key] : kElementKeys) {
                auto it = fields.find(name);
                if (it != fields.end()) {
                    element[key] = it->second;
                    fields.erase(it);
                }
            }
            if (!fields.empty()) {
                return Fail(error_O, lineNumber, "unknown element field " + fields.begin()->first);
            }
            if (!element.count(kHidElementUsagePageKey) || !element.count(kHidElementUsageKey) ||
                !element.count(kHidElementMaxKey)) {
                return Fail(error_O, lineNumber, "element needs usage-page, usage and max");
            }
            recording.elements.push_back(std::move(element));
        } else if (words[0] == "reports" && words.size() == 1) {
            if (!sawDevice) {
                return Fail(error_O, lineNumber, "reports before the device line");
            }
            inReports = true;
        } else {
            return Fail(error_O, lineNumber, "unknown line \"" + std::string(words[0]) + "\"");
        }
    }
    // A recording with no reports line fails; one with a reports line but no report lines is
    // accepted with an empty list.
    if (!inReports) {
        return Fail(error_O, lineNumber, sawMagic ? "no reports section" : "empty recording");
    }
    *recording_O = std::move(recording);
    if (lines_O != nullptr) {
        *lines_O = std::move(lines);
    }
    return true;
}

// Writes the ids in hex and the usages in decimal; ParseNumber reads both forms, so the output
// parses back.
std::string FormatRecording(const Recording& recording)
{
    std::ostringstream out;
    out << kRecordingMagic << " 1\n";
    out << "device vendor=0x" << std::hex << recording.vendorID << " product=0x" << recording.productID
        << " location=0x" << recording.locationID << std::dec << " usage=" << recording.usage
        << " usage-page=" << recording.usagePage << "\n";
    out << "max-input-report-size " << recording.maxInputReportSize << "\n";
    // The version line appears only when a version number is set.
    if (recording.versionNumber) {
        out << "version " << *recording.versionNumber << "\n";
    }
    for (const auto& element : recording.elements) {
        out << "element";
        for (const auto& [name, key] : kElementKeys) {
            // Only the table's keys that hold a number are written, so any other properties of an
            // element are not saved.
            if (auto value = DictNumber(element, key)) {
                out << " " << name << "=" << *value;
            }
        }
        out << "\n";
    }
    out << "reports\n";
    char buffer[48];
    for (const auto& report : recording.reports) {
        // Splits the offset into whole milliseconds and six zero-padded decimals: 12,500,000 ns
        // becomes "12.500000", the form ParseOffset reads back.
        std::snprintf(buffer, sizeof buffer, "%lld.%06lld", static_cast<long long>(report.offsetNanos / kNanosPerMilli),
                      static_cast<long long>(report.offsetNanos % kNanosPerMilli));
        out << buffer;
        // Each byte is written as a space and two lowercase hex digits, matching the pairs
        // ParseBytes expects.
        for (uint8_t byte : report.bytes) {
            std::snprintf(buffer, sizeof buffer, " %02x", byte);
            out << buffer;
        }
        out << "\n";
    }
    return out.str();
}

bool LoadRecording(const std::string& path, Recording* recording_O, std::string* error_O)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error_O != nullptr) {
            *error_O = "cannot open " + path;
        }
        return false;
    }
    std::string text;
    char chunk[65536];
    // The loop also runs for a short final chunk: read fails on it but gcount is positive, and the
    // next read, with gcount zero, ends the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<size_t>(in.gcount()));
        // Stops as soon as the text passes the cap, so an oversized file is not read whole.
        if (text.size() > kMaxRecordingFileSize) {
            if (error_O != nullptr) {
                *error_O = path + ": recording too large";
            }
            return false;
        }
    }
    std::string problem;
    // ParseRecording's message already begins with its line number; the path is put in front of
    // it.
    if (!ParseRecording(text, recording_O, &problem)) {
        if (error_O != nullptr) {
            *error_O = path + ": " + problem;
        }
        return false;
    }
    return true;
}

bool SaveRecording(const std::string& path, const Recording& recording, std::string* error_O)
{
    // The temporary name carries the process id so savers in different processes do not share one
    // file, and it sits beside the target so the rename stays within one directory.
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    {
        // Scoped so the stream is closed before the rename; the flush and state check catch open
        // and write failures.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << FormatRecording(recording);
        out.flush();
        if (!out) {
            std::remove(temporary.c_str());
            if (error_O != nullptr) {
                *error_O = "cannot write " + path;
            }
            return false;
        }
    }
    // rename replaces the target in one step, so readers see either the old file or the complete
    // new one; on failure the temporary is removed.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        if (error_O != nullptr) {
            *error_O = "cannot replace " + path;
        }
        return false;
    }
    return true;
}

} // namespace plat
