/*
 * Runs a touchpad behaviour machine from tables. kRows lists, for each state, the event types that
 * trigger a row, a guard, an action, the next state, and whether the move depends on the action's
 * result. kTimers ties a duration to each timed state. For each event, StateMachine lets Transit
 * try the rows, and ApplyRulesAfterTransitions starts and stops timers as states are entered and
 * left. Actions turn recogniser events into published events, cursor moves and mouse buttons in
 * the frame for the publisher stage that comes later. The hooks around the passes handle dead-man
 * let-go, arbitration resets, stale tap waits and forcing the machine idle after too many passes.
 */
#include "Common/DerazIrovud/QuarrinBehaviorMachine.h"

#include "Common/Commands/CommandTypes.h"
#include "Common/Driver/SystemInfo.h"
#include "Common/Driver/SystemState.h"
#include "Common/Foundation/OrvAssert.h"

using namespace TouchEvents;

namespace {

using Q = CQuarrinBehaviorMachine;

// A trigger set holding only the tap type. The tap rows tell finger counts apart in their guards
// (TapIs, UnusedTapIs), not in the trigger.
constexpr EventTypeSet kAnyTap = On(tap);
// What three fingers bring while a drag is locked: their gesture takes
// over from the lock, which lets its button go first. A pan or swipe counts
// too, for fingers that became confident after they landed.
constexpr EventTypeSet kThreeFingers = kUpOrDown | On(pan) | On(swipe);

// The duration functions that kTimers names. Each one maps a timed state to an option of the
// machine: kTap, kTrack3 and kAdd1 use the tap-click delay, and kTrack and kLock2 use the gesture
// time.
double TapDelay(const CBehaviorMachineImpl& m) { return m.TapClickDelayWithDrag(); }
double GestureTime(const CBehaviorMachineImpl& m) { return m.MaxGestureTime(); }
// The dead-man timeout governs the long-locked states kLock3, kLockUp and kLockThrow. When it runs
// out, their timer rows end the drag (and, in kLockThrow, the throw as well).
double DeadMan(const CBehaviorMachineImpl& m) { return m.DeadManTimeout(); }
// kLock1 waits a fixed 1.0, whatever the options are. When it runs out, the drag starts even if
// the finger has not moved.
double LockStart(const CBehaviorMachineImpl&) { return 1.0; }
double DragAssist(const CBehaviorMachineImpl& m)
{
    // The kDrag1 wait scales the system double-click time by the assist multiplier. For example, a
    // multiplier of 1.5 with a double-click time of 0.5 gives 0.75.
    return m.DoubleClickAssistMultiplier() * CSystemInfo::GetDoubleClickTime();
}

} // namespace

