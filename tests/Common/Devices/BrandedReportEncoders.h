/*
 * Builds the byte images of two chunked touch report layouts for tests: a 55-byte one and a
 * 50-byte one, each holding up to five contact records of 9 bytes. Each Report starts from a
 * zero-filled buffer and writes its header bytes. It then places each record at a fixed offset
 * plus nine bytes per index, using PutWord for the 16-bit fields. Records past the fifth are not
 * written.
 */
#pragma once

// The chunked reports of the branded multi-touch displays, built field by
// field.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace BrandedReports {

using Bytes = std::vector<uint8_t>;

// Writes the low 16 bits of value little-endian at at and at + 1, so 0x1234 becomes 0x34 then
// 0x12, and higher bits are dropped. A buffer shorter than at + 2 is grown first, so the writes
// stay in range.
inline void PutWord(Bytes& bytes, size_t at, uint32_t value)
{
    if (bytes.size() < at + 2) {
        bytes.resize(at + 2);
    }
    bytes[at] = static_cast<uint8_t>(value & 0xFF);
    bytes[at + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// ---- 55-byte chunked reports -------------------------------------------------------

namespace Pindle {

struct Record {
    uint8_t id = 0;
    uint8_t status = 0;
    uint16_t x = 0;
    uint16_t y = 0;
    // Upper nibble width, lower nibble height, in cells.
    uint8_t size = 0;
    uint16_t pressure = 0;
};

inline Bytes Report(uint8_t scanPoints, uint16_t scanTime, const std::vector<Record>& records)
{
    Bytes bytes(55, 0);
    // The count byte holds the full vector size, even when more than five records are passed and
    // only five are written.
    bytes[2] = static_cast<uint8_t>(records.size());
    bytes[3] = scanPoints;
    PutWord(bytes, 8, scanTime);
    for (size_t i = 0; i < records.size() && i < 5; ++i) {
        // Records start at byte 10, nine bytes apart, so the fifth (i = 4) runs from 46 to 54, the
        // buffer's last byte.
        const size_t at = 10 + 9 * i;
        bytes[at] = records[i].id;
        bytes[at + 1] = records[i].status;
        // This layout stores y before x.
        PutWord(bytes, at + 2, records[i].y);
        PutWord(bytes, at + 4, records[i].x);
        bytes[at + 6] = records[i].size;
        PutWord(bytes, at + 7, records[i].pressure);
    }
    return bytes;
}

} // namespace Pindle

// ---- 50-byte chunked reports -------------------------------------------------------

namespace Dravin {

constexpr uint8_t kTip = 0x01;
constexpr uint8_t kConfidence = 0x04;

struct Record {
    uint8_t status = 0;
    // Contact id plus one; 0 = empty record.
    uint16_t idField = 0;
    uint16_t x = 0;
    uint16_t y = 0;
    uint8_t width = 0;
    uint8_t height = 0;
};

inline Bytes Report(uint8_t scanPoints, uint16_t scanTime, const std::vector<Record>& records,
                    uint8_t reportID = 0x20)
{
    Bytes bytes(50, 0);
    bytes[0] = reportID;
    bytes[2] = scanPoints;
    for (size_t i = 0; i < records.size() && i < 5; ++i) {
        // Records start at byte 3, nine bytes apart, so the fifth ends at byte 47, just before the
        // scan time.
        const size_t at = 3 + 9 * i;
        bytes[at] = records[i].status;
        PutWord(bytes, at + 1, records[i].idField);
        PutWord(bytes, at + 3, records[i].x);
        PutWord(bytes, at + 5, records[i].y);
        bytes[at + 7] = records[i].width;
        bytes[at + 8] = records[i].height;
    }
    // Scan time takes bytes 48 and 49, after the last record slot, and is written even when there
    // are no records.
    PutWord(bytes, 48, scanTime);
    return bytes;
}

} // namespace Dravin

} // namespace BrandedReports
