/*
 * Decodes Quarrin pad reports into a persistent TouchData frame; a report is either fixed-layout
 * or in a canned little-endian format recognised by its first word. Each report is first parsed
 * into records in mDecoded. Coordinates are rescaled to the logical extents, and sizes are looked
 * up in tables built by the constructor. ConvertSidebuttonData and ConvertFingerData then apply
 * those records to mTouchData, and ContactLifeCycle::Emit decides whether a frame goes out. Pen
 * events from canned reports, and side buttons of pen-relayed products, go out through the
 * construction hooks instead of the frame.
 */
#include "Common/Devices/QuarrinDecoder.h"

#include "Common/Devices/ContactLifeCycle.h"
#include "Common/Devices/SensorDamage.h"
#include "Common/Devices/SensorFamilies.h"
#include "Common/Foundation/MathUtilities.h"

#include <cmath>
#include <limits>
#include <utility>

namespace {

// Chunk IDs 2 to 17 carry contacts with firmware indices 0 to 15, that is, chunk ID minus 2.
constexpr uint8_t kFirstContactChunk = 2;
constexpr uint8_t kLastContactChunk = 17;
constexpr uint8_t kSidebuttonChunk = 0x80;
constexpr uint8_t kPresenceChunk = 0x81;
// The presence mask has one bit per firmware index below this.
constexpr uint32_t kPresenceBits = 16;

uint16_t Le16(const std::vector<uint8_t>& bytes_I, size_t offset_I)
{
    return static_cast<uint16_t>(bytes_I[offset_I] | (bytes_I[offset_I + 1] << 8));
}

// Sizes come from the sensor table; a zero extent must not turn into an
// undefined conversion.
int32_t Truncate(double value_I)
{
    if (!std::isfinite(value_I)) {
        return 0;
    }
    if (value_I >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value_I <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value_I);
}

bool InRange(uint16_t product_I, uint16_t low_I, uint16_t high_I)
{
    return product_I >= low_I && product_I <= high_I;
}

// A 12-bit coordinate times (extent - 1) / 4095, rounded toward zero, as a
// multiply and a shift: the ratio's magnitude rounded up in 24 fraction bits
// adds less than 4095 / 2^24 < 1 / 4095 to the product, which stays short of
// the next whole number.
constexpr int kRescaleShift = 24;

// Example: extent 4096 gives ratio 4095 and multiplier (4095 * 2^24 + 4094) / 4095 = 2^24, so
// Rescale keeps coordinates as reported. Extent 1 gives multiplier 0, which sends every coordinate
// to 0. A negative ratio uses its magnitude, and Rescale restores the sign.
int64_t RescaleMultiplier(int32_t extent_I)
{
    const int64_t ratio = int64_t{extent_I} - 1;
    const int64_t magnitude = ratio < 0 ? -ratio : ratio;
    return ((magnitude << kRescaleShift) + 4094) / 4095;
}

int32_t Rescale(int32_t value_I, int64_t multiplier_I, bool negative_I)
{
    // The shift floors the magnitude, and the sign is applied afterward, so a negative result also
    // rounds toward zero.
    const int64_t scaled = (int64_t{value_I} * multiplier_I) >> kRescaleShift;
    return static_cast<int32_t>(negative_I ? -scaled : scaled);
}

} // namespace

CQuarrinDecoder::CQuarrinDecoder(SENSOR_ID_ sid_I, const SPoint& logical_I, const SPoint& physical_I,
                                 const SPoint& pitch_I, SHooks hooks_I)
    : mLogical(logical_I), mPhysical(physical_I), mPitch(pitch_I), mHooks(std::move(hooks_I))
{
    // Products of other vendors count as product 0, which matches none of the product lists, so
    // they get the default sizing and rescaling.
    mOwnVendor = SensorFamilies::OwnProduct(sid_I, mProduct);
    if (!mOwnVendor) {
        mProduct = 0;
    }
    // Room for a full report's records, so steady frames allocate nothing.
    mDecoded.fingers.reserve(16);
    mTouchData.reserve(16, 4, 4);
    mPerAxisSize = IsPerAxisSize(mProduct);
    // Products 0x33B to 0x33E keep their coordinates as reported.
    mRescale = !InRange(mProduct, 0x33B, 0x33E);
    mRescaleX = RescaleMultiplier(mLogical.x);
    mRescaleY = RescaleMultiplier(mLogical.y);
    // Each entry holds the size for that many cells on both axes, so SizeOfContact only has to
    // index. ComputeSize reads mProduct, the extents and the pitch, all of which are set by this
    // point.
    for (uint32_t cells = 0; cells < mWidthByCells.size(); ++cells) {
        const auto count = static_cast<uint8_t>(cells);
        QUARRIN_CHUNKED_FINGER_REPORT record;
        ComputeSize(count, count, record);
        mWidthByCells[cells] = record.width;
        mHeightByCells[cells] = record.height;
    }
}

