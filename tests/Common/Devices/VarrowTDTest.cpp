/*
 * Checks the composite image decoder, and the model device that uses it, by feeding hand-built
 * byte reports through ConvertToTouchData. Report5, AllLifted and Report7 assemble the reports, At
 * and the Composite encoders supply contact records, and States flattens a frame's fingers to id
 * and state pairs. The fixture starts its decoder on a 5 × 20 grid, and the three hooks record pen
 * notices in arrival order. One decoder keeps its ring of image buffers, its last frame and its
 * timing across Decode calls, so steps inside a test depend on their order. The model test builds
 * a device through the tree, checks its filter chain and values, then connects a memory interface
 * whose grid the decoder takes on Start.
 */
#include "Common/Devices/VarrowTD.h"

#include "tests/Common/Devices/CompositeRecordEncoders.h"
#include "tests/Common/Devices/TouchDeviceFixture.h"
#include "tests/Common/Foundation/NoticeCapture.h"
#include "tests/Support/DiagCapture.h"

#include "Common/Devices/SensorDamage.h"
#include "Common/Driver/CompositeInterface.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

using SensorDamage::EKind;

namespace {

using namespace TouchReports;
using namespace TouchReports::Composite;

// Writes the low 16 bits, then the high 16, each through PutLe16.
void PutLe32(Bytes& out, uint32_t value)
{
    PutLe16(out, static_cast<uint16_t>(value & 0xFFFF));
    PutLe16(out, static_cast<uint16_t>(value >> 16));
}

// A run of cells written into the image at consecutive indices from start; start 70 on a 20-column
// grid is row 3, column 10.
struct Run {
    uint16_t start = 0;
    std::vector<uint16_t> cells;
};

// Runs first, then contacts; a 0 type byte ends the records.
Bytes Report5(uint32_t timestamp, const std::vector<Run>& runs, std::initializer_list<ContactRecord> contacts = {})
{
    // Byte 5 and the 32-bit timestamp come first. Then comes one record per run (type 1, start,
    // cell count, cells), then the contact records, and a 0 ends them. For example, run {70, {11,
    // 12, 13}} adds 1, 70, 3, 11, 12, 13.
    Bytes out{5};
    PutLe32(out, timestamp);
    for (const Run& run : runs) {
        out.push_back(1);
        PutLe16(out, run.start);
        PutLe16(out, static_cast<uint16_t>(run.cells.size()));
        for (uint16_t cell : run.cells) {
            PutLe16(out, cell);
        }
    }
    const Bytes records = Contacts(contacts);
    out.insert(out.end(), records.begin(), records.end());
    out.push_back(0);
    return out;
}

Bytes AllLifted(uint32_t timestamp)
{
    // Only the 0xFF record byte follows the timestamp; the decoder answers with every contact of
    // its last frame lifted.
    Bytes out{5};
    PutLe32(out, timestamp);
    out.push_back(0xFF);
    return out;
}

Bytes Report7(uint32_t timestamp, std::initializer_list<ContactRecord> contacts,
              std::initializer_list<RegionRecord> regions = {})
{
    // The leading bytes 7, 0 choose report 7. After the timestamp come a 16-bit zero, the contact
    // records, then the regions, with no end byte as Report5 has.
    Bytes out{7, 0};
    PutLe32(out, timestamp);
    PutLe16(out, 0);
    const Bytes records = Contacts(contacts);
    out.insert(out.end(), records.begin(), records.end());
    for (const RegionRecord& region : regions) {
        PutRegion(out, region);
    }
    return out;
}

ContactRecord At(uint8_t id, uint16_t x, uint16_t y, uint8_t flags = kTip | kInRange)
{
    // Contacts default to tip and in range, which decode as landing or continuing; the last two
    // record fields are always 8 here.
    return ContactRecord{flags, id, x, y, 8, 8};
}

// id, state
std::vector<std::pair<uint32_t, uint32_t>> States(const TouchData& frame)
{
    // Pairs in frame order, so comparisons also check the order fingers come out in.
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t i = 0; i < frame.numFingers(); ++i) {
        out.emplace_back(frame.finger(i).ID(), frame.finger(i).State());
    }
    return out;
}

