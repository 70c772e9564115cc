#pragma once

#include "Common/DerazIrovud/CommandPublisher.h"

#include <cstdint>
#include <memory>

class CMacFernicDockWindow;

// The command publisher of this platform: the launchers and toggles of
// side-button commands, the application switcher, and the system actions
// of gestures (smart zoom, dictionary, notification centre). What it posts
// goes through the poster it is handed, as the portable part's does.
// Main thread only.
class CMacCommandPublisher : public CCommandPublisher {
public:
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
    static std::shared_ptr<CCommandPublisher> New(CEventPoster& poster);

    explicit CMacCommandPublisher(CEventPoster& poster);
    ~CMacCommandPublisher() override;

    void Init() override;
    void ProcessAppSwitchCommand(EAppSwitchStimulus stimulus) override;
    void ProcessGrabberHand(const SDoublePoint& delta) override;
    void ProcessSmartZoom() override;
    void ProcessDictionary() override;
    void ProcessNotificationCenter() override;
    void ProcessStartGesture() override {}
    bool LaunchFernicDock() override;
    bool LaunchLaunchpad() override;
    bool LaunchMissionControl(int argument) override;
    bool ToggleOnScreenKeyboard() override;
    bool ToggleControlPanel() override;
    bool LaunchCockpit(EAppActionType action) override;
    bool LaunchScreenwise(EAppActionType action) override;
    bool ShowRadialMenu(unsigned short menu) override;
    bool PostSidebuttonMouseCommand(ECommandType type, bool pressed) override;

    bool ToggleOrvelCockpit() { return true; }
    bool StartOrvelCockpit();
    void MainThreadLaunchKeyboard() {}

    // Runs the bundle's control-panel script, when it has one, as a program
    // of its own (no shell); with `wait` until it has exited.
    static void OpenControlPanel(bool wait);

    // The dock promotion callout, kept for the dock launcher; the publisher
    // itself never shows it.
    CMacFernicDockWindow* DockWindow() const { return mDockWindow.get(); }

private:
    static bool SendSystemKeystroke(ECommandType type);

    // Goes after the switch machine, which the destructor deletes first.
    std::unique_ptr<CMacFernicDockWindow> mDockWindow;
};
