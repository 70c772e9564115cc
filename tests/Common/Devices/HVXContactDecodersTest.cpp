/*
 * Checks three contact decoders of display-integrated multi-contact sensors by feeding them byte
 * reports built with the HVXReports encoders and comparing the frames that come back. Each
 * expected Seen entry reads as id, firmware index, state, x, y, as the K4 case with id 0x0102 at
 * 0x0304, 0x0506 shows. A decoder keeps contact states between calls, so each test runs its
 * reports in order on one instance. A refused report, one that gives no frame, must leave those
 * states as they were. The two-slot decoders take 14-byte reports, and the K4 decoder takes
 * 40-byte reports, or 58 or 62 in its demonstration variant, with one scan's contacts spread over
 * several reports.
 */
#include "Common/Devices/HVXContactDecoders.h"

#include "tests/Common/Devices/DecoderTestSupport.h"
#include "tests/Common/Devices/HVXReportEncoders.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace DecoderTest;
using namespace HVXReports;

namespace {

// A contact seen touching in the previous report and again now: the second report of a touch
// yields eDown|eHover, not eDown again.
constexpr uint32_t kHVXHeld = eDown | eHover;

HVXSlot SlotAt(int x, int y)
{
    return {true, x, y};
}

// A slot not touching. Its coordinates still travel in the report, which matters because the plain
// two-slot decoder reports a lift at the report's own coordinates while the serial decoder uses
// the stored ones.
HVXSlot Off(int x = 0, int y = 0)
{
    return {false, x, y};
}

} // namespace

// ---- Two slots --------------------------------------------------------------------

TEST(HVX2FingerDecoder, ReportBytes)
{
    // Byte 1 packs slot 0 touching (1), slot 1 touching (2) and synthetic 3 shifted into bits 2-3
    // (0x0C), giving 0x0F. Then come x0, x1, y0, y1 as little-endian words, so 0x1234 appears as
    // 0x34, 0x12, and bytes 10-13 stay zero.
    EXPECT_EQ(TwoFinger(SlotAt(0x1234, 0x0102), SlotAt(0x0A0B, 0xFFFF), 3),
              (Bytes{0x00, 0x0F, 0x34, 0x12, 0x0B, 0x0A, 0x02, 0x01, 0xFF, 0xFF, 0, 0, 0, 0}));
    CHVX2FingerDecoder decoder(false);
    auto frame = Decode(decoder, TwoFinger(SlotAt(0x1234, 0x0102), SlotAt(0x0A0B, 0xFFFF)));
    ASSERT_TRUE(frame);
    // The slot number serves as both id and firmware index; both slots are new, so both are eDown,
    // and 0xFFFF passes through unclipped.
    EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0, 0, eDown, 0x1234, 0x0102}, {1, 1, eDown, 0x0A0B, 0xFFFF}}));
    // The report carries no pressure; a touching slot gets 1024.
    EXPECT_EQ(frame->finger(0).Pressure(), 1024);
    EXPECT_EQ(frame->finger(1).RawData().Position(), SPoint(0x0A0B, 0xFFFF));
}

TEST(HVX2FingerDecoder, LiftsAreReportedOnceAtTheReportsCoordinates)
{
    CHVX2FingerDecoder decoder(false);
    // Step 3 lifts slot 1 at 32,42, the report's values rather than the stored 31,41. Step 4 keeps
    // slot 1 off and it is not reported again. Step 6 shows that a slot coming back from nothing
    // starts as eDown.
    const std::vector<std::pair<Bytes, std::vector<Seen>>> steps = {
        {TwoFinger(SlotAt(10, 20), SlotAt(30, 40)), {{0, 0, eDown, 10, 20}, {1, 1, eDown, 30, 40}}},
        {TwoFinger(SlotAt(11, 21), SlotAt(31, 41)), {{0, 0, kHVXHeld, 11, 21}, {1, 1, kHVXHeld, 31, 41}}},
        {TwoFinger(SlotAt(12, 22), Off(32, 42)), {{0, 0, kHVXHeld, 12, 22}, {1, 1, eUp, 32, 42}}},
        {TwoFinger(Off(13, 23), Off()), {{0, 0, eUp, 13, 23}}},
        // Nothing touching is still a frame, with no finger.
        {TwoFinger(Off(), Off()), {}},
        {TwoFinger(Off(), SlotAt(5, 6)), {{1, 1, eDown, 5, 6}}},
    };
    for (size_t n = 0; n < steps.size(); ++n) {
        auto frame = Decode(decoder, steps[n].first);
        // The step index goes into the failure message, so a mismatch names its step.
        ASSERT_TRUE(frame) << n;
        EXPECT_EQ(Fingers(*frame), steps[n].second) << n;
    }
}

