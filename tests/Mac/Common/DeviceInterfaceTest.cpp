/*
 * Tests the mode-switch reports that CHIDInterface sends when touch or HID input is turned on or
 * off, along with the base device-interface behaviour and the clamping of CCompositeInterface's
 * frame size. A recording subclass stubs every I/O override and logs each output write and feature
 * report it is asked to send. The product id given to it decides which report format the base
 * class produces, if any. Each test calls the enable and disable setters and compares the log with
 * buffers built by InputReport.
 */
#include "Common/Foundation/VendorID.h"
#include "Common/Driver/CompositeInterface.h"
#include "Common/Driver/HIDInterface.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A HID interface that records the reports it is asked to send.
class RecordingHIDInterface : public CHIDInterface {
public:
    // The vendor defaults to this maker's id. The tests show that product 0x34F uses feature
    // reports, 0x32B uses an output report, and the others send nothing.
    explicit RecordingHIDInterface(uint16_t product, uint16_t vendor = ORVEL_VENDOR_ID)
        : mVendor(vendor), mProduct(product)
    {
    }

    // One sent report. The defaulted == compares both the kind and every byte.
    struct Sent {
        char kind;   // 'o' output, 'f' feature
        std::vector<uint8_t> bytes;
        bool operator==(const Sent&) const = default;
    };
    std::vector<Sent> sent;

    void Init() override {}
    uint16_t GetProductID() override { return mProduct; }
    uint16_t GetVendorID() override { return mVendor; }
    uint16_t GetVersion() override { return 0; }
    std::string GetDevicePath() override { return {}; }
    void SetParent(CDeviceParent*) override {}
    bool SharesLocationWithDevicePath(const std::string&) override { return false; }
    bool OpenDevice(const std::string&) override { return false; }
    void SetOverrideName(const std::string&, const std::string&) override {}
    void CloseDevice() override {}
    void StartAsyncRead() override {}
    void CompleteAsyncRead() override {}
    // Output writes are recorded as kind 'o'.
    void Write(const std::vector<uint8_t>& buffer_I) override { sent.push_back({'o', buffer_I}); }
    SPoint GetLogicalXY() override { return {}; }
    SPoint GetPhysicalXY() override { return {}; }
    SPoint GetPitchXY() override { return {}; }
    uint32_t GetZMax() override { return 0; }
    bool Opened() override { return true; }
    void SyncRead() override {}
    void SetTimeout(double) override {}
    // Feature reports are recorded as kind 'f'. The false result lets a test check that refused
    // reports leave the interface's state alone.
    bool SetFeature(const std::vector<uint8_t>& buffer_I) override
    {
        sent.push_back({'f', buffer_I});
        return false;   // a refusing device changes nothing
    }
    bool Test(std::string) override { return false; }
    uint16_t GetUsagePage() override { return 0; }
    uint8_t GetReportID() override { return 0; }
    uint16_t GetUsage() override { return 0; }

private:
    uint16_t mVendor;
    uint16_t mProduct;
};

// Builds a 64-byte buffer from the given leading bytes, padded with zeros. For example, {0x03,
// 0x00} becomes 03 00 followed by 62 zero bytes.
std::vector<uint8_t> InputReport(std::initializer_list<uint8_t> head)
{
    std::vector<uint8_t> bytes(64, 0);
    std::copy(head.begin(), head.end(), bytes.begin());
    return bytes;
}

using Sent = RecordingHIDInterface::Sent;

} // namespace

// HID starts out enabled and touch disabled. Enabling touch sends three feature reports, and
// setting the same value again sends nothing.
TEST(HIDInterfaceTest, FeatureModeReportsOfTheThreeReportSensors)
{
    RecordingHIDInterface hid(0x34F);
    EXPECT_TRUE(hid.HidEnabled());
    EXPECT_FALSE(hid.TouchEnabled());
    hid.SetTouchEnableDisable(true);
    hid.SetTouchEnableDisable(true);   // same value twice: sent once
    EXPECT_EQ(hid.sent, (std::vector<Sent>{{'f', InputReport({0x03, 0x00})},
                                           {'f', InputReport({0x0E, 0x02})},
                                           {'f', InputReport({0x21, 0x03})}}));
    hid.sent.clear();
    // Disabling touch sends the same three reports, with the second byte of the last two changed:
    // 0x0E carries 0x01 and 0x21 carries 0x00.
    hid.SetTouchEnableDisable(false);
    EXPECT_EQ(hid.sent, (std::vector<Sent>{{'f', InputReport({0x03, 0x00})},
                                           {'f', InputReport({0x0E, 0x01})},
                                           {'f', InputReport({0x21, 0x00})}}));
    hid.sent.clear();
    hid.SetTouchEnableDisable(true);
    hid.SetHidEnableDisable(false);
    // Touch on with HID off gives 0x02 in the last report. With both on it was 0x03, and with
    // touch off and HID on it was 0x00.
    EXPECT_EQ(hid.sent.back(), (Sent{'f', InputReport({0x21, 0x02})}));
    // The setter keeps the new value even though SetFeature returned false.
    EXPECT_FALSE(hid.HidEnabled());   // kept although the device refused
}

