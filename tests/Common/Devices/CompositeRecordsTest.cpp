/*
 * Tests the composite record decoder: contact records become fingers in a TouchData frame, region
 * records write their samples into an image grid, and canned reports decode into commands or
 * contacts. A contact's state is worked out from its region type, its flags and the same contact
 * in the last delivered frame, so record-by-record tests must carry each frame forward as mLast.
 * The decoder also keeps a smoothing history, so records for one contact must reach the same
 * decoder in order. Geometry must be set before parsing, since it decides contact regions and
 * which samples land in the grid. Malformed input is expected to be reported once as sensor
 * damage, never asserted.
 */
#include "Common/Devices/CompositeRecords.h"

#include "Common/Devices/SensorDamage.h"
#include "tests/Common/Devices/CompositeRecordEncoders.h"
#include "tests/Common/Foundation/NoticeCapture.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using SensorDamage::EKind;

using namespace TouchReports;
using namespace TouchReports::Composite;

namespace {

// Fills every image cell before parsing, so any cell the decoder leaves unwritten still reads
// 0xFFFF and shows up in the comparison.
constexpr uint16_t kSentinel = 0xFFFF;

// One decoder lives for the whole test, so its history carries over between records; mLast is the
// frame the model last delivered.
class CompositeRecordsTest : public ::testing::Test {
protected:
    // Decodes one contact record into a fresh frame; the position must
    // have moved past the record.
    TouchData Contact(const ContactRecord& record, ERegionType type = eRegionTypeTouchContact,
                      const SRect& region = SRect(0))
    {
        const Bytes bytes = Contacts({record});
        size_t at = 0;
        TouchData frame;
        // mLast is passed so the record's state is judged against the previous delivered frame,
        // not against an empty one.
        EXPECT_TRUE(mDecoder.ParseK4K5ContactRecord(bytes, at, frame, type, region, mLast));
        EXPECT_EQ(at, bytes.size());
        return frame;
    }

    // As the model does: what was delivered is what the next record sees.
    Finger Deliver(const TouchData& frame)
    {
        // The frame becomes mLast before it is returned. A chained record that skipped this step
        // would look new and come back eDown instead of eDown | eHover.
        mLast = frame;
        EXPECT_EQ(frame.numFingers(), 1u);
        return frame.finger(0);
    }

    std::vector<uint16_t> Image(uint16_t rows, uint16_t columns)
    {
        mDecoder.SetGeometry(rows, columns, 4);
        // Holds rows × columns cells plus one spare cell; a write past the grid lands in the spare
        // and shows. For example, Image(2, 2) gives five cells.
        return std::vector<uint16_t>(size_t{rows} * columns + 1, kSentinel);
    }

    CCompositeRecordDecoder mDecoder;
    TouchData mLast;
};

} // namespace

TEST_F(CompositeRecordsTest, ContactRecordBytes)
{
    const Bytes record = {0x02, 0x03, 0x09, 0xEF, 0xBE, 0x34, 0x12, 0xEF, 0xBE, 0x78, 0x06, 0x20, 0x00, 0x10, 0x00};
    // Layout traced: id byte 2, flags 0x03, contact id 9, filler 0xBEEF, x 0x1234 as 34 12,
    // filler, y 0x0678, width 32 and height 16, all words little-endian.
    EXPECT_EQ(Contacts({{0x03, 9, 0x1234, 0x0678, 32, 16}}), record);
    mDecoder.SetGeometry(10, 10, 0);
    size_t at = 0;
    TouchData frame;
    ASSERT_TRUE(mDecoder.ParseK4K5ContactRecord(record, at, frame, eRegionTypeTouchContact, SRect(0), mLast));
    EXPECT_EQ(at, 15u);
    ASSERT_EQ(frame.numFingers(), 1u);
    const Finger& f = frame.finger(0);
    EXPECT_EQ(f.ID(), 9u);
    EXPECT_EQ(f.State(), eDown);
    EXPECT_EQ(f.Position(), SPoint(0x1234, 0x0678));
    EXPECT_EQ(f.Size(), SPoint(32, 16));
    // Neither angle nor pressure is in the record; the decoder supplies 90 and 1024 for this
    // contact.
    EXPECT_EQ(f.Angle(), 90);
    EXPECT_EQ(f.Pressure(), 1024);
    EXPECT_TRUE(f.SensorConfidence());
    EXPECT_EQ(f.RegionType(), eRegionTypeTouchContact);
}

