/*
 * Turns per-frame touch tracking into swipe, edge-swipe, long-edge-swipe and four-finger vertical
 * swipe and pan events using three table-driven state machines. Each machine runs its transition
 * table through Transit in StateMachine, gathers track movement in table actions, and decides
 * swipes in PostProcessData after the frame's events. A shared gesture coordinator decides which
 * machine owns the gesture: a machine takes ownership when it first recognizes something, emits
 * events only while it owns the gesture, and releases ownership whenever it falls back to idle.
 * PreProcessData keeps an idle machine out of a gesture that another machine already owns.
 */
#include "Common/Gestures/SwipeRecognizers.h"

#include "Common/Filters/NodeValue.h"
#include "Common/Foundation/MathUtilities.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Gestures/GestureCoordinator.h"

#include <string>

using namespace TouchEvents;

namespace {

// The directions in the order they are tested and reported, each with the
// axis it moves along (vertical positive upward) and its sign on it.
struct SAxisDirection {
    SwipeDirection direction;
    // Member pointer to the x or y field, so one loop can read and reduce the accumulated movement
    // along either axis.
    double SDoublePoint::*axis;
    double sign;
    // The plain swipe uses this to re-arm the opposite direction, and the edge long swipe uses it
    // to find the far-side zone.
    SwipeDirection opposite;
};

// Order matters: right is tested before left and up before down, and events within one frame come
// out in this order.
constexpr SAxisDirection kDirectionOrder[] = {
    {eSwipeRight, &SDoublePoint::x, 1.0, eSwipeLeft},
    {eSwipeLeft, &SDoublePoint::x, -1.0, eSwipeRight},
    {eSwipeUp, &SDoublePoint::y, 1.0, eSwipeDown},
    {eSwipeDown, &SDoublePoint::y, -1.0, eSwipeUp},
};

// True when any bit of direction_I is in set_I, so a combined mask such as eSwipeLeft |
// eSwipeRight asks whether either of them is allowed.
bool Has(SwipeDirection set_I, SwipeDirection direction_I) { return (set_I & direction_I) != eSwipeNone; }

// Only the axes of the allowed directions gather movement.
void AccumulateAlongAllowedAxes(SDoublePoint& total_IO, SwipeDirection allowed_I, const SDoublePoint& move_I)
{
    // A machine allowing only up and down never gathers x, so a sideways drag cannot later reach
    // the swipe distance.
    if (Has(allowed_I, eSwipeLeft | eSwipeRight)) {
        total_IO.x += move_I.x;
    }
    if (Has(allowed_I, eSwipeUp | eSwipeDown)) {
        total_IO.y += move_I.y;
    }
}

// One event per direction, in the order of the table.
template <EventType Type>
void AppendPerDirection(TouchData& frame_IO, uint32_t fingers_I, SwipeDirection directions_I)
{
    for (const SAxisDirection& entry : kDirectionOrder) {
        if (Has(directions_I, entry.direction)) {
            frame_IO.addEvent<Type>(SwipeData(fingers_I, entry.direction));
        }
    }
}

// Only the low four bits are used, so a mask value of 0x1A gives 'A'.
char UpperHexDigit(uint32_t value_I) { return "0123456789ABCDEF"[value_I & 0xF]; }

// The bool from TakeOwnership is ignored here; ownership is only requested when nobody holds the
// gesture.
void TakeIfFree(CStateMachineImpl& machine_I)
{
    if (machine_I.GestureFree()) {
        machine_I.Coordinator()->TakeOwnership(&machine_I);
    }
}

void Release(CStateMachineImpl& machine_I)
{
    // Without a coordinator there is nothing to release.
    if (machine_I.Coordinator()) {
        machine_I.Coordinator()->ReleaseOwnership(&machine_I);
    }
}

} // namespace

// ---------------------------------------------------------------- swipe

using S = CSwipeRecognizerSM;

