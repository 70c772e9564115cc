#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The legacy request form on a driver's message port (message id 0). Every
// field is in the receiver's byte order; a sender learns that order with the
// byte-order query first.

// One key as a transit record carries it: a number reference, never text.
struct TRANSIT_OBJECT_KEY {
    uint32_t addressingMode;
    uint16_t identifier;
    uint16_t unused;
    uint32_t reference;
};
static_assert(sizeof(TRANSIT_OBJECT_KEY) == 12);

constexpr int kTransitRecordKeyCount = 10;

struct TransitRecord {
    TRANSIT_OBJECT_KEY objectKey[kTransitRecordKeyCount];
    uint32_t sizeOfData;   // data bytes after the header, below 0xFFFF
    uint32_t source;       // ESourceOfRequest
    uint32_t command;      // ECommand
    uint32_t unused;
};
static_assert(sizeof(TransitRecord) == 136);
static_assert(offsetof(TransitRecord, sizeOfData) == 120);
static_assert(offsetof(TransitRecord, source) == 124);
static_assert(offsetof(TransitRecord, command) == 128);

// The reply header; the data area of the request's size follows it.
struct TransitRecordReturn {
    uint32_t wStatus;          // the request's 16-bit status, zero-extended
    uint32_t returnDataSize;   // valid bytes in the data area
};
static_assert(sizeof(TransitRecordReturn) == 8);

constexpr size_t kTransitRecordSize = sizeof(TransitRecord);
constexpr size_t kTransitRecordReturnSize = sizeof(TransitRecordReturn);

// Message ids on a driver's port.
constexpr int32_t kMessageIDTransitRecord = 0;
constexpr int32_t kMessageIDEventPacket = 0x4F45504B;   // 'OEPK'
constexpr int32_t kMessageIDEndianness = 0x454E4449;    // 'ENDI'

// The byte-order answer: 1 means the same order as the asker's.
constexpr uint8_t kEndiannessSameAsHost = 1;
