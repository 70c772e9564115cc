// A display sensor on the platform's HID interface, mapped onto the second of
// two displays, its chain ending in the absolute publisher.

#pragma once

#include "Common/Commands/MouseState.h"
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
#include "tests/Mac/Common/Communication/PenDriverStandIn.h"
#include "tests/Support/RotatingSeeds.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace abstest {

class DisplaySensorOnHIDTest : public ::testing::Test {
protected:
    static constexpr uint16_t kProduct = 0x1001;
    static constexpr uint32_t kLocation = 0x14100000;

    DisplaySensorOnHIDTest()
    {
        plat::ResetEventSink();
        plat::SetConsoleUser({"tester", 501, 20});
        CMacSystemState::SetOSType();
        plat::SetMouseLocation(10, 10);
    }
    ~DisplaySensorOnHIDTest() override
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

    // The sensor, and the model on it mapped onto the second display, right
    // of the first, connected and started.
    template <class Model>
    Model* StartMapped()
    {
        plat::HidDeviceDescription d;
        d.vendorID = ORVEL_VENDOR_ID;
        d.productID = kProduct;
        d.locationID = kLocation;
        d.usagePairs = {{13, 4}};
        d.maxInputReportSize = 16;
        d.versionNumber = 0x0100;
        d.elements = {plat::HidElement(1, 0x30, 4000, 2160, 0x11, 0xE), plat::HidElement(1, 0x31, 2000, 1080, 0x11, 0xE)};
        mEntry = plat::AddHidDevice(d, &mSensor);
        // The platform's screens match the driver's display list.
        plat::SetDisplays({{1, {0, 0, 1920, 1080}, {}, {}}, {2, {1920, 0, 1280, 1024}, {}, {}}});

        mTree.SystemInfo()->SetDisplays({{"1", tdtest::DisplayOf(1920, 1080, true)},
                                         {"2", SDisplayInfo("", false, EDisplayType{}, EDisplayOrientation{},
                                                            SRect(SPoint(1920, 0), 1280, 1024, 0))}});
        mTree.SystemInfo()->FindChildT<CDisplayInfoNode>("FullDesktop")->SetVal(tdtest::DisplayOf(3200, 1080));
        auto* device = mTree.CreateModelAndInit<Model>(tdtest::Sid(kProduct));
        ValueOf<std::string>(*device, "DisplayID")->SetVal("2");
        auto hid = std::make_unique<CMacHIDInterface>();
        EXPECT_TRUE(hid->OpenDevice(DeviceInfo{ORVEL_VENDOR_ID, kProduct, kLocation, 4, 13}));
        device->Connect(std::move(hid));
        device->Start();
        return device;
    }

    // Sends one report. Reports arrive on the main loop, where sources left by
    // earlier tests may be served first; the manual clock never ends a timed
    // wait, so the loop is run a few times at once.
    void Deliver(const std::vector<uint8_t>& report_I)
    {
        mSensor->SendInputReport(report_I);
        for (int pass = 0; pass < 5; ++pass) {
            plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
        }
    }

    // Seeded garbage under the report id, 10 to 50 ms apart, then the
    // sensor unplugged: no button may be left down.
    void ExpectRandomReportsThenUnplugLeaveNothingDown(CTouchDevice& device_I, uint8_t reportID_I, size_t size_I)
    {
        const unsigned base = orveltest::RotatingSeedBase(3);
        for (unsigned seed = base; seed < base + 3; ++seed) {
            std::mt19937 random(seed);
            for (int r = 0; r < 200; ++r) {
                std::vector<uint8_t> report(size_I);
                for (uint8_t& byte : report) {
                    byte = static_cast<uint8_t>(random());
                }
                report[0] = reportID_I;
                mClock.AdvanceSeconds(0.01 * static_cast<double>(1 + random() % 5));
                Deliver(report);
            }
            device_I.Pause();
            EXPECT_FALSE(CMouseState::SharedInstance()->IsAnyLocalButtonDown()) << "seed " << seed;
            device_I.Resume();
        }
        device_I.Disconnect();
        EXPECT_FALSE(CMouseState::SharedInstance()->IsAnyLocalButtonDown());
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
    plat::RegistryEntryRef mEntry;
};

} // namespace abstest
