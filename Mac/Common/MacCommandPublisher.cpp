#include "Mac/Common/MacCommandPublisher.h"

#include "Common/Commands/Keystroke.h"
#include "Common/Commands/MouseState.h"
#include "Common/Driver/SystemState.h"
#include "Common/Foundation/MacPaths.h"
#include "Common/Foundation/OSUtils.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/ProcessUtils.h"
#include "Common/Foundation/Saturate.h"
#include "Mac/Common/FernicDockWindow.h"
#include "Mac/Common/MacApplicationSwitcher.h"
#include "Mac/Common/MacHIDEvents.h"
#include "Mac/Common/ModifierManager.h"
#include "Mac/Common/TouchEventDriver.h"
#include "Platform/Clock.h"
#include "Platform/Displays.h"
#include "Platform/Folders.h"
#include "Platform/InputSources.h"
#include "Platform/Tools.h"

#include <cmath>
#include <limits>
#include <string>

namespace {

using EAppGesture = CAppGestureCommand::EAppGesture;

constexpr double kSqrt2 = 1.4142135623730951;
// A key-stroke command posts one step per frame; a direct caller asking
// for more gets at most this many.
constexpr double kMaxKeystrokeRepeats = 100.0;

void AddSaturated(SPoint& to, const SPoint& delta)
{
    to.x = SaturatingAdd(to.x, delta.x);
    to.y = SaturatingAdd(to.y, delta.y);
}

SPoint Scaled(const SPoint& point, double factor)
{
    // Most commands keep the default factor, which changes no integer.
    if (factor == 1.0) {
        return point;
    }
    return SPoint(SaturateToInt32(point.x * factor), SaturateToInt32(point.y * factor));
}

bool BeyondGranularity(const SPoint& point, double granularity)
{
    return point.x > granularity || point.x < -granularity || point.y > granularity || point.y < -granularity;
}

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

bool IsWheelGesture(EAppGesture gesture)
{
    return gesture >= eAppGestureRotateCW && gesture <= eAppGestureSwipeRight;
}

void ShortWait()
{
    plat::SleepNanos(CMacCommandPublisher::kShortWaitNanos);
}

CModifierManager& Modifiers()
{
    return *CModifierManager::SharedInstance();
}

uint32_t ButtonBit(EButtonNumber button)
{
    return 1u << static_cast<uint32_t>(button);
}

std::string LocalApplicationPath(const char* relative)
{
    return plat::FolderPath(plat::Domain::Local, plat::FolderKind::Applications, false) + "/" + relative;
}

bool Launch(const char* bundleID, const std::string& path, uint32_t options, bool onlyIfNotRunning,
            const PlatformString& argument = std::nullopt)
{
    return ProcessUtils::LaunchApplicationWithBundleID(std::string(bundleID), path, options, onlyIfNotRunning,
                                                       argument);
}

} // namespace

std::shared_ptr<CCommandPublisher> CMacCommandPublisher::New()
{
    return std::make_shared<CMacCommandPublisher>();
}

CMacCommandPublisher::CMacCommandPublisher() : mDockWindow(std::make_unique<CMacFernicDockWindow>()) {}

CMacCommandPublisher::~CMacCommandPublisher()
{
    // The machine deletes its switcher.
    delete mAppSwitchMachine;
    mAppSwitchMachine = nullptr;
}

SPoint& CMacCommandPublisher::ScrollAccumulator()
{
    static SPoint accumulator;
    return accumulator;
}

void CMacCommandPublisher::Init()
{
    CCommandPublisher::Init();
    auto* switcher = new CMacApplicationSwitcher();
    switcher->Init();
    mAppSwitchMachine = new CApplicationSwitcherStateMachine();
    mAppSwitchMachine->Init(switcher);
}

// Carrying out a command ---------------------------------------------------

bool CMacCommandPublisher::PostApplicationCommand(const CAppGestureCommand& command, double amount)
{
    if (!command.IsValid() || command.IsDisabled()) {
        return false;
    }
    // A command has one method, so one stage applies.
    if (command.Method() == CAppGestureCommand::eGestureMethodNativeGesture) {
        PostNativeGesture(command, amount);
    } else if (command.IsKeystroke()) {
        if (amount > 0.0) {
            const auto count = static_cast<unsigned>(std::fmin(std::ceil(amount), kMaxKeystrokeRepeats));
            CKeystrokeManager::SharedInstance()->SendKeyRepeatedly(command.Keystroke(), count, eKeystrokePostStroke);
        }
    } else if (command.IsWheel()) {
        PostWheel(command, amount);
    } else if (command.IsModifiedMouse()) {
        PostModifiedMouse(command, amount);
    }
    return true;
}

