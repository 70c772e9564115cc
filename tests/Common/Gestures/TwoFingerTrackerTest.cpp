// The two-finger tracker on a manual clock: starting, splitting into a
// rectangle, the crossing swap, timeouts and the jitter filter.

#include "Common/Gestures/TwoFingerTracker.h"

#include "Platform/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using F = CTwoFingerTracker;

// Each test gets its own manual clock and tracker. The clock is declared first, so it is built
// before the tracker and destroyed after it.
class TwoFingerTrackerTest : public ::testing::Test {
protected:
    // One report, 10 ms after the previous one.
    void Report(F::EFingerIndex finger, int x, int y, double gap = 0.01)
    {
        // The clock moves before the update, so each report is stamped gap seconds after the one
        // before. The timeout steps below pass 0.05 instead.
        mClock.AdvanceSeconds(gap);
        mTracker.UpdateFinger(SPoint(x, y), finger);
    }
    bool HasCorner(const SPoint& p) const
    {
        // True when p equals any corner. The tests use it to tell whether a report reached the
        // rectangle or was dropped.
        return std::ranges::find(mTracker.Rectangle(), p) != mTracker.Rectangle().end();
    }

    plat::ScopedManualClock mClock;
    CTwoFingerTracker mTracker;
};

} // namespace

TEST_F(TwoFingerTrackerTest, StartThenSplitIntoARectangle)
{
    Report(F::eFinger0, 100, 100);
    EXPECT_EQ(mTracker.Rectangle()[0], SPoint(0, 0)) << "a first report only primes";
    Report(F::eFinger0, 100, 100);
    // The second report at the same spot takes corner 0 and pulls all four corners onto finger 0.
    EXPECT_EQ(mTracker.CornerOf(F::eFinger0), 0);
    EXPECT_TRUE(std::ranges::all_of(mTracker.Rectangle(), [](const SPoint& p) { return p == SPoint(100, 100); }));

    Report(F::eFinger1, 300, 400);
    Report(F::eFinger1, 300, 400);
    // Corners run x first: 0 is (min x, min y), 1 is (max x, min y), 2 is (min x, max y) and 3 is
    // (max x, max y). Finger 0 holds corner 0 and finger 1 holds corner 3.
    const F::Rect spanned{SPoint(100, 100), SPoint(300, 100), SPoint(100, 400), SPoint(300, 400)};
    EXPECT_EQ(mTracker.Rectangle(), spanned);
    // GetFingers is indexed by finger, not by corner, and each tracking finger reports state 1
    // with its latest position.
    EXPECT_EQ(mTracker.GetFingers(), (F::Fingers{F::SFingerReport{1, 100, 100}, F::SFingerReport{1, 300, 400}}));
}

TEST(TwoFingerTracker, SplitAttachesEachFingerToItsOwnPoint)
{
    struct Case {
        int x, y; // finger 1 relative to finger 0 at (100, 100)
        int corner0, corner1;
    };
    // Worked case: finger 1 at (150, 50) has the larger x and the smaller y. It therefore takes
    // corner 1 (max x, min y), and finger 0 takes corner 2 (min x, max y).
    for (const Case& c : {Case{50, 50, 0, 3}, Case{50, -50, 2, 1}, Case{-50, 50, 1, 2}, Case{-50, -50, 3, 0}}) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        plat::ScopedManualClock clock;
        F tracker;
        // Two reports per finger, as in the fixture tests, before the corners are read.
        for (int k = 0; k < 2; ++k) {
            clock.AdvanceSeconds(0.01);
            tracker.UpdateFinger(SPoint(100, 100), F::eFinger0);
        }
        for (int k = 0; k < 2; ++k) {
            clock.AdvanceSeconds(0.01);
            tracker.UpdateFinger(SPoint(100 + c.x, 100 + c.y), F::eFinger1);
        }
        EXPECT_EQ(tracker.CornerOf(F::eFinger0), c.corner0);
        EXPECT_EQ(tracker.CornerOf(F::eFinger1), c.corner1);
        const F::Fingers fingers = tracker.GetFingers();
        EXPECT_EQ(fingers[1], (F::SFingerReport{1, 100 + c.x, 100 + c.y}));
    }
}

TEST_F(TwoFingerTrackerTest, FingerStartedSecondStillHoldsItsOwnPoint)
{
    // Finger 1 starts, finger 0 splits: each stays on its own position.
    Report(F::eFinger1, 300, 400);
    // Corners follow positions, not arrival order, so GetFingers still pairs each finger with its
    // own point.
    Report(F::eFinger1, 300, 400);
    Report(F::eFinger0, 100, 100);
    Report(F::eFinger0, 100, 100);
    EXPECT_EQ(mTracker.GetFingers(), (F::Fingers{F::SFingerReport{1, 100, 100}, F::SFingerReport{1, 300, 400}}));
}

