// The two-slot integrated-sensor models: their chains, the custom mode and
// the bus subscriptions they keep, and their reports running the chain.

#include "Common/Devices/HVX2FingerTD.h"

#include "Common/Foundation/NotificationManager.h"
#include "tests/Common/Devices/AbsoluteTDFixture.h"
#include "tests/Common/Devices/HVXReportEncoders.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace abstest;
using tdtest::Sid;

namespace {

// The feature reports the tests expect: kCustomMode on start and on wake-up, kHIDMode on driver
// quit and, for the plain model only, on deletion.
const std::vector<uint8_t> kCustomMode = {3, 4, 0, 0};
const std::vector<uint8_t> kHIDMode = {3, 2, 0, 0};

class HVX2FingerTDTest : public ::testing::Test {
protected:
    // Connected to a stand-in interface that records the feature reports.
    template <class Model>
    Model* Connected()
    {
        auto* device = mTree.CreateModelAndInit<Model>(Sid(0x1001));
        device->Connect(std::make_unique<tdtest::CStandInInterface>(mCalls));
        return device;
    }
    static size_t Subscribers(ENotificationID id_I)
    {
        // The notification bus is a process-wide instance, so the tests compare counts against a
        // baseline rather than against absolute numbers.
        return CNotificationManager::GetInstance()->SubscriberCount(id_I);
    }

    std::shared_ptr<tdtest::CStandInInterface::SCalls> mCalls = std::make_shared<tdtest::CStandInInterface::SCalls>();
    // Declared before mTree, so it is built first and restored only after the devices are gone.
    tdtest::ScopedOSType mOS{eOSX1012};
    CAbsoluteTree mTree;
};

} // namespace

TEST_F(HVX2FingerTDTest, ChainsAndWhatTheModelsSayOfThemselves)
{
    struct Case {
        std::string model;
        std::function<CTouchDevice*()> make;
        std::vector<EEventIdentifier> chain;
        uint32_t fingers;
        double duration;
    };
    const std::vector<EEventIdentifier> withSensitivity = {
        EFilterIDAbortWhenDeviceDisabled, EFilterIDTouchRegion, EFilterIDArbitration, EFilterIDSensitivity,
        EFilterIDMultiCal,                EFilterIDMFTClick,    EFilterIDMFTGesture,  EFilterIDDblClick,
        EFilterIDRingFinger,              EFilterIDTapMode,     EFilterIDPHRC,        EFilterIDCalibration,
        EFilterIDMapping,                 EFilterIDTouchSound,  EFilterIDHIDPub};
    // Unlike the other models, the plus model has no sensitivity stage and puts its
    // two-finger-plus gesture stage right after the multi-cal stage.
    const std::vector<EEventIdentifier> plus = {
        EFilterIDAbortWhenDeviceDisabled, EFilterIDTouchRegion, EFilterIDArbitration, EFilterIDMultiCal,
        kFilterIDTwoFingerPlusGesture,    EFilterIDMFTClick,    EFilterIDMFTGesture,  EFilterIDDblClick,
        EFilterIDRingFinger,              EFilterIDTapMode,     EFilterIDPHRC,        EFilterIDCalibration,
        EFilterIDMapping,                 EFilterIDTouchSound,  EFilterIDHIDPub};
    const std::vector<Case> cases = {
        {"two-finger", [this] { return mTree.CreateModelAndInit<CHVX2FingerTD>(Sid(0x1001)); }, withSensitivity, 2,
         0.010},
        {"serial", [this] { return mTree.CreateModelAndInit<CHVXSerial2FingerTD>(Sid(0x1001)); }, withSensitivity, 2,
         0.010},
        {"plus", [this] { return mTree.CreateModelAndInit<CHVX2FingerPlusTD>(Sid(0x1001)); }, plus, 5, 0.008},
    };
    // Each model is deleted before the next one is created under the same Sid.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        CTouchDevice* device = c.make();
        EXPECT_EQ(ChainOf(*device), c.chain);
        EXPECT_TRUE(ValueOf<bool>(*device, "Absolute")->GetVal());
        EXPECT_TRUE(device->IsMTCapable());
        EXPECT_EQ(device->GetMaxNumOfFingers(), c.fingers);
        EXPECT_DOUBLE_EQ(device->GetDurationForCurrentPacket(), c.duration);
        mTree.DeleteDevices();
    }
}

