// The two-finger stages of integrated-sensor absolute models, each run
// through a device chain [stage, recorder] on frames as those models make
// them: eDown alone on landing, eDown|eHover while resting, eUp on lifting.

#include "tests/Common/Devices/TouchDeviceFixture.h"
#include "tests/Common/Commands/AppGestureTable.h"
#include "tests/Support/DiagCapture.h"

#include "Common/Devices/ClassFactory.h"
#include "Common/Devices/TDManager.h"
#include "Common/Devices/TwoFingerFilters.h"
#include "Common/Driver/TabletDriverInterface.h"
#include "Platform/Clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <numbers>

using namespace tdtest;
using namespace TouchEvents;

namespace {

// Contacts in the tests use only these two states or eUp. The gesture test shows that a finger
// first seen as kRest counts as long landed and is not held as pending.
constexpr uint32_t kLand = eDown;
constexpr uint32_t kRest = eDown | eHover;

// One finger of a test frame. Run and the local frame builders turn index into the firmware index
// and index + 1 into the ID, so no test finger has ID 0.
struct STwoFingerContact {
    uint32_t index; // firmware index
    uint32_t state;
    SPoint position;
};

// A device connected with the given logical extents on a 200 x 150 mm
// sensor (4096 counts: 20 per mm), the manager values the stages read and a
// chain [stage, recorder].
template <class Stage>
class CRig {
public:
    // The order matters for what the stage sees. Manager values are registered before the device
    // exists, extents are set before the stage is appended and initialised, and Connected comes
    // last, once the recorder is in place. The connection test shows the stage takes its limits
    // and timeout when Connected turns true.
    explicit CRig(SPoint logical_I = SPoint(4096, 3072), SPoint physical_I = SPoint(20000, 15000))
    {
        // The tests below rely on these values: a 500 ms click timeout, pan steps of 3 mm and zoom
        // steps of 10 mm.
        mTree.AddManagerValue<uint16_t>("TAFClickF1F2TimeoutMS", EParameterIDTAFClickF1F2TimeoutMS, 500);
        mTree.AddManagerValue<bool>("GesturesEnabled", EParameterIDGesturesEnabled, true);
        mTree.AddManagerValue<bool>("AdvancedGesturesEnabled", CTDManager::kAdvancedGesturesEnabledID, true);
        mTree.AddManagerValue<uint16_t>("GesturesPanScrollHysteresisMM", EParameterIDGesturesPanScrollHysteresisMM,
                                        3);
        mTree.AddManagerValue<uint16_t>("GesturesRotateHysteresisDeg", EParameterIDGesturesRotateHysteresisDeg, 5);
        mTree.AddManagerValue<uint16_t>("GesturesZoomHysteresisMM", EParameterIDGesturesZoomHysteresisMM, 10);
        mDevice = mTree.CreateAndInit(Sid(0xD0));
        SetExtents("LogicalExtents", logical_I);
        SetExtents("PhysicalExtents", physical_I);
        // The stage goes in before the recorder, so a frame reaches the recorder only if the stage
        // let it through.
        mStage = static_cast<Stage*>(
            mDevice->AppendFilter(std::make_unique<Stage>(mDevice->GetFilterList())));
        mStage->Init();
        mRecorder = static_cast<CRecordingStage*>(
            mDevice->AppendFilter(std::make_unique<CRecordingStage>(mDevice->GetFilterList())));
        // Connecting last makes the stage read extents and manager values with the whole chain
        // built.
        mDevice->Set<bool>("Connected", true);
    }
    // The devices are deleted before the driver interface instance is disposed of. The loops below
    // build a fresh rig for each case.
    ~CRig()
    {
        mTree.DeleteDevices();
        CTabletDriverInterface::DisposeInstance();
    }

    // Sets a named extents node among the device's children. Stages read extents at connection, so
    // a later change only counts after a disconnect and reconnect, as the connection test does.
    void SetExtents(const char* name_I, SPoint value_I)
    {
        dynamic_cast<COrvVariant<SPoint, ThreadPolicySemaphore>*>(mDevice->FindChildX(name_I))->SetVal(value_I);
    }

    // The frame as the recorder saw it; nullopt when the chain ended before.
    std::optional<TouchData> Run(double time_I, std::initializer_list<STwoFingerContact> contacts_I)
    {
        // Only the timestamp is set; the stages time landings and lifts from it.
        TouchData frame;
        frame.setTimestamp(time_I);
        for (const STwoFingerContact& c : contacts_I) {
            Finger finger;
            finger.SetID(c.index + 1);
            finger.SetFirmwareIndex(c.index);
            finger.SetState(c.state);
            finger.SetPosition(c.position);
            frame.addFinger(finger);
        }
        return RunFrame(frame);
    }
    // Takes the frame by value, so the caller's copy stays as built. A frame counts as passed only
    // if the recorder's frame count grew. A frame held or ended by the stage gives nullopt, and a
    // passed one gives a copy of what the recorder stored.
    std::optional<TouchData> RunFrame(TouchData frame)
    {
        const size_t before = mRecorder->frames.size();
        mDevice->SendTouchDataToFilters(frame);
        if (mRecorder->frames.size() == before) {
            return std::nullopt;
        }
        return mRecorder->frames.back();
    }

