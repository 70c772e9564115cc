/*
 * Pins down the global sensor table and the lookups built on it. The table has one row per known
 * product of the home vendor and ends in a terminator row, which every failed lookup in these
 * tests returns. The tests cover row order, touch and pen fields, the required and excluded flag
 * filters, the usage checks for touch and pen interfaces, and the mapping between old model codes
 * and sensor IDs. As the masks and shifts show, a sensor ID holds the vendor in its upper 16 bits
 * and the product in its lower 16.
 */
#include "Common/Foundation/SensorTable.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

namespace {

// This is constexpr so that IDs can appear inside constant case tables.
constexpr SENSOR_ID_ Sid(uint16_t product)
{
    return SensorIDFromVendorProduct(ORVEL_VENDOR_ID, product);
}

constexpr uint16_t kOtherVendor = 0x1234;
// Failed lookups return this address, not nullptr, so tests compare against it.
const SENSOR_INFO* const kTerminator = &gSensorInfoList[gSensorInfoListCount - 1];

// Finds a product's row with no flags required or excluded and records a failure if only the
// terminator comes back. The terminator is still a valid row, so callers can go on dereferencing
// the result.
const SENSOR_INFO* RowOf(uint16_t product)
{
    const SENSOR_INFO* row = GetSensorInfoFromList(Sid(product), eSensorFlagsNone, eSensorFlagsNone);
    EXPECT_NE(row, kTerminator) << std::hex << product;
    return row;
}

} // namespace

TEST(SensorTable, RowsInOrderThenTerminator)
{
    // The products in table order, 28 of them, plus the terminator give the count of 29 asserted
    // below. Their positions are the row numbers other tests use; for example 0x0097 is row 27.
    const std::vector<uint16_t> products = {
        0x0084, 0x0069, 0x0065, 0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6,
        0x00D7, 0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DD, 0x00DC, 0x00DE, 0x00DF, 0x0017,
        0x0019, 0x0018, 0x0300, 0x0301, 0x0319, 0x0318, 0x00EC, 0x0097};
    ASSERT_EQ(gSensorInfoListCount, products.size() + 1);
    for (size_t i = 0; i < products.size(); ++i) {
        const SENSOR_INFO& row = gSensorInfoList[i];
        EXPECT_EQ(row.sid, Sid(products[i])) << "row " << i;
        EXPECT_EQ(row.partnerSID, 0u) << "row " << i;
        EXPECT_STREQ(row.name, "") << "row " << i;
        // No present row carries the no-touch, HVXKRS-pen or unique-transducer flags. This matches
        // the later test in which those queries always give their default answers.
        EXPECT_EQ(row.flags & (eSensorFlagNoTouchSupport | eSensorFlagHVXKRSPen | eSensorFlagUniqueTransducer), 0u);
    }
    EXPECT_EQ(kTerminator->sid, SID_INVALID);
    EXPECT_EQ(kTerminator->kind, kSensorKindTerminator);
    EXPECT_EQ(kTerminator->touchType, kTouchTypeNone);
    EXPECT_EQ(kTerminator->partnerSID, 0u);
}

TEST(SensorTable, OnlyFourTouchModelsAreReachable)
{
    std::map<uint32_t, std::set<uint16_t>> byType;
    // The condition i + 1 stops before the terminator. Rows with a touch type are grouped by type,
    // keeping the product half of each ID.
    for (size_t i = 0; i + 1 < gSensorInfoListCount; ++i) {
        if (gSensorInfoList[i].touchType != kTouchTypeNone) {
            byType[gSensorInfoList[i].touchType].insert(gSensorInfoList[i].sid & 0xFFFF);
        }
    }
    // Only touch types 1, 2, 3 and 5 occur. Products such as 0x00D4, 0x00D5 and 0x00DD have no
    // touch type at all.
    const std::map<uint32_t, std::set<uint16_t>> expected = {
        {1, {0x00D0, 0x00D1, 0x00D2, 0x00D3}},
        {2, {0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA, 0x00DB}},
        {3, {0x00DC, 0x00DE, 0x00DF}},
        {5, {0x0318, 0x0319}},
    };
    EXPECT_EQ(byType, expected);
}

