// The single-touch integrated sensors: their reports, the serial line's
// framing, the contact's states, what each does at start and the sensor
// reset when the display turns.

#include "Common/Devices/HVXSingleTouchTD.h"

#include "Common/Driver/SerialInterface.h"
#include "Common/Foundation/NotificationManager.h"
#include "Platform/SerialStream.h"
#include "tests/Common/Devices/AbsoluteTDFixture.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>

using namespace abstest;
using namespace HVXSingleTouch;
using tdtest::DisplayOf;
using tdtest::Sid;
using HVXBytes = std::vector<uint8_t>;

namespace {

// One product id serves as both the model's sensor id and the serial line's identity, so the two
// match.
constexpr uint16_t kSerialProduct = 0x1003;
const std::string kSerialPath = "serial:0";

// The line, with the size of every read the model asks of it.
class CCountingSerial : public CSerialInterface {
public:
    // Each read is passed on to the serial interface after its requested size is logged in the
    // shared vector, which the fixture also holds, so the counts stay readable after the device
    // goes.
    CCountingSerial(std::shared_ptr<plat::SerialStream> line_I, std::shared_ptr<std::vector<unsigned>> reads_I)
        : CSerialInterface(std::move(line_I), Identity()), mReads(std::move(reads_I))
    {
    }
    std::vector<uint8_t> RequestRead(unsigned short count_I) override
    {
        mReads->push_back(count_I);
        return CSerialInterface::RequestRead(count_I);
    }
    // The logical range 16383 is 0x3FFF, the largest value two 7-bit bytes can carry.
    static SIdentity Identity()
    {
        SIdentity identity;
        identity.vendor = ORVEL_VENDOR_ID;
        identity.product = kSerialProduct;
        identity.path = kSerialPath;
        identity.logical = SPoint(16383, 16383);
        identity.physical = SPoint(30000, 20000);
        return identity;
    }

private:
    std::shared_ptr<std::vector<unsigned>> mReads;
};

// Reports a settable zMax, 0 by default, which the capacitive pressure scaling reads.
class CZMaxInterface : public tdtest::CStandInInterface {
public:
    using CStandInInterface::CStandInInterface;
    uint32_t GetZMax() override { return zMax; }
    uint32_t zMax = 0;
};

// Writes the device's DisplayID value; the tests rely on this write to make the model take up that
// display's orientation.
void SetDisplayID(CTouchDevice& device_I, const std::string& id_I)
{
    ValueOf<std::string>(device_I, "DisplayID")->SetVal(id_I);
}

// Empty when ConvertToTouchData refuses the report, otherwise the frame it filled.
std::optional<TouchData> DecodeHVX(CTouchDevice& device_I, const HVXBytes& report_I)
{
    TouchData frame;
    if (!device_I.ConvertToTouchData(report_I, frame)) {
        return std::nullopt;
    }
    return frame;
}

// One 7-byte serial packet: a header with the top bit set and bit 0 for touching, then x and y,
// each as its high 7 bits followed by its low 7 bits, then two zero bytes. For x = 300: 300 >> 7 =
// 2 and 300 & 0x7F = 44.
HVXBytes SerialBytes(bool touching_I, uint16_t x_I, uint16_t y_I)
{
    return {static_cast<uint8_t>(0x84 | (touching_I ? 1 : 0)), static_cast<uint8_t>(x_I >> 7),
            static_cast<uint8_t>(x_I & 0x7F), static_cast<uint8_t>(y_I >> 7), static_cast<uint8_t>(y_I & 0x7F),
            0, 0};
}

// Report id 0x01, the status or contact-code byte, then x and y little-endian: 6 bytes, or 8 when
// z is given.
HVXBytes SingleTouchReport(uint8_t byte1_I, uint16_t x_I, uint16_t y_I, std::optional<uint16_t> z_I = std::nullopt)
{
    HVXBytes report = {0x01,
                    byte1_I,
                    static_cast<uint8_t>(x_I & 0xFF),
                    static_cast<uint8_t>(x_I >> 8),
                    static_cast<uint8_t>(y_I & 0xFF),
                    static_cast<uint8_t>(y_I >> 8)};
    if (z_I) {
        report.push_back(static_cast<uint8_t>(*z_I & 0xFF));
        report.push_back(static_cast<uint8_t>(*z_I >> 8));
    }
    return report;
}

class HVXSingleTouchTest : public ::testing::Test {
protected:
    template <class Model>
    Model* Make(uint16_t product_I = 0x1001)
    {
        return mTree.CreateModelAndInit<Model>(Sid(product_I));
    }
    // Connected to a USB stand-in; its calls stay readable after it goes.
    template <class Model>
    Model* MakeOnUSB(uint16_t product_I, uint32_t zMax_I = 0)
    {
        // mCalls is shared with the interface, so feature writes stay visible after the device is
        // deleted.
        Model* device = Make<Model>(product_I);
        auto usb = std::make_unique<CZMaxInterface>(mCalls);
        usb->product = product_I;
        usb->zMax = zMax_I;
        device->Connect(std::move(usb));
        return device;
    }
    CHVXTactrixSerialTD* MakeOnSerial()
    {
        auto* device = Make<CHVXTactrixSerialTD>(kSerialProduct);
        auto serial = std::make_unique<CCountingSerial>(mLine, mReads);
        // The serial interface is opened before Connect, and the test fails here if it does not
        // open.
        EXPECT_TRUE(serial->OpenDevice(kSerialPath));
        device->Connect(std::move(serial));
        return device;
    }

