/*
 * Drives CMacHIDInterface against a simulated HID registry, a manual clock and the main run loop,
 * checking how it opens, retries, fails, reads element extents, delivers input reports and sends
 * output and feature reports. Each test adds fake sensors through the fixture's AddSensor, which
 * stores the newest simulated device and its registry entry in mDevice and mEntry, so checks on
 * mDevice concern the sensor added last. Reports queued on a device reach a RecordingParent only
 * when Run spins the main loop. DiagCapture gathers syslog lines and assertions separately, so a
 * test can tell a logged refusal from a broken expectation.
 */
#include "Common/Foundation/OrvNotice.h"
#include "Common/Foundation/VendorID.h"
#include "Mac/Common/IOUtils.h"
#include "Mac/DerazIrovud/Source/MacHIDInterface.h"
#include "Platform/Clock.h"
#include "Platform/DeviceRegistry.h"
#include "Platform/HidDevice.h"
#include "Platform/RunLoop.h"
#include "Platform/UsbDevice.h"
#include "Platform/VirtualSensor.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

using plat::HidOpenMode;
using plat::HidStep;

namespace {

// Stands in for an interface's owner: it copies each report it is handed, in arrival order, and
// the optional onReport hook lets a test act from inside the callback, as the deletion case does.
class RecordingParent : public CDeviceParent {
public:
    void ProcessData(std::span<const uint8_t> report_I) override
    {
        reports.emplace_back(report_I.begin(), report_I.end());
        // Turns false for good once any report arrives off the main loop's thread, so one check
        // after many reports covers all of them.
        onMainThread = onMainThread && plat::RunLoop::Main().IsCurrent();
        if (onReport) {
            onReport();
        }
    }
    std::vector<std::vector<uint8_t>> reports;
    bool onMainThread = true;
    std::function<void()> onReport;
};

class MacHIDInterfaceTest : public ::testing::Test {
protected:
    // Registers a fake sensor for the vendor constant and the given product and returns the
    // DeviceInfo that should match it. The location is the product with the top bit set, so 0x317
    // gives 0x80000317 and each product gets its own location. maxReport and version default to 8
    // bytes and 0x0102, and std::nullopt leaves that property off the device. The usage 4 and page
    // 13 in the result mirror the single usage pair on the description.
    DeviceInfo AddSensor(uint16_t product, std::vector<plat::PropertyDict> elements = {},
                         std::optional<int64_t> maxReport = 8, std::optional<int64_t> version = 0x0102)
    {
        plat::HidDeviceDescription d;
        d.vendorID = ORVEL_VENDOR_ID;
        d.productID = product;
        d.locationID = 0x80000000u | product;
        d.usagePairs = {{13, 4}};
        d.maxInputReportSize = maxReport;
        d.versionNumber = version;
        d.elements = std::move(elements);
        mEntry = plat::AddHidDevice(d, &mDevice);
        return DeviceInfo{ORVEL_VENDOR_ID, product, 0x80000000u | product, 4, 13};
    }
    // Spins the main loop once in the default mode with a zero timeout, so only what is already
    // queued is delivered.
    static void Run() { plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false); }

    // Nothing of a failed open may be left behind.
    void ExpectNothingHeld(const char* what)
    {
        EXPECT_EQ(mDevice->LiveInterfaces(), 0) << what;
        EXPECT_EQ(mDevice->LiveAsyncPorts(), 0) << what;
        EXPECT_EQ(mDevice->LiveEventSources(), 0) << what;
        EXPECT_EQ(mDevice->OpenClients(), 0) << what;
    }

    // Waits inside the interface advance this clock, so the retry test can measure elapsed time
    // exactly.
    plat::ScopedManualClock mClock;
    plat::ScopedDeviceRegistry mRegistry;
    orveltest::DiagCapture mDiag;
    std::shared_ptr<plat::HidDevice> mDevice;
    plat::RegistryEntryRef mEntry;
};

} // namespace

