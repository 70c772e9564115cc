// The state-machine framework through a toy machine in a real device chain:
// transition order, the event snapshot, sitting frames out, geometry,
// device timers and the machine's settings; and the movement tests.

#include "tests/Common/Gestures/FrameScript.h"

#include "Common/Gestures/GestureCoordinator.h"
#include "Common/Settings/SettingsMap.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

using namespace gesturetest;
using namespace TouchEvents;
using orveltest::DiagCapture;

namespace {

// idle --down--> armed (first row wins over the second)
// armed --stdMove--> armed, appending tap(1) (a self-row)
// armed --own timer 1--> expired;  armed --up--> lingering (timer 3)
// lingering --own timer 3--> idle; expired --up--> idle
class CToyMachine : public CStateMachineImpl {
public:
    // The values index the names array in StateName, so they must stay 0 to 3 in this order.
    enum EState : uint64_t { kIdle = 0, kArmed = 1, kExpired = 2, kLingering = 3 };

    // The name given here is the key FromSettings looks under and the prefix of each trace line. A
    // null parent builds a machine outside any chain, as the coordinator tests do.
    explicit CToyMachine(COrvObservable* parent_I, const char* name_I = "ToySM")
        : CStateMachineImpl(parent_I, name_I, EFilterIDJitter)
    {
    }

    // Returning false makes the machine sit the frame out: the tests show no state change, no
    // PostProcessData call and no extents taken from it. preCalls counts every frame offered, sat
    // out or not.
    bool PreProcessData(TouchData&) override
    {
        ++preCalls;
        return participate;
    }
    // Reached only for frames PreProcessData accepted, so postCalls stays 0 while participate is
    // false.
    void PostProcessData(TouchData&) override { ++postCalls; }
    void StateMachine(TouchData& frame_IO, EventPos& event_IO) override;
    // Any state past 3 reads "?" instead of indexing past the array.
    const char* StateName(uint64_t state_I) const override
    {
        static const char* const names[] = {"idle", "armed", "expired", "lingering"};
        return state_I < 4 ? names[state_I] : "?";
    }

    using CStateMachineImpl::SetTDTimer;
    using CStateMachineImpl::CancelTDTimer;

    // Clear this to make PreProcessData decline each frame.
    bool participate = true;
    int preCalls = 0;
    int postCalls = 0;
    // firstRow and secondRow count the runs of the two actions on idle's down rows. The first test
    // expects 1 and 0 because only the first matching row runs.
    int firstRow = 0;
    int secondRow = 0;
    // Counts taps seen in the toy's own event loop. It stays 0 because the tap the toy appends is
    // not in the snapshot it walks.
    int tapsSeen = 0;

private:
    using Row = STransition<CToyMachine>;
    // Order matters: Transit takes the first row that matches the current state and event.
    static const Row kRows[];

    bool Always(TouchData&, EventPos) const { return true; }
    // The timer ids are the state values, matching the TimedState calls in StateMachine. The trace
    // test shows the lingering one as timer(3).
    bool ArmTimer(TouchData&, EventPos event_I) const { return IsOwnTimer(event_I, kArmed); }
    bool LingerTimer(TouchData&, EventPos event_I) const { return IsOwnTimer(event_I, kLingering); }
    // Used as actions: the increment from 0 makes the result true, so the row goes ahead and each
    // run is counted.
    bool First(TouchData&, EventPos) { return ++firstRow > 0; }
    bool Second(TouchData&, EventPos) { return ++secondRow > 0; }
    // Appends tap(1) to the frame. CTapCounter, later in the chain, counts it, while the toy's own
    // loop over the frame never sees it.
    bool AppendTap(TouchData& frame_IO, EventPos)
    {
        frame_IO.addEvent<tap>(1u);
        return true;
    }
};

using Toy = CToyMachine;
// Both idle rows match a down, and only the first runs. The armed stdMove row leads back to armed
// and appends a tap. The two timer rows accept only the timer whose id is that state's value.
const Toy::Row Toy::kRows[] = {
    {Toy::kIdle,      On(down),    &Toy::Always,      &Toy::First,     Toy::kArmed},
    {Toy::kIdle,      On(down),    &Toy::Always,      &Toy::Second,    Toy::kExpired},
    {Toy::kArmed,     On(stdMove), &Toy::Always,      &Toy::AppendTap, Toy::kArmed},
    {Toy::kArmed,     On(timer),   &Toy::ArmTimer,    nullptr,         Toy::kExpired},
    {Toy::kArmed,     On(up),      &Toy::Always,      nullptr,         Toy::kLingering},
    {Toy::kLingering, On(timer),   &Toy::LingerTimer, nullptr,         Toy::kIdle},
    {Toy::kExpired,   On(up),      &Toy::Always,      nullptr,         Toy::kIdle},
};

// Taps are counted before Transit, on the event the framework hands in, so tapsSeen shows what is
// in the machine's snapshot.
void CToyMachine::StateMachine(TouchData& frame_IO, EventPos& event_IO)
{
    if (event_IO->first == tap) {
        ++tapsSeen;
    }
    Transit(kRows, frame_IO, event_IO);
    // Each call ties a 0.1 s timer to a state, with that state's value as the id. In the tests,
    // armed reaches expired 0.15 s after landing, and lingering goes idle about 0.1 s after the
    // lift.
    TimedState(kArmed, kArmed, 0.1);
    TimedState(kLingering, kLingering, 0.1);
}

// Counts the taps that reach it, a stage after the toy.
class CTapCounter : public CDataFilter {
public:
    // Added to the rig after the toy, so it sees each frame after the toy has appended to it.
    explicit CTapCounter(COrvObservable* parent_I) : CDataFilter(parent_I, "TapCounter", EFilterIDMapping) {}
    bool ProcessData(TouchData& frame_IO) override
    {
        // eventCount counts taps in the frame as it arrives here, including any appended upstream.
        taps += frame_IO.eventCount(tap);
        return true;
    }
    uint32_t taps = 0;
};

std::string StateOf(const CStateMachineImpl& machine)
{
    return machine.StateName(machine.CurrentState());
}

// Both stages go into one rig, toy first, and are initialised once. The pointers are raw; the
// destroy test detaches and deletes mToy itself and then nulls it.
class StateMachineImplTest : public ::testing::Test {
protected:
    StateMachineImplTest()
    {
        mToy = mRig.Add<CToyMachine>();
        mCounter = mRig.Add<CTapCounter>();
        mRig.Init();
    }