TEST_F(CompositeRecordsTest, StateFollowsRegionTypeFlagsAndTheLastFrame)
{
    struct Case {
        ERegionType type;
        uint8_t flags;
        std::optional<uint32_t> lastState; // the contact in the last frame
        std::optional<uint32_t> state;     // none: the record is skipped
        std::string said;                  // the sensor's damage, said once
    };
    // From the table: a touch contact with no flags and no earlier entry is skipped; tip on a
    // contact that was eDown continues as eDown | eHover; losing tip after that gives eUp. An
    // undefined-region contact needs no earlier frame, and a hovering contact with tip but not
    // in-range is still decoded but logs the contact-state damage line.
    const Case cases[] = {
        {eRegionTypeTouchContact, 0, std::nullopt, std::nullopt, ""},
        {eRegionTypeTouchContact, kInRange, std::nullopt, eDown, ""},
        {eRegionTypeTouchContact, kTip, eDown, eDown | eHover, ""},
        {eRegionTypeTouchContact, kInRange, eDown | eHover, eUp, ""},
        {eRegionTypeTouchContact, 0, eDown, eUp, ""},
        // An ended contact is new again.
        {eRegionTypeTouchContact, kTip, eUp, eDown, ""},
        {eRegionTypeTouchContact, 0, eUp, std::nullopt, ""},
        {eRegionTypePalmRegion, kTip, std::nullopt, eDown, ""},
        {eRegionTypePalmRegion, kInRange, eDown, eUp, ""},
        {eRegionTypeUndefined, kTip, std::nullopt, eDown | eHover, ""},
        {eRegionTypeUndefined, kInRange, std::nullopt, eUp, ""},
        {eRegionTypeUndefined, 0, std::nullopt, eNone, ""},
        {eRegionTypeHoveringContact, kTip | kInRange, std::nullopt, eDown | eHover, ""},
        {eRegionTypeHoveringContact, kTip, std::nullopt, eDown | eHover, SensorDamage::Line(EKind::kContactState)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " flags " << int(c.flags));
        // The previous finger must carry the id the decoder gives contact 7 under this type, or it
        // would not be matched.
        const uint32_t id = CompositeRecords::ContactID(c.type, 7);
        // Reset for every case so no earlier case's finger leaks into this one.
        mLast = TouchData();
        if (c.lastState) {
            Finger previous;
            previous.SetID(id);
            previous.SetState(*c.lastState);
            mLast.addFinger(previous);
        }
        orveltest::NoticeCapture diag;
        const TouchData frame = Contact({c.flags, 7, 100, 100, 8, 8}, c.type);
        EXPECT_EQ(diag.Assertions(), std::vector<std::string>{});
        EXPECT_EQ(diag.SyslogMessages(),
                  c.said.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.said});
        if (!c.state) {
            EXPECT_EQ(frame.numFingers(), 0u);
            continue;
        }
        ASSERT_EQ(frame.numFingers(), 1u);
        EXPECT_EQ(frame.finger(0).ID(), id);
        EXPECT_EQ(frame.finger(0).State(), *c.state);
        // In this table, only palm contacts come back without sensor confidence.
        EXPECT_EQ(frame.finger(0).SensorConfidence(), c.type != eRegionTypePalmRegion);
    }
}

