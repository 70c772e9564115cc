/*
 * Tests CJitterFilter, which averages each finger's raw position over a configured depth of
 * frames. It holds the output still for small changes of that average and otherwise lets it trail
 * the average by a step. Lifts and other flush triggers restart the averages. The centre of
 * gravity and the frame duration are smoothed only while the finger count stays the same, and the
 * depth can be set from defaults but is never saved. Each test feeds frames to one stage in order,
 * so results depend on the frames before.
 */
#include "Common/Filters/JitterFilter.h"
#include "Common/Settings/SettingsMap.h"
#include "tests/Common/Filters/StageTree.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

namespace {

using namespace stagetest;

class JitterFilterTest : public ::testing::Test {
protected:
    // Depth and step go straight to the constructor; the tree creates the stage and gives back a
    // pointer to it.
    CJitterFilter* Make(unsigned short depth, unsigned int step) { return mTree.Add<CJitterFilter>(depth, step); }

    // The filtered position of the one finger after a frame at raw (x, y).
    SPoint Step(CJitterFilter& stage, uint32_t state, int x, int y)
    {
        // A one-finger frame that must pass through the stage; its filtered position is returned.
        TouchData frame = FrameOf({Contact(0, state, x, y)});
        EXPECT_TRUE(stage.ProcessData(frame));
        return frame.finger(0).Position();
    }

