/*
 * Holds the fixed table of known sensors and answers questions about a sensor id by scanning it.
 * Rows are built by Row, which packs the pen and touch figures into SENSOR_INFO, puts
 * ORVEL_VENDOR_ID into each sid, and leaves the partner, reserved fields and name empty. The list
 * ends in a terminator row. Every lookup stops on that row and returns it when nothing matches, so
 * callers test the row's kind or touch type instead of a null pointer. A second table maps old
 * numeric tablet-model codes to products and, for entries marked reversible, maps products back to
 * codes.
 */
#include "Common/Foundation/SensorTable.h"

namespace {

// Packs a usage page into the high 16 bits and the usage into the low 16, the layout UsageMatches
// splits apart again. For example, Usage(0xFF00, 0x0001) is 0xFF000001.
constexpr uint32_t Usage(uint16_t page, uint16_t usage)
{
    return (static_cast<uint32_t>(page) << 16) | usage;
}

// Groups the pen figures of a row so that each Row call stays on one line; resolution and pressure
// are packed into one field by Row.
struct SPenData {
    uint32_t maxX;
    uint32_t maxY;
    uint32_t resolution;
    uint32_t pressure;
};

// Touch geometry of a row, copied field by field into the six touch fields of SENSOR_INFO.
struct STouchData {
    uint32_t logicalX;
    uint32_t logicalY;
    uint32_t physicalX;
    uint32_t physicalY;
    uint32_t pitchX;
    uint32_t pitchY;
};

// Used by sensors without touch: all six touch fields are left at zero.
constexpr STouchData kNoTouch = {0, 0, 0, 0, 0, 0};

// Builds one table row at compile time. The partner and reserved fields are zero and the name is
// empty. The resolution goes above the pressure: 2540 lines with pressure 1023 gives (0x09EC <<
// 16) | 0x03FF = 0x09EC03FF.
constexpr SENSOR_INFO Row(uint16_t product, uint32_t kind, uint32_t touchType, SPenData pen,
                          STouchData touch, uint32_t penUsage, uint32_t touchUsage, uint32_t flags)
{
    return SENSOR_INFO{SensorIDFromVendorProduct(ORVEL_VENDOR_ID, product),
                       kind,
                       touchType,
                       static_cast<SENSOR_ID_>(0),
                       pen.maxX,
                       pen.maxY,
                       (pen.resolution << 16) | pen.pressure,
                       touch.logicalX,
                       touch.logicalY,
                       touch.physicalX,
                       touch.physicalY,
                       touch.pitchX,
                       touch.pitchY,
                       0,
                       penUsage,
                       touchUsage,
                       {0, 0, 0, 0},
                       static_cast<SENSOR_FLAGS>(flags),
                       0,
                       ""};
}

constexpr uint32_t kDigitizerPen = Usage(0x000D, 0x0001);
constexpr uint32_t kDigitizerPenDisplay = Usage(0x000D, 0x0002);
constexpr uint32_t kVendorPen = Usage(0xFF0D, 0x0001);

// Touch geometry shared by several rows with the same touch panel.
constexpr STouchData kTouchSmall = {480, 320, 12000, 8000, 0, 0};
constexpr STouchData kTouchLarge = {740, 500, 18500, 12500, 0, 0};

// Short alias so that rows of sensors without touch stay readable.
constexpr uint32_t kNone = kTouchTypeNone;
// All bits set, used as a field value in the two rows that pass it.
constexpr uint32_t kAll = 0xFFFFFFFF;

} // namespace