    Stage& Filter() { return *mStage; }
    CTestTD& Device() { return *mDevice; }
    CTreeStandIn& Tree() { return mTree; }

private:
    // Declared first, so the OS type is in force before the tree and device are made and is only
    // restored after they are destroyed.
    ScopedOSType mOS{eOSX1012};
    CTreeStandIn mTree;
    CTestTD* mDevice = nullptr;
    // Both stages are handed to AppendFilter as unique_ptr. The rig keeps only raw pointers, which
    // it uses until DeleteDevices in the destructor.
    Stage* mStage = nullptr;
    CRecordingStage* mRecorder = nullptr;
};

TEST(TwoFingerStages, TheFactoryMakesThemWithTheirNamesAndIdentifiers)
{
    // The container is only the parent the factory functions make each stage under.
    COrvContainer list(nullptr, "FilterList", EObjectIDNothing);
    struct Case {
        std::unique_ptr<CDataFilter> stage;
        const char* name;
        int id;
    };
    Case cases[] = {{CClassFactory::Get2FingerClickFilter(&list), "TwoFingerClickFilter", 326},
                    {CClassFactory::Get2FingerGestureFilter(&list), "TwoFingerGestureFilter", 327},
                    {CClassFactory::Get2FingerPlusGestureFilter(&list, true), "TwoFingerPlusGestureFilter", 482}};
    for (const Case& c : cases) {
        ASSERT_NE(c.stage, nullptr);
        EXPECT_EQ(c.stage->Name(), c.name);
        EXPECT_EQ(static_cast<int>(c.stage->MyEventId()), c.id);
    }
    // The gesture stage carries its three modifiers, at 100.
    for (const char* name : {"PanScrollModifier", "ZoomModifier", "RotateModifier"}) {
        // A child of another type gives null here, and ASSERT_NE reports it with the child's name.
        auto* modifier = dynamic_cast<Value<int32_t>*>(cases[1].stage->FindChildX(name));
        ASSERT_NE(modifier, nullptr) << name;
        EXPECT_EQ(modifier->GetVal(), 100);
    }
}

// ---- two-finger click --------------------------------------------------------------

TEST(TwoFingerClickFilter, ASecondFingerTappedBesideARestingOneClicksRight)
{
    // The cases bracket two limits. The second finger must land within 0.5 s of the first: 0.3
    // clicks and 0.6 does not, consistent with the 500 ms timeout the rig sets. It must also stay
    // under about 0.2 s: 0.15 and 0.2009 click, while 0.201 and 0.25 do not.
    struct Case {
        double gap;  // s from the first landing to the second
        double stay; // s the second finger stays
        bool click;
    };
    // Frame times far from 0 carry rounding: 201 ms must still not click.
    for (const Case& c : {Case{0.3, 0.150, true}, Case{0.6, 0.150, false}, Case{0.3, 0.250, false},
                          Case{0.3, 0.2009, true}, Case{0.3, 0.201, false}}) {
        CRig<C2FingerClickFilter> rig;
        const double t = 100.0;
        const SPoint a(1000, 1000);
        const SPoint b(1300, 1000);
        // Each frame up to the lift must pass the stage; a held frame would make the later checks
        // meaningless.
        ASSERT_TRUE(rig.Run(t, {{0, kLand, a}}));
        ASSERT_TRUE(rig.Run(t + c.gap, {{0, kRest, a}, {1, kLand, b}}));
        const double lift = t + c.gap + c.stay;
        auto tapped = rig.Run(lift, {{0, kRest, a}, {1, eUp, b}});
        ASSERT_TRUE(tapped) << c.gap << " " << c.stay;
        // A click turns the lift frame into a single right full click at the resting finger:
        // firmware index 0, position a.
        if (c.click) {
            ASSERT_EQ(tapped->numFingers(), 1u) << c.stay;
            EXPECT_EQ(tapped->finger(0).State(), eFullClick | eRight);
            EXPECT_EQ(tapped->finger(0).FirmwareIndex(), 0u);
            EXPECT_EQ(tapped->finger(0).Position(), a);
        } else {
            EXPECT_EQ(tapped->numFingers(), 2u) << c.gap << " " << c.stay;
            EXPECT_EQ(tapped->finger(0).State(), kRest);
        }
        // After a click everything up to the frame with all fingers up is held.
        EXPECT_EQ(rig.Run(lift + 0.05, {{0, kRest, a}}).has_value(), !c.click);
        // After a click the frame with every finger up is still swallowed. Only the next frame, a
        // fresh landing 0.4 s later, passes, and by then the stage no longer waits.
        EXPECT_EQ(rig.Run(lift + 0.10, {{0, eUp, a}}).has_value(), !c.click);
        EXPECT_TRUE(rig.Run(lift + 0.50, {{0, kLand, a}}));
        EXPECT_FALSE(rig.Filter().WaitingForAllUp());
    }
}

TEST(TwoFingerClickFilter, NoClickWithoutAnOlderFirstFingerOrWithoutBothFingers)
{
    const SPoint a(1000, 1000);
    const SPoint b(1300, 1000);
    {
        // The first finger lands after the second.
        CRig<C2FingerClickFilter> rig;
        // The finger in slot 1 lands first, so slot 0 is newer rather than older. The lift frame
        // keeps both fingers and no click is made.
        rig.Run(10.0, {{1, kLand, b}});
        rig.Run(10.1, {{0, kLand, a}, {1, kRest, b}});
        auto lift = rig.Run(10.2, {{0, kRest, a}, {1, eUp, b}});
        ASSERT_TRUE(lift);
        EXPECT_EQ(lift->numFingers(), 2u);
    }
    {
        // The resting finger is missing from the lift frame: nothing to click on.
        CRig<C2FingerClickFilter> rig;
        rig.Run(10.0, {{0, kLand, a}});
        rig.Run(10.3, {{0, kRest, a}, {1, kLand, b}});
        // Finger 0 is absent from the lift frame. The frame passes unchanged with its single eUp
        // finger, and since no click was made the next frame is not held either.
        auto lift = rig.Run(10.4, {{1, eUp, b}});
        ASSERT_TRUE(lift);
        ASSERT_EQ(lift->numFingers(), 1u);
        EXPECT_EQ(lift->finger(0).State(), eUp);
        EXPECT_FALSE(rig.Filter().WaitingForAllUp());
        EXPECT_TRUE(rig.Run(10.5, {{0, kRest, a}}));
    }
    {
        // Fingers past the second slot are never cached.
        CRig<C2FingerClickFilter> rig;
        rig.Run(10.0, {{0, kLand, a}});
        // The second finger sits in slot 2, so the lift frame passes with both fingers.
        rig.Run(10.3, {{0, kRest, a}, {2, kLand, b}});
        auto lift = rig.Run(10.4, {{0, kRest, a}, {2, eUp, b}});
        ASSERT_TRUE(lift);
        EXPECT_EQ(lift->numFingers(), 2u);
    }
}

TEST(TwoFingerClickFilter, TheConnectionSetsTheLimitsAndTheTimeout)
{
    CRig<C2FingerClickFilter> rig;
    // 20.48 counts per mm, truncated.
    EXPECT_EQ(rig.Filter().FarLimit(), SPoint(600, 600));
    EXPECT_EQ(rig.Filter().NearLimit(), SPoint(200, 200));
    EXPECT_EQ(rig.Filter().F1F2TimeoutMS(), 500);

    // Limits and timeout are read again only on reconnection. The new width of 8192 counts over
    // 200 mm gives 40.96, truncated to 40 counts per mm, so x becomes 1200 while y stays 600.
    rig.Device().Set<bool>("Connected", false);
    rig.Tree().Manager()->template FindChildT<Value<uint16_t>>("TAFClickF1F2TimeoutMS")->SetVal(300);
    rig.SetExtents("LogicalExtents", SPoint(8192, 3072));
    rig.Device().Set<bool>("Connected", true);
    EXPECT_EQ(rig.Filter().FarLimit(), SPoint(1200, 600));
    EXPECT_EQ(rig.Filter().F1F2TimeoutMS(), 300);
    // A wrongly typed value changes nothing.
    {
        orveltest::DiagCapture diag;
        // A null value raises an assertion mentioning "connected" and leaves the limits unchanged,
        // as the near-limit check after the block shows: 10 mm is 400 counts at 40 per mm in x.
        rig.Filter().HandleConnected(nullptr);
        EXPECT_TRUE(diag.HasAssertion("connected"));
    }
    EXPECT_EQ(rig.Filter().NearLimit(), SPoint(400, 200));

    // Two fingers tapped together, close and still: the simultaneous test.
    C2FingerClickFilter& f = rig.Filter();
    // Builds frames without sending them through the chain, so the click stage's cache and tap
    // test can be called directly.
    auto frame = [](double t, std::initializer_list<STwoFingerContact> contacts) {
        TouchData d;
        d.setTimestamp(t);
        for (const STwoFingerContact& c : contacts) {
            Finger finger;
            finger.SetFirmwareIndex(c.index);
            finger.SetID(c.index + 1);
            finger.SetState(c.state);
            finger.SetPosition(c.position);
            d.addFinger(finger);
        }
        return d;
    };
    // The cache is updated with the landing frame and again with the lift frame before the tap
    // test reads it. Both fingers land together, 500 counts apart in x, between the near limit of
    // 400 and the far limit of 1200 set above. Each moves 10 counts before lifting, and the frame
    // is rewritten in place to one right click.
    f.UpdateUpDownCache(frame(20.0, {{0, kLand, SPoint(1000, 1000)}, {1, kLand, SPoint(1500, 1000)}}));
    TouchData lift = frame(20.1, {{0, eUp, SPoint(1010, 1000)}, {1, eUp, SPoint(1510, 1000)}});
    f.UpdateUpDownCache(lift);
    ASSERT_TRUE(f.Tap2FingerClick(lift));
    ASSERT_EQ(lift.numFingers(), 1u);
    EXPECT_EQ(lift.finger(0).State(), eFullClick | eRight);
}

// ---- two-finger gestures -----------------------------------------------------------

class TwoFingerGestureTest : public ::testing::Test {
protected:
    // Durations the stage measures come from this clock, which moves only when a test advances it.
    // Frame timestamps are set separately.
    plat::ScopedManualClock mClock;
    orveltest::ScopedAppGestureTable mGestures;
};

TEST_F(TwoFingerGestureTest, OneFingerIsPendingUntilItMovesOrStaysAndAQuickLiftClicksWhereItLanded)
{
    struct Case {
        SPoint lastMove;
        double held; // s before the lift
        uint32_t liftState;
        SPoint liftPosition;
    };
    // At 20 counts per mm, the last move is 60 counts (3 mm) or 120 counts (6 mm) from the
    // landing.
    const SPoint land(1000, 1000);
    // 3 mm move and a quick lift; a long hold; a 6 mm drag.
    for (const Case& c : {Case{SPoint(1060, 1000), 0.3, eDown | eFullClick, land},
                          Case{SPoint(1060, 1000), 0.8, eUp, SPoint(1060, 1000)},
                          Case{SPoint(1120, 1000), 0.3, eUp, SPoint(1120, 1000)}}) {
        CRig<C2FingerGestureFilter> rig;
        auto landed = rig.Run(1.0, {{0, kLand, land}});
        ASSERT_TRUE(landed);
        EXPECT_TRUE(landed->finger(0).HasState(C2FingerGestureFilter::kPendingState));
        // The clock and the frame timestamp both move by the hold time, so the stage sees the same
        // gap either way.
        mClock.AdvanceSeconds(c.held);
        auto moved = rig.Run(1.0 + c.held, {{0, kRest, c.lastMove}});
        ASSERT_TRUE(moved);
        // Only the short hold with the 3 mm move stays pending until the lift. That lift becomes
        // eDown|eFullClick at the landing point, not the moved point.
        const bool pending = c.liftState != eUp;
        EXPECT_EQ(moved->finger(0).HasState(C2FingerGestureFilter::kPendingState), pending) << c.held;
        auto lifted = rig.Run(1.1 + c.held, {{0, eUp, c.lastMove}});
        ASSERT_TRUE(lifted);
        EXPECT_EQ(lifted->finger(0).State(), c.liftState) << c.held;
        EXPECT_EQ(lifted->finger(0).Position(), c.liftPosition) << c.held;
        // Every case ends with the stage back in state 0 after the lift.
        EXPECT_EQ(rig.Filter().TwoFingerState(), 0);
    }

    // A finger already down when the stage starts is long past its landing,
    // and stays where it is.
    CRig<C2FingerGestureFilter> rig;
    // The first frame the stage sees is already resting, so nothing is pending, the position is
    // untouched and the stage is in state 4. The three-finger test reaches the same state.
    auto resting = rig.Run(1.0, {{0, kRest, land}});
    ASSERT_TRUE(resting);
    EXPECT_FALSE(resting->finger(0).HasState(C2FingerGestureFilter::kPendingState));
    EXPECT_EQ(resting->finger(0).Position(), land);
    EXPECT_EQ(rig.Filter().TwoFingerState(), 4);
}

// Two fingers 40 mm apart land, settle for ten frames and move together.
class TwoFingerPairTest : public TwoFingerGestureTest {
protected:
    // The fingers land 800 counts (40 mm) apart. The ten rest frames that follow, each 10 ms
    // apart, are all held, and the pair ends in state 2.
    void Land(SPoint a, SPoint b)
    {
        auto landed = mRig.Run(mTime, {{0, kLand, a}, {1, kLand, b}});
        ASSERT_TRUE(landed);
        EXPECT_TRUE(landed->finger(0).HasState(C2FingerGestureFilter::kPendingState));
        for (int n = 1; n <= 10; ++n) {
            EXPECT_FALSE(Step({{0, kRest, a}, {1, kRest, b}})) << n;
        }
        EXPECT_EQ(mRig.Filter().TwoFingerState(), 2);
    }
    // Each step is 10 ms after the last; a nullopt result means the stage held the frame.
    std::optional<TouchData> Step(std::initializer_list<STwoFingerContact> contacts)
    {
        mTime += 0.01;
        return mRig.Run(mTime, contacts);
    }