// Each product is opened by path and checked for the open mode and its identity, then closed, and
// its entry is terminated before the next product is added.
TEST_F(MacHIDInterfaceTest, OpensSeizedExceptTheSharedProducts)
{
    struct Case {
        uint16_t product;
        HidOpenMode mode;
    };
    for (const Case& c : {Case{0x84, HidOpenMode::Shared}, Case{0x318, HidOpenMode::Shared},
                          Case{0x319, HidOpenMode::Shared}, Case{0x317, HidOpenMode::Seize},
                          Case{0x5D, HidOpenMode::Seize}}) {
        const DeviceInfo info = AddSensor(c.product);
        CMacHIDInterface hid;
        ASSERT_TRUE(hid.OpenDevice(IOUtils::DevicePathFromInfo(info))) << c.product;
        EXPECT_TRUE(hid.Opened());
        // A single attempt shows that a free device is opened without retries.
        ASSERT_EQ(mDevice->OpenAttempts().size(), 1u);
        EXPECT_EQ(mDevice->OpenAttempts()[0].mode, c.mode) << c.product;
        EXPECT_EQ(hid.GetDevicePath(), IOUtils::DevicePathFromInfo(info));
        EXPECT_EQ(hid.GetProductID(), c.product);
        EXPECT_EQ(hid.GetVendorID(), ORVEL_VENDOR_ID);
        EXPECT_EQ(hid.GetUsage(), 4);
        EXPECT_EQ(hid.GetUsagePage(), 13);
        EXPECT_EQ(hid.GetVersion(), 0x0102);
        // A second open on an open interface returns false and must leave the first open in place.
        EXPECT_FALSE(hid.OpenDevice(info));   // already open; stays open
        EXPECT_TRUE(hid.Opened());
        hid.CloseDevice();
        ExpectNothingHeld("closed");
        mRegistry->Terminate(mEntry);
    }
}

TEST_F(MacHIDInterfaceTest, ABusyDeviceIsRetriedFifteenTimesTwoSecondsApart)
{
    const DeviceInfo info = AddSensor(0x317);
    const int64_t start = mClock.Now();
    // The plan is fifteen failures, one of them a privilege error at index 3, then a success. The
    // expectation of 16 attempts shows that the privilege error is retried like the busy ones.
    // Fifteen retries with two seconds before each give 15 × 2 s = 30 s on the manual clock.
    std::vector<plat::IOResult> busy(15, plat::kIOExclusiveAccess);
    busy[3] = plat::kIONotPrivileged;
    mDevice->QueueOpenResults(busy);
    CMacHIDInterface hid;
    EXPECT_TRUE(hid.OpenDevice(info));
    EXPECT_EQ(mDevice->OpenAttempts().size(), 16u);
    EXPECT_EQ(mClock.Now() - start, 30 * plat::kNanosPerSecond);

    // Still held after the last retry: the open fails, having waited 30 s.
    const DeviceInfo other = AddSensor(0x316);
    // A device held by another client fails every attempt, so all 16 attempts run and the open
    // fails only after the full 30 s.
    mDevice->SetHeldByOtherClient(true);
    const int64_t again = mClock.Now();
    CMacHIDInterface held;
    EXPECT_FALSE(held.OpenDevice(other));
    EXPECT_FALSE(held.Opened());
    EXPECT_EQ(mDevice->OpenAttempts().size(), 16u);
    EXPECT_EQ(mClock.Now() - again, 30 * plat::kNanosPerSecond);
    ExpectNothingHeld("busy");

    // Any other error is not retried.
    const DeviceInfo third = AddSensor(0x315);
    // kIONoResources ends the open at the first attempt, with no wait.
    mDevice->QueueOpenResults({plat::kIONoResources});
    CMacHIDInterface failing;
    EXPECT_FALSE(failing.OpenDevice(third));
    EXPECT_EQ(mDevice->OpenAttempts().size(), 1u);
    ExpectNothingHeld("error");
}

