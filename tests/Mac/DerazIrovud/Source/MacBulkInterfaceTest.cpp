/*
 * Checks CMacBulkInterface against a simulated USB sensor from the platform layer. The fixture
 * registers a sensor with one interrupt pipe and one bulk pipe, opens the interface on it, and
 * runs the main run loop until the expected effect shows. A frame is sent by queuing bulk data and
 * then sending a kFrameReady interrupt packet. A recording parent keeps a copy of every frame
 * delivered and notes whether each delivery ran on the main loop's thread. Control-request answers
 * come from a handler keyed by item number. After each case, ExpectNothingHeld checks that no
 * interface handle, open interface or interrupt read is left on the device.
 */
#include "Common/Foundation/NotificationManager.h"
#include "Common/Foundation/OrvNotice.h"
#include "Common/Foundation/OrvVariant.h"
#include "Common/Foundation/VendorID.h"
#include "Mac/Common/IOUtils.h"
#include "Mac/DerazIrovud/Source/MacBulkInterface.h"
#include "Platform/Clock.h"
#include "Platform/DeviceRegistry.h"
#include "Platform/RunLoop.h"
#include "Platform/UsbDevice.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

using plat::UsbControlRequest;
using BulkBytes = std::vector<uint8_t>;

namespace {

// Parent that copies every delivered frame and keeps one sticky flag saying whether all deliveries
// ran on the main run loop's thread.
class RecordingBulkParent : public CDeviceParent {
public:
    void ProcessData(std::span<const uint8_t> report_I) override
    {
        // The bytes are copied because the span need only stay readable for the length of the
        // call; the deletion-in-delivery test reads these copies after the interface is gone.
        frames.emplace_back(report_I.begin(), report_I.end());
        // A sticky AND: one delivery off the main thread leaves the flag false for the rest of the
        // test.
        onMainThread = onMainThread && plat::RunLoop::Main().IsCurrent();
        if (onFrame) {
            onFrame();
        }
    }
    std::vector<BulkBytes> frames;
    bool onMainThread = true;
    std::function<void()> onFrame;
};

using StringNode = COrvVariant<std::string, ThreadPolicyUnsafeAccess>;

// Answers of a sensor's description: item number -> answer bytes; an item
// without an answer stalls.
struct SensorAnswers {
    // Item number to its answer bytes; a missing item makes the handler stall.
    std::map<uint16_t, BulkBytes> items;