TEST(HVX2FingerDecoder, PlusAddsSyntheticFingersAtTheCentre)
{
    CHVX2FingerDecoder plus(true);
    // Synthetic count 3 in bits 2-3 adds three fingers after the two real ones, each at the centre
    // of the two contacts: (100+300)/2 = 200 and (200+600)/2 = 400.
    auto frame = Decode(plus, TwoFinger(SlotAt(100, 200), SlotAt(300, 600), 3));
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->numFingers(), 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        // Real and synthetic fingers alike are numbered by their place in the frame.
        EXPECT_EQ(frame->finger(i).ID(), i);
        EXPECT_EQ(frame->finger(i).FirmwareIndex(), i);
    }
    for (uint32_t i = 2; i < 5; ++i) {
        EXPECT_EQ(frame->finger(i).Position(), SPoint(200, 400)) << i;
    }
    // Synthetic fingers do not count as slots: the next report steps the
    // two real ones only.
    frame = Decode(plus, TwoFinger(SlotAt(100, 200), Off(), 1));
    ASSERT_TRUE(frame);
    // With slot 1 lifting, the single synthetic finger lands on the held contact at 100,200 rather
    // than halfway to the lifted slot's 0,0, and it carries state 0.
    EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0, 0, kHVXHeld, 100, 200}, {1, 1, eUp, 0, 0}, {2, 2, 0, 100, 200}}));

    // The plain model reads nothing from those bits.
    CHVX2FingerDecoder plain(false);
    // The synthetic bits are set to 3, yet only the held real slot comes out.
    frame = Decode(plain, TwoFinger(SlotAt(100, 200), Off(), 3));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->numFingers(), 1u);
}

TEST(HVX2FingerDecoder, OtherLengthsMakeNoFrameAndKeepState)
{
    for (bool plusModel : {false, true}) {
        CHVX2FingerDecoder decoder(plusModel);
        // Slot 0 is put down first so that there is state to lose.
        ASSERT_TRUE(Decode(decoder, TwoFinger(SlotAt(1, 1), Off())));
        for (size_t size : {0, 13, 15, 40}) {
            Bytes report = TwoFinger(Off(), Off());
            // Shorter reports are truncated from the encoder's output and longer ones are
            // zero-filled; only exactly 14 bytes decode.
            report.resize(size, 0);
            EXPECT_FALSE(Decode(decoder, report)) << size;
        }
        // Slot 0 is still eDown after the four refused reports, so the next good report steps it
        // to held.
        EXPECT_EQ(decoder.PrevStates()[0], uint32_t(eDown));
        auto frame = Decode(decoder, TwoFinger(SlotAt(2, 2), Off()));
        ASSERT_TRUE(frame);
        EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0, 0, kHVXHeld, 2, 2}}));
    }
}

// ---- Two slots over a serial link -----------------------------------------------

TEST(HVXSerial2FingerDecoder, ReportBytesAndSevenBitCoordinates)
{
    // Each coordinate is split into two 7-bit bytes, high part first: 0x2C0 gives 0x05, 0x40;
    // 0x3FFF gives 0x7F, 0x7F; 1 gives 0x00, 0x01; 128 gives 0x01, 0x00. Slot 0 takes bytes 2-5,
    // slot 1 takes bytes 8-11, and bytes 6-7 stay zero.
    EXPECT_EQ(Serial2Finger(SlotAt(0x2C0, 0x3FFF), SlotAt(1, 128)),
              (Bytes{0, 0x03, 0x05, 0x40, 0x7F, 0x7F, 0, 0, 0x00, 0x01, 0x01, 0x00, 0, 0}));
    // The top bit of each byte is not part of the value.
    const uint8_t bytes[2] = {0x85, 0xC0};
    // 0x85 and 0xC0 lose their top bits to become 0x05 and 0x40, and 0x05 << 7 | 0x40 is 0x2C0.
    EXPECT_EQ(CHVXSerial2FingerDecoder::Coordinate(bytes), 0x2C0);

    CHVXSerial2FingerDecoder decoder;
    auto frame = Decode(decoder, Serial2Finger(SlotAt(0x2C0, 0x3FFF), SlotAt(1, 128)));
    ASSERT_TRUE(frame);
    EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0, 0, eDown, 0x2C0, 0x3FFF}, {1, 1, eDown, 1, 128}}));
    EXPECT_EQ(frame->finger(1).Pressure(), 1024);
}