TEST_F(CompositeRecordsTest, ContinuingContactsAreSmoothed)
{
    mDecoder.SetGeometry(10, 10, 0);
    const Finger first = Deliver(Contact({kTip, 5, 1000, 2000, 50, 30}));
    EXPECT_EQ(first.State(), eDown);
    EXPECT_EQ(first.Position(), SPoint(1000, 2000));
    EXPECT_EQ(first.Size(), SPoint(50, 30));

    // 0.2 of the move and 0.131684 of the size change.
    const Finger second = Deliver(Contact({kTip, 5, 1100, 1990, 150, 30}));
    EXPECT_EQ(second.State(), eDown | eHover);
    // y traced: 2000 + 0.2 × (1990 − 2000) = 1998. Size traced: 50 + 0.131684 × 100 = 63.17, which
    // rounds to 63.
    EXPECT_EQ(second.Position(), SPoint(1020, 1998));
    EXPECT_EQ(second.Size(), SPoint(63, 30));
    EXPECT_EQ(second.Angle(), 90);

    // The history holds what was computed, not what was rounded:
    // 63.1684 + 0.131684 × 86.8316 = 74.60 (74.46 from 63).
    const Finger third = Deliver(Contact({kTip, 5, 1100, 1990, 150, 30}));
    // Traced from 1020 and 1998: 1020 + 0.2 × 80 = 1036, and 1998 − 0.2 × 8 = 1996.4, which rounds
    // to 1996.
    EXPECT_EQ(third.Position(), SPoint(1036, 1996));
    EXPECT_EQ(third.Size(), SPoint(75, 30));

    const Finger lifted = Deliver(Contact({0, 5, 1100, 1990, 150, 30}));
    // No flags after a down contact end it; the next landing then starts without any history.
    EXPECT_EQ(lifted.State(), eUp);

    // Landing again starts afresh where it lands.
    const Finger again = Deliver(Contact({kTip, 5, 3000, 3000, 40, 40}));
    EXPECT_EQ(again.State(), eDown);
    EXPECT_EQ(again.Position(), SPoint(3000, 3000));
    EXPECT_EQ(again.Size(), SPoint(40, 40));
}

TEST_F(CompositeRecordsTest, TopLevelContactsAreNotSmoothedAndHoverStartsWhereItIs)
{
    mDecoder.SetGeometry(10, 10, 0);
    Deliver(Contact({kTip, 1, 100, 100, 10, 10}, eRegionTypeUndefined));
    const Finger moved = Deliver(Contact({kTip, 1, 200, 100, 10, 10}, eRegionTypeUndefined));
    EXPECT_EQ(moved.ID(), 0x101u);
    // Undefined-region contacts take the raw position: 200, not an eased 120.
    EXPECT_EQ(moved.Position(), SPoint(200, 100));
    EXPECT_EQ(moved.Angle(), 90);
    // The decoder keeps a history entry for the contact but marks it not known, which is what
    // keeps it unsmoothed.
    EXPECT_FALSE(mDecoder.History().Find(0x101)->known);

    // A hovering contact has no history on its first record: it must not
    // be eased in from the sensor's corner.
    const Finger hover = Deliver(Contact({kTip | kInRange, 2, 500, 600, 20, 20}, eRegionTypeHoveringContact));
    EXPECT_EQ(hover.ID(), 0x402u);
    EXPECT_EQ(hover.Position(), SPoint(500, 600));
    EXPECT_EQ(hover.Angle(), 90);
    const Finger hoverMoved = Deliver(Contact({kTip | kInRange, 2, 600, 600, 20, 20}, eRegionTypeHoveringContact));
    // The second hover record is smoothed: 500 + 0.2 × 100 = 520.
    EXPECT_EQ(hoverMoved.Position(), SPoint(520, 600));
}

TEST_F(CompositeRecordsTest, ContactRegionFromItsSizeOrTheGivenRectangle)
{
    mDecoder.SetGeometry(10, 10, 4);
    // With pitch 4, width 16 gives 4 columns and height 8 gives 2 rows. Centred on cell 40 / 4 =
    // 10, that makes left 8 and top 9.
    EXPECT_EQ(Contact({kTip, 1, 40, 40, 16, 8}).finger(0).Region(), SRect(SPoint(8, 9), 4, 2, 1));
    const SRect given(SPoint(1, 2), 3, 4, 0);
    // A non-empty rectangle passed in is used as it is, instead of the one computed from size.
    EXPECT_EQ(Contact({kTip, 2, 40, 40, 16, 8}, eRegionTypeTouchContact, given).finger(0).Region(), given);
    // No pitch yet: an empty region, not a division by zero.
    mDecoder.SetGeometry(10, 10, 0);
    EXPECT_EQ(Contact({kTip, 3, 40, 40, 16, 8}).finger(0).Region(), SRect(1));
}