void CMacCommandPublisher::BeginNativeGesture(uint32_t kind)
{
    if (mCurrentNativeGesture != 0) {
        return;
    }
    if (CMacHIDEvents* poster = CMacHIDEvents::SharedInstance()) {
        poster->PostGesture(eIOHIDEventTypeBeginGesture, static_cast<EIOHIDEventType>(kind));
    }
    mCurrentNativeGesture = kind;
}

void CMacCommandPublisher::PostNativeGesture(const CAppGestureCommand& command, double amount)
{
    CMacHIDEvents* poster = CMacHIDEvents::SharedInstance();
    switch (command.Gesture()) {
    case eAppGestureRotateCW:
    case eAppGestureRotateCCW:
        BeginNativeGesture(eIOHIDEventTypeRotation);
        if (poster != nullptr) {
            poster->PostGesture(eIOHIDEventTypeRotation, static_cast<float>(amount));
        }
        break;
    case eAppGestureZoomIn:
    case eAppGestureZoomOut:
        BeginNativeGesture(eIOHIDEventTypeZoom);
        if (poster != nullptr) {
            poster->PostGesture(eIOHIDEventTypeZoom,
                                static_cast<float>(amount / CSystemState::GetPixelsPerInch() / kSqrt2));
        }
        break;
    case eAppGestureSwipeLeft:
    case eAppGestureSwipeRight: {
        // With natural scrolling the system reads a swipe the other way.
        const bool reversed =
            OSUtils::GetSystemVersion() >= eOSX107 && OSUtils::GetScrollDirectionMatchesContentMovement();
        const bool left = (command.Gesture() == eAppGestureSwipeLeft) != reversed;
        if (poster != nullptr) {
            poster->PostSwipe(left ? kIOHIDSwipeLeft : kIOHIDSwipeRight);
        }
        break;
    }
    default:
        break;
    }
}

SPoint CMacCommandPublisher::ScrollWheelDirectionFromAppCommand(const CAppGestureCommand& command)
{
    const EAppGesture gesture = command.Gesture();
    if (!IsWheelGesture(gesture)) {
        ORV_ASSERT_MSG("Invalid gesture type");
        return SPoint();
    }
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
        return SPoint();
    }
}

void CMacCommandPublisher::PostWheel(const CAppGestureCommand& command, double amount)
{
    const SPoint direction = ScrollWheelDirectionFromAppCommand(command);
    if (!IsWheelGesture(command.Gesture())) {
        ORV_ASSERT_MSG("Invalid gesture type");
        return;
    }
    const SPoint delta(SaturateToInt32(direction.x * amount), SaturateToInt32(direction.y * amount));
    const uint32_t modifiers = command.Keystroke().mModifiers;
    if (ScrollsAtOnce(command.Gesture())) {
        // Scrolled now and kept out of the shared sum, so that no zoom step
        // comes back later as a scroll or a drag.
        const SPoint scroll = Scaled(delta, command.Multiplier());
        Modifiers().PressModifiers(modifiers);
        if (CMacHIDEvents* poster = CMacHIDEvents::SharedInstance()) {
            poster->PostScroll(scroll.x, scroll.y);
        }
        Modifiers().ReleaseModifiers(modifiers, kModifierReleaseDelay);
        return;
    }
    // Only the new amount is multiplied: a carried remainder was already.
    SPoint& accumulator = ScrollAccumulator();
    AddSaturated(accumulator, Scaled(delta, command.Multiplier()));
    if (!mInThrowStep) {
        BeginNativeGesture(eIOHIDEventTypeScroll);
    }
    if (BeyondGranularity(accumulator, command.Granularity())) {
        AddSaturated(mCombinedScroll, accumulator);
        mCombinedScrollModifiers = modifiers;
        accumulator = SPoint();
    }
}

