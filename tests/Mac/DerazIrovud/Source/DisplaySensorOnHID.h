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
#include "tests/Mac/Common/PostingTeardown.h"
#include "tests/Mac/DerazIrovud/Source/PostedHolds.h"
#include "tests/Support/RotatingSeeds.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace abstest {

class DisplaySensorOnHIDTest : public ::testing::Test {
protected:
    static constexpr uint16_t kProduct = 0x1001;
    static constexpr uint32_t kLocation = 0x14100000;
    static constexpr int16_t kTabletID = 1;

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
        orveltest::DisposePostingState();
        plat::ResetDisplays();
    }

    // The sensor, and the model on it mapped onto the second display, right
    // of the first, connected and started.
    template <class Model>
    Model* StartMapped(int64_t maxReportSize_I = 16)
    {
        plat::HidDeviceDescription d;
        d.vendorID = ORVEL_VENDOR_ID;
        d.productID = kProduct;
        d.locationID = kLocation;
        d.usagePairs = {{13, 4}};
        d.maxInputReportSize = maxReportSize_I;
        d.versionNumber = 0x0100;
        d.elements = {plat::HidElement(1, 0x30, 4000, 2160, 0x11, 0xE), plat::HidElement(1, 0x31, 2000, 1080, 0x11, 0xE)};
        mEntry = plat::AddHidDevice(d, &mSensor);
        // The platform's screens match the driver's display list.
        plat::SetDisplays({{1, {0, 0, 1920, 1080}, {}, {}}, {2, {1920, 0, 1280, 1024}, {}, {}}});

        mTree.SystemInfo()->SetDisplays({{"1", tdtest::DisplayOf(1920, 1080, true)},
                                         {"2", SDisplayInfo("", false, EDisplayType{}, EDisplayOrientation{},
                                                            SRect(SPoint(1920, 0), 1280, 1024, 0))}});
        mTree.SystemInfo()->FindChildT<CDisplayInfoNode>("FullDesktop")->SetVal(tdtest::DisplayOf(3200, 1080));
        // Press and hold for a right click off: these follow the pointer and
        // its clicks (that stage has tests of its own).
        mTree.AddManagerValue<bool>("PHRCEnabled", EParameterIDPHRCEnabled, false);
        auto* device = mTree.CreateModelAndInit<Model>(tdtest::Sid(kProduct));
        ValueOf<std::string>(*device, "DisplayID")->SetVal("2");
        // The pen-tablet driver that answers gives each sensor its tablet id.
        ValueOf<int16_t>(*device, "TabletSystemID")->SetVal(kTabletID);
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

    // A family's seeded garbage: random bytes of the report's size, the
    // report id first, then shaped where the decoder would drop nearly all
    // (the shape sees the report before, reshaped).
    struct SReportStream {
        uint8_t reportID = 0;
        size_t size = 0;
        std::function<void(std::vector<uint8_t>&)> shape;
    };

    // The little-endian word at the offset brought below the bound: a
    // coordinate on the sensor.
    static void OnSensor(std::vector<uint8_t>& report_IO, size_t at_I, uint16_t bound_I)
    {
        const auto word = static_cast<uint16_t>((report_IO[at_I] | (report_IO[at_I + 1] << 8)) % bound_I);
        report_IO[at_I] = static_cast<uint8_t>(word & 0xFF);
        report_IO[at_I + 1] = static_cast<uint8_t>(word >> 8);
    }
    // Single-touch and two-slot reports: x words, then y words.
    static void OnSensor(std::vector<uint8_t>& report_IO, std::initializer_list<size_t> x_I,
                         std::initializer_list<size_t> y_I)
    {
        for (size_t at : x_I) {
            OnSensor(report_IO, at, 4000);
        }
        for (size_t at : y_I) {
            OnSensor(report_IO, at, 2000);
        }
    }

    // Seeded streams 10 to 50 ms apart, cut as CutStreamExpectNothingDown
    // says.
    void ExpectRandomReportsThenCutsLeaveNothingDown(CTouchDevice& device_I, const SReportStream& stream_I)
    {
        const orveltest::SSeedRange seeds = orveltest::Seeds(3);
        for (unsigned n = 0; n < seeds.count; ++n) {
            const unsigned seed = seeds.first + n;
            std::mt19937 random(seed);
            // Each byte changes with a chance of one in six from report to
            // report, so that contacts last long enough to press.
            std::vector<uint8_t> report(stream_I.size);
            for (int r = 0; r < 200; ++r) {
                for (uint8_t& byte : report) {
                    if (r == 0 || random() % 6 == 0) {
                        byte = static_cast<uint8_t>(random());
                    }
                }
                report[0] = stream_I.reportID;
                if (stream_I.shape) {
                    stream_I.shape(report);
                }
                mClock.AdvanceSeconds(0.01 * static_cast<double>(1 + random() % 5));
                Deliver(report);
            }
            orveltest::CutStreamExpectNothingDown(device_I, n, seeds.count, seed);
        }
        // Garbage that the decoder or the chain drops whole tests nothing.
        EXPECT_GT(orveltest::PressesPosted(), 0u) << "seeds from " << seeds.first;
    }

    // Pointer events go by the legacy path from now on.
    static void PostAsNobodyAtTheConsole() { plat::SetNoConsoleUser(); }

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
