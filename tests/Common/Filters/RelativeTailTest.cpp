// Relative mode, the touch-override event queue, cursor ballistics and the
// disabled gate.
#include "Common/Filters/AbortWhenDeviceDisabledFilter.h"
#include "Common/Filters/CursorBallisticsFilter.h"
#include "Common/Filters/EventQueueFilter.h"
#include "Common/Filters/RelativeModeFilter.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/PacketCommands.h"
#include "Common/Settings/SettingsMap.h"
#include "tests/Common/Filters/StageTree.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace stagetest;
using namespace TouchEvents;

// Flags for a contact that stays down after its touch-down frame.
constexpr uint32_t kTailHeld = eDown | eHover;

// ---- relative mode ------------------------------------------------------------

TEST(RelativeModeFilter, HoldsStillNearTheTouchDownThenGivesEveryStep)
{
    // The stage keeps the touch-down point and the last position between frames.
    StageTree tree;
    auto* stage = tree.Add<CRelativeModeFilter>();
    // The fingers of one frame and the position expected for the first of them after processing.
    struct Step {
        std::vector<Finger> fingers;
        SPoint first;
    };
    // The first step out, to (103, 100), reports (3, 0) from the touch-down point (100, 100);
    // measured from the last frame (101, 101), it would be (2, -1). After that each report is the
    // change from the frame before, and two fingers leave positions absolute.
    const std::vector<Step> steps = {
        {{Contact(0, eDown, 100, 100)}, SPoint(0, 0)},   // touch-down
        {{Contact(0, kTailHeld, 102, 98)}, SPoint(0, 0)},    // trembling within 2 counts
        {{Contact(0, kTailHeld, 101, 101)}, SPoint(0, 0)},
        {{Contact(0, kTailHeld, 103, 100)}, SPoint(3, 0)},   // left the neighbourhood
        {{Contact(0, kTailHeld, 104, 100)}, SPoint(1, 0)},   // from now on every step counts
        {{Contact(0, kTailHeld, 104, 101)}, SPoint(0, 1)},
        // two fingers: absolute, and the next single finger starts afresh
        {{Contact(0, kTailHeld, 200, 200), Contact(1, eDown, 300, 300)}, SPoint(200, 200)},
        {{Contact(0, kTailHeld, 250, 250)}, SPoint(0, 0)},
        {{Contact(0, kTailHeld, 252, 250)}, SPoint(0, 0)},
        {{Contact(0, eUp, 252, 250)}, SPoint(0, 0)},     // the lift is a step of 0
        {{Contact(0, eDown, 10, 10)}, SPoint(0, 0)},     // a new touch after the up
    };
    // Each step builds a fresh frame, while the stage carries its state across steps.
    for (size_t i = 0; i < steps.size(); ++i) {
        TouchData frame;
        for (const Finger& f : steps[i].fingers) {
            frame.addFinger(f);
        }
        EXPECT_TRUE(stage->ProcessData(frame));
        // Only the first finger is checked; in the two-finger step it keeps (200, 200).
        EXPECT_EQ(frame.finger(0).Position(), steps[i].first) << "step " << i;
    }
}

TEST(RelativeModeFilter, AFullClickKeepsPositionsAbsolute)
{
    StageTree tree;
    auto* stage = tree.Add<CRelativeModeFilter>();
    TouchData down = FrameOf({Contact(0, eDown, 100, 100)});
    stage->ProcessData(down);
    // A frame with eFullClick keeps its absolute position (150, 100).
    TouchData click = FrameOf({Contact(0, kTailHeld | eFullClick, 150, 100)});
    stage->ProcessData(click);
    EXPECT_EQ(click.finger(0).Position(), SPoint(150, 100));
    TouchData after = FrameOf({Contact(0, kTailHeld, 160, 100)});
    // The frame after a full click is handled as a new touch, so it reports (0, 0) and not a
    // 10-count step.
    stage->ProcessData(after);
    EXPECT_EQ(after.finger(0).Position(), SPoint(0, 0)); // a new touch
}

// ---- event queue ----------------------------------------------------------------

class EventQueueTest : public ::testing::Test {
protected:
    EventQueueTest()
    {
        // The override value exists before the stage subscribes to it, and starts off.
        mOverride = mTree.AddDeviceValue<bool>("TouchOverride", EParameterIDTouchOverride, false);
        mStage = mTree.Add<CEventQueueFilter>();
    }

