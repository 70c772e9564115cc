#pragma once

#include <cstdint>

// Outcome of every operation, 16 bits; shared with every message-port peer.
constexpr uint16_t ORVSTATUS_SUCCESS = 0x0000;
constexpr uint16_t ORVSTATUS_FAILURE = 0xFFFF;
constexpr uint16_t ORVSTATUS_MEMORY_NULL_PTR = 0x0103;
