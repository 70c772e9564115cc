/*
 * Turns gesture amounts into actions in the foreground application. Each Process method adds its
 * delta to a per-gesture SAccumulator, LookUp fetches the application's command for the gesture,
 * and PostApplicationCommandPrivate takes whole steps (or a native gesture's whole value) and
 * hands them to PostApplicationCommand. That method picks one stage: native gesture, repeated
 * keystroke, scroll wheel, or a drag with modifiers held. Wheel and drag amounts build up in one
 * static point shared by every publisher. Wheel amounts past the command's granularity move into
 * mCombinedScroll, which is posted once per pan call; ProcessEndGesture closes the native gesture
 * and releases what the drag pressed. A timer repeats DoThrowStep, which replays the throw's step
 * amounts as pans until the throw reports no next step.
 */
#include "Common/DerazIrovud/CommandPublisher.h"

#include "Common/Commands/ApplicationGestures.h"
#include "Common/Commands/Command.h"
#include "Common/Commands/Keystroke.h"
#include "Common/DerazIrovud/GestureVisualCue.h"
#include "Common/Driver/SystemState.h"
#include "Common/Filters/ThrowData.h"
#include "Common/Foundation/OSUtils.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/Saturate.h"
#include "Common/Foundation/Timer.h"
#include "Platform/Clock.h"

#include <cmath>

namespace {

using EAppGesture = CAppGestureCommand::EAppGesture;

constexpr double kSqrt2 = 1.4142135623730951;
// A key-stroke command posts one step per frame; a direct caller asking
// for more gets at most this many.
constexpr double kMaxKeystrokeRepeats = 100.0;

// Adds axis by axis through SaturatingAdd; both the static scroll point and mCombinedScroll grow
// this way.
void AddSaturated(SPoint& to, const SPoint& delta)
{
    to.x = SaturatingAdd(to.x, delta.x);
    to.y = SaturatingAdd(to.y, delta.y);
}

// Multiplies each axis and converts through SaturateToInt32; for example, (3, -2) with factor 2
// gives (6, -4).
SPoint Scaled(const SPoint& point, double factor)
{
    // Most commands keep the default factor, which changes no integer.
    if (factor == 1.0) {
        return point;
    }
    return SPoint(SaturateToInt32(point.x * factor), SaturateToInt32(point.y * factor));
}

// Strictly greater on either axis: with granularity 10, (10, 0) is still held back, while (11, 0)
// or (0, -11) is released.
bool BeyondGranularity(const SPoint& point, double granularity)
{
    return point.x > granularity || point.x < -granularity || point.y > granularity || point.y < -granularity;
}

// In PostModifiedMouse, a zoom also drags on x when it moves down, and it opens a native zoom.
bool IsZoom(EAppGesture gesture)
{
    return gesture == eAppGestureZoomIn || gesture == eAppGestureZoomOut;
}

// Gestures the wheel carries out at once rather than through the combined
// scroll: rotations, zooms and swipes.
bool ScrollsAtOnce(EAppGesture gesture)
{
    switch (gesture) {
    case eAppGestureRotateCW:
    case eAppGestureRotateCCW:
    case eAppGestureZoomIn:
    case eAppGestureZoomOut:
    case eAppGestureSwipeLeft:
    case eAppGestureSwipeRight:
        return true;
    default:
        return false;
    }
}

// Relies on the enumeration's order: any gesture declared from RotateCW through SwipeRight counts,
// including the pans that ScrollWheelDirectionFromAppCommand tests for.
bool IsWheelGesture(EAppGesture gesture)
{
    return gesture >= eAppGestureRotateCW && gesture <= eAppGestureSwipeRight;
}

// Blocks the calling thread for kShortWaitNanos, 6.1 ms. It is called right after a modifier press
// or release is posted.
void ShortWait()
{
    plat::SleepNanos(CCommandPublisher::kShortWaitNanos);
}

// One bit per button value; for example, a button whose value is 2 gives 4.
uint32_t ButtonBit(EButtonNumber button)
{
    return 1u << static_cast<uint32_t>(button);
}

} // namespace