    // Sets the platform OS type for as long as the fixture lives.
    tdtest::ScopedOSType mOS{eOSX1012};
    CAbsoluteTree mTree;
    std::shared_ptr<tdtest::CStandInInterface::SCalls> mCalls = std::make_shared<tdtest::CStandInInterface::SCalls>();
    std::shared_ptr<plat::SerialStream> mLine = std::make_shared<plat::SerialStream>();
    std::shared_ptr<std::vector<unsigned>> mReads = std::make_shared<std::vector<unsigned>>();
};

} // namespace

TEST_F(HVXSingleTouchTest, SerialPacketsAreFramedFromTheReportAndTheLine)
{
    struct Case {
        const char* what;
        HVXBytes report;
        HVXBytes line;
        std::optional<SPoint> touch; // nothing: no frame
        std::vector<unsigned> reads;
        size_t leftOnLine;
    };
    // In case one, 0x10 << 7 | 0x20 = 0x820 and 0x05 << 7 | 0x40 = 0x2C0. In case three, the
    // second header 0x81 starts over, giving 1 << 7 | 2 = 130 and 3 << 7 | 4 = 388. Case five
    // reads one byte at a time until header 0x81, then the six bytes still needed. Case six reads
    // 4, meets 0x81 among them and reads 4 more. Case seven asks for 5, gets only 0x20, then asks
    // for the 4 still missing and gets none.
    const Case cases[] = {
        {"a whole packet; the line is not read", {0x85, 0x10, 0x20, 0x05, 0x40, 0, 0}, {0x81}, SPoint(0x820, 0x2C0),
         {}, 1},
        {"leading bytes skipped, the rest of the packet read", {0x12, 0x34, 0x85}, {0x10, 0x20, 0x05, 0x40, 0, 0, 0x99},
         SPoint(0x820, 0x2C0), {6}, 1},
        {"a header inside a packet restarts it", {0x84, 0x10, 0x81, 0x01, 0x02, 0x03, 0x04, 0, 0}, {},
         SPoint(130, 388), {}, 0},
        {"bytes after a complete packet are dropped", {0x81, 0x01, 0x02, 0x03, 0x04, 0, 0, 0x85, 0x7F}, {},
         SPoint(130, 388), {}, 0},
        {"no header yet: a byte at a time", {0x12}, {0x00, 0x81, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07},
         SPoint(130, 388), {1, 1, 6}, 1},
        {"a partial packet read up, a header on the line restarting it", {0x85, 0x10, 0x20},
         {0x05, 0x81, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, SPoint(130, 388), {4, 4}, 0},
        {"the line runs dry", {0x85, 0x10}, {0x20}, std::nullopt, {5, 4}, 0},
        {"an empty report", {}, SerialBytes(true, 1, 2), std::nullopt, {}, 7},
    };
    // Each case starts from a new device, an empty read log and a drained line.
    for (const Case& c : cases) {
        mTree.DeleteDevices();
        mReads->clear();
        while (mLine->Pending() > 0) {
            mLine->Read(mLine->Pending());
        }
        auto* device = MakeOnSerial();
        mLine->Queue(c.line);
        // The report is framed first; only what it lacks is read from the line, in the sizes
        // logged to mReads.
        const std::optional<TouchData> frame = DecodeHVX(*device, c.report);
        EXPECT_EQ(*mReads, c.reads) << c.what;
        EXPECT_EQ(mLine->Pending(), c.leftOnLine) << c.what;
        ASSERT_EQ(frame.has_value(), c.touch.has_value()) << c.what;
        if (c.touch) {
            ASSERT_EQ(frame->numFingers(), 1u) << c.what;
            EXPECT_EQ(frame->finger(0).Position(), *c.touch) << c.what;
            EXPECT_EQ(frame->finger(0).State(), eDown) << c.what;
            EXPECT_EQ(frame->finger(0).Pressure(), 1024) << c.what;
        } else {
            // A report that gives no frame leaves the contact at no state.
            EXPECT_EQ(device->PreviousState(), eNone) << c.what;
        }
    }
}

TEST_F(HVXSingleTouchTest, SerialNoiseEndsEveryReportWithinTheBound)
{
    // None of the four patterns ever forms a whole packet.
    const std::vector<std::pair<const char*, std::function<uint8_t(size_t)>>> noises = {
        {"no header ever", [](size_t i) { return static_cast<uint8_t>(i % 0x80); }},
        {"nothing but headers", [](size_t i) { return static_cast<uint8_t>(0x80 | (i % 0x40)); }},
        {"a header every sixth byte", [](size_t i) { return static_cast<uint8_t>(i % 6 == 0 ? 0x85 : 0x11); }},
        {"data bytes with the top bit", [](size_t i) { return static_cast<uint8_t>(0xC0 | (i % 0x40)); }},
    };
    auto* device = MakeOnSerial();
    for (const auto& [what, noise] : noises) {
        // Three bounds' worth of noise sits ahead of one real packet.
        HVXBytes bytes(3 * kSerialReadBound);
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = noise(i);
        }
        mLine->Queue(bytes);
        mLine->Queue(SerialBytes(true, 300, 400));
        for (int report = 0; report < 3; ++report) {
            mReads->clear();
            // Report 0x01 has no header, so every byte must come from the line; each call stops
            // after exactly kSerialReadBound bytes in all and gives no frame.
            EXPECT_FALSE(DecodeHVX(*device, {0x01}).has_value()) << what;
            unsigned read = 0;
            for (unsigned count : *mReads) {
                read += count;
            }
            EXPECT_EQ(read, kSerialReadBound) << what;
            // After each call, one more bound of noise is gone while the 7-byte packet still waits
            // behind the rest.
            EXPECT_EQ(mLine->Pending(), bytes.size() - (report + 1) * kSerialReadBound + 7) << what;
        }
        // The line's next packet is found once the noise is through.
        const std::optional<TouchData> frame = DecodeHVX(*device, {0x01});
        ASSERT_TRUE(frame.has_value()) << what;
        ASSERT_EQ(frame->numFingers(), 1u) << what;
        EXPECT_EQ(frame->finger(0).Position(), SPoint(300, 400)) << what;
        // Lift, so every round starts from no contact.
        mLine->Queue(SerialBytes(false, 0, 0));
        // The queued lift packet gives eUp; the lift then passed as the report itself settles the
        // state to eNone without reading the line.
        DecodeHVX(*device, {0x01});
        DecodeHVX(*device, SerialBytes(false, 0, 0));
        EXPECT_EQ(device->PreviousState(), eNone) << what;
        EXPECT_EQ(mLine->Pending(), 0u) << what;
    }
}