// Rows in the order each whole-frame pass tries them.
const Q::Row Q::kRows[] = {
    // from            trigger            guard                     action                   to              only if true
    {kIdle,            kUpOrDown,         &Q::CountIs<1>,           nullptr,                 kTrack},
    {kIdle,            On(pinch),         nullptr,                  &Q::PinchOutput,         kIdle},
    {kIdle,            kUpOrDown,         &Q::CountAtLeast<2>,      &Q::GestureStarted,      kGest},
    {kIdle,            On(throwStart),    nullptr,                  &Q::StartThrow,          kThrowScroll,   true},
    // A tap that ended a locked drag in this frame is used up by it: the
    // pass after the lock's end finds it here, and must not click with it.
    {kIdle,            kAnyTap,           &Q::UnusedTapIs<5>,       &Q::TapOutput,           kIdle},
    {kIdle,            kAnyTap,           &Q::UnusedTapIs<3>,       &Q::TapOutput,           kIdle},
    {kIdle,            kAnyTap,           &Q::UnusedTapIs<2>,       &Q::TapOutput,           kIdle},
    {kIdle,            On(timer),         &Q::TimerIs<kTapTimer>,   &Q::TapOutput,           kIdle},

    {kGest,            On(pan),           nullptr,                  &Q::PanOutput,           kGest},
    {kGest,            On(zoom),          nullptr,                  &Q::ZoomOutput,          kGest},
    {kGest,            On(rotate),        nullptr,                  &Q::RotateOutput,        kGest},
    {kGest,            On(track),         nullptr,                  &Q::TrackGestureOutput,  kGest},
    {kGest,            On(swipe),         nullptr,                  &Q::SwipeOutput,         kGest},
    {kGest,            On(edgeSwipe),     nullptr,                  &Q::EdgeSwipeOutput,     kGest},
    {kGest,            On(edgeLongSwipe), nullptr,                  &Q::EdgeLongSwipeOutput, kGest},
    {kGest,            On(pinch),         nullptr,                  &Q::PinchOutput,         kGest},
    {kGest,            On(swipePanEnd),   nullptr,                  &Q::SwipePanEndOutput,   kGest},
    {kGest,            kAnyTap,           &Q::TapIs<2>,             &Q::GestureEnded,        kIdle},
    {kGest,            kAnyTap,           &Q::TapIs<3>,             &Q::GestureEnded,        kIdle},
    {kGest,            kAnyTap,           &Q::TapIs<5>,             &Q::GestureEnded,        kIdle},
    {kGest,            On(fingerFellOff), nullptr,                  &Q::FingerFellOff,       kGestEnd,       true},
    {kGest,            kUpOrDown,         &Q::CountIs<1>,           &Q::GestureEnded,        kTrack2},
    {kGest,            kUpOrDown,         &Q::CountIs<0>,           &Q::GestureEnded,        kIdle},
    {kGest,            kUpOrDown,         &Q::CountAtLeast<kHandEndsGesture>, &Q::GestureEnded, kGestEnd},

    {kGestEnd,         kUpOrDown,         &Q::CountIs<0>,           nullptr,                 kIdle},
    {kGestEnd,         On(down),          &Q::SecondFingerStartsAGesture, &Q::GestureStarted, kGest},
    {kGestEnd,         On(throwStart),    nullptr,                  &Q::StartThrow,          kThrowScroll,   true},

    {kThrowScroll,     On(down),          &Q::MaskIs<0b1>,          &Q::EndThrow,            kTrack},
    {kThrowScroll,     On(down),          &Q::MaskIs<0b11>,         &Q::EndThrow,            kGest},
    {kThrowScroll,     On(down),          &Q::MaskIs<0b111>,        &Q::EndThrow,            kIdle},
    {kThrowScroll,     On(down),          &Q::MaskIs<0b1111>,       &Q::EndThrow,            kIdle},
    {kThrowScroll,     On(down),          &Q::MaskIs<0b11111>,      &Q::EndThrow,            kIdle},
    {kThrowScroll,     On(throwStop),     nullptr,                  &Q::EndThrow,            kIdle},

    {kTap,             On(down),          &Q::FirstDownWithLock,    nullptr,                 kLock1},
    {kTap,             On(down),          &Q::FirstDownWithoutLock, nullptr,                 kDrag1},
    {kTap,             On(timer),         &Q::TimerIs<kTap>,        &Q::LeftClick,           kIdle,          true},

    {kTrack,           kAnyTap,           &Q::TapIs<1>,             &Q::CanDrag,             kTap,           true},
    {kTrack,           kAnyTap,           &Q::TapIs<1>,             &Q::LeftClick,           kIdle,          true},
    {kTrack,           On(timer),         &Q::TimerIs<kTrack>,      nullptr,                 kTrack2},
    {kTrack,           On(edgeSwipe),     nullptr,                  &Q::EdgeSwipeOutput,     kTrack},
    {kTrack,           On(edgeLongSwipe), nullptr,                  &Q::EdgeLongSwipeOutput, kTrack},
    {kTrack,           On(track),         nullptr,                  &Q::CursorMove,          kTrack},
    {kTrack,           On(throwStart),    nullptr,                  &Q::StartThrow,          kThrowScroll,   true},
    {kTrack,           kUpOrDown,         &Q::CountIs<0>,           nullptr,                 kIdle},
    {kTrack,           kUpOrDown,         &Q::CountAtLeast<2>,      &Q::GestureStarted,      kGest},

    {kTrack2,          On(track),         nullptr,                  &Q::CursorMove,          kTrack2},
    {kTrack2,          On(edgeSwipe),     nullptr,                  &Q::EdgeSwipeOutput,     kTrack2},
    {kTrack2,          On(edgeLongSwipe), nullptr,                  &Q::EdgeLongSwipeOutput, kTrack2},
    {kTrack2,          kAnyTap,           &Q::TapIs<2>,             nullptr,                 kIdle},
    {kTrack2,          kAnyTap,           &Q::TapIs<3>,             nullptr,                 kIdle},
    {kTrack2,          kAnyTap,           &Q::TapIs<5>,             nullptr,                 kIdle},
    {kTrack2,          On(throwStart),    nullptr,                  &Q::StartThrow,          kThrowScroll,   true},
    {kTrack2,          On(addFinger),     &Q::AddedAt<eAddedFingerLeftClick>,  &Q::AddAFinger, kAdd1},
    {kTrack2,          On(addFinger),     &Q::AddedAt<eAddedFingerRightClick>, &Q::AddAFinger, kAdd1},
    {kTrack2,          kUpOrDown,         &Q::CountIs<0>,           nullptr,                 kIdle},
    {kTrack2,          kUpOrDown,         &Q::CountAtLeast<2>,      &Q::GestureStarted,      kGest},

    {kTrack3,          kAnyTap,           &Q::TapIs<2>,             nullptr,                 kIdle},
    {kTrack3,          kAnyTap,           &Q::TapIs<3>,             nullptr,                 kIdle},
    {kTrack3,          kAnyTap,           &Q::TapIs<5>,             nullptr,                 kIdle},
    {kTrack3,          On(addFinger),     &Q::AddedAt<eAddedFingerLeftClick>,  &Q::AddAFinger, kAdd1},
    {kTrack3,          On(addFinger),     &Q::AddedAt<eAddedFingerRightClick>, &Q::AddAFinger, kAdd1},
    {kTrack3,          kUpOrDown,         &Q::CountIs<0>,           nullptr,                 kIdle},
    {kTrack3,          On(timer),         &Q::TimerIs<kTrack3>,     nullptr,                 kTrack2},

    {kAdd1,            On(timer),         &Q::TimerIs<kAdd1>,       nullptr,                 kAdd2},
    {kAdd1,            On(track),         nullptr,                  nullptr,                 kAdd1}, // the pointer waits
    {kAdd1,            On(addFingerGone), nullptr,                  &Q::AddedFingerRemoved,  kTrack3},
    {kAdd1,            On(up),            &Q::MaskIs<0b1>,          nullptr,                 kAddUp},

    {kAdd2,            On(track),         nullptr,                  &Q::CursorMove,          kAdd2},
    {kAdd2,            On(addFingerGone), nullptr,                  &Q::AddedFingerRemoved,  kTrack3},
    {kAdd2,            On(up),            &Q::MaskIs<0b1>,          nullptr,                 kAddUp},

    {kAddUp,           On(addFingerGone), nullptr,                  &Q::AddedFingerRemoved,  kIdle},
    {kAddUp,           On(down),          &Q::MaskIs<0b1>,          nullptr,                 kAdd1},

    {kDrag1,           kAnyTap,           &Q::TapIs<1>,             &Q::LeftClick,           kTap,           true},
    {kDrag1,           On(down),          &Q::MaskIs<0b10>,         &Q::GestureStarted,      kGest},
    {kDrag1,           On(timer),         &Q::TimerIs<kDrag1>,      &Q::DragStarted,         kDrag2},
    {kDrag1,           On(track),         nullptr,                  &Q::DragStarted,         kDrag2},
    {kDrag1,           kUpOrDown,         &Q::CountIs<0>,           nullptr,                 kIdle},

    {kDrag2,           kAnyTap,           &Q::TapIs<1>,             &Q::LMBUp,               kTap},
    {kDrag2,           On(track),         nullptr,                  &Q::CursorMove,          kDrag2},
    {kDrag2,           kUpOrDown,         &Q::CountIs<0>,           &Q::DragEnded,           kIdle},
    {kDrag2,           On(addFinger),     &Q::AddedAt<eAddedFingerRightClick>, &Q::AddAFinger, kDragAdd},

    {kDragAdd,         On(track),         nullptr,                  &Q::CursorMove,          kDragAdd},
    {kDragAdd,         On(addFingerGone), nullptr,                  &Q::AddedFingerRemoved,  kDrag2},
    {kDragAdd,         On(up),            &Q::MaskIs<0b1>,          nullptr,                 kDragAddUp},

    {kDragAddUp,       On(addFingerGone), nullptr,                  &Q::DragEndWithBothMBUp, kIdle},
    {kDragAddUp,       On(down),          &Q::MaskIs<0b1>,          nullptr,                 kDragAdd},

    // Fingers beside the one touched again before the drag began: a
    // gesture, with nothing pressed, as without the lock.
    {kLock1,           kUpOrDown,         &Q::CountAtLeast<2>,      &Q::GestureStarted,      kGest},
    {kLock1,           kAnyTap,           &Q::TapIs<1>,             &Q::LeftClick,           kTap,           true},
    {kLock1,           On(track),         nullptr,                  &Q::DragStarted,         kLock2},
    {kLock1,           On(timer),         &Q::TimerIs<kLock1>,      &Q::DragStarted,         kLock2},

    {kLock2,           kThreeFingers,     &Q::CountAtLeast<3>,      &Q::LockEndedByGesture,  kGest},
    {kLock2,           On(track),         nullptr,                  &Q::CursorMove,          kLock2},
    {kLock2,           kAnyTap,           &Q::TapIs<1>,             &Q::LockEndedByTap,      kIdle},
    {kLock2,           kAnyTap,           &Q::TapIs<2>,             &Q::LockEndedByTap,      kIdle},
    {kLock2,           kUpOrDown,         &Q::CountIs<0>,           nullptr,                 kLockUp},
    {kLock2,           kUpOrDown,         &Q::CountAtLeast<2>,      &Q::GestureStarted,      kLockGest},
    {kLock2,           On(timer),         &Q::TimerIs<kLock2>,      nullptr,                 kLock3},

    // Two fingers in a locked drag scroll, zoom and rotate as a gesture of
    // their own, begun and ended as without the lock, the button held.
    {kLockGest,        kThreeFingers,     &Q::CountAtLeast<3>,      &Q::LockGestureEndedByGesture, kGest},
    {kLockGest,        kAnyTap,           &Q::TapIs<2>,             &Q::LockGestureEndedByTap, kIdle},
    {kLockGest,        On(pan),           nullptr,                  &Q::PanOutput,           kLockGest},
    {kLockGest,        On(zoom),          nullptr,                  &Q::ZoomOutput,          kLockGest},
    {kLockGest,        On(rotate),        nullptr,                  &Q::RotateOutput,        kLockGest},
    {kLockGest,        On(up),            &Q::SecondLiftedToOne,    &Q::GestureEnded,        kLock2},
    // Lifted in another order (the first finger, or both at once): the
    // drag stays locked, under the dead-man timer once no finger is left.
    {kLockGest,        kUpOrDown,         &Q::CountIs<1>,           &Q::GestureEnded,        kLock2},
    {kLockGest,        kUpOrDown,         &Q::CountIs<0>,           &Q::GestureEnded,        kLockUp},

    {kLock3,           kThreeFingers,     &Q::CountAtLeast<3>,      &Q::LockEndedByGesture,  kGest},
    {kLock3,           On(track),         nullptr,                  &Q::CursorMove,          kLock3},
    {kLock3,           kAnyTap,           &Q::TapIs<1>,             &Q::LockEndedByTap,      kIdle},
    {kLock3,           kUpOrDown,         &Q::CountIs<0>,           nullptr,                 kLockUp},
    {kLock3,           On(addFinger),     &Q::AddedAt<eAddedFingerRightClick>, &Q::AddAFinger, kLockAdd},
    // A second finger beside a long drag: the locked gesture, which only
    // scrolls, as beside a finger resting that long without the lock.
    {kLock3,           kUpOrDown,         &Q::CountAtLeast<2>,      &Q::GestureStarted,      kLockGest},
    {kLock3,           On(timer),         &Q::TimerIs<kLock3>,      &Q::DragEnded,           kIdle},

    {kLockUp,          kThreeFingers,     &Q::CountAtLeast<3>,      &Q::LockEndedByGesture,  kGest},
    {kLockUp,          On(down),          &Q::MaskIs<0b1>,          nullptr,                 kLock2},
    // Two landing together: their gesture beside the lock, which a
    // two-finger tap ends with it.
    {kLockUp,          On(down),          &Q::TwoLandTogether,      &Q::GestureStarted,      kLockGest},
    {kLockUp,          On(throwStart),    nullptr,                  &Q::StartThrow,          kLockThrow,     true},
    {kLockUp,          On(timer),         &Q::TimerIs<kLockUp>,     &Q::DragEnded,           kIdle},

    {kLockThrow,       kThreeFingers,     &Q::CountAtLeast<3>,      &Q::EndThrowAndDragForGesture, kGest},
    {kLockThrow,       On(down),          &Q::MaskIs<0b1>,          &Q::EndThrow,            kLock2},
    {kLockThrow,       On(down),          &Q::MaskIs<0b11>,         &Q::EndThrowForLockGesture, kLockGest},
    // Nobody came back: the throw and the locked drag end.
    {kLockThrow,       On(timer),         &Q::TimerIs<kLockThrow>,  &Q::EndThrowAndDrag,     kIdle},

    {kLockAdd,         On(track),         nullptr,                  &Q::CursorMove,          kLockAdd},
    {kLockAdd,         On(addFingerGone), nullptr,                  &Q::AddedFingerRemoved,  kLock3},
    {kLockAdd,         On(up),            &Q::MaskIs<0b1>,          nullptr,                 kLockAddUp},

    {kLockAddUp,       On(down),          &Q::MaskIs<0b1>,          nullptr,                 kLockAdd},
    {kLockAddUp,       On(addFingerGone), nullptr,                  &Q::RMBUp,               kLockUp},
};