    CRig<C2FingerGestureFilter> mRig;
    double mTime = 5.0;
};

TEST_F(TwoFingerPairTest, MovingTogetherPansAfterTwentyMillimetresThenEveryThree)
{
    Land(SPoint(1000, 1000), SPoint(1800, 1000));
    std::vector<std::pair<int, TouchData>> published;
    // Each step moves both fingers 20 counts, 1 mm. The first publish comes at 20 mm and the next
    // at 23 and 26.
    for (int mm = 1; mm <= 26; ++mm) {
        if (auto frame = Step({{0, kRest, SPoint(1000, 1000 + 20 * mm)}, {1, kRest, SPoint(1800, 1000 + 20 * mm)}})) {
            published.emplace_back(mm, *frame);
        }
    }
    ASSERT_EQ(published.size(), 3u);
    EXPECT_EQ(published[0].first, 20);
    EXPECT_EQ(published[1].first, 23);
    EXPECT_EQ(published[2].first, 26);
    const TouchData& first = published[0].second;
    EXPECT_EQ(first.numFingers(), 0u);
    // The first publish drops the fingers and carries exactly two events, the gesture start and
    // the pan.
    ASSERT_EQ(first.eventCount(), 2u);
    EXPECT_TRUE(first.hasEvent(gestureStart));
    // Both pan amounts are four fifths of the counts moved since the previous publish: 320 of 400,
    // then 48 of 60.
    EXPECT_EQ(first.peekEvent<pan_publish>().movement, SDoublePoint(0, 320));
    EXPECT_FALSE(published[1].second.hasEvent(gestureStart));
    EXPECT_EQ(published[1].second.peekEvent<pan_publish>().movement, SDoublePoint(0, 48));
    EXPECT_EQ(mRig.Filter().TwoFingerState(), 3);

    // Lifting one pauses; landing again starts afresh; lifting both ends it.
    EXPECT_FALSE(Step({{0, kRest, SPoint(1000, 1520)}, {1, eUp, SPoint(1800, 1520)}}));
    EXPECT_FALSE(Step({{0, kRest, SPoint(1000, 1600)}}));
    auto again = Step({{0, kRest, SPoint(1000, 1600)}, {1, kLand, SPoint(1800, 1600)}});
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->hasEvent(gestureStart));
    EXPECT_EQ(again->numFingers(), 2u);
    auto both = Step({{0, eUp, SPoint(1000, 1600)}, {1, eUp, SPoint(1800, 1600)}});
    EXPECT_FALSE(both);
    EXPECT_EQ(mRig.Filter().TwoFingerState(), 0);
}

