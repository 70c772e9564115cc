#pragma once

#include "Mac/Common/DeviceInfo.h"

#include <cstdint>
#include <string>

// A touch sensor the driver cannot open is the sensor's or the system's
// matter, not the driver's fault: said once for each sensor and reason, as
// an error (so it reaches standard error when no system log does), never
// as an assertion.
namespace SensorOpenFailure {

// "The touch sensor F3A1:00DE at USB location 14200000 is not opened: ..."
void Say(const DeviceInfo& info_I, const std::string& reason_I);

// A system result as the reasons quote it ("error 0xE00002BC").
std::string Result(uint32_t result_I);

}