// Rows are grouped by their from-state. A row applies when the event is in its trigger set and its
// guard, if any, passes. Rows whose last column is true move only when the action returns true.
// For example, a two-finger tap in kLock2 runs LockEndedByTap and goes to kIdle. The later pass
// over kIdle finds that tap marked as used, so UnusedTapIs<2> fails and no right-click follows.
std::span<const Q::Row> Q::Rows()
{
    return kRows;
}

// Entering a timed state starts timer {this, state}; leaving it stops it.
const Q::STimedState Q::kTimers[] = {
    {kTap, &TapDelay},       {kTrack, &GestureTime}, {kTrack3, &TapDelay}, {kAdd1, &TapDelay},
    {kDrag1, &DragAssist},   {kLock1, &LockStart},   {kLock2, &GestureTime}, {kLock3, &DeadMan},
    {kLockUp, &DeadMan},     {kLockThrow, &DeadMan},
};

// The name and the eQuarrin family identify this machine to the base class. Its behaviour comes
// from kRows, kTimers and the overrides below.
CQuarrinBehaviorMachine::CQuarrinBehaviorMachine(COrvObservable* parent_I)
    : CBehaviorMachineImpl(parent_I, "QuarrinBehaviorMachine", EFamily::eQuarrin)
{
}

const char* CQuarrinBehaviorMachine::StateStr(uint64_t state_I)
{
    // The names are looked up by state value, so their order must follow the state numbering. Any
    // value from the length of the list upward gives "Unknown".
    static const char* const names[] = {
        "idle",  "tap",  "gest",  "gest4fpan", "throwscroll", "gestend", "track",    "track2",
        "track3", "add1", "add2", "addup",     "drag1",       "drag2",   "dragadd",  "dragaddup",
        "lock1", "lock2", "lockgest", "lockthrow", "lock3",   "lockup",  "lockadd",  "lockaddup",
    };
    return state_I < std::size(names) ? names[state_I] : "Unknown";
}

