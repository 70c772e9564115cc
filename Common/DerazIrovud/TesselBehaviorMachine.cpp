/*
 * Defines the Tessel behaviour machine: a table of rows (from state, trigger, guard, action,
 * target), timed states with functions that give their durations, the preferences it subscribes
 * to, and output actions. Those actions turn recognised events into button, scroll, rotation,
 * navigation and swipe events on the frame. PreProcessData runs the dead-man and arbitration
 * checks. StateMachine takes one event through the rows and then applies the timer rules, and
 * PostProcessData calls AfterFrame. Guards read option members such as mTapToClickEnabled and
 * mDragEnabled, so the same event can reach different states as preferences change.
 */
#include "Common/DerazIrovud/TesselBehaviorMachine.h"

#include "Common/Commands/CommandTypes.h"
#include "Common/Driver/SystemInfo.h"

#include <cmath>
#include <iterator>

using namespace TouchEvents;

namespace {

using T = CTesselBehaviorMachine;

// Trigger set for any tap event. The tap's finger count is checked afterwards by guards such as
// TapIs and NoTapAnd.
constexpr EventTypeSet kTaps = On(tap);
// Shorthands for the two added-finger sides tested by the AddedAt and At guards of the addFinger
// rows.
constexpr AddedFingerPosition kLeft = eAddedFingerLeftClick;
constexpr AddedFingerPosition kRight = eAddedFingerRightClick;

// Each function below gives the duration of one timed state in kTimers. All but LockStart read the
// machine's settings at the moment they are called.
double TapDelay(const CBehaviorMachineImpl& m) { return m.TapClickDelayWithDrag(); }
double GestureTime(const CBehaviorMachineImpl& m) { return m.MaxGestureTime(); }
double DeadMan(const CBehaviorMachineImpl& m) { return m.DeadManTimeout(); }
double StickyRelease(const CBehaviorMachineImpl& m) { return m.StickyDragReleaseTime(); }
// The only fixed duration, one second, used for lock1.
double LockStart(const CBehaviorMachineImpl&) { return T::kLockStartTime; }
// Drag1's wait scales the system double-click time: a multiplier of 1.5 with a double-click time
// of 0.5 gives 0.75.
double DragAssist(const CBehaviorMachineImpl& m)
{
    return m.DoubleClickAssistMultiplier() * CSystemInfo::GetDoubleClickTime();
}

} // namespace