    CGestureRig mRig;
    CToyMachine* mToy = nullptr;
    CTapCounter* mCounter = nullptr;
};

} // namespace

// The first frame lands a finger, so the down takes the first row to armed. The second moves it 1
// mm, so the stdMove self-row appends one tap. Two frames give two Pre calls and two Post calls.
TEST_F(StateMachineImplTest, FirstMatchingRowWinsAndAppendedEventsReachOnlyLaterStages)
{
    auto frames = mRig.Run(CFrameScript().Land("a", 500, 500).Tick().MoveBy("a", 1.0, 0.0).Tick());
    EXPECT_EQ(StateOf(*mToy), "armed");
    EXPECT_EQ(mToy->firstRow, 1);
    EXPECT_EQ(mToy->secondRow, 0) << "a later row matching the same event never runs";
    EXPECT_EQ(CGestureRig::Events(frames), std::vector<std::string>{"tap(1)"});
    EXPECT_EQ(mToy->tapsSeen, 0) << "its own event is not in its snapshot";
    EXPECT_EQ(mCounter->taps, 1u);
    EXPECT_EQ(mToy->preCalls, 2);
    EXPECT_EQ(mToy->postCalls, 2);
}

TEST_F(StateMachineImplTest, SittingAFrameOutChangesNothing)
{
    // Every frame of the following run is declined in PreProcessData.
    mToy->participate = false;
    mRig.Run(CFrameScript().Land("a", 500, 500).Tick());
    EXPECT_EQ(StateOf(*mToy), "idle");
    EXPECT_EQ(mToy->postCalls, 0);
    EXPECT_EQ(mToy->LogicalExtents(), SPoint()) << "extents are not taken from a frame sat out";
    EXPECT_DOUBLE_EQ(mToy->CountsPerMM().x, 10.0);

    // An empty frame still runs Pre and Post, and no event.
    mToy->participate = true;
    // This empty frame is handed straight to ProcessData, outside the rig, so no timestamp or
    // extents are set on it.
    TouchData empty;
    mToy->ProcessData(empty);
    EXPECT_EQ(mToy->postCalls, 1);
    EXPECT_EQ(StateOf(*mToy), "idle");
}

// The first frame carries nonzero physical extents, and its logical extents are kept. The second
// has physical x of 0, so neither its logical extents nor its counts per mm replace the stored
// ones.
TEST_F(StateMachineImplTest, ExtentsComeFromFramesThatCarryPhysicalExtents)
{
    TouchData frame;
    frame.SetLogicalExtents(SPoint(1000, 800));
    frame.SetPhysicalExtents(SPoint(5000, 4000));
    frame.SetCountsPerMM(SDoublePoint(20.0, 20.0));
    mToy->ProcessData(frame);
    EXPECT_EQ(mToy->LogicalExtents(), SPoint(1000, 800));

    TouchData noPhysical;
    noPhysical.SetLogicalExtents(SPoint(7, 7));
    noPhysical.SetPhysicalExtents(SPoint(0, 4000));
    noPhysical.SetCountsPerMM(SDoublePoint(1.0, 1.0));
    mToy->ProcessData(noPhysical);
    EXPECT_EQ(mToy->LogicalExtents(), SPoint(1000, 800));
    EXPECT_DOUBLE_EQ(mToy->CountsPerMM().x, 20.0);
    // At 20 counts per mm: (0,0) to (60,80) is 100 counts, and 100 / 20 gives 5 mm.
    EXPECT_DOUBLE_EQ(mToy->CalcFingerDistanceInMM(SPoint(0, 0), SPoint(60, 80)), 5.0);
    // With a stored logical height of 800, y 300 flips to 800 - 300 = 500 and x is unchanged.
    EXPECT_EQ(mToy->FlipPoint(SPoint(10, 300)), SPoint(10, 500));
}

