#pragma once

#include "Common/Foundation/VendorID.h"

#include <cstddef>
#include <cstdint>

// Identity of a touch or pen sensor: USB vendor id << 16 | USB product id.
enum SENSOR_ID_ : uint32_t {
    SID_INVALID = 0xFFFFFFFF
};

constexpr SENSOR_ID_ SensorIDFromVendorProduct(uint16_t vendor, uint16_t product)
{
    return static_cast<SENSOR_ID_>((static_cast<uint32_t>(vendor) << 16) | product);
}

// Flag word of a table row. Only the named bits are read; rows carry other
// bits as plain data.
enum SENSOR_FLAGS : uint32_t {
    eSensorFlagsNone = 0,
    eSensorFlagNoTouchSupport = 0x1000,
    eSensorFlagHVXKRSPen = 1u << 24,
    eSensorFlagUniqueTransducer = 1u << 25
};

// Sensor kind codes that code tests; the others are data.
constexpr uint32_t kSensorKindIntegrated = 0x0F;
constexpr uint32_t kSensorKindTerminator = 0x20;

// Touch type of a sensor that no touch model handles.
constexpr uint32_t kTouchTypeNone = 1008;

// One row of the sensor table. Usages are HID usage page << 16 | usage.
struct SENSOR_INFO {
    SENSOR_ID_ sid;
    uint32_t kind;
    uint32_t touchType;
    SENSOR_ID_ partnerSID;          // 0 = no partner
    uint32_t penMaxX;
    uint32_t penMaxY;
    uint32_t penResolutionPressure; // lines per inch << 16 | maximum pressure
    uint32_t touchLogicalX;
    uint32_t touchLogicalY;
    uint32_t touchPhysicalX;        // 1/100 mm
    uint32_t touchPhysicalY;
    uint32_t touchPitchX;
    uint32_t touchPitchY;
    uint32_t reserved0;
    uint32_t penUsage;
    uint32_t touchUsage;            // 0 = no touch interface
    uint32_t reserved1[4];
    SENSOR_FLAGS flags;
    uint32_t reserved2;
    const char* name;
};

static_assert(sizeof(void*) != 8 || sizeof(SENSOR_INFO) == 96);
static_assert(offsetof(SENSOR_INFO, penUsage) == 0x38);
static_assert(offsetof(SENSOR_INFO, flags) == 0x50);

// Every known sensor in a fixed order, closed by a terminator row
// (sid SID_INVALID, kind kSensorKindTerminator, touch type kTouchTypeNone).
extern const SENSOR_INFO gSensorInfoList[];
extern const size_t gSensorInfoListCount; // rows including the terminator

// First row for sid whose flags hold every bit of required and none of
// excluded; the terminator row when there is none.
const SENSOR_INFO* GetSensorInfoFromList(SENSOR_ID_ sid, SENSOR_FLAGS required, SENSOR_FLAGS excluded);

bool IsPenDeviceSupported(SENSOR_ID_ sid, uint16_t usage, uint16_t usagePage);
bool IsTouchDeviceSupported(SENSOR_ID_ sid, uint16_t usage, uint16_t usagePage);
bool IsSensorSupported(SENSOR_ID_ sid);
bool IsSensorSupported(uint16_t vendor, uint16_t product);
SENSOR_ID_ PartnerSIDForSID(SENSOR_ID_ sid);
bool IsHVXKRSPen(SENSOR_ID_ sid);
bool IsUniqueTransducer(SENSOR_ID_ sid);

// Old numeric tablet-model codes of earlier preference files.
SENSOR_ID_ SensorIDFromTabletModel(uint16_t model);
uint16_t GetOldTabletModelFromSensorID(SENSOR_ID_ sid);