// Rows in the order the machine tries them for one event (the run model of
// rows back to their own state left open). The rows marked "no finger left"
// come after each state's own rows and fire only where none of those does:
// without them these touches end with the left button held and no timer.
const T::Row T::kRows[] = {
    // from         trigger            guard                                              action                          to
    {kIdle,         kUpOrDown,         &T::Count<1>,                                      nullptr,                        kTrack},
    {kIdle,         kTaps,             &T::TapIs<2>,                                      &T::RightClick,                 kIdle},
    {kIdle,         On(swipe),         nullptr,                                           &T::SwipeOutput,                kIdle},
    {kIdle,         kUpOrDown,         &T::TwoOrMore,                                     &T::GestureStarted,             kGest},
    {kIdle,         On(throwStart),    &T::If<&T::mGestureScrollEnabled, &T::Any>,        &T::StartThrow,                 kThrowScroll},

    {kTap,          On(timer),         &T::TimerIs<kTap>,                                 &T::TapLeftClick,               kIdle},
    {kTap,          On(down),          &T::If<&T::mDragLockEnabled, &T::Mask<0b1>>,       nullptr,                        kLock1},
    {kTap,          On(down),          &T::Unless<&T::mDragLockEnabled, &T::Mask<0b1>>,   nullptr,                        kDrag1},

    {kGest,         On(pan),           nullptr,                                           &T::PanOutput,                  kGest},
    {kGest,         On(zoom),          nullptr,                                           &T::ZoomOutput,                 kGest},
    {kGest,         On(rotate),        nullptr,                                           &T::RotateOutput,               kGest},
    {kGest,         On(track),         nullptr,                                           nullptr,                        kGest},
    {kGest,         On(swipe),         nullptr,                                           &T::SwipeOutput,                kGest},
    {kGest,         On(swipePanEnd),   nullptr,                                           &T::SwipePanEndOutput,          kGest},
    {kGest,         On(fingerFellOff), nullptr,                                           &T::GestureEnded,               kGestEnd},
    {kGest,         kUpOrDown,         &T::OneLeftAddClicking,                            &T::GestureEnded,               kGestEnd},
    {kGest,         kUpOrDown,         &T::OneLeftNoAddClicking,                          &T::GestureEnded,               kTrack},
    {kGest,         kUpOrDown,         &T::Count<0>,                                      &T::GestureEnded,               kIdle},
    {kGest,         kTaps,             &T::TapIs<2>,                                      &T::GestureEndedWithRightClick, kIdle},

    {kGestEnd,      kUpOrDown,         &T::NoTapAnd<2, &T::Count<0>>,                     nullptr,                        kIdle},
    {kGestEnd,      kTaps,             &T::TapIs<2>,                                      &T::GestureEndedWithRightClick, kIdle},
    {kGestEnd,      On(down),          &T::Mask<0b10>,                                    &T::GestureStarted,             kGest},
    {kGestEnd,      On(throwStart),    &T::If<&T::mGestureScrollEnabled, &T::Any>,        &T::StartThrow,                 kThrowScroll},
    {kGestEnd,      On(swipe),         &T::If<&T::mGestureSwipeEnabled, &T::Any>,         &T::SwipeOutput,                kGestEnd},

    {kThrowScroll,  On(down),          &T::Mask<0b1>,                                     &T::EndThrow,                   kTrack},
    {kThrowScroll,  On(down),          &T::Mask<0b11>,                                    &T::EndThrow,                   kGest},
    {kThrowScroll,  On(throwStop),     nullptr,                                           &T::EndThrow,                   kIdle},

    {kTrack,        kTaps,             &T::TapClickAndDrag,                               nullptr,                        kTap},
    {kTrack,        kTaps,             &T::TapClickNoDrag,                                &T::LeftClick,                  kIdle},
    {kTrack,        On(timer),         &T::Both<&T::AddClicking, &T::TimerIs<kTrack>>,    nullptr,                        kTrack2},
    {kTrack,        On(track),         nullptr,                                           &T::CursorMove,                 kTrack},
    {kTrack,        kUpOrDown,         &T::NoTapAnd<kAnyCount, &T::Count<0>>,             nullptr,                        kIdle},
    {kTrack,        kUpOrDown,         &T::TwoOrMore,                                     &T::GestureStarted,             kGest},

    {kTrack2,       kTaps,             &T::If<&T::mTap2ToRightClickEnabled, &T::TapIs<2>>, &T::RightClick,                kIdle},
    {kTrack2,       On(up),            &T::NoTapAnd<2, &T::Mask<0b1>>,                    nullptr,                        kIdle},
    {kTrack2,       On(track),         nullptr,                                           &T::CursorMove,                 kTrack2},
    {kTrack2,       On(addFinger),     &T::AddedAt<kLeft, true>,                          &T::AddAFinger,                 kAdd1},
    {kTrack2,       On(addFinger),     &T::AddedAt<kLeft, false>,                         &T::GestureStarted,             kGest},
    {kTrack2,       On(addFinger),     &T::AddedAt<kRight, true>,                         &T::AddAFinger,                 kAdd1},
    {kTrack2,       On(addFinger),     &T::AddedAt<kRight, false>,                        &T::GestureStarted,             kGest},

    {kTrack3,       kTaps,             &T::If<&T::mTap2ToRightClickEnabled, &T::TapIs<2>>, &T::RightClick,                kIdle},
    {kTrack3,       On(up),            &T::NoTapAnd<2, &T::Mask<0b1>>,                    nullptr,                        kIdle},
    {kTrack3,       On(addFinger),     &T::AddedAt<kLeft, true>,                          &T::AddAFinger,                 kAdd1},
    {kTrack3,       On(addFinger),     &T::AddedAt<kLeft, false>,                         &T::GestureStarted,             kGest},
    {kTrack3,       On(addFinger),     &T::AddedAt<kRight, true>,                         &T::AddAFinger,                 kAdd1},
    {kTrack3,       On(addFinger),     &T::AddedAt<kRight, false>,                        &T::GestureStarted,             kGest},
    {kTrack3,       On(timer),         &T::TimerIs<kTrack3>,                              nullptr,                        kTrack2},

    {kAdd1,         On(timer),         &T::TimerIs<kAdd1>,                                nullptr,                        kAdd2},
    {kAdd1,         On(track),         nullptr,                                           nullptr,                        kAdd1}, // the pointer waits
    {kAdd1,         On(addFingerGone), nullptr,                                           &T::RemoveAddedFinger,          kTrack3},
    {kAdd1,         On(up),            &T::Mask<0b1>,                                     nullptr,                        kAddUp},

    {kAdd2,         On(track),         nullptr,                                           &T::CursorMove,                 kAdd2},
    {kAdd2,         On(addFingerGone), nullptr,                                           &T::RemoveAddedFinger,          kTrack3},
    {kAdd2,         On(up),            &T::Mask<0b1>,                                     nullptr,                        kAddUp},

    {kAddUp,        On(down),          &T::Mask<0b1>,                                     nullptr,                        kAdd1},
    {kAddUp,        On(addFingerGone), nullptr,                                           &T::RemoveAddedFinger,          kIdle},

    {kDrag1,        kTaps,             &T::TapIs<1>,                                      &T::TapLeftClick,               kTap},
    {kDrag1,        On(timer),         &T::TimerIs<kDrag1>,                               &T::DragStarted,                kDrag2},
    {kDrag1,        On(track),         nullptr,                                           &T::DragStarted,                kDrag2},
    {kDrag1,        On(down),          &T::Mask<0b10>,                                    &T::GestureStarted,             kGest},
    {kDrag1,        kUpOrDown,         &T::NoTapAnd<1, &T::Count<0>>,                     nullptr,                        kIdle}, // no finger left

    {kDrag2,        kTaps,             &T::TapIs<1>,                                      &T::LMBUp,                      kTap},
    {kDrag2,        On(track),         nullptr,                                           &T::CursorMove,                 kDrag2},
    {kDrag2,        On(up),            &T::NoTapAnd<1, &T::Mask<0b1>>,                    nullptr,                        kDragUp},
    {kDrag2,        On(addFinger),     &T::AddedAt<kRight, true>,                         &T::RMBDown,                    kDragAdd},
    {kDrag2,        On(down),          &T::Mask<0b10>,                                    &T::DragEndedWithGesture,       kGest},
    {kDrag2,        kUpOrDown,         &T::NoTapAnd<1, &T::Count<0>>,                     nullptr,                        kDragUp}, // no finger left

    {kDragUp,       On(down),          &T::Mask<0b1>,                                     nullptr,                        kDrag2},
    {kDragUp,       On(timer),         &T::TimerIs<kDragUp>,                              &T::DragEnded,                  kIdle},
    {kDragUp,       kTaps,             &T::TapIs<2>,                                      &T::DragEndWith2FRightClick,    kIdle},

    {kDragAdd,      On(addFingerGone), nullptr,                                           &T::AddedRMBUp,                 kDrag2},
    {kDragAdd,      On(up),            &T::Mask<0b1>,                                     nullptr,                        kDragAddUp},
    {kDragAdd,      On(track),         nullptr,                                           &T::CursorMove,                 kDragAdd},

    {kDragAddUp,    On(down),          &T::Mask<0b1>,                                     nullptr,                        kDragAdd},
    {kDragAddUp,    On(addFingerGone), nullptr,                                           &T::DragEndWithBothMBUp,        kIdle},

    {kLock1,        kTaps,             &T::TapIs<1>,                                      &T::TapLeftClick,               kTap},
    {kLock1,        On(track),         nullptr,                                           &T::DragStarted,                kLock2},
    {kLock1,        On(timer),         &T::NoTapAnd<1, &T::TimerIs<kLock1>>,              &T::DragStarted,                kLock2},

    {kLock2,        On(track),         nullptr,                                           &T::CursorMove,                 kLock2},
    {kLock2,        On(up),            &T::NoTapAnd<kAnyCount, &T::Mask<0b1>>,            nullptr,                        kLockUp},
    {kLock2,        kTaps,             &T::TapIs<1>,                                      &T::DragEnded,                  kIdle},
    {kLock2,        kTaps,             &T::TapIs<2>,                                      &T::DragEndWith2FRightClick,    kIdle},
    {kLock2,        On(timer),         &T::Both<&T::AddClicking, &T::TimerIs<kLock2>>,    nullptr,                        kLock3},
    {kLock2,        On(down),          &T::Mask<0b10>,                                    &T::DragEndedWithGesture,       kGest},
    {kLock2,        kUpOrDown,         &T::NoTapAnd<kAnyCount, &T::Count<0>>,             nullptr,                        kLockUp}, // no finger left
    {kLock2,        On(timer),         &T::Both<&T::TimerIs<kLock2>, &T::Count<0>>,       nullptr,                        kLockUp}, // no finger left

    // Two fingers back on a locked drag's throw scroll, zoom and rotate as
    // a gesture of their own, begun and ended, the button held.
    {kLockGest,     kTaps,             &T::TapIs<2>,                                      &T::LockGestureEndedWith2FRightClick, kIdle},
    {kLockGest,     On(pan),           nullptr,                                           &T::PanOutput,                  kLockGest},
    {kLockGest,     On(zoom),          nullptr,                                           &T::ZoomOutput,                 kLockGest},
    {kLockGest,     On(rotate),        nullptr,                                           &T::RotateOutput,               kLockGest},
    {kLockGest,     On(up),            &T::NoTapAnd<2, &T::Mask<0b10>>,                   &T::GestureEnded,               kLock2},
    {kLockGest,     kUpOrDown,         &T::NoTapAnd<2, &T::Count<1>>,                     &T::GestureEnded,               kLock2},  // no finger left
    {kLockGest,     kUpOrDown,         &T::NoTapAnd<2, &T::Count<0>>,                     &T::GestureEnded,               kLockUp}, // no finger left

    {kLock3,        On(track),         nullptr,                                           &T::CursorMove,                 kLock3},
    {kLock3,        On(up),            &T::NoTapAnd<1, &T::Mask<0b1>>,                    nullptr,                        kLockUp},
    {kLock3,        kTaps,             &T::TapIs<1>,                                      &T::DragEnded,                  kIdle},
    {kLock3,        On(addFinger),     &T::At<kRight>,                                    &T::AddAFinger,                 kLockAdd},
    {kLock3,        On(timer),         &T::TimerIs<kLock3>,                               &T::DragEnded,                  kIdle},
    {kLock3,        On(down),          &T::Mask<0b10>,                                    &T::DragEndedWithGesture,       kGest},

    {kLockUp,       On(down),          &T::Mask<0b1>,                                     nullptr,                        kLock2},
    {kLockUp,       On(down),          &T::Mask<0b11>,                                    &T::DragEndedWithGesture,       kGest},
    {kLockUp,       On(throwStart),    &T::If<&T::mGestureScrollEnabled, &T::Any>,        &T::StartThrow,                 kLockThrow},
    {kLockUp,       On(timer),         &T::TimerIs<kLockUp>,                              &T::DragEnded,                  kIdle},

    {kLockThrow,    On(down),          &T::Mask<0b1>,                                     &T::EndThrow,                   kLock2},
    {kLockThrow,    On(down),          &T::Mask<0b11>,                                    &T::EndThrowForLockGesture,     kLockGest},
    {kLockThrow,    On(timer),         &T::TimerIs<kLockThrow>,                           &T::EndThrowAndDrag,            kIdle}, // no finger left

    {kLockAdd,      On(track),         nullptr,                                           &T::CursorMove,                 kLockAdd},
    {kLockAdd,      On(addFingerGone), nullptr,                                           &T::RemoveAddedFinger,          kLock3},
    {kLockAdd,      On(up),            &T::Mask<0b1>,                                     nullptr,                        kLockAddUp},

    {kLockAddUp,    On(down),          &T::Mask<0b1>,                                     nullptr,                        kLockAdd},
    {kLockAddUp,    On(addFingerGone), nullptr,                                           &T::RMBUp,                      kLockUp},
};

