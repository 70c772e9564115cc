// A display-mapped two-finger sensor on the platform's HID interface, its
// whole chain ending in the absolute publisher: a touch points and clicks
// where the finger is on the display the sensor is mapped to, and a second
// finger tapped beside a resting one right-clicks at the resting one.

#include "Common/Commands/MouseState.h"
#include "Common/Devices/HVX2FingerTD.h"
#include "Common/Driver/TabletDriverInterface.h"
#include "Mac/Common/IOUtils.h"
#include "Mac/Common/MacHIDEvents.h"
#include "Mac/Common/MacSystemState.h"
#include "Mac/Common/TouchEventDriver.h"
#include "Mac/DerazIrovud/Source/MacHIDInterface.h"
#include "Platform/Clock.h"
#include "Platform/DeviceRegistry.h"
#include "Platform/Displays.h"
#include "Platform/EventSink.h"
#include "Platform/HidDevice.h"
#include "Platform/RunLoop.h"
#include "Platform/Users.h"
#include "tests/Common/Devices/AbsoluteTDFixture.h"
#include "tests/Common/Devices/HVXReportEncoders.h"
#include "tests/Support/PenDriverStandIn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace abstest;
using HVXReports::Slot;

namespace {

constexpr uint16_t kProduct = 0x1001;
constexpr uint32_t kLocation = 0x14100000;

class TwoFingerTouchOnHIDTest : public ::testing::Test {
protected:
    TwoFingerTouchOnHIDTest()
    {
        plat::ResetEventSink();
        plat::SetConsoleUser({"tester", 501, 20});
        CMacSystemState::SetOSType();
        plat::SetMouseLocation(10, 10);

        plat::HidDeviceDescription d;
        d.vendorID = ORVEL_VENDOR_ID;
        d.productID = kProduct;
        d.locationID = kLocation;
        d.usagePairs = {{13, 4}};
        d.maxInputReportSize = 16;
        d.versionNumber = 0x0100;
        d.elements = {plat::HidElement(1, 0x30, 4000, 2160, 0x11, 0xE), plat::HidElement(1, 0x31, 2000, 1080, 0x11, 0xE)};
        plat::AddHidDevice(d, &mSensor);
        // The platform's screens match the driver's display list.
        plat::SetDisplays({{1, {0, 0, 1920, 1080}, {}, {}}, {2, {1920, 0, 1280, 1024}, {}, {}}});

        // The sensor lies over the second display, right of the first.
        mTree.SystemInfo()->SetDisplays({{"1", tdtest::DisplayOf(1920, 1080, true)},
                                         {"2", SDisplayInfo("", false, EDisplayType{}, EDisplayOrientation{},
                                                            SRect(SPoint(1920, 0), 1280, 1024, 0))}});
        mTree.SystemInfo()->FindChildT<CDisplayInfoNode>("FullDesktop")->SetVal(tdtest::DisplayOf(3200, 1080));
        mDevice = mTree.CreateModelAndInit<CHVX2FingerTD>(tdtest::Sid(kProduct));
        ValueOf<std::string>(*mDevice, "DisplayID")->SetVal("2");
        auto hid = std::make_unique<CMacHIDInterface>();
        EXPECT_TRUE(hid->OpenDevice(DeviceInfo{ORVEL_VENDOR_ID, kProduct, kLocation, 4, 13}));
        mDevice->Connect(std::move(hid));
        mDevice->Start();
    }
    ~TwoFingerTouchOnHIDTest() override
    {
        mTree.DeleteDevices();
        CTouchEventDriver::DisposeInstance();
        CMacHIDEvents::DisposeInstance();
        CMouseState::DisposeInstance();
        CTabletDriverInterface::DisposeInstance();
        plat::ResetDisplays();
        plat::ResetConsoleUser();
        plat::ResetEventSink();
    }

    // One report, 50 ms after the last. Reports arrive on the main loop,
    // where sources left by earlier tests may be served first; the manual
    // clock never ends a timed wait, so the loop is run a few times at once.
    void Deliver(Slot s0_I, Slot s1_I)
    {
        mClock.AdvanceSeconds(0.05);
        mSensor->SendInputReport(HVXReports::TwoFinger(s0_I, s1_I));
        for (int pass = 0; pass < 5; ++pass) {
            plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
        }
    }
    // Posted pointer events as "<type> <x>,<y>".
    static std::vector<std::string> Posted()
    {
        std::vector<std::string> out;
        for (const plat::PostedEvent& p : plat::PostedEvents()) {
            if (p.kind == plat::PostKind::Tap) {
                out.push_back(std::to_string(p.event.Type()) + " " + std::to_string(static_cast<int>(p.event.X())) +
                              "," + std::to_string(static_cast<int>(p.event.Y())));
            }
        }
        return out;
    }

    plat::ScopedManualClock mClock;
    plat::ScopedDeviceRegistry mRegistry;
    tdtest::ScopedOSType mOS{eOSX1012};
    orveltest::PenDriverStandIn mPen;
    CAbsoluteTree mTree;
    std::shared_ptr<plat::HidDevice> mSensor;
    CHVX2FingerTD* mDevice = nullptr;
};

} // namespace

TEST_F(TwoFingerTouchOnHIDTest, ATouchPointsAtTheMappedDisplayAndClicks)
{
    ASSERT_FALSE(mSensor->SentReports().empty());
    EXPECT_EQ(mSensor->SentReports().back().bytes, (std::vector<uint8_t>{3, 4, 0, 0}));

    // The middle of the sensor is the middle of the second display.
    Deliver(Slot{true, 2000, 1000}, Slot{});
    Deliver(Slot{true, 2010, 1000}, Slot{});
    Deliver(Slot{false, 2010, 1000}, Slot{});
    // The undecided finger only points; its quick lift clicks where it
    // landed (the publisher's move truncates toward the pointer).
    EXPECT_EQ(Posted(), (std::vector<std::string>{"5 2559,511", "5 2562,511", "5 2560,511", "1 2560,511",
                                                  "2 2560,511"}));
    EXPECT_FALSE(CMouseState::SharedInstance()->IsAnyLocalButtonDown());
}

TEST_F(TwoFingerTouchOnHIDTest, ASecondFingerTappedBesideARestingOneRightClicks)
{
    Deliver(Slot{true, 2000, 1000}, Slot{});
    Deliver(Slot{true, 2000, 1000}, Slot{true, 2500, 1000});
    Deliver(Slot{true, 2000, 1000}, Slot{false, 2500, 1000});
    Deliver(Slot{true, 2000, 1000}, Slot{});
    Deliver(Slot{false, 2000, 1000}, Slot{});
    EXPECT_EQ(Posted(), (std::vector<std::string>{"5 2559,511", "3 2559,511", "4 2559,511"}));
    EXPECT_FALSE(CMouseState::SharedInstance()->IsAnyLocalButtonDown());
}