class CompositeDecoderTest : public ::testing::Test {
protected:
    // A 5 × 20 grid gives the 100-cell image the run tests index into; pitch 4 and a 512-byte
    // frame size go to Start with it.
    static constexpr uint16_t kRows = 5;
    static constexpr uint16_t kColumns = 20;
    static constexpr uint16_t kPitch = 4;

    // Start comes before any Decode; CompositeGridTest shows that a decoder never started decodes
    // nothing.
    CompositeDecoderTest() { mDecoder.Start(kRows, kColumns, kPitch, 512); }

    std::optional<TouchData> Decode(const Bytes& report)
    {
        TouchData frame;
        // A refused report returns nullopt, and the frame it may have partly filled is dropped.
        if (!mDecoder.ConvertToTouchData(report, frame)) {
            return std::nullopt;
        }
        return frame;
    }

    std::vector<bool> penInRange;
    std::vector<SDeviceOrientation> tilts;
    std::vector<SPoint> penPoints;
    CCompositeImageDecoder mDecoder{CCompositeImageDecoder::SHooks{
        [this](bool inRange) { penInRange.push_back(inRange); },
        [this](const SDeviceOrientation& tilt) { tilts.push_back(tilt); },
        [this](const SPoint& point) { penPoints.push_back(point); },
    }};
};