void CQuarrinBehaviorMachine::InnerInit()
{
    // Four timing keys and thirteen options are subscribed through the base class helpers.
    for (const char* key : {"TapClickDelayWithDrag", "DeadManTimeout", "MaxGestureTime", "ThrowStepInterval"}) {
        SubscribeTiming(key);
    }
    for (const char* key : {"TapToClickEnabled", "Tap2ToRightClickEnabled", "AddAFingerToLeftClickEnabled",
                            "AddAFingerToRightClickEnabled", "GestureScrollEnabled", "GestureScrollDirection",
                            "GestureScrollBehavior", "GestureZoomEnabled", "GestureRotateEnabled", "DragEnabled",
                            "DragLockEnabled", "ScrollingSpeed", "DoubleClickAssistMultiplier"}) {
        SubscribeOption(key);
    }
    // Three device values feed the machine's own flags through OwnBoolChanged, each one bound to
    // its member by pointer: smart zoom, three-finger tap-hold and three-finger double-tap-hold.
    // TapOutput reads all three.
    SubscribeTo(DeviceValuePath("GestureSmartZoomEnabled"), &Q::OwnBoolChanged<&Q::mSmartZoomEnabled>);
    SubscribeTo(DeviceValuePath("Gesture3FTapHoldEnabled"), &Q::OwnBoolChanged<&Q::mTap3ClickEnabled>);
    SubscribeTo(DeviceValuePath("Gesture3FDoubleTapHoldEnabled"), &Q::OwnBoolChanged<&Q::mDoubleTap3fEnabled>);
    FindRejectionValue();
}