    plat::UsbControlHandler Handler() const
    {
        // The capture copies the map, so changing this struct after Handler() returns does not
        // change what the handler answers.
        return [items = items](const UsbControlRequest& request, BulkBytes* answer) -> plat::IOResult {
            // Host-to-device requests are writes: they always succeed and get no answer bytes.
            if (!request.IsDeviceToHost()) {
                return plat::kIOSuccess;
            }
            // The item number is the high byte of the request index, so index 0x0500 asks for item
            // 5.
            auto it = items.find(static_cast<uint16_t>(request.index >> 8));
            if (it == items.end()) {
                // A stall is how the tests model an item the sensor does not answer.
                return plat::kIOUSBPipeStalled;
            }
            *answer = it->second;
            return plat::kIOSuccess;
        };
    }
};

// Little-endian pair, low byte first: 4790 = 0x12B6 gives {0xB6, 0x12}.
BulkBytes Le16(uint16_t value)
{
    return {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
}

class MacBulkInterfaceTest : public ::testing::Test {
protected:
    // Default USB location; the syslog lines print it in hex as "14200000".
    static constexpr uint32_t kLocation = 0x14200000;

    // A sensor with one vendor interface: an interrupt pipe, then a bulk pipe.
    DeviceInfo AddSensor(uint16_t product, uint16_t firmware = 0x100, uint16_t interruptPacketSize = 8,
                         uint8_t interfaceClass = plat::kUsbVendorSpecificClass, uint32_t location = kLocation)
    {
        // Each call replaces mDevice and mEntry, so only the sensor added last can be reached
        // through them; the tests terminate mEntry before adding the next one.
        mDevice = plat::UsbDevice::Create(ORVEL_VENDOR_ID, product, location, firmware);
        plat::UsbInterfaceDescription description;
        description.interfaceClass = interfaceClass;
        // Interrupt pipe 1 with the packet size passed in, then bulk pipe 2 with 512-byte packets.
        description.pipes = {{plat::kUsbIn, 1, plat::kUsbInterrupt, interruptPacketSize, 1},
                             {plat::kUsbIn, 2, plat::kUsbBulk, 512, 0}};
        mDevice->AddInterface(description);
        mEntry = plat::RegisterUsbDevice(mDevice);
        return DeviceInfo{ORVEL_VENDOR_ID, product, location, 0, 0};
    }

    // One pass of the main loop in default mode with a zero time limit, so posted work runs
    // without blocking.
    static void RunOnce() { plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false); }

    // Runs the main loop until the condition holds; a guard against a hang,
    // not a measure of speed.
    static bool RunUntil(const std::function<bool()>& done)
    {
        // Uses the steady clock, not mClock, so the 20-second guard still fires while the platform
        // clock is held still.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp) {
                return false;
            }
            RunOnce();
            // Gives the device and processing threads a chance to run between passes.
            std::this_thread::yield();
        }
        return true;
    }

    // Waits, without running the main loop, for a delivery to be posted to
    // it. False if the frame went out within the loop's run instead (or,
    // a guard, nothing is posted within a second).
    static bool PostedWithinASecond(const CMacBulkInterface& bulk, const RecordingBulkParent& parent,
                                    size_t delivered)
    {
        // One second of wall time. The loop never runs the main loop, so a posted delivery stays
        // pending and is counted.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (bulk.GetPendingDeliveries() == 0) {
            // More frames than `delivered` means the delivery happened during the caller's loop
            // pass instead of being left posted.
            if (parent.frames.size() > delivered || std::chrono::steady_clock::now() > giveUp) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return true;
    }

    // Announces a frame of the sensor's frame size whose first bytes carry n.
    void SendFrame(uint8_t n, size_t size)
    {
        // Bytes 0 and 1 carry n and its complement, so a test can tell which frame arrived and
        // that its head is intact. Needs size of at least 2.
        BulkBytes frame(size, 0);
        frame[0] = n;
        frame[1] = static_cast<uint8_t>(~n);
        // The data is queued before the announcement so the bulk read the interface makes in
        // response finds it.
        mDevice->QueueBulkData(frame);
        mDevice->SendInterruptPacket({CMacBulkInterface::kFrameReady});
    }

    // Opened, frames going to the parent, the interrupt read armed.
    void StartStreaming(CMacBulkInterface& bulk, const DeviceInfo& info, RecordingBulkParent& parent)
    {
        // An ASSERT in a void helper returns only from the helper; callers wrap this in
        // ASSERT_NO_FATAL_FAILURE to stop the test.
        ASSERT_TRUE(bulk.OpenDevice(info));
        bulk.SetParent(&parent);
        bulk.StartAsyncRead();
        // Exactly one pending interrupt read means the interface has armed its read.
        ASSERT_TRUE(RunUntil([&] { return mDevice->PendingInterruptReads() == 1; }));
    }

    void ExpectNothingHeld(const char* what)
    {
        // Every handle, open interface and pending interrupt read taken by an open must be back to
        // zero.
        EXPECT_EQ(mDevice->LiveInterfaceHandles(), 0) << what;
        EXPECT_EQ(mDevice->OpenInterfaces(), 0) << what;
        EXPECT_EQ(mDevice->PendingInterruptReads(), 0) << what;
    }

    plat::ScopedManualClock mClock;
    plat::ScopedDeviceRegistry mRegistry;
    // Collects the assertion and syslog lines the tests compare exactly.
    orveltest::DiagCapture mDiag;
    std::shared_ptr<plat::UsbDevice> mDevice;
    plat::RegistryEntryRef mEntry;
};

} // namespace

