/*
 * Decodes the byte reports of the composite image sensor. ParseK5RegionRecord reads a region
 * header, hands each following contact record to ParseK4K5ContactRecord, then copies the region's
 * cell samples into the caller's image through WriteSamples; contact records can also be decoded
 * on their own. Contact positions are eased through the decoder's per-ID history, and whether a
 * touch or palm contact is new is judged from the previous frame the caller passes in. SetGeometry
 * should run first: with zero rows or columns no sample lands in the image, and a zero pitch gives
 * a fixed fallback region. Canned reports and region growing are handled by free functions that
 * keep no state.
 */
#include "Common/Devices/CompositeRecords.h"

#include "Common/Devices/SensorDamage.h"
#include "Common/Foundation/MathUtilities.h"
#include "Common/Foundation/OrvAssert.h"

#include <algorithm>

using namespace CompositeRecords;

namespace {

// Callers check that both bytes are there.
uint16_t Word(const std::vector<uint8_t>& bytes_I, size_t at_I)
{
    // Little-endian, low byte first: bytes 0x34 then 0x12 give 0x1234.
    return static_cast<uint16_t>(bytes_I[at_I] | (bytes_I[at_I + 1] << 8));
}

size_t Remaining(const std::vector<uint8_t>& bytes_I, size_t at_I)
{
    // Returns zero rather than a wrapped huge count once the position is at or past the end, so
    // every "enough bytes left" check still holds after a read position was pushed to the end.
    return at_I < bytes_I.size() ? bytes_I.size() - at_I : 0;
}

} // namespace

ERegionType CompositeRecords::RegionTypeOfKind(uint16_t kind_I)
{
    // Kinds 1 to 3 map to touch, palm and hovering; any other kind word, 0 included, gives an
    // undefined region type.
    switch (kind_I) {
    case 1:
        return eRegionTypeTouchContact;
    case 2:
        return eRegionTypePalmRegion;
    case 3:
        return eRegionTypeHoveringContact;
    default:
        return eRegionTypeUndefined;
    }
}

uint16_t CompositeRecords::ContactID(ERegionType type_I, uint8_t idByte_I)
{
    // The type's numeric value selects a block of 256 IDs, so contacts of different region types
    // never collide: a type of value 2 with id byte 7 gives 519. Only type values 0 to 4 stay
    // inside the history table.
    return static_cast<uint16_t>(static_cast<uint32_t>(type_I) * 256u + idByte_I);
}

CCompositeContactHistory::SEntry* CCompositeContactHistory::Find(uint32_t id_I)
{
    // IDs at or past kIDs get null, so callers skip the history instead of indexing past the
    // array.
    return id_I < mEntries.size() ? &mEntries[id_I] : nullptr;
}

const CCompositeContactHistory::SEntry* CCompositeContactHistory::Find(uint32_t id_I) const
{
    return id_I < mEntries.size() ? &mEntries[id_I] : nullptr;
}

void CCompositeContactHistory::Clear()
{
    // Resets every entry, known included, so each contact's next record is taken unsmoothed.
    mEntries.fill(SEntry{});
}

void CCompositeRecordDecoder::SetGeometry(uint16_t rows_I, uint16_t columns_I, uint16_t pitch_I)
{
    mRows = rows_I;
    mColumns = columns_I;
    mPitch = pitch_I;
}

SRect CCompositeRecordDecoder::RegionOfContact(double x_I, double y_I, double w_I, double h_I) const
{
    // Before the interface gives a pitch there are no cells to speak of.
    if (mPitch == 0) {
        // Without a pitch the division below would be by zero, so a fixed rectangle is returned
        // instead.
        return SRect(1);
    }
    const double pitch = mPitch;
    // Turns the centre-and-size box in position units into cells: x 300, w 100 and pitch 50 give a
    // left edge at cell 5 and a width of 2 cells.
    const SDoubleRect cells(SDoublePoint((x_I - w_I / 2.0) / pitch, (y_I - h_I / 2.0) / pitch), w_I / pitch,
                            h_I / pitch, 0.0);
    return cells.AsRect(1);
}