TEST_F(HVXSingleTouchTest, ContactStatesByModel)
{
    struct Step {
        HVXBytes report;
        uint32_t state;
    };
    const SPoint at(0x123, 0x456);
    // An explicit z of 0 makes 8-byte reports, long enough for the capacitive and USB models.
    auto panel = [at](bool touching) { return SingleTouchReport(touching ? 1 : 0, at.x, at.y, uint16_t{0}); };
    auto usb = [at](uint8_t code) { return SingleTouchReport(code, at.x, at.y, uint16_t{0}); };
    auto serial = [at](bool touching) { return SerialBytes(touching, at.x, at.y); };
    struct Case {
        const char* what;
        std::function<CTouchDevice*()> make;
        std::vector<Step> steps;
    };
    // Off contact, the serial model lifts once and then stays at nothing. The panels start with up
    // even without an earlier contact and alternate up and nothing for as long as nothing touches.
    // The USB model reads byte 1 as a code: 3 lands with eDown, or stays held after held; 1 holds;
    // 2 lifts; and 0, 4 and 0xFF give nothing.
    const Case cases[] = {
        {"serial: down, on, up, then settles at nothing",
         [this] { return MakeOnSerial(); },
         {{serial(true), eDown}, {serial(true), eDown | eHover}, {serial(false), eUp}, {serial(false), eNone},
          {serial(false), eNone}, {serial(true), eDown}}},
        {"resistive: without contact up and nothing alternate",
         [this] { return MakeOnUSB<CHVXResistiveTD>(0x1001); },
         {{panel(false), eUp}, {panel(false), eNone}, {panel(true), eDown}, {panel(true), eDown | eHover},
          {panel(false), eUp}, {panel(false), eNone}, {panel(false), eUp}, {panel(false), eNone}}},
        {"capacitive: as resistive",
         [this] { return MakeOnUSB<CHVXCapacitiveTD>(0x1002); },
         {{panel(true), eDown}, {panel(true), eDown | eHover}, {panel(false), eUp}, {panel(false), eNone},
          {panel(false), eUp}}},
        {"USB: the contact code decides",
         [this] { return MakeOnUSB<CHVXTactrixUSBTD>(0x1004); },
         {{usb(3), eDown}, {usb(1), eDown | eHover}, {usb(2), eUp}, {usb(3), eDown}, {usb(1), eDown | eHover},
          {usb(3), eDown | eHover}, {usb(0), eNone}, {usb(3), eDown}, {usb(4), eNone}, {usb(0xFF), eNone}}},
    };
    for (const Case& c : cases) {
        mTree.DeleteDevices();
        CTouchDevice* device = c.make();
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const std::optional<TouchData> frame = DecodeHVX(*device, c.steps[i].report);
            // A report without a contact still makes a frame, an empty one.
            ASSERT_TRUE(frame.has_value()) << c.what << " step " << i;
            // A no-state step must give an empty frame, not a finger marked eNone.
            if (c.steps[i].state == eNone) {
                EXPECT_EQ(frame->numFingers(), 0u) << c.what << " step " << i;
                continue;
            }
            ASSERT_EQ(frame->numFingers(), 1u) << c.what << " step " << i;
            EXPECT_EQ(frame->finger(0).State(), c.steps[i].state) << c.what << " step " << i;
            EXPECT_EQ(frame->finger(0).Position(), at) << c.what << " step " << i;
            // The single contact carries id 0 in every step.
            EXPECT_EQ(frame->finger(0).ID(), 0u) << c.what << " step " << i;
        }
    }
}