// A timer rides on the next sensor frame while a finger is down, and comes
// at once, on time, in a frame of its own when none is.
TEST_F(StateMachineImplTest, TimersComeBackThroughTheChain)
{
    const double landed = mRig.Now();
    // The armed timer falls due 0.1 s after landing. The finger is still down, so it arrives on
    // the sensor frame at 0.15 s (timerFrame false) instead of in a frame of its own.
    auto frames = mRig.Run(CFrameScript().Land("a", 500, 500).Frame().Wait(0.15).Frame());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(StateOf(*mToy), "expired");
    EXPECT_FALSE(frames[1].timerFrame);
    EXPECT_NEAR(frames[1].time - landed, 0.15, 1e-9);

    mRig.Run(CFrameScript().Lift("a").Frame());
    EXPECT_EQ(StateOf(*mToy), "idle");

    // Armed then lifted: the lingering timer comes without a finger.
    const double start = mRig.Now();
    // Lifting in armed leads to lingering and starts its timer. No finger is down, so a third,
    // timer-only frame ends the 0.2 s wait.
    frames = mRig.Run(CFrameScript().Land("b", 500, 500).Tick().Lift("b").Frame().Wait(0.2));
    EXPECT_EQ(StateOf(*mToy), "idle");
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(frames[2].timerFrame);
    // The check takes the lift frame to be at start + 0.01, so the timer frame is expected 0.1 s
    // after it, to within 1 ms.
    EXPECT_NEAR(frames[2].time - (start + 0.01), 0.1, 0.001) << "fired within a run-loop turn of its deadline";
}

TEST_F(StateMachineImplTest, RestartMovesTheDeadlineAndCancellingNothingIsHarmless)
{
    // Timer 7 is due at 0.1. At 0.05 it is set again, which moves the deadline to 0.15. Cancelling
    // id 99, which was never set, changes nothing. At 0.13 no frame has come; by 0.18 exactly one
    // has.
    mToy->SetTDTimer(0.1, 7);
    mRig.Run(CFrameScript().Wait(0.05));
    mToy->SetTDTimer(0.1, 7);
    mToy->CancelTDTimer(99);
    auto frames = mRig.Run(CFrameScript().Wait(0.08));
    EXPECT_TRUE(frames.empty());
    frames = mRig.Run(CFrameScript().Wait(0.05));
    ASSERT_EQ(frames.size(), 1u) << "one firing, at the later deadline";
}

// ASan watches both: a machine going before its device stops its timers,
// one going with its device leaves them to it.
TEST_F(StateMachineImplTest, AMachineDestroyedWithATimerRunningLeavesNoneBehind)
{
    // Landing, then lifting, leaves the toy lingering with its 0.1 s timer still pending.
    mRig.Run(CFrameScript().Land("a", 500, 500).Tick().Lift("a").Frame());
    ASSERT_EQ(StateOf(*mToy), "lingering");
    // The machine is detached from the pipeline before it is deleted. The 0.3 s wait then passes
    // the old deadline, and no frame may come.
    mRig.Pipeline()->RemoveChild_(mToy);
    delete mToy;
    mToy = nullptr;
    auto frames = mRig.Run(CFrameScript().Wait(0.3));
    EXPECT_TRUE(frames.empty()) << "no timer frame for a machine that is gone";

    // This rig and its armed toy go out of scope together at the end of the test, with the armed
    // timer still running.
    CGestureRig other;
    auto* toy = other.Add<CToyMachine>();
    other.Init();
    other.Run(CFrameScript().Land("a", 500, 500).Frame());
    EXPECT_EQ(StateOf(*toy), "armed");
}

