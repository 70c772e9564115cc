#pragma once

#include <cstdint>
#include <string>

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

// "Vendor ID = %u; Product ID = %u; Location ID = %u; Primary Usage = %u
// Primary Usage Page = %u\n"
std::string DeviceInfoCopyDescription(const DeviceInfo& info_I);