TEST(HVXSingleTouchStates, TheRulesDifferWhereTheStateIsUnusual)
{
    // Previous states the models do not produce themselves, where the rules
    // part: exactly 1 versus the down bit, 2 versus anything else.
    struct Case {
        uint32_t previous;
        uint32_t serialOn, serialOff, panelOn, panelOff, code3;
    };
    // Reading the rows: on contact, serial goes to held after eDown, held or eHover, and to eDown
    // after nothing, eUp or eDown|eUp; the panel rule holds whenever the previous state has the
    // down bit and lands otherwise. Off contact, serial lifts only after a state with the down
    // bit; the panel lifts after everything except exactly eUp. Code 3 holds only after held or
    // eHover.
    const Case cases[] = {
        {eNone, eDown, eNone, eDown, eUp, eDown},
        {eDown, eDown | eHover, eUp, eDown | eHover, eUp, eDown},
        {eUp, eDown, eNone, eDown, eNone, eDown},
        {eDown | eHover, eDown | eHover, eUp, eDown | eHover, eUp, eDown | eHover},
        {eHover, eDown | eHover, eNone, eDown, eUp, eDown | eHover},
        {eDown | eUp, eDown, eUp, eDown | eHover, eUp, eDown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SerialState(true, c.previous), c.serialOn) << c.previous;
        EXPECT_EQ(SerialState(false, c.previous), c.serialOff) << c.previous;
        EXPECT_EQ(PanelState(true, c.previous), c.panelOn) << c.previous;
        EXPECT_EQ(PanelState(false, c.previous), c.panelOff) << c.previous;
        EXPECT_EQ(ContactCodeState(3, c.previous), c.code3) << c.previous;
    }
}