TEST(HVXSerial2FingerDecoder, ALiftGoesOutOnceAsTheLastContact)
{
    CHVXSerial2FingerDecoder decoder;
    auto f1 = Decode(decoder, Serial2Finger(SlotAt(50, 60), Off()));
    // Unlike the plain two-slot decoder, this one reports the lift at the stored 50,60, not at the
    // report's 7,7.
    auto f2 = Decode(decoder, Serial2Finger(Off(7, 7), Off()));
    ASSERT_TRUE(f1 && f2);
    EXPECT_EQ(Fingers(*f1), (std::vector<Seen>{{0, 0, eDown, 50, 60}}));
    EXPECT_EQ(Fingers(*f2), (std::vector<Seen>{{0, 0, eUp, 50, 60}}));
    // Once the lift has gone out, reports with nothing touching make no frame at all, whereas the
    // plain decoder gives an empty one.
    EXPECT_FALSE(Decode(decoder, Serial2Finger(Off(), Off())));
    EXPECT_FALSE(Decode(decoder, Serial2Finger(Off(), Off())));
    // A finger landing after that starts afresh.
    auto f3 = Decode(decoder, Serial2Finger(SlotAt(1, 2), Off()));
    ASSERT_TRUE(f3);
    EXPECT_EQ(Fingers(*f3), (std::vector<Seen>{{0, 0, eDown, 1, 2}}));
}

TEST(HVXSerial2FingerDecoder, OneSlotLiftingWhileTheOtherStays)
{
    {
        CHVXSerial2FingerDecoder decoder;
        ASSERT_TRUE(Decode(decoder, Serial2Finger(SlotAt(10, 10), SlotAt(20, 20))));
        // Slot 1 lifts at its stored 20,20; the 99,99 in the report is not used.
        auto frame = Decode(decoder, Serial2Finger(SlotAt(11, 11), Off(99, 99)));
        ASSERT_TRUE(frame);
        EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0, 0, kHVXHeld, 11, 11}, {1, 1, eUp, 20, 20}}));
        frame = Decode(decoder, Serial2Finger(SlotAt(12, 12), Off()));
        ASSERT_TRUE(frame);
        // The lifted slot is not repeated.
        EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0, 0, kHVXHeld, 12, 12}}));
    }
    {
        // The stored slot-0 contact comes first, as the slot order says.
        CHVXSerial2FingerDecoder decoder;
        ASSERT_TRUE(Decode(decoder, Serial2Finger(SlotAt(10, 10), SlotAt(20, 20))));
        auto frame = Decode(decoder, Serial2Finger(Off(), SlotAt(21, 21)));
        ASSERT_TRUE(frame);
        EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0, 0, eUp, 10, 10}, {1, 1, kHVXHeld, 21, 21}}));
        frame = Decode(decoder, Serial2Finger(Off(), Off()));
        ASSERT_TRUE(frame);
        // The last contact lifting still yields a frame, but the report after it does not.
        EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{1, 1, eUp, 21, 21}}));
        EXPECT_FALSE(Decode(decoder, Serial2Finger(Off(), Off())));
    }
    {
        // Both lifting together: both stored contacts, slot order.
        CHVXSerial2FingerDecoder decoder;
        ASSERT_TRUE(Decode(decoder, Serial2Finger(SlotAt(10, 10), SlotAt(20, 20))));
        auto frame = Decode(decoder, Serial2Finger(Off(), Off()));
        ASSERT_TRUE(frame);
        EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0, 0, eUp, 10, 10}, {1, 1, eUp, 20, 20}}));
    }
}

