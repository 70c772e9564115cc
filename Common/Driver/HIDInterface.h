#pragma once

#include "Common/Driver/DeviceInterface.h"

#include <cstdint>

// A HID device interface; also switches the sensors that have a custom
// mode between reporting touch, standard HID, both or neither.
class CHIDInterface : public CDeviceInterface {
public:
    // Each sends the mode reports when the flag changes, and only then.
    void SetTouchEnableDisable(bool enable_I) override;
    void SetHidEnableDisable(bool enable_I) override;

    virtual uint16_t GetUsagePage() = 0;
    virtual uint8_t GetReportID() = 0;
    virtual uint16_t GetUsage() = 0;

    bool HidEnabled() const { return mHidEnabled; }
    bool TouchEnabled() const { return mTouchEnabled; }

    // Sends the mode reports of the sensor's product for the current flags.
    void SendConfigCommand();

private:
    bool mHidEnabled = true;
    bool mTouchEnabled = false;
};