bool CCompositeRecordDecoder::ParseK4K5ContactRecord(const std::vector<uint8_t>& buffer_I, size_t& rawIndex_IO,
                                                     TouchData& frame_IO, ERegionType regionType_I,
                                                     const SRect& region_I, const TouchData& lastFrame_I)
{
    const size_t at = rawIndex_IO;
    // A record is 15 bytes starting at its ID byte; with fewer left the reads would run past the
    // buffer. The position is pushed to the end so a caller looping over records stops.
    if (Remaining(buffer_I, at) < kContactRecordSize) {
        SensorDamage::Say(SensorDamage::EKind::kOutOfShape);
        rawIndex_IO = std::max(rawIndex_IO, buffer_I.size());
        return false;
    }
    ORV_ASSERT_TEXT(buffer_I[at] == kContactRecordID,
                    "buffer_I[rawIndex_IO] == K4_BULK_REPORT_05_CONTACT_RECORD_ID");
    // Read below: flags at byte 1, the id byte at 2, and little-endian words for x at 5, y at 9,
    // width at 11 and height at 13.
    const uint8_t flags = buffer_I[at + 1];
    const uint8_t idByte = buffer_I[at + 2];
    double x = Word(buffer_I, at + 5);
    double y = Word(buffer_I, at + 9);
    double w = Word(buffer_I, at + 11);
    double h = Word(buffer_I, at + 13);
    const uint16_t id = ContactID(regionType_I, idByte);
    // The position moves past the record before any early return, so a skipped contact is still
    // consumed.
    rawIndex_IO = at + kContactRecordSize;

    const bool tip = (flags & kTip) != 0;
    const bool inRange = (flags & kInRange) != 0;
    const bool tracked = regionType_I == eRegionTypeTouchContact ||
                         regionType_I == eRegionTypePalmRegion;
    bool isNew = false;
    uint32_t state = eNone;
    if (tracked) {
        const Finger* last = lastFrame_I.GetFingerByID(id);
        // Touch and palm contacts are new when the previous frame lacks the ID or had it lifting.
        isNew = last == nullptr || last->HasState(eUp);
        // A new contact neither touching nor in range yields no finger at all, yet the record
        // counts as decoded.
        if (isNew && !tip && !inRange) {
            return true;
        }
        // New contacts land as eDown even when only in range; a continuing one stays down and
        // moving while its tip is set and lifts with eUp once it is not.
        state = isNew ? eDown : (tip ? (eDown | eHover) : eUp);
    } else if (regionType_I == eRegionTypeHoveringContact) {
        // Hovering contacts are always emitted as down and moving; flags other than tip plus in
        // range are reported as sensor damage but do not stop the contact.
        if (flags != kDownInRange) {
            SensorDamage::Say(SensorDamage::EKind::kContactState);
        }
        state = eDown | eHover;
    } else {
        // Undefined region types skip the previous-frame check: tip gives down and moving, in
        // range alone gives eUp, neither gives eNone.
        state = tip ? (eDown | eHover) : (inRange ? eUp : eNone);
    }

    // A zero region from the caller means the contact stands alone, so its cells come from its own
    // centre and size.
    const SRect region = region_I.IsZero() ? RegionOfContact(x, y, w, h) : region_I;

    double angle = kRestAngle;
    // Undefined region types keep the raw position and size and the rest angle, and leave no
    // history.
    if (regionType_I != eRegionTypeUndefined) {
        CCompositeContactHistory::SEntry* entry = mHistory.Find(id);
        // A contact without history starts from what it reports, as a new
        // one does: easing in from zero would drag it across the sensor.
        if (entry != nullptr && !isNew && entry->known) {
            // Exponential easing: a stored x of 100 and a reported 150 give 110. The angle is not
            // read from the record and eases 20% per frame towards the rest angle, so 0 becomes
            // 18.
            x = entry->x + kPositionGain * (x - entry->x);
            y = entry->y + kPositionGain * (y - entry->y);
            w = entry->width + kSizeGain * (w - entry->width);
            h = entry->height + kSizeGain * (h - entry->height);
            angle = entry->angle + kPositionGain * (kRestAngle - entry->angle);
        }
        // New contacts and first sightings store their raw values with known set, so their next
        // record is the first one smoothed.
        if (entry != nullptr) {
            *entry = CCompositeContactHistory::SEntry{x, y, w, h, angle, true};
        }
    }

    Finger finger;
    finger.SetID(id);
    finger.SetState(state);
    finger.SetRegion(region);
    finger.SetRegionType(regionType_I);
    finger.SetPosition(MathUtilities::Round(x), MathUtilities::Round(y));
    finger.SetSize(MathUtilities::Round(w), MathUtilities::Round(h));
    finger.SetAngle(MathUtilities::Round(angle));
    finger.SetPressure(kPressure);
    // Only palm contacts are marked as not confident.
    finger.SetConfidence(regionType_I != eRegionTypePalmRegion);
    frame_IO.addFinger(finger);
    return true;
}

