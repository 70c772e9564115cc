#include "Common/Devices/QuarrinDecoder.h"

#include "Common/Devices/SensorDamage.h"
#include "Common/Foundation/TouchEvents.h"
#include "tests/Common/Devices/DecoderTestSupport.h"
#include "tests/Common/Devices/TouchReportEncoders.h"
#include "tests/Common/Foundation/NoticeCapture.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

using SensorDamage::EKind;

using namespace DecoderTest;
using namespace TouchReports;
using namespace TouchReports::Quarrin;

namespace {

constexpr uint16_t kPad = 0x0DE;

CQuarrinDecoder MakeQuarrinDecoder(uint16_t product = kPad, CQuarrinDecoder::SHooks hooks = {})
{
    return CQuarrinDecoder(SensorIDFromVendorProduct(ORVEL_VENDOR_ID, product), SPoint(1472, 920),
                           SPoint(14720, 9200), SPoint(420, 520), std::move(hooks));
}

// Raw 12-bit coordinates that land on whole logical ones on this pad.
constexpr int kX = 4095;
constexpr int kY = 0;

} // namespace

// Every 12-bit coordinate lands where value * (extent - 1) / 4095, rounded
// toward zero, puts it, for extents small, odd, the identity's, large and
// not positive.
TEST(QuarrinDecoder, EveryCoordinateScalesAsTheExactRatio)
{
    for (const int32_t extent : {1, 2, 920, 1472, 4095, 4096, 4097, 65535, 2147483647, 0, -919}) {
        CQuarrinDecoder decoder(SensorIDFromVendorProduct(ORVEL_VENDOR_ID, kPad), SPoint(extent, 4096 - extent % 7),
                                SPoint(14720, 9200), SPoint(420, 520));
        QUARRIN_CHUNKED_INPUT_REPORT out;
        for (int v = 0; v < 4096; ++v) {
            decoder.ChunkInputReport(Report({Contact(0, kDetected, v, 4095 - v)}), out);
            ASSERT_EQ(out.fingers.size(), 1u);
            const int64_t wantX = int64_t{v} * (int64_t{extent} - 1) / 4095;
            const int64_t wantY = int64_t{4095 - v} * (4096 - extent % 7 - 1) / 4095;
            ASSERT_EQ(out.fingers[0].position, SPoint(static_cast<int32_t>(wantX), static_cast<int32_t>(wantY)))
                << "extent " << extent << " value " << v;
        }
    }
}

TEST(QuarrinDecoder, ContactChunkBytesDecodeToScaledPositionAndSize)
{
    auto decoder = MakeQuarrinDecoder();
    QUARRIN_CHUNKED_INPUT_REPORT out;
    // x = 0xABC, y = 0x123; four cells; byte 6 is kept as extra.
    Bytes report = Report({{0x05, 0xD4, 0xAB, 0x12, 0xC3, 0x04, 0x77, 0x00}}, -1, 0x09);
    decoder.ChunkInputReport(report, out);
    EXPECT_EQ(out.reportID, 0x09);
    ASSERT_EQ(out.fingers.size(), 1u);
    const QUARRIN_CHUNKED_FINGER_REPORT& r = out.fingers[0];
    EXPECT_EQ(r.messageID, 5);
    EXPECT_TRUE(r.isDetected && r.isNewContact && r.isContinuing && r.flagBit2);
    EXPECT_FALSE(r.isReleased);
    EXPECT_EQ(r.position.x, 0xABC * 1471 / 4095);
    EXPECT_EQ(r.position.y, 0x123 * 919 / 4095);
    // (420 + 520) * sqrt(4) = 1880, times 1472 / 14720.
    EXPECT_EQ(r.width, 188);
    EXPECT_EQ(r.height, 188);
    EXPECT_EQ(r.extra, 0x77);

    // A one-cell contact (or a zero cell count) is 94 x 94; the far edge
    // lands on the last logical count.
    decoder.ChunkInputReport(Report({Contact(0, kDetected, kX, 4095, 0)}), out);
    ASSERT_EQ(out.fingers.size(), 1u);
    EXPECT_EQ(out.fingers[0].width, 94);
    EXPECT_EQ(out.fingers[0].height, 94);
    EXPECT_EQ(out.fingers[0].position.x, 1471);
    EXPECT_EQ(out.fingers[0].position.y, 919);
}

