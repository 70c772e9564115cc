/*
 * Tests the Tessel and four-contact Tessel decoders. Each test encodes reports with the
 * TouchReports encoders, feeds them through Decode, and compares the frames' fingers, pressures,
 * side buttons and refresh events. Every test builds a fresh decoder, so later reports in a test
 * exercise the state a decoder keeps between reports: the slots that are down, their last places,
 * the button mask and any pending refresh. A report that yields no frame shows up as Decode
 * returning an empty result. Reports with a wrong length, held reports and discarded reports are
 * each checked to leave that state as it was.
 */
#include "Common/Devices/TesselDecoder.h"

#include "Common/Foundation/TouchEvents.h"
#include "tests/Common/Devices/DecoderTestSupport.h"
#include "tests/Common/Devices/TouchReportEncoders.h"

#include <gtest/gtest.h>

#include <vector>

using namespace DecoderTest;
using namespace TouchReports;
using Tessel::Slot;

namespace {

// Builds a slot whose first field is true, at the given place; strength defaults to 100, which the
// tests below expect to decode as pressure 1024.
Slot TesselSlotAt(int x, int y, uint8_t strength = 100)
{
    return {true, strength, x, y};
}

} // namespace

TEST(TesselDecoder, ReportBytes)
{
    // The encoder's whole 20-byte output is pinned first, so a change in the encoder fails here
    // instead of surfacing as a decoding mismatch further down.
    EXPECT_EQ(Tessel::Report(TesselSlotAt(0x1234, 0x0056, 0x40), TesselSlotAt(0x7FFF, 1), 0x0F, Tessel::kLongPeriod),
              (Bytes{0x01, 0x0F, 0x40, 0x92, 0x34, 0x00, 0x56, 0, 0, 0, 0, 0x64, 0xFF, 0xFF, 0x00, 0x01, 0x01, 0, 0, 0}));
    CTesselDecoder decoder;
    // Button byte 0 here, so only the two contacts appear; both are new, hence plain eDown, and
    // the first two entries of each Seen follow the slot number.
    auto frame = Decode(decoder, Tessel::Report(TesselSlotAt(0x1234, 0x0056, 0x40), TesselSlotAt(0x7FFF, 1), 0x00, Tessel::kLongPeriod));
    ASSERT_TRUE(frame);
    EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0, 0, eDown, 0x1234, 0x56}, {1, 1, eDown, 0x7FFF, 1}}));
    // Pressure is strength scaled so that 100 gives 1024: 0x40 is 64, and 64 * 1024 / 100 is 655
    // after integer division.
    EXPECT_EQ(frame->finger(0).Pressure(), 0x40 * 1024 / 100);
    // kLongPeriod gives a 24 ms packet; the next report, encoded without it, drops back to 16 ms.
    EXPECT_DOUBLE_EQ(decoder.PacketDuration(), 0.024);
    ASSERT_TRUE(Decode(decoder, Tessel::Report(TesselSlotAt(1, 1))));
    EXPECT_DOUBLE_EQ(decoder.PacketDuration(), 0.016);
}

TEST(TesselDecoder, StrengthMakesPressureAndZeroIsNoTouch)
{
    // Each pair is a strength and its expected pressure under strength * 1024 / 100 with
    // truncation: 255 gives 2611.2, kept as 2611, and 1 gives 10.24, kept as 10.
    const std::vector<std::pair<uint8_t, int32_t>> cases = {{100, 1024}, {255, 2611}, {1, 10}};
    for (const auto& [strength, pressure] : cases) {
        CTesselDecoder decoder;
        auto frame = Decode(decoder, Tessel::Report(TesselSlotAt(5, 5, strength)));
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->finger(0).Pressure(), pressure);
        // The raw data carries the same scaled value as the finger, not the strength byte itself.
        EXPECT_EQ(frame->finger(0).RawData().Pressure(), pressure);
    }
    CTesselDecoder decoder;
    // A present slot with strength 0 counts as no contact, so a first report holding only that
    // slot yields no frame.
    EXPECT_FALSE(Decode(decoder, Tessel::Report(TesselSlotAt(5, 5, 0))));
}