// Idle becomes active when CountIsN passes, and active falls back to idle when CountNotN passes.
// Shut out returns to idle only when CountIs<0> passes, which keeps a locked-out machine out until
// that happens.
const CSwipeRecognizerSM::Row CSwipeRecognizerSM::kRows[] = {
    // from        trigger     guard           action                   to
    {S::kIdle,     kUpOrDown,  &S::CountIsN,   nullptr,                 S::kActive},
    {S::kActive,   kUpOrDown,  &S::CountNotN,  nullptr,                 S::kIdle},
    {S::kActive,   On(track),  &S::Always,     &S::AccumulateMovement,  S::kActive},
    {S::kShutOut,  kUpOrDown,  &S::CountIs<0>, nullptr,                 S::kIdle},
};

std::span<const CSwipeRecognizerSM::Row> CSwipeRecognizerSM::Rows()
{
    return kRows;
}

CSwipeRecognizerSM::CSwipeRecognizerSM(COrvObservable* parent_I, unsigned int numFingers_I,
                                       SwipeDirection directions_I,
                                       std::shared_ptr<CGestureCoordinator> coordinator_I)
    : CStateMachineImpl(parent_I,
                        std::string("SwipeRecognizerSMf") + static_cast<char>('0' + numFingers_I) + "d" +
                            static_cast<char>('0' + static_cast<uint32_t>(directions_I)),
                        EParameterIDNothing),
      mNumFingers(numFingers_I),
      mDirections(directions_I)
{
    ORV_ASSERT_TEXT(coordinator_I != nullptr, "mCoordObj.get()");
    SetCoordinator(std::move(coordinator_I));
    // Every state except kActive is registered as a rest state.
    SetRestStates(EveryStateBut(kActive));
}

const char* CSwipeRecognizerSM::StateName(uint64_t state_I) const
{
    static const char* const kNames[] = {"idle", "active", "shut out"};
    // kNames must follow the order of the state values, with kIdle at 0 and kShutOut last.
    return state_I <= kShutOut ? kNames[state_I] : "?";
}

bool CSwipeRecognizerSM::PreProcessData(TouchData&)
{
    // Joining a gesture that another machine already owns is refused until the shut-out row lets
    // the machine reset.
    if (mCurrentState == kIdle && GestureOwnedByAnother()) {
        mNextState = kShutOut;
    }
    return true;
}

void CSwipeRecognizerSM::StateMachine(TouchData& frame_IO, EventPos& event_IO)
{
    Transit(kRows, frame_IO, event_IO);
    if (Entering(kActive)) {
        // Each activation starts with no movement and no reported directions.
        mAccumulated = SDoublePoint();
        mSwiped = eSwipeNone;
    }
    // Every path back to idle gives up ownership, whatever state it leaves.
    if (mCurrentState != kIdle && mNextState == kIdle) {
        Release(*this);
    }
}

bool CSwipeRecognizerSM::AccumulateMovement(TouchData&, EventPos event_I)
{
    AccumulateAlongAllowedAxes(mAccumulated, mDirections, TouchData::Extract<track>(event_I).movement);
    return true;
}

// Example with mSwipeDistance 10 and right allowed: x at 25 reports right and leaves 15; the next
// frame finds right already reported, so it only takes 10 off and leaves 5. A later leftward total
// of -10 reports left and clears right from mSwiped, so right can fire again.
SwipeDirection CSwipeRecognizerSM::CheckForSwipe()
{
    SwipeDirection swiped = eSwipeNone;
    for (const SAxisDirection& entry : kDirectionOrder) {
        double& along = mAccumulated.*entry.axis;
        if (along * entry.sign < mSwipeDistance || !Has(mDirections, entry.direction)) {
            continue;
        }
        if (!Has(mSwiped, entry.direction)) {
            swiped |= entry.direction;
            mSwiped |= entry.direction;
        }
        // The distance is used up even when nothing is reported, so one long drag cannot pile up
        // extra swipes in the same direction.
        along -= entry.sign * mSwipeDistance;
        mSwiped &= ~entry.opposite;
    }
    return swiped;
}