// ---- around the passes ----------------------------------------------------------

bool CQuarrinBehaviorMachine::PreProcessData(TouchData& frame_IO)
{
    // Before any pass: a frame's entries may sit where the last frame's did.
    mLockEndingTap = nullptr;
    // A dead-man let-go ends the frame's work before any pass runs, and returns false.
    if (LetGoOnDeadMan(frame_IO)) {
        return false;
    }
    // When there is no arbitration reset, the tap-timer flag is cleared for this frame and true is
    // returned, so the passes run. After a reset, the three-finger drag is forgotten and false is
    // returned.
    if (!ResetOnArbitration(frame_IO)) {
        mTapTimerTaken = false;
        return true;
    }
    mThreeFingerDrag = false;
    return false;
}

void CQuarrinBehaviorMachine::PostProcessData(TouchData& frame_IO)
{
    // A tap timer that came while no idle pass could take it ends the wait
    // for a double tap: a tap long after must not complete it.
    if (!mTapTimerTaken && mTapGestureArmed != 0) {
        for (EventPos event : frame_IO.eventsOfType(timer)) {
            if (IsOwnTimer(event, kTapTimer)) {
                mTapGestureArmed = 0;
            }
        }
    }
    // The flag first: it is rarely set, and the count costs a walk of the
    // fingers that nothing later in the frame asks for.
    if (mTooManyRuns && mCurrentState != kIdle && frame_IO.adjustedFingerCount() == 0) {
        mTooManyRuns = false;
        ForceIdle(frame_IO);
    }
    // The base class's end-of-frame work runs last, after any forced idle.
    AfterFrame(frame_IO);
}

void CQuarrinBehaviorMachine::LetGo(TouchData& frame_IO)
{
    // After the base let-go, the three-finger drag, the armed tap count and the too-many-passes
    // flag are cleared. A tap wait in progress is not completed by a later tap.
    CBehaviorMachineImpl::LetGo(frame_IO);
    mThreeFingerDrag = false;
    mTapGestureArmed = 0;
    mTooManyRuns = false;
}

void CQuarrinBehaviorMachine::ForceIdle(TouchData& frame_IO)
{
    // As the pen's reset does: nothing stays pressed behind an idle machine.
    ClearMouseButtons(frame_IO);
    mThreeFingerDrag = false;
    if (ArmFingerIDSwap()) {
        SetArmFingerIDSwap(false);
    }
    ForceState(kIdle, "tooManyPasses");
}