// Each product appears in one row only, so the first-match lookup finds the same row whatever the
// order. New rows must go before the terminator, which has to stay last because every scan stops
// on its sid.
const SENSOR_INFO gSensorInfoList[] = {
    Row(0x0084, 0x1B, kNone, {1, 1, 5080, 2047}, kNoTouch, Usage(0xFF01, 0x0080), 0, 0x15),
    Row(0x0069, 0x13, kNone, {5104, 3712, 1012, 511}, kNoTouch, kDigitizerPen, 0, 0x4),
    Row(0x0065, 0x17, kNone, {14760, 9225, 2540, 511}, kNoTouch, kDigitizerPen, 0, 0x4),
    Row(0x00D0, 0x19, 1, {1, 1, 2540, 1023}, kTouchSmall, kDigitizerPen, Usage(0xFF00, 0x0001), 0x5),
    Row(0x00D1, 0x19, 1, {14720, 9200, 2540, 1023}, kTouchSmall, kDigitizerPen, Usage(0xFF00, 0x0001), 0x5),
    Row(0x00D2, 0x19, 1, {14720, 9200, 2540, 1023}, kTouchSmall, kDigitizerPen, Usage(0xFF00, 0x0001), 0x5),
    Row(0x00D3, 0x19, 1, {21648, 13700, 2540, 1023}, kTouchLarge, kDigitizerPen, Usage(0xFF00, 0x0001), 0x5),
    Row(0x00D4, 0x19, kNone, {14720, 9200, 2540, 1023}, kNoTouch, kDigitizerPen, 0, 0x4),
    Row(0x00D5, 0x19, kNone, {21648, 13700, 2540, 1023}, kNoTouch, kDigitizerPen, 0, 0x4),
    Row(0x00D6, 0x19, 2, {14720, 9200, 2540, 1023}, kTouchSmall, kDigitizerPen, Usage(0xFF00, 0x0001), 0x5),
    Row(0x00D7, 0x19, 2, {14720, 9200, 2540, 1023}, kTouchSmall, kDigitizerPen, Usage(0xFF00, 0x0001), 0x5),
    Row(0x00D8, 0x19, 2, {21648, 13700, 2540, 1023}, kTouchLarge, kDigitizerPen, Usage(0xFF00, 0x0001), 0x5),
    Row(0x00D9, 0x19, 2, {1, 1, 2540, 1023}, kTouchSmall, kDigitizerPen, Usage(0xFF00, 0x0001), 0x5),
    Row(0x00DA, 0x19, 2, {14720, 9200, 2540, 1023}, kTouchSmall, kDigitizerPen, Usage(0xFF00, 0x0001), 0x5),
    Row(0x00DB, 0x19, 2, {21648, 13700, 2540, 1023}, kTouchLarge, kDigitizerPen, Usage(0xFF00, 0x0001), 0x5),
    Row(0x00DD, 0x19, kNone, {14720, 9200, 2540, 1023}, kNoTouch, kDigitizerPen, 0, 0x4),
    Row(0x00DC, 0x19, 3, {1, 1, 2540, 1023}, {1472, 920, 14720, 9200, 420, 520}, kDigitizerPen,
        Usage(0xFF00, 0x0080), 0x5),
    Row(0x00DE, 0x19, 3, {14720, 9200, 2540, 1023}, {1472, 920, 14720, 9200, 420, 520}, kDigitizerPen,
        Usage(0xFF00, 0x0080), 0x5),
    Row(0x00DF, 0x19, 3, {21648, 13700, 2540, 1023}, {2164, 1370, 21648, 13700, 430, 530}, kDigitizerPen,
        Usage(0xFF00, 0x0080), 0x5),
    Row(0x0017, 0x17, kNone, {14760, 9225, 2540, 511}, kNoTouch, kDigitizerPen, 0, 0x4),
    Row(0x0019, 0x17, kNone, {16704, 12064, 2032, 511}, kNoTouch, kDigitizerPen, 0, 0x4),
    Row(0x0018, 0x17, kNone, {21648, 13530, 2540, 511}, kNoTouch, kDigitizerPen, 0, 0x4),
    Row(0x0300, 0x19, kNone, {15200, 9500, 2540, 1023}, kNoTouch, kVendorPen, 0, 0x4),
    Row(0x0301, 0x19, kNone, {21600, 13500, 2540, 1023}, kNoTouch, kVendorPen, 0, 0x4),
    Row(0x0319, 0x08, 5, {10690, 6680, 2540, 511}, {4096, 4096, 11500, 7800, 500, 500}, kVendorPen, kVendorPen,
        0x5),
    Row(0x0318, 0x08, 5, {10690, 6680, 2540, 511}, {4096, 4096, 11500, 7800, 500, 500}, kVendorPen, kVendorPen,
        0x5),
    Row(0x00EC, 0x0F, kNone, {28708, 17980, 2540, 1024}, {kAll, kAll, 0, 0, 0, 0}, kDigitizerPenDisplay, 0,
        0x2000A),
    Row(0x0097, 0x0F, kNone, {kAll, kAll, 0xFFFF, 0xFFFF}, {kAll, kAll, 0, 0, 0, 0}, kDigitizerPenDisplay, 0,
        0x2000A),
    SENSOR_INFO{SID_INVALID, kSensorKindTerminator, kTouchTypeNone, static_cast<SENSOR_ID_>(0),
                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0, 0}, eSensorFlagsNone, 0, ""},
};

// Counted by the compiler, terminator included, so it follows the initializer without upkeep.
const size_t gSensorInfoListCount = sizeof(gSensorInfoList) / sizeof(gSensorInfoList[0]);

