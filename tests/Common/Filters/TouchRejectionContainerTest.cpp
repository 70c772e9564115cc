/*
 * Drives the touch rejection engine frame by frame and checks the verdicts of its size, pen-region
 * and palm-region judges. It also checks the confidence, lite confidence and forced state the
 * engine writes back into each contact of the frame. Frames come from a clock with times in
 * milliseconds. Every engine gets 10 counts per millimetre and 18 x 21 mm finger limits through
 * Classify before its first frame. Cases that need a clean history build their own engine, while
 * the fixture's engine carries contact state from one Run to the next.
 */
#include "Common/Filters/TouchRejectionContainer.h"

#include "tests/Common/Filters/RejectionFixture.h"
#include "Common/Foundation/OrvNotice.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using rejectiontest::Clock;
using rejectiontest::ContactMM;
using rejectiontest::OwnSensor;

void Classify(CTouchRejectionContainer& engine_IO)
{
    engine_IO.SetFingerCountsPerMM(10);
    // false makes the engine use the 18 x 21 just given; the settings test shows true picking the
    // default extents instead.
    engine_IO.SetFingerExtentsMM(18, 21, false);
    // Runs after both setters so the contact group takes the counts and extents just set.
    engine_IO.SyncTouchContactGroupToFingerExtents();
}

// A first-group sensor at 10 counts per mm with 18 x 21 mm fingers, as the
// stage classifies it.
class Engine : public ::testing::Test {
protected:
    Engine()
    {
        engine.Init();
        Classify(engine);
    }

    TouchData Run(double atMsecs_I, std::initializer_list<Finger> contacts_I)
    {
        // The frame is returned after Reject so tests can read the confidence and forced state the
        // engine wrote into its contacts.
        TouchData frame = clock.Frame(atMsecs_I, contacts_I);
        engine.Reject(frame);
        return frame;
    }

    // Members are built in declaration order, so the timer seam and the sensor exist before the
    // engine, which keeps a pointer to sensor.
    rejectiontest::HandTimerSeam timers;
    rejectiontest::SensorSource sensor;
    CTouchRejectionContainer engine{&sensor};
    Clock clock;
};

