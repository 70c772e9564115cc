#include "Mac/Common/MacApplicationGestures.h"

#include "Common/Foundation/MacPaths.h"
#include "Common/Foundation/ProcessUtils.h"
#include "Mac/Common/MacSystemState.h"
#include "Platform/Applications.h"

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
    const uint64_t applications = plat::ApplicationsGeneration();
    const int32_t pid = ProcessUtils::GetForegroundProcessPID();
    // The identifier is polled from the application in front only as that
    // changes, and every change moves the generation: while neither it nor
    // the pid has moved since the last poll, the identifier is the same.
    if (mCurrentSet != nullptr && applications == mCurrentApplications && TableGeneration() == mCurrentTable &&
        pid == mCurrentPID) {
        return *mCurrentSet;
    }
    const std::string& identifier = CSystemState::GetForegroundAppIdentifier();
    const std::string version = ProcessUtils::GetProcessVersion(pid).value_or(kBaseVersionSet);
    const SAppCommands& set = GetAppCommands(identifier, std::string(), false, version);
    // A lookup that found nothing says so each time it is asked.
    mCurrentSet = IsNoSet(set) ? nullptr : &set;
    mCurrentApplications = applications;
    mCurrentTable = TableGeneration();
    mCurrentPID = pid;
    return set;
}
