#include "Mac/Common/MacSystemState.h"

#include "Common/Foundation/OSUtils.h"
#include "Common/Foundation/ProcessUtils.h"

std::string CMacSystemState::mAppIdentifier;
int CMacSystemState::mPreviousAppPID = 0;

void CMacSystemState::SetOSType()
{
    mOS = OSUtils::GetSystemVersion();
}

void CMacSystemState::SetAppSwitchCallback()
{
    ApplicationSwitch();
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
