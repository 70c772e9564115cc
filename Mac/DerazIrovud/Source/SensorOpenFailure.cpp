#include "Mac/DerazIrovud/Source/SensorOpenFailure.h"

#include "Common/Foundation/OrvNotice.h"

#include <cstdio>

namespace SensorOpenFailure {

void Say(const DeviceInfo& info_I, const std::string& reason_I)
{
    // Maker and product, and the USB location that tells two of one
    // product apart: the sensor as a person finds it.
    char sensor[64];
    std::snprintf(sensor, sizeof sensor, "%04X:%04X at USB location %08X",
                  static_cast<unsigned>(info_I.vendorID & 0xFFFF), static_cast<unsigned>(info_I.productID & 0xFFFF),
                  static_cast<unsigned>(info_I.locationID));
    OrvNotice::Once(std::string("The touch sensor ") + sensor + " is not opened: " + reason_I + ".",
                    plat::LogLevel::Error);
}

std::string Result(uint32_t result_I)
{
    char text[24];
    std::snprintf(text, sizeof text, "error 0x%08X", static_cast<unsigned>(result_I));
    return text;
}

}
