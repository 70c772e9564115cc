/*
 * Checks that a SerialStream hands out queued bytes in arrival order across Queue calls, gives no
 * more than asked, and records each Write separately without feeding the read queue.
 */
#include "Platform/SerialStream.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(SerialStream, ReadsTakeAtMostWhatIsQueuedInOrderAndNeverWait)
{
    plat::SerialStream line;
    EXPECT_EQ(line.Read(7), Bytes());
    line.Queue({0x85, 0x10});
    line.Queue({0x20, 0x05, 0x40});
    EXPECT_EQ(line.Read(1), Bytes({0x85}));
    EXPECT_EQ(line.Read(0), Bytes());
    // Five bytes were queued and one read, leaving 4.
    EXPECT_EQ(line.Pending(), 4u);
    EXPECT_EQ(line.Read(7), Bytes({0x10, 0x20, 0x05, 0x40}));
    EXPECT_EQ(line.Read(7), Bytes());
}

TEST(SerialStream, WritesAreKeptOnePerCall)
{
    plat::SerialStream line;
    for (uint8_t byte : {0x30, 0x26, 0x31}) {
        line.Write({byte});
    }
    // An empty write still makes its own entry.
    line.Write({});
    EXPECT_EQ(line.Written(), (std::vector<Bytes>{{0x30}, {0x26}, {0x31}, {}}));
    EXPECT_EQ(line.Pending(), 0u); // what is written is not read back
}

} // namespace