TEST_F(HVX2FingerTDTest, StartsInCustomModeAndFollowsWakeUps)
{
    // The baseline before the device subscribes.
    const size_t wakeups = Subscribers(eNotifyWakeup);
    auto* device = Connected<CHVXSerial2FingerTD>();
    device->Start();
    EXPECT_EQ(mCalls->features, (std::vector<std::vector<uint8_t>>{kCustomMode}));
    EXPECT_EQ(Subscribers(eNotifyWakeup), wakeups + 1);
    const size_t quits = Subscribers(eNotifyDriverQuit);
    // A second start replaces the subscriptions instead of doubling them.
    device->Start();
    EXPECT_EQ(Subscribers(eNotifyWakeup), wakeups + 1);
    EXPECT_EQ(Subscribers(eNotifyDriverQuit), quits);

    mCalls->features.clear();
    // A wake-up makes the device send the custom-mode report again.
    CNotificationManager::GetInstance()->Notify(eNotifyWakeup, nullptr);
    EXPECT_EQ(mCalls->features, (std::vector<std::vector<uint8_t>>{kCustomMode}));

    // Gone with the device: nothing calls into it afterwards.
    mTree.DeleteDevices();
    EXPECT_EQ(Subscribers(eNotifyWakeup), wakeups);
    // The device's driver-quit subscription went with it, so the count falls below the value taken
    // after start.
    EXPECT_LT(Subscribers(eNotifyDriverQuit), quits);
    CNotificationManager::GetInstance()->Notify(eNotifyWakeup, nullptr);
    // Still the single report from the earlier wake-up: the deleted device sends nothing.
    EXPECT_EQ(mCalls->features.size(), 1u);
}

TEST_F(HVX2FingerTDTest, OnlyThePlainModelLeavesItsSensorInHIDMode)
{
    for (int model = 0; model < 3; ++model) {
        SCOPED_TRACE(model);
        if (model == 0) {
            Connected<CHVX2FingerTD>()->Start();
        } else if (model == 1) {
            Connected<CHVXSerial2FingerTD>()->Start();
        } else {
            Connected<CHVX2FingerPlusTD>()->Start();
        }
        // Cleared after start, so only reports sent on deletion remain.
        mCalls->features.clear();
        mTree.DeleteDevices();
        EXPECT_EQ(mCalls->features,
                  model == 0 ? std::vector<std::vector<uint8_t>>{kHIDMode} : std::vector<std::vector<uint8_t>>{});
    }
}

TEST_F(HVX2FingerTDTest, TheDriverQuittingSwitchesToHIDMode)
{
    auto* device = Connected<CHVX2FingerPlusTD>();
    device->Start();
    mCalls->features.clear();
    // On driver quit the plus model switches its sensor to HID mode.
    CNotificationManager::GetInstance()->Notify(eNotifyDriverQuit, nullptr);
    EXPECT_EQ(mCalls->features, (std::vector<std::vector<uint8_t>>{kHIDMode}));
    mTree.DeleteDevices();
    COrvObservable::SetQuitInProcess(false);
    // The next user of the bus gets a fresh one.
    orveltest::DiagCapture diag;
    // Called only for its effect: after the quit, asking for the bus again raises the "mSelf !=
    // AlreadyQuit" assertion.
    CNotificationManager::GetInstance();
    EXPECT_TRUE(diag.HasAssertion("\"mSelf != AlreadyQuit\""));
}
