/*
 * Checks CSerialInterface against a plat::SerialStream test line. Until OpenDevice succeeds, reads
 * return nothing and writes never reach the line, and OpenDevice accepts only the path named in
 * the identity. Once the device is open, a read returns at most the requested number of bytes from
 * those queued, without waiting. The sensor ID and logical size come from the identity. SetFeature
 * returns false, and after closing, queued bytes stay unread.
 */
#include "Common/Driver/SerialInterface.h"

#include "Platform/SerialStream.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(SerialInterface, ReadsAndWritesGoToTheLineOnlyWhileOpen)
{
    auto line = std::make_shared<plat::SerialStream>();
    CSerialInterface::SIdentity identity;
    identity.vendor = 0x2D1F;
    identity.product = 0x1001;
    identity.path = "serial:0";
    identity.logical = SPoint(2047, 2047);
    CSerialInterface serial(line, identity);
    line->Queue({0x12, 0x34, 0x81, 0x01, 0x02});

    EXPECT_EQ(serial.RequestRead(7), Bytes());
    serial.Write({0x30});
    EXPECT_TRUE(line->Written().empty());

    EXPECT_FALSE(serial.OpenDevice("serial:1"));
    ASSERT_TRUE(serial.OpenDevice("serial:0"));
    EXPECT_EQ(serial.RequestRead(2), Bytes({0x12, 0x34}));
    EXPECT_EQ(serial.RequestRead(7), Bytes({0x81, 0x01, 0x02}));
    EXPECT_EQ(serial.RequestRead(7), Bytes()); // nothing more: no wait
    serial.Write({0x26});
    EXPECT_EQ(line->Written(), std::vector<Bytes>{{0x26}});
    EXPECT_EQ(serial.GetSensorID(), SensorIDFromVendorProduct(0x2D1F, 0x1001));
    EXPECT_EQ(serial.GetLogicalXY(), SPoint(2047, 2047));
    EXPECT_FALSE(serial.SetFeature({0x02, 0x02}));

    serial.CloseDevice();
    line->Queue({0x85});
    EXPECT_EQ(serial.RequestRead(1), Bytes());
    EXPECT_EQ(line->Pending(), 1u);
}

} // namespace
