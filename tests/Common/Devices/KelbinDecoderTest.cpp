/*
 * Tests the Kelbin decoder. Kelbin::Report builds a report from a presence bitmask and per-slot
 * coordinates. Decode feeds it to the decoder and returns a frame only when a contact is present
 * now or was before. Fingers lists each contact as ID, slot, state and position. The decoder keeps
 * the last presence bits between reports: a slot present twice moves as down-and-hover, a cleared
 * bit gives one up with zero coordinates, and dropped reports leave that state untouched.
 */
#include "Common/Devices/KelbinDecoder.h"

#include "Common/Devices/SensorDamage.h"
#include "Common/Foundation/TouchEvents.h"
#include "tests/Common/Devices/DecoderTestSupport.h"
#include "tests/Common/Devices/TouchReportEncoders.h"
#include "tests/Common/Foundation/NoticeCapture.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <vector>

using SensorDamage::EKind;

using namespace DecoderTest;
using namespace TouchReports;

namespace {

// The first test shows that 0x318, the default, expects 64-byte reports and 0x319 expects 32-byte
// ones.
CKelbinDecoder MakeKelbinDecoder(uint16_t product = 0x318)
{
    return CKelbinDecoder(SensorIDFromVendorProduct(ORVEL_VENDOR_ID, product));
}

} // namespace

TEST(KelbinDecoder, ReportLengthFollowsTheProduct)
{
    EXPECT_EQ(MakeKelbinDecoder(0x318).MessageSize(), 64u);
    EXPECT_EQ(MakeKelbinDecoder(0x319).MessageSize(), 32u);
    // Assertions are captured only from here on, so only the unknown product's assertion is
    // checked.
    orveltest::DiagCapture assertions;
    EXPECT_EQ(MakeKelbinDecoder(0x0DE).MessageSize(), 0u);
    EXPECT_TRUE(assertions.AssertionsAre({"IS_KELBIN(sensorID_I)"}));
}

TEST(KelbinDecoder, SlotBytesDecodeToTwelveBitCoordinates)
{
    const Bytes report = Kelbin::Report(0x01, {{0xABC, 0x123}});
    // Slot 0's bytes hold x's low byte 0xBC, then y's low nibble 3 above x's high nibble A as
    // 0x3A, then y's upper byte 0x12.
    EXPECT_EQ(Bytes(report.begin() + 9, report.begin() + 13), (Bytes{0x01, 0xBC, 0x3A, 0x12}));
    auto decoder = MakeKelbinDecoder();
    auto frame = Decode(decoder, report);
    ASSERT_TRUE(frame);
    EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0, 0, eDown, 0xABC, 0x123}}));
    // This contact gets size 105 x 105 and pressure 1024.
    EXPECT_EQ(frame->finger(0).Size(), SPoint(105, 105));
    EXPECT_EQ(frame->finger(0).RawData().Pressure(), 1024);
    EXPECT_TRUE(frame->hasEvent(TouchEvents::updateCachedPositions));
}

TEST(KelbinDecoder, PresenceBitsDriveTheContactLifeCycle)
{
    auto decoder = MakeKelbinDecoder();
    // Bit 0 lands slot 0 with ID 0. Bit 1 then lands slot 1 with ID 1 while slot 0 moves.
    auto f1 = Decode(decoder, Kelbin::Report(0x01, {{10, 20}}));
    ASSERT_TRUE(f1);
    EXPECT_EQ(Fingers(*f1), (std::vector<Seen>{{0, 0, eDown, 10, 20}}));
    auto f2 = Decode(decoder, Kelbin::Report(0x03, {{11, 21}, {300, 400}}));
    ASSERT_TRUE(f2);
    EXPECT_EQ(Fingers(*f2), (std::vector<Seen>{{0, 0, eDown | eHover, 11, 21}, {1, 1, eDown, 300, 400}}));
    EXPECT_EQ(f2->frameCount(), 2u);
    auto f3 = Decode(decoder, Kelbin::Report(0x02, {{0, 0}, {301, 401}}));
    ASSERT_TRUE(f3);
    // The release carries no coordinates.
    EXPECT_EQ(Fingers(*f3), (std::vector<Seen>{{0, 0, eUp, 0, 0}, {1, 1, eDown | eHover, 301, 401}}));
    EXPECT_TRUE(f3->hasEvent(TouchEvents::updateCachedPositions));
    auto f4 = Decode(decoder, Kelbin::Report(0x00));
    ASSERT_TRUE(f4);
    // Clearing the last bit lifts slot 1.
    EXPECT_EQ(Fingers(*f4), (std::vector<Seen>{{1, 1, eUp, 0, 0}}));
    // Nothing present before or now: no record, no frame.
    EXPECT_FALSE(Decode(decoder, Kelbin::Report(0x00)));
}