TEST_F(HVXSingleTouchTest, ShortReportsMakeNoFrameAndKeepTheState)
{
    struct Case {
        const char* what;
        std::function<CHVXSingleTouchTD*()> make;
        HVXBytes touch;
        size_t shortest;
        uint32_t again; // the state of the same report next
    };
    // Resistive reports are 6 bytes and the z-carrying models 8; every shorter prefix, down to
    // empty, must be refused.
    const Case cases[] = {
        {"resistive", [this] { return MakeOnUSB<CHVXResistiveTD>(0x1001); }, SingleTouchReport(1, 5, 6), 6, eDown | eHover},
        {"capacitive", [this] { return MakeOnUSB<CHVXCapacitiveTD>(0x1002); }, SingleTouchReport(1, 5, 6, uint16_t{9}), 8,
         eDown | eHover},
        {"USB", [this] { return MakeOnUSB<CHVXTactrixUSBTD>(0x1004); }, SingleTouchReport(3, 5, 6, uint16_t{9}), 8, eDown},
    };
    for (const Case& c : cases) {
        mTree.DeleteDevices();
        CHVXSingleTouchTD* device = c.make();
        ASSERT_TRUE(DecodeHVX(*device, c.touch).has_value()) << c.what;
        ASSERT_EQ(device->PreviousState(), eDown) << c.what;
        for (size_t length = 0; length < c.shortest; ++length) {
            EXPECT_FALSE(DecodeHVX(*device, HVXBytes(c.touch.begin(), c.touch.begin() + length)).has_value()) << c.what;
        }
        // The refused prefixes leave the eDown from the first report untouched.
        EXPECT_EQ(device->PreviousState(), eDown) << c.what;
        const std::optional<TouchData> next = DecodeHVX(*device, c.touch);
        ASSERT_TRUE(next.has_value());
        // Sent again, the touch steps the panels to held, while code 3 after eDown stays eDown
        // under the USB rule.
        EXPECT_EQ(next->finger(0).State(), c.again) << c.what;
    }
}