TEST_F(MacBulkInterfaceTest, GridAndFrameSizeComeFromTheProduct)
{
    struct Case {
        uint16_t product;
        uint16_t rows, columns, pitch, frameBytes;
    };
    // Frame bytes are rows × columns × 2: 70 × 122 × 2 = 17080, 83 × 129 × 2 = 21414, 42 × 72 × 2
    // = 6048.
    for (const Case& c : {Case{0x5D, 70, 122, 40, 17080}, Case{0x5E, 70, 122, 40, 17080},
                          Case{0xF6, 83, 129, 42, 21414}, Case{0x309, 42, 72, 42, 6048},
                          Case{0x326, 42, 72, 42, 6048}, Case{0x335, 42, 72, 42, 6048}}) {
        // Version 38 keeps 0xF6 unasked; the others stall every question.
        const DeviceInfo info = AddSensor(c.product, 38);
        CMacBulkInterface bulk;
        // This open goes by device path string; the other tests open by DeviceInfo.
        ASSERT_TRUE(bulk.OpenDevice(IOUtils::DevicePathFromInfo(info))) << c.product;
        EXPECT_TRUE(bulk.Opened());
        EXPECT_EQ(bulk.GetNumberOfRows(), c.rows) << c.product;
        EXPECT_EQ(bulk.GetNumberOfColumns(), c.columns) << c.product;
        EXPECT_EQ(bulk.GetPitch(), c.pitch) << c.product;
        EXPECT_EQ(bulk.GetNumberDataBufferSize(), c.frameBytes) << c.product;
        EXPECT_EQ(bulk.RawFrames().GetFrameSize(), c.frameBytes) << c.product;
        EXPECT_EQ(bulk.GetPitchXY(), SPoint(c.pitch, c.pitch));
        EXPECT_EQ(bulk.GetVersion(), 38);
        EXPECT_EQ(bulk.GetDevicePath(), IOUtils::DevicePathFromInfo(info));
        // While open, the interface is found through the class-wide lookup by its DeviceInfo.
        EXPECT_EQ(CMacBulkInterface::GetBulkInterfaceForDevice(info), &bulk);
        // A second open of an interface that is already open fails.
        EXPECT_FALSE(bulk.OpenDevice(info));   // already open
        bulk.CloseDevice();
        EXPECT_FALSE(bulk.Opened());
        ExpectNothingHeld("closed");
        // Removes this sensor so the next iteration's AddSensor starts on a fresh registration.
        mRegistry->Terminate(mEntry);
    }
    // After every interface has been closed, the class-wide list is empty.
    EXPECT_TRUE(CMacBulkInterface::GetBulkInterfaces().empty());

    // A product without a known frame cannot be read: the open fails.
    // The sensor's product, not a fault of ours: no assertion, and one line
    // for each such sensor, naming it; trying one again says nothing more.
    OrvNotice::ForgetSaid();
    // ForgetSaid lets notices already said in this process be said again, and Clear drops earlier
    // lines, so only this block's lines are compared.
    mDiag.Clear();
    const DeviceInfo unknown[] = {AddSensor(0x5F), AddSensor(0x5F, 0x100, 8, plat::kUsbVendorSpecificClass, 0x14500000),
                                  AddSensor(0x360, 0x100, 8, plat::kUsbVendorSpecificClass, 0x14600000)};
    // unknown[0] is opened twice. The repeat adds no line, so three opens of distinct sensors give
    // three lines.
    for (const DeviceInfo& info : {unknown[0], unknown[1], unknown[2], unknown[0]}) {
        CMacBulkInterface bulk;
        EXPECT_FALSE(bulk.OpenDevice(info));
        EXPECT_FALSE(bulk.Opened());
    }
    EXPECT_EQ(mDiag.Assertions(), std::vector<std::string>{});
    EXPECT_EQ(mDiag.SyslogMessages(),
              (std::vector<std::string>{
                  "The touch sensor F3A1:005F at USB location 14200000 is not opened: its product has no known frame "
                  "size.",
                  "The touch sensor F3A1:005F at USB location 14500000 is not opened: its product has no known frame "
                  "size.",
                  "The touch sensor F3A1:0360 at USB location 14600000 is not opened: its product has no known frame "
                  "size."}));
    // A string that is not a device path fails to open.
    EXPECT_FALSE(CMacBulkInterface().OpenDevice("not a path"));
}

TEST_F(MacBulkInterfaceTest, ControlRequestsByteForByteWithTheEncodingFallback)
{
    const DeviceInfo info = AddSensor(0x5D);
    SensorAnswers answers;
    // Items 0–3 and 5–8 are answered, each with 10 plus its number; item 4 stalls.
    for (uint16_t item : {0, 1, 2, 3, 5, 6, 7, 8}) {
        answers.items[item] = Le16(static_cast<uint16_t>(10 + item));
    }
    auto sensorInfo = answers.Handler();
    int encodingTries = 0;
    mDevice->SetControlHandler([&](const UsbControlRequest& request, BulkBytes* answer) {
        // Only the first vendor write with request 5 stalls, so mode 7 is refused once and the
        // retry with mode 5 succeeds.
        if (request.requestType == 0x41 && request.request == 5 && ++encodingTries == 1) {
            return plat::kIOUSBPipeStalled;   // mode 7 refused; mode 5 taken
        }
        return sensorInfo(request, answer);
    });
    CMacBulkInterface bulk;
    ASSERT_TRUE(bulk.OpenDevice(info));
    bulk.SetTouchEnableDisable(true);
    bulk.SetTouchEnableDisable(false);
    bulk.SetHidEnableDisable(true);
    bulk.SetHidEnableDisable(false);
    // Expected order: encoding mode 7, then 5; reads of items 0, 1, 2, 3, then margins 5, 7, 6, 8;
    // then touch (value 1) and HID (value 4) on, then off.
    const std::vector<UsbControlRequest> expected = {
        {0x41, 5, 3, 0, 2, {0x07, 0x00}},
        {0x41, 5, 3, 0, 2, {0x05, 0x00}},
        {0xC1, 5, 0, 0x0000, 2, {}},
        {0xC1, 5, 0, 0x0100, 2, {}},
        {0xC1, 5, 0, 0x0200, 2, {}},
        {0xC1, 5, 0, 0x0300, 2, {}},
        {0xC1, 5, 0, 0x0500, 2, {}},
        {0xC1, 5, 0, 0x0700, 2, {}},
        {0xC1, 5, 0, 0x0600, 2, {}},
        {0xC1, 5, 0, 0x0800, 2, {}},
        {0x41, 4, 1, 0, 1, {1}},
        {0x41, 4, 1, 0, 1, {0}},
        {0x41, 4, 4, 0, 1, {1}},
        {0x41, 4, 4, 0, 1, {0}},
    };
    EXPECT_EQ(mDevice->ControlRequests(), expected);

    // Mode 7 taken at once: one request. Both refused: false.
    mDevice->ClearControlRequests();
    // The counter is already past 1, so mode 7 is accepted at once and sent as a single request.
    EXPECT_TRUE(bulk.SetEncodingMode());
    EXPECT_EQ(mDevice->ControlRequests().size(), 1u);
    // With every request stalled, both modes are tried: two requests, and SetEncodingMode reports
    // false.
    mDevice->SetControlHandler([](const UsbControlRequest&, BulkBytes*) { return plat::kIOUSBPipeStalled; });
    mDevice->ClearControlRequests();
    EXPECT_FALSE(bulk.SetEncodingMode());
    EXPECT_EQ(mDevice->ControlRequests().size(), 2u);
}

