// All recognisers over one coordinator, in pipeline order: which of them
// wins when several could, and that the others then stay silent for the
// rest of the gesture.

#include "tests/Common/Gestures/MiniPipeline.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace gesturetest;

namespace {

using Events = std::vector<std::string>;

class MiniPipelineTest : public ::testing::Test {
protected:
    // What the recognisers appended, tracking left out.
    Events Play(const CFrameScript& script)
    {
        Events kept;
        for (const std::string& event : CGestureRig::Events(mRig.Run(script))) {
            if (event.rfind("track", 0) != 0) {
                kept.push_back(event);
            }
        }
        return kept;
    }
    // n fingers in a column 10 mm apart at x, moved together by (dx, dy) mm
    // in each of the frames.
    CFrameScript& MoveAll(CFrameScript& script, unsigned n, double dx, double dy, int frames)
    {
        for (int k = 0; k < frames; ++k) {
            for (unsigned i = 0; i < n; ++i) {
                script.MoveBy(Name(i), dx, dy);
            }
            script.Tick();
        }
        return script;
    }
    CFrameScript& LandColumn(CFrameScript& script, unsigned n, int x)
    {
        for (unsigned i = 0; i < n; ++i) {
            script.Land(Name(i), x, 500 + static_cast<int>(i) * 100);
        }
        return script.Tick();
    }
    static std::string Name(unsigned i) { return std::string(1, static_cast<char>('a' + i)); }

    CGestureRig mRig;
    SMiniPipeline mStages{mRig};
};

} // namespace

TEST_F(MiniPipelineTest, ZoomRunsBeforeRotateAndPan)
{
    Play(CFrameScript().Land("a", 800, 750).Land("b", 1200, 750).Tick());
    // b alone moves out and turns: the distance and the angle both pass
    // their 5 mm and 5 degree hysteresis in the second frame.
    CFrameScript spread;
    spread.MoveBy("b", 3, -3).Tick().MoveBy("b", 3, -3).Tick();
    const Events crossing = Play(spread);
    ASSERT_EQ(crossing.size(), 1u);
    EXPECT_EQ(crossing[0].rfind("zoom(", 0), 0u) << crossing[0];
    EXPECT_TRUE(mStages.coordinator->IsOwnedBy(mStages.zoom));

    // Moving together now would be a pan; the gesture stays the zoom's.
    CFrameScript together;
    EXPECT_TRUE(Play(MoveAll(together, 2, 0, 1, 10)).empty());
    EXPECT_TRUE(Play(CFrameScript().Lift("a").Lift("b").Tick()).empty()) << "no pan to end";
    EXPECT_TRUE(mStages.coordinator->IsOwnedBy(nullptr));
}

TEST_F(MiniPipelineTest, AThreeFingerPanKeepsTheSwipeSilent)
{
    CFrameScript touch;
    LandColumn(touch, 3, 800);
    const Events panned = Play(MoveAll(touch, 3, 1, 0, 15));
    ASSERT_FALSE(panned.empty());
    EXPECT_EQ(panned.back(), "pan(3: 1, 0)");
    EXPECT_EQ(std::count(panned.begin(), panned.end(), "swipe(3: 2)"), 0);
    EXPECT_TRUE(mStages.coordinator->IsOwnedBy(mStages.pan3));
    EXPECT_EQ(Play(CFrameScript().Lift("a").Lift("b").Lift("c").Tick()), Events{"swipePanEnd(3)"});

    // With the three-finger pan switched off the same movement swipes.
    mStages.pan3->EnableFeature(PanRecognizerSM::pan, false);
    CFrameScript again;
    LandColumn(again, 3, 800);
    EXPECT_EQ(Play(MoveAll(again, 3, 1, 0, 15)), Events{"swipe(3: 2)"});
    EXPECT_TRUE(mStages.coordinator->IsOwnedBy(mStages.swipe3));
}

TEST_F(MiniPipelineTest, FourFingersSwipeDownThenPan)
{
    CFrameScript touch;
    LandColumn(touch, 4, 1000);
    EXPECT_EQ(Play(MoveAll(touch, 4, 0, 1, 6)), Events{"swipe(4: 8)"});
    EXPECT_TRUE(mStages.coordinator->IsOwnedBy(mStages.vertical4));
    CFrameScript pan;
    pan.Wait(0.2);
    EXPECT_EQ(Play(MoveAll(pan, 4, 0, 1, 2)), (Events{"pan(4: 0, -1)", "pan(4: 0, -1)"}));
    CFrameScript sideways;
    EXPECT_TRUE(Play(MoveAll(sideways, 4, 1, 0, 12)).empty()) << "no four-finger swipe left or right";
    EXPECT_EQ(Play(CFrameScript().Lift("d").Tick()), Events{"swipePanEnd(4)"});
    EXPECT_TRUE(mStages.coordinator->IsOwnedBy(nullptr));
}