TEST(HVXSerial2FingerDecoder, WrongLengthsAndSlotsAreRefused)
{
    CHVXSerial2FingerDecoder decoder;
    SERIALHVX_2FT_FORMAT format{};
    for (size_t size : {0, 13, 15}) {
        Bytes report = Serial2Finger(SlotAt(1, 1), Off());
        report.resize(size, 0);
        // Both the static chunker and Decode refuse any length other than 14.
        EXPECT_FALSE(CHVXSerial2FingerDecoder::ChunkInputReport(report, format)) << size;
        EXPECT_FALSE(Decode(decoder, report)) << size;
    }
    // No refused report changed slot 0, which was never down.
    EXPECT_EQ(decoder.PrevStates()[0], uint32_t(eNone));
    ASSERT_TRUE(CHVXSerial2FingerDecoder::ChunkInputReport(Serial2Finger(SlotAt(1, 2), SlotAt(3, 4)), format));
    // The status byte holds both slots' touching bits, 1 | 2.
    EXPECT_EQ(format.status, 0x03);
    EXPECT_EQ(format.y1[1], 4);

    orveltest::DiagCapture diag;
    Finger finger;
    finger.SetPosition(5, 5);
    decoder.SetLastFingerData(2, &finger);
    // Index 2 is past the two slots, so the call fails its range assertion, which DiagCapture
    // records.
    EXPECT_TRUE(diag.HasAssertion("(fingerIdx_I >= 0) && (fingerIdx_I < TI_MAX_NUM_FINGERS)"));
    decoder.SetLastFingerData(1, &finger);
    // A stored finger is kept as a lift, eUp, at the given position; passing nullptr clears the
    // slot to no state.
    EXPECT_EQ(decoder.LastFinger(1).State(), eUp);
    EXPECT_EQ(decoder.LastFinger(1).Position(), SPoint(5, 5));
    decoder.SetLastFingerData(1, nullptr);
    EXPECT_TRUE(decoder.LastFinger(1).HasNoState());
}

// ---- Multi-contact scans ------------------------------------------------------------

TEST(HVXK4Decoder, ReportBytes)
{
    // Byte 2 is the scan's count, and records start at byte 3, seven bytes each: tip, then id, x
    // and y as little-endian words. Five records end at byte 38, where the scan time sits, making
    // 40 bytes.
    const Bytes report = K4(1, {{true, 0x0102, 0x0304, 0x0506}});
    EXPECT_EQ(Bytes(report.begin(), report.begin() + 10), (Bytes{0, 0, 1, 0x01, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05}));
    EXPECT_EQ(report.size(), 40u);

    CHVXK4Decoder decoder(false);
    auto frame = Decode(decoder, report);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->numFingers(), 1u);
    const Finger& f = frame->finger(0);
    // The record's id becomes the finger id, while its place in the report, 0, is the firmware
    // index.
    EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0x0102, 0, eDown, 0x0304, 0x0506}}));
    // The report has no size or pressure fields; the decoder supplies 42 by 42 and 1024.
    EXPECT_EQ(f.Size(), SPoint(42, 42));
    EXPECT_EQ(f.Pressure(), 1024);
}

TEST(HVXK4Decoder, ContactsStepThroughTheirStates)
{
    CHVXK4Decoder decoder(false);
    auto three = [](bool lastTip) {
        return K4(3, {{true, 10, 1, 1}, {true, 11, 2, 2}, {lastTip, 12, 3, 3}});
    };
    auto frame = Decode(decoder, three(true));
    ASSERT_TRUE(frame);
    EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{10, 0, eDown, 1, 1}, {11, 1, eDown, 2, 2}, {12, 2, eDown, 3, 3}}));
    frame = Decode(decoder, three(true));
    ASSERT_TRUE(frame);
    EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{10, 0, kHVXHeld, 1, 1}, {11, 1, kHVXHeld, 2, 2}, {12, 2, kHVXHeld, 3, 3}}));
    // The third record keeps its place but clears its tip, so contact 12 lifts with eUp at its
    // last position.
    frame = Decode(decoder, three(false));
    ASSERT_TRUE(frame);
    EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{10, 0, kHVXHeld, 1, 1}, {11, 1, kHVXHeld, 2, 2}, {12, 2, eUp, 3, 3}}));
    frame = Decode(decoder, K4(2, {{true, 10, 1, 1}, {true, 11, 2, 2}}));
    ASSERT_TRUE(frame);
    // Contact 12, already lifted and absent from the scan, does not come back.
    EXPECT_EQ(frame->numFingers(), 2u);
    // Ids sharing their low byte share one state.
    frame = Decode(decoder, K4(1, {{true, 0x010A, 7, 7}}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0x010A, 0, kHVXHeld, 7, 7}}));
    EXPECT_EQ(decoder.ContactState(0x0A), uint32_t(kHVXHeld));
}