bool CQuarrinDecoder::IsPerAxisSize(uint16_t product_I)
{
    switch (product_I) {
    case 0x302: case 0x303: case 0x30E: case 0x314: case 0x315: case 0x317: case 0x323:
    case 0x33B: case 0x33C: case 0x33D: case 0x33E:
        return true;
    default:
        return false;
    }
}

bool CQuarrinDecoder::IsPenRelayed(uint16_t product_I)
{
    switch (product_I) {
    case 0x302: case 0x303: case 0x30E: case 0x323: case 0x33B: case 0x33C: case 0x33D: case 0x33E:
        return true;
    default:
        return false;
    }
}

bool CQuarrinDecoder::ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O)
{
    // A canned report is recognised by its first word alone. Anything else goes to the
    // fixed-layout parser, which drops reports of the wrong size.
    if (report_I.size() >= 2 && Le16(report_I, 0) == kCannedSignature) {
        ChunkCannedInputReport(report_I, mDecoded);
    } else {
        ChunkInputReport(report_I, mDecoded);
    }
    // When nothing was decoded (wrong size, a pen command, or only empty chunks), mTouchData and
    // frame_O stay untouched.
    if (!mDecoded.hasSidebuttons && mDecoded.fingers.empty()) {
        return false;
    }
    // Counted as the last report left the frame, which nothing changed since.
    const uint32_t before = mCountOnSensor;
    // Side buttons and events from the previous report are dropped so that only this report's
    // changes go out. Contacts remain, and ConvertFingerData ages them.
    mTouchData.removeAllSidebuttons();
    mTouchData.removeAllEvents();
    ConvertSidebuttonData(mDecoded);
    ConvertFingerData(mDecoded);
    return ContactLifeCycle::Emit(mTouchData, before, frame_O, mCountOnSensor);
}

void CQuarrinDecoder::SizeOfContact(uint8_t wc_I, uint8_t hc_I, QUARRIN_CHUNKED_FINGER_REPORT& record_IO) const
{
    // Without per-axis sizing, both dimensions come from the width count, and the height count is
    // kept in extra.
    record_IO.width = mWidthByCells[wc_I];
    if (mPerAxisSize) {
        record_IO.height = mHeightByCells[hc_I];
        return;
    }
    record_IO.height = mHeightByCells[wc_I];
    record_IO.extra = hc_I;
}

void CQuarrinDecoder::ComputeSize(uint8_t wc_I, uint8_t hc_I, QUARRIN_CHUNKED_FINGER_REPORT& record_IO) const
{
    const double wc = wc_I == 0 ? 1.0 : wc_I;
    const double hc = hc_I == 0 ? 1.0 : hc_I;
    const double lx = mLogical.x;
    const double ly = mLogical.y;
    const double px = mPhysical.x;
    const double py = mPhysical.y;
    if (IsPerAxisSize(mProduct)) {
        // Per-axis products size each axis as pitch times cells, scaled into logical counts; the
        // four coarse products also divide by 1.5.
        const bool coarse = mProduct == 0x302 || mProduct == 0x303 || mProduct == 0x30E || mProduct == 0x323;
        const double d = coarse ? 1.5 : 1.0;
        record_IO.width = Truncate(mPitch.x * wc / d * lx / px);
        record_IO.height = Truncate(mPitch.y * hc / d * ly / py);
        return;
    }
    // Other products share one size s for both axes, which grows with the square root of the width
    // count. Example: pitch (10, 10), 4 cells and divisor 1 give s = round(20 * 2) = 40, and
    // logical 1000 over physical 100 makes the width 400.
    const double d = InRange(mProduct, 0x026, 0x02A) ? 1.5 : 1.0;
    const double s =
        MathUtilities::Round((static_cast<double>(mPitch.x) + static_cast<double>(mPitch.y)) * std::sqrt(wc) / d);
    record_IO.width = Truncate(s * lx / px);
    record_IO.height = Truncate(s * ly / py);
    record_IO.extra = hc_I;
}