TEST_F(MacBulkInterfaceTest, OlderFirmwareOfTheGatedProductsIsNeverConfigured)
{
    for (uint16_t product : {0xF4, 0xF8, 0xFA, 0xF6}) {
        // For these products, vendor requests start at version 39; version 38 sends none.
        EXPECT_FALSE(CMacBulkInterface::SendsVendorRequests(product, 38)) << product;
        EXPECT_TRUE(CMacBulkInterface::SendsVendorRequests(product, 39)) << product;
    }
    for (uint16_t product : {0x57, 0x59, 0x5B, 0x5D, 0x5E, 0x307, 0x309, 0x325, 0x326, 0x333, 0x335}) {
        // The other listed products send them from version 0.
        EXPECT_TRUE(CMacBulkInterface::SendsVendorRequests(product, 0)) << product;
    }
    // 0x5C never sends them, even at the highest version.
    EXPECT_FALSE(CMacBulkInterface::SendsVendorRequests(0x5C, 0xFFFF));

    {
        const DeviceInfo info = AddSensor(0xF6, 38);
        CMacBulkInterface bulk;
        ASSERT_TRUE(bulk.OpenDevice(info));
        bulk.SetTouchEnableDisable(true);
        bulk.SetHidEnableDisable(true);
        // No request at all, including from the touch and HID setters.
        EXPECT_TRUE(mDevice->ControlRequests().empty());
        EXPECT_FALSE(bulk.SetEncodingMode());
        // With nothing asked, the extents are fixed values, and the physical pair is ten times the
        // logical one.
        EXPECT_EQ(bulk.GetLogicalXY(), SPoint(5184, 3240));
        EXPECT_EQ(bulk.GetPhysicalXY(), SPoint(51840, 32400));
        bulk.CloseDevice();
        mRegistry->Terminate(mEntry);
    }
    const DeviceInfo info = AddSensor(0xF6, 39);
    CMacBulkInterface bulk;
    ASSERT_TRUE(bulk.OpenDevice(info));
    // Asked, but nothing answered: extents from the table grid, no sizes.
    EXPECT_EQ(mDevice->ControlRequests().size(), 2u);   // the encoding, then item 0
    // Logical extents are (columns − 1) × pitch by (rows − 1) × pitch from the 83 × 129 table
    // grid, pitch 42.
    EXPECT_EQ(bulk.GetLogicalXY(), SPoint(128 * 42, 82 * 42));
    EXPECT_EQ(bulk.GetPhysicalXY(), SPoint(0, 0));
}