TEST(TesselDecoder, ALiftIsReportedOnceAtTheLastPlace)
{
    CTesselDecoder decoder;
    auto f1 = Decode(decoder, Tessel::Report(TesselSlotAt(10, 10)));
    auto f2 = Decode(decoder, Tessel::Report(TesselSlotAt(20, 30)));
    auto f3 = Decode(decoder, Tessel::Report({}));
    ASSERT_TRUE(f1 && f2 && f3);
    EXPECT_EQ(Fingers(*f1), (std::vector<Seen>{{0, 0, eDown, 10, 10}}));
    // A contact that stays down is flagged eDown | eHover, which tells it apart from the fresh
    // eDown of the first report.
    EXPECT_EQ(Fingers(*f2), (std::vector<Seen>{{0, 0, eDown | eHover, 20, 30}}));
    // The empty report lifts the slot at its last place (20, 30), not at the origin, and keeps the
    // last pressure.
    EXPECT_EQ(Fingers(*f3), (std::vector<Seen>{{0, 0, eUp, 20, 30}}));
    EXPECT_EQ(f3->finger(0).Pressure(), 1024);
    // Once the lift has been reported, a further empty report has nothing to change and gives no
    // frame.
    EXPECT_FALSE(Decode(decoder, Tessel::Report({})));
}

TEST(TesselDecoder, SlotsKeepTheirOrderWhenOneLifts)
{
    CTesselDecoder decoder;
    ASSERT_TRUE(Decode(decoder, Tessel::Report(TesselSlotAt(1, 1), TesselSlotAt(2, 2))));
    // Slot 0 lifts while slot 1 moves on; slot 1 keeps index 1 and continues (eHover) rather than
    // being renumbered into the freed slot 0.
    auto frame = Decode(decoder, Tessel::Report({}, TesselSlotAt(3, 3)));
    ASSERT_TRUE(frame);
    EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0, 0, eUp, 1, 1}, {1, 1, eDown | eHover, 3, 3}}));
    // A contact appearing in the free slot 0 is a new touch (plain eDown), and the now empty slot
    // 1 lifts at its last place.
    frame = Decode(decoder, Tessel::Report(TesselSlotAt(4, 4), {}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0, 0, eDown, 4, 4}, {1, 1, eUp, 3, 3}}));
}

TEST(TesselDecoder, WrongLengthsChangeNothing)
{
    CTesselDecoder decoder;
    // Button byte 0x01 sets the decoder's mask to 8; the check after the loop shows the bad-length
    // reports left it there.
    ASSERT_TRUE(Decode(decoder, Tessel::Report(TesselSlotAt(1, 1), {}, 0x01)));
    // Sizes on either side of the valid 20 bytes, plus an empty buffer, are each rejected without
    // a frame.
    for (size_t size : {0u, 19u, 21u}) {
        Bytes report = Tessel::Report({}, {}, 0x00);
        report.resize(size);
        EXPECT_FALSE(Decode(decoder, report));
    }
    EXPECT_EQ(decoder.SidebuttonMask(), 8u);
    // The finger still continues: its state was kept.
    auto frame = Decode(decoder, Tessel::Report(TesselSlotAt(1, 1), {}, 0x01));
    ASSERT_TRUE(frame);
    // The third entry of Seen is the state; eDown | eHover shows the contact from before the bad
    // reports is still tracked.
    EXPECT_EQ(std::get<2>(Fingers(*frame)[0]), eDown | eHover);
}