void CQuarrinBehaviorMachine::StateMachine(TouchData& frame_IO, EventPos& event_IO)
{
    // One event per call: the transition first, then the timer rules for whatever state that left.
    Transit(kRows, frame_IO, event_IO);
    ApplyRulesAfterTransitions(frame_IO, kTimers);
}

void CQuarrinBehaviorMachine::PassLimitReached(TouchData&)
{
    // Only records the overflow. PostProcessData forces idle once the fingers are gone.
    mTooManyRuns = true;
}

void CQuarrinBehaviorMachine::EnteredIdle(TouchData& frame_IO)
{
    // A three-finger drag that is still on when any row reaches kIdle, for example kGest with no
    // fingers left, has its button released here, at the position after the last event.
    if (mThreeFingerDrag) {
        mThreeFingerDrag = false;
        DragEnded(frame_IO, frame_IO.eventsEnd());
    }
}

double CQuarrinBehaviorMachine::DragAssistTime() const
{
    // The same duration that kTimers gives kDrag1, available from outside the table.
    return DragAssist(*this);
}

// ---- outputs ---------------------------------------------------------------------

bool CQuarrinBehaviorMachine::LeftClick(TouchData& frame_IO, EventPos)
{
    // Returns false when tap-to-click is off, so rows that depend on the result do not move. It
    // returns true even when clicks are not allowed, so the state still moves and no click is
    // added.
    if (!mTapToClickEnabled) {
        return false;
    }
    if (mClickAllowed) {
        AppendLeftClick(frame_IO);
    }
    return true;
}

bool CQuarrinBehaviorMachine::StartThrow(TouchData& frame_IO, EventPos event_I)
{
    // Returns false when gesture scrolling is off, so the throw rows, which all depend on the
    // result, stay in their state.
    if (!mGestureScrollEnabled) {
        return false;
    }
    return PublishThrow(frame_IO, event_I);
}

bool CQuarrinBehaviorMachine::EndThrowAndDrag(TouchData& frame_IO, EventPos event_I)
{
    // The throw is ended first; the result is the drag's end.
    EndThrow(frame_IO, event_I);
    return DragEnded(frame_IO, event_I);
}

bool CQuarrinBehaviorMachine::LockEndedByGesture(TouchData& frame_IO, EventPos event_I)
{
    // The button goes up before the gesture start is added, so the publisher sees the drag end
    // before the gesture. The result is the gesture start's.
    DragEnded(frame_IO, event_I);
    return GestureStarted(frame_IO, event_I);
}

bool CQuarrinBehaviorMachine::EndThrowAndDragForGesture(TouchData& frame_IO, EventPos event_I)
{
    // The throw stops, the drag ends and the gesture starts, in that order.
    EndThrow(frame_IO, event_I);
    return LockEndedByGesture(frame_IO, event_I);
}

bool CQuarrinBehaviorMachine::EndThrowForLockGesture(TouchData& frame_IO, EventPos event_I)
{
    // The throw stops, and the locked drag stays held under the new two-finger gesture.
    EndThrow(frame_IO, event_I);
    return GestureStarted(frame_IO, event_I);
}

bool CQuarrinBehaviorMachine::LockEndedByTap(TouchData& frame_IO, EventPos event_I)
{
    // Records this tap so that the kIdle rows, guarded by UnusedTapIs, do not click with it in a
    // later pass of the same frame. PreProcessData clears the record before the next frame.
    mLockEndingTap = &*event_I;
    return DragEnded(frame_IO, event_I);
}

bool CQuarrinBehaviorMachine::LockGestureEndedByTap(TouchData& frame_IO, EventPos event_I)
{
    // The gesture ends first, then the locked drag ends, with this tap recorded as used.
    GestureEnded(frame_IO, event_I);
    return LockEndedByTap(frame_IO, event_I);
}

bool CQuarrinBehaviorMachine::LockGestureEndedByGesture(TouchData& frame_IO, EventPos event_I)
{
    // The locked gesture ends, the drag's button goes up, and then a new gesture starts.
    GestureEnded(frame_IO, event_I);
    return LockEndedByGesture(frame_IO, event_I);
}

bool CQuarrinBehaviorMachine::GestureStarted(TouchData& frame_IO, EventPos)
{
    // Beside a finger down past the gesture time, locked or not, a gesture
    // only scrolls.
    mGestureFromTrack2 = mCurrentState == kTrack2 || mCurrentState == kLock3;
    // The flag is set before the start is added. ZoomOutput and RotateOutput read it for the rest
    // of the gesture, until the next GestureStarted.
    frame_IO.addEvent<gestureStart>();
    return true;
}

bool CQuarrinBehaviorMachine::GestureEnded(TouchData& frame_IO, EventPos)
{
    SetRejectionStateFromDown(false);
    // A gesture may start and end in one frame (fingers land and lift
    // within one report): the publisher takes the start before the end.
    frame_IO.addEvent<gestureEnd>();
    return true;
}