// The installed platform maker builds the concrete subclass; with no maker installed, callers get
// null and must check for it.
std::shared_ptr<CCommandPublisher> CCommandPublisher::New(CEventPoster& poster)
{
    const auto make = PlatformSeam::Get();
    return make != nullptr ? make(poster) : nullptr;
}

// The cue comes from its own factory and may be null; PostWithCue checks for that before using it.
CCommandPublisher::CCommandPublisher(CEventPoster& poster)
    : mPoster(poster), mGestureVisualCue(CGestureVisualCue::New())
{
}

// A function-local static, so one point is shared by every publisher in the process. It keeps the
// remainder below granularity across calls and gestures, and ResetGestures does not clear it.
SPoint& CCommandPublisher::ScrollAccumulator()
{
    static SPoint accumulator;
    return accumulator;
}

CCommandPublisher::~CCommandPublisher()
{
    // Called by qualified name. The derived part is already destroyed here, so this cancels the
    // timer and resets the throw before any member goes.
    CCommandPublisher::StopThrow();
    // A subclass that made the state machine must delete it and null this pointer in its own
    // destructor.
    ORV_ASSERT_TEXT(mAppSwitchMachine == nullptr, "mAppSwitchMachine == NULL");
    // The timer, whose callback captures this and reads mThrow, is destroyed before mThrow.
    mThrowTimer.reset();
    mThrow.reset();
    mGestureVisualCue.reset();
}

CAppGestureCommand CCommandPublisher::LookUp(EAppGesture gesture, bool alternative)
{
    CApplicationGestures* gestures = CApplicationGestures::SharedInstance();
    // With no shared instance, the default-constructed command is returned; the posting rule
    // treats it as disabled and clears the sum.
    return gestures != nullptr ? gestures->GetCommandForCurrentApplication(gesture, alternative) : CAppGestureCommand();
}

// The posting rule --------------------------------------------------------

bool CCommandPublisher::PostApplicationCommandPrivate(const CAppGestureCommand& command_I, SAccumulator& accumulator)
{
    // The command an application gestures file without the gesture (or
    // without an "others" entry, said once) gives is an empty one: not
    // valid and disabled. It posts nothing, like any disabled one.
    if (command_I.IsDisabled()) {
        // Nothing to post; the sum starts again, its boundary with it.
        accumulator = 0.0;
        return false;
    }
    ORV_ASSERT(command_I.IsValid());
    // A discrete command fires once per crossing. After the accumulator reports its boundary
    // crossed, later amounts stay in the sum and nothing posts until its crossed flag is cleared
    // (ResetGestures clears it for the swipe).
    if (command_I.IsDiscrete() && accumulator.boundaryCrossed()) {
        return false;
    }
    // A native gesture takes the whole sum at once, not steps. True is returned only for a
    // positive value, so a zoom-out sum of -3 is posted but reports false, and with
    // mRequirePostForGestureVisualCues set it shows no cue.
    if (command_I.Method() == eGestureMethodNativeGesture) {
        const double value = accumulator.value;
        accumulator = 0.0;
        PostApplicationCommand(command_I, value);
        return value > 0.0;
    }
    CApplicationGestures* gestures = CApplicationGestures::SharedInstance();
    // The gesture's default threshold, or 0 when there is no shared instance.
    const double threshold = gestures != nullptr ? gestures->GetDefaultThresholdAmount(command_I.Gesture()) : 0.0;
    // The accumulator decides how many whole steps of the command's Amount it gives up and keeps
    // the rest.
    int steps = accumulator.removeStepsUsingThreshold(command_I.Amount(), threshold);
    // A key stroke is not repeated within one frame; the steps are spent
    // all the same.
    if (command_I.IsKeystroke() && steps > 1) {
        steps = 1;
    }
    // PostApplicationCommand is virtual, so a platform subclass may carry the steps out
    // differently.
    PostApplicationCommand(command_I, static_cast<double>(steps));
    return steps > 0;
}

// Carrying out a command ---------------------------------------------------

