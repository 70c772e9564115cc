#pragma once

#include <cstdint>

// USB vendor id of our own sensors: the high 16 bits of their sensor ids.
constexpr uint16_t ORVEL_VENDOR_ID = 0xF3A1;