TEST_F(StateMachineImplTest, StandingDownReleasesTheGestureAndGoesIdleQuietly)
{
    auto coordinator = std::make_shared<CGestureCoordinator>();
    mToy->SetCoordinator(coordinator);
    // The coordinator is new, so the first claim succeeds.
    ASSERT_TRUE(coordinator->TakeOwnership(mToy));
    mRig.Run(CFrameScript().Land("a", 500, 500).Frame());
    ASSERT_EQ(StateOf(*mToy), "armed");
    // StandDown goes to idle, releases ownership and cancels the armed timer, so the 0.3 s wait
    // below yields no frame.
    mToy->StandDown();
    EXPECT_EQ(StateOf(*mToy), "idle");
    EXPECT_TRUE(coordinator->IsOwnedBy(nullptr));
    auto frames = mRig.Run(CFrameScript().Wait(0.3));
    EXPECT_TRUE(frames.empty()) << "its timer was cancelled";

    // A non-owner keeps what another owns.
    CToyMachine other(nullptr, "OtherSM");
    other.SetCoordinator(coordinator);
    // mToy released ownership when it stood down, so it can claim it again here.
    ASSERT_TRUE(coordinator->TakeOwnership(mToy));
    // other does not own the gesture, so its StandDown leaves mToy as owner.
    other.StandDown();
    EXPECT_TRUE(coordinator->IsOwnedBy(mToy));
}

TEST_F(StateMachineImplTest, TraceStateIsWrittenOnlyWhileOn)
{
    // Whether a landing, as the machine is now set, is traced.
    int landings = 0;
    // Each call lands and lifts a new finger name so no finger is reused. It then stands the toy
    // down from lingering back to idle and reports whether any syslog line was captured.
    const auto traces = [&] {
        DiagCapture capture;
        const std::string finger = "t" + std::to_string(++landings);
        mRig.Run(CFrameScript().Land(finger, 500, 500).Tick().Lift(finger).Tick());
        mToy->StandDown();
        return !capture.SyslogMessages().empty();
    };
    // With default settings, the toy's own sub-map, if there is one, has no TraceState key.
    auto settings = mToy->ToSettings(true);
    auto own = settings ? settings->ObjectForKey<CSettingsMap>("ToySM") : nullptr;
    EXPECT_FALSE(own && own->IsKeyPresent("TraceState"));

    auto map = CSettingsMap::New();
    auto sub = CSettingsMap::New();
    sub->SetKeyAndBool("TraceState", true);
    map->SetKeyAndObject("ToySM", sub);
    // A sub-map under "ToySM" with TraceState true turns tracing on, and ToSettings then writes
    // the key back as true.
    mToy->FromSettings(map);
    EXPECT_TRUE(traces());
    settings = mToy->ToSettings(true);
    ASSERT_TRUE(settings);
    own = settings->ObjectForKey<CSettingsMap>("ToySM");
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->BoolForKeyWithDefault("TraceState", false));

    // An entry that is no map leaves the flag as it is; a map without it clears it.
    auto wrong = CSettingsMap::New();
    wrong->SetKeyAndBool("ToySM", false);
    mToy->FromSettings(wrong);
    EXPECT_TRUE(traces());
    auto without = CSettingsMap::New();
    without->SetKeyAndObject("ToySM", CSettingsMap::New());
    mToy->FromSettings(without);
    EXPECT_FALSE(traces());
}

// ---- Movement tests -------------------------------------------------------------

namespace {

// Builds a frame at the given time with one move record per point, finger ids counting from 1, as
// stdMove or, when raw is set, as rawMove.
TouchData MovesFrame(double time, std::initializer_list<SDoublePoint> moves, bool raw = false)
{
    TouchData frame;
    frame.setTimestamp(time);
    uint32_t id = 1;
    for (const SDoublePoint& m : moves) {
        if (raw) {
            frame.addEvent<rawMove>(MoveData(id++, m.x, m.y));
        } else {
            frame.addEvent<stdMove>(MoveData(id++, m.x, m.y));
        }
    }
    return frame;
}

} // namespace

// Passing at exactly 30 degrees and failing at 90 puts the default tolerance between the two, with
// 30 itself inside it. An empty frame and two still fingers both count as the same direction.
TEST_F(StateMachineImplTest, DirectionTestComparesTheFirstTwoMovesAgainstTheTolerance)
{
    const double cos30 = std::cos(30.0 * M_PI / 180.0);
    const double sin30 = std::sin(30.0 * M_PI / 180.0);
    struct Case {
        const char* what;
        std::vector<SDoublePoint> moves;
        bool same;
    };
    const Case cases[] = {
        {"no records", {}, true},
        {"at 90 degrees", {{1, 0}, {0, 1}}, false},
        {"at 30 degrees exactly", {{1, 0}, {cos30, sin30}}, true},
        {"one still, one moving", {{1, 0}, {0, 0}}, false},
        {"both still", {{0, 0}, {0, 0}}, true},
        {"a third record is not compared", {{1, 0}, {2, 0}, {-1, 0}}, true},
    };
    double time = 1.0;
    for (const Case& c : cases) {
        // The answer is cached across calls and machines, so the cache is cleared for each case.
        // Each case also gets a new timestamp.
        CStateMachineImpl::ResetDirectionCache();
        TouchData frame;
        frame.setTimestamp(time += 1.0);
        uint32_t id = 1;
        for (const SDoublePoint& m : c.moves) {
            frame.addEvent<stdMove>(MoveData(id++, m.x, m.y));
        }
        EXPECT_EQ(mToy->FingersAreMovingInSameDirection(frame, false), c.same) << c.what;
    }
}