TEST(TesselDecoder, HoldSuppressesFingersAndTheNextFrameRefreshes)
{
    CTesselDecoder decoder;
    ASSERT_TRUE(Decode(decoder, Tessel::Report(TesselSlotAt(1, 1))));
    for (int i = 0; i < 3; ++i) {
        // While kHold is set, a moving contact alone produces no frame, three times in a row.
        EXPECT_FALSE(Decode(decoder, Tessel::Report(TesselSlotAt(2, 2), {}, 0, Tessel::kHold)));
    }
    // A side-button change gets through a hold.
    auto held = Decode(decoder, Tessel::Report(TesselSlotAt(2, 2), {}, 0x02, Tessel::kHold));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->numSidebuttons(), 1u);
    // The frame let through by the button change carries the button but not the refresh event.
    EXPECT_FALSE(held->hasEvent(TouchEvents::updateCachedPositions));
    auto frame = Decode(decoder, Tessel::Report(TesselSlotAt(3, 3), {}, 0x02));
    ASSERT_TRUE(frame);
    // The first report after the hold carries exactly one refresh and the next carries none, so
    // one refresh is owed per hold.
    EXPECT_EQ(frame->eventCount(TouchEvents::updateCachedPositions), 1u);
    frame = Decode(decoder, Tessel::Report(TesselSlotAt(3, 3), {}, 0x02));
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->hasEvent(TouchEvents::updateCachedPositions));
}

TEST(TesselDecoder, DiscardedReportKeepsTheRefreshForTheNextFrame)
{
    // Both flag values act as discards; each pass uses its own decoder.
    for (uint8_t discard : {uint8_t(0x10), uint8_t(0x20)}) {
        CTesselDecoder decoder;
        ASSERT_TRUE(Decode(decoder, Tessel::Report(TesselSlotAt(1, 1))));
        EXPECT_FALSE(Decode(decoder, Tessel::Report(TesselSlotAt(1, 1), {}, 0, Tessel::kHold)));
        // Discarded: no frame, nothing stored (the button press is not seen).
        EXPECT_FALSE(Decode(decoder, Tessel::Report(TesselSlotAt(9, 9), {}, 0x01, discard)));
        // The discarded report's button press (byte 0x01) is not stored, so the mask stays 0,
        // while the suppress latch stays set from the hold.
        EXPECT_EQ(decoder.SidebuttonMask(), 0u);
        EXPECT_TRUE(decoder.SuppressLatch());
        auto frame = Decode(decoder, Tessel::Report(TesselSlotAt(2, 2)));
        ASSERT_TRUE(frame);
        EXPECT_TRUE(frame->hasEvent(TouchEvents::updateCachedPositions));
        // The finger continues from (1, 1) to (2, 2); the discarded place (9, 9) never entered the
        // decoder's state.
        EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0, 0, eDown | eHover, 2, 2}}));
    }
}

TEST(TesselDecoder, SideButtonsRecordChangesInButtonOrder)
{
    CTesselDecoder decoder;
    // Button byte 0x09 presses two buttons, reported in ascending ID order, 0 then 3.
    auto frame = Decode(decoder, Tessel::Report({}, {}, 0x09));
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->numSidebuttons(), 2u);
    EXPECT_EQ(frame->sidebutton(0).ID(), 0u);
    EXPECT_EQ(frame->sidebutton(1).ID(), 3u);
    EXPECT_EQ(decoder.SidebuttonMask(), 0x09u);
    // Going from 0x09 to 0xF9 changes only the upper four bits, which the test expects to be
    // ignored, so no frame.
    EXPECT_FALSE(Decode(decoder, Tessel::Report({}, {}, 0xF9)));
    frame = Decode(decoder, Tessel::Report({}, {}, 0x08));
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->numSidebuttons(), 1u);
    EXPECT_EQ(frame->sidebutton(0).ID(), 0u);
    EXPECT_EQ(frame->sidebutton(0).State(), 0u);
    // Going from 0x09 to 0x08 releases byte bit 0, reported as ID 0 with state 0, while the mask
    // drops from 0x09 to 0x01; as with 0x01 giving 8 earlier, byte bit 0 lands at mask bit 3.
    EXPECT_EQ(decoder.SidebuttonMask(), 0x01u);
}