void CMacCommandPublisher::PostModifiedMouse(const CAppGestureCommand& command, double amount)
{
    // Screen coordinates grow downwards: up is -y, left is -x.
    const int32_t steps = SaturateToInt32(amount);
    SPoint delta;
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
    AddSaturated(accumulator, Scaled(delta, command.Multiplier()));
    if (!BeyondGranularity(accumulator, command.Granularity())) {
        return;
    }
    EButtonNumber button = eButtonNumberRight;
    switch (command.MouseCommand()) {
    case ELeftClick: button = eButtonNumberLeft; break;
    case EMiddleClick: button = eButtonNumberMiddle; break;
    default: break;
    }
    if (IsZoom(command.Gesture())) {
        BeginNativeGesture(eIOHIDEventTypeZoom);
    }
    const uint32_t modifiers = command.Keystroke().mModifiers;
    if (modifiers != mHeldModifiers) {
        // One set is held at a time: the old one goes before the new one.
        Modifiers().ReleaseModifiers(mHeldModifiers, kModifierReleaseDelay);
        mHeldModifiers = modifiers;
        Modifiers().PressModifiers(modifiers);
        ShortWait();
        mMouseDragActive = true;
    }
    const SPoint movement = accumulator;
    accumulator = SPoint();
    CTouchEventDriver* driver = CTouchEventDriver::SharedInstance();
    if (CMouseState::SharedInstance()->GetLocalButtonDownCount(button) == 0) {
        driver->PostMouseClick(button, eOrvelMouseStateDown, eOrvelMouseClickSingle);
        // Whatever the modifiers, the gesture's end lets this button go.
        mPressedButtons |= ButtonBit(button);
        mMouseDragActive = true;
    }
    driver->PostMouseMove(movement);
}

// Combined scroll ------------------------------------------------------------

void CMacCommandPublisher::ResetCombinedScroll()
{
    mCombinedScroll = SPoint();
    mCombinedScrollModifiers = 0;
}

void CMacCommandPublisher::PostCombinedScroll()
{
    if (mCombinedScroll.x != 0 || mCombinedScroll.y != 0) {
        // Most scrolls hold no modifier: the manager, which does nothing
        // with none, is then not asked at every step.
        const bool modified = mCombinedScrollModifiers != 0;
        if (modified) {
            Modifiers().PressModifiers(mCombinedScrollModifiers);
        }
        if (CMacHIDEvents* poster = CMacHIDEvents::SharedInstance()) {
            poster->PostScroll(mCombinedScroll.x, mCombinedScroll.y);
        }
        if (modified) {
            Modifiers().ReleaseModifiers(mCombinedScrollModifiers, kModifierReleaseDelay);
        }
    }
    ResetCombinedScroll();
}

void CMacCommandPublisher::ProcessPanScroll(const SDoublePoint& delta)
{
    ResetCombinedScroll();
    CCommandPublisher::ProcessPanScroll(delta);
    PostCombinedScroll();
}

// Gesture lifecycle -----------------------------------------------------------

void CMacCommandPublisher::ProcessEndGesture()
{
    if (mCurrentNativeGesture != 0) {
        if (CMacHIDEvents* poster = CMacHIDEvents::SharedInstance()) {
            poster->PostGesture(eIOHIDEventTypeEndGesture, static_cast<EIOHIDEventType>(mCurrentNativeGesture));
        }
        mCurrentNativeGesture = 0;
    }
    if (!mMouseDragActive) {
        return;
    }
    CMouseState* buttons = CMouseState::SharedInstance();
    CTouchEventDriver* driver = CTouchEventDriver::SharedInstance();
    for (EButtonNumber button : {eButtonNumberLeft, eButtonNumberMiddle, eButtonNumberRight}) {
        if ((mPressedButtons & ButtonBit(button)) != 0 && buttons->GetLocalButtonDownCount(button) > 0) {
            driver->PostMouseClick(button, eOrvelMouseStateUp, eOrvelMouseClickSingle);
        }
    }
    Modifiers().ReleaseModifiers(mHeldModifiers, kModifierReleaseDelay);
    ShortWait();
    mHeldModifiers = 0;
    mPressedButtons = 0;
    mMouseDragActive = false;
}

void CMacCommandPublisher::ProcessGrabberHand(const SDoublePoint& delta)
{
    CCommandPublisher::ProcessGrabberHand(SDoublePoint(delta.x * kGrabberHandScale, delta.y * kGrabberHandScale));
}