// Exposes the table as a span whose length the compiler takes from the kRows array, so adding a
// row needs no separate count.
std::span<const T::Row> T::Rows()
{
    return kRows;
}

// Entering a timed state starts timer {this, state}; leaving it stops it.
// gestend's timer runs though no row of gestend takes it.
const T::STimedState T::kTimers[] = {
    {kTap, &TapDelay},        {kTrack, &GestureTime},   {kTrack3, &TapDelay},     {kDrag1, &DragAssist},
    {kDragUp, &StickyRelease}, {kLock1, &LockStart},    {kLock2, &GestureTime},   {kLockUp, &DeadMan},
    {kLock3, &DeadMan},       {kAdd1, &TapDelay},       {kGestEnd, &TapDelay},    {kLockThrow, &DeadMan},
};

// Passes the fixed name and the eTessel family to the base.
CTesselBehaviorMachine::CTesselBehaviorMachine(COrvObservable* parent_I)
    : CBehaviorMachineImpl(parent_I, "TesselBehaviorMachine", EFamily::eTessel)
{
}

const char* CTesselBehaviorMachine::StateStr(uint64_t state_I)
{
    // Indexed by the EState value: the 25 names follow the enum from idle (0) to lockaddup (24),
    // so a new state needs its name at the same position. Any value from 25 upwards returns
    // "Unknown".
    static const char* const names[] = {
        "idle",   "tap",   "gest",     "gest4fpan", "throwscroll", "gestend", "track",   "track2",    "track3",
        "add1",   "add2",  "addup",    "drag1",     "drag2",       "dragup",  "dragadd", "dragaddup", "lock1",
        "lock2",  "lockgest", "lockthrow", "lock3", "lockup",      "lockadd", "lockaddup",
    };
    return state_I < std::size(names) ? names[state_I] : "Unknown";
}