TEST_F(HVXSingleTouchTest, ResistiveSevenBitSensorsRepackTheirWords)
{
    struct Case {
        SENSOR_ID_ sid;
        SPoint expected;
    };
    // x = 0x0203, y = 0x0405 as sent.
    const Case cases[] = {
        {Sid(0x1010), SPoint(0x0182, 0x0284)},
        {Sid(0x1011), SPoint(0x0182, 0x0284)},
        {Sid(0x1012), SPoint(0x0182, 0x0284)},
        {Sid(0x1014), SPoint(0x0182, 0x0284)},
        {Sid(0x1013), SPoint(0x0203, 0x0405)},
        {SensorIDFromVendorProduct(0x1234, 0x1010), SPoint(0x0203, 0x0405)},
    };
    // Products 0x1010-0x1012 and 0x1014 built through Sid repack; 0x1013, and 0x1010 under vendor
    // 0x1234, keep the words as sent. Repacking reads the word's low byte as the upper 7 bits and
    // its high byte as the lower 7: 0x03 << 7 | 0x02 = 0x182 and 0x05 << 7 | 0x04 = 0x284.
    for (const Case& c : cases) {
        const std::optional<SSample> sample = DecodeResistive(SingleTouchReport(1, 0x0203, 0x0405), c.sid);
        ASSERT_TRUE(sample.has_value());
        EXPECT_EQ(sample->position, c.expected) << std::hex << c.sid;
        EXPECT_EQ(sample->pressure, 1024);
    }
    // The model takes its sensor id from the interface.
    auto* device = MakeOnUSB<CHVXResistiveTD>(0x1010);
    const std::optional<TouchData> frame = DecodeHVX(*device, SingleTouchReport(1, 0x0203, 0x0405));
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->finger(0).Position(), SPoint(0x0182, 0x0284));
    // The whole 14 bits of a repacked word.
    EXPECT_EQ(RepackSevenBitWord(0x7F7F), 0x3FFF);
    // The top bits are masked off, so 0xFFFF repacks the same as 0x7F7F, to 0x3FFF.
    EXPECT_EQ(RepackSevenBitWord(0xFFFF), 0x3FFF);
}

TEST_F(HVXSingleTouchTest, CapacitivePressureScalesByTheInterfacesMaximum)
{
    struct Case {
        uint16_t z;
        uint32_t zMax;
        int32_t pressure;
    };
    // The cases fit z scaled to 1024 over zMax, truncated and capped at 1024: 512 of 1023 gives
    // 512, 2000 caps at 1024, zMax 0 gives the full 1024, and 65535 over 0xFFFFFFFF falls to 0.
    const Case cases[] = {
        {512, 1023, 512}, {2000, 1023, 1024}, {1023, 1023, 1024}, {0, 1023, 0},
        {512, 0, 1024},   {0xFFFF, 1, 1024},  {0xFFFF, 0xFFFFFFFF, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CapacitivePressure(c.z, c.zMax), c.pressure) << c.z << "/" << c.zMax;
    }
    // The model scales by the zMax of 1023 that the interface reports.
    auto* device = MakeOnUSB<CHVXCapacitiveTD>(0x1002, 1023);
    const std::optional<TouchData> frame = DecodeHVX(*device, SingleTouchReport(1, 10, 20, uint16_t{512}));
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->finger(0).Pressure(), 512);
    EXPECT_EQ(frame->finger(0).Position(), SPoint(10, 20));
}

