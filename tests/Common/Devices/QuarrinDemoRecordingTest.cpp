/*
 * Checks the committed Quarrin demo recording: the file must equal what QuarrinDemo::Make builds,
 * and decoding its reports must give the expected contact counts per touch.
 */
#include "Common/Devices/QuarrinDecoder.h"
#include "Platform/Recording.h"
#include "tests/Common/Devices/QuarrinDemoScript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string kPath = std::string(ORVEL_TEST_FIXTURES) + "/../../../resources/recordings/quarrin-demo.rec";

} // namespace

// The committed recording is what the seeded script makes, byte for byte.
// ORVEL_WRITE_RECORDINGS=1 writes it anew.
TEST(QuarrinDemoRecording, FileIsTheSeededScript)
{
    const plat::Recording made = QuarrinDemo::Make();
    std::string error;
    // With the variable set, the file is rewritten first; the stream closes at the end of this
    // block, before LoadRecording reads it back.
    if (std::getenv("ORVEL_WRITE_RECORDINGS") != nullptr) {
        std::ofstream out(kPath, std::ios::binary | std::ios::trunc);
        // Header lines ahead of the reports; the test still expects the loaded recording to equal
        // made.
        out << "# A Quarrin pad (0x0DE), 100 reports a second while touching: tap, double\n"
               "# tap, tap-and-drag, two-finger scroll ending in a throw, two-finger zoom,\n"
               "# three-finger swipe, a palm resting while a finger moves. Made by the\n"
               "# seeded script of tests/Common/Devices/QuarrinDemoScript.h.\n"
            << plat::FormatRecording(made);
        ASSERT_TRUE(out.good());
    }
    plat::Recording stored;
    ASSERT_TRUE(plat::LoadRecording(kPath, &stored, &error)) << error;
    EXPECT_EQ(stored, made);
    EXPECT_EQ(stored.productID, 0x0DEu);
}

// Decoded, the recording is the gestures in order: per gesture the most
// contacts at once, and the palm's size.
TEST(QuarrinDemoRecording, DecodesToTheGesturesInOrder)
{
    const plat::Recording recording = QuarrinDemo::Make();
    CQuarrinDecoder decoder(SensorIDFromVendorProduct(ORVEL_VENDOR_ID, 0x0DE), SPoint(1472, 920),
                            SPoint(14720, 9200), SPoint(420, 520));
    std::vector<uint32_t> most;
    int32_t widest = 0;
    bool touching = false;
    // Starting at -1 lets the first report sit at offset 0; each later offset must be strictly
    // greater.
    int64_t previous = -1;
    for (const auto& report : recording.reports) {
        ASSERT_EQ(report.bytes.size(), 64u);
        ASSERT_GT(report.offsetNanos, previous);
        previous = report.offsetNanos;
        TouchData frame;
        ASSERT_TRUE(decoder.ConvertToTouchData(report.bytes, frame));
        const uint32_t on = frame.adjustedFingerCount();
        // A new entry starts each time the pad goes from no contacts to some, so the list holds
        // one maximum per touch.
        if (!touching && on > 0) {
            most.push_back(0);
        }
        touching = on > 0;
        if (!most.empty()) {
            most.back() = std::max(most.back(), on);
        }
        for (uint32_t i = 0; i < frame.numFingers(); ++i) {
            // Widest contact width over the whole recording; at least one contact, the resting
            // palm, is expected to pass 300.
            widest = std::max(widest, frame.finger(i).Size().x);
        }
    }
    EXPECT_EQ(most, (std::vector<uint32_t>{1, 1, 1, 1, 1, 2, 2, 3, 2}));
    EXPECT_GT(widest, 300);
}