void CQuarrinDecoder::ChunkInputReport(const std::vector<uint8_t>& report_I,
                                       QUARRIN_CHUNKED_INPUT_REPORT& out_O) const
{
    out_O.Clear();
    // Only a report of exactly kReportSize bytes is read. Byte 1 holds the chunk count, and chunks
    // start at byte 2.
    if (report_I.size() != kReportSize) {
        return;
    }
    out_O.reportID = report_I[0];
    const uint32_t count = report_I[1];
    for (uint32_t k = 0; k < count; ++k) {
        const size_t at = 2 + kChunkSize * k;
        // Only whole chunks: the eighth would run past the report.
        if (at + kChunkSize > report_I.size()) {
            break;
        }
        const uint8_t* chunk = report_I.data() + at;
        const uint8_t id = chunk[0];
        if (id >= kFirstContactChunk && id <= kLastContactChunk) {
            const uint8_t flags = chunk[1];
            // A contact chunk with no flag set gives no record.
            if (flags == 0) {
                continue;
            }
            // Written where it stays: room for a full report is reserved.
            QUARRIN_CHUNKED_FINGER_REPORT& record = out_O.fingers.emplace_back();
            record.messageID = id;
            record.isDetected = (flags & 0x80) != 0;
            record.isNewContact = (flags & 0x40) != 0;
            record.isReleased = (flags & 0x20) != 0;
            record.isContinuing = (flags & 0x10) != 0;
            record.flagBit2 = (flags & 0x04) != 0;
            SizeOfContact(chunk[5], chunk[6], record);
            // Each coordinate has 12 bits. A whole byte holds the high 8, and chunk[4] holds the
            // low nibbles, the upper for x and the lower for y. Example: chunk[2] 0xAB, chunk[3]
            // 0x12 and chunk[4] 0xCD give x 0xABC and y 0x12D.
            int32_t x = (chunk[2] << 4) | (chunk[4] >> 4);
            int32_t y = (chunk[3] << 4) | (chunk[4] & 0x0F);
            if (mRescale) {
                x = Rescale(x, mRescaleX, mLogical.x < 1);
                y = Rescale(y, mRescaleY, mLogical.y < 1);
            }
            record.position = SPoint(x, y);
        } else if (id == kSidebuttonChunk) {
            out_O.sidebuttonBits = chunk[1] & 0x0F;
            out_O.hasSidebuttons = true;
        } else if (id == kPresenceChunk) {
            // The mask, little-endian in bytes 1 and 2, adds records only for contacts already
            // held.
            AddPresenceRecords(static_cast<uint16_t>(chunk[1] | (chunk[2] << 8)), out_O);
        }
    }
}

void CQuarrinDecoder::AddPresenceRecords(uint16_t mask_I, QUARRIN_CHUNKED_INPUT_REPORT& out_O) const
{
    // Records are rebuilt from the held contacts with their current size and position. A contact
    // the mask still shows continues, and one it no longer shows is released.
    for (uint32_t i = 0; i < mTouchData.numFingers(); ++i) {
        const Finger& finger = mTouchData.finger(i);
        const uint32_t f = finger.FirmwareIndex();
        // Canned contacts can sit beyond the mask's bits; the mask says
        // nothing about them.
        if (f >= kPresenceBits) {
            continue;
        }
        const bool present = (mask_I & (1u << f)) != 0;
        QUARRIN_CHUNKED_FINGER_REPORT record;
        record.messageID = static_cast<uint8_t>(f + 2);
        record.width = finger.Size().x;
        record.height = finger.Size().y;
        record.position = finger.Position();
        // A contact that is only down and still present continues. A contact that has down among
        // its states but is absent is released. Every other contact gets no record.
        if (finger.IsState(eDown) && present) {
            record.isDetected = true;
            record.isContinuing = true;
        } else if (finger.HasState(eDown) && !present) {
            // A contact of no size was said when its record came.
            record.isReleased = true;
        } else {
            continue;
        }
        out_O.fingers.push_back(record);
    }
}