TEST_F(MacHIDInterfaceTest, EveryPartialAcquisitionIsReleasedOnFailure)
{
    // A sensor that cannot be opened is the sensor's or the system's matter:
    // one line naming it and why, never an assertion.
    const std::string sensor = "The touch sensor F3A1:0317 at USB location 80000317 is not opened: ";
    struct Case {
        const char* what;
        std::function<void(plat::HidDevice&)> script;
        std::string line;
    };
    // Each case breaks one step of the open: the plug-in, the device interface, the async port,
    // the event source, the open call, another holder or the report handler. Each expects the open
    // to fail, every count in ExpectNothingHeld to be back at zero, exactly one syslog line made
    // of the prefix plus the case's reason, and no assertion. 80000317 in the prefix is the
    // location AddSensor derives for product 0x317.
    const Case cases[] = {
        {"plug-in", [](plat::HidDevice& d) { d.FailStep(HidStep::PlugIn); }, "the system gives no plug-in for it."},
        {"device interface", [](plat::HidDevice& d) { d.FailStep(HidStep::DeviceInterface); },
         "the system gives no HID interface for it (error 0xE00002BC)."},
        {"async port", [](plat::HidDevice& d) { d.FailStep(HidStep::AsyncPort); },
         "no port for its reports (error 0xE00002BC)."},
        {"event source", [](plat::HidDevice& d) { d.FailStep(HidStep::EventSource, plat::kIONoMemory); },
         "no event source for its reports (error 0xE00002BD)."},
        {"open", [](plat::HidDevice& d) { d.QueueOpenResults({plat::kIOErrorGeneral}); },
         "the system refuses to open it (error 0xE00002BC)."},
        {"held", [](plat::HidDevice& d) { d.SetHeldByOtherClient(true); }, "another program holds it."},
        {"report handler", [](plat::HidDevice& d) { d.FailStep(HidStep::InterruptHandler); },
         "its reports cannot be read (error 0xE00002BC)."},
    };
    for (const Case& c : cases) {
        mDiag.Clear();
        // Both resets are needed on each pass, because the expected output is exactly one line and
        // a notice already said would not be said again.
        OrvNotice::ForgetSaid();
        const DeviceInfo info = AddSensor(0x317);
        c.script(*mDevice);
        CMacHIDInterface hid;
        EXPECT_FALSE(hid.OpenDevice(info)) << c.what;
        EXPECT_FALSE(hid.Opened()) << c.what;
        ExpectNothingHeld(c.what);
        EXPECT_EQ(mDiag.SyslogMessages(), std::vector<std::string>{sensor + c.line}) << c.what;
        EXPECT_EQ(mDiag.Assertions(), std::vector<std::string>{}) << c.what;
        mRegistry->Terminate(mEntry);
    }

    // No report size, or an absurd one: no buffer, no open.
    struct Size {
        std::optional<int64_t> size;
        std::string line;
    };
    // A missing size, zero and 2^30 = 1073741824 bytes are all refused before anything is
    // acquired, and the last line gives the size in decimal.
    for (const Size& c : {Size{std::nullopt, "it gives no size for its input reports."},
                          Size{0, "it gives no size for its input reports."},
                          Size{int64_t{1} << 30, "it claims input reports of 1073741824 bytes, more than any touch "
                                                 "sensor sends."}}) {
        mDiag.Clear();
        OrvNotice::ForgetSaid();
        const DeviceInfo info = AddSensor(0x317, {}, c.size);
        CMacHIDInterface hid;
        EXPECT_FALSE(hid.OpenDevice(info));
        EXPECT_EQ(mDiag.SyslogMessages(), std::vector<std::string>{sensor + c.line});
        EXPECT_EQ(mDiag.Assertions(), std::vector<std::string>{});
        ExpectNothingHeld("buffer");
        mRegistry->Terminate(mEntry);
    }

    // A record that names no present device opens nothing; neither does text
    // that is not a device path.
    CMacHIDInterface hid;
    // Location 1 matches no registered sensor.
    EXPECT_FALSE(hid.OpenDevice(DeviceInfo{ORVEL_VENDOR_ID, 0x317, 1, 4, 13}));
    EXPECT_FALSE(hid.OpenDevice(std::string("/dev/hidraw0")));
    EXPECT_FALSE(hid.Test("1:2:3:4:5"));
    // The expected mpCFRunLoop assertion is raised while the failed Test closes the interface.
    EXPECT_TRUE(mDiag.HasAssertion("mpCFRunLoop")) << "a test closes what it could not open";
}

