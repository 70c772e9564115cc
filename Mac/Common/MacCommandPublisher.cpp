/*
 * Carries out this platform's side of commands. Gestures and side buttons become events handed to
 * the poster, system commands become keystrokes through the keystroke manager, and launchers start
 * or quit applications by bundle identifier. Init first runs the base class's Init, then builds
 * the application switcher and the state machine that drives it; the destructor deletes that
 * machine. ProcessAppSwitchCommand picks a system path by OS version and scroll direction, and
 * passes the stimuli it does not handle to the base class.
 */
#include "Mac/Common/MacCommandPublisher.h"

#include "Common/Commands/Keystroke.h"
#include "Common/Foundation/MacPaths.h"
#include "Common/Foundation/OSUtils.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/ProcessUtils.h"
#include "Common/Foundation/Saturate.h"
#include "Mac/Common/FernicDockWindow.h"
#include "Mac/Common/MacApplicationSwitcher.h"
#include "Mac/Common/MacHIDEvents.h"
#include "Platform/Clock.h"
#include "Platform/Displays.h"
#include "Platform/Folders.h"
#include "Platform/InputSources.h"
#include "Platform/Tools.h"

#include <string>

namespace {

// Used between the pointer move and the click in ProcessNotificationCenter.
void ShortWait()
{
    plat::SleepNanos(CMacCommandPublisher::kShortWaitNanos);
}

// Joins the local Applications folder and a relative path with one slash: a folder F and
// kCockpitPath give F/Orvel Tablet.localized/Orvel Cockpit.app.
std::string LocalApplicationPath(const char* relative)
{
    return plat::FolderPath(plat::Domain::Local, plat::FolderKind::Applications, false) + "/" + relative;
}

// Every launcher in this file goes through here; the argument defaults to none.
bool Launch(const char* bundleID, const std::string& path, uint32_t options, bool onlyIfNotRunning,
            const PlatformString& argument = std::nullopt)
{
    return ProcessUtils::LaunchApplicationWithBundleID(std::string(bundleID), path, options, onlyIfNotRunning,
                                                       argument);
}

} // namespace

std::shared_ptr<CCommandPublisher> CMacCommandPublisher::New(CEventPoster& poster)
{
    return std::make_shared<CMacCommandPublisher>(poster);
}

CMacCommandPublisher::CMacCommandPublisher(CEventPoster& poster)
    : CCommandPublisher(poster), mDockWindow(std::make_unique<CMacFernicDockWindow>())
{
}

CMacCommandPublisher::~CMacCommandPublisher()
{
    // The machine deletes its switcher.
    delete mAppSwitchMachine;
    // Left null so that the pointer does not dangle for the rest of teardown.
    mAppSwitchMachine = nullptr;
}

void CMacCommandPublisher::Init()
{
    // The base is initialised first. The switcher is then set up before the machine that takes it
    // is initialised with it.
    CCommandPublisher::Init();
    auto* switcher = new CMacApplicationSwitcher();
    switcher->Init();
    mAppSwitchMachine = new CApplicationSwitcherStateMachine();
    mAppSwitchMachine->Init(switcher);
}

void CMacCommandPublisher::ProcessGrabberHand(const SDoublePoint& delta)
{
    // Every delta is scaled by kGrabberHandScale before the base handles it: (10, -4) becomes (17,
    // -6.8).
    CCommandPublisher::ProcessGrabberHand(SDoublePoint(delta.x * kGrabberHandScale, delta.y * kGrabberHandScale));
}

void CMacCommandPublisher::ProcessSmartZoom()
{
    mPoster.Post(SPostedEvent::Of(SPostedEvent::eSmartZoom));
}

bool CMacCommandPublisher::SendSystemKeystroke(ECommandType type)
{
    const SKeystroke keystroke = CKeystrokeManager::GetKeystrokeForCommand(type);
    // A command with no valid keystroke asserts and returns false without sending anything.
    if (!keystroke.IsValid()) {
        ORV_ASSERT(keystroke.IsValid());
        return false;
    }
    CKeystrokeManager::SharedInstance()->SendKey(keystroke, eKeystrokePostStroke);
    return true;
}

void CMacCommandPublisher::ProcessDictionary()
{
    // Before eOSX108 the dictionary command does nothing.
    if (OSUtils::GetSystemVersion() < eOSX108) {
        return;
    }
    SendSystemKeystroke(EShowDictionary);
}

void CMacCommandPublisher::ProcessNotificationCenter()
{
    // Clicks a spot 25 units left of the main display's right edge and 10 below its top, then
    // brings the pointer back by the opposite move. For a display at (0, 0) that is 1440 wide, the
    // target is (1415, 10); from (700, 400) the moves are (715, -390) and then (-715, 390). The
    // additions saturate instead of overflowing.
    const SPoint at = CMacHIDEvents::GetMouseLocationBestGuessInIOCoordinates();
    const plat::DisplayBounds screen = plat::GetDisplayBounds(plat::MainDisplay());
    const SPoint target(SaturatingAdd(screen.x, screen.width - 25), SaturatingAdd(screen.y, 10));
    mPoster.Post(SPostedEvent::Move(target - at));
    // The wait sits between the move and the click, so the click is posted after the move has had
    // time to land.
    ShortWait();
    mPoster.Post(SPostedEvent::Button(eButtonNumberLeft, eOrvelMouseStateDown, eOrvelMouseClickSingle));
    mPoster.Post(SPostedEvent::Button(eButtonNumberLeft, eOrvelMouseStateUp, eOrvelMouseClickSingle));
    mPoster.Post(SPostedEvent::Move(at - target));
}

