#pragma once

#include "Common/DerazIrovud/CommandPublisher.h"

#include <cstdint>
#include <memory>

class CMacFernicDockWindow;

// The command publisher of this platform: carries out a per-application
// gesture command as native gestures (rotate, magnify, swipe), key strokes,
// scroll-wheel events or a drag with modifiers held; gathers the wheel
// amounts of one pan or throw step into one scroll event; ends native
// gestures and drags with the touch gesture; and runs the launchers and
// toggles of side-button commands. Main thread only.
class CMacCommandPublisher : public CCommandPublisher {
public:
    static constexpr double kModifierReleaseDelay = 0.2;
    static constexpr int64_t kShortWaitNanos = 6'100'000;
    static constexpr double kGrabberHandScale = 1.7;

    static constexpr const char* kMissionControlID = "com.apple.exposelauncher";
    static constexpr const char* kLaunchpadID = "com.apple.launchpad.launcher";
    static constexpr const char* kFernicDockID = "orvelid-desktop-launcher.7A1E5C09B3D4F62E8C0A7B519D3E6F2048BC1A97.1";
    static constexpr const char* kSystemPreferencesID = "com.apple.systempreferences";
    static constexpr const char* kCockpitID = "com.orvel.Orvel-Cockpit";
    static constexpr const char* kScreenwiseID = "com.orvel.Orvel-Screenwise";
    // Below the local Applications folder.
    static constexpr const char* kCockpitPath = "Orvel Tablet.localized/Orvel Cockpit.app";
    static constexpr const char* kScreenwisePath = "Orvel Tablet.localized/Orvel Screenwise.app";
    static constexpr uint32_t kLaunchAsync = 0x10000;
    static constexpr uint32_t kLaunchCockpitOptions = 0x100000;

    // The maker behind CCommandPublisher::New.
    static std::shared_ptr<CCommandPublisher> New();

    CMacCommandPublisher();
    ~CMacCommandPublisher() override;

    void Init() override;
    void ProcessAppSwitchCommand(EAppSwitchStimulus stimulus) override;
    void ProcessEndGesture() override;
    void ProcessGrabberHand(const SDoublePoint& delta) override;
    void ProcessPanScroll(const SDoublePoint& delta) override;
    void ProcessSmartZoom() override;
    void ProcessDictionary() override;
    void ProcessNotificationCenter() override;
    void ProcessStartGesture() override {}
    bool PostApplicationCommand(const CAppGestureCommand& command, double amount) override;
    bool LaunchFernicDock() override;
    bool LaunchLaunchpad() override;
    bool LaunchMissionControl(int argument) override;
    bool ToggleOnScreenKeyboard() override;
    bool ToggleControlPanel() override;
    bool LaunchCockpit(EAppActionType action) override;
    bool LaunchScreenwise(EAppActionType action) override;
    bool ShowRadialMenu(unsigned short menu) override;
    void StopThrow() override;
    bool DoThrowStep() override;
    bool PostSidebuttonMouseCommand(ECommandType type, bool pressed) override;
    void LetGo() override;

    void ResetCombinedScroll();
    void PostCombinedScroll();
    // +1 or -1 on the axis the command scrolls, (0, 0) for a gesture that
    // has no wheel form.
    static SPoint ScrollWheelDirectionFromAppCommand(const CAppGestureCommand& command);
    bool ToggleOrvelCockpit() { return true; }
    bool StartOrvelCockpit();
    void MainThreadLaunchKeyboard() {}

    // Runs the bundle's control-panel script, when it has one, as a program
    // of its own (no shell); with `wait` until it has exited.
    static void OpenControlPanel(bool wait);

    // The scroll amounts every publisher of the process carries over.
    static SPoint& ScrollAccumulator();

    // For inspection.
    uint32_t CurrentNativeGesture() const { return mCurrentNativeGesture; }
    bool MouseDragActive() const { return mMouseDragActive; }
    uint32_t HeldModifiers() const { return mHeldModifiers; }
    const SPoint& CombinedScroll() const { return mCombinedScroll; }
    // The dock promotion callout, kept for the dock launcher; the publisher
    // itself never shows it.
    CMacFernicDockWindow* DockWindow() const { return mDockWindow.get(); }

private:
    void BeginNativeGesture(uint32_t kind);
    void PostNativeGesture(const CAppGestureCommand& command, double amount);
    void PostWheel(const CAppGestureCommand& command, double amount);
    void PostModifiedMouse(const CAppGestureCommand& command, double amount);
    static bool SendSystemKeystroke(ECommandType type);

    bool mMouseDragActive = false;
    uint32_t mHeldModifiers = 0;
    // Bits (1 << button) of the buttons the drag stage pressed.
    uint32_t mPressedButtons = 0;
    SPoint mCombinedScroll;
    uint32_t mCombinedScrollModifiers = 0;
    uint32_t mCurrentNativeGesture = 0;
    bool mInThrowStep = false;
    // Goes after the switch machine, which the destructor deletes first.
    std::unique_ptr<CMacFernicDockWindow> mDockWindow;
};
