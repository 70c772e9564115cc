#pragma once

#include "Common/Devices/AbsoluteTD.h"
#include "Common/Foundation/NotificationIDs.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Decoding of the single-touch sensors built into a display, apart from any
// device so that it can be driven byte by byte.
namespace HVXSingleTouch {

// One contact as a report gives it.
struct SSample {
    bool touching = false;
    SPoint position;
    int32_t pressure = CAbsoluteTD::kNoPressureReading;
};

// The serial sensor's packet: a header byte (top bits 10, bit 0 touching)
// and six data bytes, x and y as two 7-bit halves each.
constexpr size_t kSerialPacketSize = 7;
using SerialPacket = std::array<uint8_t, kSerialPacketSize>;
// Bytes a report may pull from the line after its own: a line full of noise
// must not hold the thread that reads it.
constexpr size_t kSerialReadBound = 64;

constexpr bool IsSerialHeader(uint8_t byte_I)
{
    return (byte_I & 0xC0) == 0x80;
}

// Finds the first complete packet, starting in the report and reading on
// with read_I(count) (at most count further bytes, none when the line has
// nothing) while it is incomplete. Bytes before a header are skipped, a
// header restarts the packet and what follows a complete packet is dropped.
// Nothing when the line runs dry or the bound is spent first.
template <class Read>
std::optional<SerialPacket> FrameSerialPacket(const std::vector<uint8_t>& report_I, Read&& read_I)
{
    if (report_I.empty()) {
        return std::nullopt;
    }
    SerialPacket packet{};
    size_t length = 0;
    auto scan = [&packet, &length](const uint8_t* bytes_I, size_t count_I) {
        for (size_t i = 0; i < count_I; ++i) {
            const uint8_t byte = bytes_I[i];
            if (IsSerialHeader(byte)) {
                packet[0] = byte;
                length = 1;
            } else if (length > 0) {
                packet[length++] = byte;
                if (length == kSerialPacketSize) {
                    return true;
                }
            }
        }
        return false;
    };
    if (scan(report_I.data(), report_I.size())) {
        return packet;
    }
    size_t budget = kSerialReadBound;
    while (budget > 0) {
        const size_t wanted = std::min(length == 0 ? size_t{1} : kSerialPacketSize - length, budget);
        const std::vector<uint8_t> more = read_I(static_cast<unsigned short>(wanted));
        if (more.empty()) {
            return std::nullopt;
        }
        // A line that gives more than it was asked for is taken at its word
        // only as far as the request.
        const size_t taken = std::min(more.size(), wanted);
        budget -= taken;
        if (scan(more.data(), taken)) {
            return packet;
        }
    }
    return std::nullopt;
}

SSample DecodeSerialPacket(const SerialPacket& packet_I);

// A resistive or capacitive report: byte 1 bit 0 touching, x and y as
// little-endian words at 2 and 4; capacitive adds the pressure reading at 6.
// Nothing for a report too short.
std::optional<SSample> DecodeResistive(const std::vector<uint8_t>& report_I, SENSOR_ID_ sid_I);
std::optional<SSample> DecodeCapacitive(const std::vector<uint8_t>& report_I, uint32_t zMax_I);
// The USB sensor's report: byte 1 the contact code, then x and y. Nothing
// for a report too short; touching is left false (the code decides).
std::optional<SSample> DecodeUSB(const std::vector<uint8_t>& report_I, uint8_t& code_O);

// The resistive sensors that send each coordinate as two 7-bit bytes.
bool HasSevenBitWords(SENSOR_ID_ sid_I);
// Low byte the upper seven bits, high byte the lower seven.
uint16_t RepackSevenBitWord(uint16_t word_I);
// z scaled to 0..1024 by the interface's maximum; 1024 without one.
int32_t CapacitivePressure(uint16_t z_I, uint32_t zMax_I);

// The state of the one contact after a report, from its previous state.
uint32_t SerialState(bool touching_I, uint32_t previous_I);
// Resistive and capacitive panels: a panel that keeps reporting no contact
// alternates between up and no state.
uint32_t PanelState(bool touching_I, uint32_t previous_I);
uint32_t ContactCodeState(uint8_t code_I, uint32_t previous_I);

} // namespace HVXSingleTouch

// What the four single-touch models share: the one contact, rewritten in
// place by every report, and the display they follow.
class CHVXSingleTouchTD : public CAbsoluteTD {
public:
    ~CHVXSingleTouchTD() override;

    double GetDurationForCurrentPacket() override { return kPacketDuration; }

    // Runs the device's own display handling, then notes the display's
    // orientation; a change calls DisplayOrientationChanged.
    uint16_t HandleDisplayID(COrvGeneric* displayId_I);

    uint32_t PreviousState() const { return mPrevState; }
    // The contact is read as untouched before.
    void ForgetContacts() override { mPrevState = eNone; }
    uint32_t DisplayOrientation() const { return mDisplayOrientation; }

    static constexpr double kPacketDuration = 0.013;

protected:
    CHVXSingleTouchTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I);

    // Stores the contact and its state; true with the contact, or true with
    // no contact when the state is none.
    bool Emit(uint32_t state_I, const HVXSingleTouch::SSample& sample_I, TouchData& frame_O);
    // "DisplayID" goes to HandleDisplayID instead of the device's handler.
    void FollowDisplayOrientation();
    virtual void DisplayOrientationChanged() {}
    // Bus subscriptions the model leaves again when it goes.
    void SubscribeToBus(ENotificationID id_I, OrvCallback callback_I);

private:
    uint32_t mPrevState = eNone;
    uint32_t mDisplayOrientation = 0;
    bool mFollowingDisplay = false;
    std::vector<ENotificationID> mBusSubscriptions;
};

// A resistive panel; it reports in the custom mode, which it is switched to
// at start and at wake-up, and back to HID mode when the driver quits.
class CHVXResistiveTD : public CHVXSingleTouchTD {
public:
    CHVXResistiveTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I);
    ~CHVXResistiveTD() override;
    void Start() override;
    bool ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O) override;
};

// A capacitive panel that measures pressure.
class CHVXCapacitiveTD : public CHVXSingleTouchTD {
public:
    CHVXCapacitiveTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I);
    ~CHVXCapacitiveTD() override;
    void Start() override;
    bool ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O) override;
};

// A capacitive panel behind a serial line: a report is the bytes at hand,
// the rest of a packet is read from the line. The sensor is reset when the
// display turns or the displays change.
class CHVXTactrixSerialTD : public CHVXSingleTouchTD {
public:
    CHVXTactrixSerialTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I);
    ~CHVXTactrixSerialTD() override;
    void Start() override;
    bool ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O) override;
    // "0", "&", "1", one write each.
    bool ResetSensor();

protected:
    void DisplayOrientationChanged() override { ResetSensor(); }
};

// The same panel on USB, in the custom mode from start.
class CHVXTactrixUSBTD : public CHVXSingleTouchTD {
public:
    CHVXTactrixUSBTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I);
    ~CHVXTactrixUSBTD() override;
    void Start() override;
    bool ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O) override;
};
