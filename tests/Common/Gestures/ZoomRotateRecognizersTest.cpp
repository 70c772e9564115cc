// Zoom and rotation as scripts: the hysteresis spent unreported, the data
// points needed, the turn across 0 degrees and fingers too close to measure.

#include "tests/Common/Gestures/FrameScript.h"

#include "Common/Gestures/GestureCoordinator.h"
#include "Common/Gestures/PanRecognizerSM.h"
#include "Common/Gestures/ZoomRotateRecognizers.h"

#include <gtest/gtest.h>

using namespace gesturetest;

namespace {

using Events = std::vector<std::string>;

// Make must run once per test before any Play. It stores the device values, adds the recognizers
// and only then calls Init.
class ZoomRotateTest : public ::testing::Test {
protected:
    void Make(double hysteresis, uint32_t dataPoints, double minRotateDistance, bool withPan = false)
    {
        mRig.AddDeviceValue<double>("ZoomHysteresis", hysteresis);
        // One hysteresis value serves both zoom and rotation, so each test sets the two thresholds
        // together.
        mRig.AddDeviceValue<double>("RotationHysteresisAngle", hysteresis);
        mRig.AddDeviceValue<uint32_t>("MinGestureDataPoints", dataPoints);
        mRig.AddDeviceValue<double>("MinFingerDistanceForRotation", minRotateDistance);
        mZoom = mRig.Add<ZoomRecognizerSM>(mCoordinator);
        mRotate = mRig.Add<RotateRecognizerSM>(mCoordinator);
        if (withPan) {
            mPan = mRig.Add<PanRecognizerSM>(2u, mCoordinator);
            mPan->EnableFeature(PanRecognizerSM::pan, true);
        }
        mRig.Init();
    }
    // Run plays the script and returns the recorded frames. Events flattens their events into
    // strings such as zoom(-3).
    Events Play(const CFrameScript& script) { return CGestureRig::Events(mRig.Run(script)); }
    // Spreads by 3 mm in each of n frames.
    Events Spread(int n)
    {
        CFrameScript script;
        for (int k = 0; k < n; ++k) {
            // Each finger moves 1.5 outward on x, so their gap grows 3 mm per frame, and a spread
            // reports negative zoom.
            script.MoveBy("a", -1.5, 0).MoveBy("b", 1.5, 0).Tick();
        }
        return Play(script);
    }
    std::vector<double> Rotations(const std::vector<SRecordedFrame>& frames) const
    {
        std::vector<double> amounts;
        for (const SRecordedFrame& frame : frames) {
            for (const auto& event : frame.events) {
                if (event.first == TouchEvents::rotate) {
                    amounts.push_back(std::get<double>(event.second));
                }
            }
        }
        return amounts;
    }

    CGestureRig mRig;
    // The coordinator records which recognizer owns the touch, and IsOwnedBy(nullptr) checks that
    // none does.
    std::shared_ptr<CGestureCoordinator> mCoordinator = std::make_shared<CGestureCoordinator>();
    ZoomRecognizerSM* mZoom = nullptr;
    RotateRecognizerSM* mRotate = nullptr;
    PanRecognizerSM* mPan = nullptr;
};

} // namespace

TEST_F(ZoomRotateTest, ZoomReportsOnlyTheFrameThatCrossesTheHysteresis)
{
    Make(10.0, 1, 30.0);
    Play(CFrameScript().Land("a", 800, 750).Land("b", 1200, 750).Tick());
    EXPECT_TRUE(Spread(3).empty()) << "9 mm: below the hysteresis";
    EXPECT_EQ(Spread(1), Events{"zoom(-3)"}) << "12 mm: owned, the 9 before unreported";
    EXPECT_EQ(Spread(1), Events{"zoom(-3)"});
    EXPECT_EQ(Play(CFrameScript().MoveBy("a", 1.0, 0).MoveBy("b", -1.0, 0).Tick()), Events{"zoom(2)"})
        << "pinching is positive";
    // Lifting one finger ends the zoom without an event and frees the coordinator.
    EXPECT_TRUE(Play(CFrameScript().Lift("b").Tick()).empty());
    EXPECT_TRUE(mCoordinator->IsOwnedBy(nullptr));
}