TEST_F(MacHIDInterfaceTest, PhysicalSizeConversion)
{
    struct Case {
        int32_t value;
        uint32_t unit;
        uint32_t exponent;
        int32_t expected;
    };
    const Case cases[] = {
        {2160, 0x11, 0xE, 21600},     // centimetres, 10^-2: 216.00 mm
        {8500, 0x13, 0xD, 21590},     // inches, 10^-3: 215.90 mm
        {2160, 0, 0, 2160},           // no unit: taken as millimetres
        {2160, 0x11, 0x0, 2160000},   // centimetres, 10^0
        {10, 0x13, 0x0, 25000},       // 10 inches
        {7, 0x13, 0, 17000},          // 17.78 cm truncated before scaling
        {12345, 0x11, 0xB, 123},      // 10^-5: truncated
        {2000000000, 0x11, 0x7, INT32_MAX},   // beyond the range: clamped, never undefined
    };
    // The results are in hundredths of a millimetre, and the exponent is a four-bit signed field
    // (0xE = -2, 0xD = -3, 0xB = -5, 0x7 = +7). Some traces: 8500 × 10^-3 in = 8.5 in = 215.90 mm
    // gives 21590. 10 in = 250.00 mm gives 25000. 7 in = 17.78 cm is cut to 17 cm, giving 17000.
    // 12345 × 10^-5 cm = 1.2345 mm gives 123. 2000000000 × 10^7 does not fit in int32 and comes
    // back as INT32_MAX.
    for (const Case& c : cases) {
        EXPECT_EQ(CMacHIDInterface::ConvertToStandardPhysicalSize(c.value, c.unit, c.exponent), c.expected)
            << c.value << " " << c.unit << " " << c.exponent;
    }
}

TEST_F(MacHIDInterfaceTest, ExtentsComeFromTheElementsAndOnlyPressureSetsZ)
{
    // X's own maximum never becomes the Z maximum: only the Z element and
    // the vendor element do, the later one winning.
    const DeviceInfo info = AddSensor(0x317, {
        plat::HidElement(0x0D, 0x30, 999),                       // not generic desktop: ignored
        plat::HidElement(1, 0x32, 255),                          // Z
        plat::HidElement(1, 0x30, 4095, 2160, 0x11, 0xE),        // X with a physical size
        plat::HidElement(1, 0x31, 2047, 8500, 0x13, 0xD),        // Y in inches
        plat::PropertyDict{{"Usage", 0x30}, {"Max", 1}},         // no page: skipped
        plat::HidElement(0xFF00, 0, 1023),                       // vendor pressure, later: wins
        plat::HidElement(1, 0x30, 4096),                         // a later X without a physical size
    });
    CMacHIDInterface hid;
    ASSERT_TRUE(hid.OpenDevice(info));
    // Element order decides the result. The later X element's 4096 replaces 4095, but it has no
    // physical size, so the earlier 21600 stays. Y gives 2047 and 21590 from its inches. The
    // vendor element's 1023 overwrites Z's 255. The page-0x0D element and the dictionary with no
    // page change nothing, and the pitch stays zero.
    EXPECT_EQ(hid.GetLogicalXY(), SPoint(4096, 2047));
    EXPECT_EQ(hid.GetPhysicalXY(), SPoint(21600, 21590));
    EXPECT_EQ(hid.GetZMax(), 1023u);
    EXPECT_EQ(hid.GetPitchXY(), SPoint(0, 0));

    // This device has no version property and only an X element, so both the version and the Z
    // maximum fall back to 0.
    const DeviceInfo bare = AddSensor(0x316, {plat::HidElement(1, 0x30, 4095)}, 8, std::nullopt);
    // Forgetting earlier notices makes sure the missing-version line is said during this test.
    OrvNotice::ForgetSaid();
    CMacHIDInterface noZ;
    ASSERT_TRUE(noZ.OpenDevice(bare));
    EXPECT_EQ(noZ.GetZMax(), 0u);   // X alone leaves Z unknown
    EXPECT_EQ(noZ.GetPhysicalXY(), SPoint(0, 0));
    // No version: 0, said once in plain words, not as a broken expectation.
    EXPECT_EQ(noZ.GetVersion(), 0);
    EXPECT_TRUE(mDiag.Assertions().empty());
    EXPECT_TRUE(mDiag.HasSyslog("The touch sensor F3A1:0316 reports no firmware version; version 0 is taken for it."))
        << testing::PrintToString(mDiag.SyslogMessages());

    // With no elements at all, the logical extents stay at zero.
    const DeviceInfo none = AddSensor(0x315);
    CMacHIDInterface empty;
    ASSERT_TRUE(empty.OpenDevice(none));
    EXPECT_EQ(empty.GetLogicalXY(), SPoint(0, 0));
}