    // Code, x and y of the record for each event, in turn.
    struct Record {
        uint16_t code;
        double x;
        double y;
        bool operator==(const Record&) const = default;
    };
    // Only the newest event in the frame is translated. A translation that makes a record must
    // give a non-zero code, and one that makes none leaves the code at 0, so both come back as
    // plain values.
    Record Translate(TouchData& frame)
    {
        XtraTouchEventData record;
        const bool made = mStage->TranslateEvent(frame.allEvents().back(), record);
        EXPECT_EQ(made, record.code != 0);
        return {record.code, record.x, record.y};
    }

    // Addresses a packet to the touch-event key.
    static void Address(CEventPacket& packet, ECommand command)
    {
        // Addresses a packet to the touch-event key and makes that key current, which the stage
        // reads for the command.
        packet.SetCommand(command);
        packet.AddKey(EParameterIDTouchEvent);
        packet.SetCurrentKey(packet.ObjectKey(0));
    }

    StageTree mTree;
    Value<bool>* mOverride = nullptr;
    CEventQueueFilter* mStage = nullptr;
};

TEST_F(EventQueueTest, EventsBecomeRecordsAndAccumulateByTheTable)
{
    TouchData f;
    struct Case {
        const char* what;
        void (*add)(TouchData&);
        Record expected;
    };
    // Cursor y is negated: (2, 3) becomes (2, -3). After dragStart, moves come out as code 6 until
    // dragEnd. Two-finger pan x adds up: 10 + 8 = 18 makes a block of 15 and keeps 3, and 3 + 12 =
    // 15 makes another; y -16 becomes 16 and gives a block of 15. A three-finger pan clears the
    // totals, so the next 14 stays below 15.
    const std::vector<Case> cases = {
        {"tap 1", [](TouchData& d) { d.addEvent<tap>(1u); }, {1, 0, 0}},
        {"tap 2", [](TouchData& d) { d.addEvent<tap>(2u); }, {5, 0, 0}},
        {"tap 3", [](TouchData& d) { d.addEvent<tap>(3u); }, {15, 0, 0}},
        {"tap 4", [](TouchData& d) { d.addEvent<tap>(4u); }, {16, 0, 0}},
        {"cursor", [](TouchData& d) { d.addEvent<cursormove_publish>(SSpaceTime(2, 3, 0.01)); }, {2, 2, -3}},
        {"add finger left", [](TouchData& d) { d.addEvent<addFinger>(eAddedFingerLeftClick); }, {3, 0, 0}},
        {"add finger right", [](TouchData& d) { d.addEvent<addFinger>(eAddedFingerRightClick); }, {4, 0, 0}},
        {"drag start", [](TouchData& d) { d.addEvent<dragStart>(); }, {6, 0, 0}},
        {"cursor while dragging", [](TouchData& d) { d.addEvent<cursormove_publish>(SSpaceTime(1, 1, 0.01)); },
         {6, 1, -1}},
        {"drag end", [](TouchData& d) { d.addEvent<dragEnd>(); }, {7, 0, 0}},
        {"pan 10", [](TouchData& d) { d.addEvent<pan>(PanData(2, SSpaceTime(10, 0, 0.01))); }, {0, 0, 0}},
        {"pan 8 makes a block, 3 stays", [](TouchData& d) { d.addEvent<pan>(PanData(2, SSpaceTime(8, 0, 0.01))); },
         {8, 15, 0}},
        {"pan 12 with the 3", [](TouchData& d) { d.addEvent<pan>(PanData(2, SSpaceTime(12, -16, 0.01))); },
         {8, 15, 15}},
        {"pan 10 again", [](TouchData& d) { d.addEvent<pan>(PanData(2, SSpaceTime(10, 0, 0.01))); }, {0, 0, 0}},
        {"three-finger pan resets", [](TouchData& d) { d.addEvent<pan>(PanData(3, SSpaceTime(14, 0, 0.01))); },
         {0, 0, 0}},
        {"pan 14 after the reset", [](TouchData& d) { d.addEvent<pan>(PanData(2, SSpaceTime(14, 0, 0.01))); },
         {0, 0, 0}},
        {"zoom -16", [](TouchData& d) { d.addEvent<zoom>(-16.0); }, {9, 0, 0}},
        {"zoom +16 from -1", [](TouchData& d) { d.addEvent<zoom>(16.0); }, {10, 0, 0}},
        {"rotate 9", [](TouchData& d) { d.addEvent<rotate>(9.0); }, {0, 0, 0}},
        {"rotate -20", [](TouchData& d) { d.addEvent<rotate>(-20.0); }, {11, 0, 0}},
        {"rotate 21", [](TouchData& d) { d.addEvent<rotate>(21.0); }, {12, 0, 0}},
        {"swipe left", [](TouchData& d) { d.addEvent<swipe>(SwipeData(2, eSwipeLeft)); }, {14, 0, 0}},
        {"swipe up", [](TouchData& d) { d.addEvent<swipe>(SwipeData(2, eSwipeUp)); }, {13, 0, 0}},
        {"three-finger swipe", [](TouchData& d) { d.addEvent<swipe>(SwipeData(3, eSwipeLeft)); }, {0, 0, 0}},
        {"other events", [](TouchData& d) { d.addEvent<track>(TrackData(1, SDoublePoint(1, 1))); }, {0, 0, 0}},
    };
    // Events pile up in the same frame, but Translate looks only at the last one; the totals live
    // in the stage and carry from case to case.
    for (const Case& c : cases) {
        c.add(f);
        EXPECT_EQ(Translate(f), c.expected) << c.what;
    }
}