void CTesselBehaviorMachine::InnerInit()
{
    // Five timing settings and twelve option keys are subscribed in loops. Each key is a plain
    // name passed straight to the base's helpers.
    for (const char* key :
         {"TapClickDelayWithDrag", "DeadManTimeout", "StickyDragReleaseTime", "MaxGestureTime", "ThrowStepInterval"}) {
        SubscribeTiming(key);
    }
    for (const char* key : {"TapToClickEnabled", "Tap2ToRightClickEnabled", "AddAFingerToLeftClickEnabled",
                            "AddAFingerToRightClickEnabled", "GestureScrollEnabled", "GestureScrollDirection",
                            "GestureScrollBehavior", "GestureZoomEnabled", "GestureRotateEnabled",
                            "GestureSwipeEnabled", "DragEnabled", "DragLockEnabled"}) {
        SubscribeOption(key);
    }
    // Handedness is read from the device's own value path rather than through the option helper.
    // Its changes go to the state machine base's TabletHandednessChanged.
    SubscribeTo(DeviceValuePath("LeftHandedMode"), &CStateMachineImpl::TabletHandednessChanged);
    // Scrolling speed and the double-click assist multiplier are subscribed as options too,
    // outside the loop.
    SubscribeOption("ScrollingSpeed");
    SubscribeOption("DoubleClickAssistMultiplier");
}