// ---- Four contacts ------------------------------------------------------------------

TEST(TesselPlusDecoder, ReportBytes)
{
    EXPECT_EQ(TesselPlus::Report(TesselSlotAt(0x1234, 0x0056), TesselSlotAt(3, 4), 0x02, TesselPlus::kLongPeriod, {2, 1, 5, 6, 7, 8}),
              (Bytes{0x01, 0x02, 0x40, 0x92, 0x34, 0x00, 0x56, 0, 0, 0, 0, 0x80, 0x03, 0x00, 0x04, 0x21, 5, 6, 7, 8}));
    CTesselPlusDecoder decoder;
    auto frame = Decode(decoder, TesselPlus::Report(TesselSlotAt(0x1234, 0x0056), TesselSlotAt(3, 4), 0, TesselPlus::kLongPeriod));
    ASSERT_TRUE(frame);
    EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0, 0, eDown, 0x1234, 0x56}, {1, 1, eDown, 3, 4}}));
    // Slot 1 at the default strength 100 gets pressure 1024, as with the two-contact decoder.
    EXPECT_EQ(frame->finger(1).Pressure(), 1024);
    EXPECT_DOUBLE_EQ(decoder.PacketDuration(), 0.024);
}

TEST(TesselPlusDecoder, PeakCountsPlaceContactsBetweenTheCorners)
{
    // Each case gives the two count bytes a and b and the fingers expected; per the cases, one
    // contact sits at the far corner, two at both corners, three add the midpoint, and a fourth
    // repeats the midpoint.
    struct Case {
        uint8_t a, b;
        std::vector<Seen> fingers;
    };
    // Corners (1, 2) and (5, 8): midpoint (3, 5).
    const std::vector<Case> cases = {
        {0, 0, {}},
        {1, 0, {{0, 0, eDown, 100, 160}}},
        {0, 2, {{0, 0, eDown, 20, 40}, {1, 1, eDown, 100, 160}}},
        {2, 2, {{0, 0, eDown, 20, 40}, {1, 1, eDown, 60, 100}, {2, 2, eDown, 100, 160}}},
        {3, 1, {{0, 0, eDown, 20, 40}, {1, 1, eDown, 60, 100}, {2, 2, eDown, 100, 160}}},
        {15, 4,
         {{0, 0, eDown, 20, 40}, {1, 1, eDown, 60, 100}, {2, 2, eDown, 60, 100}, {3, 3, eDown, 100, 160}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.a) << "," << int(c.b));
        CTesselPlusDecoder decoder;
        // The expected places are the corner and midpoint coordinates times 20: (1, 2) becomes
        // (20, 40), (3, 5) becomes (60, 100) and (5, 8) becomes (100, 160).
        auto frame = Decode(decoder, TesselPlus::Report({}, {}, 0, 0, {c.a, c.b, 1, 2, 5, 8}));
        // Counts of zero yield no frame at all, so that case is checked by the absence of a frame.
        if (c.fingers.empty()) {
            EXPECT_FALSE(frame);
            continue;
        }
        ASSERT_TRUE(frame);
        EXPECT_EQ(Fingers(*frame), c.fingers);
    }
}