bool CQuarrinBehaviorMachine::FingerFellOff(TouchData& frame_IO, EventPos event_I)
{
    // Returns false, so the row that depends on the result stays in kGest, in two cases: while a
    // three-finger drag is on, or when a gesture start was added in this frame and more than one
    // confident finger remains. Otherwise the gesture ends and the machine goes to kGestEnd.
    if ((frame_IO.hasEvent(gestureStart) && frame_IO.ConfidentAdjustedFingerCount() > 1) || mThreeFingerDrag) {
        return false;
    }
    return GestureEnded(frame_IO, event_I);
}

bool CQuarrinBehaviorMachine::PanOutput(TouchData& frame_IO, EventPos event_I)
{
    SetRejectionStateFromDown(true);
    const PanData& data = TouchData::Extract<pan>(event_I);
    // Two fingers scroll. The first three-finger pan starts a drag once, and TrackGestureOutput
    // then moves the cursor. Pans with any other finger count produce nothing.
    if (data.fingerCount == 2) {
        ScrollOutput(frame_IO, data.movement);
    } else if (data.fingerCount == 3 && !mThreeFingerDrag) {
        mThreeFingerDrag = true;
        DragStarted(frame_IO, event_I);
    }
    return true;
}

bool CQuarrinBehaviorMachine::TrackGestureOutput(TouchData& frame_IO, EventPos event_I)
{
    SetRejectionStateFromDown(true);
    if (mThreeFingerDrag) {
        CursorMove(frame_IO, event_I);
    }
    return true;
}

bool CQuarrinBehaviorMachine::SwipePanEndOutput(TouchData& frame_IO, EventPos event_I)
{
    // A three-finger end finishes the three-finger drag. A four-finger end is published with 4.
    // Any other count, including three fingers with no drag on, is dropped.
    const uint32_t fingers = TouchData::Extract<swipePanEnd>(event_I);
    if (fingers == 3 && mThreeFingerDrag) {
        mThreeFingerDrag = false;
        DragEnded(frame_IO, event_I);
    } else if (fingers == 4) {
        frame_IO.addEvent<swipePanEnd_publish>(4u);
    }
    return true;
}

bool CQuarrinBehaviorMachine::ZoomOutput(TouchData& frame_IO, EventPos event_I)
{
    // A gesture begun beside a finger that has rested long enough neither zooms nor rotates.
    // Returning true keeps the row in its state.
    if (mGestureFromTrack2) {
        return true;
    }
    SetRejectionStateFromDown(true);
    return CBehaviorMachineImpl::ZoomOutput(frame_IO, event_I);
}

bool CQuarrinBehaviorMachine::RotateOutput(TouchData& frame_IO, EventPos event_I)
{
    if (mGestureFromTrack2) {
        return true;
    }
    SetRejectionStateFromDown(true);
    frame_IO.addEvent<rotate_publish>(TouchData::Extract<rotate>(event_I));
    return true;
}

bool CQuarrinBehaviorMachine::PinchOutput(TouchData& frame_IO, EventPos event_I)
{
    SetRejectionStateFromDown(true);
    // A mismatched event is reported and dropped. True is still returned, so the row keeps its
    // state.
    if (event_I->first != pinch) {
        ::plat::ReportAssertion("eventpair_IO->first == TouchEvents::pinch", __FILE__, __LINE__);
        return true;
    }
    frame_IO.addEvent<pinch_publish>(TouchData::Extract<pinch>(event_I));
    return true;
}

bool CQuarrinBehaviorMachine::EdgeSwipeOutput(TouchData& frame_IO, EventPos event_I)
{
    if (event_I->first != edgeSwipe) {
        ::plat::ReportAssertion("eventpair_IO->first == TouchEvents::edgeSwipe", __FILE__, __LINE__);
        return true;
    }
    frame_IO.addEvent<edgeSwipe_publish>(TouchData::Extract<edgeSwipe>(event_I));
    return true;
}

bool CQuarrinBehaviorMachine::EdgeLongSwipeOutput(TouchData& frame_IO, EventPos event_I)
{
    if (event_I->first != edgeLongSwipe) {
        ::plat::ReportAssertion("eventpair_IO->first == TouchEvents::edgeLongSwipe", __FILE__, __LINE__);
        return true;
    }
    frame_IO.addEvent<edgeLongSwipe_publish>(TouchData::Extract<edgeLongSwipe>(event_I));
    return true;
}