bool CTesselBehaviorMachine::PreProcessData(TouchData& frame_IO)
{
    // The && short-circuits. When LetGoOnDeadMan reports true, ResetOnArbitration is never called
    // and the answer is false. Otherwise the answer is false only when the arbitration reset
    // reports true.
    return !LetGoOnDeadMan(frame_IO) && !ResetOnArbitration(frame_IO);
}

void CTesselBehaviorMachine::LetGo(TouchData& frame_IO)
{
    CBehaviorMachineImpl::LetGo(frame_IO);
    // The base lets go first, and then the rotation carry is cleared. Without this, for example,
    // 0.3 degrees left over from one gesture would be added to the first rotate of the next.
    mRotateRemainder = 0.0;
}

void CTesselBehaviorMachine::StateMachine(TouchData& frame_IO, EventPos& event_IO)
{
    // Runs the rows for the current event first and only then applies the timer rules of kTimers.
    // This way timers are started and stopped for the state this event led to.
    Transit(kRows, frame_IO, event_IO);
    ApplyRulesAfterTransitions(frame_IO, kTimers);
}

// ---- outputs ---------------------------------------------------------------------

bool CTesselBehaviorMachine::LeftClick(TouchData& frame_IO, EventPos)
{
    // Returns true, so callers that pass its result on, such as DragEndWithLeftClick, also answer
    // true.
    AppendLeftClick(frame_IO);
    return true;
}