// Touch devices take their extents and pitch from these fields.
TEST(SensorTable, TouchExtentsOfTouchSensors)
{
    struct Case {
        uint16_t product;
        uint32_t logicalX, logicalY, physicalX, physicalY, pitchX, pitchY, touchUsage;
    };
    // A row without touch keeps zero extents, as 0x00D4 shows, while 0x00EC stores 0xFFFFFFFF as
    // its logical size. touchUsage packs the usage page above the usage: 0xFF000080 is page
    // 0xFF00, usage 0x0080.
    const Case cases[] = {
        {0x00D0, 480, 320, 12000, 8000, 0, 0, 0xFF000001},
        {0x00D3, 740, 500, 18500, 12500, 0, 0, 0xFF000001},
        {0x00D9, 480, 320, 12000, 8000, 0, 0, 0xFF000001},
        {0x00DB, 740, 500, 18500, 12500, 0, 0, 0xFF000001},
        {0x00DC, 1472, 920, 14720, 9200, 420, 520, 0xFF000080},
        {0x00DF, 2164, 1370, 21648, 13700, 430, 530, 0xFF000080},
        {0x0318, 4096, 4096, 11500, 7800, 500, 500, 0xFF0D0001},
        {0x00D4, 0, 0, 0, 0, 0, 0, 0},
        {0x00EC, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const SENSOR_INFO* row = RowOf(c.product);
        SCOPED_TRACE(testing::Message() << std::hex << c.product);
        EXPECT_EQ(row->touchLogicalX, c.logicalX);
        EXPECT_EQ(row->touchLogicalY, c.logicalY);
        EXPECT_EQ(row->touchPhysicalX, c.physicalX);
        EXPECT_EQ(row->touchPhysicalY, c.physicalY);
        EXPECT_EQ(row->touchPitchX, c.pitchX);
        EXPECT_EQ(row->touchPitchY, c.pitchY);
        EXPECT_EQ(row->touchUsage, c.touchUsage);
    }
}

TEST(SensorTable, PenFieldsAndKindsOfOddRows)
{
    const SENSOR_INFO* receiver = RowOf(0x0084);
    EXPECT_EQ(receiver->kind, 0x1Bu);
    EXPECT_EQ(receiver->penMaxX, 1u);
    // The field packs two 16-bit values, 5080 above and 2047 below, so it equals 5080*65536+2047 =
    // 332924927.
    EXPECT_EQ(receiver->penResolutionPressure, (5080u << 16) | 2047u);
    EXPECT_EQ(receiver->penUsage, 0xFF010080u);
    // Flags 0x15 are the bits 0x1, 0x4 and 0x10, the exact set the lookup test requires as "all
    // required bits present".
    EXPECT_EQ(receiver->flags, 0x15u);

    const SENSOR_INFO* display = RowOf(0x0097);
    EXPECT_EQ(display->kind, kSensorKindIntegrated);
    EXPECT_EQ(display->penMaxY, 0xFFFFFFFFu);
    EXPECT_EQ(display->penResolutionPressure, 0xFFFFFFFFu);
    EXPECT_EQ(display->penUsage, 0x000D0002u);
    // The value 0x2000A includes 0x20000, the bit the lookup test requires in order to reach this
    // last row.
    EXPECT_EQ(display->flags, 0x2000Au);

    EXPECT_EQ(RowOf(0x00EC)->penResolutionPressure, (2540u << 16) | 1024u);
    EXPECT_EQ(RowOf(0x0319)->kind, 0x08u);
    EXPECT_EQ(RowOf(0x0019)->penResolutionPressure, (2032u << 16) | 511u);
    EXPECT_EQ(RowOf(0x0069)->penMaxX, 5104u);
}

TEST(SensorTable, LookupHonoursRequiredAndExcludedFlags)
{
    struct Case {
        const char* what;
        SENSOR_ID_ sid;
        uint32_t required, excluded;
        int row; // -1: terminator
    };
    // The cases show that a row matches when its ID equals sid, all required bits are set in its
    // flags and no excluded bit is. The receiver's flags 0x15 lack 0x1000 and 0x2, while the
    // 0x00D0 row has 0x4.
    const Case cases[] = {
        {"receiver, touch-excluded rows skipped", Sid(0x0084), 0, 0x1000, 0},
        {"receiver, touch exclusion required", Sid(0x0084), 0x1000, 0, -1},
        {"all required bits present", Sid(0x0084), 0x15, 0, 0},
        {"a required bit missing", Sid(0x0084), 0x2, 0, -1},
        {"an excluded bit present", Sid(0x00D0), 0, 0x4, -1},
        {"last row", Sid(0x0097), 0x20000, 0, 27},
        {"unknown product", Sid(0x00E0), 0, 0, -1},
        {"other vendor", SensorIDFromVendorProduct(kOtherVendor, 0x00D0), 0, 0, -1},
        {"no sensor", SID_INVALID, 0, 0, -1},
    };
    for (const Case& c : cases) {
        const SENSOR_INFO* expected = c.row < 0 ? kTerminator : &gSensorInfoList[c.row];
        EXPECT_EQ(GetSensorInfoFromList(c.sid, static_cast<SENSOR_FLAGS>(c.required),
                                        static_cast<SENSOR_FLAGS>(c.excluded)),
                  expected)
            << c.what;
    }
}

namespace {

// One usage query: a sensor, the usage and usage page its interface reports, and the expected
// answer.
struct UsageCase {
    SENSOR_ID_ sid;
    uint16_t usage, usagePage;
    bool supported;
};

// Takes either the touch check or the pen check, so both case lists share one loop and print
// failures in hex as page:usage.
void ExpectUsages(bool (*supported)(SENSOR_ID_, uint16_t, uint16_t), const std::vector<UsageCase>& cases)
{
    for (const UsageCase& c : cases) {
        EXPECT_EQ(supported(c.sid, c.usage, c.usagePage), c.supported)
            << std::hex << c.sid << " " << c.usagePage << ":" << c.usage;
    }
}

} // namespace

TEST(SensorTable, TouchInterfaceUsage)
{
    // A touch interface matches only the page and usage packed in its row's touchUsage, so 0x00DE
    // accepts FF00:0080 but not FF00:0001. Rows without touch accept nothing, not even 0:0.
    ExpectUsages(IsTouchDeviceSupported, {
        {Sid(0x00D0), 0x0001, 0xFF00, true},
        {Sid(0x00D0), 0x0001, 0x000D, false},
        {Sid(0x00D0), 0x0080, 0xFF00, false},
        {Sid(0x00DA), 0x0001, 0xFF00, true},
        {Sid(0x00DE), 0x0080, 0xFF00, true},
        {Sid(0x00DE), 0x0001, 0xFF00, false},
        {Sid(0x0318), 0x0001, 0xFF0D, true},
        {Sid(0x00D4), 0x0001, 0xFF00, false},
        {Sid(0x00D4), 0x0001, 0x000D, false},
        {Sid(0x00D4), 0x0000, 0x0000, false},
        {Sid(0x0084), 0x0080, 0xFF01, false},
        {Sid(0x00EC), 0x0000, 0x0000, false},
        {SensorIDFromVendorProduct(kOtherVendor, 0x00D0), 0x0001, 0xFF00, false},
        {SID_INVALID, 0x0000, 0x0000, false},
    });
}

TEST(SensorTable, PenInterfaceUsage)
{
    // Pen interfaces are checked the same way against the row's pen usage, so the receiver's
    // 0xFF010080 accepts page FF01 with usage 0080.
    ExpectUsages(IsPenDeviceSupported, {
        {Sid(0x00D1), 0x0001, 0x000D, true},
        {Sid(0x00D1), 0x0002, 0x000D, false},
        {Sid(0x00D1), 0x0001, 0xFF00, false},
        {Sid(0x0084), 0x0080, 0xFF01, true},
        {Sid(0x0300), 0x0001, 0xFF0D, true},
        {Sid(0x00EC), 0x0002, 0x000D, true},
        {Sid(0x00E0), 0x0000, 0x0000, false},
        // The terminator's pen usage is 0:0, which must not count as a match.
        {SID_INVALID, 0x0000, 0x0000, false},
    });
}

// Both overloads must accept every row except the terminator, once by full ID and once by vendor
// and product. 0x0090 is an old-model target but has no row, so it is rejected.
TEST(SensorTable, SensorSupportedExactlyWhenItHasARow)
{
    for (size_t i = 0; i + 1 < gSensorInfoListCount; ++i) {
        const SENSOR_ID_ sid = gSensorInfoList[i].sid;
        EXPECT_TRUE(IsSensorSupported(sid)) << std::hex << sid;
        EXPECT_TRUE(IsSensorSupported(ORVEL_VENDOR_ID, static_cast<uint16_t>(sid & 0xFFFF))) << std::hex << sid;
    }
    EXPECT_FALSE(IsSensorSupported(SensorIDFromVendorProduct(kOtherVendor, 0x00D0)));
    EXPECT_FALSE(IsSensorSupported(kOtherVendor, 0x00D0));
    EXPECT_FALSE(IsSensorSupported(ORVEL_VENDOR_ID, 0x0090));
    EXPECT_FALSE(IsSensorSupported(SID_INVALID));
    EXPECT_FALSE(IsSensorSupported(0xFFFF, 0xFFFF));
}

TEST(SensorTable, PartnerAndPenTechnologyQueriesWithThePresentTable)
{
    // The list adds the terminator's ID, zero and unknown IDs to the table's rows. With no partner
    // IDs or pen-technology flags in the table, each ID is its own partner and both flag queries
    // are false.
    std::vector<SENSOR_ID_> sids = {SID_INVALID, static_cast<SENSOR_ID_>(0), Sid(0x00E0),
                                    SensorIDFromVendorProduct(kOtherVendor, 0x00D0)};
    for (size_t i = 0; i < gSensorInfoListCount; ++i) {
        sids.push_back(gSensorInfoList[i].sid);
    }
    for (SENSOR_ID_ sid : sids) {
        EXPECT_EQ(PartnerSIDForSID(sid), sid) << std::hex << sid;
        EXPECT_FALSE(IsHVXKRSPen(sid)) << std::hex << sid;
        EXPECT_FALSE(IsUniqueTransducer(sid)) << std::hex << sid;
    }
}

TEST(SensorTable, OldModelCodes)
{
    struct Case {
        uint16_t code;
        SENSOR_ID_ sid;
    };
    const Case cases[] = {
        {50, Sid(0x0084)},   {87, Sid(0x0017)},   {97, Sid(0x0019)},   {93, Sid(0x0062)},
        {165, Sid(0x0336)},  {220, Sid(0x0090)},  {225, Sid(0x0090)},  {229, Sid(0x0090)},
        {400, Sid(0x0090)},  {408, Sid(0x0090)},  {560, Sid(0x0090)},  {582, Sid(0x0090)},
        {266, Sid(0x00B6)},  {267, Sid(0x00B5)},  {343, Sid(0x0317)},  {506, Sid(0x00D9)},
        {507, Sid(0x00D6)},  {518, Sid(0x030E)},  {519, Sid(0x0302)},  {602, Sid(0x006B)},
        {0, SID_INVALID},    {49, SID_INVALID},   {230, SID_INVALID},  {329, SID_INVALID},
        {409, SID_INVALID},  {568, SID_INVALID},  {577, SID_INVALID},  {603, SID_INVALID},
        {0xFFFF, SID_INVALID},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SensorIDFromTabletModel(c.code), c.sid) << c.code;
    }
}