TEST_F(CompositeRecordsTest, CutOrMislabelledContactRecords)
{
    mDecoder.SetGeometry(10, 10, 4);
    Bytes bytes = Contacts({{kTip, 1, 40, 40, 16, 8}});
    bytes.pop_back();
    // Asks that capacity match size, so the buffer ends where the bytes do and a read past the end
    // falls outside it.
    bytes.shrink_to_fit();
    {
        orveltest::NoticeCapture diag;
        size_t at = 0;
        TouchData frame;
        EXPECT_FALSE(mDecoder.ParseK4K5ContactRecord(bytes, at, frame, eRegionTypeTouchContact, SRect(0), mLast));
        // A cut record still moves the position to the end of the bytes, so the caller does not
        // read it again.
        EXPECT_EQ(at, bytes.size());
        EXPECT_EQ(frame.numFingers(), 0u);
        EXPECT_EQ(diag.Assertions(), std::vector<std::string>{});
        EXPECT_EQ(diag.SyslogMessages(), std::vector<std::string>{SensorDamage::Line(EKind::kOutOfShape)});
    }
    {
        // A record that fits is decoded whatever its id byte says.
        Bytes other = Contacts({{kTip, 1, 40, 40, 16, 8}});
        other[0] = 9;
        orveltest::DiagCapture diag;
        size_t at = 0;
        TouchData frame;
        EXPECT_TRUE(mDecoder.ParseK4K5ContactRecord(other, at, frame, eRegionTypeTouchContact, SRect(0), mLast));
        EXPECT_EQ(frame.numFingers(), 1u);
        // The wrong id byte triggers an assertion but does not stop decoding.
        EXPECT_TRUE(diag.AssertionsAre({"buffer_I[rawIndex_IO] == K4_BULK_REPORT_05_CONTACT_RECORD_ID"}));
    }
}

TEST_F(CompositeRecordsTest, RegionRecordBytes)
{
    const Bytes record = {0x01, 0x00, 0x14, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0xFE, 0xCA, 0x2A, 0x07};
    // Region layout: record id word 1, then length 0x14 = 20 bytes, then kind, left, top, right
    // and bottom. These are followed by samplesId 4, the 0xCAFE filler and one byte per sample.
    EXPECT_EQ(Region({.kind = 1, .right = 1, .samplesId = 4, .samples = {42, 7}}), record);
    auto image = Image(2, 2);
    size_t at = 0;
    TouchData frame;
    EXPECT_TRUE(mDecoder.ParseK5RegionRecord(record, at, frame, image, mLast));
    EXPECT_EQ(at, record.size());
    // Edges are inclusive: columns 0 to 1 of row 0 take the two samples, and row 1 and the spare
    // stay untouched.
    EXPECT_EQ(image, (std::vector<uint16_t>{42, 7, kSentinel, kSentinel, kSentinel}));
}

TEST_F(CompositeRecordsTest, RegionRecordWithEightBitSamplesAndAPalmContact)
{
    auto image = Image(3, 5);
    const Bytes bytes = Region({.kind = 2,
                                .left = 1,
                                .top = 0,
                                .right = 3,
                                .bottom = 1,
                                .contacts = {{kTip | kInRange, 7, 100, 100, 10, 10}},
                                .samplesId = 4,
                                .samples = {11, 12, 13, 21, 22, 0xF3}});
    orveltest::DiagCapture diag;
    size_t at = 0;
    TouchData frame;
    EXPECT_TRUE(mDecoder.ParseK5RegionRecord(bytes, at, frame, image, mLast));
    EXPECT_EQ(at, bytes.size());
    EXPECT_TRUE(diag.Assertions().empty());
    const uint16_t S = kSentinel;
    // Samples fill row by row with a stride of five columns. Row 0, columns 1 to 3 take indices 1
    // to 3, and row 1 takes indices 6 to 8; 0xF3 fits in 8 bits unchanged.
    EXPECT_EQ(image, (std::vector<uint16_t>{S, 11, 12, 13, S, S, 21, 22, 0xF3, S, S, S, S, S, S, S}));
    ASSERT_EQ(frame.numFingers(), 1u);
    const Finger& palm = frame.finger(0);
    // A contact inside a kind-2 region comes back as a palm region without sensor confidence, and
    // its id becomes 0x207.
    EXPECT_EQ(palm.ID(), 0x207u);
    EXPECT_EQ(palm.State(), eDown);
    EXPECT_EQ(palm.Region(), SRect(SPoint(1, 0), 2, 1, 0));
    EXPECT_EQ(palm.RegionType(), eRegionTypePalmRegion);
    EXPECT_FALSE(palm.SensorConfidence());
}