// Exactly two fingers zoom: a third ends the gesture, and the two left
// after it lifts start a new one.
TEST_F(ZoomRotateTest, AThirdFingerEndsTheZoom)
{
    Make(2.0, 1, 30.0);
    Play(CFrameScript().Land("a", 800, 750).Land("b", 1200, 750).Tick());
    EXPECT_EQ(Spread(1), Events{"zoom(-3)"});
    ASSERT_TRUE(mCoordinator->IsOwnedBy(mZoom));
    // The third finger ends ownership without reporting anything.
    EXPECT_TRUE(Play(CFrameScript().Land("c", 1000, 400).Tick()).empty());
    EXPECT_TRUE(mCoordinator->IsOwnedBy(nullptr));
    CFrameScript three;
    three.MoveBy("a", -1.5, 0).MoveBy("b", 1.5, 0).Tick();
    EXPECT_TRUE(Play(three).empty()) << "three fingers do not zoom";
    // With c lifted, a and b are two fingers again. The 3 mm spread passes the 2 mm hysteresis in
    // a single frame.
    Play(CFrameScript().Lift("c").Tick());
    EXPECT_EQ(Spread(1), Events{"zoom(-3)"});
}

TEST_F(ZoomRotateTest, TwoDataPointsNeededBeforeOwning)
{
    Make(2.0, 2, 5.0);
    Play(CFrameScript().Land("a", 800, 750).Land("b", 1200, 750).Tick());
    // The first frame's 3 mm already passes the 2 mm hysteresis but is only one data point, so it
    // stays silent. The second frame owns and reports just its own 3 mm.
    EXPECT_TRUE(Spread(1).empty());
    EXPECT_EQ(Spread(1), Events{"zoom(-3)"});
}

TEST_F(ZoomRotateTest, RotationAcrossZeroDegreesAndTooCloseFingers)
{
    Make(5.0, 1, 5.0);
    // The line from a to b at about -10 degrees (y up), then 0, then +10.
    Play(CFrameScript().Land("a", 1000, 750).Land("b", 1400, 820).Tick());
    // b moves from 70 below a's row to level with it, then to 70 above. atan(70 / 400) is about
    // 9.93 degrees per step, so the two turns sum to 19.85.
    const std::vector<double> turns = Rotations(mRig.Run(
        CFrameScript().Move("b", 1400, 750).Tick().Move("b", 1400, 680).Tick()));
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_NEAR(turns[0] + turns[1], 19.85, 0.01) << "350 to 10 degrees is a turn of +20";
    EXPECT_TRUE(mCoordinator->IsOwnedBy(mRotate));
    // Lifting both fingers frees the coordinator for the next pair.
    Play(CFrameScript().Lift("a").Lift("b").Tick());
    EXPECT_TRUE(mCoordinator->IsOwnedBy(nullptr));

    // 4 mm apart, under the 5 mm minimum: nothing is measured.
    Play(CFrameScript().Land("c", 1000, 750).Land("d", 1040, 750).Tick());
    // d's moves would turn the line, but the pair stays under the minimum distance, so no rotate
    // event is recorded.
    EXPECT_TRUE(Rotations(mRig.Run(CFrameScript().Move("d", 1039, 740).Tick().Move("d", 1036, 730).Tick())).empty());
}

TEST_F(ZoomRotateTest, APanSwitchedOffMidTouchFreesTheFingersForAZoom)
{
    Make(2.0, 1, 30.0, true);
    Play(CFrameScript().Land("a", 800, 750).Land("b", 1200, 750).Tick());
    CFrameScript up;
    // Both fingers move 0.5 the same way each frame, a parallel drag that the pan claims.
    for (int k = 0; k < 3; ++k) {
        up.MoveBy("a", 0, 0.5).MoveBy("b", 0, 0.5).Tick();
    }
    // Only the last event is checked. The pan reports the y movement with its sign flipped, -0.5
    // for a move of +0.5.
    EXPECT_EQ(Play(up).back(), "pan(2: 0, -0.5)");
    ASSERT_TRUE(mCoordinator->IsOwnedBy(mPan));

    mPan->EnableFeature(PanRecognizerSM::pan, false);
    // Switched off, the pan lets go on the next frame without reporting, and no recognizer owns
    // the touch.
    EXPECT_TRUE(Play(CFrameScript().MoveBy("a", 0, 0.5).MoveBy("b", 0, 0.5).Tick()).empty());
    EXPECT_TRUE(mCoordinator->IsOwnedBy(nullptr));
    EXPECT_EQ(Spread(1), Events{"zoom(-3)"}) << "the same touch now zooms";
}