TEST_F(TwoFingerPairTest, SpreadingZoomsWithOneGestureStart)
{
    Land(SPoint(1000, 1000), SPoint(1800, 1000));
    std::vector<TouchData> published;
    // Each step widens the gap by 40 counts, 2 mm, so publishes fall on steps 10 and 15.
    for (int mm = 1; mm <= 15; ++mm) {
        if (auto frame = Step({{0, kRest, SPoint(1000 - 20 * mm, 1000)}, {1, kRest, SPoint(1800 + 20 * mm, 1000)}})) {
            published.push_back(*frame);
        }
    }
    // 20 mm wider, then every 10 mm: 5 steps per millimetre.
    ASSERT_EQ(published.size(), 2u);
    EXPECT_TRUE(published[0].hasEvent(gestureStart));
    EXPECT_EQ(published[0].peekEvent<zoom_publish>(), 100);
    EXPECT_FALSE(published[1].hasEvent(gestureStart));
    EXPECT_EQ(published[1].peekEvent<zoom_publish>(), 50);
}

TEST_F(TwoFingerGestureTest, ATenDegreeTurnAroundARestingFingerRotates)
{
    struct Case {
        SPoint logical;
        int32_t apart; // counts
    };
    // 60 mm at 20 counts per mm; 150 mm at 500, where products pass 32 bits.
    for (const Case& c : {Case{SPoint(4096, 3072), 1200}, Case{SPoint(100000, 75000), 75000}}) {
        // The second case has 100000 counts over 200 mm, which is 500 counts per mm.
        CRig<C2FingerGestureFilter> rig(c.logical);
        const SPoint pivot(1000, 1000);
        const SPoint start(1000 + c.apart, 1000);
        double t = 5.0;
        rig.Run(t, {{0, kLand, pivot}, {1, kLand, start}});
        for (int n = 0; n < 10; ++n) {
            rig.Run(t += 0.01, {{0, kRest, pivot}, {1, kRest, start}});
        }
        const double turn = 10.0 * std::numbers::pi / 180.0;
        // The moving finger is placed at its distance times cos and sin of 10 degrees, rounded, so
        // y grows as it turns about the pivot.
        const SPoint turned(1000 + static_cast<int32_t>(std::lround(c.apart * std::cos(turn))),
                            1000 + static_cast<int32_t>(std::lround(c.apart * std::sin(turn))));
        auto frame = rig.Run(t += 0.01, {{0, kRest, pivot}, {1, kRest, turned}});
        ASSERT_TRUE(frame) << c.apart;
        EXPECT_TRUE(frame->hasEvent(gestureStart));
        ASSERT_TRUE(frame->hasEvent(rotate_publish));
        // A turn toward larger y is reported as a negative angle, to within 0.05 degrees, at both
        // resolutions.
        EXPECT_NEAR(frame->peekEvent<rotate_publish>(), -10.0, 0.05) << c.apart;
        EXPECT_EQ(rig.Filter().RotateHysteresisDeg(), 10);
    }
}

