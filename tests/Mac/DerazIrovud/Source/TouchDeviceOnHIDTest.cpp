// A touch device on the platform's HID interface and a stand-in sensor:
// reports arrive on the main loop and mode reports reach the sensor.

#include "Mac/Common/IOUtils.h"
#include "Mac/DerazIrovud/Source/MacHIDInterface.h"
#include "Platform/Clock.h"
#include "Platform/DeviceRegistry.h"
#include "Platform/HidDevice.h"
#include "Platform/RunLoop.h"
#include "tests/Common/Devices/TouchDeviceFixture.h"

#include <gtest/gtest.h>

using namespace tdtest;

TEST(TouchDeviceOnHID, ReportsReachTheChainAndModesReachTheSensor)
{
    plat::ScopedManualClock clock;
    plat::ScopedDeviceRegistry registry;
    ScopedOSType os(eOSX1012);
    std::shared_ptr<plat::HidDevice> sensor;
    plat::HidDeviceDescription d;
    d.vendorID = ORVEL_VENDOR_ID;
    d.productID = 0xD0;
    d.locationID = 0x14100000;
    d.usagePairs = {{13, 5}};
    d.maxInputReportSize = 16;
    d.versionNumber = 0x0123;
    plat::AddHidDevice(d, &sensor);
    const DeviceInfo info{ORVEL_VENDOR_ID, 0xD0, 0x14100000, 5, 13};

    CTreeStandIn tree;
    CTestTD* device = tree.CreateAndInit(Sid(0xD0));
    device->SetSensorSizes(SPoint(4096, 3072), SPoint(20000, 15000), SPoint(1, 1));
    // The stage is appended to the device's filter list so that every frame reaching it is kept in
    // `frames`; the cast holds because the appended filter is the stage just made.
    auto* stage = static_cast<CRecordingStage*>(
        device->AppendFilter(std::make_unique<CRecordingStage>(device->GetFilterList())));
    auto hid = std::make_unique<CMacHIDInterface>();
    ASSERT_TRUE(hid->OpenDevice(info));
    device->Connect(std::move(hid));
    EXPECT_TRUE(device->IsConnected());
    // The interface opened on `info`, which names the same vendor, product and location as the
    // registered description, supplies the device path and the description's version number.
    EXPECT_EQ(device->Get<std::string>("HIDInstanceID"), device->GetDevIf()->GetDevicePath());
    EXPECT_EQ(device->Get<uint32_t>("Version"), 0x0123u);

    device->Start();
    device->SwitchToCustomMode();
    // Taken after the switch, so the last sent report is the one the mode change produced.
    const std::vector<plat::HidSentReport> sent = sensor->SentReports();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().type, plat::HidReportType::Feature);
    EXPECT_EQ(sent.back().bytes, (std::vector<uint8_t>{3, 4, 0, 0}));

    sensor->SendInputReport({static_cast<uint8_t>(eDown), 10, 20});
    EXPECT_TRUE(stage->frames.empty()) << "delivered by the main loop";
    // Other sources left on the main loop by earlier tests may be served
    // first: give the report a few passes.
    for (int pass = 0; pass < 100 && stage->frames.empty(); ++pass) {
        plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0.01, true);
    }
    ASSERT_EQ(stage->frames.size(), 1u);
    EXPECT_EQ(stage->frames[0].finger(0).Position(), SPoint(10, 20));

    device->Disconnect();
    EXPECT_EQ(sensor->OpenClients(), 0);
}
