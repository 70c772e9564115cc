/*
 * Decodes the fixed 20-byte reports of two Tessel pad models into TouchData frames. CTesselDecoder
 * reads two contacts with a strength byte. CTesselPlusDecoder reads up to four contacts, either
 * from two flagged positions or from peak counts and two corner points. Each decoder has its own
 * CTesselSidebuttons, which turns the low nibble of byte 1 into side-button records. For each slot
 * a decoder keeps the previous state (mSlotStates) and an eUp copy of the last touching finger
 * (mLastFingers), so a contact steps from eDown to eDown | eHover and its lift can be sent after
 * it stops. ForgetContacts resets that per-slot memory, while the side-button state survives it.
 */
#include "Common/Devices/TesselDecoder.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/TouchEvents.h"

#include <algorithm>
#include <cmath>

namespace {

// One contact as CTesselPlusDecoder gathers it before building fingers; because the array there is
// value-initialized, any slot not assigned stays untouched.
struct SSlot {
    bool touching = false;
    SPoint position;
};

// 15-bit coordinates: the high byte's bits 0-6, then the low byte.
int32_t Coordinate(const std::vector<uint8_t>& report_I, size_t at_I)
{
    // Bit 7 of the high byte is left out because the decoders read it as the slot's touch flag.
    // Example: bytes 0x81, 0x23 give (0x01 << 8) | 0x23 = 291.
    return ((report_I[at_I] & 0x7F) << 8) | report_I[at_I + 1];
}

// The state a touching slot steps to; false (and eUp) for a state the
// cycle does not know.
bool StepTouching(uint32_t previous_I, Finger& finger_IO)
{
    // The first touching report after no contact or a lift gives eDown; every later touching
    // report gives eDown | eHover.
    if (previous_I == eNone || previous_I == eUp) {
        finger_IO.SetState(eDown);
        return true;
    }
    if (previous_I == eDown || previous_I == (eDown | eHover)) {
        finger_IO.SetState(eDown | eHover);
        return true;
    }
    ORV_ASSERT_MSG("Unknown finger status while processing touch data!");
    finger_IO.SetState(eUp);
    return false;
}

// ID and firmware index are both the slot number, so finger IDs run from 0 to kSlots - 1.
Finger NewSlotFinger(uint32_t slot_I, uint32_t state_I)
{
    Finger finger;
    finger.SetFirmwareIndex(slot_I);
    finger.SetID(slot_I);
    finger.SetState(state_I);
    return finger;
}

// A slot's touching position and pressure, filtered and raw alike. False
// when the slot does not touch (the finger is then eUp).
bool FillTouching(bool touching_I, const SPoint& position_I, int32_t pressure_I, uint32_t previous_I,
                  Finger& finger_IO)
{
    // A slot that does not touch keeps the position and pressure NewSlotFinger gave it.
    if (!touching_I) {
        finger_IO.SetState(eUp);
        return false;
    }
    finger_IO.SetPosition(position_I);
    finger_IO.RawData().SetPosition(position_I);
    finger_IO.SetPressure(pressure_I);
    finger_IO.RawData().SetPressure(pressure_I);
    return StepTouching(previous_I, finger_IO);
}

// Kept while a slot touches; when the slot stops touching, this eUp record carries the last
// touching position and pressure.
Finger AsLast(const Finger& finger_I)
{
    Finger last = finger_I;
    last.SetState(eUp);
    return last;
}

} // namespace

// mReported takes the raw bits even when nothing changed, so a held button still shows in
// Reported(). Only a bit that differs from mStates adds a record; for example, bits 0b0011 after
// 0b0001 add just button 1 as pressed.
void CTesselSidebuttons::Convert(uint8_t bits_I, TouchData& frame_IO)
{
    mReported = bits_I;
    for (uint32_t i = 0; i < mStates.size(); ++i) {
        const uint32_t pressed = (bits_I >> i) & 1u;
        if (pressed != mStates[i]) {
            frame_IO.addSidebutton(Sidebutton(i, pressed));
            mStates[i] = pressed;
        }
    }
}

uint32_t CTesselSidebuttons::Mask() const
{
    uint32_t mask = 0;
    for (uint32_t i = 0; i < mStates.size(); ++i) {
        if (mStates[i] == 1) {
            // The order is reversed: button 0 is bit 3, so buttons 0 and 1 down give 8 | 4 = 12.
            mask |= 1u << (3 - i);
        }
    }
    return mask;
}