void CSwipeRecognizerSM::PostProcessData(TouchData& frame_IO)
{
    if (mCurrentState != kActive) {
        return;
    }
    const SwipeDirection swiped = CheckForSwipe();
    // Ownership is only requested once something is recognized, so small movements never claim the
    // gesture.
    if (swiped != eSwipeNone) {
        TakeIfFree(*this);
    }
    AddSwipeEvent(frame_IO, swiped);
}

void CSwipeRecognizerSM::AddSwipeEvent(TouchData& frame_IO, SwipeDirection directions_I)
{
    // Nothing is appended when directions_I is eSwipeNone or another machine owns the gesture.
    if (OwnsGesture()) {
        AppendPerDirection<swipe>(frame_IO, mNumFingers, directions_I);
    }
}

// ----------------------------------------------------------- edge swipe

using E = CEdgeSwipeRecognizerSM;

// Like the plain swipe table, plus a time limit: if IsLimitTimer fires while active, the machine
// goes to done and waits there for CountIs<0>.
const CEdgeSwipeRecognizerSM::Row CEdgeSwipeRecognizerSM::kRows[] = {
    // from        trigger     guard              action                   to
    {E::kIdle,     kUpOrDown,  &E::CountIsN,      nullptr,                 E::kActive},
    {E::kActive,   kUpOrDown,  &E::CountNotN,     nullptr,                 E::kIdle},
    {E::kActive,   On(track),  &E::Always,        &E::AccumulateMovement,  E::kActive},
    {E::kDone,     kUpOrDown,  &E::CountIs<0>,    nullptr,                 E::kIdle},
    {E::kActive,   On(timer),  &E::IsLimitTimer,  nullptr,                 E::kDone},
};

std::span<const CEdgeSwipeRecognizerSM::Row> CEdgeSwipeRecognizerSM::Rows()
{
    return kRows;
}

CEdgeSwipeRecognizerSM::CEdgeSwipeRecognizerSM(COrvObservable* parent_I, unsigned int numFingers_I,
                                               SwipeDirection directions_I, SwipeDirection longDirections_I,
                                               std::shared_ptr<CGestureCoordinator> coordinator_I)
    : CStateMachineImpl(parent_I,
                        std::string("EdgeSwipeRecognizerSMf") + static_cast<char>('0' + numFingers_I) + "d" +
                            UpperHexDigit(static_cast<uint32_t>(directions_I)),
                        EParameterIDNothing),
      mNumFingers(numFingers_I),
      mDirections(directions_I),
      mLongDirections(longDirections_I)
{
    ORV_ASSERT_TEXT(coordinator_I != nullptr, "mCoordObj.get()");
    SetCoordinator(std::move(coordinator_I));
    SetRestStates(EveryStateBut(kActive));
}

const char* CEdgeSwipeRecognizerSM::StateName(uint64_t state_I) const
{
    static const char* const kNames[] = {"idle", "active", "done"};
    return state_I <= kDone ? kNames[state_I] : "?";
}

bool CEdgeSwipeRecognizerSM::PreProcessData(TouchData&)
{
    if (mCurrentState == kIdle && GestureOwnedByAnother()) {
        mNextState = kDone;
    }
    return true;
}

void CEdgeSwipeRecognizerSM::StateMachine(TouchData& frame_IO, EventPos& event_IO)
{
    Transit(kRows, frame_IO, event_IO);
    // The time allowed in kActive is longer whenever any long-swipe direction is configured.
    TimedState(kActive, kActive, mLongDirections != eSwipeNone ? kLongTimeLimitS : kTimeLimitS);
    if (Entering(kActive)) {
        // The edge zone grows with finger count. For example, mCountsPerMM (10, 10), 2 fingers and
        // 5 mm per finger give a margin of (100, 100), so a 1000 by 600 extent leaves an inner
        // rect 800 by 400 wide, inset by 100 on each side.
        const SDoublePoint margin = mCountsPerMM * (mNumFingers * kEdgeZoneMMPerFinger);
        mInner = SDoubleRect(margin, mLogicalExtents.x - 2.0 * margin.x, mLogicalExtents.y - 2.0 * margin.y, 0.0);
        mAccumulated = SDoublePoint();
        mSwiped = eSwipeNone;
        mLongDownPosted = false;
        // The start position is fixed when the gesture becomes active, so every edge and
        // long-swipe test uses where the fingers began.
        mStart = frame_IO.centerOfGravity().Position();
    }
    // Held-back swipes are only released on this path to idle; if the time limit moves the machine
    // to done first, they are never reported.
    if (Leaving(kActive) && mNextState == kIdle) {
        // Called by hand while still active: swipes held back for a long
        // swipe are decided now, with the final flag.
        PostProcessData(frame_IO);
    }
    if (mCurrentState != kIdle && mNextState == kIdle) {
        Release(*this);
    }
}