bool CCommandPublisher::PostApplicationCommand(const CAppGestureCommand& command, double amount)
{
    // Checked again because this method is public and can be reached without the posting rule.
    if (!command.IsValid() || command.IsDisabled()) {
        return false;
    }
    // A command has one method, so one stage applies.
    if (command.Method() == CAppGestureCommand::eGestureMethodNativeGesture) {
        PostNativeGesture(command, amount);
    } else if (command.IsKeystroke()) {
        if (amount > 0.0) {
            // Rounded up and capped; for example, 2.3 gives 3 strokes and 250 gives 100. An amount
            // of zero or less sends nothing but still returns true.
            const auto count = static_cast<unsigned>(std::fmin(std::ceil(amount), kMaxKeystrokeRepeats));
            CKeystrokeManager::SharedInstance()->SendKeyRepeatedly(command.Keystroke(), count, eKeystrokePostStroke);
        }
    } else if (command.IsWheel()) {
        PostWheel(command, amount);
    } else if (command.IsModifiedMouse()) {
        PostModifiedMouse(command, amount);
    }
    // True whenever the command is valid and enabled, even if no stage matched its method or the
    // amount was zero.
    return true;
}

void CCommandPublisher::BeginNativeGesture(SPostedEvent::EGesture gesture)
{
    // Only one native gesture is open at a time. A second kind posts no begin and does not replace
    // the current one, so the later End names the first.
    if (mCurrentNativeGesture != SPostedEvent::eGestureNone) {
        return;
    }
    mPoster.Post(SPostedEvent::Gesture(SPostedEvent::eGestureBegin, gesture));
    mCurrentNativeGesture = gesture;
}

void CCommandPublisher::PostNativeGesture(const CAppGestureCommand& command, double amount)
{
    switch (command.Gesture()) {
    case eAppGestureRotateCW:
    case eAppGestureRotateCCW:
        BeginNativeGesture(SPostedEvent::eGestureRotation);
        mPoster.Post(SPostedEvent::Gesture(SPostedEvent::eGestureAmount, SPostedEvent::eGestureRotation,
                                           static_cast<float>(amount)));
        break;
    case eAppGestureZoomIn:
    case eAppGestureZoomOut:
        BeginNativeGesture(SPostedEvent::eGestureZoom);
        // Divided by the screen's pixels per inch and then by the square root of two; for example,
        // 144 at 72 ppi gives 2 / 1.414, about 1.414.
        mPoster.Post(SPostedEvent::Gesture(SPostedEvent::eGestureAmount, SPostedEvent::eGestureZoom,
                                           static_cast<float>(amount / CSystemState::GetPixelsPerInch() / kSqrt2)));
        break;
    case eAppGestureSwipeLeft:
    case eAppGestureSwipeRight: {
        // With natural scrolling the system reads a swipe the other way.
        const bool reversed =
            OSUtils::GetSystemVersion() >= eOSX107 && OSUtils::GetScrollDirectionMatchesContentMovement();
        // The flag is "left" flipped by reversed: a left swipe with natural scrolling posts false,
        // and so does a right swipe without it. Swipes open no native gesture.
        mPoster.Post(SPostedEvent::Swipe((command.Gesture() == eAppGestureSwipeLeft) != reversed));
        break;
    }
    default:
        break;
    }
}

SPoint CCommandPublisher::ScrollWheelDirectionFromAppCommand(const CAppGestureCommand& command)
{
    const EAppGesture gesture = command.Gesture();
    if (!IsWheelGesture(gesture)) {
        ORV_ASSERT_MSG("Invalid gesture type");
        return SPoint();
    }
    // For a pan left or right, the up and down wheel methods turn the horizontal axis. For
    // example, a pan-right command using WheelDown gives (-1, 0).
    const bool horizontalGesture = gesture == eAppGesturePanLeft || gesture == eAppGesturePanRight;
    switch (command.Method()) {
    case CAppGestureCommand::eGestureMethodWheelUp:
        return horizontalGesture ? SPoint(1, 0) : SPoint(0, 1);
    case CAppGestureCommand::eGestureMethodWheelDown:
        return horizontalGesture ? SPoint(-1, 0) : SPoint(0, -1);
    // The sideways wheel turns the horizontal axis, whatever the gesture.
    case CAppGestureCommand::eGestureMethodWheelLeft:
        return SPoint(1, 0);
    case CAppGestureCommand::eGestureMethodWheelRight:
        return SPoint(-1, 0);
    default:
        // Non-wheel methods give (0, 0), which makes any later delta zero.
        return SPoint();
    }
}