void CQuarrinDecoder::ChunkCannedInputReport(const std::vector<uint8_t>& report_I,
                                             QUARRIN_CHUNKED_INPUT_REPORT& out_O)
{
    out_O.Clear();
    // Count and command must both be there.
    if (report_I.size() < 6) {
        return;
    }
    // Bytes 2 to 3 hold the record count and bytes 4 to 5 the command. Pen commands go only to the
    // hooks and produce no record, so ConvertToTouchData makes no frame for them.
    const uint32_t count = Le16(report_I, 2);
    const uint16_t command = Le16(report_I, 4);
    if (command == kCannedPenOut || command == kCannedPenIn) {
        if (mHooks.penInRange) {
            mHooks.penInRange(command == kCannedPenIn);
        }
        return;
    }
    if (command == kCannedPenPoint) {
        if (report_I.size() >= 10 && mHooks.penPoint) {
            mHooks.penPoint(SPoint(Le16(report_I, 6), Le16(report_I, 8)));
        }
        return;
    }
    // Records are 12 bytes each, starting at byte 4: index, state, x, y, width and height, each a
    // little-endian word. State 3 continues a contact, 2 starts one, 0 releases one, and any other
    // value leaves every flag clear.
    out_O.reportID = 3;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = 4 + 12 * static_cast<size_t>(i);
        if (at + 12 > report_I.size()) {
            break;
        }
        QUARRIN_CHUNKED_FINGER_REPORT record;
        // The index plus 2 is cut to 8 bits: indices 254 and 255 give IDs 0 and 1, which
        // ConvertFingerData skips, and 256 wraps to 2.
        record.messageID = static_cast<uint8_t>(Le16(report_I, at) + 2);
        switch (Le16(report_I, at + 2)) {
        case 3:
            record.isDetected = true;
            record.isContinuing = true;
            break;
        case 2:
            record.isDetected = true;
            record.isNewContact = true;
            record.flagBit2 = true;
            break;
        case 0:
            record.isReleased = true;
            break;
        default:
            break;
        }
        record.position = SPoint(Le16(report_I, at + 4), Le16(report_I, at + 6));
        record.width = Le16(report_I, at + 8);
        record.height = Le16(report_I, at + 10);
        out_O.fingers.push_back(record);
    }
}

void CQuarrinDecoder::ConvertSidebuttonData(const QUARRIN_CHUNKED_INPUT_REPORT& report_I)
{
    if (!report_I.hasSidebuttons) {
        return;
    }
    // Pen-relayed products put no buttons in the frame. Their bits go to the relay hook only when
    // a device ID other than 0xFFFF is known and the bits differ from the last ones relayed.
    if (IsPenRelayed(mProduct)) {
        const uint16_t deviceId = mHooks.deviceId ? mHooks.deviceId() : 0xFFFF;
        if (deviceId != 0xFFFF && report_I.sidebuttonBits != mLastSidebuttonBits) {
            mLastSidebuttonBits = report_I.sidebuttonBits;
            if (mHooks.relaySidebuttons) {
                mHooks.relaySidebuttons(report_I.sidebuttonBits);
            }
        }
        return;
    }
    for (uint32_t i = 0; i < mSidebuttonStates.size(); ++i) {
        // Button i reads bit 8 >> i, so button 0 is bit 3; for example, bits 0x9 press buttons 0
        // and 3. A Sidebutton entry is added only on a change.
        const uint32_t pressed = (report_I.sidebuttonBits & (8u >> i)) != 0 ? 1 : 0;
        if (pressed != mSidebuttonStates[i]) {
            mTouchData.addSidebutton(Sidebutton(i, pressed));
            mSidebuttonStates[i] = pressed;
        }
    }
}