bool CEdgeSwipeRecognizerSM::AccumulateMovement(TouchData&, EventPos event_I)
{
    AccumulateAlongAllowedAxes(mAccumulated, mDirections, TouchData::Extract<track>(event_I).movement);
    return true;
}

// A direction's start zone is the band beyond the inner rect's side that the swipe moves away
// from; for example, a right swipe must start left of mInner.Left().
bool CEdgeSwipeRecognizerSM::InStartZone(const SDoublePoint& p_I, SwipeDirection direction_I) const
{
    switch (direction_I) {
    case eSwipeRight:
        return p_I.x < mInner.Left();
    case eSwipeLeft:
        return p_I.x > mInner.Right();
    case eSwipeUp:
        return p_I.y > mInner.Bottom();
    case eSwipeDown:
        return p_I.y < mInner.Top();
    default:
        return false;
    }
}

// Unlike the plain swipe, each direction fires at most once per activation because mSwiped is only
// cleared on entry. Directions that also have a long swipe wait for final_I, and a long swipe
// reported first marks them in mSwiped so that the edge swipe is skipped.
SwipeDirection CEdgeSwipeRecognizerSM::CheckForSwipe(bool final_I)
{
    SwipeDirection swiped = eSwipeNone;
    for (const SAxisDirection& entry : kDirectionOrder) {
        const SwipeDirection direction = entry.direction;
        double& along = mAccumulated.*entry.axis;
        if (!Has(mDirections, direction) || Has(mSwiped, direction) || !InStartZone(mStart, direction) ||
            along * entry.sign < mSwipeDistance) {
            continue;
        }
        // Down is never held back: its edge and long swipes may both come.
        if (direction != eSwipeDown && Has(mLongDirections, direction) && !final_I) {
            continue;
        }
        swiped |= direction;
        along -= entry.sign * mSwipeDistance;
    }
    mSwiped |= swiped;
    return swiped;
}

SwipeDirection CEdgeSwipeRecognizerSM::CheckForLongSwipe(const SDoublePoint& position_I)
{
    SwipeDirection swiped = eSwipeNone;
    for (const SAxisDirection& entry : kDirectionOrder) {
        const SwipeDirection direction = entry.direction;
        if (!Has(mLongDirections, direction)) {
            continue;
        }
        // Down counts as reported only after its long swipe was posted, so an earlier edge down
        // swipe does not block the long one.
        const bool reported =
            direction == eSwipeDown ? mLongDownPosted && Has(mSwiped, direction) : Has(mSwiped, direction);
        // A long swipe needs no distance: it fires once the fingers start in this direction's zone
        // and are now in the opposite zone. For example, a right long swipe starts left of
        // mInner.Left() and is now right of mInner.Right().
        if (reported || !InStartZone(mStart, direction) || !InStartZone(position_I, entry.opposite)) {
            continue;
        }
        swiped |= direction;
        if (direction == eSwipeDown) {
            mLongDownPosted = true;
        }
    }
    mSwiped |= swiped;
    return swiped;
}

