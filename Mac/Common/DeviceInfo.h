#pragma once

#include "Common/Foundation/VendorID.h"

#include <cstdint>
#include <string>

// The maker's own vendor id, as device records and matching name it.
constexpr uint16_t USB_VENDOR_ID_ORVEL = ORVEL_VENDOR_ID;

// One USB device, or one HID top-level collection of it. Usage and usage
// page are 0 for a bulk device.
struct DeviceInfo {
    uint32_t vendorID = 0;
    uint32_t productID = 0;
    uint32_t locationID = 0;
    uint32_t usage = 0;
    uint32_t usagePage = 0;

    // All five fields.
    bool operator==(const DeviceInfo&) const = default;
};

static_assert(sizeof(DeviceInfo) == 20);

// Records travel by value (vectors of them); two are equal when all five
// fields are.
inline bool DeviceInfoEqual(const DeviceInfo& a_I, const DeviceInfo& b_I)
{
    return a_I == b_I;
}

// "Vendor ID = %u; Product ID = %u; Location ID = %u; Primary Usage = %u
// Primary Usage Page = %u\n"
std::string DeviceInfoCopyDescription(const DeviceInfo& info_I);