TEST(TesselPlusDecoder, FallingFromThreeToOneDropsAReportThenRefreshes)
{
    CTesselPlusDecoder decoder;
    auto three = Decode(decoder, TesselPlus::Report({}, {}, 0, 0, {2, 2, 1, 2, 5, 8}));
    ASSERT_TRUE(three);
    // Three contacts landing together bring the refresh event with them.
    EXPECT_TRUE(three->hasEvent(TouchEvents::updateCachedPositions));
    ASSERT_TRUE(Decode(decoder, TesselPlus::Report({}, {}, 0, 0, {2, 2, 1, 2, 5, 8})));
    // Falling straight from three contacts to one drops that report, so no frame.
    EXPECT_FALSE(Decode(decoder, TesselPlus::Report(TesselSlotAt(7, 7))));
    auto frame = Decode(decoder, TesselPlus::Report(TesselSlotAt(7, 7)));
    ASSERT_TRUE(frame);
    // The same report repeated is accepted and carries the refresh owed from the dropped one.
    EXPECT_TRUE(frame->hasEvent(TouchEvents::updateCachedPositions));
    // Slot 0 steps on; slots 1 and 2 lift as bare records at (0, 0).
    EXPECT_EQ(Fingers(*frame),
              (std::vector<Seen>{{0, 0, eDown | eHover, 7, 7}, {1, 1, eUp, 0, 0}, {2, 2, eUp, 0, 0}}));
    // Unlike the two-contact decoder, which lifts at the last place, these lifts are bare records
    // at (0, 0) with pressure 0.
    EXPECT_EQ(frame->finger(1).Pressure(), 0);
    frame = Decode(decoder, TesselPlus::Report(TesselSlotAt(8, 8)));
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->hasEvent(TouchEvents::updateCachedPositions));
    // Once the fall has been reported, only the remaining contact is listed and no further refresh
    // is sent.
    EXPECT_EQ(frame->numFingers(), 1u);
}

TEST(TesselPlusDecoder, DiscardRefreshesTheNextAcceptedFrame)
{
    CTesselPlusDecoder decoder;
    ASSERT_TRUE(Decode(decoder, TesselPlus::Report(TesselSlotAt(1, 1))));
    auto same = Decode(decoder, TesselPlus::Report(TesselSlotAt(1, 2)));
    ASSERT_TRUE(same);
    // A single contact moving on its own carries no refresh.
    EXPECT_FALSE(same->hasEvent(TouchEvents::updateCachedPositions));
    // kDiscard gives no frame, and the button byte 0x01 is not taken into the mask.
    EXPECT_FALSE(Decode(decoder, TesselPlus::Report(TesselSlotAt(1, 3), {}, 0x01, TesselPlus::kDiscard)));
    EXPECT_EQ(decoder.SidebuttonMask(), 0u);
    // No contact now and none counted before, yet the refresh comes with
    // the lift.
    auto frame = Decode(decoder, TesselPlus::Report({}));
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->hasEvent(TouchEvents::updateCachedPositions));
    // The lift of slot 0 comes at (0, 0), together with the refresh owed by the discard.
    EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0, 0, eUp, 0, 0}}));
}

TEST(TesselPlusDecoder, LiftAndWrongLengths)
{
    CTesselPlusDecoder decoder;
    // Only slot 1 is in contact; slot 0 is empty from the start.
    ASSERT_TRUE(Decode(decoder, TesselPlus::Report({}, TesselSlotAt(40, 50))));
    for (size_t size : {0u, 19u, 21u}) {
        Bytes report = TesselPlus::Report({});
        report.resize(size);
        EXPECT_FALSE(Decode(decoder, report));
    }
    // The bad lengths kept the decoder's state, so this empty report still lifts slot 1.
    auto frame = Decode(decoder, TesselPlus::Report({}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{1, 1, eUp, 0, 0}}));
    // After the lift, a second empty report gives nothing.
    EXPECT_FALSE(Decode(decoder, TesselPlus::Report({})));
}

TEST(TesselDecoders, ScriptEncoders)
{
    // A step entry names a slot, a phase and a place; the Lift entry for slot 0 encodes as an
    // empty slot, and the Land entry fills slot 1.
    const Step step = {{1, Phase::Land, 300, 400}, {0, Phase::Lift, 1, 1}};
    // Both encoders build from the same step a report equal to the hand-built one with button byte
    // 0x01.
    EXPECT_EQ(Tessel::FromStep(step, 0x01), Tessel::Report({}, TesselSlotAt(300, 400), 0x01));
    EXPECT_EQ(TesselPlus::FromStep(step, 0x01), TesselPlus::Report({}, TesselSlotAt(300, 400), 0x01));
}
