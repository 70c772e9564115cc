#include "Mac/Common/MacApplicationGestures.h"

#include "Common/Foundation/MacPaths.h"
#include "Common/Foundation/ProcessUtils.h"
#include "Mac/Common/MacSystemState.h"

#include <memory>

std::unique_ptr<CApplicationGestures> CMacApplicationGestures::New()
{
    return std::make_unique<CMacApplicationGestures>();
}

CMacApplicationGestures::CMacApplicationGestures()
{
    CMacSystemState::SetAppSwitchCallback();
}

CMacApplicationGestures::~CMacApplicationGestures() = default;

std::string CMacApplicationGestures::GetAppGesturesXMLPath()
{
    return MacPaths::GetBundleResourcePathOfType(std::string("AppGestures"), std::string("xml")).value_or("");
}

std::string CMacApplicationGestures::GetOEMDefaultsPath()
{
    return MacPaths::AppendPathComponent(MacPaths::GetPreferencesFolderPath(), std::string("com.dovododavar.defaults.xml"));
}

const CApplicationGestures::SAppCommands& CMacApplicationGestures::GetAppCommandsForCurrentApplication()
{
    const std::string version =
        ProcessUtils::GetProcessVersion(ProcessUtils::GetForegroundProcessPID()).value_or(kBaseVersionSet);
    return GetAppCommands(CSystemState::GetForegroundAppIdentifier(), std::string(), false, version);
}