TEST_F(EventQueueTest, AStrangeTapIsReportedAndResetsTheAccumulators)
{
    orveltest::DiagCapture diag;
    TouchData f;
    // Zoom 14 is held back as a running total, with no record.
    f.addEvent<zoom>(14.0);
    Translate(f);
    // A five-finger tap makes no record and clears the totals.
    f.addEvent<tap>(5u);
    EXPECT_EQ(Translate(f), (Record{0, 0, 0}));
    EXPECT_TRUE(diag.HasAssertion("\"Strange number of fingers in tap structure\""));
    f.addEvent<zoom>(2.0); // 16 had the 14 stayed
    EXPECT_EQ(Translate(f), (Record{0, 0, 0}));
}

TEST_F(EventQueueTest, WhileOverriddenFramesEndHereAndRecordsPopByteForByte)
{
    TouchData plain;
    plain.addEvent<tap>(1u);
    // While the override is off, frames carry on down the pipeline and nothing is queued.
    EXPECT_TRUE(mStage->ProcessData(plain));
    EXPECT_EQ(mStage->QueuedRecords(), 0u);

    mOverride->SetVal(true);
    TouchData frame;
    // Two of these three events make records; the track event makes none.
    frame.addEvent<tap>(2u);
    frame.addEvent<cursormove_publish>(SSpaceTime(1.5, 2.5, 0.01));
    frame.addEvent<track>(TrackData(1, SDoublePoint(1, 1)));
    // While the override is on, false ends the frame at this stage.
    EXPECT_FALSE(mStage->ProcessData(frame));
    EXPECT_EQ(mStage->QueuedRecords(), 2u);

    CEventPacket first;
    Address(first, ECommandGet);
    // A Get pops the oldest record, the two-finger tap with code 5.
    mStage->PerformEventCommand(first);
    EXPECT_EQ(first.Status(), ORVSTATUS_SUCCESS);
    // Every record is 18 bytes.
    ASSERT_EQ(first.DataSize(), 18u);
    const uint8_t expectedTap[18] = {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(first.Buffer(), expectedTap, 18), 0);

    CEventPacket second;
    Address(second, ECommandGet);
    mStage->PerformEventCommand(second);
    ASSERT_EQ(second.DataSize(), 18u);
    // code 2, x 1.5, y -2.5, host byte order (little-endian doubles)
    const uint8_t expectedMove[18] = {2, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 0, 0, 0, 0, 0, 0, 0x04, 0xC0};
    EXPECT_EQ(std::memcmp(second.Buffer(), expectedMove, 18), 0);
    XtraTouchEventData read;
    // Reads a record back from the packet, undoing the packing.
    EXPECT_TRUE(CEventQueueFilter::RecordFromPacket(second, read));
    EXPECT_EQ(read.code, 2);
    EXPECT_DOUBLE_EQ(read.y, -2.5);

    CEventPacket empty;
    Address(empty, ECommandGet);
    mStage->PerformEventCommand(empty);
    // With the queue empty, a Get reports that no object was found.
    EXPECT_EQ(empty.Status(), ORVSTATUS_OBJECT_NOT_FOUND);
    CEventPacket set;
    Address(set, ECommandSet);
    mStage->PerformEventCommand(set);
    // Records can only be fetched; Set is not supported.
    EXPECT_EQ(set.Status(), ORVSTATUS_METHOD_NOT_IMPLEMENTED);

    // Turning the override off drops what nobody fetched.
    TouchData more;
    more.addEvent<tap>(1u);
    mStage->ProcessData(more);
    EXPECT_EQ(mStage->QueuedRecords(), 1u);
    // Setting the override off empties the queue at once, without any frame.
    mOverride->SetVal(false);
    EXPECT_EQ(mStage->QueuedRecords(), 0u);
}