TEST_F(TwoFingerTrackerTest, EqualDistancesGoToTheOwnCorner)
{
    Report(F::eFinger0, 100, 100);
    Report(F::eFinger0, 100, 100);
    Report(F::eFinger1, 300, 400);
    Report(F::eFinger1, 300, 400);
    // The point is 100 across and 150 down from every corner, which sums to the 250 of the
    // comment. On that tie finger 1 keeps corner 3, and corner 1 takes finger 1's x and finger 0's
    // y.
    Report(F::eFinger1, 200, 250); // 250 from every corner
    EXPECT_EQ(mTracker.Rectangle()[3], SPoint(200, 250));
    EXPECT_EQ(mTracker.Rectangle()[1], SPoint(200, 100));
}

TEST_F(TwoFingerTrackerTest, CrossingRowsSwapsCornersAndATimeoutFreesTheLock)
{
    Report(F::eFinger0, 100, 100);
    Report(F::eFinger0, 100, 100);
    Report(F::eFinger1, 300, 400);
    Report(F::eFinger1, 300, 400);
    // Towards each other 50 at a time: the height collapses, then opens.
    const int steps[][2] = {{1, 350}, {0, 150}, {1, 300}, {0, 200}, {1, 250}, {0, 250}, {1, 200}};
    for (const auto& s : steps) {
        // x stays fixed per finger, 100 for finger 0 and 300 for finger 1, so only the rows move.
        Report(static_cast<F::EFingerIndex>(s[0]), s[0] == 0 ? 100 : 300, s[1]);
    }
    EXPECT_EQ(mTracker.CornerOf(F::eFinger0), 0) << "not yet opened again";
    // At 300 the fingers are 100 apart in the reverse order, and the corners swap rows.
    Report(F::eFinger0, 100, 300);
    EXPECT_EQ(mTracker.CornerOf(F::eFinger0), 2);
    EXPECT_EQ(mTracker.CornerOf(F::eFinger1), 1);
    EXPECT_TRUE(mTracker.HorizontalLock());
    EXPECT_EQ(mTracker.GetFingers(), (F::Fingers{F::SFingerReport{1, 100, 300}, F::SFingerReport{1, 300, 200}}));

    // Finger 1 falls silent with the lock on: the report that notices is
    // dropped, finger 1 is reset, and finger 0's reports flow again.
    Report(F::eFinger0, 100, 310, 0.05);
    Report(F::eFinger0, 100, 320, 0.05);
    EXPECT_FALSE(HasCorner(SPoint(100, 320)));
    EXPECT_FALSE(mTracker.IsValid(F::eFinger1));
    EXPECT_FALSE(mTracker.HorizontalLock());
    Report(F::eFinger0, 100, 330);
    EXPECT_TRUE(HasCorner(SPoint(100, 330)));

    // Released from its corner, the rectangle collapses onto finger 0.
    const F::Fingers fingers = mTracker.GetFingers();
    // The reset finger reports state 2 and holds no corner.
    EXPECT_EQ(fingers[1].state, 2);
    EXPECT_EQ(mTracker.CornerOf(F::eFinger1), F::kNoVertex);
    EXPECT_TRUE(std::ranges::all_of(mTracker.Rectangle(), [](const SPoint& p) { return p == SPoint(100, 330); }));
}

TEST_F(TwoFingerTrackerTest, AveragePositionOverTheHistory)
{
    Report(F::eFinger0, 100, 100);
    Report(F::eFinger0, 100, 100);
    EXPECT_EQ(mTracker.GetAveragePos(0), SPoint(100, 100));
    // Four reports were made, yet the expectation averages only the latest three: 331 / 3 =
    // 110.33, truncated to 110.
    Report(F::eFinger0, 110, 100);
    Report(F::eFinger0, 121, 100);
    EXPECT_EQ(mTracker.GetAveragePos(0), SPoint(110, 100)) << "(121 + 110 + 100) / 3, truncated";
    // An index of kNoVertex gives the origin rather than a position.
    EXPECT_EQ(mTracker.GetAveragePos(F::kNoVertex), SPoint(0, 0));
}

TEST(TwoFingerTracker, JitterFilterHoldsFollowsOrJumps)
{
    struct Case {
        unsigned next, old, expected;
    };
    // Worked bands: a difference of 50 keeps the old 1000. A difference of 100 either way moves
    // the result 36 toward the new value, giving 1036 or 964. A difference of 200 jumps straight
    // to 1200.
    const Case cases[] = {
        {1050, 1000, 1000}, {1100, 1000, 1036}, {1200, 1000, 1200}, {900, 1000, 964},
        {0, 4000000000u, 0}, // a difference beyond 32 bits does not wrap
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CTwoFingerTracker::JitterFilter(c.next, c.old), c.expected) << c.next << " over " << c.old;
    }
}