TEST_F(MacBulkInterfaceTest, SensorDescriptionWithPartialAnswers)
{
    // Width 4790, height 2390 (tenths of a millimetre), margins 10, 20 across
    // and 30, 40 down, 120 columns by 60 rows.
    const std::map<uint16_t, BulkBytes> all = {{0, Le16(120)}, {1, Le16(60)},  {2, Le16(4790)}, {3, Le16(2390)},
                                           {5, Le16(10)},  {7, Le16(20)},  {6, Le16(30)},   {8, Le16(40)}};
    // Copy of `all` with the listed items removed and the `changed` ones replaced.
    auto without = [&](std::initializer_list<uint16_t> missing, std::map<uint16_t, BulkBytes> changed = {}) {
        std::map<uint16_t, BulkBytes> items = all;
        for (uint16_t item : missing) {
            items.erase(item);
        }
        for (auto& [item, bytes] : changed) {
            items[item] = bytes;
        }
        return items;
    };
    // Worked from "all answered": pitch = 4790 / 120 = 39.9 rounded up to 40. Logical x = 119 × 40
    // − (10 + 20), y = 59 × 40 − (30 + 40). Physical = (4790 − 30) × 10 = 47600 by (2390 − 70) ×
    // 10 = 23200.
    struct Case {
        const char* name;
        std::map<uint16_t, BulkBytes> items;
        uint16_t rows, columns, pitch;
        SPoint logical, physical;
    };
    // Table grid of 0x5D: 70 x 122, pitch 40.
    const Case cases[] = {
        {"all answered", all, 60, 120, 40, SPoint(119 * 40 - 30, 59 * 40 - 70), SPoint(47600, 23200)},
        {"item 3 fails: no margins", without({3}), 60, 120, 40, SPoint(119 * 40, 59 * 40), SPoint(47900, 0)},
        {"a margin fails: the rest count 0", without({7}), 60, 120, 40, SPoint(119 * 40 - 10, 59 * 40),
         SPoint(47800, 23900)},
        {"item 0 is 0: the grid stays", without({}, {{0, Le16(0)}}), 70, 122, 40,
         SPoint(121 * 40 - 30, 69 * 40 - 70), SPoint(47600, 23200)},
        {"item 2 fails: the grid stays", without({2}), 70, 122, 40, SPoint(121 * 40, 69 * 40), SPoint(0, 0)},
        {"nothing answered", {}, 70, 122, 40, SPoint(121 * 40, 69 * 40), SPoint(0, 0)},
        {"a short answer is no answer", without({}, {{1, BulkBytes{60}}}), 70, 122, 40, SPoint(121 * 40, 69 * 40),
         SPoint(0, 0)},
        {"pitch rounds up", without({}, {{2, Le16(4801)}}), 60, 120, 41, SPoint(119 * 41 - 30, 59 * 41 - 70),
         SPoint(47710, 23200)},
    };
    // With item 7 stalled, margins read in the order 5, 7, 6, 8 keep 10 across and count 0 for the
    // rest. A 1-byte answer to item 1 counts as no answer, so the table grid stays. Width 4801
    // gives pitch 41.
    for (const Case& c : cases) {
        const DeviceInfo info = AddSensor(0x5D);
        // Each case gets a fresh sensor and its own handler built from the case's items.
        mDevice->SetControlHandler(SensorAnswers{c.items}.Handler());
        CMacBulkInterface bulk;
        ASSERT_TRUE(bulk.OpenDevice(info)) << c.name;
        EXPECT_EQ(bulk.GetNumberOfRows(), c.rows) << c.name;
        EXPECT_EQ(bulk.GetNumberOfColumns(), c.columns) << c.name;
        EXPECT_EQ(bulk.GetPitch(), c.pitch) << c.name;
        EXPECT_EQ(bulk.GetLogicalXY(), c.logical) << c.name;
        EXPECT_EQ(bulk.GetPhysicalXY(), c.physical) << c.name;
        // The buffer size comes from the product table (17080) whatever grid the sensor describes.
        EXPECT_EQ(bulk.GetNumberDataBufferSize(), 17080) << c.name;   // the frame size never follows
        bulk.CloseDevice();
        mRegistry->Terminate(mEntry);
    }

    // Grids no frame can carry fail the open, and nothing is held. What
    // the sensor describes is its own: no assertion, and one line for each
    // sensor and grid, naming both; the same again says nothing more.
    OrvNotice::ForgetSaid();
    mDiag.Clear();
    struct Refused {
        std::map<uint16_t, BulkBytes> items;
        uint32_t location;
    };
    // 300 × 300 cells at two bytes each is far more than the 17080-byte frame.
    const auto tooLarge = without({}, {{0, Le16(300)}, {1, Le16(300)}});
    // Five opens: 0 rows, 0 width, then the large grid at two locations and again at the first.
    // The repeat adds no line, so four lines are expected.
    for (const Refused& r : {Refused{without({}, {{1, Le16(0)}}), kLocation},
                             Refused{without({}, {{2, Le16(0)}}), kLocation}, Refused{tooLarge, kLocation},
                             Refused{tooLarge, 0x14500000}, Refused{tooLarge, kLocation}}) {
        const DeviceInfo info = AddSensor(0x5D, 0x100, 8, plat::kUsbVendorSpecificClass, r.location);
        mDevice->SetControlHandler(SensorAnswers{r.items}.Handler());
        CMacBulkInterface bulk;
        EXPECT_FALSE(bulk.OpenDevice(info));
        EXPECT_FALSE(bulk.Opened());
        // A grid refusal raises no assertion, and its open leaves nothing held.
        EXPECT_EQ(mDiag.Assertions(), std::vector<std::string>{});
        ExpectNothingHeld("grid refused");
        mRegistry->Terminate(mEntry);
    }
    const std::string sensor = "The touch sensor F3A1:005D at USB location ";
    const std::string refused = " is not opened: it describes a grid no frame can carry ";
    EXPECT_EQ(mDiag.SyslogMessages(), (std::vector<std::string>{
                                          sensor + "14200000" + refused + "(120 columns, 0 rows, width 4790).",
                                          sensor + "14200000" + refused + "(120 columns, 60 rows, width 0).",
                                          sensor + "14200000" + refused + "(300 columns, 300 rows, width 4790).",
                                          sensor + "14500000" + refused + "(300 columns, 300 rows, width 4790).",
                                      }));
}

