#pragma once

#include "Common/Commands/AppGestureCommand.h"
#include "Common/Commands/CommandTypes.h"
#include "Common/DerazIrovud/ApplicationSwitcher.h"
#include "Common/DerazIrovud/EventPoster.h"
#include "Common/Foundation/Geometry.h"
#include "Common/Foundation/PlatformSeam.h"
#include "Common/Foundation/TouchEvents.h"

#include <memory>

class CCommand;
class CGestureVisualCue;
class CThrowData;
class CTimer;

// How a launcher runs its application: started whatever it does, or only
// made sure of when it already runs.
enum EAppActionType : int32_t {
    eAppActionLaunch = 0,
    eAppActionToggle = 1,
    eAppActionEnsureRunning = 2,
};

// Turns what the recognisers publish into actions of the application in
// front: gesture amounts are summed per gesture, the application's command
// for the gesture is looked up, and the whole steps due are carried out as
// native gestures, key strokes, scroll-wheel events (the wheel amounts of
// one pan or throw step gathered into one scroll) or a drag with modifiers
// held, each said to the poster it is handed. Native gestures and drags end
// with the touch gesture. Also runs inertial scrolling on a timer, shows
// the zoom and rotation cue, and carries out side-button commands; the
// platform half adds the launchers and toggles. One per publisher filter;
// main thread only.
class CCommandPublisher {
public:
    using EAppGesture = CAppGestureCommand::EAppGesture;

    // Side-button command types without names of their own.
    static constexpr auto kCommandLaunchCockpit = static_cast<ECommandType>(62);
    static constexpr auto kCommandLaunchScreenwise = static_cast<ECommandType>(63);
    static constexpr auto kCommandScrollUp = static_cast<ECommandType>(65);
    static constexpr auto kCommandScrollDown = static_cast<ECommandType>(66);
    static constexpr auto kCommandZoomIn = static_cast<ECommandType>(67);
    static constexpr auto kCommandZoomOut = static_cast<ECommandType>(68);
    // What the scroll and zoom side buttons add.
    static constexpr double kSideButtonScroll = 100.0;
    static constexpr double kSideButtonZoom = 20.0;
    // Application-switch pan per switch step.
    static constexpr double kAppSwitchPanStep = 5.0;
    static constexpr double kModifierReleaseDelay = 0.2;
    static constexpr int64_t kShortWaitNanos = 6'100'000;

    // The platform's publisher, posting through `poster`; null where none
    // is installed.
    static std::shared_ptr<CCommandPublisher> New(CEventPoster& poster);
    using PlatformSeam = CPlatformSeam<CCommandPublisher, std::shared_ptr<CCommandPublisher> (*)(CEventPoster&)>;

    explicit CCommandPublisher(CEventPoster& poster);
    virtual ~CCommandPublisher();
    CCommandPublisher(const CCommandPublisher&) = delete;
    CCommandPublisher& operator=(const CCommandPublisher&) = delete;

    virtual void Init() {}
    virtual void ProcessAppSwitchCommand(EAppSwitchStimulus stimulus);
    // Ends the native gesture begun and lets the drag's buttons and
    // modifiers go.
    virtual void ProcessEndGesture();
    // Whether the command was handled (the filter passes it on otherwise).
    virtual bool ProcessSidebuttonCommand(const CCommand& command, bool pressed, bool alternative);
    virtual void ProcessGrabberHand(const SDoublePoint& delta);
    virtual void ProcessPanScroll(const SDoublePoint& delta);
    virtual void ProcessSmartZoom() {}
    virtual void ProcessDictionary() {}
    virtual void ProcessNotificationCenter() {}
    virtual void ProcessStartGesture() {}
    virtual void ProcessMetroEdgeSwipe(TouchEvents::SwipeDirection) {}
    virtual void ProcessEdgeLongSwipe(TouchEvents::SwipeDirection) {}
    virtual void ResetGestures();
    // Carries out a command for a number of steps (the accumulated value for
    // a native gesture).
    virtual bool PostApplicationCommand(const CAppGestureCommand& command, double amount);
    virtual bool LaunchFernicDock() = 0;
    virtual bool LaunchLaunchpad() = 0;
    virtual bool LaunchMissionControl(int argument) = 0;
    virtual bool ToggleOnScreenKeyboard() = 0;
    virtual bool ToggleControlPanel() = 0;
    virtual bool LaunchCockpit(EAppActionType action) = 0;
    virtual bool LaunchScreenwise(EAppActionType action) = 0;
    virtual bool ShowRadialMenu(unsigned short menu) = 0;
    virtual void StartThrow();
    virtual void StopThrow();
    // True once the throw has ended.
    virtual bool DoThrowStep();
    virtual bool PostSidebuttonMouseCommand(ECommandType type, bool pressed) = 0;
    // The device lets go, its gesture ended and its throw stopped: a
    // release still waiting (modifiers let go after a pause) happens now.
    virtual void LetGo();