void CCommandPublisher::PostWheel(const CAppGestureCommand& command, double amount)
{
    const SPoint direction = ScrollWheelDirectionFromAppCommand(command);
    // Checked again here so that nothing is posted for a gesture outside the wheel range.
    if (!IsWheelGesture(command.Gesture())) {
        ORV_ASSERT_MSG("Invalid gesture type");
        return;
    }
    // For example, direction (0, 1) with amount 3 gives (0, 3).
    const SPoint delta(SaturateToInt32(direction.x * amount), SaturateToInt32(direction.y * amount));
    const uint32_t modifiers = command.Keystroke().mModifiers;
    if (ScrollsAtOnce(command.Gesture())) {
        // Scrolled now and kept out of the shared sum, so that no zoom step
        // comes back later as a scroll or a drag.
        mPoster.Post(SPostedEvent::Scroll(Scaled(delta, command.Multiplier()), modifiers, kModifierReleaseDelay));
        return;
    }
    // Only the new amount is multiplied: a carried remainder was already.
    SPoint& accumulator = ScrollAccumulator();
    AddSaturated(accumulator, Scaled(delta, command.Multiplier()));
    // During a throw step no native scroll is begun; see DoThrowStep.
    if (!mInThrowStep) {
        BeginNativeGesture(SPostedEvent::eGestureScroll);
    }
    // For example, with granularity 5, two steps of (0, 3) are needed: (0, 3) is held, then (0, 6)
    // moves to the combined scroll and the shared point restarts at zero. The last command's
    // modifiers win.
    if (BeyondGranularity(accumulator, command.Granularity())) {
        AddSaturated(mCombinedScroll, accumulator);
        mCombinedScrollModifiers = modifiers;
        accumulator = SPoint();
    }
}

void CCommandPublisher::PostModifiedMouse(const CAppGestureCommand& command, double amount)
{
    // Screen coordinates grow downwards: up is -y, left is -x.
    const int32_t steps = SaturateToInt32(amount);
    SPoint delta;
    // Any method other than up, down or left, including right, drags to +x. For example,
    // MouseCommandUp with amount 2 gives (0, -2).
    switch (command.Method()) {
    case CAppGestureCommand::eGestureMethodMouseCommandUp:
        delta.y = -steps;
        break;
    case CAppGestureCommand::eGestureMethodMouseCommandDown:
        delta.y = steps;
        if (IsZoom(command.Gesture())) {
            delta.x = steps;
        }
        break;
    case CAppGestureCommand::eGestureMethodMouseCommandLeft:
        delta.x = -steps;
        break;
    default:
        delta.x = steps;
        break;
    }
    SPoint& accumulator = ScrollAccumulator();
    // This is the same static point the wheel stage fills, so remainders from both stages mix.
    AddSaturated(accumulator, Scaled(delta, command.Multiplier()));
    if (!BeyondGranularity(accumulator, command.Granularity())) {
        return;
    }
    // Left and middle clicks map to their buttons; any other mouse command drags with the right
    // button.
    EButtonNumber button = eButtonNumberRight;
    switch (command.MouseCommand()) {
    case ELeftClick: button = eButtonNumberLeft; break;
    case EMiddleClick: button = eButtonNumberMiddle; break;
    default: break;
    }
    if (IsZoom(command.Gesture())) {
        BeginNativeGesture(SPostedEvent::eGestureZoom);
    }
    const uint32_t modifiers = command.Keystroke().mModifiers;
    // On the first drag, mHeldModifiers is 0, so a release of no modifiers goes out before the
    // press. When the modifiers equal what is held, nothing is posted and the drag flag is not set
    // here.
    if (modifiers != mHeldModifiers) {
        // One set is held at a time: the old one goes before the new one.
        mPoster.Post(SPostedEvent::Modifiers(SPostedEvent::eReleaseModifiers, mHeldModifiers, kModifierReleaseDelay));
        mHeldModifiers = modifiers;
        mPoster.Post(SPostedEvent::Modifiers(SPostedEvent::ePressModifiers, modifiers));
        ShortWait();
        mMouseDragActive = true;
    }
    const SPoint movement = accumulator;
    accumulator = SPoint();
    // A button already down locally is not pressed again, and its bit is not recorded.
    // ProcessEndGesture then leaves it down.
    if (CMouseState::SharedInstance()->GetLocalButtonDownCount(button) == 0) {
        mPoster.Post(SPostedEvent::Button(button, eOrvelMouseStateDown, eOrvelMouseClickSingle));
        // Whatever the modifiers, the gesture's end lets this button go.
        mPressedButtons |= ButtonBit(button);
        mMouseDragActive = true;
    }
    // The whole released sum moves at once, after any press.
    mPoster.Post(SPostedEvent::Move(movement));
}