void CEdgeSwipeRecognizerSM::PostProcessData(TouchData& frame_IO)
{
    if (mCurrentState != kActive) {
        return;
    }
    // The check is final only when this frame ends the gesture, which is the hand call from
    // StateMachine.
    const SwipeDirection swiped = CheckForSwipe(mNextState == kIdle);
    if (swiped != eSwipeNone) {
        TakeIfFree(*this);
        AddSwipeEvent(frame_IO, swiped);
    }
    const SwipeDirection crossed = CheckForLongSwipe(frame_IO.centerOfGravity().Position());
    if (crossed != eSwipeNone) {
        TakeIfFree(*this);
        AddLongSwipeEvent(frame_IO, crossed);
    }
}

void CEdgeSwipeRecognizerSM::AddSwipeEvent(TouchData& frame_IO, SwipeDirection directions_I)
{
    if (OwnsGesture()) {
        AppendPerDirection<edgeSwipe>(frame_IO, mNumFingers, directions_I);
    }
}

void CEdgeSwipeRecognizerSM::AddLongSwipeEvent(TouchData& frame_IO, SwipeDirection directions_I)
{
    if (OwnsGesture()) {
        AppendPerDirection<edgeLongSwipe>(frame_IO, mNumFingers, directions_I);
    }
}

// ------------------------------------------- four-finger vertical pan swipe

using V = C4FVerticalPanSwipeRecognizerSM;

// Four fingers start tracking, and any other count returns to idle from every non-idle state.
// Swiped down becomes panning when the pan-delay timer fires, and leaving panning posts a
// swipe-pan end.
const C4FVerticalPanSwipeRecognizerSM::Row C4FVerticalPanSwipeRecognizerSM::kRows[] = {
    // from            trigger     guard                 action                   to
    {V::kIdle,         kUpOrDown,  &V::CountIs<4>,       nullptr,                 V::kTracking},
    {V::kTracking,     kUpOrDown,  &V::CountNotFour,     nullptr,                 V::kIdle},
    {V::kTracking,     On(track),  &V::Always,           &V::AccumulateMovement,  V::kTracking},
    {V::kSwipedUp,     kUpOrDown,  &V::CountNotFour,     nullptr,                 V::kIdle},
    {V::kSwipedDown,   kUpOrDown,  &V::CountNotFour,     nullptr,                 V::kIdle},
    {V::kSwipedDown,   On(track),  &V::Always,           &V::AccumulateMovement,  V::kSwipedDown},
    {V::kSwipedDown,   On(timer),  &V::IsPanDelayTimer,  nullptr,                 V::kPanning},
    {V::kPanning,      kUpOrDown,  &V::CountNotFour,     &V::PostEndSwipePan,     V::kIdle},
    {V::kPanning,      On(track),  &V::Always,           &V::PostPan,             V::kPanning},
    // Swipes up (to kSwipedUp) and down (to kSwipedDown) are decided after
    // the frame's events, in PostProcessData.
};

std::span<const C4FVerticalPanSwipeRecognizerSM::Row> C4FVerticalPanSwipeRecognizerSM::Rows()
{
    return kRows;
}

C4FVerticalPanSwipeRecognizerSM::C4FVerticalPanSwipeRecognizerSM(COrvObservable* parent_I,
                                                                 std::shared_ptr<CGestureCoordinator> coordinator_I)
    : CStateMachineImpl(parent_I, "C4FVerticalPanSwipeRecognizerSM", EParameterIDNothing)
{
    ORV_ASSERT_TEXT(coordinator_I != nullptr, "mCoordObj.get()");
    SetCoordinator(std::move(coordinator_I));
    SetRestStates(EveryStateBut(kTracking));
}

const char* C4FVerticalPanSwipeRecognizerSM::StateName(uint64_t state_I) const
{
    static const char* const kNames[] = {"idle", "tracking", "swiped up", "swiped down", "panning"};
    return state_I <= kPanning ? kNames[state_I] : "?";
}

void C4FVerticalPanSwipeRecognizerSM::EnableFeature(Feature feature_I, bool on_I)
{
    // Only swipeUp and swipeDown index mFeatureEnables; any other feature asserts and changes
    // nothing.
    if (feature_I != swipeUp && feature_I != swipeDown) {
        ORV_ASSERT_MSG("Trying to set and unknown feature");
        return;
    }
    mFeatureEnables[feature_I] = on_I;
}