TEST_F(MacBulkInterfaceTest, FailedOpensReleaseWhatTheyObtained)
{
    // The whole 16-bit packet size sizes the interrupt buffer.
    {
        // A 512-byte packet, wider than one byte, sizes the interrupt buffer in full.
        const DeviceInfo info = AddSensor(0x309, 0, 512);
        CMacBulkInterface bulk;
        ASSERT_TRUE(bulk.OpenDevice(info));
        EXPECT_EQ(bulk.GetInterruptBufferSize(), 512u);
        mRegistry->Terminate(mEntry);
    }
    struct Case {
        const char* name;
        std::function<DeviceInfo()> setUp;
        const char* message;
    };
    // Builds a set-up that adds a sensor and makes one platform step fail; the step is captured by
    // value because the set-up runs after this call returns.
    auto failing = [&](plat::UsbStep step) {
        return [&, step] {
            const DeviceInfo info = AddSensor(0x309);
            mDevice->FailStep(step);
            return info;
        };
    };
    // A null message means the case requires no particular assertion text.
    const Case cases[] = {
        {"no vendor interface", [&] { return AddSensor(0x309, 0, 8, 0x03); }, nullptr},
        {"interrupt packets of no bytes", [&] { return AddSensor(0x309, 0, 0); },
         "\"Interrupt Buffer not created!\""},
        {"no plug-in", failing(plat::UsbStep::PlugIn), "\"IOCreatePlugInInterfaceForService failed!\""},
        {"no interface interface", failing(plat::UsbStep::QueryInterface),
         "\"QueryInterface kIOUSBInterfaceInterfaceID220 failed!\""},
        {"no endpoint count", failing(plat::UsbStep::NumEndpoints), "\"GetNumEndpoints failed!\""},
        {"no pipe properties", failing(plat::UsbStep::PipeProperties), "\"GetPipeProperties failed!\""},
        {"no iterator", failing(plat::UsbStep::InterfaceIterator), "\"CreateInterfaceIterator failed!\""},
        {"no event source", failing(plat::UsbStep::EventSource), nullptr},
        {"held by another client",
         [&] {
             const DeviceInfo info = AddSensor(0x309);
             // Sixteen busy answers use up every open attempt, so the open fails.
             mDevice->QueueOpenResults(std::vector<plat::IOResult>(16, plat::kIOExclusiveAccess));
             return info;
         },
         "\"USBInterfaceOpen Unable to open interface!\""},
    };
    for (const Case& c : cases) {
        // Set-up runs before Clear, so only the open's own messages are checked.
        const DeviceInfo info = c.setUp();
        mDiag.Clear();
        CMacBulkInterface bulk;
        EXPECT_FALSE(bulk.OpenDevice(info)) << c.name;
        EXPECT_FALSE(bulk.Opened()) << c.name;
        if (c.message != nullptr) {
            EXPECT_TRUE(mDiag.HasAssertion(c.message)) << c.name;
        }
        // No buffer is said twice.
        EXPECT_EQ(mDiag.HasAssertion("mpInterruptBuffer"),
                  c.message != nullptr && std::string(c.message) == "\"Interrupt Buffer not created!\"")
            << c.name;
        ExpectNothingHeld(c.name);
        mRegistry->Terminate(mEntry);
    }

    // Busy for 15 tries: opened at the 16th, 30 s later.
    const DeviceInfo info = AddSensor(0x309);
    // Fifteen busy answers, then success. Each retry waits 2 s of the platform clock: 15 × 2 = 30
    // s.
    mDevice->QueueOpenResults(std::vector<plat::IOResult>(15, plat::kIOExclusiveAccess));
    const int64_t start = mClock.Now();
    CMacBulkInterface bulk;
    EXPECT_TRUE(bulk.OpenDevice(info));
    EXPECT_EQ(mClock.Now() - start, 30 * plat::kNanosPerSecond);
    // The first interface still holds the device's interface, so a second one cannot open it.
    EXPECT_FALSE(CMacBulkInterface().OpenDevice(info));   // the interface is taken
}

