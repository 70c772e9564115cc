#pragma once

#include "Common/Foundation/Geometry.h"
#include "Common/Foundation/SensorTable.h"
#include "Common/Foundation/TouchData.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

// One contact record of a decoded report.
struct QUARRIN_CHUNKED_FINGER_REPORT {
    uint8_t messageID = 0; // firmware index + 2
    bool isDetected = false;
    bool isNewContact = false;
    bool isReleased = false;
    bool isContinuing = false;
    bool flagBit2 = false;
    uint8_t extra = 0;
    int32_t width = 0;
    int32_t height = 0;
    SPoint position;
};

struct QUARRIN_CHUNKED_INPUT_REPORT {
    uint8_t reportID = 0;
    bool hasSidebuttons = false;
    uint8_t sidebuttonBits = 0;
    std::vector<QUARRIN_CHUNKED_FINGER_REPORT> fingers;

    void Clear()
    {
        reportID = 0;
        hasSidebuttons = false;
        sidebuttonBits = 0;
        fingers.clear();
    }
};

// Turns the reports of the Quarrin sensor family into frames: the 64-byte
// chunked report and the canned report that injects test contacts and pen
// notices. It keeps the frame the reports build up across reports; the
// model owns it and hands it what the device knows of the sensor.
class CQuarrinDecoder {
public:
    static constexpr size_t kReportSize = 64;
    static constexpr size_t kChunkSize = 8;
    static constexpr uint16_t kCannedSignature = 0x4242;
    static constexpr uint16_t kCannedPenOut = 0xFEE0;
    static constexpr uint16_t kCannedPenIn = 0xFEE1;
    static constexpr uint16_t kCannedPenPoint = 0xFEEF;

    // What the decoder needs of its device beyond the sensor's geometry.
    struct SHooks {
        std::function<void(bool inRange)> penInRange;
        std::function<void(const SPoint& point)> penPoint;
        // 0xFFFF (or no hook) is no device: nothing is relayed.
        std::function<uint16_t()> deviceId;
        // Side-button bits of the pen-relayed sensors, sent on change.
        std::function<void(uint8_t bits)> relaySidebuttons;
    };

    // Geometry as the sensor table gives it: logical extents, physical
    // extents in 1/100 mm and the cell pitch.
    CQuarrinDecoder(SENSOR_ID_ sid_I, const SPoint& logical_I, const SPoint& physical_I, const SPoint& pitch_I,
                    SHooks hooks_I = {});

    // True when the report made a frame, copied into frame_O; otherwise
    // frame_O is left as it came.
    bool ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O);

    // The decoded form alone (no frame is touched, but a presence chunk
    // reads the contacts on the sensor).
    void ChunkInputReport(const std::vector<uint8_t>& report_I, QUARRIN_CHUNKED_INPUT_REPORT& out_O) const;
    void ChunkCannedInputReport(const std::vector<uint8_t>& report_I, QUARRIN_CHUNKED_INPUT_REPORT& out_O);

    // The contacts go, the side buttons stay (see ContactLifeCycle::Forget).
    void ForgetContacts();

    // Bit (3 - i) set for each side button i held down.
    uint32_t SidebuttonMask() const;
    // Bit i set for each side button i the last report said is down (none
    // for a report without the buttons' chunk).
    uint64_t SidebuttonsDownInLastReport() const;
    const TouchData& Frame() const { return mTouchData; }
    uint32_t NextFingerID() const { return mNextFingerID; }

    static bool IsPerAxisSize(uint16_t product_I);
    static bool IsPenRelayed(uint16_t product_I);

private:
    void ConvertSidebuttonData(const QUARRIN_CHUNKED_INPUT_REPORT& report_I);
    void ConvertFingerData(QUARRIN_CHUNKED_INPUT_REPORT& report_I);
    // Writes the record into the contact; false for none (null).
    bool UpdateFingerData(Finger* finger_IO, const QUARRIN_CHUNKED_FINGER_REPORT& record_I);
    void AddPresenceRecords(uint16_t mask_I, QUARRIN_CHUNKED_INPUT_REPORT& out_O) const;
    void SizeOfContact(uint8_t wc_I, uint8_t hc_I, QUARRIN_CHUNKED_FINGER_REPORT& record_IO) const;
    // The contact's size as the sensor geometry turns its cell counts into
    // counts; SizeOfContact reads it from the tables made of it.
    void ComputeSize(uint8_t wc_I, uint8_t hc_I, QUARRIN_CHUNKED_FINGER_REPORT& record_IO) const;

    uint16_t mProduct = 0;
    bool mOwnVendor = false;
    SPoint mLogical;
    SPoint mPhysical;
    SPoint mPitch;
    SHooks mHooks;
    // Sizes by cell count, made once for the sensor's geometry: widths by
    // the width count, heights by the height count where the sensor gives
    // one per axis and by the width count where it does not.
    bool mPerAxisSize = false;
    // Positions are scaled from 12 bits to the logical extents (all but a
    // few products), by multipliers made once for the extents.
    bool mRescale = false;
    int64_t mRescaleX = 0;
    int64_t mRescaleY = 0;
    std::array<int32_t, 256> mWidthByCells{};
    std::array<int32_t, 256> mHeightByCells{};

    TouchData mTouchData;
    // Contacts on the sensor in mTouchData (not up), as the last report left it.
    uint32_t mCountOnSensor = 0;
    QUARRIN_CHUNKED_INPUT_REPORT mDecoded;
    std::array<uint32_t, 4> mSidebuttonStates{};
    uint8_t mLastSidebuttonBits = 0;
    uint32_t mNextFingerID = 0;
};