// ---- Two contacts ---------------------------------------------------------------

CTesselDecoder::CTesselDecoder()
{
    mTouchData.reserve(kSlots, 4, 2);
}

bool CTesselDecoder::ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O)
{
    // Cleared first, so a report rejected below counts as saying no button is down.
    mSidebuttons.Unreported();
    if (report_I.size() != TesselReport::kSize) {
        return false;
    }
    mTouchData.clear();
    const uint8_t control = report_I[16];
    // The hold bit sets mSuppress even on a report discarded just below; the latch clears only
    // when a frame is sent with hold clear.
    const bool hold = (control & 0x04) != 0;
    if (hold) {
        mSuppress = true;
    }
    if ((control & 0x30) != 0) {
        // Discarded: the latch waits for the next frame that goes out.
        return false;
    }
    // Bit 0 of the control byte picks the nominal period: 0.016 s when clear, 0.024 s when set.
    mPacketDuration = (control & 0x01) == 0 ? TesselReport::kShortPeriod : TesselReport::kLongPeriod;
    mSidebuttons.Convert(report_I[1] & 0x0F, mTouchData);

    std::array<Finger, kSlots> now;
    std::array<bool, kSlots> touching{};
    for (uint32_t i = 0; i < kSlots; ++i) {
        // Slot 0's fields start at byte 2 and slot 1's at byte 11: strength, then x and y as
        // two-byte coordinates, where bit 7 of x's first byte is the touch flag.
        const size_t base = i == 0 ? 2 : 11;
        const uint8_t strength = report_I[base];
        // A flagged slot with strength 0 counts as not touching.
        const bool flagged = (report_I[base + 1] & 0x80) != 0 && strength != 0;
        const SPoint position(Coordinate(report_I, base + 1), Coordinate(report_I, base + 3));
        // Strength is scaled so that 100 gives 1024; for example, 50 gives 50 * 1024 / 100 = 512
        // under integer division.
        const int32_t pressure = strength * 1024 / 100;
        now[i] = NewSlotFinger(i, mSlotStates[i]);
        touching[i] = FillTouching(flagged, position, pressure, mSlotStates[i], now[i]);
    }
    // Slot order; a lift goes out once, at the last touching place.
    for (uint32_t i = 0; i < kSlots; ++i) {
        if (touching[i]) {
            mTouchData.addFinger(now[i]);
            mLastFingers[i] = AsLast(now[i]);
        } else if (mLastFingers[i].IsState(eUp)) {
            mTouchData.addFinger(mLastFingers[i]);
            mLastFingers[i].Clear();
        }
    }
    // Slot states advance even when the frame below is not sent, so a touch held through the hold
    // bit continues as eDown | eHover.
    for (uint32_t i = 0; i < kSlots; ++i) {
        mSlotStates[i] = now[i].State();
    }
    // While hold is set, only a side-button change makes a frame; frames with only fingers are
    // withheld.
    const bool send = mTouchData.numSidebuttons() != 0 || (mTouchData.numFingers() != 0 && !hold);
    if (!send) {
        return false;
    }
    // The first frame sent after a hold ends carries updateCachedPositions.
    if (!hold && mSuppress) {
        mTouchData.addEvent<TouchEvents::updateCachedPositions>();
        mSuppress = false;
    }
    frame_O = mTouchData;
    return true;
}

void CTesselDecoder::ForgetContacts()
{
    for (Finger& last : mLastFingers) {
        last.Clear();
    }
    mSlotStates.fill(0);
}

// ---- Four contacts ----------------------------------------------------------------

CTesselPlusDecoder::CTesselPlusDecoder()
{
    mTouchData.reserve(kSlots, 4, 2);
}

void CTesselPlusDecoder::ForgetContacts()
{
    for (Finger& last : mLastFingers) {
        last.Clear();
    }
    mSlotStates.fill(0);
    // Also empties mTouchData, whose adjusted finger count is the previous count that the next
    // report compares against.
    mTouchData.clear();
    mLastFingerCount = 0;
    mCountChangeLatch = false;
}

uint8_t CTesselPlusDecoder::CalculateNumberOfFingersFromPeakCount(uint8_t a_I, uint8_t b_I)
{
    // Two peak counts of 2 each are read as three contacts; otherwise the larger count wins, so
    // (1, 3) gives 3 and (0, 0) gives 0.
    if (a_I == 2 && b_I == 2) {
        return 3;
    }
    return std::max(a_I, b_I);
}