TEST_F(TwoFingerGestureTest, ThreeFingersEndTheTwoFingerGestureUntilBothLift)
{
    CRig<C2FingerGestureFilter> rig;
    const SPoint a(1000, 1000), b(1800, 1000), c(2600, 1000);
    EXPECT_TRUE(rig.Run(1.0, {{0, kLand, a}, {1, kLand, b}}));
    // A third finger makes the frame pass and puts the stage in state 4. The next two-finger frame
    // is held, and only lifting both passes and resets the state to 0.
    EXPECT_TRUE(rig.Run(1.01, {{0, kRest, a}, {1, kRest, b}, {2, kLand, c}}));
    EXPECT_EQ(rig.Filter().TwoFingerState(), 4);
    EXPECT_FALSE(rig.Run(1.02, {{0, kRest, a}, {1, kRest, b}}));
    EXPECT_TRUE(rig.Run(1.03, {{0, eUp, a}, {1, eUp, b}}));
    EXPECT_EQ(rig.Filter().TwoFingerState(), 0);
}

TEST_F(TwoFingerGestureTest, WithoutAResolutionOrWithThePenNearFramesPassUnchanged)
{
    // A sensor without a physical size has no counts per millimetre, which
    // the stage says it lacks.
    const auto expectNoResolutionLines = [](const orveltest::DiagCapture& diag_I) {
        // Both assertions are raised while the rig is built with a physical size of 0 x 0.
        EXPECT_TRUE(diag_I.HasAssertion("phys_I.x && phys_I.y"));
        EXPECT_TRUE(diag_I.HasAssertion("mCountsPerMM != 0"));
    };
    {
        orveltest::DiagCapture diag;
        CRig<C2FingerGestureFilter> rig(SPoint(4096, 3072), SPoint(0, 0));
        expectNoResolutionLines(diag);
        EXPECT_EQ(rig.Filter().CountsPerMM(), 0);
        // With no counts per millimetre, frames pass with both fingers, their states unchanged and
        // no events, whether the fingers land, rest or lift.
        for (uint32_t state : {kLand, kRest, uint32_t{eUp}}) {
            auto frame = rig.Run(1.0, {{0, state, SPoint(10, 10)}, {1, state, SPoint(5000, 10)}});
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->numFingers(), 2u);
            EXPECT_EQ(frame->finger(0).State(), state);
            EXPECT_EQ(frame->eventCount(), 0u);
        }
    }
    {
        orveltest::DiagCapture diag;
        CRig<C2FingerPlusGestureFilter> rig(SPoint(4096, 3072), SPoint(0, 0));
        expectNoResolutionLines(diag);
        // The three-to-five-finger stage also passes every five-finger frame untouched, even when
        // one finger lifts.
        for (int n = 0; n < 3; ++n) {
            auto frame = rig.Run(1.0 + 0.1 * n, {{0, n == 2 ? eUp : kRest, SPoint(10, 10)},
                                                 {1, kRest, SPoint(500, 10)},
                                                 {2, kRest, SPoint(900, 10)},
                                                 {3, kRest, SPoint(1300, 10)},
                                                 {4, kRest, SPoint(1700, 10)}});
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->numFingers(), 5u);
        }
    }
    {
        CRig<C2FingerGestureFilter> rig;
        // With the pen in range, a landing finger is not marked pending and keeps its plain
        // landing state.
        rig.Device().Set<bool>("PenInRange", true);
        auto frame = rig.Run(1.0, {{0, kLand, SPoint(10, 10)}});
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->finger(0).State(), kLand);
    }
}