// Side buttons ----------------------------------------------------------------

bool CMacCommandPublisher::PostSidebuttonMouseCommand(ECommandType type, bool pressed)
{
    // Single-button commands follow the press: a press posts the button down and a release posts
    // it up.
    const EOrvelMouseState state = pressed ? eOrvelMouseStateDown : eOrvelMouseStateUp;
    const auto click = [this](EButtonNumber button, EOrvelMouseState buttonState, EOrvelMouseClickValue value) {
        mPoster.Post(SPostedEvent::Button(button, buttonState, value));
        return true;
    };
    switch (type) {
    case ELeftClick: return click(eButtonNumberLeft, state, eOrvelMouseClickSingle);
    case EMiddleClick: return click(eButtonNumberMiddle, state, eOrvelMouseClickSingle);
    case ERightClick: return click(eButtonNumberRight, state, eOrvelMouseClickSingle);
    case EButton4Click: return click(eButtonNumberFourth, state, eOrvelMouseClickSingle);
    case EButton5Click: return click(eButtonNumberFifth, state, eOrvelMouseClickSingle);
    case ELeftDoubleClick:
        // The whole double click goes with the press; a second one on the
        // release would make four clicks of one press.
        if (pressed) {
            click(eButtonNumberLeft, eOrvelMouseStateDown, eOrvelMouseClickSingle);
            click(eButtonNumberLeft, eOrvelMouseStateUp, eOrvelMouseClickSingle);
            click(eButtonNumberLeft, eOrvelMouseStateDown, eOrvelMouseClickDouble);
            click(eButtonNumberLeft, eOrvelMouseStateUp, eOrvelMouseClickDouble);
        }
        // Releasing the double-click button posts nothing and still reports success.
        return true;
    default:
        // Any other command type asserts and is reported as not handled.
        ORV_ASSERT_MSG("Bad mouse command type.");
        return false;
    }
}

// Launchers and toggles -------------------------------------------------------

bool CMacCommandPublisher::LaunchMissionControl(int argument)
{
    // The argument is passed to the launch as its decimal string, so 2 becomes "2".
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
    // If System Preferences is running, it is quit. Otherwise the control-panel script is started
    // without waiting, and true is returned whatever the script does.
    if (ProcessUtils::ApplicationIsRunning(std::string(kSystemPreferencesID))) {
        return ProcessUtils::QuitApplicationWithBundleID(std::string(kSystemPreferencesID), false);
    }
    OpenControlPanel(false);
    return true;
}

bool CMacCommandPublisher::LaunchCockpit(EAppActionType action)
{
    // Only eAppActionEnsureRunning skips the launch when Cockpit is already running. Every other
    // action launches it from its path under the local Applications folder, with onlyIfNotRunning
    // false.
    if (action == eAppActionEnsureRunning && ProcessUtils::ApplicationIsRunning(std::string(kCockpitID))) {
        return true;
    }
    return Launch(kCockpitID, LocalApplicationPath(kCockpitPath), kLaunchAsync, false);
}

bool CMacCommandPublisher::LaunchScreenwise(EAppActionType)
{
    // The action is ignored: Screenwise is always launched with onlyIfNotRunning set.
    return Launch(kScreenwiseID, LocalApplicationPath(kScreenwisePath), kLaunchAsync, true);
}

bool CMacCommandPublisher::StartOrvelCockpit()
{
    // Unlike LaunchCockpit, this passes kLaunchCockpitOptions and onlyIfNotRunning; a failed
    // launch asserts and returns false.
    if (!Launch(kCockpitID, LocalApplicationPath(kCockpitPath), kLaunchCockpitOptions, true)) {
        ORV_ASSERT_MSG("failed to launch Orvel Cockpit");
        return false;
    }
    return true;
}

bool CMacCommandPublisher::ToggleOnScreenKeyboard()
{
    // The enabled keyboard-viewer sources are used when that list exists. When it does not, the
    // installed ones are taken instead, and the first of them is enabled before it is toggled.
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
    // Only the first source is toggled: deselected when selected, selected otherwise.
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
    // With no script resource, or an empty path, the control panel is not opened and nothing is
    // reported.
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
    // Both settings are read once per stimulus. Newer systems use Mission Control and Launchpad;
    // older ones get keystrokes or the toggle instead.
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
            // Before eOSX107 there is no Launchpad; the stimulus is handled again as
            // eAppSwitchToggle.
            ProcessAppSwitchCommand(eAppSwitchToggle);
        }
        return;
    // Stimuli 10 to 13 are dropped here and never reach the base class.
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
            // Natural scrolling swaps the direction. eAppSwitchNextFullScreen with natural true
            // gives next false, so the previous full-screen app is shown; with natural false it
            // gives true.
            const bool next = (stimulus == eAppSwitchNextFullScreen) != natural;
            SendSystemKeystroke(next ? EShowNextFullScreenApp : EShowPreviousFullScreenApp);
        }
        return;
    default:
        // Every stimulus not handled above goes to the base class.
        CCommandPublisher::ProcessAppSwitchCommand(stimulus);
        return;
    }
}