TEST(SensorTable, OldModelCodesRoundTrip)
{
    // These four products are targets of old codes but map back to 0, so they are not
    // round-tripped. 0x0090 alone is the target of seven codes listed in OldModelCodes.
    const std::set<uint16_t> oneWay = {0x0090, 0x0302, 0x0303, 0x030E};
    int codes = 0;
    // The counter is uint32_t because a uint16_t would wrap from 0xFFFF to 0 and the loop would
    // never end.
    for (uint32_t code = 0; code <= 0xFFFF; ++code) {
        const SENSOR_ID_ sid = SensorIDFromTabletModel(static_cast<uint16_t>(code));
        if (sid == SID_INVALID) {
            continue;
        }
        ++codes;
        ASSERT_EQ(sid >> 16, ORVEL_VENDOR_ID);
        const uint16_t back = GetOldTabletModelFromSensorID(sid);
        if (oneWay.count(sid & 0xFFFF) != 0) {
            EXPECT_EQ(back, 0) << code;
        } else {
            EXPECT_EQ(back, code) << code;
        }
    }
    EXPECT_EQ(codes, 127);

    // 82 products map back to an old code, fewer than the 127 codes because several codes share
    // one product. No product of another vendor maps back.
    int reversible = 0;
    for (uint32_t product = 0; product <= 0xFFFF; ++product) {
        const uint16_t p = static_cast<uint16_t>(product);
        if (GetOldTabletModelFromSensorID(Sid(p)) != 0) {
            ++reversible;
        }
        EXPECT_EQ(GetOldTabletModelFromSensorID(SensorIDFromVendorProduct(kOtherVendor, p)), 0);
    }
    EXPECT_EQ(reversible, 82);
    EXPECT_EQ(GetOldTabletModelFromSensorID(SID_INVALID), 0);
}