TEST_F(TwoFingerGestureTest, TheDisplayIsAChildOfTheDisplayListFollowedForItsOrientation)
{
    CRig<C2FingerGestureFilter> rig;
    rig.Tree().SystemInfo()->SetDisplays({{"1", DisplayOf(1920, 1080, true)}, {"2", DisplayOf(1080, 1920, false, 1)}});
    // Hands the stage a DisplayID value node, as a parameter change would.
    auto id = [&rig](const std::string& value) {
        Value<std::string> node(value, nullptr, "DisplayID", EParameterIDDisplayID);
        rig.Filter().HandleDisplayID(&node);
    };
    id("2");
    // Display "2" is found in the display list and followed. Its orientation, 1, is taken, and its
    // path is kept.
    EXPECT_EQ(rig.Filter().Orientation(), 1);
    ASSERT_FALSE(rig.Filter().DisplayPath().empty());
    // Changing the followed display's value updates the stage's orientation to 2 without another
    // DisplayID.
    rig.Tree().SystemInfo()->Display("2")->SetVal(DisplayOf(1920, 1080, false, 2));
    EXPECT_EQ(rig.Filter().Orientation(), 2);
    // A path in place of an identifier, or an unknown display: not followed.
    for (const char* other : {"../DisplayList/1", "3", ".."}) {
        // A path, an unknown identifier or a parent reference lets go of display "2". The
        // orientation keeps its last value, and the change to 3 below no longer reaches the stage.
        id(other);
        EXPECT_EQ(rig.Filter().Orientation(), 2) << other;
    }
    rig.Tree().SystemInfo()->Display("2")->SetVal(DisplayOf(1920, 1080, false, 3));
    EXPECT_EQ(rig.Filter().Orientation(), 2);

    // The display unplugged: let go of without an assertion line.
    id("2");
    ASSERT_FALSE(rig.Filter().DisplayPath().empty());
    orveltest::DiagCapture diag;
    rig.Tree().SystemInfo()->SetDisplays({{"1", DisplayOf(1920, 1080, true)}});
    EXPECT_TRUE(rig.Filter().DisplayPath().empty());
    EXPECT_FALSE(diag.HasAssertion("pDisplayInfo"));
}

