// A display-mapped single-touch sensor on the platform's HID interface: its
// reports run the whole absolute chain and arrive at the publisher on the
// point of the display the sensor is mapped to.

#include "Common/Devices/HVXSingleTouchTD.h"
#include "tests/Mac/DerazIrovud/Source/DisplaySensorOnHID.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace abstest;

namespace {

class AbsoluteTouchOnHIDTest : public DisplaySensorOnHIDTest {
protected:
    static std::vector<uint8_t> Touch(bool touching_I, uint16_t x_I, uint16_t y_I)
    {
        return {0x01, static_cast<uint8_t>(touching_I ? 1 : 0), static_cast<uint8_t>(x_I & 0xFF),
                static_cast<uint8_t>(x_I >> 8), static_cast<uint8_t>(y_I & 0xFF), static_cast<uint8_t>(y_I >> 8)};
    }
    // A resistive sensor mapped onto the second display, right of the first.
    CHVXResistiveTD* StartMapped() { return DisplaySensorOnHIDTest::StartMapped<CHVXResistiveTD>(); }
};

} // namespace

TEST_F(AbsoluteTouchOnHIDTest, ReportsRunTheAbsoluteChainOntoTheMappedDisplay)
{
    auto* device = StartMapped();
    ASSERT_FALSE(mSensor->SentReports().empty());
    EXPECT_EQ(mSensor->SentReports().back().bytes, (std::vector<uint8_t>{3, 4, 0, 0}));
    // What reaches the publisher.
    auto* seen = static_cast<tdtest::CRecordingStage*>(device->InsertFilterBefore(
        std::make_unique<tdtest::CRecordingStage>(device->GetFilterList()), EFilterIDHIDPub));
    ASSERT_NE(seen, nullptr);

    // The middle of the sensor is the middle of the second display.
    Deliver(Touch(true, 2000, 1000));
    Deliver(Touch(true, 3000, 1000));
    Deliver(Touch(false, 3000, 1000));
    ASSERT_EQ(seen->frames.size(), 3u);
    const uint32_t states[] = {eDown, eDown | eHover, eUp};
    const SPoint points[] = {SPoint(2560, 512), SPoint(2880, 512), SPoint(2880, 512)};
    const SPoint counts[] = {SPoint(2000, 1000), SPoint(3000, 1000), SPoint(3000, 1000)};
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(seen->frames[i].numFingers(), 1u) << i;
        EXPECT_EQ(seen->frames[i].finger(0).State(), states[i]) << i;
        EXPECT_EQ(seen->frames[i].finger(0).Position(), points[i]) << i;
        EXPECT_EQ(seen->frames[i].LogicalExtents(), SPoint(4000, 2000)) << i;
        // The pointer stays in sensor counts, with the contact's state.
        EXPECT_EQ(seen->frames[i].centerOfGravity().State(), states[i]) << i;
        EXPECT_EQ(seen->frames[i].centerOfGravity().Position(), counts[i]) << i;
    }
}

TEST_F(AbsoluteTouchOnHIDTest, ATouchPointsAtTheMappedPointAndClicks)
{
    StartMapped();
    Deliver(Touch(true, 2000, 1000));
    Deliver(Touch(true, 3000, 1000));
    Deliver(Touch(false, 3000, 1000));
    // Moved onto the mapped point, pressed there, dragged, released.
    EXPECT_EQ(Posted(), (std::vector<std::string>{"5 2559,511", "1 2559,511", "6 2879,511", "2 2879,511"}));
    EXPECT_FALSE(CMouseState::SharedInstance()->IsAnyLocalButtonDown());
}

// A press held as the sensor is unplugged, paused or switched off is
// released at once, with no timer waited for.
TEST_F(AbsoluteTouchOnHIDTest, APressHeldAsTheSensorGoesIsReleasedAtOnce)
{
    for (const char* cut : {"unplug", "pause", "disable"}) {
        SCOPED_TRACE(cut);
        auto* device = StartMapped();
        Deliver(Touch(true, 2000, 1000));
        Deliver(Touch(true, 3000, 1000));
        ASSERT_TRUE(CMouseState::SharedInstance()->IsAnyLocalButtonDown());
        plat::ClearPostedEvents();
        if (std::string(cut) == "unplug") {
            device->Disconnect();
        } else if (std::string(cut) == "pause") {
            device->Pause();
        } else {
            ValueOf<bool>(*device, "Enabled")->SetVal(false);
        }
        const std::vector<std::string> posted = Posted();
        ASSERT_FALSE(posted.empty());
        EXPECT_EQ(posted.back(), "2 2879,511");
        const auto isPress = [](const std::string& p) { return p.rfind("1 ", 0) == 0; };
        EXPECT_EQ(std::count_if(posted.begin(), posted.end(), isPress), 0);
        EXPECT_FALSE(CMouseState::SharedInstance()->IsAnyLocalButtonDown());
        mTree.DeleteDevices();
        plat::DeviceRegistry::Current().Terminate(mEntry);
    }
}

TEST_F(AbsoluteTouchOnHIDTest, RandomReportsLeaveNoButtonDownOnceTheSensorLetsGo)
{
    ExpectRandomReportsThenCutsLeaveNothingDown(
        *StartMapped(), {0x01, 6, [](std::vector<uint8_t>& r) { OnSensor(r, {2}, {4}); }});
}