TEST(HVXK4Decoder, LargeScansSpanReports)
{
    // Contacts with ids first to first+n-1 and x equal to the id.
    auto records = [](uint16_t first, size_t n) {
        std::vector<HVXContact> out;
        for (size_t i = 0; i < n; ++i) {
            out.push_back({true, static_cast<uint16_t>(first + i), static_cast<int>(first + i), 0});
        }
        return out;
    };
    // Only the low bytes of each record's tip, id and x are written over an empty K4 report; ids
    // and x below 256 leave the high bytes zero.
    auto report = [](uint8_t count, const std::vector<HVXContact>& rs) {
        Bytes r = K4(count, {});
        for (size_t i = 0; i < rs.size(); ++i) {
            r[3 + 7 * i] = 1;
            r[4 + 7 * i] = static_cast<uint8_t>(rs[i].id);
            r[6 + 7 * i] = static_cast<uint8_t>(rs[i].x);
        }
        return r;
    };
    {
        CHVXK4Decoder decoder(false);
        // Count 7 with five records leaves two owed, so there is no frame yet.
        EXPECT_FALSE(Decode(decoder, report(7, records(0, 5))));
        EXPECT_EQ(decoder.PendingContacts(), 2);
        auto frame = Decode(decoder, report(0, records(5, 2)));
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->numFingers(), 7u);
        // The firmware index is the record's place in its own report and restarts at 0 in the
        // continuation, while finger ids run from 0 to 6.
        const std::vector<uint32_t> indexes = {0, 1, 2, 3, 4, 0, 1};
        for (uint32_t i = 0; i < 7; ++i) {
            EXPECT_EQ(frame->finger(i).ID(), i);
            EXPECT_EQ(frame->finger(i).FirmwareIndex(), indexes[i]);
        }
        EXPECT_EQ(decoder.PendingContacts(), 0);
    }
    {
        CHVXK4Decoder decoder(false);
        // A count of 12 needs three reports: 5, 5, then 2.
        EXPECT_FALSE(Decode(decoder, report(12, records(0, 5))));
        EXPECT_FALSE(Decode(decoder, report(0, records(5, 5))));
        EXPECT_EQ(decoder.PendingContacts(), 2);
        auto frame = Decode(decoder, report(0, records(10, 2)));
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->numFingers(), 12u);
    }
    {
        // Twenty is the most one scan holds.
        CHVXK4Decoder decoder(false);
        for (uint16_t first : {0, 5, 10}) {
            // Only the first of the four reports carries the count 20; the rest are continuations.
            EXPECT_FALSE(Decode(decoder, report(first == 0 ? 20 : 0, records(first, 5))));
        }
        auto frame = Decode(decoder, report(0, records(15, 5)));
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->numFingers(), 20u);
    }
    {
        // A count above twenty drops the scan in progress.
        CHVXK4Decoder decoder(false);
        EXPECT_FALSE(Decode(decoder, report(7, records(0, 5))));
        // Count 21 discards the open scan of 7 along with this report.
        EXPECT_FALSE(Decode(decoder, report(21, records(5, 2))));
        EXPECT_EQ(decoder.PendingContacts(), 0);
        // A continuation now has nothing to continue.
        EXPECT_FALSE(Decode(decoder, report(0, records(5, 2))));
        auto frame = Decode(decoder, report(1, {{true, 40, 40, 0}}));
        ASSERT_TRUE(frame);
        EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{40, 0, eDown, 40, 0}}));
    }
    {
        // A new count while a scan is open: the rest of the old scan was
        // lost, and its contacts do not join the new one.
        CHVXK4Decoder decoder(false);
        EXPECT_FALSE(Decode(decoder, report(7, records(0, 5))));
        // The open scan of 7 is dropped, yet ids 0 and 1 come back held rather than eDown, because
        // their states were kept from the dropped report.
        auto frame = Decode(decoder, report(2, records(0, 2)));
        ASSERT_TRUE(frame);
        EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{0, 0, kHVXHeld, 0, 0}, {1, 1, kHVXHeld, 1, 0}}));
        EXPECT_FALSE(Decode(decoder, report(12, records(0, 5))));
        EXPECT_FALSE(Decode(decoder, report(0, records(5, 5))));
        // A fresh count, with 2 contacts still owed, again replaces the open 12-contact scan.
        frame = Decode(decoder, report(3, records(0, 3)));
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->numFingers(), 3u);
    }
    {
        // Init forgets an open scan.
        CHVXK4Decoder decoder(false);
        EXPECT_FALSE(Decode(decoder, report(7, records(0, 5))));
        // After Init, the two-record continuation has no scan to join.
        decoder.Init();
        EXPECT_EQ(decoder.PendingContacts(), 0);
        EXPECT_FALSE(Decode(decoder, report(0, records(5, 2))));
    }
}