bool CTesselBehaviorMachine::RightClick(TouchData& frame_IO, EventPos)
{
    // The option is checked here as well as in the track2 and track3 guards. Rows from idle, gest,
    // gestend, dragup and lock2 therefore still take a two-finger tap and change state, but append
    // no click when the option is off.
    if (mTap2ToRightClickEnabled) {
        // Down then up in the same frame gives a complete right click.
        AppendButton(frame_IO, eMouseButtonRight, eMouseActionDown);
        AppendButton(frame_IO, eMouseButtonRight, eMouseActionUp);
    }
    // The answer is true whether or not anything was appended.
    return true;
}

bool CTesselBehaviorMachine::TapLeftClick(TouchData& frame_IO, EventPos event_I)
{
    // Needs both the tap-to-click option and mClickAllowed. Otherwise the row, such as tap's timer
    // row to idle, still moves to its target with no click.
    if (mTapToClickEnabled && mClickAllowed) {
        LeftClick(frame_IO, event_I);
    }
    return true;
}

bool CTesselBehaviorMachine::GestureStarted(TouchData& frame_IO, EventPos)
{
    frame_IO.addEvent<gestureStart>();
    return true;
}

bool CTesselBehaviorMachine::GestureEnded(TouchData& frame_IO, EventPos)
{
    // The rows leaving gest for gestend, track or idle, and those leaving lockgest for lock2 or
    // lockup, append this end event directly or through the right-click variants.
    frame_IO.addEvent<gestureEnd>();
    return true;
}

bool CTesselBehaviorMachine::GestureEndedWithRightClick(TouchData& frame_IO, EventPos event_I)
{
    // The gesture's end is appended even when no click may follow. The right click then needs
    // mClickAllowed here and, inside RightClick, the two-finger tap option.
    GestureEnded(frame_IO, event_I);
    if (mClickAllowed) {
        RightClick(frame_IO, event_I);
    }
    return true;
}

bool CTesselBehaviorMachine::DragEndWith2FRightClick(TouchData& frame_IO, EventPos event_I)
{
    // DragEnded runs before the click, so its events come first in the frame. The click again
    // depends on mClickAllowed and the two-finger tap option.
    DragEnded(frame_IO, event_I);
    if (mClickAllowed) {
        RightClick(frame_IO, event_I);
    }
    return true;
}

bool CTesselBehaviorMachine::DragEndWithLeftClick(TouchData& frame_IO, EventPos event_I)
{
    // Ends the drag and then appends a left click with no option check, unlike TapLeftClick.
    DragEnded(frame_IO, event_I);
    return LeftClick(frame_IO, event_I);
}

bool CTesselBehaviorMachine::AddedRMBUp(TouchData& frame_IO, EventPos event_I)
{
    // Removes the added finger only when mAddedFingerSide is 1. For any other value, the dragadd
    // row returns to drag2 with nothing appended.
    if (mAddedFingerSide == 1) {
        RemoveAddedFinger(frame_IO, event_I);
    }
    return true;
}