TEST_F(EventQueueTest, AShortRecordIsRefused)
{
    CEventPacket packet;
    // 10 bytes is less than the 18 of a record.
    const uint8_t shortRecord[10] = {2};
    packet.PackData(sizeof(shortRecord), shortRecord);
    XtraTouchEventData record;
    record.code = 99;
    // A refused packet leaves the record as it was, with code 99 kept.
    EXPECT_FALSE(CEventQueueFilter::RecordFromPacket(packet, record));
    EXPECT_EQ(record.code, 99);
    // A packet with no data is refused as well.
    EXPECT_FALSE(CEventQueueFilter::RecordFromPacket(CEventPacket(), record));
}

TEST_F(EventQueueTest, AClientThatStopsFetchingLosesTheOldestRecords)
{
    mOverride->SetVal(true);
    TouchData frame;
    // One more move than the queue holds, with x running from 0; the frame is cleared each time so
    // that it carries only one event.
    for (size_t i = 0; i < CEventQueueFilter::kMaxQueuedRecords + 1; ++i) {
        frame.clear();
        frame.addEvent<cursormove_publish>(SSpaceTime(static_cast<double>(i), 0, 0.01));
        mStage->ProcessData(frame);
    }
    // The queue stops at its limit rather than growing.
    EXPECT_EQ(mStage->QueuedRecords(), CEventQueueFilter::kMaxQueuedRecords);
    CEventPacket packet;
    Address(packet, ECommandGet);
    mStage->PerformEventCommand(packet);
    XtraTouchEventData oldest;
    ASSERT_TRUE(CEventQueueFilter::RecordFromPacket(packet, oldest));
    // The move with x 0 was dropped, so the oldest left has x 1.
    EXPECT_DOUBLE_EQ(oldest.x, 1.0);
}

TEST_F(EventQueueTest, OtherKeysGoToTheContainer)
{
    CEventPacket packet;
    packet.SetCommand(ECommandGet);
    // A key other than the touch-event key.
    packet.AddKey(EParameterIDEnabled);
    packet.SetCurrentKey(packet.ObjectKey(0));
    mStage->PerformEventCommand(packet);
    // The stage passes it on to its container, which answers not implemented.
    EXPECT_EQ(packet.Status(), ORVSTATUS_METHOD_NOT_IMPLEMENTED);
}

// ---- cursor ballistics ---------------------------------------------------------------

TEST(CursorBallisticsFilter, TheBuiltInCurveAtItsTablePoints)
{
    // The default curve has 13 table points; two are checked, along with its value at 1.0.
    const CSpeedCurve curve = CCursorBallisticsFilter::DefaultCurve();
    ASSERT_EQ(curve.GetPointTable().size(), 13u);
    EXPECT_NEAR(curve.GetPointTable()[1].x, 3.604, 5e-4);
    EXPECT_NEAR(curve.GetPointTable()[1].y, 3.467, 5e-4);
    EXPECT_NEAR(curve.GetPointTable()[3].x, 8.430, 5e-4);
    EXPECT_NEAR(curve.GetPointTable()[3].y, 22.734, 5e-4);
    EXPECT_NEAR(curve.EvaluateAtValue(1.0), 0.962, 5e-4);
    EXPECT_NEAR(curve.EvaluateAtValue(curve.GetPointTable()[3].x), curve.GetPointTable()[3].y, 1e-9);
    // 40 is the curve's end point and gives exactly 150.
    EXPECT_DOUBLE_EQ(curve.EvaluateAtValue(40.0), 150.0);
    // Beyond the table: the last segment, from (32.386, 143.554), extended.
    const SDoublePoint a = curve.GetPointTable()[11];
    EXPECT_NEAR(a.x, 32.386, 5e-4);
    // Beyond 40 the last segment continues with slope (150 - 143.554) / (40 - 32.386), about
    // 0.847, so 50 gives about 158.47.
    EXPECT_NEAR(curve.EvaluateAtValue(50.0), 150.0 + 10.0 * (150.0 - a.y) / (40.0 - a.x), 1e-9);
}