TEST(QuarrinDecoder, PerAxisSensorsSizeEachAxisAndKeepRawPositionsWhereTold)
{
    // 0x33B keeps raw coordinates; width and height from two cell counts.
    CQuarrinDecoder decoder(SensorIDFromVendorProduct(ORVEL_VENDOR_ID, 0x33B), SPoint(2000, 1000),
                            SPoint(20000, 10000), SPoint(400, 500));
    QUARRIN_CHUNKED_INPUT_REPORT out;
    decoder.ChunkInputReport(Report({Contact(0, kDetected, 4000, 3000, 3, 2)}), out);
    ASSERT_EQ(out.fingers.size(), 1u);
    EXPECT_EQ(out.fingers[0].position.x, 4000);
    EXPECT_EQ(out.fingers[0].position.y, 3000);
    EXPECT_EQ(out.fingers[0].width, 120);  // 400 * 3 * 2000 / 20000
    EXPECT_EQ(out.fingers[0].height, 100); // 500 * 2 * 1000 / 10000
    EXPECT_EQ(out.fingers[0].extra, 0);
}

TEST(QuarrinDecoder, ReportsThatCarryNothingLeaveTheFrameAlone)
{
    auto decoder = MakeQuarrinDecoder();
    ASSERT_TRUE(Decode(decoder, Report({Contact(0, kDetected | kNew, 100, 100)})));
    const TouchData before = decoder.Frame();
    Bytes full = Report({Contact(0, kDetected, 900, 900)});
    Bytes shortReport(full.begin(), full.end() - 1);
    Bytes longReport = full;
    longReport.push_back(0);
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"empty", {}},
        {"63 bytes", shortReport},
        {"65 bytes", longReport},
        {"count 0", Report({Contact(0, kDetected, 900, 900)}, 0)},
        {"flags 0", Report({Contact(0, 0x00, 900, 900)})},
        {"ignored ids", Report({{0, 0xC0, 9, 9, 9, 1, 0, 0}, {1, 0xC0, 9, 9, 9, 1, 0, 0}, {0x82, 0xC0, 9, 9, 9, 1, 0, 0}})},
        {"one signature byte", {0x42}},
        {"signature alone", {0x42, 0x42}},
        {"canned without command", {0x42, 0x42, 1, 0, 0xEE}},
    };
    for (const auto& [name, report] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Decode(decoder, report));
        EXPECT_EQ(Fingers(decoder.Frame()), Fingers(before));
    }
}

TEST(QuarrinDecoder, IgnoredChunksStillUseUpTheCount)
{
    auto decoder = MakeQuarrinDecoder();
    // Three chunks counted: two skipped ids, then a contact; the fourth
    // contact lies beyond the count.
    auto frame = Decode(decoder, Report({{0x82, 0xC0, 1, 1, 1, 1, 0, 0}, {0x01, 0xC0, 1, 1, 1, 1, 0, 0},
                                         Contact(3, kDetected | kNew, 0, 0), Contact(4, kDetected | kNew, 0, 0)},
                                        3));
    ASSERT_TRUE(frame);
    EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0, 3, eDown, 0, 0}}));
}

TEST(QuarrinDecoder, ChunkCountsPastSevenReadOnlyWholeChunks)
{
    for (int count : {8, 255}) {
        SCOPED_TRACE(count);
        auto decoder = MakeQuarrinDecoder();
        // Eight contact chunks given; the eighth starts at byte 58 and is cut.
        auto frame = Decode(decoder, Report({Contact(0, kDetected | kNew, 0, 0), Contact(1, kDetected | kNew, 0, 0),
                                             Contact(2, kDetected | kNew, 0, 0), Contact(3, kDetected | kNew, 0, 0),
                                             Contact(4, kDetected | kNew, 0, 0), Contact(5, kDetected | kNew, 0, 0),
                                             Contact(6, kDetected | kNew, 0, 0), Contact(7, kDetected | kNew, 0, 0)},
                                            count));
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->numFingers(), 7u);
        EXPECT_EQ(frame->GetFingerByFirmwareIndex(7), nullptr);
    }
}

