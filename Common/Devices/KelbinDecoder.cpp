/*
 * Decodes one sensor report at a time into a TouchData frame. ConvertToTouchData checks the
 * header, then ChunkInputReport turns the slot bitmask in byte 9 into per-slot records by
 * comparing it with the previous report's mask. ConvertFingerData matches those records to fingers
 * by firmware index, and ContactLifeCycle emits the frame. mPrevFingerMask, mNextFingerID and
 * mCountOnSensor carry state from one report to the next; ForgetContacts clears all three.
 */
#include "Common/Devices/KelbinDecoder.h"

#include "Common/Devices/ContactLifeCycle.h"
#include "Common/Devices/SensorDamage.h"
#include "Common/Devices/SensorFamilies.h"
#include "Common/Foundation/OrvAssert.h"

namespace {

// The mask has five bits, but only the lowest four slots are turned into records.
constexpr uint32_t kSlotsWithCoordinates = 4;

} // namespace

// A result of 0 marks the sensor as unsupported, which the constructor asserts against.
uint32_t CKelbinDecoder::MessageSizeFor(SENSOR_ID_ sid_I)
{
    uint16_t product = 0;
    if (!SensorFamilies::OwnProduct(sid_I, product)) {
        return 0;
    }
    if (product == 0x319) {
        return 32;
    }
    if (product == 0x318) {
        return 64;
    }
    return 0;
}

CKelbinDecoder::CKelbinDecoder(SENSOR_ID_ sid_I) : mMessageSize(MessageSizeFor(sid_I))
{
    ORV_ASSERT_TEXT(mMessageSize != 0, "IS_KELBIN(sensorID_I)");
    mDecoded.fingers.reserve(kSlotsWithCoordinates);
    mTouchData.reserve(kSlotsWithCoordinates, 0, 2);
}

bool CKelbinDecoder::ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O)
{
    // Too short to hold the fields read below: dropped whole.
    if (report_I.size() < kMinReportSize) {
        return false;
    }
    // A report is decoded only if it carries the expected ID and has the valid flag set.
    if (report_I[0] != kReportID || (report_I[1] & kValidFlag) == 0) {
        return false;
    }
    ChunkInputReport(report_I, mDecoded);
    // The list is empty when no slot is set or released, or when too many contacts were flagged.
    if (mDecoded.fingers.empty()) {
        return false;
    }
    // Counted as the last report left the frame, which nothing changed since.
    const uint32_t before = mCountOnSensor;
    mTouchData.removeAllSidebuttons();
    mTouchData.removeAllEvents();
    ConvertFingerData(mDecoded);
    return ContactLifeCycle::Emit(mTouchData, before, frame_O, mCountOnSensor);
}

void CKelbinDecoder::ForgetContacts()
{
    ContactLifeCycle::Forget(mTouchData, mCountOnSensor);
    mNextFingerID = 0;
    mPrevFingerMask = 0;
}

void CKelbinDecoder::ChunkInputReport(const std::vector<uint8_t>& report_I, KELBIN_CHUNKED_INPUT_REPORT& out_O)
{
    out_O.reportID = 0;
    out_O.fingers.clear();
    if (report_I.size() < kMinReportSize) {
        return;
    }
    out_O.reportID = report_I[0];
    // A length mismatch is reported, but the report is still decoded.
    if (report_I.size() != mMessageSize) {
        SensorDamage::Say(SensorDamage::EKind::kOtherLength);
    }
    // Returning here leaves mPrevFingerMask unchanged, so the next report is compared with the
    // last accepted mask.
    if ((report_I[9] & kMoreThanFiveFingers) != 0) {
        SensorDamage::Say(SensorDamage::EKind::kTooManyContacts);
        return;
    }
    const uint8_t mask = report_I[9] & 0x1F;
    for (uint32_t j = 0; j < kSlotsWithCoordinates; ++j) {
        const uint8_t bit = static_cast<uint8_t>(1u << j);
        KELBIN_CHUNKED_FINGER_REPORT record;
        record.fingerID = static_cast<uint8_t>(j);
        if ((mask & bit) != 0) {
            // Each slot takes 3 bytes from byte 10 on and packs two 12-bit coordinates. For
            // example, bytes 0x34, 0x12, 0xAB give X = 0x234 and Y = 0xAB1.
            const uint8_t* field = report_I.data() + 10 + 3 * j;
            record.isDetected = true;
            // A detected slot counts as new only if its bit was clear in the previous mask.
            record.isNewContact = (mPrevFingerMask & bit) == 0;
            record.position = SPoint(field[0] | ((field[1] & 0x0F) << 8), (field[1] >> 4) | (field[2] << 4));
        } else if ((mPrevFingerMask & bit) != 0) {
            record.isReleased = true;
        } else {
            continue;
        }
        out_O.fingers.push_back(record);
    }
    mPrevFingerMask = mask;
}

void CKelbinDecoder::ConvertFingerData(KELBIN_CHUNKED_INPUT_REPORT& report_I)
{
    ContactLifeCycle::Age(mTouchData);
    // Once aging leaves no fingers, IDs are numbered from zero again.
    if (mTouchData.numFingers() == 0) {
        mNextFingerID = 0;
    }
    const SPoint size(kContactSize, kContactSize);
    for (size_t position = 0; position < report_I.fingers.size(); ++position) {
        KELBIN_CHUNKED_FINGER_REPORT& record = report_I.fingers[position];
        if (record.fingerID >= kSlotsWithCoordinates) {
            continue;
        }
        const uint32_t f = record.fingerID;
        Finger* existing = mTouchData.GetFingerByFirmwareIndex(f);
        // A slot that is already down but reported as new is refilled in place, so it is not added
        // a second time.
        if (existing != nullptr && existing->IsState(eDown) && record.isNewContact) {
            ContactLifeCycle::Fill(*existing, record.position, size, false, false, true);
            continue;
        }
        if (existing == nullptr && !record.isNewContact) {
            // A record for an unknown contact starts one, whatever its flags.
            record.isDetected = true;
            record.isReleased = false;
            record.isContinuing = false;
        }
        if (existing != nullptr) {
            if (!ContactLifeCycle::Fill(*existing, record.position, size, false, record.isReleased,
                                        record.isDetected)) {
                ORV_ASSERT_MSG("CKelbinTD: WTF report flags?");
            }
            continue;
        }
        Finger finger;
        finger.SetFirmwareIndex(f);
        finger.SetID(ContactLifeCycle::NewID(mTouchData, static_cast<uint32_t>(position), mNextFingerID));
        ContactLifeCycle::Fill(finger, record.position, size, true, false, true);
        mTouchData.addFinger(finger);
    }
}