uint64_t CQuarrinDecoder::SidebuttonsDownInLastReport() const
{
    uint64_t down = 0;
    // mDecoded is cleared for each report, so a last report without a side-button chunk gives 0.
    if (mDecoded.hasSidebuttons && !IsPenRelayed(mProduct)) {
        for (uint32_t i = 0; i < mSidebuttonStates.size(); ++i) {
            if ((mDecoded.sidebuttonBits & (8u >> i)) != 0) {
                down |= uint64_t{1} << i;
            }
        }
    }
    return down;
}

void CQuarrinDecoder::ForgetContacts()
{
    ContactLifeCycle::Forget(mTouchData, mCountOnSensor);
    mNextFingerID = 0;
}

uint32_t CQuarrinDecoder::SidebuttonMask() const
{
    uint32_t mask = 0;
    for (uint32_t i = 0; i < mSidebuttonStates.size(); ++i) {
        if (mSidebuttonStates[i] == 1) {
            // Each pressed button goes back to its report bit, the reverse of
            // ConvertSidebuttonData's mapping.
            mask |= 1u << (3 - i);
        }
    }
    return mask;
}

bool CQuarrinDecoder::UpdateFingerData(Finger* finger_IO, const QUARRIN_CHUNKED_FINGER_REPORT& record_I)
{
    // No contact gives false, so ConvertFingerData creates one.
    if (finger_IO == nullptr) {
        return false;
    }
    // A fill that ContactLifeCycle rejects is reported as sensor damage, but the contact still
    // counts as updated.
    if (!ContactLifeCycle::Fill(*finger_IO, record_I.position, SPoint(record_I.width, record_I.height),
                                record_I.isNewContact, record_I.isReleased, record_I.isDetected)) {
        SensorDamage::Say(SensorDamage::EKind::kContactState);
    }
    return true;
}

void CQuarrinDecoder::ConvertFingerData(QUARRIN_CHUNKED_INPUT_REPORT& report_I)
{
    if (ContactLifeCycle::Age(mTouchData)) {
        mTouchData.setFrameCount(0);
    }
    // When no contacts are held, IDs restart from 0.
    if (mTouchData.numFingers() == 0) {
        mNextFingerID = 0;
    }
    for (QUARRIN_CHUNKED_FINGER_REPORT& record : report_I.fingers) {
        if (record.messageID < 2) {
            continue;
        }
        // A record without a size is reported, but it is still applied.
        if (record.width <= 0 || record.height <= 0) {
            SensorDamage::Say(SensorDamage::EKind::kNoSize);
        }
        const uint32_t f = record.messageID - 2u;
        // Nothing is added or taken out before it is written to.
        Finger* existing = mTouchData.GetFingerByFirmwareIndex(f);
        if (existing != nullptr && existing->IsState(eDown) && record.isNewContact) {
            // A second landing in one report only keeps the contact going.
            record.isDetected = true;
            record.isContinuing = true;
            record.isNewContact = false;
            record.isReleased = false;
            UpdateFingerData(existing, record);
            continue;
        }
        // The new flag is cleared either way. A held contact that is not purely down is updated as
        // continuing, and an unknown firmware index goes on to creation below.
        if (record.isNewContact) {
            if (!record.isDetected || record.isReleased) {
                SensorDamage::Say(SensorDamage::EKind::kContactState);
            }
            record.isNewContact = false;
        } else {
            // A release and a detection together on a held contact contradict each other and are
            // reported.
            if (existing != nullptr && record.isReleased && record.isDetected) {
                SensorDamage::Say(SensorDamage::EKind::kContactState);
            }
            if (existing == nullptr) {
                // Whatever its flags, a record for an unknown contact starts one.
                record.isDetected = true;
                record.isReleased = false;
                record.isContinuing = false;
                record.isNewContact = false;
            }
        }
        if (UpdateFingerData(existing, record)) {
            continue;
        }
        // Only an unknown firmware index reaches this point. The new contact is filled as landed
        // and detected, whatever flags the record carries, and gets its ID from
        // ContactLifeCycle::NewID.
        Finger finger;
        finger.SetFirmwareIndex(f);
        finger.SetID(ContactLifeCycle::NewID(mTouchData, f, mNextFingerID));
        record.isNewContact = true;
        ContactLifeCycle::Fill(finger, record.position, SPoint(record.width, record.height), true, false, true);
        mTouchData.addFinger(finger);
    }
}
