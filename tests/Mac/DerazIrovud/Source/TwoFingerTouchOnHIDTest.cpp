// A display-mapped two-finger sensor on the platform's HID interface, its
// whole chain ending in the absolute publisher: a touch points and clicks
// where the finger is on the display the sensor is mapped to, and a second
// finger tapped beside a resting one right-clicks at the resting one.

#include "Common/Devices/HVX2FingerTD.h"
#include "tests/Common/Devices/HVXReportEncoders.h"
#include "tests/Mac/DerazIrovud/Source/DisplaySensorOnHID.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace abstest;
using HVXReports::HVXSlot;

namespace {

class TwoFingerTouchOnHIDTest : public DisplaySensorOnHIDTest {
protected:
    TwoFingerTouchOnHIDTest() { mDevice = StartMapped<CHVX2FingerTD>(); }

    // One report, 50 ms after the last.
    void Deliver(HVXSlot s0_I, HVXSlot s1_I)
    {
        mClock.AdvanceSeconds(0.05);
        DisplaySensorOnHIDTest::Deliver(HVXReports::TwoFinger(s0_I, s1_I));
    }

    CHVX2FingerTD* mDevice = nullptr;
};

} // namespace

TEST_F(TwoFingerTouchOnHIDTest, ATouchPointsAtTheMappedDisplayAndClicks)
{
    ASSERT_FALSE(mSensor->SentReports().empty());
    EXPECT_EQ(mSensor->SentReports().back().bytes, (std::vector<uint8_t>{3, 4, 0, 0}));

    // The middle of the sensor is the middle of the second display.
    Deliver(HVXSlot{true, 2000, 1000}, HVXSlot{});
    Deliver(HVXSlot{true, 2010, 1000}, HVXSlot{});
    Deliver(HVXSlot{false, 2010, 1000}, HVXSlot{});
    // The undecided finger only points; its quick lift clicks where it
    // landed (the publisher's move truncates toward the pointer).
    EXPECT_EQ(Posted(), (std::vector<std::string>{"5 2559,511", "5 2562,511", "5 2560,511", "1 2560,511",
                                                  "2 2560,511"}));
    EXPECT_FALSE(CMouseState::SharedInstance()->IsAnyLocalButtonDown());
}

TEST_F(TwoFingerTouchOnHIDTest, ASecondFingerTappedBesideARestingOneRightClicks)
{
    Deliver(HVXSlot{true, 2000, 1000}, HVXSlot{});
    Deliver(HVXSlot{true, 2000, 1000}, HVXSlot{true, 2500, 1000});
    Deliver(HVXSlot{true, 2000, 1000}, HVXSlot{false, 2500, 1000});
    Deliver(HVXSlot{true, 2000, 1000}, HVXSlot{});
    Deliver(HVXSlot{false, 2000, 1000}, HVXSlot{});
    EXPECT_EQ(Posted(), (std::vector<std::string>{"5 2559,511", "3 2559,511", "4 2559,511"}));
    EXPECT_FALSE(CMouseState::SharedInstance()->IsAnyLocalButtonDown());
}

TEST_F(TwoFingerTouchOnHIDTest, RandomReportsLeaveNoButtonDownOnceThePadLetsGo)
{
    ASSERT_NE(mDevice, nullptr);
    ExpectRandomReportsThenCutsLeaveNothingDown(*mDevice,
                                                {0x00, 14, [](std::vector<uint8_t>& r) { OnSensor(r, {2, 4}, {6, 8}); }});
}