TEST(QuarrinDecoder, ContactLivesDownContinuingUpThenGoes)
{
    auto decoder = MakeQuarrinDecoder();
    auto f1 = Decode(decoder, Report({Contact(4, kDetected | kNew, kX, kY)}));
    ASSERT_TRUE(f1);
    EXPECT_EQ(Fingers(*f1), (std::vector<Seen>{{0, 4, eDown, 1471, 0}}));
    EXPECT_EQ(f1->frameCount(), 1u);
    EXPECT_TRUE(f1->hasEvent(TouchEvents::updateCachedPositions));
    EXPECT_EQ(f1->finger(0).Pressure(), 1024);
    EXPECT_EQ(f1->finger(0).RawData().Size(), SPoint(94, 94));

    auto f2 = Decode(decoder, Report({Contact(4, kDetected, 0, kY)}));
    ASSERT_TRUE(f2);
    EXPECT_EQ(Fingers(*f2), (std::vector<Seen>{{0, 4, eDown | eHover, 0, 0}}));
    EXPECT_EQ(f2->frameCount(), 2u);
    EXPECT_FALSE(f2->hasEvent(TouchEvents::updateCachedPositions));

    auto f3 = Decode(decoder, Report({Contact(4, kReleased, 0, kY)}));
    ASSERT_TRUE(f3);
    EXPECT_EQ(Fingers(*f3), (std::vector<Seen>{{0, 4, eUp, 0, 0}}));
    EXPECT_TRUE(f3->hasEvent(TouchEvents::updateCachedPositions));

    // The lifted contact is gone at the start of the next report, which
    // then has nothing to send; the counter restarts.
    EXPECT_FALSE(Decode(decoder, Report({Buttons(0)})));
    EXPECT_EQ(decoder.Frame().numFingers(), 0u);
    auto f5 = Decode(decoder, Report({Contact(9, kDetected | kNew, 0, 0)}));
    ASSERT_TRUE(f5);
    EXPECT_EQ(f5->frameCount(), 1u);
    EXPECT_EQ(f5->finger(0).ID(), 0u);
}

TEST(QuarrinDecoder, RepeatedLandingInOneReportContinuesTheContact)
{
    auto decoder = MakeQuarrinDecoder();
    auto frame = Decode(decoder, Report({Contact(2, kDetected | kNew, 0, 0), Contact(2, kDetected | kNew, kX, 0)}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0, 2, eDown | eHover, 1471, 0}}));
}

TEST(QuarrinDecoder, LandingContactsNeverShareAnID)
{
    struct Case {
        const char* name;
        std::vector<Bytes> reports;
        std::vector<Seen> last;
    };
    const std::vector<Case> cases = {
        {"indexes 0 and 2 on an empty sensor",
         {Report({Contact(0, kDetected | kNew, 0, 0), Contact(2, kDetected | kNew, 0, 0)})},
         {{0, 0, eDown, 0, 0}, {1, 2, eDown, 0, 0}}},
        // Index 1 takes ID 0; index 0 would take ID 0 again.
        {"index 1 lands, then index 0",
         {Report({Contact(1, kDetected | kNew, 0, 0)}),
          Report({Contact(1, kDetected, 0, 0), Contact(0, kDetected | kNew, 0, 0)})},
         {{0, 1, eDown | eHover, 0, 0}, {1, 0, eDown, 0, 0}}},
        // A freed ID below the next one is taken again.
        {"index 0 lands again after its lift",
         {Report({Contact(0, kDetected | kNew, 0, 0), Contact(1, kDetected | kNew, 0, 0)}),
          Report({Contact(0, kReleased, 0, 0), Contact(1, kDetected, 0, 0)}),
          Report({Contact(1, kDetected, 0, 0)}),
          Report({Contact(1, kDetected, 0, 0), Contact(0, kDetected | kNew, 0, 0)})},
         {{1, 1, eDown | eHover, 0, 0}, {0, 0, eDown, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoder = MakeQuarrinDecoder();
        std::optional<TouchData> frame;
        for (const Bytes& report : c.reports) {
            frame = Decode(decoder, report);
        }
        ASSERT_TRUE(frame);
        EXPECT_EQ(Fingers(*frame), c.last);
    }
}

TEST(QuarrinDecoder, RecordsForUnknownContactsStartThem)
{
    auto decoder = MakeQuarrinDecoder();
    // A release nobody saw lands a contact; only a later release ends it.
    auto frame = Decode(decoder, Report({Contact(3, kReleased, kX, 0)}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0, 3, eDown, 1471, 0}}));
    frame = Decode(decoder, Report({Contact(3, kReleased, kX, 0)}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0, 3, eUp, 1471, 0}}));
}