// Linear scan that never runs past the table, because the terminator's sid SID_INVALID ends the
// loop. It never returns null. A sid of SID_INVALID itself ends on the terminator.
const SENSOR_INFO* GetSensorInfoFromList(SENSOR_ID_ sid, SENSOR_FLAGS required, SENSOR_FLAGS excluded)
{
    const SENSOR_INFO* row = gSensorInfoList;
    for (; row->sid != SID_INVALID; ++row) {
        // With required and excluded both eSensorFlagsNone, both flag tests hold, so the first row
        // for sid wins.
        if (row->sid == sid && (row->flags & required) == required && (row->flags & excluded) == 0) {
            break;
        }
    }
    return row;
}

namespace {

bool UsageMatches(uint32_t rowUsage, uint16_t usage, uint16_t usagePage)
{
    // Compares page and usage separately against the packed row value. A row usage of 0 matches
    // only page 0 with usage 0.
    return (rowUsage >> 16) == usagePage && (rowUsage & 0xFFFF) == usage;
}

} // namespace

bool IsPenDeviceSupported(SENSOR_ID_ sid, uint16_t usage, uint16_t usagePage)
{
    const SENSOR_INFO* row = GetSensorInfoFromList(sid, eSensorFlagsNone, eSensorFlagsNone);
    // An unknown sid lands on the terminator, whose kind is the terminator kind, and gives false.
    if (row->kind == kSensorKindTerminator) {
        return false;
    }
    return UsageMatches(row->penUsage, usage, usagePage);
}

bool IsTouchDeviceSupported(SENSOR_ID_ sid, uint16_t usage, uint16_t usagePage)
{
    // Rows carrying eSensorFlagNoTouchSupport are skipped, so such a sid falls through to a later
    // row or the terminator.
    const SENSOR_INFO* row = GetSensorInfoFromList(sid, eSensorFlagsNone, eSensorFlagNoTouchSupport);
    // Both rows without touch and the terminator have kTouchTypeNone, so both give false here.
    if (row->touchType == kTouchTypeNone) {
        return false;
    }
    return UsageMatches(row->touchUsage, usage, usagePage);
}

bool IsSensorSupported(SENSOR_ID_ sid)
{
    const SENSOR_INFO* row = GetSensorInfoFromList(sid, eSensorFlagsNone, eSensorFlagsNone);
    // The terminator fails both tests, and no row of this table has the terminator kind, so this
    // is true exactly when sid has a row.
    return row->kind != kSensorKindTerminator || row->touchType != kTouchTypeNone;
}

bool IsSensorSupported(uint16_t vendor, uint16_t product)
{
    return IsSensorSupported(SensorIDFromVendorProduct(vendor, product));
}

SENSOR_ID_ PartnerSIDForSID(SENSOR_ID_ sid)
{
    const SENSOR_INFO* row = GetSensorInfoFromList(sid, eSensorFlagsNone, eSensorFlagsNone);
    // A partner of 0 means none, and the sensor stands for itself. Every row shown has 0 there, as
    // does the terminator, so sid comes back unchanged.
    return row->partnerSID != 0 ? row->partnerSID : sid;
}

bool IsHVXKRSPen(SENSOR_ID_ sid)
{
    // An unknown sid reads the terminator's flags, which are eSensorFlagsNone, and gives false. No
    // row of this table sets bit 24.
    return (GetSensorInfoFromList(sid, eSensorFlagsNone, eSensorFlagsNone)->flags & eSensorFlagHVXKRSPen) != 0;
}

bool IsUniqueTransducer(SENSOR_ID_ sid)
{
    // As with IsHVXKRSPen, an unknown sid gives false. No row of this table sets bit 25.
    return (GetSensorInfoFromList(sid, eSensorFlagsNone, eSensorFlagsNone)->flags & eSensorFlagUniqueTransducer) != 0;
}

