#pragma once

#include "Common/Driver/SystemState.h"

#include <string>

// The platform half of the system state: the OS type and the foreground
// application. Main thread only.
class CMacSystemState : public CSystemState {
public:
    // Sets the OS type once at start, and from then on takes the system's
    // front-menu-bar notices as application switches.
    static void SetOSType();
    // The foreground application is polled, nothing is registered.
    static void SetAppSwitchCallback();
    // Behind CSystemState::GetForegroundAppIdentifier: polls, then answers.
    static const std::string& ForegroundAppIdentifier();
    // Records the active frontmost application unless it is none, this
    // process or the one already recorded.
    static void ApplicationSwitch();

    static std::string mAppIdentifier;
    static int mPreviousAppPID;
};