TEST_F(CompositeRecordsTest, RegionRecordsWithSixteenBitSamplesFollowEachOther)
{
    auto image = Image(3, 5);
    // Reaches past the last column and the last row: those samples are
    // read over and not written.
    Bytes bytes = Region({.kind = 3,
                          .left = 3,
                          .top = 1,
                          .right = 5,
                          .bottom = 3,
                          .contacts = {{kTip | kInRange, 2, 50, 60, 4, 4}},
                          .samples = {0x101, 0x102, 0x103, 0x201, 0x202, 0x203, 0x301, 0x302, 0x303}});
    const size_t first = bytes.size();
    PutRegion(bytes, {.kind = 1, .left = 0, .top = 0, .right = 0, .bottom = 0, .samples = {0xABCD}});
    size_t at = 0;
    TouchData frame;
    ASSERT_TRUE(mDecoder.ParseK5RegionRecord(bytes, at, frame, image, mLast));
    // After one record the position sits exactly at the next record's start, so records can be
    // parsed back to back.
    EXPECT_EQ(at, first);
    ASSERT_TRUE(mDecoder.ParseK5RegionRecord(bytes, at, frame, image, mLast));
    EXPECT_EQ(at, bytes.size());
    const uint16_t S = kSentinel;
    // Columns 3 to 4 of rows 1 to 2 land at indices 8, 9, 13 and 14. Column 5 and row 3 are past
    // the grid, so 0x103 and the 0x3xx samples are consumed but not stored. The second record
    // writes 0xABCD at cell 0.
    EXPECT_EQ(image, (std::vector<uint16_t>{0xABCD, S, S, S, S, S, S, S, 0x101, 0x102, S, S, S, 0x201, 0x202, S}));
    // The second record adds no contact, so the frame still holds only the hovering one.
    ASSERT_EQ(frame.numFingers(), 1u);
    EXPECT_EQ(frame.finger(0).ID(), 0x402u);
    EXPECT_EQ(frame.finger(0).State(), eDown | eHover);
    EXPECT_EQ(frame.finger(0).RegionType(), eRegionTypeHoveringContact);
}