bool CTesselPlusDecoder::ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O)
{
    mSidebuttons.Unreported();
    if (report_I.size() != TesselReport::kSize) {
        return false;
    }
    std::array<SSlot, kSlots> slots{};
    // Slot 0 reads bytes 3-6 and slot 1 reads bytes 11-14; bit 7 of each x high byte is the touch
    // flag.
    slots[0] = {(report_I[3] & 0x80) != 0, SPoint(Coordinate(report_I, 3), Coordinate(report_I, 5))};
    slots[1] = {(report_I[11] & 0x80) != 0, SPoint(Coordinate(report_I, 11), Coordinate(report_I, 13))};
    uint8_t count = 0;
    if (slots[0].touching || slots[1].touching) {
        // Flagged positions take priority: the count is then 1 or 2, and slots 2 and 3 stay
        // untouched.
        count = static_cast<uint8_t>(slots[0].touching + slots[1].touching);
    } else {
        // Without flags, the high and low nibbles of byte 15 give the contact count; a count of 0
        // leaves every slot untouched.
        count = CalculateNumberOfFingersFromPeakCount(report_I[15] >> 4, report_I[15] & 0x0F);
        if (count >= 1) {
            const SPoint p1(report_I[16], report_I[17]);
            const SPoint p2(report_I[18], report_I[19]);
            const double mx = (p1.x + p2.x) / 2.0;
            const double my = (p1.y + p2.y) / 2.0;
            const SPoint middle(static_cast<int32_t>(20.0 * mx), static_cast<int32_t>(20.0 * my));
            // Corner bytes are scaled by 20. Example with p1 (10, 20), p2 (30, 40) and count 3:
            // slot 0 at (200, 400), slot 1 at the middle (400, 600), slot 2 at (600, 800), and
            // slot 3 untouched.
            slots[0] = {true, SPoint(20 * p1.x, 20 * p1.y)};
            for (uint32_t i = 1; i < kSlots; ++i) {
                slots[i] = {count > i, middle};
            }
            // The last counted slot, capped at slot 3, takes p2; with count 1 that is slot 0, so
            // p2 replaces p1.
            slots[std::min<uint32_t>(count - 1u, 3u)].position = SPoint(20 * p2.x, 20 * p2.y);
        }
    }

    // Read before the clear: this is the count of whatever frame the previous call left in
    // mTouchData.
    const uint32_t previousCount = mTouchData.adjustedFingerCount();
    mTouchData.clear();
    // Bit 5 of byte 2 drops the report before mLastFingerCount moves and before the buttons are
    // read; the latch forces updateCachedPositions on the next frame built.
    if ((report_I[2] & 0x20) != 0) {
        mCountChangeLatch = true;
        return false;
    }
    const uint8_t old = mLastFingerCount;
    mLastFingerCount = count;
    // mLastFingerCount is already updated, so only the first report at the lower count is dropped.
    if ((old == 3 || old == 4) && (count == 1 || count == 2)) {
        // The report where three or four contacts fall to one or two.
        mCountChangeLatch = true;
        return false;
    }
    if (count != previousCount || mCountChangeLatch) {
        mTouchData.addEvent<TouchEvents::updateCachedPositions>();
        mCountChangeLatch = false;
    }
    // Bit 6 of byte 2 picks the period for this model.
    mPacketDuration = (report_I[2] & 0x40) == 0 ? TesselReport::kShortPeriod : TesselReport::kLongPeriod;
    mSidebuttons.Convert(report_I[1] & 0x0F, mTouchData);

    for (uint32_t i = 0; i < kSlots; ++i) {
        Finger finger = NewSlotFinger(i, mSlotStates[i]);
        // Every contact gets a fixed pressure of 1024, since this report carries no strength.
        if (FillTouching(slots[i].touching, slots[i].position, 1024, mSlotStates[i], finger)) {
            mTouchData.addFinger(finger);
            mLastFingers[i] = AsLast(finger);
        } else if (mLastFingers[i].IsState(eUp)) {
            // The lift goes out as the fresh record, at (0, 0) without pressure.
            mTouchData.addFinger(finger);
            mLastFingers[i].Clear();
        }
        mSlotStates[i] = finger.State();
    }
    // An updateCachedPositions event on its own does not make a frame.
    if (mTouchData.numSidebuttons() == 0 && mTouchData.numFingers() == 0) {
        return false;
    }
    frame_O = mTouchData;
    return true;
}
