/*
 * Turns scripted touches into raw sensor reports for four formats. Each format's namespace has a
 * low-level Report builder that takes fields as the format lays them out, and a FromStep that maps
 * a Step of Touch values onto it, turning Land, Move and Lift into the format's flags or presence.
 * Coordinates are masked or split to the bit widths each format carries. Touches with no room or
 * slot in a format are left out.
 */
#pragma once

// Touch scripts to sensor reports, one encoder per report format: tests
// and the recording generator write what fingers do, not bytes.

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace TouchReports {

using Bytes = std::vector<uint8_t>;

enum class Phase { Land, Move, Lift };

// One contact in one report: its sensor slot (firmware index), what it does
// and where, in the sensor's raw units.
struct Touch {
    uint8_t slot = 0;
    Phase phase = Phase::Move;
    int x = 0;
    int y = 0;
    // Contact area in sensor cells, where the format carries one.
    uint8_t cells = 1;
};

using Step = std::vector<Touch>;

// ---- Quarrin: 64-byte chunked reports and canned reports ----------------------

namespace Quarrin {

constexpr uint8_t kDetected = 0x80;
constexpr uint8_t kNew = 0x40;
constexpr uint8_t kReleased = 0x20;
constexpr uint8_t kContinuing = 0x10;

using Chunk = std::array<uint8_t, 8>;

// One 8-byte chunk: byte 0 is the slot plus 2, then flags, the top 8 bits of 12-bit x and y, and
// their low nibbles packed x-high, then cells. For x = 0x123, y = 0x456, bytes 2..4 are 0x12,
// 0x45, 0x36; negative values wrap through the mask.
inline Chunk Contact(uint8_t index, uint8_t flags, int x, int y, uint8_t cells = 1, uint8_t extra = 0)
{
    const auto ux = static_cast<uint32_t>(x) & 0xFFF;
    const auto uy = static_cast<uint32_t>(y) & 0xFFF;
    return {static_cast<uint8_t>(index + 2), flags, static_cast<uint8_t>(ux >> 4), static_cast<uint8_t>(uy >> 4),
            static_cast<uint8_t>(((ux & 0x0F) << 4) | (uy & 0x0F)), cells, extra, 0};
}

// Bit 3 is button 0.
inline Chunk Buttons(uint8_t bits)
{
    return {0x80, bits, 0, 0, 0, 0, 0, 0};
}

inline Chunk Presence(uint16_t mask)
{
    // Marker 0x81, then the 16-bit mask low byte first.
    return {0x81, static_cast<uint8_t>(mask & 0xFF), static_cast<uint8_t>(mask >> 8), 0, 0, 0, 0, 0};
}

// The count byte says how many chunks follow; by default as many as given.
// Chunks past the seventh are cut where the report ends.
inline Bytes Report(std::initializer_list<Chunk> chunks, int count = -1, uint8_t reportId = 0x02)
{
    // Always 64 bytes: ID, count, then chunks from byte 2, which leaves room for seven whole
    // chunks and six bytes of an eighth.
    Bytes report(64, 0);
    report[0] = reportId;
    report[1] = static_cast<uint8_t>(count < 0 ? chunks.size() : static_cast<size_t>(count));
    size_t at = 2;
    for (const Chunk& chunk : chunks) {
        for (uint8_t b : chunk) {
            // Bytes past the end are dropped, so an overflowing chunk is truncated.
            if (at < report.size()) {
                report[at] = b;
            }
            ++at;
        }
    }
    return report;
}

inline Bytes FromStep(const Step& step, int buttons = -1)
{
    Bytes report(64, 0);
    report[0] = 0x02;
    size_t at = 2;
    uint8_t count = 0;
    auto put = [&](const Chunk& chunk) {
        std::copy(chunk.begin(), chunk.end(), report.begin() + static_cast<std::ptrdiff_t>(at));
        at += chunk.size();
        ++count;
    };
    if (buttons >= 0) {
        put(Buttons(static_cast<uint8_t>(buttons)));
    }
    for (const Touch& t : step) {
        // Stops at the first chunk that would not fit: at most seven chunks, so six touches after
        // a buttons chunk.
        if (at + 8 > report.size()) {
            break;
        }
        // Land sets detected and new, Lift only released, Move detected and continuing.
        const uint8_t flags = t.phase == Phase::Land   ? uint8_t(kDetected | kNew)
                              : t.phase == Phase::Lift ? kReleased
                                                       : uint8_t(kDetected | kContinuing);
        put(Contact(t.slot, flags, t.x, t.y, t.cells));
    }
    // The count is the chunks actually written, buttons included.
    report[1] = count;
    return report;
}

struct CannedRecord {
    uint16_t index;
    uint16_t state; // 3 continuing, 2 new, 0 released
    uint16_t x, y, width, height;
};

inline void PutLe16(Bytes& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Header word, record count, then each record's six fields little-endian: 4 + 12 bytes per record,
// e.g. 28 bytes for two.
inline Bytes Canned(std::initializer_list<CannedRecord> records)
{
    Bytes out;
    PutLe16(out, 0x4242);
    PutLe16(out, static_cast<uint16_t>(records.size()));
    for (const CannedRecord& r : records) {
        for (uint16_t v : {r.index, r.state, r.x, r.y, r.width, r.height}) {
            PutLe16(out, v);
        }
    }
    return out;
}

// Header, a zero count, then command, x and y: always 10 bytes.
inline Bytes CannedCommand(uint16_t command, uint16_t x = 0, uint16_t y = 0)
{
    Bytes out;
    for (uint16_t v : {uint16_t(0x4242), uint16_t(0), command, x, y}) {
        PutLe16(out, v);
    }
    return out;
}

} // namespace Quarrin

// ---- Kelbin: presence byte and packed 12-bit slots --------------------------------

namespace Kelbin {

// Byte 0 is the ID, byte 1 the flags, byte 9 presence, and from byte 10 each slot in order takes
// three bytes: x's low byte, x's high nibble under y's low nibble, y's top byte. For x = 0x123, y
// = 0x456 that is 0x23, 0x61, 0x45. size must leave room for every slot given.
inline Bytes Report(uint8_t presence, std::initializer_list<std::pair<int, int>> slots = {}, size_t size = 64,
                    uint8_t flags = 0x02)
{
    Bytes report(size, 0);
    report[0] = 0x10;
    report[1] = flags;
    report[9] = presence;
    size_t at = 10;
    for (const auto& [x, y] : slots) {
        const auto ux = static_cast<uint32_t>(x) & 0xFFF;
        const auto uy = static_cast<uint32_t>(y) & 0xFFF;
        report[at] = static_cast<uint8_t>(ux & 0xFF);
        report[at + 1] = static_cast<uint8_t>((ux >> 8) | ((uy & 0x0F) << 4));
        report[at + 2] = static_cast<uint8_t>(uy >> 4);
        at += 3;
    }
    return report;
}

// Slots 0-3; a lift is the slot's bit going away.
inline Bytes FromStep(const Step& step, size_t size = 64)
{
    // Each touch goes at its own slot's offset, so slot 3 needs a size of at least 22.
    Bytes report = Report(0, {}, size);
    for (const Touch& t : step) {
        // Lifts and slots past 3 set no presence bit, which is how a lift reads.
        if (t.phase == Phase::Lift || t.slot > 3) {
            continue;
        }
        report[9] = static_cast<uint8_t>(report[9] | (1u << t.slot));
        const auto ux = static_cast<uint32_t>(t.x) & 0xFFF;
        const auto uy = static_cast<uint32_t>(t.y) & 0xFFF;
        const size_t at = 10 + 3u * t.slot;
        report[at] = static_cast<uint8_t>(ux & 0xFF);
        report[at + 1] = static_cast<uint8_t>((ux >> 8) | ((uy & 0x0F) << 4));
        report[at + 2] = static_cast<uint8_t>(uy >> 4);
    }
    return report;
}

} // namespace Kelbin

// ---- Tessel and TesselPlus: one fixed 20-byte report -------------------------------

namespace Tessel {

constexpr uint8_t kLongPeriod = 0x01;
constexpr uint8_t kHold = 0x04;
constexpr uint8_t kDiscard = 0x10;

// x's high 7 bits with the touching flag in bit 7, x's low byte, then y's high 7 bits and low
// byte: 15-bit coordinates.
inline void PutPoint(Bytes& r, size_t at, int x, int y, bool touching)
{
    r[at] = static_cast<uint8_t>(((x >> 8) & 0x7F) | (touching ? 0x80 : 0));
    r[at + 1] = static_cast<uint8_t>(x & 0xFF);
    r[at + 2] = static_cast<uint8_t>((y >> 8) & 0x7F);
    r[at + 3] = static_cast<uint8_t>(y & 0xFF);
}

struct Slot {
    bool touching = false;
    uint8_t strength = 100;
    int x = 0;
    int y = 0;
};

inline Bytes Report(Slot s0, Slot s1 = {}, uint8_t buttons = 0, uint8_t control = 0)
{
    // 20 bytes: ID, buttons, slot 0's strength and point at 2..6, slot 1's at 11..15, control at
    // 16; a slot not touching reports strength 0.
    Bytes r(20, 0);
    r[0] = 0x01;
    r[1] = buttons;
    r[2] = s0.touching ? s0.strength : 0;
    PutPoint(r, 3, s0.x, s0.y, s0.touching);
    r[11] = s1.touching ? s1.strength : 0;
    PutPoint(r, 12, s1.x, s1.y, s1.touching);
    r[16] = control;
    return r;
}

// Slots 0 and 1; a lift is the slot no longer touching.
inline Bytes FromStep(const Step& step, uint8_t buttons = 0, uint8_t control = 0)
{
    Slot slots[2];
    for (const Touch& t : step) {
        // A later touch for the same slot replaces an earlier one; other slots stay not touching.
        if (t.slot < 2 && t.phase != Phase::Lift) {
            slots[t.slot] = {true, 100, t.x, t.y};
        }
    }
    return Tessel::Report(slots[0], slots[1], buttons, control);
}

} // namespace Tessel

namespace TesselPlus {

constexpr uint8_t kLongPeriod = 0x40;
constexpr uint8_t kDiscard = 0x20;

struct Corners {
    uint8_t peakA = 0, peakB = 0;
    uint8_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

inline Bytes Report(Tessel::Slot s0, Tessel::Slot s1 = {}, uint8_t buttons = 0, uint8_t control = 0,
                    Corners corners = {})
{
    // Unlike Tessel: control in byte 2, no strength bytes, slot 1's point at 11, peaks and corners
    // in 15..19.
    Bytes r(20, 0);
    r[0] = 0x01;
    r[1] = buttons;
    r[2] = control;
    Tessel::PutPoint(r, 3, s0.x, s0.y, s0.touching);
    Tessel::PutPoint(r, 11, s1.x, s1.y, s1.touching);
    // peakA takes the high nibble, and its bits above four are lost in the cast.
    r[15] = static_cast<uint8_t>((corners.peakA << 4) | (corners.peakB & 0x0F));
    r[16] = corners.x1;
    r[17] = corners.y1;
    r[18] = corners.x2;
    r[19] = corners.y2;
    return r;
}

inline Bytes FromStep(const Step& step, uint8_t buttons = 0, uint8_t control = 0)
{
    Tessel::Slot slots[2];
    for (const Touch& t : step) {
        if (t.slot < 2 && t.phase != Phase::Lift) {
            // Strength stays 0 because this Report does not write it; corners stay zero.
            slots[t.slot] = {true, 0, t.x, t.y};
        }
    }
    return TesselPlus::Report(slots[0], slots[1], buttons, control);
}

} // namespace TesselPlus

} // namespace TouchReports
