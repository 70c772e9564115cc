/*
 * Answers family questions about a sensor id by splitting it into a vendor (upper 16 bits) and a
 * product (lower 16 bits), then testing the product against fixed inclusive ranges. Every family
 * test goes through InSet, which first requires our vendor, so any other vendor and SID_INVALID
 * belong to no set. IsIntegrated alone also consults the sensor table and can accept other
 * vendors' sensors there. The sets overlap, so one product may belong to several families.
 */
#include "Common/Devices/SensorFamilies.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>

namespace SensorFamilies {

namespace {

// Inclusive product-id ranges; a single id is a range of one.
struct SProductRange {
    uint16_t first;
    uint16_t last;
};

using ProductSet = std::initializer_list<SProductRange>;

// The ranges are listed in ascending order only for reading; InSet scans every range and does not
// rely on the order.
constexpr ProductSet kVeltra = {
    {0x3F, 0x3F},   {0x57, 0x57},   {0x59, 0x59},   {0x5B, 0x5B},   {0x5D, 0x5E},   {0xC5, 0xC7},
    {0xCC, 0xCC},   {0xCE, 0xCE},   {0xF0, 0xF0},   {0xF4, 0xF4},   {0xF6, 0xF6},   {0xF8, 0xF8},
    {0xFA, 0xFB},   {0x304, 0x304}, {0x307, 0x307}, {0x309, 0x30A}, {0x30C, 0x30C}, {0x325, 0x326},
    {0x32A, 0x32C}, {0x32F, 0x32F}, {0x333, 0x333}, {0x335, 0x336}, {0x343, 0x343}, {0x34A, 0x34B},
    {0x34D, 0x354}};

constexpr ProductSet kIntegratedOthers = {
    {0x32, 0x33}, {0x37, 0x3A}, {0xC0, 0xC0}, {0xC2, 0xC2}, {0xC4, 0xC4}};

// Overlaps kVeltra: most Veltra products are here too, but 0x3F, 0xC5-0xC7 and 0x304, for example,
// are not.
constexpr ProductSet kMultiTouchDisplay = {
    {0x59, 0x59},   {0x5B, 0x5B},   {0x5D, 0x5E},   {0xF6, 0xF6},   {0xF8, 0xF8},   {0x307, 0x307},
    {0x309, 0x30A}, {0x30C, 0x30C}, {0x325, 0x326}, {0x32B, 0x32C}, {0x333, 0x333}, {0x335, 0x335},
    {0x34A, 0x34B}, {0x34D, 0x354}};

constexpr ProductSet kTouchPadA = {{0xD0, 0xDB}};
constexpr ProductSet kTouchPadB = {{0xDC, 0xDF}, {0x300, 0x301}, {0x318, 0x319}};

constexpr ProductSet kNoSidebuttons = {
    {0x26, 0x2A},   {0x302, 0x303}, {0x30E, 0x30E}, {0x314, 0x315},
    {0x317, 0x317}, {0x323, 0x323}, {0x33B, 0x33E}};

// Every range here also lies within kNoSidebuttons.
constexpr ProductSet kNoThreeFingerHold = {{0x302, 0x303}, {0x30E, 0x30E}, {0x323, 0x323}, {0x33B, 0x33E}};

// The range 0xD0-0xDF spans all of kTouchPadA and the first range of kTouchPadB.
constexpr ProductSet kLeftHandedOrientation = {
    {0x26, 0x2A}, {0xB8, 0xBD}, {0xD0, 0xDF}, {0x300, 0x301}, {0x314, 0x315}, {0x317, 0x317}};

// Vendors that list touch pads under the integrated kind.
constexpr uint16_t kIntegratedKindExceptions[] = {0x17EF, 0x0B05};

bool InSet(SENSOR_ID_ sid, ProductSet set)
{
    uint16_t product = 0;
    if (!OwnProduct(sid, product)) {
        return false;
    }
    // For a product of 0x30A, the range {0x309, 0x30A} of kVeltra matches because both bounds are
    // inclusive.
    return std::any_of(set.begin(), set.end(),
                       [product](const SProductRange& r) { return r.first <= product && product <= r.last; });
}

} // namespace

bool OwnProduct(SENSOR_ID_ sid, uint16_t& product_O)
{
    // The id is cast to uint32_t before the shift, so a set high bit cannot spread into the vendor
    // part.
    if (sid == SID_INVALID || (static_cast<uint32_t>(sid) >> 16) != ORVEL_VENDOR_ID) {
        return false;
    }
    // product_O is written only on success; a false return leaves it untouched.
    product_O = static_cast<uint16_t>(sid & 0xFFFF);
    return true;
}

bool IsVeltra(SENSOR_ID_ sid)
{
    return InSet(sid, kVeltra);
}

bool IsIntegrated(SENSOR_ID_ sid)
{
    if (IsVeltra(sid) || InSet(sid, kIntegratedOthers)) {
        return true;
    }
    // The own-vendor sets are tried first without the table, and the table is never asked about
    // SID_INVALID.
    if (sid == SID_INVALID) {
        return false;
    }
    const SENSOR_INFO* row = GetSensorInfoFromList(sid, eSensorFlagsNone, eSensorFlagsNone);
    const auto vendor = static_cast<uint16_t>(static_cast<uint32_t>(sid) >> 16);
    const bool excepted = std::find(std::begin(kIntegratedKindExceptions), std::end(kIntegratedKindExceptions),
                                    vendor) != std::end(kIntegratedKindExceptions);
    // The table row must be for this exact sid and of the integrated kind. The exception list is
    // checked against the vendor of any sid, our own included.
    return row != nullptr && row->sid == sid && row->kind == kSensorKindIntegrated && !excepted;
}

bool IsMultiTouchDisplay(SENSOR_ID_ sid)
{
    return InSet(sid, kMultiTouchDisplay);
}

bool IsTouchPad(SENSOR_ID_ sid)
{
    return IsTouchPadA(sid) || IsTouchPadB(sid);
}

bool IsTouchPadA(SENSOR_ID_ sid)
{
    return InSet(sid, kTouchPadA);
}

bool IsTouchPadB(SENSOR_ID_ sid)
{
    return InSet(sid, kTouchPadB);
}

bool HasNoSidebuttons(SENSOR_ID_ sid)
{
    return InSet(sid, kNoSidebuttons);
}

bool HasNoThreeFingerHold(SENSOR_ID_ sid)
{
    return InSet(sid, kNoThreeFingerHold);
}

bool TakesLeftHandedOrientation(SENSOR_ID_ sid)
{
    return InSet(sid, kLeftHandedOrientation);
}

} // namespace SensorFamilies