TEST(QuarrinDecoder, PresenceChunkContinuesAndReleasesContacts)
{
    auto decoder = MakeQuarrinDecoder();
    ASSERT_TRUE(Decode(decoder, Report({Contact(0, kDetected | kNew, 0, 0, 4)})));
    ASSERT_TRUE(Decode(decoder, Report({Contact(0, kDetected, kX, 4095, 4), Contact(5, kDetected | kNew, kX, 0)})));
    // Index 5 has just landed and is in the mask: it goes on. Index 0 is
    // continuing and missing from the mask: released at its last place and
    // size.
    auto frame = Decode(decoder, Report({Presence(1u << 5)}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0, 0, eUp, 1471, 919}, {1, 5, eDown | eHover, 1471, 0}}));
    EXPECT_EQ(frame->finger(0).Size(), SPoint(188, 188));
    // A continuing contact present in the mask gets no record, so the
    // report carries nothing.
    EXPECT_FALSE(Decode(decoder, Report({Presence(1u << 5)})));
}

TEST(QuarrinDecoder, PresenceChunkPassesOverContactsBeyondItsMask)
{
    auto decoder = MakeQuarrinDecoder();
    // A canned index of 20 gives firmware index 20, outside the 16 bits:
    // the mask must not release it.
    ASSERT_TRUE(Decode(decoder, Canned({{20, 2, 30, 40, 5, 5}})));
    auto frame = Decode(decoder, Report({Presence(0), Contact(1, kDetected | kNew, 0, 0)}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0, 20, eDown | eHover, 30, 40}, {1, 1, eDown, 0, 0}}));
}

TEST(QuarrinDecoder, SideButtonRecordsOnlyOnChange)
{
    auto decoder = MakeQuarrinDecoder();
    auto frame = Decode(decoder, Report({Buttons(0xF8)}));
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->numSidebuttons(), 1u);
    EXPECT_EQ(frame->sidebutton(0).ID(), 0u);
    EXPECT_EQ(frame->sidebutton(0).State(), 1u);
    EXPECT_EQ(decoder.SidebuttonMask(), 8u);
    // No change and no contact: nothing to send.
    EXPECT_FALSE(Decode(decoder, Report({Buttons(0x08)})));
    // No change with a contact: the frame goes without a record.
    frame = Decode(decoder, Report({Buttons(0x08), Contact(0, kDetected | kNew, 0, 0)}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->numSidebuttons(), 0u);
    // Button 0 up, button 3 down: two records in button order.
    frame = Decode(decoder, Report({Buttons(0x01)}));
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->numSidebuttons(), 2u);
    EXPECT_EQ(frame->sidebutton(0).ID(), 0u);
    EXPECT_EQ(frame->sidebutton(0).State(), 0u);
    EXPECT_EQ(frame->sidebutton(1).ID(), 3u);
    EXPECT_EQ(frame->sidebutton(1).State(), 1u);
    EXPECT_EQ(decoder.SidebuttonMask(), 1u);
}

TEST(QuarrinDecoder, PenRelayedSensorsSendChangedBitsOnlyWithADevice)
{
    std::vector<uint8_t> relayed;
    uint16_t deviceId = 0xFFFF;
    CQuarrinDecoder::SHooks hooks;
    hooks.deviceId = [&] { return deviceId; };
    hooks.relaySidebuttons = [&](uint8_t bits) { relayed.push_back(bits); };
    auto decoder = MakeQuarrinDecoder(0x302, hooks);
    EXPECT_FALSE(Decode(decoder, Report({Buttons(0x04)})));
    deviceId = 7;
    EXPECT_FALSE(Decode(decoder, Report({Buttons(0x04)})));
    EXPECT_FALSE(Decode(decoder, Report({Buttons(0x04)})));
    EXPECT_FALSE(Decode(decoder, Report({Buttons(0x00)})));
    EXPECT_EQ(relayed, (std::vector<uint8_t>{0x04, 0x00}));
    EXPECT_EQ(decoder.SidebuttonMask(), 0u);
}

