#pragma once

// Records of the composite image sensor's reports, as bytes: contact
// records, region records with their samples, and canned commands (canned
// contact records are those of TouchReports::Quarrin::Canned).

#include "tests/Common/Devices/TouchReportEncoders.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace TouchReports::Composite {

using Quarrin::PutLe16;

constexpr uint8_t kTip = 0x01;
constexpr uint8_t kInRange = 0x02;

struct ContactRecord {
    uint8_t flags = kTip | kInRange;
    uint8_t id = 0;
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t width = 0;
    uint16_t height = 0;
};

// 15 bytes; the words the sensor sends but nobody reads are filled so that
// a decoder reading them would show.
inline void PutContact(Bytes& out, const ContactRecord& c)
{
    out.push_back(2);
    out.push_back(c.flags);
    out.push_back(c.id);
    PutLe16(out, 0xBEEF);
    PutLe16(out, c.x);
    PutLe16(out, 0xBEEF);
    PutLe16(out, c.y);
    PutLe16(out, c.width);
    PutLe16(out, c.height);
}

inline Bytes Contacts(std::initializer_list<ContactRecord> contacts)
{
    Bytes out;
    for (const ContactRecord& c : contacts) {
        PutContact(out, c);
    }
    return out;
}

struct RegionRecord {
    uint16_t kind = 1;
    uint16_t left = 0;
    uint16_t top = 0;
    uint16_t right = 0;
    uint16_t bottom = 0;
    std::vector<ContactRecord> contacts{};
    uint16_t samplesId = 3; // 3: 16-bit samples, 4: 8-bit
    std::vector<uint16_t> samples{};
    // The length word; -1 for the record's true length.
    int length = -1;
};

inline void PutRegion(Bytes& out, const RegionRecord& r)
{
    const size_t start = out.size();
    PutLe16(out, 1);
    PutLe16(out, 0); // length, patched below
    for (uint16_t v : {r.kind, r.left, r.top, r.right, r.bottom}) {
        PutLe16(out, v);
    }
    for (const ContactRecord& c : r.contacts) {
        PutContact(out, c);
    }
    PutLe16(out, r.samplesId);
    PutLe16(out, 0xCAFE);
    for (uint16_t s : r.samples) {
        if (r.samplesId == 4) {
            out.push_back(static_cast<uint8_t>(s));
        } else {
            PutLe16(out, s);
        }
    }
    const auto length = static_cast<uint16_t>(r.length < 0 ? out.size() - start : static_cast<size_t>(r.length));
    out[start + 2] = static_cast<uint8_t>(length & 0xFF);
    out[start + 3] = static_cast<uint8_t>(length >> 8);
}

inline Bytes Region(const RegionRecord& r)
{
    Bytes out;
    PutRegion(out, r);
    return out;
}

// A canned command with its argument words.
inline Bytes CannedCompositeCommand(uint16_t command, std::initializer_list<uint16_t> words = {})
{
    Bytes out;
    for (uint16_t v : {uint16_t(0x4242), uint16_t(0), command}) {
        PutLe16(out, v);
    }
    for (uint16_t v : words) {
        PutLe16(out, v);
    }
    return out;
}

} // namespace TouchReports::Composite