TEST(HIDInterfaceTest, OutputModeReportAndSensorsWithoutOne)
{
    RecordingHIDInterface hid(0x32B);
    // Turning HID off sends a report even though touch was never touched, because HID starts
    // enabled. The fifth byte is 0x00 with both off.
    hid.SetHidEnableDisable(false);
    EXPECT_EQ(hid.sent, (std::vector<Sent>{{'o', InputReport({0x06, 0x06, 0x00, 0x01, 0x00})}}));
    hid.sent.clear();
    hid.SetTouchEnableDisable(true);
    EXPECT_EQ(hid.sent, (std::vector<Sent>{{'o', InputReport({0x06, 0x06, 0x00, 0x01, 0x01})}}));
    hid.sent.clear();
    hid.SetHidEnableDisable(true);
    // The fifth byte goes 0x00 (both off), then 0x01 (touch only), then 0x03 (both on).
    EXPECT_EQ(hid.sent, (std::vector<Sent>{{'o', InputReport({0x06, 0x06, 0x00, 0x01, 0x03})}}));

    // A product without a report format, or a known product under another vendor, sends nothing
    // for either setter.
    for (auto [vendor, product] : {std::pair<uint16_t, uint16_t>{ORVEL_VENDOR_ID, 0x318},
                                   {0x1234, 0x32B}, {ORVEL_VENDOR_ID, 0x34C}}) {
        RecordingHIDInterface other(product, vendor);
        other.SetTouchEnableDisable(true);
        other.SetHidEnableDisable(false);
        EXPECT_TRUE(other.sent.empty()) << std::hex << vendor << ":" << product;
    }
}

TEST(DeviceInterfaceTest, SensorIdentityPathsAndBaseBehaviour)
{
    RecordingHIDInterface hid(0x318);
    // The sensor id comes from the vendor and product until SetWLSensorID overrides it.
    EXPECT_EQ(hid.GetSensorID(), SensorIDFromVendorProduct(ORVEL_VENDOR_ID, 0x318));
    hid.SetWLSensorID(SensorIDFromVendorProduct(0x1234, 0x99));
    EXPECT_EQ(hid.GetSensorID(), SensorIDFromVendorProduct(0x1234, 0x99));
    hid.SetWLModuleID("module-7");
    EXPECT_EQ(hid.GetWLModuleID(), "module-7");
    EXPECT_EQ(hid.MyEventId(), EObjectIDDeviceIF);
    EXPECT_TRUE(hid.RequestRead(8).empty());
    EXPECT_EQ(hid.GetDisplayHIDInstance(), "");

    // The base interface handles no event commands and reports that in the packet's status.
    CEventPacket packet;
    hid.PerformEventCommand(packet);
    EXPECT_EQ(packet.Status(), ORVSTATUS_METHOD_NOT_IMPLEMENTED);

    // Paths that agree in their first three colon-separated fields are the same device, even when
    // the last two differ. A different third field makes them different devices.
    EXPECT_TRUE(CDeviceInterface::DevicePathsAreForSameDevice("62369:792:-5:4:13", "62369:792:-5:1:1"));
    EXPECT_FALSE(CDeviceInterface::DevicePathsAreForSameDevice("62369:792:-5:4:13", "62369:792:-6:4:13"));
    // A path with only four fields never matches, not even an identical one.
    EXPECT_FALSE(CDeviceInterface::DevicePathsAreForSameDevice("62369:792:-5:4", "62369:792:-5:4"));
}

namespace {

// Stubs every abstract method and sets the protected frame size directly, so that only
// GetNumberDataBufferSize is tested.
class SizedComposite : public CCompositeInterface {
public:
    explicit SizedComposite(uint32_t size) { mDataBufferSize = size; }
    void Init() override {}
    uint16_t GetProductID() override { return 0; }
    uint16_t GetVendorID() override { return 0; }
    uint16_t GetVersion() override { return 0; }
    std::string GetDevicePath() override { return {}; }
    bool SharesLocationWithDevicePath(const std::string&) override { return false; }
    bool OpenDevice(const std::string&) override { return false; }
    void SetOverrideName(const std::string&, const std::string&) override {}
    void CloseDevice() override {}
    void StartAsyncRead() override {}
    void CompleteAsyncRead() override {}
    void Write(const std::vector<uint8_t>&) override {}
    SPoint GetLogicalXY() override { return {}; }
    SPoint GetPhysicalXY() override { return {}; }
    SPoint GetPitchXY() override { return {}; }
    uint32_t GetZMax() override { return 0; }
    bool Opened() override { return false; }
    void SyncRead() override {}
    void SetTimeout(double) override {}
    bool SetFeature(const std::vector<uint8_t>&) override { return false; }
    bool Test(std::string) override { return false; }
    void SetTouchEnableDisable(bool) override {}
    void SetHidEnableDisable(bool) override {}
};

} // namespace

// The frame size is returned as a 16-bit count.
TEST(CompositeInterfaceTest, FrameSizesThatDoNotFitAreReportedNotWrapped)
{
    orveltest::DiagCapture diag;
    EXPECT_EQ(SizedComposite(21414).GetNumberDataBufferSize(), 21414);
    EXPECT_TRUE(diag.Assertions().empty());
    // 65536 would wrap to 0 in 16 bits. Instead it is clamped to 65535 and an assertion is
    // recorded.
    EXPECT_EQ(SizedComposite(65536).GetNumberDataBufferSize(), 65535);
    EXPECT_TRUE(diag.HasAssertion("mDataBufferSize < UINT16_MAX"));
}