// Combined scroll ------------------------------------------------------------

void CCommandPublisher::ResetCombinedScroll()
{
    mCombinedScroll = SPoint();
    mCombinedScrollModifiers = 0;
}

void CCommandPublisher::PostCombinedScroll()
{
    // A zero sum posts nothing, but the modifiers are cleared all the same.
    if (mCombinedScroll.x != 0 || mCombinedScroll.y != 0) {
        mPoster.Post(SPostedEvent::Scroll(mCombinedScroll, mCombinedScrollModifiers, kModifierReleaseDelay));
    }
    ResetCombinedScroll();
}

// Gesture lifecycle -----------------------------------------------------------

void CCommandPublisher::ProcessEndGesture()
{
    if (mCurrentNativeGesture != SPostedEvent::eGestureNone) {
        mPoster.Post(SPostedEvent::Gesture(SPostedEvent::eGestureEnd, mCurrentNativeGesture));
        mCurrentNativeGesture = SPostedEvent::eGestureNone;
    }
    // The drag flag is set whenever modifiers change or a button is pressed, so without it there
    // is nothing held to release.
    if (!mMouseDragActive) {
        return;
    }
    CMouseState* buttons = CMouseState::SharedInstance();
    for (EButtonNumber button : {eButtonNumberLeft, eButtonNumberMiddle, eButtonNumberRight}) {
        // Releases only buttons this publisher pressed that are still down.
        if ((mPressedButtons & ButtonBit(button)) != 0 && buttons->GetLocalButtonDownCount(button) > 0) {
            mPoster.Post(SPostedEvent::Button(button, eOrvelMouseStateUp, eOrvelMouseClickSingle));
        }
    }
    // Released with a delay, even when the held set is 0, and followed by the short wait.
    mPoster.Post(SPostedEvent::Modifiers(SPostedEvent::eReleaseModifiers, mHeldModifiers, kModifierReleaseDelay));
    ShortWait();
    mHeldModifiers = 0;
    mPressedButtons = 0;
    mMouseDragActive = false;
}

void CCommandPublisher::LetGo()
{
    // Any combined scroll not yet posted is dropped rather than sent.
    ResetCombinedScroll();
    mPoster.Post(SPostedEvent::Of(SPostedEvent::eReleaseModifiersNow));
}

// Gesture operations -----------------------------------------------------

void CCommandPublisher::ProcessPanScroll(const SDoublePoint& delta)
{
    // Drops any combined scroll left over, so this call posts only what its own two axes add.
    ResetCombinedScroll();
    // The axes are independent: each is looked up and carried out on its
    // own; their wheel amounts go out together as one scroll.
    mPanX += delta.x;
    // One sum serves both directions, so a reversal first pays back what was built. For example, 3
    // followed by a delta of -5 gives -2, which looks up PanLeft.
    if (!mPanX.isZero()) {
        PostApplicationCommandPrivate(LookUp(mPanX.isPositive() ? eAppGesturePanRight : eAppGesturePanLeft, false),
                                      mPanX);
    }
    mPanY += delta.y;
    if (!mPanY.isZero()) {
        PostApplicationCommandPrivate(LookUp(mPanY.isPositive() ? eAppGestureScrollUp : eAppGestureScrollDown, false),
                                      mPanY);
    }
    PostCombinedScroll();
}