void C4FVerticalPanSwipeRecognizerSM::InnerInit()
{
    // Without a device manager, mGranularity keeps whatever value it already has.
    if (mDeviceManager != nullptr) {
        SubscribeTo(ManagerValuePath("ContinuousAppSwitchGranularity"),
                    &C4FVerticalPanSwipeRecognizerSM::HandleGranularityChanged);
    }
}

uint16_t C4FVerticalPanSwipeRecognizerSM::HandleGranularityChanged(COrvGeneric* node_I)
{
    // A node without a double pNewVal leaves the granularity unchanged; the return is 0 either
    // way.
    if (auto value = ExpectedValue<double>(node_I, "pNewVal")) {
        mGranularity = *value;
    }
    return 0;
}

void C4FVerticalPanSwipeRecognizerSM::StateMachine(TouchData& frame_IO, EventPos& event_IO)
{
    Transit(kRows, frame_IO, event_IO);
    if (Entering(kTracking)) {
        // The vertical total restarts every time four fingers begin tracking.
        mTotal = 0.0;
    }
    if (Leaving(kSwipedDown)) {
        // Cancelling here stops a pending pan-delay timer from firing after the fingers change and
        // the machine leaves kSwipedDown.
        CancelTDTimer(kSwipedDown);
    }
    if (mCurrentState != kIdle && mNextState == kIdle) {
        Release(*this);
    }
}

bool C4FVerticalPanSwipeRecognizerSM::AccumulateMovement(TouchData& frame_I, EventPos event_I)
{
    const TrackData& moved = TouchData::Extract<track>(event_I);
    // Only y movement counts, and only from frames where the center of gravity moved with exactly
    // kFingers fingers.
    if (HasCenterOfGravityMovement(frame_I, false) && moved.fingerCount == kFingers) {
        mTotal += moved.movement.y;
    }
    return true;
}

void C4FVerticalPanSwipeRecognizerSM::PostProcessData(TouchData& frame_IO)
{
    if (mCurrentState != kTracking) {
        return;
    }
    // The state changes here go straight to the current state, past the
    // table's entry and exit work: the pan delay is started by hand.
    if (mFeatureEnables[swipeUp] && mTotal >= kUpDistanceMM) {
        mCurrentState = kSwipedUp;
        if (Coordinator() && Coordinator()->TakeOwnership(this)) {
            frame_IO.addEvent<swipe>(SwipeData(kFingers, eSwipeUp));
        }
    } else if (mFeatureEnables[swipeDown] && mTotal <= -mGranularity) {
        mCurrentState = kSwipedDown;
        SetTDTimer(mPanDelay, kSwipedDown);
        // The down event is posted only if ownership is taken now; the timer is set regardless.
        if (Coordinator() && Coordinator()->TakeOwnership(this)) {
            frame_IO.addEvent<swipe>(SwipeData(kFingers, eSwipeDown));
        }
        // One granularity step is added back, so with granularity 30 a total of -45 becomes -15.
        mTotal += mGranularity;
    }
}

bool C4FVerticalPanSwipeRecognizerSM::PostPan(TouchData& frame_IO, EventPos event_I)
{
    const double dy = TouchData::Extract<track>(event_I).movement.y;
    // Near-zero vertical steps produce no pan. The pan always has x fixed at 0 and takes the
    // frame's duration.
    if (OwnsGesture() && !MathUtilities::DoublesAlmostEqual(dy, 0.0, 16)) {
        frame_IO.addEvent<pan>(PanData(kFingers, SSpaceTime(SDoublePoint(0.0, dy), frame_IO.duration())));
    }
    return true;
}

bool C4FVerticalPanSwipeRecognizerSM::PostEndSwipePan(TouchData& frame_IO, EventPos)
{
    if (OwnsGesture()) {
        // The end event carries the frame's confident finger count and is only sent while this
        // machine owns the gesture.
        frame_IO.addEvent<swipePanEnd>(frame_IO.NumConfidentFingers());
    }
    return true;
}
