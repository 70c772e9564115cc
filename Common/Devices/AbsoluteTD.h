#pragma once

#include "Common/Devices/TouchDevice.h"

#include <cstdint>
#include <span>
#include <string>

// Base of the touch sensors built into a display: their contacts land where
// the finger is on that display instead of moving a cursor. It marks the
// device "Absolute" and builds the absolute chain (gate, region, arbitration,
// grid correction, click helpers, calibration, display mapping, sound,
// publisher); a model brings the decoder and inserts its own stages by the
// identifiers of these.
class CAbsoluteTD : public CTouchDevice {
public:
    CAbsoluteTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I);
    // The chain goes first, with every stage in it, then the device.
    ~CAbsoluteTD() override;

    // The contact state after a report, from whether the contact touches and
    // its state after the previous report: a new contact is down, a
    // continuing one down and hovering, a lifted one up once, then nothing.
    static uint32_t GenerateState(bool touching_I, uint32_t previous_I);

    // "Absolute", kept for the run: every display-integrated model has it.
    static std::span<const SSetting> OwnSettings();
    std::span<const SSetting> ModelSettings() const override { return OwnSettings(); }

    // Pressure of a contact on a sensor that measures none.
    static constexpr uint16_t kNoPressureReading = 1024;

private:
    void BuildChain();
};