void CCommandPublisher::ProcessZoom(double amount, bool alternative)
{
    mZoom += amount;
    if (mZoom.isZero()) {
        return;
    }
    PostWithCue(LookUp(mZoom.isPositive() ? eAppGestureZoomIn : eAppGestureZoomOut, alternative), mZoom, false);
}

void CCommandPublisher::ProcessRotation(double amount)
{
    mRotation += amount;
    if (mRotation.isZero()) {
        return;
    }
    // A positive rotation sum looks up RotateCCW; a negative one looks up RotateCW.
    PostWithCue(LookUp(mRotation.isPositive() ? eAppGestureRotateCCW : eAppGestureRotateCW, false), mRotation, true);
}

void CCommandPublisher::PostWithCue(const CAppGestureCommand& command, SAccumulator& accumulator, bool rotation)
{
    if (!mShowsGestureVisualCues) {
        PostApplicationCommandPrivate(command, accumulator);
        return;
    }
    const double before = accumulator.value;
    const bool posted = PostApplicationCommandPrivate(command, accumulator);
    if (mGestureVisualCue == nullptr || (!posted && mRequirePostForGestureVisualCues)) {
        return;
    }
    // What the posting took from the sum. For example, a sum of 7 that leaves 2 gives 5; a native
    // post takes all 7.
    const double consumed = before - accumulator.value;
    if (rotation) {
        mGestureVisualCue->SetRotateFraction(consumed, command.Amount());
    } else {
        mGestureVisualCue->SetZoomFraction(consumed, command.Amount());
    }
}

void CCommandPublisher::ProcessSwipe(ECommandType type, bool alternative)
{
    EAppGesture gesture;
    if (type == EBack) {
        // Each press moves the sum by one, so back then forward cancels to zero and posts nothing.
        // ResetGestures keeps this sum.
        mSwipe -= 1.0;
        gesture = eAppGestureSwipeLeft;
    } else if (type == EForward) {
        mSwipe += 1.0;
        gesture = eAppGestureSwipeRight;
    } else {
        return;
    }
    if (mSwipe.isZero()) {
        return;
    }
    PostApplicationCommandPrivate(LookUp(gesture, alternative), mSwipe);
}

void CCommandPublisher::ProcessGrabberHand(const SDoublePoint& delta)
{
    const CAppGestureCommand command = LookUp(CAppGestureCommand::kAppGestureGrabberHand, false);
    // A keystroke command is held for as long as the lookup returns it. When the command changes,
    // the old key is released before the new one is pressed.
    if (command != mLastGrabberHandCommand) {
        if (mLastGrabberHandCommand.IsKeystroke()) {
            CKeystrokeManager::SharedInstance()->SendKey(mLastGrabberHandCommand.Keystroke(), eKeystrokePostRelease);
        }
        if (command.IsKeystroke()) {
            CKeystrokeManager::SharedInstance()->SendKey(command.Keystroke(), eKeystrokePostPress);
        }
        mLastGrabberHandCommand = command;
    }
    if (command.IsKeystroke()) {
        return;
    }
    // Negated on both axes; for example, (3, -2) pans as (-3, 2).
    ProcessPanScroll(SDoublePoint(-delta.x, -delta.y));
}

bool CCommandPublisher::GetGrabberHandShouldSuppressClicks()
{
    // Clicks are suppressed unless the grabber hand is mapped to a keystroke.
    return !LookUp(CAppGestureCommand::kAppGestureGrabberHand, false).IsKeystroke();
}

