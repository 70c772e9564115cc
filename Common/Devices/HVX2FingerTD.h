#pragma once

#include "Common/Devices/AbsoluteTD.h"
#include "Common/Devices/HVXContactDecoders.h"

#include <cstdint>
#include <string>
#include <vector>

// An integrated sensor that reports in its custom mode: switched to it at
// start and at every wake-up, back to HID mode when the driver quits. The
// bus subscriptions go with the device.
class CHVXCustomModeTD : public CAbsoluteTD {
public:
    ~CHVXCustomModeTD() override;
    bool IsMTCapable() override { return true; }

protected:
    CHVXCustomModeTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I);
    // The device's start, the custom mode, then the wake-up and driver-quit
    // subscriptions.
    void StartInCustomMode();
    // The click and gesture stages behind the grid correction, the click
    // stage first.
    void InsertTwoFingerStages();

private:
    bool mOnBus = false;
};

// Two contacts in a fixed 14-byte report, with the two-finger click and
// gesture stages and a sensitivity stage behind the arbitration.
class CHVX2FingerTD : public CHVXCustomModeTD {
public:
    CHVX2FingerTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I);
    // Leaves the sensor in HID mode.
    ~CHVX2FingerTD() override;

    uint32_t GetMaxNumOfFingers() override { return 2; }
    void Start() override;
    bool ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O) override;
    void ForgetContacts() override { mDecoder.ForgetContacts(); }
    double GetDurationForCurrentPacket() override { return 0.010; }

private:
    CHVX2FingerDecoder mDecoder{false};
};

// The same two contacts behind a serial link.
class CHVXSerial2FingerTD : public CHVXCustomModeTD {
public:
    CHVXSerial2FingerTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I);
    ~CHVXSerial2FingerTD() override;

    uint32_t GetMaxNumOfFingers() override { return 2; }
    void Start() override;
    bool ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O) override;
    void ForgetContacts() override { mDecoder.ForgetContacts(); }
    double GetDurationForCurrentPacket() override { return 0.010; }

    CHVXSerial2FingerDecoder& Decoder() { return mDecoder; }

private:
    CHVXSerial2FingerDecoder mDecoder;
};

// Two contacts and up to three synthetic fingers, for the advanced-gesture
// stage in front of the click and gesture stages.
class CHVX2FingerPlusTD : public CHVXCustomModeTD {
public:
    CHVX2FingerPlusTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I);
    ~CHVX2FingerPlusTD() override;

    uint32_t GetMaxNumOfFingers() override { return 5; }
    void Start() override;
    bool ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O) override;
    void ForgetContacts() override { mDecoder.ForgetContacts(); }
    double GetDurationForCurrentPacket() override { return 0.008; }

private:
    CHVX2FingerDecoder mDecoder{true};
};