    StageTree mTree;
};

TEST_F(JitterFilterTest, AveragesTheRawPositionThenHoldsSmallChanges)
{
    // Depth 2 averages the last two raw positions; step 2 sets how far a small change may go
    // before the output follows.
    CJitterFilter& stage = *Make(2, 2);
    const uint32_t held = eDown | eHover;
    // The first frame after a flush is never held (nothing to hold it at).
    EXPECT_EQ(Step(stage, eDown, 100, 100), SPoint(100, 100));
    // Averages 101: one count from the last average 100, held there.
    EXPECT_EQ(Step(stage, held, 102, 102), SPoint(100, 100));
    // Averages 106 from 101: followed at a distance of 2.
    EXPECT_EQ(Step(stage, held, 110, 110), SPoint(104, 104));
    // Lifting flushes: the next touch starts afresh, far away, unheld.
    Step(stage, eUp, 110, 110);
    // After the lift the new touch at (500, 20) comes out unchanged, neither averaged with 110 nor
    // held.
    EXPECT_EQ(Step(stage, eDown, 500, 20), SPoint(500, 20));
}

TEST_F(JitterFilterTest, TheRawPositionIsTheInputNotAnEarlierStagesOutput)
{
    // Step 0 turns holding off, so the output is the plain average.
    CJitterFilter& stage = *Make(2, 0);
    TouchData frame = FrameOf({Contact(0, eDown, 10, 10)});
    stage.ProcessData(frame);
    frame = FrameOf({Contact(0, eDown | eHover, 30, 30)});
    // The filtered position is moved, while the raw data still says 30.
    frame.finger(0).SetPosition(999, 999); // an earlier stage moved it
    stage.ProcessData(frame);
    // (10 + 30) / 2 = 20, built from raw positions; had the 999 been used, the result would be far
    // from 20.
    EXPECT_EQ(frame.finger(0).Position(), SPoint(20, 20));
}

TEST_F(JitterFilterTest, DepthZeroWithAStepNeitherAveragesNorHolds)
{
    // Depth 0 with step 2 passes the 1-count change of the next frame straight through.
    CJitterFilter& stage = *Make(0, 2);
    EXPECT_EQ(Step(stage, eDown, 100, 100), SPoint(100, 100));
    EXPECT_EQ(Step(stage, eDown | eHover, 101, 100), SPoint(101, 100));
}

TEST_F(JitterFilterTest, FlushTriggers)
{
    // Raw 10, then raw 30 in a frame that may flush, then raw 50: the
    // positions of the last two frames.
    struct Case {
        // Label printed with any failing case.
        const char* what;
        // Alters the second frame before it is processed; a function pointer fits because the
        // lambdas capture nothing.
        void (*prepare)(TouchData&);
        SPoint second;
        SPoint third;
    };
    // With depth 2 and no holding: no flush gives (10+30)/2 = 20, then (30+50)/2 = 40. A re-cache
    // flushes before the frame is fed, so 30 stands alone, then 40. A lift or a rejection forcing
    // the finger up flushes after the frame, giving 30, then 50 alone.
    const Case cases[] = {
        {"nothing flushes", [](TouchData&) {}, SPoint(20, 20), SPoint(40, 40)},
        {"re-cached positions flush, then the frame is fed",
         [](TouchData& f) { f.addEvent<TouchEvents::updateCachedPositions>(); }, SPoint(30, 30), SPoint(40, 40)},
        {"lifted", [](TouchData& f) { f.finger(0).SetState(eUp); }, SPoint(30, 30), SPoint(50, 50)},
        {"forced off by rejection",
         [](TouchData& f) {
             f.finger(0).SetState(eNone);
             f.finger(0).SetForcedState(eUp);
         },
         SPoint(30, 30), SPoint(50, 50)},
    };
    // Each case gets a fresh tree and stage, so no averages carry over from the case before.
    for (const Case& c : cases) {
        StageTree tree;
        // Depth 2 and step 0, so the positions show averaging alone.
        CJitterFilter& stage = *tree.Add<CJitterFilter>(uint16_t{2}, 0u);
        TouchData first = FrameOf({Contact(0, eDown, 10, 10)});
        stage.ProcessData(first);
        TouchData second = FrameOf({Contact(0, eDown | eHover, 30, 30)});
        c.prepare(second);
        stage.ProcessData(second);
        TouchData third = FrameOf({Contact(0, eDown | eHover, 50, 50)});
        stage.ProcessData(third);
        EXPECT_EQ(second.finger(0).Position(), c.second) << c.what;
        EXPECT_EQ(third.finger(0).Position(), c.third) << c.what;
    }
}

TEST_F(JitterFilterTest, TheCentreAndDurationAreSmoothedOnlyWhileTheFingerCountHolds)
{
    CJitterFilter& stage = *Make(2, 0);
    // Every finger and the centre sit at (x, x); the centre has no finger ID, and the duration is
    // set as the raw duration.
    auto frameWithCentre = [](int x, double duration, int fingers) {
        TouchData frame;
        for (int i = 0; i < fingers; ++i) {
            frame.addFinger(Contact(static_cast<uint32_t>(i), eDown | eHover, x, x));
        }
        // The centre contact has no finger ID.
        Finger centre = Contact(Finger::kNoID, eDown | eHover, x, x);
        frame.AddConfidentCenterOfGravity(centre);
        frame.setRawDuration(duration);
        return frame;
    };
    // The count goes from 0 to 2 here.
    TouchData first = frameWithCentre(100, 0.010, 2); // the count changed from 0: left alone
    stage.ProcessData(first);
    EXPECT_EQ(first.ConfidentCenterOfGravity().Position(), SPoint(100, 100));
    EXPECT_DOUBLE_EQ(first.duration(), 0.010);
    TouchData second = frameWithCentre(200, 0.020, 2);
    stage.ProcessData(second);
    EXPECT_EQ(second.ConfidentCenterOfGravity().Position(), SPoint(200, 200)); // one sample after the flush
    TouchData third = frameWithCentre(300, 0.030, 2);
    stage.ProcessData(third);
    // (200 + 300) / 2 = 250: the first frame was not fed into the average.
    EXPECT_EQ(third.ConfidentCenterOfGravity().Position(), SPoint(250, 250));
    EXPECT_DOUBLE_EQ(third.duration(), 0.025); // microseconds averaged
    EXPECT_DOUBLE_EQ(third.rawDuration(), 0.030);
    // The count drops from 2 to 1, so both the centre and the duration come out unsmoothed.
    TouchData fewer = frameWithCentre(300, 0.030, 1);
    stage.ProcessData(fewer);
    EXPECT_EQ(fewer.ConfidentCenterOfGravity().Position(), SPoint(300, 300));
    EXPECT_DOUBLE_EQ(fewer.duration(), 0.030);
}

TEST_F(JitterFilterTest, ACentreLeftUnliftedWithoutFingersIsReported)
{
    orveltest::DiagCapture diag;
    CJitterFilter& stage = *Make(2, 0);
    TouchData frame;
    // A centre still down with no fingers in the frame.
    frame.AddConfidentCenterOfGravity(Contact(Finger::kNoID, eDown, 5, 5));
    EXPECT_TRUE(stage.ProcessData(frame));
    // The frame still passes, and this is the only assertion raised.
    EXPECT_TRUE(diag.AssertionsAre({"(data_IO.ConfidentCenterOfGravity().IsState(eUp)) || "
                                    "(data_IO.ConfidentCenterOfGravity().HasNoState())"}));
}

TEST_F(JitterFilterTest, TheDefaultsSetTheDepthButItIsNeverSaved)
{
    // Depth 4 to start with, so that the change to 2 shows.
    CJitterFilter& stage = *Make(4, 2);
    auto defaults = CSettingsMap::New();
    defaults->SetKeyAndString("JitterFilterDepth", "2");
    stage.DefaultFromSettings(defaults);
    EXPECT_EQ(stage.FilterDepth(), 2);
    // With the key absent, the depth keeps its value.
    stage.DefaultFromSettings(CSettingsMap::New()); // absent: kept
    EXPECT_EQ(stage.FilterDepth(), 2);
    // Nothing is written out, even after the depth came from defaults.
    EXPECT_EQ(stage.ToSettings(false)->ObjectCount(), 0u);
    // A depth change re-initialises existing averages.
    Step(stage, eDown, 10, 10);
    // A single sample at 10 exists when the depth changes.
    stage.SetFilterDepth(3);
    // Had that sample been kept, the result would be (10 + 40) / 2 = 25; it is 40, unheld despite
    // step 2.
    EXPECT_EQ(Step(stage, eDown | eHover, 40, 40), SPoint(40, 40));
}

} // namespace
