#pragma once

#include "Common/Foundation/Geometry.h"
#include "Common/Foundation/TouchData.h"

#include <array>
#include <cstdint>
#include <vector>

// The two Tessel pads send one fixed 20-byte report; each slot of it is a
// contact. A lifted slot is reported once, then forgotten.
namespace TesselReport {
constexpr size_t kSize = 20;
constexpr double kShortPeriod = 0.016;
constexpr double kLongPeriod = 0.024;
} // namespace TesselReport

// Four side buttons in byte 1, bits 0-3; records only on change.
class CTesselSidebuttons {
public:
    void Convert(uint8_t bits_I, TouchData& frame_IO);
    // Bit (3 - i) set for each side button i held down.
    uint32_t Mask() const;
    // Bit i set for each side button i the last report said is down.
    uint64_t Reported() const { return mReported; }
    // A report that says nothing of the buttons.
    void Unreported() { mReported = 0; }

private:
    std::array<uint32_t, 4> mStates{};
    uint64_t mReported = 0;
};

// Two contacts, contact strength, a hold bit and a discard bit.
class CTesselDecoder {
public:
    static constexpr uint32_t kSlots = 2;

    CTesselDecoder();
    // True when the report made a frame, copied into frame_O.
    bool ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O);

    // Every slot is read as untouched before; the side buttons stay.
    void ForgetContacts();

    double PacketDuration() const { return mPacketDuration; }
    uint32_t SidebuttonMask() const { return mSidebuttons.Mask(); }
    uint64_t SidebuttonsDownInLastReport() const { return mSidebuttons.Reported(); }
    bool SuppressLatch() const { return mSuppress; }

private:
    TouchData mTouchData;
    CTesselSidebuttons mSidebuttons;
    std::array<Finger, kSlots> mLastFingers;
    std::array<uint32_t, kSlots> mSlotStates{};
    double mPacketDuration = 0.0;
    bool mSuppress = false;
};

// Four contacts: two reported positions, or a contact count from peak
// counts and two corner points that the contacts are placed between.
class CTesselPlusDecoder {
public:
    static constexpr uint32_t kSlots = 4;

    CTesselPlusDecoder();
    bool ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O);
    // Every slot and the contact count are read as untouched before.
    void ForgetContacts();

    double PacketDuration() const { return mPacketDuration; }
    uint32_t SidebuttonMask() const { return mSidebuttons.Mask(); }
    uint64_t SidebuttonsDownInLastReport() const { return mSidebuttons.Reported(); }
    static uint8_t CalculateNumberOfFingersFromPeakCount(uint8_t a_I, uint8_t b_I);

private:
    TouchData mTouchData;
    CTesselSidebuttons mSidebuttons;
    std::array<Finger, kSlots> mLastFingers;
    std::array<uint32_t, kSlots> mSlotStates{};
    double mPacketDuration = 0.0;
    uint8_t mLastFingerCount = 0;
    bool mCountChangeLatch = false;
};