void CCompositeRecordDecoder::WriteSamples(const std::vector<uint8_t>& buffer_I, size_t& rawIndex_IO,
                                           size_t sampleSize_I, const SRect& region_I,
                                           std::span<uint16_t> image_IO) const
{
    // Width and height are edge differences while the loops below are inclusive, so left 2 to
    // right 4 yields three columns per row.
    const int64_t left = region_I.origin.x;
    const int64_t top = region_I.origin.y;
    const int64_t right = left + region_I.width;
    const int64_t bottom = top + region_I.height;
    // Both ends of both ranges hold samples; the loop ends with the report,
    // whatever the edges claim.
    for (int64_t row = top; row <= bottom; ++row) {
        for (int64_t column = left; column <= right; ++column) {
            // A report that ends mid-region stops the copy and parks the position at the end.
            if (Remaining(buffer_I, rawIndex_IO) < sampleSize_I) {
                rawIndex_IO = std::max(rawIndex_IO, buffer_I.size());
                return;
            }
            const uint16_t sample =
                sampleSize_I == 2 ? Word(buffer_I, rawIndex_IO) : uint16_t{buffer_I[rawIndex_IO]};
            rawIndex_IO += sampleSize_I;
            // Samples are consumed even when outside the grid, so the read position stays aligned
            // with the report; with zero rows or columns nothing is stored.
            if (row >= mRows || column >= mColumns) {
                continue;
            }
            // Row-major: with 10 columns, row 1 column 2 is cell 12. Cells past the caller's span
            // are dropped.
            const size_t cell = static_cast<size_t>(row) * mColumns + static_cast<size_t>(column);
            if (cell < image_IO.size()) {
                image_IO[cell] = sample;
            }
        }
    }
}

bool CCompositeRecordDecoder::ParseK5RegionRecord(const std::vector<uint8_t>& buffer_I, size_t& rawIndex_IO,
                                                  TouchData& frame_IO, std::span<uint16_t> image_IO,
                                                  const TouchData& lastFrame_I)
{
    const size_t start = rawIndex_IO;
    // The caller only knows that the first byte is there.
    if (Remaining(buffer_I, start) < 2 || Word(buffer_I, start) != kRegionRecordID ||
        Remaining(buffer_I, start) < 16) {
        SensorDamage::Say(SensorDamage::EKind::kOutOfShape);
        return false;
    }
    const uint16_t length = Word(buffer_I, start + 2);
    const ERegionType type = RegionTypeOfKind(Word(buffer_I, start + 4));
    const int left = Word(buffer_I, start + 6);
    const int top = Word(buffer_I, start + 8);
    const int right = Word(buffer_I, start + 10);
    const int bottom = Word(buffer_I, start + 12);
    const SRect region(SPoint(left, top), right - left, bottom - top, 0);
    rawIndex_IO = start + kRegionHeaderSize;

    // Contact records follow the header until a byte other than the contact record ID. Each call
    // either advances 15 bytes or parks the position at the end, so the loop always ends without
    // needing the call's result.
    while (rawIndex_IO < buffer_I.size() && buffer_I[rawIndex_IO] == kContactRecordID) {
        ParseK4K5ContactRecord(buffer_I, rawIndex_IO, frame_IO, type, region, lastFrame_I);
    }

    if (Remaining(buffer_I, rawIndex_IO) < 2) {
        SensorDamage::Say(SensorDamage::EKind::kOutOfShape);
        rawIndex_IO = std::max(rawIndex_IO, buffer_I.size());
        return false;
    }
    // After the contacts comes a word naming the sample width, 16 or 8 bits.
    const uint16_t samplesID = Word(buffer_I, rawIndex_IO);
    if (samplesID != kSamples16Bit && samplesID != kSamples8Bit) {
        SensorDamage::Say(SensorDamage::EKind::kOutOfShape);
        return false;
    }
    // Skips the sample-format word and two more bytes, clamped so a short report leaves the
    // position at its end rather than past it.
    rawIndex_IO = std::min(rawIndex_IO + 4, buffer_I.size());
    WriteSamples(buffer_I, rawIndex_IO, samplesID == kSamples16Bit ? 2 : 1, region, image_IO);

    // The length word counts from the record's start; a mismatch is only reported as damage, and
    // what was decoded stays with true returned.
    if (rawIndex_IO != start + length) {
        SensorDamage::Say(SensorDamage::EKind::kOutOfShape);
    }
    return true;
}