// ---- three to five fingers -----------------------------------------------------------

class PlusGestureTest : public TwoFingerGestureTest {
protected:
    // n fingers 10 mm apart in a row, the last one 50 mm below it so the box
    // has an area; moved by (dx, dy) counts, the row's width scaled.
    std::optional<TouchData> Hand(uint32_t n, uint32_t state, int32_t dx = 0, int32_t dy = 0, int32_t width = 800)
    {
        // Each frame is 60 ms after the last, so landing plus n frames spans n × 0.06 s.
        TouchData frame;
        mTime += 0.06;
        frame.setTimestamp(mTime);
        for (uint32_t i = 0; i < n; ++i) {
            Finger finger;
            finger.SetID(i + 1);
            finger.SetFirmwareIndex(i);
            finger.SetState(state);
            // For five fingers at the default width of 800, x is 0, 160, 320 and 480, and the last
            // finger is at 800, 1000 counts lower.
            const int32_t x = i + 1 == n ? width : width * static_cast<int32_t>(i) / static_cast<int32_t>(n);
            finger.SetPosition(SPoint(1000 + dx + x, 1000 + dy + (i + 1 == n ? 1000 : 0)));
            frame.addFinger(finger);
        }
        return mRig.RunFrame(frame);
    }

    CRig<C2FingerPlusGestureFilter> mRig;
    double mTime = 10.0;
};

TEST_F(PlusGestureTest, FiveFingersTappedShowTheDesktop)
{
    // Landing and resting are held, so only the lift frame comes out. It has no fingers and the
    // show-desktop event alone, and the stage's advanced state returns to 0.
    EXPECT_FALSE(Hand(5, kLand));
    EXPECT_FALSE(Hand(5, kRest));
    auto lift = Hand(5, eUp);
    ASSERT_TRUE(lift);
    EXPECT_EQ(lift->numFingers(), 0u);
    ASSERT_EQ(lift->eventCount(), 1u);
    EXPECT_TRUE(lift->hasEvent(show_desktop));
    EXPECT_EQ(mRig.Filter().AdvancedState(), 0);
}

