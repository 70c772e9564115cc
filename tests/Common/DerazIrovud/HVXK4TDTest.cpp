// The multi-contact integrated-sensor models: the multi-touch API stage in
// front of the absolute chain, and a scan spread over reports reaching the
// chain as one frame.

#include "Common/DerazIrovud/HVXK4TD.h"

#include "Common/Foundation/NotificationManager.h"
#include "tests/Common/Devices/AbsoluteTDFixture.h"
#include "tests/Common/Devices/HVXReportEncoders.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace abstest;
using tdtest::Sid;

namespace {

class HVXK4TDTest : public ::testing::Test {
protected:
    // Finds the child named value_I and returns its frame's finger count. It returns 0xFFFFFFFF
    // when the child is missing or is not a frame node, so an absent node fails any count check
    // instead of passing as zero.
    static uint32_t Fingers(const CTouchDevice& device_I, const char* value_I)
    {
        auto* node = dynamic_cast<CTouchDevice::CFrameNode*>(device_I.FindChildX(value_I));
        return node != nullptr ? node->GetVal().numFingers() : 0xFFFFFFFFu;
    }

    // Holds the system type at eOSX1012 while the fixture lives.
    tdtest::ScopedOSType mOS{eOSX1012};
    CAbsoluteTree mTree;
};

} // namespace

TEST_F(HVXK4TDTest, ChainsPutTheAPIStageFirst)
{
    const std::vector<EEventIdentifier> chain = {
        kFilterIDMultiTouchAPI, EFilterIDAbortWhenDeviceDisabled, EFilterIDTouchRegion, EFilterIDArbitration,
        EFilterIDMultiCal,      EFilterIDMFTClick,                EFilterIDMFTGesture,  EFilterIDDblClick,
        EFilterIDRingFinger,    EFilterIDTapMode,                 EFilterIDPHRC,        EFilterIDCalibration,
        EFilterIDMapping,       EFilterIDTouchSound,              EFilterIDHIDPub};
    auto* k4 = mTree.CreateModelAndInit<CHVXK4TD>(Sid(0x1001));
    EXPECT_EQ(ChainOf(*k4), chain);
    EXPECT_TRUE(ValueOf<bool>(*k4, "Absolute")->GetVal());
    EXPECT_TRUE(k4->IsMTCapable());
    EXPECT_EQ(k4->GetMaxNumOfFingers(), 10u);
    EXPECT_DOUBLE_EQ(k4->GetDurationForCurrentPacket(), 0.008);

    std::vector<EEventIdentifier> demoChain = chain;
    // The demo model has the same chain with the two-finger-plus gesture stage at index 5, just
    // before EFilterIDMFTClick.
    demoChain.insert(demoChain.begin() + 5, kFilterIDTwoFingerPlusGesture);
    auto* demo = mTree.CreateModelAndInit<CHVXK4DemoTD>(Sid(0x1001));
    EXPECT_EQ(ChainOf(*demo), demoChain);
    EXPECT_EQ(demo->GetMaxNumOfFingers(), 10u);
}

TEST_F(HVXK4TDTest, AScanOverThreeReportsIsOneFrame)
{
    using namespace HVXReports;
    auto* device = mTree.CreateModelAndInit<CHVXK4TD>(Sid(0x1001));
    // Reports come from a sensor the device is connected to.
    device->Connect(std::make_unique<tdtest::CStandInInterface>(std::make_shared<tdtest::CStandInInterface::SCalls>()));
    // Builds a K4 report of five touching contacts with ids first to first+4, spaced 100 apart in
    // x. count is 12 on the scan's first report and 0 on the reports that follow it.
    auto five = [](uint8_t count, uint16_t first) {
        return K4(count, {{true, first, 100, 100},
                          {true, static_cast<uint16_t>(first + 1), 200, 100},
                          {true, static_cast<uint16_t>(first + 2), 300, 100},
                          {true, static_cast<uint16_t>(first + 3), 400, 100},
                          {true, static_cast<uint16_t>(first + 4), 500, 100}});
    };
    // The scan announces 12 contacts. After 5 + 5 of them, the frame node still holds 0 fingers,
    // and the decoder owes 12 - 10 = 2.
    device->ProcessData(five(12, 0));
    device->ProcessData(five(0, 5));
    EXPECT_EQ(Fingers(*device, "UnfilteredData"), 0u);
    EXPECT_EQ(device->Decoder().PendingContacts(), 2);
    // Contacts 10 and 11 complete the 12, so a single frame of 12 fingers reaches UnfilteredData
    // and nothing is left pending.
    device->ProcessData(K4(0, {{true, 10, 1, 1}, {true, 11, 2, 2}}));
    EXPECT_EQ(Fingers(*device, "UnfilteredData"), 12u);
    EXPECT_EQ(device->Decoder().PendingContacts(), 0);
}

TEST_F(HVXK4TDTest, StartsInCustomModeAndLeavesTheBusWhenItGoes)
{
    auto calls = std::make_shared<tdtest::CStandInInterface::SCalls>();
    // The count is taken before the device exists, so the checks compare differences and do not
    // depend on subscribers other code left behind.
    const size_t wakeups = CNotificationManager::GetInstance()->SubscriberCount(eNotifyWakeup);
    auto* device = mTree.CreateModelAndInit<CHVXK4DemoTD>(Sid(0x1001));
    device->Connect(std::make_unique<tdtest::CStandInInterface>(calls));
    device->Start();
    // Start sends exactly one feature report, these four bytes, to the connected sensor.
    EXPECT_EQ(calls->features, (std::vector<std::vector<uint8_t>>{{3, 4, 0, 0}}));
    EXPECT_EQ(CNotificationManager::GetInstance()->SubscriberCount(eNotifyWakeup), wakeups + 1);
    // Deleting the devices must drop the one wakeup subscription that Start added.
    mTree.DeleteDevices();
    EXPECT_EQ(CNotificationManager::GetInstance()->SubscriberCount(eNotifyWakeup), wakeups);
    // Destruction leaves the sensor as it is.
    EXPECT_EQ(calls->features.size(), 1u);
}
