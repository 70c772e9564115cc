#include "Common/DerazIrovud/CommandPublisher.h"

#include "Common/Commands/ApplicationGestures.h"
#include "Common/Commands/Command.h"
#include "Common/Commands/Keystroke.h"
#include "Common/DerazIrovud/GestureVisualCue.h"
#include "Common/Filters/ThrowData.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/Timer.h"

std::shared_ptr<CCommandPublisher> CCommandPublisher::New()
{
    const auto make = PlatformSeam::Get();
    return make != nullptr ? make() : nullptr;
}

CCommandPublisher::CCommandPublisher() : mGestureVisualCue(CGestureVisualCue::New()) {}

CCommandPublisher::~CCommandPublisher()
{
    CCommandPublisher::StopThrow();
    ORV_ASSERT_TEXT(mAppSwitchMachine == nullptr, "mAppSwitchMachine == NULL");
    mThrowTimer.reset();
    mThrow.reset();
    mGestureVisualCue.reset();
}

CAppGestureCommand CCommandPublisher::LookUp(EAppGesture gesture, bool alternative)
{
    CApplicationGestures* gestures = CApplicationGestures::SharedInstance();
    return gestures != nullptr ? gestures->GetCommandForCurrentApplication(gesture, alternative) : CAppGestureCommand();
}

// The posting rule --------------------------------------------------------

bool CCommandPublisher::PostApplicationCommandPrivate(const CAppGestureCommand& command_I, SAccumulator& accumulator)
{
    ORV_ASSERT(command_I.IsValid());
    if (command_I.IsDisabled()) {
        // Nothing to post; the sum starts again, its boundary with it.
        accumulator = 0.0;
        return false;
    }
    if (command_I.IsDiscrete() && accumulator.boundaryCrossed()) {
        return false;
    }
    if (command_I.Method() == eGestureMethodNativeGesture) {
        const double value = accumulator.value;
        accumulator = 0.0;
        PostApplicationCommand(command_I, value);
        return value > 0.0;
    }
    CApplicationGestures* gestures = CApplicationGestures::SharedInstance();
    const double threshold = gestures != nullptr ? gestures->GetDefaultThresholdAmount(command_I.Gesture()) : 0.0;
    int steps = accumulator.removeStepsUsingThreshold(command_I.Amount(), threshold);
    // A key stroke is not repeated within one frame; the steps are spent
    // all the same.
    if (command_I.IsKeystroke() && steps > 1) {
        steps = 1;
    }
    PostApplicationCommand(command_I, static_cast<double>(steps));
    return steps > 0;
}

// Gesture operations -----------------------------------------------------

void CCommandPublisher::ProcessPanScroll(const SDoublePoint& delta)
{
    // The axes are independent: each is looked up and posted on its own.
    mPanX += delta.x;
    if (!mPanX.isZero()) {
        PostApplicationCommandPrivate(LookUp(mPanX.isPositive() ? eAppGesturePanRight : eAppGesturePanLeft, false),
                                      mPanX);
    }
    mPanY += delta.y;
    if (!mPanY.isZero()) {
        PostApplicationCommandPrivate(LookUp(mPanY.isPositive() ? eAppGestureScrollUp : eAppGestureScrollDown, false),
                                      mPanY);
    }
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
    ProcessPanScroll(SDoublePoint(-delta.x, -delta.y));
}

bool CCommandPublisher::GetGrabberHandShouldSuppressClicks()
{
    return !LookUp(CAppGestureCommand::kAppGestureGrabberHand, false).IsKeystroke();
}

void CCommandPublisher::ResetGestures()
{
    mPanX = 0.0;
    mPanY = 0.0;
    mZoom = 0.0;
    mRotation = 0.0;
    // The swipe sum carries over to the next gesture, but a discrete swipe
    // command may fire again in it.
    mSwipe.crossed = false;
    if (mLastGrabberHandCommand.IsKeystroke()) {
        CKeystrokeManager::SharedInstance()->SendKey(mLastGrabberHandCommand.Keystroke(), eKeystrokePostRelease);
    }
    mLastGrabberHandCommand = CAppGestureCommand();
}

// Side buttons -------------------------------------------------------------

bool CCommandPublisher::ProcessSidebuttonCommand(const CCommand& command, bool pressed, bool alternative)
{
    if (!command.IsActable()) {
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
        const SKeystrokeList keys =
            manager->DecodeKeystrokeString(command.GetData(), CKeystrokeManager::GetInputLocaleForCurrentProcess());
        manager->SendKeys(keys, pressed ? eKeystrokePostPress : eKeystrokePostRelease);
        return true;
    }
    case EBack:
    case EForward:
        if (pressed) {
            ProcessSwipe(type, alternative);
        }
        return pressed;
    case EShowDesktop:
    case EMetroDesktopToggle: {
        const SKeystroke keystroke = CKeystrokeManager::GetKeystrokeForCommand(type);
        if (!keystroke.IsValid()) {
            ORV_ASSERT(keystroke.IsValid());
            return false;
        }
        CKeystrokeManager::SharedInstance()->SendKey(keystroke, pressed ? eKeystrokePostPress : eKeystrokePostRelease);
        return true;
    }
    case ERunFernicDock:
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
            ProcessPanScroll(SDoublePoint(0.0, type == kCommandScrollUp ? kSideButtonScroll : -kSideButtonScroll));
        }
        return pressed;
    case kCommandZoomIn:
    case kCommandZoomOut:
        if (pressed) {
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
        mThrow = std::make_shared<CThrowData>();
    }
    *mThrow = *throwData;
    const SPoint direction = mThrow->GetScrollDirection();
    if (direction.x == 0 && direction.y == 0) {
        return;
    }
    const CAppGestureCommand command = LookUp(direction.y > 0 ? eAppGestureScrollUp : eAppGestureScrollDown, false);
    if (!command.IsKeystroke()) {
        StartThrow();
    }
}

void CCommandPublisher::StartThrow()
{
    if (!mThrowTimer) {
        mThrowTimer = CTimer::New(true);
        if (!mThrowTimer) {
            return;
        }
        mThrowTimer->Init([this] { ThrowTimerCallback(); });
    }
    if (!mThrow) {
        return;
    }
    const SDoublePoint step = mThrow->StepAmount();
    if (step.x == 0.0 && step.y == 0.0) {
        mThrow->Reset();
        return;
    }
    mThrowTimer->StartTimer(mThrow->GetStepTimeInterval());
}

void CCommandPublisher::StopThrow()
{
    if (mThrowTimer) {
        mThrowTimer->CancelTimer();
    }
    if (mThrow) {
        mThrow->Reset();
    }
}

bool CCommandPublisher::DoThrowStep()
{
    if (!mThrow) {
        return true;
    }
    ProcessPanScroll(mThrow->StepAmount());
    return !mThrow->NextStep();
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
    const bool forward = mAppSwitchPan.isPositive();
    const int steps = mAppSwitchPan.removeSteps(kAppSwitchPanStep);
    for (int i = 0; i < steps; ++i) {
        ProcessAppSwitchCommand(forward ? eAppSwitchPanForward : eAppSwitchPanBackward);
    }
}