    // EBack (a left swipe) or EForward (a right one); other types do nothing.
    void ProcessSwipe(ECommandType type, bool alternative);
    void ProcessZoom(double amount, bool alternative);
    void ProcessRotation(double amount);
    // Empty: stop the running throw. The publisher steps its own copy.
    void ProcessThrow(const std::shared_ptr<CThrowData>& throwData);
    void ProcessAppSwitchPan(double amount);
    // The posting rule: whole steps out of the accumulator, handed on. True
    // when at least one step (or a positive native amount) was posted.
    bool PostApplicationCommandPrivate(const CAppGestureCommand& command_I, SAccumulator& accumulator);
    bool GetGrabberHandShouldSuppressClicks();
    void SetShowsGestureVisualCues(bool shows) { mShowsGestureVisualCues = shows; }
    void SetRequirePostForGestureVisualCues(bool require) { mRequirePostForGestureVisualCues = require; }
    void ThrowTimerCallback();

    void ResetCombinedScroll();
    void PostCombinedScroll();
    // +1 or -1 on the axis the command scrolls, (0, 0) for a gesture that
    // has no wheel form.
    static SPoint ScrollWheelDirectionFromAppCommand(const CAppGestureCommand& command);
    // The scroll amounts every publisher of the process carries over.
    static SPoint& ScrollAccumulator();

    // For inspection.
    const SAccumulator& PanXAccumulator() const { return mPanX; }
    const SAccumulator& PanYAccumulator() const { return mPanY; }
    const SAccumulator& ZoomAccumulator() const { return mZoom; }
    const SAccumulator& RotationAccumulator() const { return mRotation; }
    const SAccumulator& SwipeAccumulator() const { return mSwipe; }
    const std::shared_ptr<CThrowData>& CurrentThrow() const { return mThrow; }
    bool ShowsGestureVisualCues() const { return mShowsGestureVisualCues; }
    // The cue is made through its seam and may be null; tests give their own.
    void SetGestureVisualCue(std::shared_ptr<CGestureVisualCue> cue) { mGestureVisualCue = std::move(cue); }
    CApplicationSwitcherStateMachine* AppSwitchMachine() const { return mAppSwitchMachine; }
    SPostedEvent::EGesture CurrentNativeGesture() const { return mCurrentNativeGesture; }
    bool MouseDragActive() const { return mMouseDragActive; }
    uint32_t HeldModifiers() const { return mHeldModifiers; }
    const SPoint& CombinedScroll() const { return mCombinedScroll; }

protected:
    // The foreground application's command for the gesture.
    static CAppGestureCommand LookUp(EAppGesture gesture, bool alternative);

    // Owned by the platform publisher, which deletes it and clears this
    // before the base part goes.
    CApplicationSwitcherStateMachine* mAppSwitchMachine = nullptr;
    // Where everything this publisher posts goes.
    CEventPoster& mPoster;

private:
    void BeginNativeGesture(SPostedEvent::EGesture gesture);
    void PostNativeGesture(const CAppGestureCommand& command, double amount);
    void PostWheel(const CAppGestureCommand& command, double amount);
    void PostModifiedMouse(const CAppGestureCommand& command, double amount);

    // Posts and, when cues are shown, shows the share of the command's
    // amount that was consumed.
    void PostWithCue(const CAppGestureCommand& command, SAccumulator& accumulator, bool rotation);

    SAccumulator mPanX;
    SAccumulator mPanY;
    SAccumulator mZoom;
    SAccumulator mRotation;
    SAccumulator mSwipe;
    SAccumulator mAppSwitchPan;
    CAppGestureCommand mLastGrabberHandCommand;
    std::shared_ptr<CThrowData> mThrow;
    std::unique_ptr<CTimer> mThrowTimer;
    bool mShowsGestureVisualCues = true;
    bool mRequirePostForGestureVisualCues = false;
    std::shared_ptr<CGestureVisualCue> mGestureVisualCue;
    bool mMouseDragActive = false;
    uint32_t mHeldModifiers = 0;
    // Bits (1 << button) of the buttons the drag stage pressed.
    uint32_t mPressedButtons = 0;
    SPoint mCombinedScroll;
    uint32_t mCombinedScrollModifiers = 0;
    SPostedEvent::EGesture mCurrentNativeGesture = SPostedEvent::eGestureNone;
    bool mInThrowStep = false;
};