TEST_F(HVXSingleTouchTest, EachModelStartsItsSensorItsOwnWay)
{
    CNotificationManager* bus = CNotificationManager::GetInstance();
    const HVXBytes custom = {3, 4, 0, 0};
    struct Case {
        const char* what;
        std::function<CHVXSingleTouchTD*()> make;
        std::vector<HVXBytes> features;
        size_t wake; // the driver quit is heard with the wake-up
        size_t displayChange;
        bool followsOrientation;
    };
    // The resistive and USB models write the feature report {3, 4, 0, 0} at Start, and the other
    // two write none. Only the resistive model subscribes to wake-up, and only the USB and serial
    // models to display changes. The resistive model alone keeps orientation 0 on a turned
    // display.
    const Case cases[] = {
        {"resistive", [this] { return MakeOnUSB<CHVXResistiveTD>(0x1001); }, {custom}, 1, 0, false},
        {"capacitive", [this] { return MakeOnUSB<CHVXCapacitiveTD>(0x1002); }, {}, 0, 0, true},
        {"USB", [this] { return MakeOnUSB<CHVXTactrixUSBTD>(0x1004); }, {custom}, 0, 1, true},
        {"serial", [this] { return MakeOnSerial(); }, {}, 0, 1, true},
    };
    // Display 2 carries orientation 1, which the models that follow orientation take on.
    mTree.SystemInfo()->SetDisplays({{"1", DisplayOf(1920, 1080, true, 0)}, {"2", DisplayOf(1080, 1920, false, 1)}});
    for (const Case& c : cases) {
        mCalls->features.clear();
        const size_t wake = bus->SubscriberCount(eNotifyWakeup);
        const size_t change = bus->SubscriberCount(eNotifyDisplayChange);
        CHVXSingleTouchTD* device = c.make();
        // Every single-touch model gives 0.013 per packet, one finger and no multi-touch.
        EXPECT_EQ(device->GetDurationForCurrentPacket(), 0.013) << c.what;
        EXPECT_FALSE(device->IsMTCapable()) << c.what;
        EXPECT_EQ(device->GetMaxNumOfFingers(), 1u) << c.what;
        device->Start();
        EXPECT_EQ(mCalls->features, c.features) << c.what;
        EXPECT_EQ(bus->SubscriberCount(eNotifyWakeup), wake + c.wake) << c.what;
        EXPECT_EQ(bus->SubscriberCount(eNotifyDisplayChange), change + c.displayChange) << c.what;

        // The wake-up makes the resistive model write one more feature report; the others write
        // none.
        bus->Notify(eNotifyWakeup, nullptr);
        EXPECT_EQ(mCalls->features.size(), c.features.size() + c.wake) << c.what;
        SetDisplayID(*device, "2");
        EXPECT_EQ(device->DisplayOrientation(), c.followsOrientation ? 1u : 0u) << c.what;

        // Gone, it leaves the bus: a later notification reaches nothing.
        mTree.DeleteDevices();
        EXPECT_EQ(bus->SubscriberCount(eNotifyWakeup), wake) << c.what;
        EXPECT_EQ(bus->SubscriberCount(eNotifyDisplayChange), change) << c.what;
        bus->Notify(eNotifyDisplayChange, nullptr);
        bus->Notify(eNotifyWakeup, nullptr);
    }
}

TEST_F(HVXSingleTouchTest, TheSerialSensorIsResetWhenItsDisplayTurns)
{
    // The reset is three single-byte writes on the line: '0', '&', '1'.
    const std::vector<HVXBytes> reset = {{'0'}, {'&'}, {'1'}};
    auto* info = mTree.SystemInfo();
    info->SetDisplays({{"1", DisplayOf(1920, 1080, true, 0)},
                       {"2", DisplayOf(1080, 1920, false, 1)},
                       {"3", DisplayOf(1080, 1920, false, 1)}});
    info->FindChildT<CDisplayInfoNode>("FullDesktop")->SetVal(DisplayOf(3000, 1920, false, 2));
    auto* device = MakeOnSerial();
    device->Start();
    EXPECT_TRUE(mLine->Written().empty()) << "display 1 is not turned";

    SetDisplayID(*device, "2");
    EXPECT_EQ(mLine->Written(), reset);
    SetDisplayID(*device, "3");
    EXPECT_EQ(mLine->Written().size(), 3u) << "same orientation";
    // Only a display of the list counts, not a node a path reaches; a name
    // from outside that fits no display is no fault.
    {
        orveltest::DiagCapture diag;
        SetDisplayID(*device, "../FullDesktop");
        EXPECT_FALSE(diag.HasAssertion("currDisplay"));
    }
    // The unmatched name leaves display 2's orientation in place.
    EXPECT_EQ(device->DisplayOrientation(), 1u);
    SetDisplayID(*device, "1");
    // Going back to display 1 changes the orientation, so a second reset brings the writes to six.
    EXPECT_EQ(mLine->Written().size(), 6u);
    EXPECT_EQ(device->DisplayOrientation(), 0u);

    // A display-change notification resets the sensor even though its orientation has not changed.
    CNotificationManager::GetInstance()->Notify(eNotifyDisplayChange, nullptr);
    EXPECT_EQ(mLine->Written().size(), 9u);
    // ResetSensor succeeds and writes the same three bytes.
    EXPECT_TRUE(device->ResetSensor());
    const std::vector<HVXBytes> written = mLine->Written();
    EXPECT_EQ(std::vector<HVXBytes>(written.end() - 3, written.end()), reset);
}