TEST(HVXK4Decoder, DemoVariantReadsLongRecordsAndDeliversEmptyScans)
{
    // Records grow to eleven bytes: tip, id, four bytes the decoder skips (0xEE here), then x and
    // y. The short form is 58 bytes, or 62 with a scan time at byte 58.
    EXPECT_EQ(K4Demo(1, {{true, 0x0102, 0x0304, 0x0506}}),
              (Bytes{0,    0,    1,    0x01, 0x02, 0x01, 0xEE, 0xEE, 0xEE, 0xEE, 0x04, 0x03, 0x06, 0x05, 0, 0,
                     0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0, 0,
                     0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0, 0,
                     0,    0,    0,    0,    0,    0,    0,    0,    0,    0}));
    for (bool withScanTime : {false, true}) {
        CHVXK4Decoder demo(true);
        // Both lengths decode the same way.
        auto frame = Decode(demo, K4Demo(2, {{true, 3, 30, 31}, {true, 4, 40, 41}}, withScanTime));
        ASSERT_TRUE(frame);
        EXPECT_EQ(Fingers(*frame), (std::vector<Seen>{{3, 0, eDown, 30, 31}, {4, 1, eDown, 40, 41}}));
        // The record's last slot reaches byte 57 of the short form.
        EXPECT_FALSE(Decode(demo, K4Demo(7, {{true, 5, 0, 0}, {true, 6, 0, 0}, {true, 7, 0, 0}, {true, 8, 0, 0},
                                             {true, 9, 0, 0}}, withScanTime)));
        // Five eleven-byte records from byte 3 end at byte 57, the last byte of the 58-byte form,
        // so two records are owed. Finger 6 is this continuation's second record, at 57,58.
        frame = Decode(demo, K4Demo(0, {{true, 10, 0, 0}, {true, 11, 57, 58}}, withScanTime));
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->numFingers(), 7u);
        EXPECT_EQ(frame->finger(6).Position(), SPoint(57, 58));
    }

    // An empty scan: a frame on the demonstration variant, none on the other.
    CHVXK4Decoder demo(true);
    // Count 0 with no records is a complete, empty scan for the demonstration variant.
    auto frame = Decode(demo, K4Demo(0, {}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->numFingers(), 0u);
    CHVXK4Decoder plain(false);
    // The plain variant gives no frame for the same empty scan.
    EXPECT_FALSE(Decode(plain, K4(0, {})));
    // Each variant takes only its own lengths.
    EXPECT_FALSE(Decode(plain, K4Demo(1, {{true, 1, 1, 1}})));
    EXPECT_FALSE(Decode(demo, K4(1, {{true, 1, 1, 1}})));
    // Lengths one either side of 40, 58 and 62, each with count 1 and a tip set, are refused by
    // both variants.
    for (size_t size : {39, 41, 57, 59, 61, 63}) {
        Bytes report(size, 0);
        report[2] = 1;
        report[3] = 1;
        EXPECT_FALSE(Decode(plain, report)) << size;
        EXPECT_FALSE(Decode(demo, report)) << size;
    }
    // Those refused reports held a touching record with id 0, and id 0 still has no state.
    EXPECT_EQ(demo.ContactState(0), uint32_t(eNone));
}
