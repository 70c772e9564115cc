/*
 * Tests of CTransducerID that check the bit fields of its 16-bit type identifier, its equality
 * checks, the 64-bit unique serial number and its save and restore through a settings map. Each
 * expected value gives the bit layout the class must keep.
 */
#include "Mac/Tidyhand/Source/TransducerID.h"

#include <gtest/gtest.h>

TEST(TransducerID, BitsOfTheTypeIdentifier)
{
    CTransducerID eraser(0x0808, 1, 0);
    EXPECT_TRUE(eraser.GetInvertBit());
    EXPECT_EQ(eraser.GetDeviceID(), 0x0800);
    EXPECT_EQ(eraser.GetSpecificID(), 0x0800);
    // Clearing the invert bit turns 0x0808 into 0x0800, so here the invert bit is 0x0008.
    eraser.SetInvertBit(false);
    EXPECT_EQ(eraser.GetTypeID(), 0x0800);
    EXPECT_FALSE(eraser.GetInvertBit());

    CTransducerID based(0xC812, 0, 0x1F);
    // Passing true drops the base type bits 0xC000 and leaves 0x0812.
    EXPECT_EQ(based.GetTypeID(true), 0x0812);
    EXPECT_EQ(based.GetBaseType(), 0xC000);
    EXPECT_EQ(based.GetExtendedTypeID(false), 0x1FC812u);
    EXPECT_EQ(based.GetExtendedDeviceID(), 0x0F0812u) << "design masked with 0xEF";
    // Only the high base bits of 0x4123 take effect, so 0x0812 becomes 0x4812.
    based.SetBaseType(0x4123);
    EXPECT_EQ(based.GetTypeID(), 0x4812);
}

TEST(TransducerID, Comparisons)
{
    // 0x4000 and 0xC000 share a general type but not a base type, while 0x0000 and 0x8000 share
    // neither.
    const CTransducerID a(0x4000), c(0xC000), zero(0x0000), eight(0x8000);
    EXPECT_TRUE(a.SameGeneralType(c));
    EXPECT_FALSE(a.SameBaseType(c));
    EXPECT_FALSE(zero.SameGeneralType(eight));
    EXPECT_FALSE(zero.SameBaseType(eight));
    EXPECT_TRUE(CTransducerID(0x0F06).SameSpecificType(CTransducerID(0x0FFF)));
    EXPECT_FALSE(CTransducerID(0x0812, 0, 0x10).SameDeviceID(CTransducerID(0x0812, 0, 0x11)));
    // Device IDs can match across different type and design values.
    EXPECT_TRUE(CTransducerID(0x0812, 0, 0x10).SameDeviceID(CTransducerID(0x081A, 0, 0x00)));

    CTransducerID one(0x0812, 7), two(0x0812, 8);
    EXPECT_FALSE(one.SameSerialNumber(two));
    // Setting the ignore bit on either side makes the serial numbers compare equal, in both
    // orders.
    two.SetIgnoreSNBit(true);
    EXPECT_TRUE(one.SameSerialNumber(two));
    EXPECT_TRUE(two.SameSerialNumber(one));
}

TEST(TransducerID, UniqueSerialNumberIsComputedIn64Bits)
{
    CTransducerID pen(0x0812, 7, 3);
    EXPECT_EQ(pen.GetUniqueSerialNumber(), 0x0010381200000007ull);
    // All-ones inputs check that the high part is built in 64 bits without overflow.
    EXPECT_EQ(CTransducerID(0xFFFF, 0xFFFFFFFF, 0xFF).GetUniqueSerialNumber(), 0x001FFFF6FFFFFFFFull);
    pen.SetUniqueSerialNumber(42);
    EXPECT_EQ(pen.GetUniqueSerialNumber(), 42u);
}

TEST(TransducerID, SettingsMapRoundTripAndWidthCuts)
{
    CTransducerID pen(0x0812, 7, 3);
    pen.SetUniqueSerialNumber(99);
    const CSettingsMapPtr saved = pen.SaveSettings(ESettingsTypeStandard);
    EXPECT_EQ(saved->GetKeys(), (std::vector<std::string>{"Design", "SerialNumber", "Type"}));

    CTransducerID read;
    read.ReadSettings(saved, ESettingsTypeStandard);
    EXPECT_EQ(read.GetTypeID(), 0x0812);
    EXPECT_EQ(read.GetSerialNumber(), 7u);
    EXPECT_EQ(read.GetDesignID(), 3);
    EXPECT_EQ(read.GetUniqueSerialNumber(), 0x0010381200000007ull) << "not saved";

    auto wide = CSettingsMap::New();
    // Wider values are cut: type 0x1000A becomes 0x000A, which has the invert bit 0x0008 set, and
    // serial 0x100000005 becomes 5.
    wide->SetKeyAndInteger("Type", 0x1000A);
    wide->SetKeyAndInteger("SerialNumber", 0x100000005);
    read.ReadSettings(wide, ESettingsTypeStandard);
    EXPECT_EQ(read.GetTypeID(), 0x000A);
    EXPECT_TRUE(read.GetInvertBit());
    EXPECT_EQ(read.GetSerialNumber(), 5u);
    EXPECT_EQ(read.GetDesignID(), 3) << "missing: kept";

    // A settings kind other than standard leaves the fields unchanged, and so does a null map.
    read.ReadSettings(saved, static_cast<ESettingsType>(1));
    EXPECT_EQ(read.GetTypeID(), 0x000A) << "other kinds change nothing";
    read.ReadSettings(nullptr, ESettingsTypeStandard);
    EXPECT_EQ(read.GetTypeID(), 0x000A);
}