TEST(QuarrinDecoder, CannedReports)
{
    std::vector<bool> ranges;
    std::vector<SPoint> points;
    CQuarrinDecoder::SHooks hooks;
    hooks.penInRange = [&](bool in) { ranges.push_back(in); };
    hooks.penPoint = [&](const SPoint& p) { points.push_back(p); };
    auto decoder = MakeQuarrinDecoder(kPad, hooks);

    EXPECT_EQ(CannedCommand(0xFEE1), (Bytes{0x42, 0x42, 0, 0, 0xE1, 0xFE, 0, 0, 0, 0}));
    EXPECT_FALSE(Decode(decoder, CannedCommand(0xFEE1)));
    EXPECT_FALSE(Decode(decoder, CannedCommand(0xFEE0)));
    EXPECT_FALSE(Decode(decoder, CannedCommand(0xFEEF, 0x1234, 0x0056)));
    Bytes shortPoint = CannedCommand(0xFEEF, 1, 2);
    shortPoint.pop_back();
    EXPECT_FALSE(Decode(decoder, shortPoint));
    EXPECT_EQ(ranges, (std::vector<bool>{true, false}));
    EXPECT_EQ(points, (std::vector<SPoint>{SPoint(0x1234, 0x56)}));

    // Records keep raw 16-bit values; states 2, 3, 0.
    const Bytes landing = Canned({{1, 2, 3000, 2000, 40, 50}});
    EXPECT_EQ(landing, (Bytes{0x42, 0x42, 1, 0, 1, 0, 2, 0, 0xB8, 0x0B, 0xD0, 0x07, 40, 0, 50, 0}));
    auto frame = Decode(decoder, landing);
    ASSERT_TRUE(frame);
    EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0, 1, eDown, 3000, 2000}}));
    EXPECT_EQ(frame->finger(0).Size(), SPoint(40, 50));
    frame = Decode(decoder, Canned({{1, 3, 3001, 2001, 40, 50}}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0, 1, eDown | eHover, 3001, 2001}}));
    frame = Decode(decoder, Canned({{1, 0, 3001, 2001, 40, 50}}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0, 1, eUp, 3001, 2001}}));
}

TEST(QuarrinDecoder, CannedRecordsAreReadOnlyWhenWhole)
{
    auto decoder = MakeQuarrinDecoder();
    // Three records counted, two and a half present.
    Bytes report = Canned({{0, 2, 1, 1, 9, 9}, {1, 2, 2, 2, 9, 9}, {2, 2, 3, 3, 9, 9}});
    report.resize(report.size() - 6);
    auto frame = Decode(decoder, report);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->numFingers(), 2u);
    // A count far past the bytes reads nothing beyond them.
    Bytes lying = Canned({{0, 2, 1, 1, 9, 9}});
    lying[2] = 0xFF;
    lying[3] = 0xFF;
    auto decoder2 = MakeQuarrinDecoder();
    frame = Decode(decoder2, lying);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->numFingers(), 1u);
}

// What the sensor sent is its own: each kind of damage is said once, in
// plain words, and never as an assertion; decoding goes on.
TEST(QuarrinDecoder, DamagedRecordsAreSaidOncePerKindAndDecodingGoesOn)
{
    orveltest::NoticeCapture said;
    auto decoder = MakeQuarrinDecoder();
    // A canned record without size, and one with a state that says nothing.
    ASSERT_TRUE(Decode(decoder, Canned({{0, 2, 5, 5, 0, 0}})));
    auto frame = Decode(decoder, Canned({{0, 9, 6, 6, 4, 4}}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0, 0, eDown | eHover, 6, 6}}));
    // Flags that contradict each other: a landing not detected, a lift
    // still detected, a landing lifted; and the same damage again.
    const std::vector<std::pair<uint8_t, uint8_t>> damaged = {{3, 0x40}, {3, 0xA0}, {4, 0x60}, {3, 0xA0}};
    for (const auto& [index, flags] : damaged) {
        ASSERT_TRUE(Decode(decoder, Report({Contact(index, flags, 100, 100)})));
    }
    ASSERT_TRUE(Decode(decoder, Canned({{0, 2, 5, 5, 0, 0}, {1, 2, 5, 5, 0, 0}})));
    EXPECT_EQ(said.Assertions(), std::vector<std::string>{});
    EXPECT_EQ(said.SyslogMessages(), (std::vector<std::string>{SensorDamage::Line(EKind::kNoSize),
                                                                SensorDamage::Line(EKind::kContactState)}));
}

TEST(QuarrinDecoder, ScriptEncoderMakesTheReportsItSays)
{
    auto decoder = MakeQuarrinDecoder();
    const std::vector<Step> script = {
        {{0, Phase::Land, 0, 0}},
        {{0, Phase::Move, kX, 0}, {1, Phase::Land, 0, 4095}},
        {{0, Phase::Lift, kX, 0}, {1, Phase::Move, 0, 4095}},
    };
    std::optional<TouchData> frame;
    for (const Step& step : script) {
        frame = Decode(decoder, FromStep(step));
    }
    ASSERT_TRUE(frame);
    EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0, 0, eUp, 1471, 0}, {1, 1, eDown | eHover, 0, 919}}));
    EXPECT_EQ(FromStep({{0, Phase::Land, 0xABC, 0x123}}, 0x08),
              Report({Buttons(0x08), {0x02, 0xC0, 0xAB, 0x12, 0xC3, 0x01, 0x00, 0x00}}));
}
