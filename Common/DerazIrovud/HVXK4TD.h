#pragma once

#include "Common/Devices/HVX2FingerTD.h"
#include "Common/Devices/HVXContactDecoders.h"

#include <cstdint>
#include <string>
#include <vector>

// Multi-contact integrated sensors: up to five contacts a report, up to
// twenty a scan, ten followed. Frames go to the multi-touch API clients
// first, then through the absolute chain with the two-finger stages.
class CHVXK4TD : public CHVXCustomModeTD {
public:
    CHVXK4TD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I);
    ~CHVXK4TD() override;

    // The device's Init; any scan in progress is forgotten.
    void Init() override;
    uint32_t GetMaxNumOfFingers() override { return 10; }
    void Start() override;
    bool ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O) override;
    void ForgetContacts() override { mDecoder.ForgetContacts(); }
    double GetDurationForCurrentPacket() override { return 0.008; }

    const CHVXK4Decoder& Decoder() const { return mDecoder; }

protected:
    CHVXK4TD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I, bool demo_I);

private:
    CHVXK4Decoder mDecoder;
};

// The demonstration variant: longer contact records, every complete scan
// delivered, and the advanced-gesture stage.
class CHVXK4DemoTD : public CHVXK4TD {
public:
    CHVXK4DemoTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I);
    ~CHVXK4DemoTD() override;
};