TEST_F(MacHIDInterfaceTest, ReportsReachTheParentOnTheLoopAndBadOnesAreDropped)
{
    const DeviceInfo info = AddSensor(0x317);   // reports of at most 8 bytes
    CMacHIDInterface hid;
    ASSERT_TRUE(hid.OpenDevice(info));
    RecordingParent parent;

    // The loop runs before SetParent, so this report is gone by the time a parent exists.
    mDevice->SendInputReport({1, 2, 3});   // no parent yet: dropped
    Run();
    hid.SetParent(&parent);
    mDevice->SendInputReport({4, 5});
    mDevice->SendInputReport({6, 7}, plat::kIOErrorGeneral);         // failed: dropped
    mDevice->SendInputReport({});                                    // empty: dropped
    // The device's maximum input report is 8 bytes, so the 10-byte report is refused and the exact
    // 8-byte one passes.
    mDevice->SendInputReport({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});       // longer than the buffer: dropped
    mDevice->SendInputReport({1, 2, 3, 4, 5, 6, 7, 8});              // as long as the buffer
    EXPECT_TRUE(parent.reports.empty());
    Run();
    // Of the five reports sent after SetParent, only the 2-byte one and the 8-byte one survive: a
    // failed status, an empty report and an oversize one are all dropped.
    EXPECT_EQ(parent.reports, (std::vector<std::vector<uint8_t>>{{4, 5}, {1, 2, 3, 4, 5, 6, 7, 8}}));
    EXPECT_TRUE(parent.onMainThread);

    // The parent may close and delete the interface from inside a report.
    auto owned = std::make_unique<CMacHIDInterface>();
    const DeviceInfo second = AddSensor(0x316);
    ASSERT_TRUE(owned->OpenDevice(second));
    RecordingParent deleting;
    // Resetting the unique_ptr inside the first callback destroys the interface while a second
    // report is still queued. Exactly one delivery and no live interface show that the second
    // report never reached the destroyed object.
    deleting.onReport = [&] { owned.reset(); };
    owned->SetParent(&deleting);
    mDevice->SendInputReport({1});
    mDevice->SendInputReport({2});
    Run();
    EXPECT_EQ(deleting.reports.size(), 1u);
    EXPECT_EQ(mDevice->LiveInterfaces(), 0);

    orveltest::DiagCapture diag;
    // A call with a null context must raise the pUSBCommIF assertion, and a fresh capture keeps
    // that check apart from the fixture's.
    CMacHIDInterface::IOHIDInterruptPacketCallBack(nullptr, plat::kIOSuccess, nullptr, nullptr, 1);
    EXPECT_TRUE(diag.HasAssertion("pUSBCommIF"));
}

TEST_F(MacHIDInterfaceTest, ReportsWaitWhileTheLoopWaitsForAPeersReply)
{
    // The message-port client's reply mode serves the port only; touch
    // reports are held until the loop runs its common modes again.
    const DeviceInfo info = AddSensor(0x317);
    CMacHIDInterface hid;
    ASSERT_TRUE(hid.OpenDevice(info));
    RecordingParent parent;
    hid.SetParent(&parent);
    mDevice->SendInputReport({1, 2});
    // Running only that named mode leaves the queued report undelivered, and the default-mode Run
    // that follows delivers it.
    plat::RunLoop::Main().RunInMode("CMacMessagingClientMode", 0, false);
    EXPECT_TRUE(parent.reports.empty());
    Run();
    EXPECT_EQ(parent.reports, (std::vector<std::vector<uint8_t>>{{1, 2}}));
}

