/*
 * Tests the text form of a device recording and its replay. FormatRecording must give the pinned
 * text exactly, and ParseRecording must read it back and a looser spelling equal. Malformed text
 * must be refused with an error naming the line, leaving the output recording as it was. Save and
 * Load must pass through a file. A VirtualSensor plugged into a scoped device registry replays the
 * reports under a manual clock to a seizing HID interface. It does so at their recorded offsets,
 * then unplugs.
 */
#include "Platform/Clock.h"
#include "Platform/DeviceRegistry.h"
#include "Platform/HidDevice.h"
#include "Platform/Recording.h"
#include "Platform/RunLoop.h"
#include "Platform/VirtualSensor.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Report lines are a time offset in milliseconds with six decimals, then hex bytes; 16'666'667 ns
// prints as 16.666667.
const char* const kGolden =
    "OrvelRecording 1\n"
    "device vendor=0xf3a1 product=0x318 location=0x80000001 usage=4 usage-page=13\n"
    "max-input-report-size 8\n"
    "version 258\n"
    "element usage-page=1 usage=48 max=4095 scaled-max=2160 unit=17 unit-exponent=14\n"
    "reports\n"
    "0.000000 02 01 00\n"
    "16.666667 02 ff\n";

// Holds the same data as kGolden, with report offsets in nanoseconds.
plat::Recording GoldenRecording()
{
    plat::Recording r;
    r.vendorID = 0xF3A1;
    r.productID = 0x318;
    r.locationID = 0x80000001;
    r.usage = 4;
    r.usagePage = 13;
    r.maxInputReportSize = 8;
    r.versionNumber = 258;
    // Arguments in element-field order: usage-page 1, usage 0x30 (48), max 4095, scaled-max 2160,
    // unit 0x11 (17), unit-exponent 0xE (14).
    r.elements = {plat::HidElement(1, 0x30, 4095, 2160, 0x11, 0xE)};
    r.reports = {{0, {0x02, 0x01, 0x00}}, {16'666'667, {0x02, 0xFF}}};
    return r;
}

} // namespace

TEST(RecordingTest, TextFormIsPinnedAndRoundTrips)
{
    EXPECT_EQ(plat::FormatRecording(GoldenRecording()), kGolden);
    plat::Recording parsed;
    std::string error;
    ASSERT_TRUE(plat::ParseRecording(kGolden, &parsed, &error)) << error;
    EXPECT_EQ(parsed, GoldenRecording());

    // Comments, blank lines, hex without spaces and fewer decimals read the same.
    const std::string loose = "# a sample\nOrvelRecording 1\n\ndevice usage-page=13 usage=4 vendor=62369 "
                              "product=792 location=0x80000001\nmax-input-report-size 8\nversion 0x102\n"
                              "element usage-page=1 usage=0x30 max=4095 scaled-max=2160 unit=0x11 unit-exponent=0xE\n"
                              "reports\n0 020100\n16.666667 02FF\n";
    // Device fields here come in another order and in decimal (62369 is 0xF3A1, 792 is 0x318), the
    // version is in hex (0x102 is 258), and the first offset "0" has no decimals.
    ASSERT_TRUE(plat::ParseRecording(loose, &parsed, &error)) << error;
    EXPECT_EQ(parsed, GoldenRecording());
}

