/*
 * Checks the SensorFamilies predicates by listing every own-vendor product id each one accepts,
 * and checks that another vendor's ids and SID_INVALID belong to none.
 */
#include "Common/Devices/SensorFamilies.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

constexpr SENSOR_ID_ FamilySid(uint16_t product)
{
    return SensorIDFromVendorProduct(ORVEL_VENDOR_ID, product);
}

// Tries all 65536 product ids in ascending order, so the list comes out sorted and front and back
// are the least and greatest members.
std::vector<uint16_t> Members(const std::function<bool(SENSOR_ID_)>& family)
{
    std::vector<uint16_t> members;
    // The counter is 32 bits wide so that the bound 0xFFFF can fail; a 16-bit counter would wrap
    // to 0 and loop forever.
    for (uint32_t product = 0; product <= 0xFFFF; ++product) {
        if (family(FamilySid(static_cast<uint16_t>(product)))) {
            members.push_back(static_cast<uint16_t>(product));
        }
    }
    return members;
}

} // namespace

TEST(SensorFamilies, SetsHaveTheirMembers)
{
    using namespace SensorFamilies;
    const auto veltra = Members(IsVeltra);
    EXPECT_EQ(veltra.size(), 42u);
    EXPECT_EQ(veltra.front(), 0x3F);
    EXPECT_EQ(veltra.back(), 0x354);
    EXPECT_EQ(Members(IsMultiTouchDisplay).size(), 26u);
    // Every multi-touch display must also be a Veltra sensor.
    for (uint16_t product : Members(IsMultiTouchDisplay)) {
        EXPECT_TRUE(IsVeltra(FamilySid(product))) << std::hex << product;
    }
    // 42 Veltra sensors, nine older ones and the table's two integrated rows.
    const auto integrated = Members(IsIntegrated);
    EXPECT_EQ(integrated.size(), 53u);
    // The IS_INTEGRATED macro is checked on its own, at members and at 0xC3, next to the member
    // 0xC4.
    EXPECT_TRUE(IS_INTEGRATED(FamilySid(0xEC)));
    EXPECT_TRUE(IS_INTEGRATED(FamilySid(0x97)));
    EXPECT_TRUE(IS_INTEGRATED(FamilySid(0xC4)));
    EXPECT_FALSE(IS_INTEGRATED(FamilySid(0xC3)));

    EXPECT_EQ(Members(IsTouchPad),
              (std::vector<uint16_t>{0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC,
                                     0xDD, 0xDE, 0xDF, 0x300, 0x301, 0x318, 0x319}));
    // The B pads are the last eight entries of the touch-pad list.
    EXPECT_EQ(Members(IsTouchPadB), (std::vector<uint16_t>{0xDC, 0xDD, 0xDE, 0xDF, 0x300, 0x301, 0x318, 0x319}));
    EXPECT_EQ(Members(HasNoSidebuttons).size(), 16u);
    EXPECT_EQ(Members(HasNoThreeFingerHold).size(), 8u);
    EXPECT_EQ(Members(TakesLeftHandedOrientation).size(), 5u + 6u + 16u + 2u + 3u);
}

TEST(SensorFamilies, OtherVendorsBelongToNone)
{
    using namespace SensorFamilies;
    for (uint16_t product : {0x59, 0xD0, 0xEC, 0x302}) {
        const SENSOR_ID_ other = SensorIDFromVendorProduct(0x1234, product);
        EXPECT_FALSE(IsVeltra(other) || IsIntegrated(other) || IsMultiTouchDisplay(other) || IsTouchPad(other) ||
                     HasNoSidebuttons(other) || TakesLeftHandedOrientation(other))
            << std::hex << product;
    }
    EXPECT_FALSE(IsIntegrated(SID_INVALID));
    // 7 is a marker: OwnProduct must fail and leave its output untouched.
    uint16_t product = 7;
    EXPECT_FALSE(OwnProduct(SID_INVALID, product));
    EXPECT_EQ(product, 7);
}