TEST(KelbinDecoder, LateLandingAtALowerSlotGetsAFreshID)
{
    auto decoder = MakeKelbinDecoder();
    // Slot 1 lands alone and takes ID 0.
    ASSERT_TRUE(Decode(decoder, Kelbin::Report(0x02, {{0, 0}, {5, 5}})));
    // Slot 0's record comes first in the list; its position 0 is the ID
    // slot 1 already holds.
    auto frame = Decode(decoder, Kelbin::Report(0x03, {{7, 7}, {5, 5}}));
    ASSERT_TRUE(frame);
    // Slot 1 keeps ID 0. Slot 0, listed first, cannot take 0 and gets 1.
    EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0, 1, eDown | eHover, 5, 5}, {1, 0, eDown, 7, 7}}));
}

TEST(KelbinDecoder, SlotFourIsRememberedButNeverAContact)
{
    auto decoder = MakeKelbinDecoder();
    // Bit 4 (0x10) is set and then cleared without producing any frame.
    EXPECT_FALSE(Decode(decoder, Kelbin::Report(0x10)));
    EXPECT_FALSE(Decode(decoder, Kelbin::Report(0x00)));
    EXPECT_EQ(decoder.Frame().numFingers(), 0u);
}

TEST(KelbinDecoder, ReportsDroppedWhole)
{
    auto decoder = MakeKelbinDecoder();
    ASSERT_TRUE(Decode(decoder, Kelbin::Report(0x01, {{10, 20}})));
    const auto before = Fingers(decoder.Frame());
    Bytes otherId = Kelbin::Report(0x00);
    // Byte 0 carries the report id, so 0x11 there makes it another report.
    otherId[0] = 0x11;
    Bytes twentyOne = Kelbin::Report(0x00);
    // This is one byte short of the 22 that the later test shows is enough.
    twentyOne.resize(21);
    // The last case sets bit 5, which would be a sixth slot.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"flags 0", Kelbin::Report(0x00, {}, 64, 0x00)},
        {"other report id", otherId},
        {"21 bytes", twentyOne},
        {"empty", {}},
        {"more than five", Kelbin::Report(0x20)},
    };
    for (const auto& [name, report] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Decode(decoder, report));
        EXPECT_EQ(Fingers(decoder.Frame()), before);
    }
    // The dropped reports left slot 0's bit: it continues, not lands again.
    auto frame = Decode(decoder, Kelbin::Report(0x01, {{12, 22}}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0, 0, eDown | eHover, 12, 22}}));
}

// What the sensor sent is its own: each kind of damage is said once, in
// plain words, and never as an assertion.
TEST(KelbinDecoder, AnotherLengthIsSaidOnceAndStillDecoded)
{
    orveltest::NoticeCapture said;
    auto decoder = MakeKelbinDecoder(0x318);
    for (int i = 0; i < 3; ++i) {
        // 32-byte reports sent to a 64-byte product decode anyway, while 0x20 with bit 5 set is
        // dropped. Each happens three times.
        auto frame = Decode(decoder, Kelbin::Report(0x01, {{1, 2}}, 32));
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->numFingers(), 1u);
        EXPECT_FALSE(Decode(decoder, Kelbin::Report(0x20)));
    }
    EXPECT_EQ(said.Assertions(), std::vector<std::string>{});
    // Each damage kind appears once in syslog despite three occurrences.
    EXPECT_EQ(said.SyslogMessages(),
              (std::vector<std::string>{SensorDamage::Line(EKind::kOtherLength),
                                        SensorDamage::Line(EKind::kTooManyContacts)}));
    // Twenty-two bytes hold every field read.
    auto decoder2 = MakeKelbinDecoder(0x319);
    // 0x09 sets slots 0 and 3, and the 22-byte report still decodes.
    EXPECT_TRUE(Decode(decoder2, Kelbin::Report(0x09, {{1, 2}, {0, 0}, {0, 0}, {3, 4}}, 22)));
}

TEST(KelbinDecoder, ScriptEncoder)
{
    auto decoder = MakeKelbinDecoder(0x319);
    // A moving finger 1 becomes a report with only bit 1 set and slot 0 zeroed.
    EXPECT_EQ(Kelbin::FromStep({{1, Phase::Move, 0xABC, 0x123}}, 32), Kelbin::Report(0x02, {{0, 0}, {0xABC, 0x123}}, 32));
    std::optional<TouchData> frame;
    for (const Step& step : std::vector<Step>{{{3, Phase::Land, 9, 9}}, {{3, Phase::Lift, 9, 9}}}) {
        frame = Decode(decoder, Kelbin::FromStep(step, 32));
    }
    ASSERT_TRUE(frame);
    // Finger 3 landed and then lifted, so slot 3 ends up with ID 0 and zeroed coordinates.
    EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0, 3, eUp, 0, 0}}));
}