bool CQuarrinBehaviorMachine::SwipeOutput(TouchData& frame_IO, EventPos event_I)
{
    if (event_I->first != swipe) {
        ::plat::ReportAssertion("eventpair_IO->first == TouchEvents::swipe", __FILE__, __LINE__);
        return true;
    }
    SetRejectionStateFromDown(true);
    const SwipeData data = TouchData::Extract<swipe>(event_I);
    const auto has = [&data](SwipeDirection d) { return (data.direction & d) != eSwipeNone; };
    const auto navigate = [&frame_IO, &has]() {
        bool published = false;
        if (has(eSwipeLeft)) {
            frame_IO.addEvent<navigationcommand_publish>(EBack);
            published = true;
        }
        if (has(eSwipeRight)) {
            ORV_ASSERT_TEXT(!published, "!published && \"Already published left\"");
            frame_IO.addEvent<navigationcommand_publish>(EForward);
            published = true;
        }
        return published;
    };
    // For example, a three-finger swipe with left|up publishes EBack, then a swipe of 3 with only
    // the up bit. Four or five fingers publish the whole swipe, except a downward one on the two
    // OS types checked. Two fingers only navigate.
    switch (data.fingerCount) {
    case 4:
    case 5: {
        const EOSType os = CSystemState::GetOSType();
        if ((os == eOSWinXP || os == eOSWinXPTE) && has(eSwipeDown)) {
            break;
        }
        frame_IO.addEvent<swipe_publish>(data);
        break;
    }
    case 3: {
        const bool published = navigate();
        if (has(eSwipeUp) || has(eSwipeDown)) {
            frame_IO.addEvent<swipe_publish>(SwipeData(3, data.direction & (eSwipeUp | eSwipeDown)));
        } else {
            ORV_ASSERT_TEXT(published, "published && \"Unhanded direction\"");
        }
        break;
    }
    case 2: {
        const bool published = navigate();
        ORV_ASSERT_TEXT(published, "published && \"Unhanded direction\"");
        break;
    }
    default:
        ::plat::ReportAssertion("\"Unhandled finger count\"", __FILE__, __LINE__);
        break;
    }
    return true;
}

bool CQuarrinBehaviorMachine::TapOutput(TouchData& frame_IO, EventPos event_I)
{
    const bool isTimer = event_I->first == timer;
    // A tap gives its finger count and a timer gives the armed count. A tap reporting zero fingers
    // is reported and then does nothing.
    uint32_t k = event_I->first == tap ? TouchData::Extract<tap>(event_I) : 0;
    if (!isTimer && k == 0) {
        ::plat::ReportAssertion("isTimer || fingerCount", __FILE__, __LINE__);
    }
    if (isTimer) {
        mTapTimerTaken = true;
        k = mTapGestureArmed;
        // Nothing armed: a tap earlier in this frame (or a reset) already
        // decided the wait this timer was for; it rode in on the frame
        // after it went off, too late to cancel.
        if (k == 0) {
            return true;
        }
    }
    // A tap that waits for its double: a second one within the delay
    // completes it, the timer gives the single tap's output.
    const auto waitForSecond = [this](uint32_t fingers, TouchData& frame) {
        // Example: with smart zoom on, a two-finger tap arms 2 and starts the tap timer. A second
        // two-finger tap before the timer fires publishes a double tap of 2 and disarms. If the
        // timer fires first, k is 2 and the right-click branch runs.
        if (mTapGestureArmed == fingers) {
            frame.addEvent<doubletap_publish>(fingers);
            CancelTDTimer(kTapTimer);
            mTapGestureArmed = 0;
            return;
        }
        // A different count armed earlier is cancelled without its single-tap output. For example,
        // with 3 armed, a two-finger tap cancels the three-finger wait and arms 2.
        if (mTapGestureArmed != 0) {
            CancelTDTimer(kTapTimer);
            mTapGestureArmed = 0;
        }
        SetTDTimer(mTapClickDelayWithDrag, kTapTimer);
        mTapGestureArmed = fingers;
    };
    switch (k) {
    case 0:
        return true;
    case 3:
        // A timer, or a three-finger tap with double tap off, gives the single three-finger tap,
        // published only when three-finger tap is enabled.
        if (isTimer || !mDoubleTap3fEnabled) {
            mTapGestureArmed = 0;
            if (mTap3ClickEnabled) {
                frame_IO.addEvent<tap_publish>(TapData(3, SPoint(0, 0)));
            }
            return true;
        }
        waitForSecond(3, frame_IO);
        return true;
    case 2:
        // A timer, or a two-finger tap with smart zoom off, gives a right-button down and up, only
        // when right-click and clicks are both allowed.
        if (isTimer || !mSmartZoomEnabled) {
            mTapGestureArmed = 0;
            if (mTap2ToRightClickEnabled && mClickAllowed) {
                AppendButton(frame_IO, eMouseButtonRight, eMouseActionDown);
                AppendButton(frame_IO, eMouseButtonRight, eMouseActionUp);
            }
            return true;
        }
        waitForSecond(2, frame_IO);
        return true;
    // Any other count, such as 1, 4 or 5, disarms the wait and is published at once as a tap with
    // its count.
    default:
        mTapGestureArmed = 0;
        frame_IO.addEvent<tap_publish>(TapData(k, SPoint(0, 0)));
        return true;
    }
}