TEST_F(MacBulkInterfaceTest, FramesReachTheParentInOrderOnTheMainThread)
{
    const DeviceInfo info = AddSensor(0x309);
    RecordingBulkParent parent;
    CMacBulkInterface bulk;
    ASSERT_NO_FATAL_FAILURE(StartStreaming(bulk, info, parent));

    // One at a time: every frame, whole.
    for (uint8_t n = 1; n <= 5; ++n) {
        SendFrame(n, 6048);
        // Each frame is waited for before the next is sent, so all five arrive in full.
        ASSERT_TRUE(RunUntil([&] { return parent.frames.size() == n; }));
        EXPECT_EQ(parent.frames.back().size(), 6048u);
        EXPECT_EQ(parent.frames.back()[0], n);
        // The interface records a nonzero time for the last frame.
        EXPECT_GT(bulk.GetLastFrameTime(), 0);
    }
    EXPECT_TRUE(parent.onMainThread);

    // A burst: some may be skipped, but never out of order nor the last.
    for (uint8_t n = 6; n <= 20; ++n) {
        SendFrame(n, 6048);
    }
    // Frames in a burst may be dropped, but the last one sent (20) must arrive.
    ASSERT_TRUE(RunUntil([&] { return !parent.frames.empty() && parent.frames.back()[0] == 20; }));
    // Strictly rising first bytes: no frame is repeated or out of order.
    for (size_t i = 1; i < parent.frames.size(); ++i) {
        EXPECT_LT(parent.frames[i - 1][0], parent.frames[i][0]);
    }
    EXPECT_TRUE(parent.onMainThread);
    // The frame buffers were recycled.
    EXPECT_GT(bulk.RawFrames().GetFreeCount(), 0u);
}

TEST_F(MacBulkInterfaceTest, InterruptPacketsThatAnnounceNoFrameStillReArm)
{
    const DeviceInfo info = AddSensor(0x309);
    RecordingBulkParent parent;
    CMacBulkInterface bulk;
    ASSERT_NO_FATAL_FAILURE(StartStreaming(bulk, info, parent));
    // Baseline after arming; each completion below must add exactly one new interrupt read.
    const int issued = mDevice->InterruptReadsIssued();

    struct Case {
        const char* name;
        BulkBytes packet;
        plat::IOResult result;
        bool asksForData;
    };
    // A failed or aborted completion leaves a stale 01 in the buffer: it
    // must not be read as a frame announcement.
    const Case cases[] = {
        {"02: the device asks for data", {2}, plat::kIOSuccess, true},
        {"another code", {7, 1}, plat::kIOSuccess, false},
        {"failed with 01", {1}, plat::kIOErrorGeneral, false},
        {"aborted with 01", {1}, plat::kIOAborted, false},
    };
    int round = 0;
    for (const Case& c : cases) {
        ++round;
        mDiag.Clear();
        // Completes the pending read with this packet and result.
        mDevice->SendInterruptPacket(c.packet, c.result);
        ASSERT_TRUE(RunUntil([&] { return mDevice->InterruptReadsIssued() == issued + round; })) << c.name;
        // Every completion re-arms exactly one read, and none starts a bulk read.
        EXPECT_EQ(mDevice->PendingInterruptReads(), 1) << c.name;
        EXPECT_EQ(mDevice->BulkReads(), 0) << c.name;
        // Only a successful 02 raises the "asking for data" assertion.
        EXPECT_EQ(mDiag.HasAssertion("\"Device is asking us for data - NOT HANDLED YET\\n\""), c.asksForData)
            << c.name;
    }
    EXPECT_TRUE(parent.frames.empty());

    // A failed bulk read loses that frame only.
    mDevice->FailBulkReads(1);
    mDevice->SendInterruptPacket({1});
    SendFrame(42, 6048);
    ASSERT_TRUE(RunUntil([&] { return parent.frames.size() == 1; }));
    EXPECT_EQ(parent.frames[0][0], 42);
    EXPECT_EQ(mDevice->BulkReads(), 2);
}

TEST_F(MacBulkInterfaceTest, TheReadThreadRetriesAReadThatCannotBeIssued)
{
    const DeviceInfo info = AddSensor(0x309);
    CMacBulkInterface bulk;
    ASSERT_TRUE(bulk.OpenDevice(info));
    // The next three attempts to issue an interrupt read fail.
    mDevice->FailInterruptReads(3);
    bulk.StartAsyncRead();
    // Each retry clears the stall and waits 2 s of the platform clock.
    ASSERT_TRUE(RunUntil([&] {
        // Each pass moves the platform clock half a second, so the 2-second waits between retries
        // pass.
        mClock.AdvanceSeconds(0.5);
        return mDevice->PendingInterruptReads() == 1;
    }));
    // One pipe stall cleared for each of the three failed attempts.
    EXPECT_EQ(mDevice->PipeStallsCleared(), 3);

    // Closed and opened again (a pause and resume): armed once more.
    bulk.CloseDevice();
    // Closing cancels the pending interrupt read.
    EXPECT_EQ(mDevice->PendingInterruptReads(), 0);
    ASSERT_TRUE(bulk.OpenDevice(info));
    bulk.StartAsyncRead();
    ASSERT_TRUE(RunUntil([&] { return mDevice->PendingInterruptReads() == 1; }));
}

