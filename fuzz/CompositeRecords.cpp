// The composite sensor's records come from the device: contact and region
// records at any position, canned reports and run lists must decode or be
// refused without reading past the report or writing past the image, and
// every contact must carry an ID its record can give.
#include "Common/Devices/CompositeRecords.h"
#include "fuzz/FuzzSupport.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void CheckCompositeFrame(const TouchData& frame)
{
    for (uint32_t i = 0; i < frame.numFingers(); ++i) {
        const Finger& f = frame.finger(i);
        if (f.ID() >= CCompositeContactHistory::kIDs || f.Pressure() != CompositeRecords::kPressure) {
            std::abort();
        }
        if (f.Position().x < 0 || f.Position().x > 0xFFFF || f.Position().y < 0 || f.Position().y > 0xFFFF) {
            std::abort();
        }
    }
}

// Walks a report as the model does: a byte 2 starts a contact record, a
// byte 1 a region record; anything else is stepped over.
void Walk(CCompositeRecordDecoder& decoder, const std::vector<uint8_t>& report, uint8_t typeBits,
          std::vector<uint16_t>& image, TouchData& last)
{
    static constexpr ERegionType kTypes[] = {eRegionTypeTouchContact, eRegionTypeUndefined, eRegionTypePalmRegion,
                                             eRegionTypeHoveringContact};
    TouchData frame;
    size_t at = 0;
    while (at < report.size()) {
        const size_t before = at;
        if (report[at] == CompositeRecords::kContactRecordID) {
            decoder.ParseK4K5ContactRecord(report, at, frame, kTypes[typeBits % 4], SRect(0), last);
            if (at <= before) {
                std::abort();
            }
            continue;
        }
        if (report[at] == 1) {
            decoder.ParseK5RegionRecord(report, at, frame, image, last);
        }
        if (at <= before) {
            at = before + 1;
        }
    }
    CheckCompositeFrame(frame);
    last = frame;
}

} // namespace

// Bytes 0 to 2: rows, columns and pitch of a small grid (pitch 0 included);
// byte 3: region type of top-level contacts; the rest is the report, read
// twice so that contacts continue, then as a canned report and as runs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::RefuseAssertions("CompositeRecords");
    if (size < 4) {
        return 0;
    }
    const auto rows = static_cast<uint16_t>(data[0] % 9);
    const auto columns = static_cast<uint16_t>(data[1] % 9);
    const auto pitch = static_cast<uint16_t>(data[2] % 5);
    const uint8_t typeBits = data[3];
    const std::vector<uint8_t> report(data + 4, data + size);

    CCompositeRecordDecoder decoder;
    decoder.SetGeometry(rows, columns, pitch);
    std::vector<uint16_t> image(size_t{rows} * columns + 1, 0);
    TouchData last;
    Walk(decoder, report, typeBits, image, last);
    Walk(decoder, report, typeBits, image, last);

    TouchData canned;
    DecodeCompositeCannedReport(report, canned);
    if (canned.numFingers() > report.size() / CompositeRecords::kCannedRecordSize) {
        std::abort();
    }

    std::vector<SRect> runs;
    for (size_t at = 0; at + 3 <= report.size(); at += 3) {
        runs.emplace_back(SPoint(report[at] % 16, report[at + 1] % 8), report[at + 2] % 6, 1, 0);
    }
    std::vector<SRect> regions;
    CalculateRegionsFromBitmap(runs, regions);
    if (regions.size() > runs.size()) {
        std::abort();
    }
    // Every cell of every run lies in some region.
    for (const SRect& run : runs) {
        for (int column = run.Left(); column < run.Left() + run.Width(); ++column) {
            bool covered = false;
            for (const SRect& region : regions) {
                covered = covered || (region.Left() <= column && column < region.Right() &&
                                      region.Top() <= run.Top() && run.Top() < region.Bottom());
            }
            if (!covered) {
                std::abort();
            }
        }
    }
    return 0;
}
