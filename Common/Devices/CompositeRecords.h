#pragma once

// The records inside the reports of the composite image sensor: contact
// records (one contact by centre, size and touch flags), region records (a
// rectangle of the sensor with its contacts and the raw samples of its
// cells) and the canned report that injects contacts and pen notices; and
// the regions grown from the runs of cells a report carries.

#include "Common/Foundation/Geometry.h"
#include "Common/Foundation/RegionType.h"
#include "Common/Foundation/TouchData.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace CompositeRecords {

constexpr size_t kContactRecordSize = 15;
constexpr uint8_t kContactRecordID = 2;
constexpr uint16_t kRegionRecordID = 1;
// Header of a region record: id, length, kind and the four edges.
constexpr size_t kRegionHeaderSize = 14;
constexpr uint16_t kSamples16Bit = 3;
constexpr uint16_t kSamples8Bit = 4;

// Contact flags.
constexpr uint8_t kTip = 0x01;
constexpr uint8_t kInRange = 0x02;
constexpr uint8_t kDownInRange = kTip | kInRange;

// Every contact reports this pressure; the sensor has none.
constexpr int32_t kPressure = 1024;
// Smoothing gains of a continuing contact: position and angle, size.
constexpr double kPositionGain = 0.2;
constexpr double kSizeGain = 0.131684;
constexpr double kRestAngle = 90.0;

// Canned report: marker, record count, then a command word or records of
// six words (contact id, state code, x, y, width, height).
constexpr uint16_t kCannedMarker = 0x4242;
constexpr size_t kCannedRecordsAt = 4;
constexpr size_t kCannedRecordSize = 12;
constexpr uint16_t kCannedPenOut = 0xFEE0;
constexpr uint16_t kCannedPenIn = 0xFEE1;
constexpr uint16_t kCannedTilt = 0xFEEE;
constexpr uint16_t kCannedPenPoint = 0xFEEF;

// Region type of a region record's kind word.
ERegionType RegionTypeOfKind(uint16_t kind_I);

// Contact ID of a record: region type × 256 + the record's id byte.
uint16_t ContactID(ERegionType type_I, uint8_t idByte_I);

} // namespace CompositeRecords

// Smoothing history of the contacts, by contact ID: the last smoothed
// centre, size and angle. Fixed storage covers every ID a record can carry,
// so decoding never allocates.
class CCompositeContactHistory {
public:
    struct SEntry {
        double x = 0.0;
        double y = 0.0;
        double width = 0.0;
        double height = 0.0;
        double angle = 0.0;
        bool known = false;
    };

    // Every ID of region types 0 to 4.
    static constexpr size_t kIDs = 5 * 256;

    // Null for an ID beyond the table.
    SEntry* Find(uint32_t id_I);
    const SEntry* Find(uint32_t id_I) const;
    void Clear();

private:
    std::array<SEntry, kIDs> mEntries{};
};

// Decodes the contact and region records of one sensor. It keeps the grid
// and pitch the sensor's interface reports and the contacts' smoothing
// history; the frame delivered last, which tells new contacts from
// continuing ones, stays with the model and comes with each call.
class CCompositeRecordDecoder {
public:
    // Grid size and cell pitch (position units), as the interface gives
    // them when the device starts; all 0 before.
    void SetGeometry(uint16_t rows_I, uint16_t columns_I, uint16_t pitch_I);
    uint16_t Rows() const { return mRows; }
    uint16_t Columns() const { return mColumns; }
    uint16_t Pitch() const { return mPitch; }

    // Decodes the contact record at rawIndex_IO into frame_IO (a new
    // contact that is neither down nor in range is skipped) and moves past
    // it; true when the record was there to decode. A record cut by the end
    // of the report is not decoded and the position moves to the end. A
    // zero region_I asks for a region from the contact's own size.
    bool ParseK4K5ContactRecord(const std::vector<uint8_t>& buffer_I, size_t& rawIndex_IO, TouchData& frame_IO,
                                ERegionType regionType_I, const SRect& region_I, const TouchData& lastFrame_I);

    // Decodes the region record at rawIndex_IO: its contacts into frame_IO,
    // its samples into image_IO (Columns() cells a row; cells outside the
    // grid or the span are not written). False on a malformed record.
    bool ParseK5RegionRecord(const std::vector<uint8_t>& buffer_I, size_t& rawIndex_IO, TouchData& frame_IO,
                             std::span<uint16_t> image_IO, const TouchData& lastFrame_I);

    const CCompositeContactHistory& History() const { return mHistory; }
    void ClearHistory() { mHistory.Clear(); }

private:
    SRect RegionOfContact(double x_I, double y_I, double w_I, double h_I) const;
    void WriteSamples(const std::vector<uint8_t>& buffer_I, size_t& rawIndex_IO, size_t sampleSize_I,
                      const SRect& region_I, std::span<uint16_t> image_IO) const;

    uint16_t mRows = 0;
    uint16_t mColumns = 0;
    uint16_t mPitch = 0;
    CCompositeContactHistory mHistory;
};

// Grows regions downward from the runs of one report (each one row high,
// edge 0), in a single pass: a run joins the first region whose bottom is
// its top and whose columns (Right included) share one of its cells;
// otherwise it starts a region. Regions never merge with each other.
// regions_O is cleared first and keeps its storage.
void CalculateRegionsFromBitmap(const std::vector<SRect>& runs_I, std::vector<SRect>& regions_O);
std::vector<SRect> CalculateRegionsFromBitmap(const std::vector<SRect>& runs_I);

// What a canned report asks for.
struct SCompositeCannedReport {
    enum class EKind {
        eContacts,     // the frame holds one contact per record
        ePenOutOfRange,
        ePenInRange,
        eTabletTilt,   // tilt holds the angles
        ePenPoint,     // penPoint holds the point
        eCutCommand,   // a command whose words the report lacks: nothing to do
    };
    EKind kind = EKind::eContacts;
    SDeviceOrientation tilt;
    SPoint penPoint;
};

// Decodes a canned report (it begins with the marker). Contacts are
// appended to frame_O, only records that lie wholly inside the report; a
// command leaves frame_O alone.
SCompositeCannedReport DecodeCompositeCannedReport(const std::vector<uint8_t>& report_I, TouchData& frame_O);