// A finger line's angle is the same whether or not its mirror (y turned
// up, as rotation measures it) was measured just before: bit for bit what
// atan2 gives, in [0, 360).
TEST_F(StateMachineImplTest, AFingerLineAndItsMirrorGiveAtan2sAngles)
{
    // Reference angle: atan2 in degrees, with 360 added when it is negative, so the result lies in
    // [0, 360).
    const auto direct = [](const SPoint& a, const SPoint& b) {
        double degrees = std::atan2(static_cast<double>(b.y) - a.y, static_cast<double>(b.x) - a.x) * 180.0 / M_PI;
        return degrees < 0.0 ? degrees + 360.0 : degrees;
    };
    // Reflects y about 1000, so a line and its mirror have different angles.
    const auto mirror = [](const SPoint& p) { return SPoint(p.x, 1000 - p.y); };
    const std::pair<SPoint, SPoint> lines[] = {
        {{100, 100}, {400, 170}}, {{400, 170}, {100, 100}}, {{100, 100}, {100, 500}}, {{300, 250}, {10, 251}},
        {{100, 100}, {400, 100}}, {{400, 100}, {100, 100}}, {{7, 3}, {7, 3}},         {{-5, 9}, {1234, -77}},
    };
    // Order 0 measures each line before its mirror, order 1 after it. Both must equal the
    // reference exactly, since EXPECT_EQ compares the doubles bit for bit.
    for (const auto& [a, b] : lines) {
        for (int order = 0; order < 2; ++order) {
            const SPoint first[2] = {order == 0 ? a : mirror(a), order == 0 ? b : mirror(b)};
            const SPoint second[2] = {order == 0 ? mirror(a) : a, order == 0 ? mirror(b) : b};
            EXPECT_EQ(mToy->CalcFingerAngle(first[0], first[1]), direct(first[0], first[1]));
            EXPECT_EQ(mToy->CalcFingerAngle(second[0], second[1]), direct(second[0], second[1]))
                << "(" << a.x << ", " << a.y << ") to (" << b.x << ", " << b.y << "), order " << order;
        }
    }
}

TEST_F(StateMachineImplTest, DirectionAnswerIsCachedPerFrameAndOneRecordKeepsThePairsAnswer)
{
    // The stdMoves point in opposite directions, while the appended rawMoves point the same way.
    // At the same timestamp, the query with true still gets the first, false answer.
    TouchData apart = MovesFrame(2.0, {{1, 0}, {-1, 0}});
    TouchData rawTogether = MovesFrame(2.0, {{1, 0}, {1, 0}}, true);
    for (auto pos : rawTogether.allEvents()) {
        apart.addEvent<rawMove>(TouchData::Extract<rawMove>(pos));
    }
    EXPECT_FALSE(mToy->FingersAreMovingInSameDirection(apart, false));
    EXPECT_FALSE(mToy->FingersAreMovingInSameDirection(apart, true)) << "same time and device: the first answer";

    // Another machine of the same device asks too: still the cached answer.
    CToyMachine second(mRig.Pipeline(), "SecondSM");
    // A second machine on the same pipeline gets the cached false as well.
    EXPECT_FALSE(second.FingersAreMovingInSameDirection(apart, true));

    TouchData together = MovesFrame(3.0, {{1, 0}, {1, 0}});
    EXPECT_TRUE(mToy->FingersAreMovingInSameDirection(together, false));
    // A single move record after a pair keeps the pair's answer, true, here and again at 5.0.
    TouchData single = MovesFrame(4.0, {{0, 1}});
    EXPECT_TRUE(mToy->FingersAreMovingInSameDirection(single, false)) << "one record after a pair: kept";
    TouchData singleAgain = MovesFrame(5.0, {{0, 1}});
    EXPECT_TRUE(mToy->FingersAreMovingInSameDirection(singleAgain, false)) << "and kept again";

    // After a reset, an empty frame answers true, yet a single record that follows it answers
    // false.
    CStateMachineImpl::ResetDirectionCache();
    TouchData none = MovesFrame(6.0, {});
    EXPECT_TRUE(mToy->FingersAreMovingInSameDirection(none, false));
    TouchData alone = MovesFrame(7.0, {{0, 1}});
    EXPECT_FALSE(mToy->FingersAreMovingInSameDirection(alone, false)) << "one record after none: false";
}