void CMacCommandPublisher::ProcessSmartZoom()
{
    if (CMacHIDEvents* poster = CMacHIDEvents::SharedInstance()) {
        poster->PostSmartZoom();
    }
}

bool CMacCommandPublisher::SendSystemKeystroke(ECommandType type)
{
    const SKeystroke keystroke = CKeystrokeManager::GetKeystrokeForCommand(type);
    if (!keystroke.IsValid()) {
        ORV_ASSERT(keystroke.IsValid());
        return false;
    }
    CKeystrokeManager::SharedInstance()->SendKey(keystroke, eKeystrokePostStroke);
    return true;
}

void CMacCommandPublisher::ProcessDictionary()
{
    if (OSUtils::GetSystemVersion() < eOSX108) {
        return;
    }
    SendSystemKeystroke(EShowDictionary);
}

void CMacCommandPublisher::ProcessNotificationCenter()
{
    const SPoint at = CMacHIDEvents::GetMouseLocationBestGuessInIOCoordinates();
    const plat::DisplayBounds screen = plat::GetDisplayBounds(plat::MainDisplay());
    const SPoint target(SaturatingAdd(screen.x, screen.width - 25), SaturatingAdd(screen.y, 10));
    CTouchEventDriver* driver = CTouchEventDriver::SharedInstance();
    driver->PostMouseMove(target - at);
    ShortWait();
    driver->PostMouseClick(eButtonNumberLeft, eOrvelMouseStateDown, eOrvelMouseClickSingle);
    driver->PostMouseClick(eButtonNumberLeft, eOrvelMouseStateUp, eOrvelMouseClickSingle);
    driver->PostMouseMove(at - target);
}

// Throws ----------------------------------------------------------------------

bool CMacCommandPublisher::DoThrowStep()
{
    mInThrowStep = true;
    const bool ended = CCommandPublisher::DoThrowStep();
    PostCombinedScroll();
    if (ended) {
        mInThrowStep = false;
    }
    return ended;
}

void CMacCommandPublisher::LetGo()
{
    ResetCombinedScroll();
    Modifiers().ReleaseDelayedNow();
}

void CMacCommandPublisher::StopThrow()
{
    CCommandPublisher::StopThrow();
    mInThrowStep = false;
}

// Side buttons ----------------------------------------------------------------

bool CMacCommandPublisher::PostSidebuttonMouseCommand(ECommandType type, bool pressed)
{
    CTouchEventDriver* driver = CTouchEventDriver::SharedInstance();
    const EOrvelMouseState state = pressed ? eOrvelMouseStateDown : eOrvelMouseStateUp;
    switch (type) {
    case ELeftClick: driver->PostMouseClick(eButtonNumberLeft, state, eOrvelMouseClickSingle); return true;
    case EMiddleClick: driver->PostMouseClick(eButtonNumberMiddle, state, eOrvelMouseClickSingle); return true;
    case ERightClick: driver->PostMouseClick(eButtonNumberRight, state, eOrvelMouseClickSingle); return true;
    case EButton4Click: driver->PostMouseClick(eButtonNumberFourth, state, eOrvelMouseClickSingle); return true;
    case EButton5Click: driver->PostMouseClick(eButtonNumberFifth, state, eOrvelMouseClickSingle); return true;
    case ELeftDoubleClick:
        // The whole double click goes with the press; a second one on the
        // release would make four clicks of one press.
        if (pressed) {
            driver->PostMouseClick(eButtonNumberLeft, eOrvelMouseStateDown, eOrvelMouseClickSingle);
            driver->PostMouseClick(eButtonNumberLeft, eOrvelMouseStateUp, eOrvelMouseClickSingle);
            driver->PostMouseClick(eButtonNumberLeft, eOrvelMouseStateDown, eOrvelMouseClickDouble);
            driver->PostMouseClick(eButtonNumberLeft, eOrvelMouseStateUp, eOrvelMouseClickDouble);
        }
        return true;
    default:
        ORV_ASSERT_MSG("Bad mouse command type.");
        return false;
    }
}

// Launchers and toggles -------------------------------------------------------

bool CMacCommandPublisher::LaunchMissionControl(int argument)
{
    return Launch(kMissionControlID, std::string(), kLaunchAsync, true, std::to_string(argument));
}