TEST_F(CompositeRecordsTest, MalformedRegionRecords)
{
    auto image = Image(2, 2);
    const Bytes good = Region({.right = 1, .samplesId = 4, .samples = {1, 2}});
    Bytes badId = good;
    // Makes the leading id word 0x0101.
    badId[1] = 1;
    Bytes badSamples = good;
    // Byte 14 starts the samples id word, after the 14-byte header; 5 names neither sample width.
    badSamples[14] = 5;
    const Bytes headerOnly(good.begin(), good.begin() + 15);
    // A contact record and then the end of the report.
    Bytes noSamplesId = Region({.right = 1, .contacts = {{kTip, 1, 8, 8, 4, 4}}});
    // Keeps the 14-byte header and the 15-byte contact record, dropping the samples id and filler
    // that follow.
    noSamplesId.resize(14 + 15);
    // Drops the last 8-bit sample, so only the first one can be written.
    Bytes cutSamples(good.begin(), good.end() - 1);

    struct Case {
        const char* name;
        Bytes bytes;
        bool ok;
        size_t at;
    };
    // Each out of shape: said once as the sensor's damage, never asserted.
    const std::vector<Case> cases = {
        // Only the record's first byte is there.
        {"one byte", {0x01}, false, 0},
        {"bad id", badId, false, 0},
        {"header cut", headerOnly, false, 0},
        {"samples id cut", noSamplesId, false, 29},
        {"bad samples id", badSamples, false, 14},
        // What is there is written; the length word disagrees.
        {"samples cut", cutSamples, true, cutSamples.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.bytes;
        bytes.shrink_to_fit();
        std::fill(image.begin(), image.end(), kSentinel);
        orveltest::NoticeCapture diag;
        size_t at = 0;
        TouchData frame;
        EXPECT_EQ(mDecoder.ParseK5RegionRecord(bytes, at, frame, image, mLast), c.ok);
        // The position stops where decoding gave up: at 0 when the header is bad, or past what was
        // already read (29, or 14 for a bad samples id).
        EXPECT_EQ(at, c.at);
        EXPECT_EQ(diag.Assertions(), std::vector<std::string>{});
        EXPECT_EQ(diag.SyslogMessages(), std::vector<std::string>{SensorDamage::Line(EKind::kOutOfShape)});
    }
    // The image is refilled for every case, so this is the last case only: its one complete sample
    // was written.
    EXPECT_EQ(image, (std::vector<uint16_t>{1, kSentinel, kSentinel, kSentinel, kSentinel}));
}

TEST_F(CompositeRecordsTest, RegionSamplesWithoutAGridWriteNothing)
{
    std::vector<uint16_t> image(1, kSentinel);
    mDecoder.SetGeometry(0, 0, 0);
    const Bytes bytes = Region({.right = 2, .bottom = 2, .samples = {1, 2, 3, 4, 5, 6, 7, 8, 9}});
    size_t at = 0;
    TouchData frame;
    // With a 0 × 0 grid, all nine samples are consumed and none is stored, yet the record still
    // parses.
    EXPECT_TRUE(mDecoder.ParseK5RegionRecord(bytes, at, frame, image, mLast));
    EXPECT_EQ(at, bytes.size());
    EXPECT_EQ(image, std::vector<uint16_t>{kSentinel});
}

TEST(CalculateRegionsFromBitmap, RegionsGrowDownwardFromRuns)
{
    auto run = [](int column, int row, int width) { return SRect(SPoint(column, row), width, 1, 0); };
    auto region = [](int left, int top, int right, int bottom) {
        return SRect::FromEdges(left, top, right, bottom, 0);
    };
    struct Case {
        const char* name;
        std::vector<SRect> runs;
        std::vector<SRect> regions;
    };
    // Runs are one row high. A run joins the first region whose last row is directly above it,
    // when the run's last cell reaches the region's Left and its start is no further than Right. A
    // run that joins nothing, including an empty run, becomes its own region.
    const std::vector<Case> cases = {
        {"none", {}, {}},
        {"grows, then a second region", {run(0, 0, 3), run(2, 1, 2), run(7, 1, 1)},
         {region(0, 0, 4, 2), run(7, 1, 1)}},
        {"same row never joins", {run(0, 0, 2), run(2, 0, 2)}, {run(0, 0, 2), run(2, 0, 2)}},
        // Right is one past the last cell, so the next column joins.
        {"starts at Right", {run(0, 0, 2), run(2, 1, 1)}, {region(0, 0, 3, 2)}},
        {"starts past Right", {run(0, 0, 2), run(3, 1, 1)}, {run(0, 0, 2), run(3, 1, 1)}},
        {"ends before Left", {run(2, 0, 2), run(0, 1, 2)}, {run(2, 0, 2), run(0, 1, 2)}},
        {"ends at Left", {run(2, 0, 2), run(0, 1, 3)}, {region(0, 0, 4, 2)}},
        {"first region takes it", {run(0, 0, 2), run(5, 0, 2), run(1, 1, 6)}, {region(0, 0, 7, 2), run(5, 0, 2)}},
        {"three rows", {run(4, 0, 1), run(4, 1, 1), run(5, 2, 1)}, {region(4, 0, 6, 3)}},
        {"shifted off the left", {run(4, 0, 1), run(3, 1, 1)}, {run(4, 0, 1), run(3, 1, 1)}},
        {"row skipped", {run(0, 0, 2), run(0, 2, 2)}, {run(0, 0, 2), run(0, 2, 2)}},
        {"empty run", {run(0, 0, 2), run(1, 1, 0)}, {run(0, 0, 2), run(1, 1, 0)}},
    };
    // Starts with a stray rectangle and is reused across cases: the output overload must replace
    // what out held, not append to it.
    std::vector<SRect> out = {run(9, 9, 9)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalculateRegionsFromBitmap(c.runs, out);
        EXPECT_EQ(out, c.regions);
        EXPECT_EQ(CalculateRegionsFromBitmap(c.runs), c.regions);
    }
}

TEST(CompositeCannedReport, CommandsWithTheirWords)
{
    using Kind = SCompositeCannedReport::EKind;
    struct Case {
        const char* name;
        Bytes report;
        Kind kind;
        SDeviceOrientation tilt;
        SPoint point;
    };
    // Each report is the word 0x4242, then 0, then the command and its argument words. A command
    // with too few words decodes as eCutCommand, and 0xFFF6 is read as the signed value −10.
    const std::vector<Case> cases = {
        {"pen out", CannedCompositeCommand(0xFEE0), Kind::ePenOutOfRange, {}, {}},
        {"pen in", CannedCompositeCommand(0xFEE1), Kind::ePenInRange, {}, {}},
        {"tilt", CannedCompositeCommand(0xFEEE, {10, 0xFFF6, 45}), Kind::eTabletTilt, {10, -10, 45}, {}},
        {"tilt cut", CannedCompositeCommand(0xFEEE, {10, 20}), Kind::eCutCommand, {}, {}},
        {"pen point", CannedCompositeCommand(0xFEEF, {300, 40000}), Kind::ePenPoint, {}, {300, 40000}},
        {"pen point cut", CannedCompositeCommand(0xFEEF, {300}), Kind::eCutCommand, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes report = c.report;
        report.shrink_to_fit();
        TouchData frame;
        frame.addFinger(Finger());
        const SCompositeCannedReport out = DecodeCompositeCannedReport(report, frame);
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.tilt, c.tilt);
        EXPECT_EQ(out.penPoint, c.point);
        // Commands leave the frame's fingers alone.
        EXPECT_EQ(frame.numFingers(), 1u);
    }
}

TEST(CompositeCannedReport, ContactRecords)
{
    Bytes report = Quarrin::Canned({{1, 0, 10, 20, 3, 4}, {2, 2, 30, 40, 5, 6}, {3, 3, 50, 60, 7, 8},
                                    {4, 7, 70, 80, 9, 10}, {5, 2, 1, 1, 1, 1}});
    // The count says five; the fifth record is cut.
    report.pop_back();
    report.shrink_to_fit();
    TouchData frame;
    EXPECT_EQ(DecodeCompositeCannedReport(report, frame).kind, SCompositeCannedReport::EKind::eContacts);
    ASSERT_EQ(frame.numFingers(), 4u);
    // The second field of each canned record maps to these states; 7 is passed through unchanged.
    const uint32_t states[] = {eUp, eDown, eDown | eHover, 7};
    for (uint32_t i = 0; i < 4; ++i) {
        const Finger& f = frame.finger(i);
        EXPECT_EQ(f.ID(), i + 1);
        EXPECT_EQ(f.State(), states[i]);
        EXPECT_EQ(f.Position(), SPoint(10 + 20 * i, 20 + 20 * i));
        EXPECT_EQ(f.Size(), SPoint(3 + 2 * i, 4 + 2 * i));
    }
    // Reports too short for even one record still classify as contacts and add no finger.
    for (Bytes shortReport : {Bytes{0x42, 0x42}, Bytes{0x42, 0x42, 0x01, 0x00, 0xE1}}) {
        shortReport.shrink_to_fit();
        TouchData empty;
        EXPECT_EQ(DecodeCompositeCannedReport(shortReport, empty).kind, SCompositeCannedReport::EKind::eContacts);
        EXPECT_EQ(empty.numFingers(), 0u);
    }
}