void CalculateRegionsFromBitmap(const std::vector<SRect>& runs_I, std::vector<SRect>& regions_O)
{
    regions_O.clear();
    for (const SRect& run : runs_I) {
        const int64_t firstColumn = run.Left();
        // A zero-width run makes lastColumn fall below firstColumn and is rejected below, so it
        // always starts its own region.
        const int64_t lastColumn = firstColumn + int64_t{run.Width()} - 1;
        bool taken = false;
        for (SRect& region : regions_O) {
            // Only a region whose bottom edge equals the run's top can take it, so runs join
            // downward only.
            if (run.Top() != region.Bottom()) {
                continue;
            }
            // Some cell of the run within Left..Right of the region.
            if (lastColumn < region.Left() || firstColumn > region.Right() || lastColumn < firstColumn) {
                continue;
            }
            // The region stretches to the bounding box of itself and the run.
            region = SRect::FromEdges(std::min(region.Left(), run.Left()), std::min(region.Top(), run.Top()),
                                      std::max(region.Right(), run.Right()),
                                      std::max(region.Bottom(), run.Bottom()), 0);
            taken = true;
            break;
        }
        if (!taken) {
            regions_O.push_back(run);
        }
    }
}

std::vector<SRect> CalculateRegionsFromBitmap(const std::vector<SRect>& runs_I)
{
    std::vector<SRect> regions;
    CalculateRegionsFromBitmap(runs_I, regions);
    return regions;
}

SCompositeCannedReport DecodeCompositeCannedReport(const std::vector<uint8_t>& report_I, TouchData& frame_O)
{
    SCompositeCannedReport out;
    const size_t size = report_I.size();
    // The command word shares offset 4 with the first record's contact id, so a first id equal to
    // a command value is decoded as that command.
    const uint16_t command = size >= 6 ? Word(report_I, 4) : 0;
    switch (command) {
    case kCannedPenOut:
        out.kind = SCompositeCannedReport::EKind::ePenOutOfRange;
        return out;
    case kCannedPenIn:
        out.kind = SCompositeCannedReport::EKind::ePenInRange;
        return out;
    case kCannedTilt:
        // A tilt needs three words after the command, 12 bytes in all; a shorter report is a cut
        // command and returns without angles.
        if (size < 12) {
            out.kind = SCompositeCannedReport::EKind::eCutCommand;
            return out;
        }
        // Tilt angles lean either way.
        out.kind = SCompositeCannedReport::EKind::eTabletTilt;
        // Each word is reinterpreted as signed, so 0xFFFF becomes -1.
        out.tilt = SDeviceOrientation(static_cast<int16_t>(Word(report_I, 6)), static_cast<int16_t>(Word(report_I, 8)),
                                      static_cast<int16_t>(Word(report_I, 10)));
        return out;
    case kCannedPenPoint:
        // The pen point needs x and y words after the command, 10 bytes in all.
        if (size < 10) {
            out.kind = SCompositeCannedReport::EKind::eCutCommand;
            return out;
        }
        out.kind = SCompositeCannedReport::EKind::ePenPoint;
        out.penPoint = SPoint(Word(report_I, 6), Word(report_I, 8));
        return out;
    default:
        break;
    }
    // The record count is trusted only as far as the bytes go: records start at byte 4 and the
    // loop stops at the first one not wholly inside the report.
    const size_t count = size >= 4 ? Word(report_I, 2) : 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = kCannedRecordsAt + kCannedRecordSize * i;
        if (Remaining(report_I, at) < kCannedRecordSize) {
            break;
        }
        const uint16_t code = Word(report_I, at + 2);
        Finger finger;
        finger.SetID(Word(report_I, at));
        // Codes 0, 2 and 3 become lifting, landing and continuing; any other code is stored as raw
        // state bits.
        switch (code) {
        case 0:
            finger.SetState(eUp);
            break;
        case 2:
            finger.SetState(eDown);
            break;
        case 3:
            finger.SetState(eDown | eHover);
            break;
        default:
            finger.SetState(code);
            break;
        }
        finger.SetPosition(Word(report_I, at + 4), Word(report_I, at + 6));
        finger.SetSize(Word(report_I, at + 8), Word(report_I, at + 10));
        frame_O.addFinger(finger);
    }
    return out;
}