// The child exits with 0 only if the last feature the resistive model wrote after the quit is {3,
// 2, 0, 0}; std::_Exit ends the child without running its teardown.
TEST(HVXSingleTouchDeathTest, TheResistiveSensorGoesBackToHIDModeWhenTheDriverQuits)
{
    // The quit empties the process's bus: it happens in a child process.
    EXPECT_EXIT(
        {
            tdtest::ScopedOSType os(eOSX1012);
            CAbsoluteTree tree;
            auto calls = std::make_shared<tdtest::CStandInInterface::SCalls>();
            auto* device = tree.CreateModelAndInit<CHVXResistiveTD>(Sid(0x1001));
            device->Connect(std::make_unique<tdtest::CStandInInterface>(calls));
            device->Start();
            CNotificationManager::GetInstance()->Notify(eNotifyDriverQuit, nullptr);
            const bool hid = !calls->features.empty() && calls->features.back() == HVXBytes({3, 2, 0, 0});
            std::_Exit(hid ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Started again, after a pause or on a new plug, the serial sensor replaces
// its bus subscription rather than subscribing a second time (which the bus
// answers with an assertion line): it is held once, a display change resets
// the sensor once, on the line it has now, and it goes with the device.
TEST_F(HVXSingleTouchTest, TheSerialSensorStartedAgainReplacesItsBusSubscription)
{
    const std::vector<HVXBytes> reset = {{'0'}, {'&'}, {'1'}};
    CNotificationManager* bus = CNotificationManager::GetInstance();
    const size_t change = bus->SubscriberCount(eNotifyDisplayChange);
    auto* device = MakeOnSerial();
    device->Start();
    // Assertions are collected only from this point, after the first Start.
    orveltest::DiagCapture diag;

    // Pause then Resume starts the model again, and its display-change subscription must be
    // swapped, not added.
    device->Pause();
    device->Resume();
    EXPECT_EQ(diag.Assertions(), std::vector<std::string>()) << "after a pause";
    EXPECT_EQ(bus->SubscriberCount(eNotifyDisplayChange), change + 1);
    bus->Notify(eNotifyDisplayChange, nullptr);
    EXPECT_EQ(mLine->Written(), reset);

    // A new line replaces the old one, and Start runs again.
    device->Disconnect();
    const auto line = std::make_shared<plat::SerialStream>();
    auto serial = std::make_unique<CCountingSerial>(line, mReads);
    ASSERT_TRUE(serial->OpenDevice(kSerialPath));
    device->Connect(std::move(serial));
    device->Start();
    EXPECT_EQ(diag.Assertions(), std::vector<std::string>()) << "on a new plug";
    EXPECT_EQ(bus->SubscriberCount(eNotifyDisplayChange), change + 1);
    bus->Notify(eNotifyDisplayChange, nullptr);
    // The reset follows the current interface: the new line gets it, and the old one keeps only
    // its earlier three writes.
    EXPECT_EQ(line->Written(), reset);
    EXPECT_EQ(mLine->Written(), reset) << "the unplugged line is left alone";

    mTree.DeleteDevices();
    // Deleting the device drops its subscription.
    EXPECT_EQ(bus->SubscriberCount(eNotifyDisplayChange), change);
}