void CCommandPublisher::ResetGestures()
{
    // mAppSwitchPan is not cleared here.
    mPanX = 0.0;
    mPanY = 0.0;
    mZoom = 0.0;
    mRotation = 0.0;
    // The swipe sum carries over to the next gesture, but a discrete swipe
    // command may fire again in it.
    mSwipe.crossed = false;
    // A grabber key still held is released, and the remembered command is cleared, so the next
    // gesture presses it again.
    if (mLastGrabberHandCommand.IsKeystroke()) {
        CKeystrokeManager::SharedInstance()->SendKey(mLastGrabberHandCommand.Keystroke(), eKeystrokePostRelease);
    }
    mLastGrabberHandCommand = CAppGestureCommand();
}

// Side buttons -------------------------------------------------------------

bool CCommandPublisher::ProcessSidebuttonCommand(const CCommand& command, bool pressed, bool alternative)
{
    if (!command.IsActable()) {
        // A non-actable command is reported as handled, so the filter drops it without any action.
        return true;
    }
    const ECommandType type = command.GetType();
    // Some side-button types have no name in the enumeration.
    switch (static_cast<int32_t>(type)) {
    case ELeftClick:
    case EMiddleClick:
    case ERightClick:
    case ELeftDoubleClick:
    case EButton4Click:
    case EButton5Click:
        return PostSidebuttonMouseCommand(type, pressed);
    case EKeystrokes:
    case EModifiers: {
        CKeystrokeManager* manager = CKeystrokeManager::SharedInstance();
        // Decoded with the current process's input locale; the keys follow the button, pressed on
        // press and released on release.
        const SKeystrokeList keys =
            manager->DecodeKeystrokeString(command.GetData(), CKeystrokeManager::GetInputLocaleForCurrentProcess());
        manager->SendKeys(keys, pressed ? eKeystrokePostPress : eKeystrokePostRelease);
        return true;
    }
    case EBack:
    case EForward:
        // Acts only on press. The release returns false, which reports the command unhandled.
        if (pressed) {
            ProcessSwipe(type, alternative);
        }
        return pressed;
    case EShowDesktop:
    case EMetroDesktopToggle: {
        const SKeystroke keystroke = CKeystrokeManager::GetKeystrokeForCommand(type);
        // An invalid keystroke asserts and then reports the command unhandled.
        if (!keystroke.IsValid()) {
            ORV_ASSERT(keystroke.IsValid());
            return false;
        }
        CKeystrokeManager::SharedInstance()->SendKey(keystroke, pressed ? eKeystrokePostPress : eKeystrokePostRelease);
        return true;
    }
    case ERunFernicDock:
        // Launchers and toggles run on press, with their result returned; the release reports
        // handled.
        return pressed ? LaunchFernicDock() : true;
    case ERunFernicPreferences:
    case EToggleControlPanel:
        return pressed ? ToggleControlPanel() : true;
    case EToggleOnScreenKeyboard:
        return pressed ? ToggleOnScreenKeyboard() : true;
    case kCommandLaunchCockpit:
        return pressed ? LaunchCockpit(eAppActionLaunch) : true;
    case kCommandLaunchScreenwise:
        return pressed ? LaunchScreenwise(eAppActionLaunch) : true;
    case kCommandScrollUp:
    case kCommandScrollDown:
        if (pressed) {
            // Goes through the pan path as 100 on the y axis, with its own combined scroll.
            ProcessPanScroll(SDoublePoint(0.0, type == kCommandScrollUp ? kSideButtonScroll : -kSideButtonScroll));
        }
        return pressed;
    case kCommandZoomIn:
    case kCommandZoomOut:
        if (pressed) {
            // Always uses the alternative lookup, whatever the caller passed.
            ProcessZoom(type == kCommandZoomIn ? kSideButtonZoom : -kSideButtonZoom, true);
        }
        return pressed;
    default:
        return false;
    }
}

// Throws -------------------------------------------------------------------