TEST(CursorBallisticsFilter, MovesTakeTheCurvesSpeedInTheFingersDirection)
{
    StageTree tree;
    auto* stage = tree.Add<CCursorBallisticsFilter>();
    // 2.54 mm in 0.1 s is 1 inch per second: about 0.962 inch per second out.
    const SSpaceTime out = stage->ApplyBallisticsToSpaceTime(SSpaceTime(2.54, 0.0, 0.1));
    EXPECT_NEAR(out.movement.x, 2.54 * CCursorBallisticsFilter::DefaultCurve().EvaluateAtValue(1.0), 1e-9);
    EXPECT_NEAR(out.movement.x, 2.44, 5e-3);
    EXPECT_DOUBLE_EQ(out.movement.y, 0.0);
    EXPECT_DOUBLE_EQ(out.duration, 0.1);
    // A diagonal move of (3, -4).
    const SSpaceTime diagonal = stage->ApplyBallisticsToSpaceTime(SSpaceTime(3.0, -4.0, 0.05));
    // Both axes are scaled by the same factor, so the direction is kept: 3 / -4 = -0.75.
    EXPECT_NEAR(diagonal.movement.x / diagonal.movement.y, -0.75, 1e-12);

    // Nothing moved, or no time: unchanged.
    for (const SSpaceTime& still : {SSpaceTime(0, 0, 0.1), SSpaceTime(3, 4, 0.0)}) {
        // A move of zero length, or one with no duration, comes back unchanged.
        const SSpaceTime same = stage->ApplyBallisticsToSpaceTime(still);
        EXPECT_EQ(same.movement.x, still.movement.x);
        EXPECT_EQ(same.duration, still.duration);
    }

    // Only pointer moves are touched.
    TouchData frame;
    // Of the two moves added, only the cursor move is changed.
    frame.addEvent<cursormove_publish>(SSpaceTime(2.54, 0.0, 0.1));
    frame.addEvent<pan_publish>(SSpaceTime(2.54, 0.0, 0.1));
    EXPECT_TRUE(stage->ProcessData(frame));
    EXPECT_DOUBLE_EQ(frame.peekEvent<cursormove_publish>().movement.x, out.movement.x);
    EXPECT_DOUBLE_EQ(frame.peekEvent<pan_publish>().movement.x, 2.54);

    // The speed factor scales every output.
    CSpeedCurve fast = CCursorBallisticsFilter::DefaultCurve();
    // A throttle of 1.0 makes every output 1.75 times that of the default curve.
    fast.SetSpeedThrottle(1.0);
    stage->SetSpeedCurve(fast);
    EXPECT_NEAR(stage->ApplyBallisticsToSpaceTime(SSpaceTime(2.54, 0.0, 0.1)).movement.x, out.movement.x * 1.75, 1e-9);
}

TEST(CursorBallisticsFilter, TheDefaultsReplaceTheCurveButItIsNeverSaved)
{
    StageTree tree;
    auto* stage = tree.Add<CCursorBallisticsFilter>();
    // The control points and end point lie on y = x, so the curve is linear and gives 5 at 5.
    CSpeedCurve linear = CCursorBallisticsFilter::DefaultCurve();
    linear.SetStartControlPoint(SDoublePoint(10, 10));
    linear.SetEndControlPoint(SDoublePoint(20, 20));
    linear.SetEndPoint(SDoublePoint(40, 40));
    auto defaults = CSettingsMap::New();
    // The curve's own settings map goes under the stage's key.
    defaults->SetKeyAndObject("CursorBallisticsCurve", linear.ToSettings());
    stage->DefaultFromSettings(defaults);
    // The defaults have replaced the built-in curve.
    EXPECT_NEAR(stage->SpeedCurve().EvaluateAtValue(5.0), 5.0, 1e-9);
    // The curve from the defaults is not written out.
    EXPECT_EQ(stage->ToSettings(false)->ObjectCount(), 0u);
    // With no entry in the defaults, the curve keeps its value.
    stage->DefaultFromSettings(CSettingsMap::New());
    EXPECT_NEAR(stage->SpeedCurve().EvaluateAtValue(5.0), 5.0, 1e-9);
}

// ---- disabled gate ---------------------------------------------------------------

TEST(AbortWhenDeviceDisabledFilter, EndsEveryFrameWhileDisabled)
{
    StageTree tree;
    // Starts enabled, so the first frame passes.
    auto* enabled = tree.AddDeviceValue<bool>("Enabled", EParameterIDEnabled, true);
    auto* stage = tree.Add<CAbortWhenDeviceDisabledFilter>();
    TouchData frame = FrameOf({Contact(0, eDown, 1, 1)});
    EXPECT_TRUE(stage->ProcessData(frame));
    enabled->SetVal(false);
    // While disabled, the frame ends here.
    EXPECT_FALSE(stage->ProcessData(frame));
    TouchData empty;
    // This holds for an empty frame as well.
    EXPECT_FALSE(stage->ProcessData(empty));
    enabled->SetVal(true);
    // Re-enabling lets frames through again, with no rebuild needed.
    EXPECT_TRUE(stage->ProcessData(frame));
}

} // namespace
