#include "Mac/Common/MacSystemState.h"

#include "Common/Foundation/OSUtils.h"
#include "Common/Foundation/ProcessUtils.h"
#include "Mac/Common/ProcessUtilsMac.h"

std::string CMacSystemState::mAppIdentifier;
int CMacSystemState::mPreviousAppPID = 0;

void CMacSystemState::SetOSType()
{
    mOS = OSUtils::GetSystemVersion();
    // Once the driver runs, every front-menu-bar change is a switch to look
    // at, so an application that was in front only between two queries is
    // still recorded.
    OProcessUtils::SetApplicationSwitchHandler(&CMacSystemState::ApplicationSwitch);
}

void CMacSystemState::SetAppSwitchCallback()
{
    ApplicationSwitch();
}

const std::string& CMacSystemState::ForegroundAppIdentifier()
{
    SetAppSwitchCallback();
    return mAppIdentifier;
}

void CMacSystemState::ApplicationSwitch()
{
    const int32_t pid = ProcessUtils::GetForegroundProcessPID();
    if (pid == 0 || pid == ProcessUtils::GetSelfPID() || pid == mPreviousAppPID) {
        return;
    }
    mAppIdentifier = ProcessUtils::GetProcessIdentifier(pid);
    mPreviousAppPID = pid;
}
