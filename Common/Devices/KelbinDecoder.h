#pragma once

#include "Common/Foundation/Geometry.h"
#include "Common/Foundation/SensorTable.h"
#include "Common/Foundation/TouchData.h"

#include <cstdint>
#include <vector>

struct KELBIN_CHUNKED_FINGER_REPORT {
    uint8_t fingerID = 0; // slot 0-3
    bool isDetected = false;
    bool isNewContact = false;
    bool isReleased = false;
    bool isContinuing = false;
    SPoint position;
};

struct KELBIN_CHUNKED_INPUT_REPORT {
    uint8_t reportID = 0;
    std::vector<KELBIN_CHUNKED_FINGER_REPORT> fingers;
};

// Turns the fixed-layout reports of the five-contact Kelbin pads into
// frames. Contacts are told apart by presence bits alone, so the decoder
// remembers the previous report's bits.
class CKelbinDecoder {
public:
    static constexpr uint8_t kReportID = 0x10;
    static constexpr uint8_t kValidFlag = 0x02;
    static constexpr uint8_t kMoreThanFiveFingers = 0x20;
    // Bytes 0, 1, 9 and the four coordinate fields up to byte 21.
    static constexpr size_t kMinReportSize = 22;
    static constexpr int32_t kContactSize = 105;

    // The report length of the product: 32 for 0x319, 64 for 0x318, else 0.
    static uint32_t MessageSizeFor(SENSOR_ID_ sid_I);

    explicit CKelbinDecoder(SENSOR_ID_ sid_I);

    // True when the report made a frame, copied into frame_O.
    bool ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O);
    void ChunkInputReport(const std::vector<uint8_t>& report_I, KELBIN_CHUNKED_INPUT_REPORT& out_O);

    // See ContactLifeCycle::Forget.
    void ForgetContacts();

    const TouchData& Frame() const { return mTouchData; }
    uint32_t MessageSize() const { return mMessageSize; }

private:
    void ConvertFingerData(KELBIN_CHUNKED_INPUT_REPORT& report_I);

    uint32_t mMessageSize = 0;
    TouchData mTouchData;
    // Contacts on the sensor in mTouchData (not up), as the last report left it.
    uint32_t mCountOnSensor = 0;
    KELBIN_CHUNKED_INPUT_REPORT mDecoded;
    uint32_t mNextFingerID = 0;
    uint8_t mPrevFingerMask = 0;
};