TEST_F(Engine, SizeVerdictsFollowTheTruncatedLimits)
{
    struct Case {
        const char* what;
        double w, h;
        double ageMsecs;
        int tiltX; // -1: tilt handling off
        ETIDStatus verdict;
    };
    // Worked limits: 18 x 21 mm as given; 1.5 x 21 = 31.5, kept as 31; flat tilt gives 18 x 1.2 =
    // 21.6 and 21 x 1.2 = 25.2, kept as 21 and 25. A contact wider than tall has its width checked
    // against 21. 18.9 x 21.9 is accepted against 18 x 21, so the fraction does not count, and age
    // crosses 100 ms between the 99 and 101 ms cases.
    const std::vector<Case> cases = {
        {"just under after truncation", 18.9, 21.9, 0, -1, ETIDStatusAccept},
        {"too tall when young", 10, 22, 99, -1, ETIDStatusReject},
        {"old contacts get 1.5 times", 10, 22, 101, -1, ETIDStatusAccept},
        {"old limit still truncated", 10, 32, 101, -1, ETIDStatusReject},
        {"wide contact swaps the limits", 20, 10, 0, -1, ETIDStatusAccept},
        {"wide contact over the height limit", 22, 10, 0, -1, ETIDStatusReject},
        {"flat tilt widens by 1.2, floored", 21, 25, 0, 30, ETIDStatusAccept},
        {"flat tilt floor holds", 22, 25, 0, 30, ETIDStatusReject},
        {"steep tilt keeps the plain limits", 21, 25, 0, 60, ETIDStatusReject},
        {"no size is always a finger", 0, 0, 0, -1, ETIDStatusAccept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh engine per case keeps one case's contact history and tilt settings out of the
        // next.
        rejectiontest::SensorSource source;
        CTouchRejectionContainer judge(&source);
        Classify(judge);
        if (c.tiltX >= 0) {
            judge.SetTabletTiltAngles(SDeviceOrientation(c.tiltX, 0, 0));
            judge.SetUseTabletTiltAngles(true);
        }
        // A finger-sized touch that grows.
        TouchData early = clock.Frame(0, {ContactMM(1, 50, 50)});
        judge.Reject(early);
        // Only this second frame carries the case's size, at the case's age since contact 1
        // appeared at 0 ms.
        TouchData later = clock.Frame(c.ageMsecs, {ContactMM(1, 50, 50, c.w, c.h)});
        judge.Reject(later);
        EXPECT_EQ(judge.GetStatusByFunctor(1, EFUNC_SIZEONLY), c.verdict);
    }
}

TEST_F(Engine, TwoContactsCloseTogetherGetTheLargerLimits)
{
    struct Case {
        double apartMM, size;
        ETIDStatus verdict;
    };
    // 1.5 times 18 x 21 is 27 x 31.5.
    for (const Case& c : {Case{31, 40, ETIDStatusAccept}, Case{29, 25, ETIDStatusAccept},
                          Case{29, 28, ETIDStatusReject}}) {
        // The sum only labels the case: 71, 54 and 57 are distinct.
        SCOPED_TRACE(c.apartMM + c.size);
        rejectiontest::SensorSource source;
        CTouchRejectionContainer judge(&source);
        Classify(judge);
        TouchData frame = clock.Frame(0, {ContactMM(1, 50, 50, c.size, c.size),
                                          ContactMM(2, 50 + c.apartMM, 50, c.size, c.size)});
        judge.Reject(frame);
        EXPECT_EQ(judge.GetStatusByFunctor(1, EFUNC_SIZEONLY), c.verdict);
        EXPECT_EQ(judge.GetStatusByFunctor(2, EFUNC_SIZEONLY), c.verdict);
    }
}

TEST_F(Engine, ARejectionLastsUntilTheContactLifts)
{
    // Too tall while young: rejected; from 100 ms the size judge accepts it,
    // but the contact stays rejected until it goes.
    TouchData frame = Run(0, {ContactMM(1, 50, 50, 10, 22)});
    EXPECT_FALSE(frame.finger(0).Confidence());
    EXPECT_FALSE(frame.finger(0).ConfidenceLite());
    frame = Run(150, {ContactMM(1, 50, 50, 10, 22)}); // old enough for these limits
    EXPECT_EQ(engine.GetStatusByFunctor(1, EFUNC_MAXID), ETIDStatusReject);
    EXPECT_FALSE(frame.finger(0).Confidence());

    // The up frame ends contact 1, so the next frame's contact 1, at plain finger size, is judged
    // afresh and is confident again.
    Run(160, {ContactMM(1, 50, 50, 10, 22, eUp)});
    frame = Run(170, {ContactMM(1, 50, 50)});
    EXPECT_TRUE(frame.finger(0).Confidence());
    EXPECT_TRUE(frame.finger(0).ConfidenceLite());
}

TEST_F(Engine, PenRegionOfARightHand)
{
    struct Case {
        double x, y;
        ETIDStatus verdict;
    };
    // Pen at (100, 100), offset 25: the region starts at x = 75.
    const std::vector<Case> cases = {
        {90, 95, ETIDStatusReject},  {60, 100, ETIDStatusAccept}, {60, 40, ETIDStatusReject},
        {60, -10, ETIDStatusAccept}, {80, -10, ETIDStatusAccept},
    };
    for (const Case& c : cases) {
        // x * 1000 + y gives each case a distinct label, for example 90095 for (90, 95).
        SCOPED_TRACE(c.x * 1000 + c.y);
        rejectiontest::SensorSource source;
        CTouchRejectionContainer judge(&source);
        Classify(judge);
        judge.SetForceDominantHand(EDHRight);
        judge.SetPenLocationMM(SPoint(100, 100));
        judge.SetPenInProx(true);
        TouchData frame = clock.Frame(0, {ContactMM(1, c.x, c.y)});
        judge.Reject(frame);
        // A default-size contact passes the size judge, so the confidence expected here follows
        // the pen-region verdict alone.
        EXPECT_EQ(judge.GetStatusByFunctor(1, EFUNC_PENREGION), c.verdict);
        EXPECT_EQ(frame.finger(0).Confidence(), c.verdict == ETIDStatusAccept);
    }
}

TEST_F(Engine, PenRegionJudgesNothingWithoutAKnownHandOrARecentPen)
{
    engine.SetPenLocationMM(SPoint(100, 100));
    // 7 names no hand, so the pen region has no known hand to judge by and accepts.
    engine.SetForceDominantHand(static_cast<EDominantHand>(7));
    engine.SetPenInProx(true);
    Run(0, {ContactMM(1, 90, 95)});
    EXPECT_EQ(engine.GetStatusByFunctor(1, EFUNC_PENREGION), ETIDStatusAccept);

    // The pen left 500 ms ago: no verdict at all for a new contact.
    engine.SetForceDominantHand(EDHRight);
    // The up frame at 10 ms ends contact 1 before the pen leaves proximity, so contact 2 at 510 ms
    // is new and the pen has been gone 500 ms.
    Run(10, {ContactMM(1, 90, 95, 8, 8, eUp)});
    engine.SetPenInProx(false);
    Run(510, {ContactMM(2, 90, 95)});
    EXPECT_EQ(engine.GetStatusByFunctor(2, EFUNC_PENREGION), ETIDStatusUnknown);
    EXPECT_TRUE(engine.GetStatusByFunctor(2, EFUNC_MAXID) == ETIDStatusAccept); // the size judge's
}

TEST_F(Engine, AnOldAcceptedContactIsNoLongerJudgedByThePen)
{
    engine.SetForceDominantHand(EDHRight);
    engine.SetPenLocationMM(SPoint(200, 200));
    engine.SetPenInProx(true);
    Run(0, {ContactMM(1, 90, 95)});
    Run(60, {ContactMM(1, 90, 95)});
    // Three frames take contact 1 to 101 ms while the pen at (200, 200) leaves (90, 95) outside
    // the region, so it is accepted all that time.
    Run(101, {ContactMM(1, 90, 95)});
    engine.SetPenLocationMM(SPoint(100, 100)); // now it lies in the region
    EXPECT_DOUBLE_EQ(std::round(engine.GetLifetimeMsecs(1)), 101);
    const TouchData frame = Run(120, {ContactMM(1, 90, 95)});
    // Moving the pen over the contact at 120 ms leaves it accepted and confident.
    EXPECT_EQ(engine.GetStatusByFunctor(1, EFUNC_PENREGION), ETIDStatusAccept);
    EXPECT_TRUE(frame.finger(0).Confidence());
}

TEST_F(Engine, AFingerShownBeforeThePalmGroupTookItIsLiftedOnceThenHidden)
{
    // A touch-to-pen hold-off keeps the pen region out of the first 50 ms.
    engine.SetPenRegionTouch2PenHoldoffMsecs(50);
    Finger palm = ContactMM(1, 50, 50, 30, 40);
    palm.SetRegionType(eRegionTypePalmRegion);
    const Finger finger = ContactMM(2, 90, 50);

    // The first frame with the palm present marks contact 2 pending: forced up and not confident,
    // but still lite-confident.
    TouchData frame = Run(0, {palm, finger});
    EXPECT_EQ(engine.GetLiftPhase(2), eLiftPending);
    EXPECT_FALSE(frame.finger(1).Confidence());
    EXPECT_TRUE(frame.finger(1).ConfidenceLite());
    EXPECT_TRUE(frame.finger(1).UseForcedState());
    EXPECT_TRUE(frame.finger(1).HasForcedState(eUp));

    frame = Run(20, {palm, finger});
    // From the next frame it is hidden: forced state on but neither up nor down, and lite
    // confidence gone as well.
    EXPECT_EQ(engine.GetLiftPhase(2), eLiftHidden);
    EXPECT_FALSE(frame.finger(1).ConfidenceLite());
    EXPECT_TRUE(frame.finger(1).UseForcedState());
    EXPECT_FALSE(frame.finger(1).HasForcedState(eUp | eDown));

    // Past the hold-off the pen region settles both and forces them down.
    frame = Run(60, {palm, finger});
    EXPECT_EQ(engine.GetLiftPhase(2), eLiftSettled);
    EXPECT_TRUE(frame.finger(1).HasForcedState(eDown));
    EXPECT_FALSE(frame.finger(1).Confidence());
}

TEST_F(Engine, TheTouchToPenHoldOffIsOnlyForTheFirstSensorGroup)
{
    // A sensor outside the first group settles its contact in the first frame although a 50 ms
    // hold-off is set.
    sensor.sid = OwnSensor(0x0D0);
    engine.SetPenRegionTouch2PenHoldoffMsecs(50);
    Run(0, {ContactMM(1, 50, 50)});
    EXPECT_EQ(engine.GetLiftPhase(1), eLiftSettled);
}

TEST_F(Engine, TiltSetsTheTouchToPenHoldOff)
{
    struct Case {
        int tiltX;
        double holdoffMsecs;
    };
    // The configured hold-off (200 ms) gives way to the tilt's.
    for (const Case& c : {Case{30, 0}, Case{60, 10}, Case{80, 20}, Case{-5, 20}}) {
        SCOPED_TRACE(c.tiltX);
        rejectiontest::SensorSource source;
        CTouchRejectionContainer judge(&source);
        Classify(judge);
        judge.SetPenRegionTouch2PenHoldoffMsecs(200);
        judge.SetTabletTiltAngles(SDeviceOrientation(c.tiltX, 0, 0));
        judge.SetUseTabletTiltAngles(true);
        // The hold-off counts from the touch's first frame, at 0.
        for (double at : {0.0, c.holdoffMsecs - 1, c.holdoffMsecs + 1}) {
            if (at < 0) {
                continue;
            }
            TouchData frame = clock.Frame(at, {ContactMM(1, 50, 50)});
            judge.Reject(frame);
            EXPECT_EQ(judge.GetLiftPhase(1), at >= c.holdoffMsecs ? eLiftSettled : eLiftNone) << at;
        }
    }
}

TEST_F(Engine, LiteConfidenceHidesRejectionsOnlyForListedSensors)
{
    // A 40 x 40 mm contact is rejected on every sensor, so only lite confidence tells the products
    // apart: false for the first two, true for the other two.
    for (const auto& [product, lite] : {std::pair{uint16_t{0x059}, false}, std::pair{uint16_t{0x029}, false},
                                        std::pair{uint16_t{0x0D0}, true}, std::pair{uint16_t{0x999}, true}}) {
        SCOPED_TRACE(product);
        sensor.sid = OwnSensor(product);
        TouchData frame = Run(0, {ContactMM(1, 50, 50, 40, 40)});
        EXPECT_FALSE(frame.finger(0).Confidence());
        EXPECT_EQ(frame.finger(0).ConfidenceLite(), lite);
        // An empty frame lifts contact 1 so the next product's run starts it anew on the shared
        // fixture engine.
        Run(1, {});
    }
}

TEST_F(Engine, DominantHandFollowsThePen)
{
    struct Case {
        const char* what;
        std::vector<Finger> contacts;
        EDominantHand from, expected;
    };
    // Pen at (100, 100): contacts clearly to one side set the hand to that side, while a contact
    // exactly under the pen, one 70 mm away or a hand spread across it keeps the starting hand.
    const std::vector<Case> cases = {
        {"one contact left of the pen", {ContactMM(1, 80, 100)}, EDHRight, EDHLeft},
        {"one contact right of the pen", {ContactMM(1, 120, 100)}, EDHLeft, EDHRight},
        {"exactly under the pen", {ContactMM(1, 100, 100)}, EDHLeft, EDHLeft},
        {"70 mm away", {ContactMM(1, 30, 100)}, EDHRight, EDHRight},
        {"a hand right of the pen", {ContactMM(1, 140, 110, 10, 10), ContactMM(2, 150, 110, 10, 10)}, EDHLeft,
         EDHRight},
        {"a hand left of the pen", {ContactMM(1, 40, 100, 10, 10), ContactMM(2, 50, 100, 10, 10)}, EDHRight,
         EDHLeft},
        {"a spread hand", {ContactMM(1, 40, 100, 10, 10), ContactMM(2, 100, 100, 10, 10)}, EDHLeft, EDHLeft},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rejectiontest::SensorSource source;
        CTouchRejectionContainer judge(&source);
        Classify(judge);
        judge.SetDominantHand(c.from);
        judge.SetPenLocationMM(SPoint(100, 100));
        judge.SetPenInProx(true);
        // The cases hold a vector, which Frame's initializer list cannot take, so the contacts are
        // added to an empty frame.
        TouchData frame = clock.Frame(0, {});
        for (const Finger& contact : c.contacts) {
            frame.addFinger(contact);
        }
        judge.Reject(frame);
        EXPECT_EQ(judge.GetDominantHand(), c.expected);
    }
}

TEST_F(Engine, PalmGroupEndsWithAnAllUpFrameOrItsTimer)
{
    Finger palm = ContactMM(1, 50, 50, 30, 40);
    palm.SetRegionType(eRegionTypePalmRegion);
    Run(0, {palm, ContactMM(2, 150, 50)});
    // Only the palm-region contact joins the palm group; the finger at 150 mm stays out.
    ASSERT_EQ(engine.PalmGroup().NumberOfContacts(), 1u);
    ASSERT_NE(rejectiontest::CHandTimer::sLast, nullptr);

    // An empty frame empties the group and every record at once and starts a 0.5 s timer.
    Run(10, {});
    EXPECT_EQ(engine.PalmGroup().NumberOfContacts(), 0u);
    EXPECT_EQ(engine.NumberOfRecords(), 0u);
    EXPECT_TRUE(rejectiontest::CHandTimer::sLast->running);
    EXPECT_DOUBLE_EQ(rejectiontest::CHandTimer::sLast->seconds, 0.5);

    // The next frame cancels the timer.
    Run(20, {palm});
    EXPECT_FALSE(rejectiontest::CHandTimer::sLast->running);
    EXPECT_EQ(engine.PalmGroup().NumberOfContacts(), 1u);

    // The palm lifts (up, then gone): its hold count keeps it in the group,
    // and only the timer after the all-up frame empties it.
    Finger lifted = palm;
    lifted.SetState(eUp);
    // The all-up frame empties the group at once; the later frame of two plain contacts and the
    // timer's callback leave it empty.
    Run(30, {lifted});
    EXPECT_EQ(engine.PalmGroup().NumberOfContacts(), 0u); // every contact up
    Run(40, {ContactMM(3, 150, 50), ContactMM(4, 60, 60)});
    engine.PipContactsClearTimerCallBack();
    EXPECT_EQ(engine.PalmGroup().NumberOfContacts(), 0u);
}

TEST_F(Engine, HeldMembersRunDownWhileTheirContactIsUp)
{
    Finger palm = ContactMM(1, 50, 50, 30, 40);
    palm.SetRegionType(eRegionTypePalmRegion);
    const Finger finger = ContactMM(2, 200, 50);
    Run(0, {palm, finger});
    Finger hovering = palm;
    // eNone keeps the palm in the frame while it is no longer down.
    hovering.SetState(eNone);
    Run(10, {hovering, finger});
    // Re-added by the palm judge (count kept), then lowered once by the frame.
    EXPECT_EQ(engine.PalmGroup().HoldCount(1), 49);
    Run(20, {finger}); // gone while held: stays until its count runs out
    EXPECT_TRUE(engine.PalmGroup().IsMember(1));
}

TEST_F(Engine, WithoutAcceptingJudgesNoContactIsConfident)
{
    engine.SetFilterInUse(EFUNC_SIZEONLY, false);
    engine.SetFilterInUse(EFUNC_PENREGION, false);
    engine.SetFilterInUse(EFUNC_PALMREGION, false);
    const TouchData frame = Run(0, {ContactMM(1, 50, 50)});
    EXPECT_FALSE(frame.finger(0).Confidence());
    EXPECT_FALSE(frame.finger(0).ConfidenceLite());
}

TEST_F(Engine, SettingsAndTablesReportBrokenValues)
{
    orveltest::DiagCapture diag;
    // 0.5 is refused, so the slopes keep their defaults of 1.0 for the left hand and -2.0 for the
    // right; 3 is then taken for both.
    engine.SetPenRegionRejectSlope(0.5);
    EXPECT_TRUE(diag.HasAssertion("\"Bad value for penRegionRejectSlope_I\""));
    EXPECT_DOUBLE_EQ(engine.LeftHandSlope(), 1.0);
    EXPECT_DOUBLE_EQ(engine.RightHandSlope(), -2.0);
    engine.SetPenRegionRejectSlope(3);
    EXPECT_DOUBLE_EQ(engine.LeftHandSlope(), 3);
    EXPECT_DOUBLE_EQ(engine.RightHandSlope(), 3);

    EXPECT_FALSE(engine.AddFilter(EFUNC_MAXID, true));
    EXPECT_TRUE(diag.HasAssertion("\"Oops - unused or unknown filter\""));

    // With true the engine takes the 25 x 25 defaults set just before; with false it takes the
    // given 18 mm width.
    engine.SetDefaultFingerExtentsMM(25, 25);
    engine.SetFingerExtentsMM(18, 21, true);
    EXPECT_DOUBLE_EQ(engine.FingerExtents().maxFingerWidthMM, 25);
    engine.SetFingerExtentsMM(18, 21, false);
    EXPECT_DOUBLE_EQ(engine.FingerExtents().maxFingerWidthMM, 18);

    // More contacts than the engine holds: the first are judged, said once
    // in plain words (the sensor's count, no fault of ours).
    OrvNotice::ForgetSaid();
    diag.Clear();
    TouchData many = clock.Frame(0, {});
    for (uint32_t id = 0; id < CTouchRejectionContainer::kMaxContacts + 2; ++id) {
        // Contacts 20 mm apart from x = 10 keep every contact well away from its neighbours.
        many.addFinger(ContactMM(id, 10.0 + id * 20, 50));
    }
    engine.Reject(many);
    // The frame is judged twice, yet the notice is still expected only once.
    engine.Reject(many);
    EXPECT_EQ(engine.NumberOfRecords(), CTouchRejectionContainer::kMaxContacts);
    EXPECT_TRUE(many.finger(0).Confidence());
    // Index kMaxContacts is the first contact past the limit, taken for a palm and so not
    // confident.
    EXPECT_FALSE(many.finger(CTouchRejectionContainer::kMaxContacts).Confidence());
    EXPECT_EQ(diag.Assertions(), std::vector<std::string>{});
    EXPECT_EQ(diag.SyslogMessages(),
              std::vector<std::string>{"A touch sensor reported more than 16 contacts at once; touch rejection judges "
                                       "the first 16 and takes the others for a palm."});
}

} // namespace