TEST_F(StateMachineImplTest, SpeedTestUsesTheSquaredTolerance)
{
    // Default 1.5 from the manager: stored squared.
    EXPECT_DOUBLE_EQ(mToy->SameSpeedTolerance(), 2.25);
    // Speeds 1 and 1.5 give a squared ratio of 2.25, which passes at 2.25. Speeds 1 and 1.6 give
    // 2.56, which fails. A lone moving record fails, while a lone still one passes.
    TouchData ratio = MovesFrame(1.0, {{1, 0}, {0, 1.5}});
    EXPECT_TRUE(mToy->FingersAreMovingAtSameSpeed(ratio, false)) << "2.25 <= 2.25";
    TouchData faster = MovesFrame(1.0, {{1, 0}, {0, 1.6}});
    EXPECT_FALSE(mToy->FingersAreMovingAtSameSpeed(faster, false));
    TouchData one = MovesFrame(1.0, {{1, 0}});
    EXPECT_FALSE(mToy->FingersAreMovingAtSameSpeed(one, false));
    TouchData stillOne = MovesFrame(1.0, {{0, 0}});
    EXPECT_TRUE(mToy->FingersAreMovingAtSameSpeed(stillOne, false));

    // A value of -2 is stored as 4.0, so the sign is dropped before squaring.
    mRig.SetManagerValue("SameSpeedTolerance", -2.0);
    EXPECT_DOUBLE_EQ(mToy->SameSpeedTolerance(), 4.0);
    {
        DiagCapture diag;
        // A value of 0.5 raises the assertion but is still stored, squared, as 0.25.
        mRig.SetManagerValue("SameSpeedTolerance", 0.5);
        EXPECT_TRUE(diag.HasAssertion("mSameSpeedTolerance >= 1."));
    }
    EXPECT_DOUBLE_EQ(mToy->SameSpeedTolerance(), 0.25);

    // The parallel tolerance also drops the sign, so -45 reads as 45.
    mRig.SetManagerValue("ParallelMovementTolerance", -45.0);
    EXPECT_DOUBLE_EQ(mToy->ParallelMovementTolerance(), 45.0);
}

TEST_F(StateMachineImplTest, HandednessAndCentreMovementAreRead)
{
    mRig.SetDeviceValue<uint8_t>("LeftHandedMode", 1);
    EXPECT_EQ(mToy->TabletHandedness(), 1);
    TouchData frame;
    EXPECT_FALSE(mToy->HasCenterOfGravityMovement(frame, false));
    EXPECT_EQ(mToy->GetCenterOfGravityMoveData(frame, false), SDoublePoint());
    // The cogRawMove is found only when the raw flag is true. Of the two stdMoves, one stays at
    // (0,0), and the count comes out as 1.
    frame.addEvent<cogRawMove>(SDoublePoint(3, 4));
    frame.addEvent<stdMove>(MoveData(1, 0, 0));
    frame.addEvent<stdMove>(MoveData(2, 1, 0));
    EXPECT_TRUE(mToy->HasCenterOfGravityMovement(frame, true));
    EXPECT_FALSE(mToy->HasCenterOfGravityMovement(frame, false));
    EXPECT_EQ(mToy->GetCenterOfGravityMoveData(frame, true), SDoublePoint(3, 4));
    EXPECT_EQ(mToy->NumberOfFingerMovements(frame), 1u);
}

// ---- Coordinator ------------------------------------------------------------------

TEST(GestureCoordinatorTest, OneOwnerAtATime)
{
    CToyMachine a(nullptr, "A");
    CToyMachine b(nullptr, "B");
    CGestureCoordinator coordinator;
    struct Step {
        const char* what;
        bool take;
        CStateMachineImpl* machine;
        bool result;
        CStateMachineImpl* ownerAfter;
    };
    // Taking succeeds when the gesture is free or already held by the same machine. Releasing
    // fails only for a machine that is not the owner, and releasing a free gesture returns true.
    const Step steps[] = {
        {"take free", true, &a, true, &a},
        {"take owned by another", true, &b, false, &a},
        {"take again by the owner", true, &a, true, &a},
        {"release by another", false, &b, false, &a},
        {"release by the owner", false, &a, true, nullptr},
        {"release when free", false, &a, true, nullptr},
    };
    for (const Step& s : steps) {
        const bool result = s.take ? coordinator.TakeOwnership(s.machine) : coordinator.ReleaseOwnership(s.machine);
        EXPECT_EQ(result, s.result) << s.what;
        EXPECT_TRUE(coordinator.IsOwnedBy(s.ownerAfter)) << s.what;
        EXPECT_EQ(coordinator.IsOwnedBy(nullptr), s.ownerAfter == nullptr) << s.what;
    }
}