TEST_F(MacBulkInterfaceTest, RemovalPostsOneUnplugNoticeAndTheInterfaceMayGoAtOnce)
{
    const DeviceInfo info = AddSensor(0x309);
    RecordingBulkParent parent;
    auto bulk = std::make_unique<CMacBulkInterface>();
    ASSERT_NO_FATAL_FAILURE(StartStreaming(*bulk, info, parent));
    SendFrame(1, 6048);
    ASSERT_TRUE(RunUntil([&] { return parent.frames.size() == 1; }));

    // The owner closes and deletes the interface as soon as it hears.
    std::vector<std::string> heard;
    // The subscriber node identifies this subscription for Subscribe and Unsubscribe.
    StringNode subscriber("", nullptr, "Owner", static_cast<EEventIdentifier>(0));
    CNotificationManager* bus = CNotificationManager::GetInstance();
    bus->Subscribe(
        eNotifyTDUnplugged,
        [&](COrvGeneric* payload) -> uint16_t {
            // The payload carries the device path as a string node; anything else is recorded as
            // "?".
            auto* path = dynamic_cast<StringNode*>(payload);
            heard.push_back(path != nullptr ? path->GetVal() : "?");
            // Deletes the interface from inside its own unplug notice.
            bulk.reset();
            return 0;
        },
        &subscriber);
    // Terminating the registry entry starts the removal; the passes below let the notice be
    // delivered.
    mRegistry->Terminate(mEntry);
    for (int i = 0; i < 20; ++i) {
        RunOnce();
    }
    bus->Unsubscribe(eNotifyTDUnplugged, &subscriber);
    // Exactly one notice, naming the device path.
    EXPECT_EQ(heard, std::vector<std::string>{IOUtils::DevicePathFromInfo(info)});
    EXPECT_EQ(bulk, nullptr);
    ExpectNothingHeld("deleted");
}

// The device reads the frame in place, and may close and delete the
// interface from inside the delivery: what it was handed stays readable
// until it returns.
TEST_F(MacBulkInterfaceTest, AFrameOutlivesTheInterfaceDeletedDuringItsDelivery)
{
    const DeviceInfo info = AddSensor(0x309);
    auto bulk = std::make_unique<CMacBulkInterface>();
    // Deletes the interface first and only then copies the span, so the frame must stay readable
    // after its interface is gone.
    struct DeletingParent : RecordingBulkParent {
        std::unique_ptr<CMacBulkInterface>* owner = nullptr;
        void ProcessData(std::span<const uint8_t> report_I) override
        {
            owner->reset();
            RecordingBulkParent::ProcessData(report_I);
        }
    } parent;
    parent.owner = &bulk;
    ASSERT_NO_FATAL_FAILURE(StartStreaming(*bulk, info, parent));
    SendFrame(7, 6048);
    ASSERT_TRUE(RunUntil([&] { return parent.frames.size() == 1; }));
    // The interface was deleted inside the delivery.
    EXPECT_EQ(bulk, nullptr);
    ASSERT_EQ(parent.frames[0].size(), 6048u);
    EXPECT_EQ(parent.frames[0][0], 7);
    // Byte 1 still holds the complement, so the frame was intact when copied after the deletion.
    EXPECT_EQ(parent.frames[0][1], static_cast<uint8_t>(~7));
    mRegistry->Terminate(mEntry);
    ExpectNothingHeld("deleted in its delivery");
}

TEST_F(MacBulkInterfaceTest, DeletingTheInterfaceWithDeliveriesQueuedIsSafe)
{
    // Ten rounds, each with a fresh sensor and interface.
    for (int round = 0; round < 10; ++round) {
        const DeviceInfo info = AddSensor(0x309);
        RecordingBulkParent parent;
        auto bulk = std::make_unique<CMacBulkInterface>();
        ASSERT_NO_FATAL_FAILURE(StartStreaming(*bulk, info, parent));
        // Frames read on the main thread; the deliveries are posted but the
        // main loop is left before it runs them. The processing thread posts
        // when it next runs, which on a busy machine may be long after the
        // read: the main loop waits for the post rather than racing it.
        uint8_t n = 0;
        // Sends a frame and runs one pass per try, until a delivery is left posted and not yet
        // run.
        ASSERT_TRUE(RunUntil([&] {
            const size_t before = parent.frames.size();
            SendFrame(++n, 6048);
            RunOnce();
            return PostedWithinASecond(*bulk, parent, before);
        }));
        const size_t delivered = parent.frames.size();
        // Deleting the interface while a delivery is still posted.
        bulk.reset();
        for (int i = 0; i < 10; ++i) {
            RunOnce();
        }
        // Later loop passes must deliver nothing more to the parent.
        EXPECT_EQ(parent.frames.size(), delivered);
        mRegistry->Terminate(mEntry);
        // The deleted interface must have released everything it took on the device.
        ExpectNothingHeld("deleted while streaming");
    }
}