bool CMacCommandPublisher::LaunchLaunchpad()
{
    return Launch(kLaunchpadID, std::string(), kLaunchAsync, true);
}

bool CMacCommandPublisher::LaunchFernicDock()
{
    return Launch(kFernicDockID, std::string(), kLaunchAsync, true);
}

bool CMacCommandPublisher::ToggleControlPanel()
{
    if (ProcessUtils::ApplicationIsRunning(std::string(kSystemPreferencesID))) {
        return ProcessUtils::QuitApplicationWithBundleID(std::string(kSystemPreferencesID), false);
    }
    OpenControlPanel(false);
    return true;
}

bool CMacCommandPublisher::LaunchCockpit(EAppActionType action)
{
    if (action == eAppActionEnsureRunning && ProcessUtils::ApplicationIsRunning(std::string(kCockpitID))) {
        return true;
    }
    return Launch(kCockpitID, LocalApplicationPath(kCockpitPath), kLaunchAsync, false);
}

bool CMacCommandPublisher::LaunchScreenwise(EAppActionType)
{
    return Launch(kScreenwiseID, LocalApplicationPath(kScreenwisePath), kLaunchAsync, true);
}

bool CMacCommandPublisher::StartOrvelCockpit()
{
    if (!Launch(kCockpitID, LocalApplicationPath(kCockpitPath), kLaunchCockpitOptions, true)) {
        ORV_ASSERT_MSG("failed to launch Orvel Cockpit");
        return false;
    }
    return true;
}

bool CMacCommandPublisher::ToggleOnScreenKeyboard()
{
    std::optional<std::vector<std::string>> sources = plat::EnabledKeyboardViewerSources();
    if (!sources) {
        sources = plat::InstalledKeyboardViewerSources();
        if (!sources->empty()) {
            plat::EnableInputSource(sources->front());
        }
    }
    if (sources->empty()) {
        return false;
    }
    const std::string& source = sources->front();
    if (plat::InputSourceIsSelected(source)) {
        plat::DeselectInputSource(source);
    } else {
        plat::SelectInputSource(source);
    }
    return false;
}

void CMacCommandPublisher::OpenControlPanel(bool wait)
{
    const PlatformString script =
        MacPaths::GetBundleResourcePathOfType(std::string("ConsumerPrefScript"), std::string("scpt"));
    if (!script || script->empty()) {
        return;
    }
    // Its only argument is its own path, as the script runner's was.
    plat::RunTool(*script, {*script}, wait);
}

bool CMacCommandPublisher::ShowRadialMenu(unsigned short)
{
    ORV_ASSERT_MSG("Radial Menu display not implemented!");
    return false;
}

// Application switching -------------------------------------------------------

void CMacCommandPublisher::ProcessAppSwitchCommand(EAppSwitchStimulus stimulus)
{
    const bool modern = OSUtils::GetSystemVersion() >= eOSX107;
    const bool natural = OSUtils::GetScrollDirectionMatchesContentMovement();
    switch (static_cast<int32_t>(stimulus)) {
    case eAppSwitchShowAllWindows:
        if (modern) {
            LaunchMissionControl(0);
        } else {
            SendSystemKeystroke(EShowAllWindows);
        }
        return;
    case eAppSwitchShowAppWindows:
        if (modern) {
            LaunchMissionControl(2);
        } else {
            SendSystemKeystroke(EShowAllAppWindows);
        }
        return;
    case eAppSwitchLaunchpad:
        if (modern) {
            LaunchLaunchpad();
        } else {
            ProcessAppSwitchCommand(eAppSwitchToggle);
        }
        return;
    case 10:
    case 11:
    case 12:
    case 13:
        return;
    case eAppSwitchNextFullScreen:
    case eAppSwitchPreviousFullScreen:
        if (!modern) {
            ProcessAppSwitchCommand(eAppSwitchToggle);
            return;
        }
        {
            const bool next = (stimulus == eAppSwitchNextFullScreen) != natural;
            SendSystemKeystroke(next ? EShowNextFullScreenApp : EShowPreviousFullScreenApp);
        }
        return;
    default:
        CCommandPublisher::ProcessAppSwitchCommand(stimulus);
        return;
    }
}