TEST_F(MacHIDInterfaceTest, OutputAndFeatureReports)
{
    const DeviceInfo info = AddSensor(0x32B);
    CMacHIDInterface hid;
    // Opening sends nothing on its own, so the first sent report below comes only from
    // SetTouchEnableDisable.
    EXPECT_FALSE(hid.HidEnabled());   // the constructor switched HID off without a device
    ASSERT_TRUE(hid.OpenDevice(info));
    EXPECT_TRUE(mDevice->SentReports().empty());

    hid.SetTouchEnableDisable(true);
    // Enabling touch sends one 64-byte output report with ID 0x06: bytes 0, 1, 3 and 4 are set as
    // below and every other byte is zero.
    std::vector<uint8_t> golden(64, 0);
    golden[0] = 0x06;
    golden[1] = 0x06;
    golden[3] = 0x01;
    golden[4] = 0x01;
    EXPECT_EQ(mDevice->SentReports(),
              (std::vector<plat::HidSentReport>{{plat::HidReportType::Output, 0x06, golden}}));

    // The feature report's ID is the buffer's first byte, and the buffer is sent unchanged.
    EXPECT_TRUE(hid.SetFeature({0x21, 0x03}));
    EXPECT_EQ(mDevice->SentReports().back(),
              (plat::HidSentReport{plat::HidReportType::Feature, 0x21, {0x21, 0x03}}));

    // Once every send fails, Write only logs a line with the report ID in lowercase hex and the
    // error, while SetFeature returns false and also asserts.
    mDevice->SetReportResult(plat::kIOTimeout);
    hid.Write({0xAB, 0x01});
    EXPECT_TRUE(mDiag.HasSyslog("CMacHIDInterface::Write failed. ReportID: 0xab. Error: 0xe00002d6)"));
    EXPECT_FALSE(hid.SetFeature({0x03, 0x00}));
    EXPECT_TRUE(mDiag.HasAssertion("\"MacHIDInterface::SetFeature failed.\""));

    mDiag.Clear();
    mDevice->SetReportResult(plat::kIOSuccess);
    const size_t before = mDevice->SentReports().size();
    // An empty buffer trips the same precondition in Write and in SetFeature, giving exactly two
    // assertions, and nothing is sent.
    hid.Write({});
    EXPECT_FALSE(hid.SetFeature({}));
    EXPECT_TRUE(mDiag.AssertionsAre({"NULL != mhDevice && !buffer_I.empty()",
                                     "NULL != mhDevice && !buffer_I.empty()"}));
    hid.CloseDevice();
    // After CloseDevice nothing is sent, so the count taken before the empty calls still holds.
    hid.Write({0x06});
    EXPECT_EQ(mDevice->SentReports().size(), before);

    CMacHIDInterface unopened;
    EXPECT_EQ(unopened.GetReportID(), 0);
    EXPECT_TRUE(mDiag.HasAssertion("\"GetReportID not implemented for CMacHIDInterface.\""));
}