TEST_F(CompositeDecoderTest, TheFirstWordChoosesTheReport)
{
    orveltest::NoticeCapture diag;
    // 7, 0: report 7, which keeps the ring where it is.
    const RegionRecord region{1, 0, 0, 1, 0, {At(4, 10, 10)}, 3, {7, 8}};
    // The region's contact 4 lands as eDown and the region's cell words 7 and 8 fill the start of
    // the image. CurrentBitmap stays 0: report 7 does not move the ring.
    auto frame = Decode(Report7(100, {}, {region}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(States(*frame), (std::vector<std::pair<uint32_t, uint32_t>>{{4, eDown}}));
    EXPECT_EQ(mDecoder.CurrentBitmap(), 0u);
    EXPECT_EQ(frame->GetBitmap()[0], 7);
    EXPECT_EQ(frame->GetBitmap()[1], 8);

    // 7, 1: report 5 without touch data; a buffer is used up all the same.
    Bytes notFive = Report5(100, {}, {At(1, 10, 10)});
    // Bytes 7, 1 replace the report's first two bytes. The report is refused with the sensor's
    // unknown-report line and no assertion, but CurrentBitmap still goes from 0 to 1.
    notFive[0] = 7;
    notFive[1] = 1;
    EXPECT_FALSE(Decode(notFive));
    EXPECT_TRUE(diag.HasSyslog(SensorDamage::Line(EKind::kUnknownReport)));
    EXPECT_EQ(diag.Assertions(), std::vector<std::string>{});
    EXPECT_EQ(mDecoder.CurrentBitmap(), 1u);

    // 0x42, 0x42: canned, which always delivers the last frame again.
    frame = Decode(CannedCompositeCommand(0xFEE1));
    ASSERT_TRUE(frame);
    EXPECT_EQ(penInRange, std::vector<bool>{true});
    EXPECT_EQ(States(*frame), (std::vector<std::pair<uint32_t, uint32_t>>{{4, eDown}}));

    // Empty and one-byte input are refused before any buffer is used, so CurrentBitmap stays 1.
    EXPECT_FALSE(Decode({}));
    EXPECT_FALSE(Decode({5}));
    EXPECT_EQ(mDecoder.CurrentBitmap(), 1u);
}

TEST_F(CompositeDecoderTest, RunsFillTheImageAndGiveTheContactsTheirRegion)
{
    // The run at 70 writes cells 70 to 72. Index 70 is row 3, column 10 of the 20-column image, so
    // the contact gets the rectangle at (10, 3), 3 cells wide and 1 high, with region type
    // undefined.
    auto frame = Decode(Report5(1000, {{70, {11, 12, 13}}}, {At(1, 48, 16)}));
    ASSERT_TRUE(frame);
    // The frame points at ring buffer 0 itself, the same pointer Bitmap(0) gives.
    ASSERT_EQ(frame->GetBitmap(), mDecoder.Bitmap(0));
    EXPECT_EQ(frame->GetBitmapRows(), kRows);
    EXPECT_EQ(frame->GetBitmapColumns(), kColumns);
    EXPECT_EQ(frame->GetPitch(), kPitch);
    std::vector<uint16_t> cells(frame->GetBitmap(), frame->GetBitmap() + kRows * kColumns);
    std::vector<uint16_t> expected(kRows * kColumns, 0);
    expected[70] = 11;
    expected[71] = 12;
    expected[72] = 13;
    EXPECT_EQ(cells, expected);
    ASSERT_EQ(frame->numFingers(), 1u);
    const Finger& finger = frame->finger(0);
    EXPECT_EQ(finger.Region(), SRect(SPoint(10, 3), 3, 1, 0));
    EXPECT_EQ(finger.RegionType(), eRegionTypeUndefined);
    EXPECT_EQ(finger.State(), eDown);
    EXPECT_EQ(frame->frameCount(), 10u);

    // Without runs a contact keeps the region of its own size.
    frame = Decode(Report5(1100, {}, {At(1, 48, 16)}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->finger(0).RegionType(), eRegionTypeTouchContact);
}

TEST_F(CompositeDecoderTest, LiftsAreReportedOnceAndTimingFollowsTheTimestamps)
{
    struct Step {
        Bytes report;
        std::vector<std::pair<uint32_t, uint32_t>> fingers;
        double duration;
        uint8_t state;
    } steps[] = {
        {Report5(1000, {}, {At(1, 10, 10), At(2, 50, 50)}), {{1, eDown}, {2, eDown}}, 0.01, 1},
        // B is gone: it is carried into this frame lifted.
        {Report5(1130, {}, {At(1, 12, 10)}), {{1, eDown | eHover}, {2, eUp}}, 0.013, 1},
        {Report5(1260, {}, {At(1, 14, 10)}), {{1, eDown | eHover}}, 0.013, 1},
        {AllLifted(1390), {{1, eUp}}, 0.01, 0},
        {Report5(0xFFFFFFF0u, {}, {At(3, 10, 10)}), {{3, eDown}}, 0.01, 1},
        // Across the wrap of the 32-bit timestamp.
        {Report5(0x7Au, {}, {At(3, 10, 10)}), {{3, eDown | eHover}}, 0.0138, 1},
    };
    // Timestamps tick in 0.1 ms: 1000 to 1130 is 130 ticks, 0.013 s, while the first report and
    // the all-lifted one give 0.01. Across the wrap, 0xFFFFFFF0 to 0x7A is 16 + 122 = 138 ticks,
    // 0.0138 s. ReportState is 1 while contacts come and 0 after the all-lifted report.
    for (size_t i = 0; i < std::size(steps); ++i) {
        auto frame = Decode(steps[i].report);
        ASSERT_TRUE(frame) << i;
        EXPECT_EQ(States(*frame), steps[i].fingers) << i;
        EXPECT_NEAR(mDecoder.Duration(), steps[i].duration, 1e-12) << i;
        EXPECT_EQ(mDecoder.ReportState(), steps[i].state) << i;
    }
}

TEST_F(CompositeDecoderTest, AllLiftedClearsTheLastFrame)
{
    // After the all-lifted report both contacts come out eUp and LastFrame is empty, so a second
    // all-lifted report has nothing to lift.
    ASSERT_TRUE(Decode(Report5(1000, {}, {At(1, 10, 10), At(2, 50, 50)})));
    auto frame = Decode(AllLifted(1100));
    ASSERT_TRUE(frame);
    EXPECT_EQ(States(*frame), (std::vector<std::pair<uint32_t, uint32_t>>{{1, eUp}, {2, eUp}}));
    EXPECT_EQ(mDecoder.LastFrame().numFingers(), 0u);
    EXPECT_DOUBLE_EQ(mDecoder.Duration(), 0.01);
    // Nothing left to lift, and a report without contacts makes no frame.
    frame = Decode(AllLifted(1200));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->numFingers(), 0u);
    // A report 5 with neither runs nor contacts is refused.
    EXPECT_FALSE(Decode(Report5(1300, {})));
}

// Contacts forgotten, as at the sensor's opening: the next report's land,
// an ID from before too, and none from before is lifted a second time.
TEST_F(CompositeDecoderTest, ForgottenContactsLandAgainAndNoneIsLiftedTwice)
{
    ASSERT_TRUE(Decode(Report5(1000, {}, {At(1, 10, 10), At(2, 50, 50)})));
    // After ForgetContacts, contact 1 lands again as eDown, contact 2 is not lifted, and the
    // 8000-tick gap is not measured: Duration is 0.01.
    mDecoder.ForgetContacts();
    const auto frame = Decode(Report5(9000, {}, {At(1, 20, 20)}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(States(*frame), (std::vector<std::pair<uint32_t, uint32_t>>{{1, eDown}}));
    EXPECT_DOUBLE_EQ(mDecoder.Duration(), 0.01);
}

TEST_F(CompositeDecoderTest, TwentyBuffersInTurnThenTheFirstAgain)
{
    std::vector<const uint16_t*> used;
    // Each of 21 reports writes one cell, i + 1 at index i, into the next buffer. Report 20
    // returns to buffer 0, whose earlier cell 0 has been cleared, so no image carries an older
    // report's cells.
    for (uint32_t i = 0; i < 21; ++i) {
        auto frame = Decode(Report5(1000 + 100 * i, {{static_cast<uint16_t>(i), {static_cast<uint16_t>(i + 1)}}},
                                    {At(1, 10, 10)}));
        ASSERT_TRUE(frame) << i;
        used.push_back(frame->GetBitmap());
        // Each frame's image holds only its own run.
        EXPECT_EQ(frame->GetBitmap()[i], i + 1) << i;
        if (i > 0) {
            EXPECT_EQ(frame->GetBitmap()[i - 1], 0) << i;
        }
    }
    for (size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(used[i], mDecoder.Bitmap(i)) << i;
    }
    EXPECT_EQ(used[20], used[0]);
    EXPECT_EQ(used[20][0], 0);
    // Report 7 takes the buffer the next report 5 will take.
    auto frame = Decode(Report7(5000, {}, {RegionRecord{1, 0, 0, 0, 0, {At(1, 10, 10)}, 3, {1}}}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->GetBitmap(), mDecoder.Bitmap(1));
    EXPECT_EQ(mDecoder.CurrentBitmap(), 1u);
}

TEST_F(CompositeDecoderTest, TopLevelContactsOfReport7ContinueTheContactsOfTheLastFrame)
{
    struct Case {
        uint8_t flags;
        uint32_t state;
    } cases[] = {{kTip | kInRange, eDown | eHover}, {kInRange, eUp}, {0, eUp}};
    for (const Case& c : cases) {
        // A fresh decoder per case, so each starts from the same report 5 frame.
        CCompositeImageDecoder decoder;
        decoder.Start(kRows, kColumns, kPitch, 512);
        TouchData frame;
        ASSERT_TRUE(decoder.ConvertToTouchData(Report5(1000, {{0, {1, 2}}}, {At(3, 10, 10)}), frame));
        const SRect region = frame.finger(0).Region();
        // Cleared so the report 7 frame holds only its own fingers.
        frame.reset();
        // Contact 9 continues nothing and goes.
        ASSERT_TRUE(decoder.ConvertToTouchData(Report7(1100, {At(3, 20, 10, c.flags), At(9, 40, 10)}), frame));
        ASSERT_EQ(States(frame), (std::vector<std::pair<uint32_t, uint32_t>>{{3, c.state}})) << int{c.flags};
        // The continued contact keeps the rectangle from the report 5 run, and its type is
        // undefined rather than touch contact.
        EXPECT_EQ(frame.finger(0).Region(), region);
        EXPECT_EQ(frame.finger(0).RegionType(), eRegionTypeUndefined);
        EXPECT_DOUBLE_EQ(decoder.Duration(), 0.01);
    }
}

TEST_F(CompositeDecoderTest, Report7WithoutRecordsWhileAContactIsDownIsRefused)
{
    orveltest::NoticeCapture diag;
    ASSERT_TRUE(Decode(Report5(1000, {}, {At(3, 10, 10)})));
    // A cut contact record takes the parse to the end with no contact.
    Bytes cut = Report7(1100, {});
    cut.insert(cut.end(), {2, 3, 3});
    // The cut record refuses the report with a single out-of-shape syslog line and no assertion.
    EXPECT_FALSE(Decode(cut));
    EXPECT_EQ(diag.SyslogMessages(), std::vector<std::string>{SensorDamage::Line(EKind::kOutOfShape)});
    EXPECT_EQ(diag.Assertions(), std::vector<std::string>{});
    // Report 7 timing: the difference of rising timestamps.
    const RegionRecord region{1, 0, 0, 1, 0, {At(3, 10, 10)}, 4, {1, 2}};
    ASSERT_TRUE(Decode(Report7(1200, {}, {region})));
    ASSERT_TRUE(Decode(Report7(1330, {}, {region})));
    EXPECT_NEAR(mDecoder.Duration(), 0.013, 1e-12);
    // An earlier timestamp, 1300 after 1330, leaves Duration at the last rising difference, 0.013
    // s.
    ASSERT_TRUE(Decode(Report7(1300, {}, {region})));
    EXPECT_NEAR(mDecoder.Duration(), 0.013, 1e-12);
}

TEST_F(CompositeDecoderTest, CannedContactsAndCommands)
{
    // In canned contacts the second field picks the state: 3 gives eDown | eHover, 0 gives eUp and
    // 2 gives eDown. Position and size pass through as given.
    auto frame = Decode(Quarrin::Canned({{5, 3, 100, 200, 10, 12}, {6, 0, 300, 400, 10, 12}, {7, 2, 1, 2, 3, 4}}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(States(*frame), (std::vector<std::pair<uint32_t, uint32_t>>{{5, eDown | eHover}, {6, eUp}, {7, eDown}}));
    EXPECT_EQ(frame->finger(0).Position(), SPoint(100, 200));
    EXPECT_EQ(frame->finger(0).Size(), SPoint(10, 12));

    // The tilt command produces one tilt notice and repeats the last frame's three fingers.
    frame = Decode(CannedCompositeCommand(0xFEEE, {10, 20, 30}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->numFingers(), 3u);
    ASSERT_EQ(tilts.size(), 1u);
    // The pen-point command hands its two values to the hook as one point; the next command
    // reports the pen out of range.
    frame = Decode(CannedCompositeCommand(0xFEEF, {40, 50}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(penPoints, std::vector<SPoint>{SPoint(40, 50)});
    ASSERT_TRUE(Decode(CannedCompositeCommand(0xFEE0)));
    EXPECT_EQ(penInRange, std::vector<bool>{false});
}

TEST_F(CompositeDecoderTest, CutAndOversizedRunsStopTheRecords)
{
    orveltest::NoticeCapture diag;
    // A run beyond the image: its rectangle is kept, its cells and the
    // contacts after it are not read.
    // Each is the sensor's damage: said once, never asserted.
    EXPECT_FALSE(Decode(Report5(1000, {{99, {1, 2}}}, {At(1, 10, 10)})));
    // Cut to 12 bytes the report ends inside the run's cells, cut to 9 inside its header, and {5,
    // 1, 0, 0, 0} holds a timestamp and nothing after it. All four are refused, and the syslog
    // holds the out-of-shape line once.
    Bytes cut = Report5(1000, {{0, {1, 2, 3}}}, {At(1, 10, 10)});
    cut.resize(12);
    EXPECT_FALSE(Decode(cut));
    cut.resize(9);
    EXPECT_FALSE(Decode(cut));
    EXPECT_FALSE(Decode({5, 1, 0, 0, 0}));
    EXPECT_EQ(diag.SyslogMessages(), std::vector<std::string>{SensorDamage::Line(EKind::kOutOfShape)});
    EXPECT_EQ(diag.Assertions(), std::vector<std::string>{});

    // Larger than the interface's frame size.
    CCompositeImageDecoder small;
    // A 20-byte frame size: the longer report is refused without moving the ring, so CurrentBitmap
    // stays 0.
    small.Start(kRows, kColumns, kPitch, 20);
    TouchData frame;
    EXPECT_FALSE(small.ConvertToTouchData(Report5(1000, {}, {At(1, 10, 10), At(2, 10, 10)}), frame));
    EXPECT_EQ(small.CurrentBitmap(), 0u);
}

TEST_F(CompositeDecoderTest, AContactNamedTwiceInOneReportIsKeptOnce)
{
    // Contact 1 named again later in the report is dropped. The first position, 10, 10, is kept,
    // and fingers follow the order they first appear.
    auto frame = Decode(Report5(1000, {}, {At(1, 10, 10), At(2, 30, 30), At(1, 50, 50)}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(States(*frame), (std::vector<std::pair<uint32_t, uint32_t>>{{1, eDown}, {2, eDown}}));
    EXPECT_EQ(frame->finger(0).Position(), SPoint(10, 10));

    // Of three canned records for contact 5 the first wins, giving eDown.
    frame = Decode(Quarrin::Canned({{5, 2, 1, 2, 3, 4}, {5, 2, 1, 2, 3, 4}, {5, 0, 7, 7, 3, 4}}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(States(*frame), (std::vector<std::pair<uint32_t, uint32_t>>{{5, eDown}}));
}

TEST(CompositeGridTest, NoCellsNoPitchAndAGridChangeStayInsideTheImage)
{
    orveltest::NoticeCapture diag;
    CCompositeImageDecoder decoder;
    TouchData frame;
    // Before any start there is no ring: nothing is decoded.
    EXPECT_FALSE(decoder.ConvertToTouchData(Report5(1000, {}, {At(1, 10, 10)}), frame));

    // No grid is the decoder's own case (a sensor without images).
    decoder.Start(0, 0, 0, 512);
    // Runs are skipped without an image; the contacts after them still come.
    ASSERT_TRUE(decoder.ConvertToTouchData(Report5(1000, {{0, {1, 2}}}, {At(1, 10, 10)}), frame));
    EXPECT_EQ(frame.numFingers(), 1u);
    frame.reset();
    // Without a grid the region's cells are not written, and the frame's first image cell is 0.
    const RegionRecord region{1, 0, 0, 3, 3, {At(2, 10, 10)}, 3, std::vector<uint16_t>(16, 9)};
    ASSERT_TRUE(decoder.ConvertToTouchData(Report7(1100, {}, {region}), frame));
    EXPECT_EQ(frame.GetBitmap()[0], 0);

    // A new grid makes a new ring; a frame of the old one stays readable.
    decoder.Start(2, 3, 4, 512);
    frame.reset();
    // On the 2 × 3 grid the run at 4 fills cells 4 and 5; the copy keeps those values and its 3
    // columns after Start makes a 5 × 20 ring.
    ASSERT_TRUE(decoder.ConvertToTouchData(Report5(1200, {{4, {5, 6}}}, {At(1, 10, 10)}), frame));
    const TouchData small = frame;
    decoder.Start(5, 20, 4, 512);
    frame.reset();
    ASSERT_TRUE(decoder.ConvertToTouchData(Report5(1300, {{90, {7}}}, {At(1, 10, 10)}), frame));
    EXPECT_EQ(frame.GetBitmap()[90], 7);
    EXPECT_EQ(small.GetBitmap()[4], 5);
    EXPECT_EQ(small.GetBitmap()[5], 6);
    EXPECT_EQ(small.GetBitmapColumns(), 3);
}

// ---- The model ----------------------------------------------------------------------------

using namespace tdtest;

// A composite interface whose grid the test sets.
class CMemoryCompositeInterface : public CCompositeInterface {
public:
    // The grid fields are set directly, the values the decoder takes on the device's Start.
    CMemoryCompositeInterface(uint16_t rows_I, uint16_t columns_I, uint16_t pitch_I, uint32_t frameBytes_I)
    {
        mNumberOfRows = rows_I;
        mNumberOfColumns = columns_I;
        mPitch = pitch_I;
        mDataBufferSize = frameBytes_I;
    }

    std::vector<bool> touchEnables;

    void Init() override {}
    uint16_t GetProductID() override { return 0x3F4; }
    uint16_t GetVendorID() override { return ORVEL_VENDOR_ID; }
    uint16_t GetVersion() override { return 1; }
    std::string GetDevicePath() override { return "USB_2d1f_03f4_14200000"; }
    bool SharesLocationWithDevicePath(const std::string& path_I) override { return path_I == GetDevicePath(); }
    bool OpenDevice(const std::string&) override { return true; }
    void SetOverrideName(const std::string&, const std::string&) override {}
    void CloseDevice() override {}
    void StartAsyncRead() override {}
    void CompleteAsyncRead() override {}
    void Write(const std::vector<uint8_t>&) override {}
    // Logical size is the grid times the pitch: 20 × 4 by 5 × 4, that is 80 × 20, for the model
    // test.
    SPoint GetLogicalXY() override { return SPoint(mNumberOfColumns * mPitch, mNumberOfRows * mPitch); }
    SPoint GetPhysicalXY() override { return SPoint(mNumberOfColumns * 400, mNumberOfRows * 400); }
    SPoint GetPitchXY() override { return SPoint(mPitch, mPitch); }
    uint32_t GetZMax() override { return 0; }
    bool Opened() override { return true; }
    void SyncRead() override {}
    void SetTimeout(double) override {}
    bool SetFeature(const std::vector<uint8_t>&) override { return false; }
    bool Test(std::string) override { return true; }
    // Records each enable or disable in call order.
    void SetTouchEnableDisable(bool enable_I) override { touchEnables.push_back(enable_I); }
    void SetHidEnableDisable(bool) override {}
};

TEST(VarrowModelTest, ChainBlobsAndGridFromTheInterface)
{
    CTreeStandIn tree;
    // Created through CTouchDevice::Create; ownership passes to the tree's list before Init.
    auto made = CTouchDevice::Create<CVarrowTD>(tree.List(), Sid(0x3F4), "TD_0", EObjectIDTD);
    CVarrowTD* device = made.get();
    tree.List()->AddChild(made.release());
    device->Init();

    std::vector<std::string> names;
    for (int i = 0; i < device->GetFilterList()->GetChildCount(); ++i) {
        names.push_back(device->GetFilterList()->GetChildX(static_cast<unsigned>(i))->Name());
    }
    // Filters in chain order: VarrowGestureFilter comes after the rejection, API and message
    // filters and before arbitration and publishing.
    EXPECT_EQ(names, (std::vector<std::string>{"AbortWhenDeviceDisabledFilter", "OrientationFilter",
                                               "TouchRejectionFilter", "MultiTouchAPIFilter",
                                               "TouchRejectionPostAPIFilter", "WebSocketServerDataMessageFilter",
                                               "VarrowGestureFilter", "ArbitrationFilter", "PublisherFilter"}));
    EXPECT_EQ(device->FindChildT<Value<uint32_t>>("BlobsSupported")->GetVal(), 10u);
    EXPECT_TRUE(device->FindChildT<Value<bool>>("Absolute")->GetVal());
    EXPECT_TRUE(device->IsComposite());
    EXPECT_TRUE(device->IsMTCapable());

    // The decoder takes its grid from the interface at Start: 5 × 20 = 100 cells.
    device->Connect(std::make_unique<CMemoryCompositeInterface>(5, 20, 4, 512));
    device->Start();
    EXPECT_EQ(device->Decoder().BitmapCells(), 100u);
    TouchData frame;
    ASSERT_TRUE(device->ConvertToTouchData(Report5(1000, {{70, {1}}}, {At(1, 40, 12)}), frame));
    EXPECT_EQ(frame.GetBitmapColumns(), 20);

    // Canned pen notices reach the device's own values.
    frame.reset();
    // The canned in-range command sets the device's own PenInRange value.
    ASSERT_TRUE(device->ConvertToTouchData(CannedCompositeCommand(0xFEE1), frame));
    EXPECT_TRUE(device->FindChildT<Value<bool>>("PenInRange")->GetVal());
}

} // namespace
