#pragma once

// Reports of the display-integrated multi-contact sensors, written from what
// the contacts do.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace HVXReports {

using Bytes = std::vector<uint8_t>;

struct HVXSlot {
    bool touching = false;
    int x = 0;
    int y = 0;
};

inline void PutHVXWord(Bytes& report, size_t at, int value)
{
    report[at] = static_cast<uint8_t>(value & 0xFF);
    report[at + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// Two slots, little-endian words; synthetic (0 to 3) goes into bits 2-3.
inline Bytes TwoFinger(HVXSlot s0, HVXSlot s1, uint8_t synthetic = 0)
{
    Bytes report(14, 0);
    report[1] = static_cast<uint8_t>((s0.touching ? 1 : 0) | (s1.touching ? 2 : 0) | ((synthetic & 3) << 2));
    PutHVXWord(report, 2, s0.x);
    PutHVXWord(report, 4, s1.x);
    PutHVXWord(report, 6, s0.y);
    PutHVXWord(report, 8, s1.y);
    return report;
}

// Two slots, each coordinate as two 7-bit bytes, upper bits first.
inline Bytes Serial2Finger(HVXSlot s0, HVXSlot s1)
{
    auto put = [](Bytes& report, size_t at, int value) {
        report[at] = static_cast<uint8_t>((value >> 7) & 0x7F);
        report[at + 1] = static_cast<uint8_t>(value & 0x7F);
    };
    Bytes report(14, 0);
    report[1] = static_cast<uint8_t>((s0.touching ? 1 : 0) | (s1.touching ? 2 : 0));
    put(report, 2, s0.x);
    put(report, 4, s0.y);
    put(report, 8, s1.x);
    put(report, 10, s1.y);
    return report;
}

struct HVXContact {
    bool tip = true;
    uint16_t id = 0;
    int x = 0;
    int y = 0;
};

// One multi-contact report: the scan's count (0 in continuations) and up to
// five records. The demonstration form is 58 bytes, or 62 with its scan time.
inline Bytes K4(uint8_t count, std::initializer_list<HVXContact> records)
{
    Bytes report(40, 0);
    report[2] = count;
    size_t at = 3;
    for (const HVXContact& c : records) {
        report[at] = c.tip ? 1 : 0;
        PutHVXWord(report, at + 1, c.id);
        PutHVXWord(report, at + 3, c.x);
        PutHVXWord(report, at + 5, c.y);
        at += 7;
    }
    PutHVXWord(report, 38, 0x5A5A); // scan time
    return report;
}

inline Bytes K4Demo(uint8_t count, std::initializer_list<HVXContact> records, bool withScanTime = false)
{
    Bytes report(withScanTime ? 62 : 58, 0);
    report[2] = count;
    size_t at = 3;
    for (const HVXContact& c : records) {
        report[at] = c.tip ? 1 : 0;
        PutHVXWord(report, at + 1, c.id);
        for (size_t b = 3; b < 7; ++b) {
            report[at + b] = 0xEE; // not read
        }
        PutHVXWord(report, at + 7, c.x);
        PutHVXWord(report, at + 9, c.y);
        at += 11;
    }
    if (withScanTime) {
        PutHVXWord(report, 58, 0x5A5A);
    }
    return report;
}

} // namespace HVXReports