void CCommandPublisher::ProcessThrow(const std::shared_ptr<CThrowData>& throwData)
{
    if (!throwData) {
        StopThrow();
        return;
    }
    // Stepped as a copy of its own: the sender keeps its record for the
    // next throw, and the record is made once.
    if (!mThrow) {
        // Made once and copied into on each throw.
        mThrow = std::make_shared<CThrowData>();
    }
    *mThrow = *throwData;
    const SPoint direction = mThrow->GetScrollDirection();
    // With no direction, the copy is kept but no timer starts.
    if (direction.x == 0 && direction.y == 0) {
        return;
    }
    // A positive y looks up ScrollUp; anything else, including a purely horizontal throw, looks up
    // ScrollDown. A throw is not run when that command is a keystroke.
    const CAppGestureCommand command = LookUp(direction.y > 0 ? eAppGestureScrollUp : eAppGestureScrollDown, false);
    if (!command.IsKeystroke()) {
        StartThrow();
    }
}

void CCommandPublisher::StartThrow()
{
    if (!mThrowTimer) {
        // Made on the first throw. If the factory gives null, the throw quietly does not run.
        mThrowTimer = CTimer::New(true);
        if (!mThrowTimer) {
            return;
        }
        // The callback captures this; the timer is owned here and destroyed before this object.
        mThrowTimer->Init([this] { ThrowTimerCallback(); });
    }
    if (!mThrow) {
        return;
    }
    const SDoublePoint step = mThrow->StepAmount();
    // A throw with no movement is reset at once instead of being timed.
    if (step.x == 0.0 && step.y == 0.0) {
        mThrow->Reset();
        return;
    }
    mThrowTimer->StartTimer(mThrow->GetStepTimeInterval());
}

void CCommandPublisher::StopThrow()
{
    // Each part is checked for null, so this works before any timer or throw exists, as the
    // destructor relies on.
    if (mThrowTimer) {
        mThrowTimer->CancelTimer();
    }
    if (mThrow) {
        mThrow->Reset();
    }
    mInThrowStep = false;
}

bool CCommandPublisher::DoThrowStep()
{
    // A throw step scrolls within the native scroll its pan began.
    mInThrowStep = true;
    // With no throw data, the step counts as ended.
    bool ended = true;
    if (mThrow) {
        ProcessPanScroll(mThrow->StepAmount());
        ended = !mThrow->NextStep();
    }
    // ProcessPanScroll, as defined here, has already posted and reset the combined scroll; this
    // posts whatever a subclass override left.
    PostCombinedScroll();
    if (ended) {
        mInThrowStep = false;
    }
    return ended;
}

void CCommandPublisher::ThrowTimerCallback()
{
    if (DoThrowStep()) {
        StopThrow();
    }
}

// Application switching ----------------------------------------------------

void CCommandPublisher::ProcessAppSwitchCommand(EAppSwitchStimulus stimulus)
{
    // Only ShowDesktop is handled here; any other stimulus asserts and needs a platform override.
    if (stimulus == eAppSwitchShowDesktop) {
        const SKeystroke keystroke = CKeystrokeManager::GetKeystrokeForCommand(EShowDesktop);
        if (!keystroke.IsValid()) {
            ORV_ASSERT(keystroke.IsValid());
            return;
        }
        CKeystrokeManager::SharedInstance()->SendKey(keystroke, eKeystrokePostStroke);
        return;
    }
    ORV_ASSERT_TEXT(mAppSwitchMachine == nullptr, "mAppSwitchMachine == NULL");
    ORV_ASSERT_MSG("This should not be called from the touch driver");
}

void CCommandPublisher::ProcessAppSwitchPan(double amount)
{
    mAppSwitchPan += amount;
    if (mAppSwitchPan.isZero()) {
        return;
    }
    // The sign is read before steps are removed, because the removal can bring the sum to zero.
    const bool forward = mAppSwitchPan.isPositive();
    // Whole steps of 5 are taken from the sum, and each one sends one switch command in that
    // direction.
    const int steps = mAppSwitchPan.removeSteps(kAppSwitchPanStep);
    for (int i = 0; i < steps; ++i) {
        ProcessAppSwitchCommand(forward ? eAppSwitchPanForward : eAppSwitchPanBackward);
    }
}