namespace {

// One table under each run model: a row back to idle on down that counts,
// then a row on down to waiting, and waiting --up--> done.
class CModelToy : public CStateMachineImpl {
public:
    enum EState : uint64_t { kIdle = 0, kWaiting = 1, kDone = 2 };

    // The run model is passed to the base and decides how Transit walks a frame.
    CModelToy(COrvObservable* parent_I, ERunModel model_I)
        : CStateMachineImpl(parent_I, "ModelToy", EFilterIDJitter, model_I)
    {
    }
    void StateMachine(TouchData& frame_IO, EventPos& event_IO) override;
    const char* StateName(uint64_t state_I) const override
    {
        static const char* const names[] = {"idle", "waiting", "done"};
        return state_I < 3 ? names[state_I] : "?";
    }
    int counted = 0;

    using Row = STransition<CModelToy>;
    static const Row kRows[];

private:
    bool Count(TouchData&, EventPos) { return ++counted > 0; }
};

// Both idle rows take a down and have no guard. The first counts and stays in idle, the second
// goes on to waiting.
const CModelToy::Row CModelToy::kRows[] = {
    {CModelToy::kIdle,    On(down), nullptr, &CModelToy::Count, CModelToy::kIdle},
    {CModelToy::kIdle,    On(down), nullptr, nullptr,           CModelToy::kWaiting},
    {CModelToy::kWaiting, On(up),   nullptr, nullptr,           CModelToy::kDone},
};

void CModelToy::StateMachine(TouchData& frame_IO, EventPos& event_IO)
{
    Transit(kRows, frame_IO, event_IO);
}

} // namespace

// A frame of an up then a down, through the same table under each model:
// the trace shows the path each one takes.
TEST(StateMachineRunModels, EachModelWalksTheSameTableItsOwnWay)
{
    struct SCase {
        ERunModel model;
        const char* finalState;
        std::vector<std::string> trace;
    };
    // Under eFirstRowEndsTurn, the idle self-row ends the turn. Under eSelfRowsStayOpen, the turn
    // continues past the self-row into the second row, reaching waiting. Under eWholeFramePasses,
    // a further pass over the frame takes the up from waiting to done.
    const SCase cases[] = {
        {ERunModel::eFirstRowEndsTurn, "idle", {"ModelToy: idle --down--> idle"}},
        {ERunModel::eSelfRowsStayOpen, "waiting", {"ModelToy: idle --down--> idle", "ModelToy: idle --down--> waiting"}},
        // The second pass finds the up that came before the down.
        {ERunModel::eWholeFramePasses,
         "done",
         {"ModelToy: idle --down--> idle", "ModelToy: idle --down--> waiting", "ModelToy: waiting --up--> done"}},
    };
    for (const SCase& c : cases) {
        CGestureRig rig;
        CModelToy* toy = rig.Add<CModelToy>(c.model);
        rig.Init();
        toy->SetTraceState(true);
        DiagCapture capture;
        TouchData frame;
        // The up is added before the down, so only a second pass over the frame can reach it once
        // the toy is in waiting.
        frame.addEvent<up>(FingerIdxMask(1));
        frame.addEvent<down>(FingerIdxMask(1));
        toy->ProcessData(frame);
        EXPECT_EQ(StateOf(*toy), c.finalState);
        EXPECT_EQ(capture.SyslogMessages(), c.trace) << static_cast<int>(c.model);
    }
}

TEST_F(StateMachineImplTest, TraceIsOffByDefaultAndSaysEachTransitionWhenOn)
{
    DiagCapture capture;
    mRig.Run(CFrameScript().Land("a", 500, 500).Tick().Lift("a").Tick().Wait(0.2));
    // With tracing off, nothing at all is captured, at any level.
    EXPECT_TRUE(capture.Records().empty());

    mToy->SetTraceState(true);
    mRig.Run(CFrameScript().Land("b", 500, 500).Tick().MoveBy("b", 1.0, 0.0).Tick().Lift("b").Tick().Wait(0.2));
    mToy->StandDown();
    mRig.Run(CFrameScript().Land("c", 500, 500).Tick());
    mToy->StandDown();
    // A timer event is traced with its id, and a stand-down is traced as its own event name.
    EXPECT_EQ(capture.SyslogMessages(), (std::vector<std::string>{
                                            "ToySM: idle --down--> armed",
                                            "ToySM: armed --stdMove--> armed",
                                            "ToySM: armed --up--> lingering",
                                            "ToySM: lingering --timer(3)--> idle",
                                            "ToySM: idle --down--> armed",
                                            "ToySM: armed --standDown--> idle",
                                        }));
    // Every trace record is written at Debug level.
    for (const plat::DiagRecord& record : capture.Records()) {
        EXPECT_EQ(record.level, plat::LogLevel::Debug);
    }
}