namespace {

// An old code range standing for one product. Some products kept no code of
// their own when going back (shared or late codes): those rows are one-way.
struct SOldModel {
    // Inclusive bounds: a code maps to the product when firstCode <= code <= lastCode.
    uint16_t firstCode;
    uint16_t lastCode;
    uint16_t product;
    // When false, the entry maps code to product only; GetOldTabletModelFromSensorID never returns
    // its code.
    bool reversible;
};

// Ranges do not overlap, so the first match is the only match. Product 0x0090 is reached from four
// one-way ranges.
constexpr SOldModel kOldModels[] = {
    {50, 50, 0x0084, true},
    {87, 87, 0x0017, true}, {88, 88, 0x0018, true}, {97, 97, 0x0019, true},
    {91, 91, 0x0061, true}, {92, 92, 0x0063, true}, {93, 93, 0x0062, true},
    {94, 94, 0x0064, true}, {95, 95, 0x0065, true}, {96, 96, 0x0069, true},
    {142, 142, 0x0038, true}, {143, 143, 0x00C4, true},
    {150, 150, 0x0032, true}, {151, 151, 0x0033, true}, {155, 155, 0x0037, true}, {156, 156, 0x0039, true},
    {157, 157, 0x00C0, true}, {158, 158, 0x00C2, true},
    {161, 161, 0x00C7, true}, {162, 162, 0x00CE, true}, {163, 163, 0x00F0, true},
    {164, 164, 0x00FB, true}, {165, 165, 0x0336, true},
    {220, 229, 0x0090, false}, {400, 408, 0x0090, false}, {550, 567, 0x0090, false}, {578, 582, 0x0090, false},
    {240, 240, 0x0080, true}, {270, 270, 0x0081, true},
    {260, 260, 0x00B0, true}, {261, 261, 0x00B1, true}, {262, 262, 0x00B2, true},
    {263, 263, 0x00B3, true}, {264, 264, 0x00B4, true},
    {265, 265, 0x003F, true},
    {266, 266, 0x00B6, true}, {267, 267, 0x00B5, true}, {268, 268, 0x00B7, true},
    {280, 280, 0x003A, true},
    {300, 300, 0x00C5, true}, {301, 301, 0x00C6, true},
    {320, 320, 0x00B8, true}, {321, 321, 0x00B9, true}, {322, 322, 0x00BA, true},
    {323, 323, 0x00BB, true}, {324, 324, 0x00BC, true},
    {326, 326, 0x00CC, true}, {327, 327, 0x00F4, true}, {328, 328, 0x00F8, true}, {330, 330, 0x00FA, true},
    {331, 331, 0x0057, true}, {332, 332, 0x0059, true}, {333, 333, 0x005B, true},
    {334, 334, 0x0029, true}, {335, 335, 0x002A, true}, {336, 336, 0x0026, true},
    {337, 337, 0x0027, true}, {338, 338, 0x0028, true},
    {339, 339, 0x0304, true}, {340, 340, 0x0307, true}, {341, 341, 0x0314, true}, {342, 342, 0x0315, true},
    {343, 343, 0x0317, true}, {344, 344, 0x030A, true}, {345, 345, 0x0325, true}, {346, 346, 0x0333, true},
    {500, 500, 0x00D0, true}, {501, 501, 0x00D1, true}, {502, 502, 0x00D2, true},
    {503, 503, 0x00D3, true}, {504, 504, 0x00D4, true}, {505, 505, 0x00D5, true},
    {506, 506, 0x00D9, true}, {507, 507, 0x00D6, true}, {508, 508, 0x00D7, true}, {509, 509, 0x00D8, true},
    {510, 510, 0x00DA, true}, {511, 511, 0x00DB, true}, {512, 512, 0x00DC, true},
    {513, 513, 0x00DD, true}, {514, 514, 0x00DE, true}, {515, 515, 0x00DF, true},
    {516, 516, 0x0300, true}, {517, 517, 0x0301, true}, {518, 518, 0x030E, false},
    {519, 519, 0x0302, false}, {520, 520, 0x0303, false},
    {601, 601, 0x006A, true}, {602, 602, 0x006B, true},
};

} // namespace

SENSOR_ID_ SensorIDFromTabletModel(uint16_t model)
{
    // Scans in table order. Code 225 falls in 220–229 and gives the sid of product 0x0090; code
    // 503 gives product 0x00D3.
    for (const SOldModel& entry : kOldModels) {
        if (model >= entry.firstCode && model <= entry.lastCode) {
            return SensorIDFromVendorProduct(ORVEL_VENDOR_ID, entry.product);
        }
    }
    // A code in no range, such as 600, gives SID_INVALID.
    return SID_INVALID;
}

uint16_t GetOldTabletModelFromSensorID(SENSOR_ID_ sid)
{
    // Only sids with ORVEL_VENDOR_ID in the high half can have an old code. SID_INVALID and other
    // vendors give 0.
    if ((sid >> 16) != ORVEL_VENDOR_ID) {
        return 0;
    }
    const uint16_t product = static_cast<uint16_t>(sid & 0xFFFF);
    for (const SOldModel& entry : kOldModels) {
        // Returns firstCode of the first reversible entry for the product: product 0x00D3 gives
        // 503. Product 0x0090 appears only in one-way entries and so gives 0, as do products in no
        // entry.
        if (entry.reversible && entry.product == product) {
            return entry.firstCode;
        }
    }
    return 0;
}