TEST_F(MacHIDInterfaceTest, LiveInterfacesAndSharedLocations)
{
    const DeviceInfo a = AddSensor(0x317);
    const DeviceInfo b = AddSensor(0x316);
    CMacHIDInterface first;
    auto second = std::make_unique<CMacHIDInterface>();
    ASSERT_TRUE(first.OpenDevice(a));
    ASSERT_TRUE(second->OpenDevice(b));
    // GetHIDInterfaces lists each live instance, opened or not, in construction order, and drops
    // an instance when it is destroyed, as the count of 2 with the unopened `made` shows.
    EXPECT_EQ(CMacHIDInterface::GetHIDInterfaces(), (std::vector<CHIDInterface*>{&first, second.get()}));
    EXPECT_EQ(CMacHIDInterface::GetHIDInterfaceForDevice(b), second.get());
    DeviceInfo otherUsage = b;
    otherUsage.usage = 5;
    // A lookup matches the whole record, so changing only the usage finds nothing.
    EXPECT_EQ(CMacHIDInterface::GetHIDInterfaceForDevice(otherUsage), nullptr);
    second.reset();
    EXPECT_EQ(CMacHIDInterface::GetHIDInterfaces(), (std::vector<CHIDInterface*>{&first}));
    {
        std::unique_ptr<CHIDInterface> made = CDeviceInterface::NewHIDIF();
        EXPECT_EQ(CMacHIDInterface::GetHIDInterfaces().size(), 2u);
        EXPECT_FALSE(made->Opened());
        EXPECT_FALSE(made->HidEnabled());
        EXPECT_TRUE(made->Test(IOUtils::DevicePathFromInfo(b)));   // opens, then closes again
        EXPECT_FALSE(made->Opened());
        EXPECT_EQ(mDevice->OpenClients(), 0);
    }

    // Same location and product: one unit, no registry needed.
    EXPECT_TRUE(first.SharesLocationWithDevicePath(IOUtils::DevicePathFromInfo(
        DeviceInfo{0x1234, a.productID, a.locationID, 1, 1})));
    EXPECT_FALSE(first.SharesLocationWithDevicePath("not a path"));
    // Otherwise the USB devices' hubs decide; unknown hubs prove nothing.
    EXPECT_FALSE(first.SharesLocationWithDevicePath(IOUtils::DevicePathFromInfo(b)));

    // A hub with one USB device under it for each sensor, each carrying that sensor's product and
    // location, lets two different sensors be found to share a location.
    plat::RegistryEntryDescription hubSpec;
    hubSpec.className = "IOUSBHub";
    hubSpec.locations[plat::kIOUSBPlane] = "14100000";
    auto hub = mRegistry->Register(hubSpec);
    for (const DeviceInfo& info : {a, b}) {
        plat::RegistryEntryDescription usb;
        usb.className = plat::kIOUSBDeviceClass;
        usb.properties = {{"idVendor", int64_t{info.vendorID}}, {"idProduct", int64_t{info.productID}}};
        usb.parents[plat::kIOUSBPlane] = hub;
        usb.usbDevice = plat::UsbDevice::Create(ORVEL_VENDOR_ID, info.productID, info.locationID);
        mRegistry->Register(usb);
    }
    EXPECT_TRUE(first.SharesLocationWithDevicePath(IOUtils::DevicePathFromInfo(b)));
}

TEST_F(MacHIDInterfaceTest, ARecordingReplayedThroughAVirtualSensorReachesTheParentInOrder)
{
    std::string error;
    auto sensor = plat::VirtualSensor::Load(ORVEL_TEST_FIXTURES "/../../../../resources/recordings/two-finger-pad-stroke.rec", &error);
    ASSERT_TRUE(sensor) << error;
    const plat::Recording& recording = sensor->GetRecording();
    ASSERT_GE(recording.reports.size(), 3u);
    sensor->Plug();
    sensor->StartWhenOpened(plat::VirtualSensor::Pace::Original, true);

    // Exactly one match shows that the virtual sensor is the only registered device.
    std::vector<DeviceInfo> found = IOUtils::FindMatchedDevices(IOUtils::CreateMatchingCriteria(ORVEL_VENDOR_ID));
    ASSERT_EQ(found.size(), 1u);
    CMacHIDInterface hid;
    RecordingParent parent;
    hid.SetParent(&parent);
    ASSERT_TRUE(hid.OpenDevice(found[0]));
    // Each step runs the loop and then advances the clock 5 ms (1 s / 200). That allows at most
    // 1000 steps, or 5 s of simulated time, and stops early once the sensor has unplugged.
    for (int i = 0; i < 1000 && sensor->IsPlugged(); ++i) {
        Run();
        mClock.Advance(plat::kNanosPerSecond / 200);
    }
    Run();
    std::vector<std::vector<uint8_t>> expected;
    for (const auto& report : recording.reports) {
        expected.push_back(report.bytes);
    }
    // Every recorded report must arrive whole and in recorded order, and the sensor is expected to
    // be unplugged once playback ends.
    EXPECT_EQ(parent.reports, expected);
    EXPECT_TRUE(parent.onMainThread);
    EXPECT_FALSE(sensor->IsPlugged());
}