TEST(RecordingTest, MalformedRecordingsAreRefusedWithTheLine)
{
    const std::string header = "OrvelRecording 1\ndevice vendor=1 product=2 location=3 usage=4 usage-page=5\n";
    struct Case {
        const char* what;
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"no magic", "device vendor=1\nreports\n", "line 1: not a recording"},
        {"no reports section", header, "no reports section"},
        {"device field missing", "OrvelRecording 1\ndevice vendor=1 product=2 location=3 usage=4\nreports\n",
         "line 2: device without usage-page"},
        {"device field too big", "OrvelRecording 1\ndevice vendor=0x100000000\n", "line 2: bad number for vendor"},
        {"unknown line", header + "colour blue\n", "line 3: unknown line"},
        {"odd hex", header + "reports\n0 0\n", "line 4: bad report bytes"},
        {"split byte", header + "reports\n0 0 2\n", "line 4: bad report bytes"},
        {"no bytes", header + "reports\n5\n", "line 4: report without bytes"},
        {"negative offset", header + "reports\n-1 00\n", "line 4: bad time offset"},
        {"seven decimals", header + "reports\n1.0000001 00\n", "line 4: bad time offset"},
        {"offset goes back", header + "reports\n2 00\n1 00\n", "line 5: time offset goes back"},
        {"element without max", header + "element usage-page=1 usage=48\nreports\n", "line 3: element needs"},
        // An interface whose reports hold no byte takes none: refused here,
        // not found out when a driver opens the sensor.
        {"no report size", header + "max-input-report-size 0\nreports\n0 00\n",
         "line 3: bad max-input-report-size (1 to 65535)"},
        {"report size too big", header + "max-input-report-size 65536\nreports\n",
         "line 3: bad max-input-report-size"},
        {"version too big", header + "version 0x10000\nreports\n", "line 3: bad version (0 to 65535)"},
        {"report too long", header + "reports\n0 " + std::string(2 * (plat::kMaxRecordedReportSize + 1), 'a') + "\n",
         "line 4: bad report bytes"},
    };
    for (const Case& c : cases) {
        plat::Recording r;
        // A marker value: a refused parse must leave the output recording untouched.
        r.productID = 77;
        std::string error;
        EXPECT_FALSE(plat::ParseRecording(c.text, &r, &error)) << c.what;
        // Passes when the expected text appears anywhere in the error, so cases may give just the
        // start of a longer message.
        EXPECT_EQ(error.rfind(c.error, 0) == 0 || error.find(c.error) != std::string::npos, true)
            << c.what << ": " << error;
        EXPECT_EQ(r.productID, 77u) << c.what;   // untouched
    }
}

TEST(RecordingTest, SaveAndLoadGoThroughAFile)
{
    orveltest::TempDir dir;
    const std::string path = dir.Str() + "/sample.rec";
    std::string error;
    ASSERT_TRUE(plat::SaveRecording(path, GoldenRecording(), &error)) << error;
    plat::Recording loaded;
    ASSERT_TRUE(plat::LoadRecording(path, &loaded, &error)) << error;
    EXPECT_EQ(loaded, GoldenRecording());
    // A missing file fails at opening, before any parsing.
    EXPECT_FALSE(plat::LoadRecording(dir.Str() + "/missing.rec", &loaded, &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
}

TEST(VirtualSensorTest, ReplaysAtTheRecordedPaceThenUnplugs)
{
    plat::ScopedManualClock clock;
    plat::ScopedDeviceRegistry registry;
    // Uses the manual clock, so replay moves only when the test advances it.
    plat::VirtualSensor sensor(GoldenRecording());
    auto entry = sensor.Plug();
    ASSERT_TRUE(entry);
    EXPECT_EQ(registry->Entries().size(), 1u);

    // A driver-side handle that records what arrives.
    auto hid = plat::HidDeviceInterface::Create(entry);
    ASSERT_EQ(hid->CreateAsyncPort(), plat::kIOSuccess);
    std::shared_ptr<plat::RunLoopSource> source;
    ASSERT_EQ(hid->CreateAsyncEventSource(&source), plat::kIOSuccess);
    plat::RunLoop::Main().AddSource(source, plat::kCommonRunLoopModes);
    // The async port and event source exist, and the source is in the loop, before Open; reports
    // are then delivered through that source.
    ASSERT_EQ(hid->Open(plat::HidOpenMode::Seize), plat::kIOSuccess);
    uint8_t buffer[8] = {};
    std::vector<std::vector<uint8_t>> got;
    sensor.StartWhenOpened(plat::VirtualSensor::Pace::Original, true);
    bool finished = false;
    sensor.SetOnFinished([&] { finished = true; });
    // Each report is copied out at its given length; the 8-byte buffer matches
    // max-input-report-size.
    hid->SetInterruptReportHandler(buffer, sizeof buffer, [&](plat::IOResult, uint32_t length) {
        got.emplace_back(buffer, buffer + length);
    });

    auto run = [] { plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false); };
    run();   // starts the replay and sends the report at offset 0
    // The report sent on the first pass reaches the handler on this one.
    run();
    EXPECT_EQ(got, (std::vector<std::vector<uint8_t>>{{0x02, 0x01, 0x00}}));
    // One nanosecond short of the second report's 16'666'667 ns offset, so nothing more arrives.
    clock.Advance(16'666'666);
    run();
    EXPECT_EQ(got.size(), 1u);
    // Now exactly at the offset; these passes deliver the last report, run the finished callback
    // and unplug the sensor.
    clock.Advance(1);
    run();
    run();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], (std::vector<uint8_t>{0x02, 0xFF}));
    EXPECT_TRUE(finished);
    EXPECT_FALSE(sensor.IsPlugged());
    EXPECT_TRUE(registry->Entries().empty());
    // Leaves no source of this test in the main loop for later tests.
    source->Invalidate();
}
