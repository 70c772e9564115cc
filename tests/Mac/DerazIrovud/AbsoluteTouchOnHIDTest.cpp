// A display-mapped single-touch sensor on the platform's HID interface: its
// reports run the whole absolute chain and arrive at the publisher on the
// point of the display the sensor is mapped to.

#include "Common/Commands/MouseState.h"
#include "Common/Devices/HVXSingleTouchTD.h"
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
#include "tests/Support/PenDriverStandIn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace abstest;

namespace {

constexpr uint16_t kProduct = 0x1001;
// Paired with kProduct: the platform device, the driver model and OpenDevice all get the same
// vendor, product and location, so the interface opens the device that AddHidDevice registered.
constexpr uint32_t kLocation = 0x14100000;

class AbsoluteTouchOnHIDTest : public ::testing::Test {
protected:
    // Resets the event sink so that Posted() sees only this test's events, and starts the pointer
    // at 10,10, away from any mapped point.
    AbsoluteTouchOnHIDTest()
    {
        plat::ResetEventSink();
        plat::SetConsoleUser({"tester", 501, 20});
        CMacSystemState::SetOSType();
        plat::SetMouseLocation(10, 10);
    }
    // Deletes the tree's devices, then disposes the shared driver instances and resets the
    // platform state, so the next test starts from nothing.
    ~AbsoluteTouchOnHIDTest() override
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

    // Reports arrive on the main loop; other sources left there by earlier
    // tests may be served first.
    void Deliver(const std::vector<uint8_t>& report_I)
    {
        mSensor->SendInputReport(report_I);
        // Each pass runs the loop once with a zero timeout, so it never blocks. Several passes let
        // the report be served even when earlier sources are handled first.
        for (int pass = 0; pass < 5; ++pass) {
            plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
        }
    }
    static std::vector<uint8_t> Touch(bool touching_I, uint16_t x_I, uint16_t y_I)
    {
        // Six bytes: report id 1, a touching flag, then x and y, each low byte first. For example,
        // x = 2000 (0x07D0) is sent as 0xD0, 0x07.
        return {0x01, static_cast<uint8_t>(touching_I ? 1 : 0), static_cast<uint8_t>(x_I & 0xFF),
                static_cast<uint8_t>(x_I >> 8), static_cast<uint8_t>(y_I & 0xFF), static_cast<uint8_t>(y_I >> 8)};
    }

    // A resistive sensor mapped onto the second display, right of the first.
    CHVXResistiveTD* StartMapped()
    {
        plat::HidDeviceDescription d;
        d.vendorID = ORVEL_VENDOR_ID;
        d.productID = kProduct;
        d.locationID = kLocation;
        d.usagePairs = {{13, 4}};
        d.maxInputReportSize = 16;
        d.versionNumber = 0x0100;
        // The 4000 and 2000 given here are the extents that the publisher's frames are later
        // expected to report as LogicalExtents.
        d.elements = {plat::HidElement(1, 0x30, 4000, 2160, 0x11, 0xE), plat::HidElement(1, 0x31, 2000, 1080, 0x11, 0xE)};
        plat::AddHidDevice(d, &mSensor);
        // The platform's screens match the driver's display list.
        plat::SetDisplays({{1, {0, 0, 1920, 1080}, {}, {}}, {2, {1920, 0, 1280, 1024}, {}, {}}});

        mTree.SystemInfo()->SetDisplays({{"1", tdtest::DisplayOf(1920, 1080, true)},
                                         {"2", SDisplayInfo("", false, EDisplayType{}, EDisplayOrientation{},
                                                            SRect(SPoint(1920, 0), 1280, 1024, 0))}});
        // The full desktop is the two displays side by side: 1920 + 1280 = 3200 wide.
        mTree.SystemInfo()->FindChildT<CDisplayInfoNode>("FullDesktop")->SetVal(tdtest::DisplayOf(3200, 1080));
        auto* device = mTree.CreateModelAndInit<CHVXResistiveTD>(tdtest::Sid(kProduct));
        // Maps the sensor onto display "2". Sensor x 2000 of 4000 becomes 1920 + 1280/2 = 2560,
        // and y 1000 of 2000 becomes 1024/2 = 512. Sensor x 3000 becomes 1920 + 960 = 2880.
        ValueOf<std::string>(*device, "DisplayID")->SetVal("2");
        auto hid = std::make_unique<CMacHIDInterface>();
        EXPECT_TRUE(hid->OpenDevice(DeviceInfo{ORVEL_VENDOR_ID, kProduct, kLocation, 4, 13}));
        device->Connect(std::move(hid));
        device->Start();
        return device;
    }
    // Posted pointer events as "<type> <x>,<y>".
    static std::vector<std::string> Posted()
    {
        std::vector<std::string> out;
        for (const plat::PostedEvent& p : plat::PostedEvents()) {
            // Only Tap posts are kept. The coordinates are cast to int, which truncates any
            // fraction.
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
    // Set by AddHidDevice in StartMapped. Deliver sends reports through it, and the tests read
    // what the driver sent back from it.
    std::shared_ptr<plat::HidDevice> mSensor;
};

} // namespace

TEST_F(AbsoluteTouchOnHIDTest, ReportsRunTheAbsoluteChainOntoTheMappedDisplay)
{
    auto* device = StartMapped();
    ASSERT_FALSE(mSensor->SentReports().empty());
    // Starting the device has sent this report to the sensor. The check covers only the last
    // report sent.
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
    // The contact goes down, moves while still down (its state then also carries eHover), and is
    // released at the last position.
    const uint32_t states[] = {eDown, eDown | eHover, eUp};
    const SPoint points[] = {SPoint(2560, 512), SPoint(2880, 512), SPoint(2880, 512)};
    // The first frames carry the raw report coordinates unchanged. Only the finger's own position
    // is mapped onto the display.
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
    // After the release, the shared mouse state holds no button down.
    EXPECT_FALSE(CMouseState::SharedInstance()->IsAnyLocalButtonDown());
}