TEST_F(PlusGestureTest, ThreeFingersMovedPastThirtyMillimetresNavigateOrJump)
{
    struct Case {
        int32_t dx, dy; // counts, 20 per mm
        EventType event;
        int32_t direction;
    };
    for (const Case& c : {Case{620, 0, navigate, eSwipeRight}, Case{-620, 0, navigate, eSwipeLeft},
                          Case{0, -620, jump, eJumpUp}, Case{0, 620, jump, eJumpDown}, Case{600, 0, noEvent, 0}}) {
        // Each case starts a second after the last, and the lift at the end of each case brings
        // the advanced state back to 0 for the next.
        mTime += 1.0;
        EXPECT_FALSE(Hand(3, kLand));
        for (int n = 0; n < 9; ++n) {
            EXPECT_FALSE(Hand(3, kRest)); // past 0.4 s: moving
        }
        // The move is 620 counts, 31 mm, in every case that fires. The 600-count case, exactly 30
        // mm, makes nothing and is held. Negative y gives jump up and positive y gives jump down.
        auto moved = Hand(3, kRest, c.dx, c.dy);
        if (c.event == noEvent) {
            EXPECT_FALSE(moved);
        } else {
            ASSERT_TRUE(moved) << c.dx << " " << c.dy;
            EXPECT_EQ(moved->numFingers(), 0u);
            ASSERT_EQ(moved->eventCount(), 1u);
            if (c.event == navigate) {
                EXPECT_EQ(moved->peekEvent<navigate>(), c.direction);
            } else {
                EXPECT_EQ(moved->peekEvent<jump>(), c.direction);
            }
            // After a navigate or jump the stage is in state 5 until the fingers lift.
            EXPECT_EQ(mRig.Filter().AdvancedState(), 5);
        }
        Hand(3, eUp, c.dx, c.dy);
        EXPECT_EQ(mRig.Filter().AdvancedState(), 0);
    }
}

TEST_F(PlusGestureTest, FourFingersSwitchApplicationsEveryTwentyMillimetresCarryingTheRest)
{
    EXPECT_FALSE(Hand(4, kLand));
    for (int n = 0; n < 6; ++n) {
        EXPECT_FALSE(Hand(4, kRest));
    }
    // The seventh rest frame, 0.42 s after landing, begins the app switch and drops the fingers.
    auto begin = Hand(4, kRest);
    ASSERT_TRUE(begin);
    EXPECT_TRUE(begin->hasEvent(begin_hvx_app_switch));
    EXPECT_EQ(begin->numFingers(), 0u);

    EXPECT_FALSE(Hand(4, kRest, 400)); // 20 mm is not enough
    auto first = Hand(4, kRest, 420);  // 21 mm: one, 1 mm carried
    ASSERT_TRUE(first);
    EXPECT_EQ(first->peekEvent<hvx_app_switch>(), 1);
    EXPECT_FALSE(Hand(4, kRest, 800)); // 19 + 1
    auto second = Hand(4, kRest, 820);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->peekEvent<hvx_app_switch>(), 1);
    auto back = Hand(4, kRest, 820 - 900); // 45 mm left less 1 carried right
    ASSERT_TRUE(back);
    EXPECT_EQ(back->peekEvent<hvx_app_switch>(), -2);

    // The lift passes with the end event, and the advanced state returns to 0.
    auto end = Hand(4, eUp, -80);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->hasEvent(end_hvx_app_switch));
    EXPECT_EQ(mRig.Filter().AdvancedState(), 0);
}

TEST_F(PlusGestureTest, FiveFingersClosingLockAfterThreeQuartersOfASecond)
{
    // The reference box is 1000 counts wide and 1000 tall, and twelve rest frames follow the
    // landing before the box starts to shrink.
    EXPECT_FALSE(Hand(5, kLand, 0, 0, 1000));
    for (int n = 0; n < 12; ++n) {
        EXPECT_FALSE(Hand(5, kRest, 0, 0, 1000));
    }
    // The box shrinks to 80, 70, 60 and 50 % of the reference: each step
    // within the countdown; the lock comes once 0.75 s have passed.
    std::optional<TouchData> last;
    for (int32_t width : {800, 700, 600, 500}) {
        last = Hand(5, kRest, 0, 0, width);
        if (width > 500) {
            EXPECT_FALSE(last) << width;
        }
    }
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->hasEvent(lock));
    EXPECT_EQ(mRig.Filter().AdvancedState(), 5);
}

TEST_F(PlusGestureTest, AThirdFingerTooLateMakesNoGestureUntilAllLift)
{
    // With only two fingers the frames pass through this stage unchanged.
    EXPECT_TRUE(Hand(2, kLand));
    for (int n = 0; n < 9; ++n) {
        EXPECT_TRUE(Hand(2, kRest));
    }
    // The third finger arrives 0.6 s after landing. The frame passes with all three fingers, no
    // gesture is active, and the stage sits in state 5 until every finger lifts.
    auto late = Hand(3, kRest);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->numFingers(), 3u);
    EXPECT_FALSE(mRig.Filter().AdvancedActive());
    EXPECT_EQ(mRig.Filter().AdvancedState(), 5);
    Hand(3, eUp);
    EXPECT_EQ(mRig.Filter().AdvancedState(), 0);
}

} // namespace