namespace {

// idle --down, while arming--> waiting; waiting --any event, while
// open--> idle. It says of its turns what the test sets, and counts them.
class CTurnToy : public CStateMachineImpl {
public:
    enum EState : uint64_t { kIdle = 0, kWaiting = 1 };

    explicit CTurnToy(COrvObservable* parent_I) : CStateMachineImpl(parent_I, "TurnToy", EFilterIDJitter) {}
    void StateMachine(TouchData& frame_IO, EventPos& event_IO) override;
    // Gives the same answer in every state, so each case chooses the turn policy through the
    // field.
    ETurns TurnsIn(uint64_t) const override { return turns; }
    using CStateMachineImpl::ForceState;

    ETurns turns = ETurns::eAnything;
    bool arming = true;
    bool open = false;
    int turnsTaken = 0;

    using Row = STransition<CTurnToy>;
    static const Row kRows[];

private:
    bool Arming(TouchData&, EventPos) const { return arming; }
    bool Open(TouchData&, EventPos) const { return open; }
};

// ~EventTypeSet{0} sets every bit, so waiting's row matches any event, gated only by open.
const CTurnToy::Row CTurnToy::kRows[] = {
    {CTurnToy::kIdle,    On(down),         &CTurnToy::Arming, nullptr, CTurnToy::kWaiting},
    {CTurnToy::kWaiting, ~EventTypeSet{0}, &CTurnToy::Open,   nullptr, CTurnToy::kIdle},
};

void CTurnToy::StateMachine(TouchData& frame_IO, EventPos& event_IO)
{
    // Counted on every entry, so turnsTaken is the number of turns the framework actually gave the
    // machine.
    ++turnsTaken;
    Transit(kRows, frame_IO, event_IO);
}

} // namespace

// Turns a machine says cannot act are not taken, and nothing else changes.
TEST(StateMachineTurns, TurnsThatCannotActAreNotTaken)
{
    struct SCase {
        const char* what;
        ETurns turns;
        uint64_t from;
        bool arming;
        bool open;
        std::vector<EventType> events;
        int turnsTaken;
        uint64_t to;
    };
    // From waiting under eFrameRowsOnly, the move's turn changes nothing because open is false,
    // and that quiet turn ends the frame: 1 turn. From idle with arming false, both downs get
    // turns and the tap in between has no row, so it gets none: 2 turns.
    const SCase cases[] = {
        {"every turn taken", ETurns::eAnything, CTurnToy::kIdle, true, false, {stdMove, stdMove}, 2, CTurnToy::kIdle},
        {"no event a row takes", ETurns::eRowsOnly, CTurnToy::kIdle, true, false, {stdMove, stdMove}, 0,
         CTurnToy::kIdle},
        // The down's row leads to waiting, whose rows take the move after it.
        {"only events a row takes", ETurns::eRowsOnly, CTurnToy::kIdle, true, false, {stdMove, down, stdMove}, 2,
         CTurnToy::kWaiting},
        {"a quiet turn ends the frame", ETurns::eFrameRowsOnly, CTurnToy::kWaiting, true, false, {stdMove, up, tap}, 1,
         CTurnToy::kWaiting},
        // In idle the rows take downs only, so a quiet turn there says
        // nothing of the events after it.
        {"only where rows take any event", ETurns::eFrameRowsOnly, CTurnToy::kIdle, false, false, {down, tap, down}, 2,
         CTurnToy::kIdle},
    };
    for (const SCase& c : cases) {
        CGestureRig rig;
        CTurnToy* toy = rig.Add<CTurnToy>();
        rig.Init();
        // This first frame goes through before the state is forced. turnsTaken is zeroed
        // afterwards, so its turn is not counted.
        TouchData first;
        first.addEvent<noMove>();
        toy->ProcessData(first);
        toy->ForceState(c.from, "test");
        toy->turns = c.turns;
        toy->arming = c.arming;
        toy->open = c.open;
        toy->turnsTaken = 0;
        TouchData frame;
        for (EventType type : c.events) {
            switch (type) {
            case stdMove: frame.addEvent<stdMove>(MoveData{}); break;
            case tap: frame.addEvent<tap>(1u); break;
            case down: frame.addEvent<down>(FingerIdxMask(1)); break;
            // Any other type in a case's list is added as an up.
            default: frame.addEvent<up>(FingerIdxMask(1)); break;
            }
        }
        toy->ProcessData(frame);
        EXPECT_EQ(toy->turnsTaken, c.turnsTaken) << c.what;
        EXPECT_EQ(toy->CurrentState(), c.to) << c.what;
    }
}