bool CTesselBehaviorMachine::SwipeOutput(TouchData& frame_IO, EventPos event_I)
{
    // A call for any other event type is reported and returns true without reading a payload of
    // the wrong type.
    if (event_I->first != swipe) {
        ::plat::ReportAssertion("p->first == TouchEvents::swipe", __FILE__, __LINE__);
        return true;
    }
    const SwipeData& data = TouchData::Extract<swipe>(event_I);
    // Two and three fingers navigate: eSwipeLeft gives EBack and every other direction gives
    // EForward, so a three-finger swipe right goes forward. Four fingers republish the swipe with
    // the count fixed at 4. One finger, or five and more, publish nothing.
    switch (data.fingerCount) {
    case 2:
    case 3:
        frame_IO.addEvent<navigationcommand_publish>(data.direction == eSwipeLeft ? EBack : EForward);
        break;
    case 4:
        frame_IO.addEvent<swipe_publish>(SwipeData(4, data.direction));
        break;
    default:
        break;
    }
    return true;
}

bool CTesselBehaviorMachine::PanOutput(TouchData& frame_IO, EventPos event_I)
{
    const PanData& data = TouchData::Extract<pan>(event_I);
    // Two fingers scroll through ScrollOutput with the pan's movement. Three fingers, or any count
    // other than two or four, publish nothing.
    if (data.fingerCount == 2) {
        ScrollOutput(frame_IO, data.movement);
    } else if (data.fingerCount == 4) {
        // The publisher pans with the movement as the recogniser gave it.
        frame_IO.addEvent<swipePan_publish>(data);
    }
    return true;
}

bool CTesselBehaviorMachine::RotateOutput(TouchData& frame_IO, EventPos event_I)
{
    // The carried remainder is added before whole steps are split off. With 0.2 carried and a
    // rotate of 0.7, the amount 0.9 leaves 0.4 carried and publishes 0.5. fmod keeps the amount's
    // sign, so -0.7 publishes -0.5 and carries -0.2.
    const double amount = TouchData::Extract<rotate>(event_I) + mRotateRemainder;
    mRotateRemainder = std::fmod(amount, kRotateStep);
    const double steps = amount - mRotateRemainder;
    // When the amount is below one step (|amount| < 0.5), nothing is published and the whole
    // amount is carried to the next rotate.
    if (steps != 0.0) {
        frame_IO.addEvent<rotate_publish>(steps);
    }
    return true;
}

bool CTesselBehaviorMachine::SwipePanEndOutput(TouchData& frame_IO, EventPos event_I)
{
    // Passes the swipe-pan end payload on unchanged, the counterpart of PanOutput's four-finger
    // swipePan_publish.
    frame_IO.addEvent<swipePanEnd_publish>(TouchData::Extract<swipePanEnd>(event_I));
    return true;
}

bool CTesselBehaviorMachine::StartThrow(TouchData& frame_IO, EventPos event_I)
{
    // Used from idle, gestend and lockup. The throwscroll and lockthrow states it leads to then
    // wait for a down, a throwStop or, for lockthrow, its timer.
    PublishThrow(frame_IO, event_I);
    return true;
}

bool CTesselBehaviorMachine::EndThrowAndDrag(TouchData& frame_IO, EventPos event_I)
{
    // EndThrow's own answer is discarded and the result is DragEnded's. The throw is ended before
    // the drag, so its events come first. This is the lockthrow timer's action when no finger came
    // back within DeadMan's timeout.
    EndThrow(frame_IO, event_I);
    return DragEnded(frame_IO, event_I);
}

bool CTesselBehaviorMachine::EndThrowForLockGesture(TouchData& frame_IO, EventPos event_I)
{
    // The throw ends first, and then a gestureStart opens the lockgest gesture. Its pan, zoom and
    // rotate output therefore sits between that start and the gestureEnd of a lockgest exit row.
    EndThrow(frame_IO, event_I);
    return GestureStarted(frame_IO, event_I);
}

bool CTesselBehaviorMachine::LockGestureEndedWith2FRightClick(TouchData& frame_IO, EventPos event_I)
{
    // The lock gesture's gestureEnd is appended before the drag end and the right click that
    // DragEndWith2FRightClick adds. The click still depends on mClickAllowed and the two-finger
    // tap option.
    GestureEnded(frame_IO, event_I);
    return DragEndWith2FRightClick(frame_IO, event_I);
}
