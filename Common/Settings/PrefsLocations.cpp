#include "Common/Settings/PrefsLocations.h"

#include "Common/Foundation/FileUtils.h"
#include "Common/Foundation/MacPaths.h"
#include "Common/Foundation/UserUtils.h"
#include "Common/Settings/OrvelDefaults.h"
#include "Common/Settings/PrefsFolder.h"
#include "Common/Settings/PrefsManager.h"

#include <mutex>

namespace PrefsLocations {

namespace {

std::mutex sSourceMutex;
SSource sSource;

SSource CurrentSource()
{
    std::lock_guard<std::mutex> lock(sSourceMutex);
    return sSource;
}

std::string InLocalPreferences(const char* fileName_I)
{
    return MacPaths::AppendPathComponent(MacPaths::GetPreferencesFolderPath(), std::string(fileName_I));
}

} // namespace

std::string ComputeTouchPrefsLocation()
{
    uid_t uid = 0;
    gid_t gid = 0;
    PlatformString path;
    if (UserUtils::UserIsLoggedIn(nullptr, &uid, &gid)) {
        const PlatformString global = CPrefsFolder::GetGlobalPrefsFilePath(kTabletFolderName, kTouchPrefsFileName, false);
        path = CPrefsFolder::GetLocalUserPrefsFilePath(kTouchPrefsFileName, global, uid, gid, true);
    } else {
        path = CPrefsFolder::GetGlobalPrefsFilePath(kTabletFolderName, kTouchPrefsFileName, true);
    }
    return path.value_or(std::string());
}

std::string ComputeOEMDefaultsLocation()
{
    return InLocalPreferences(kOEMDefaultsFileName);
}

std::string ComputeUserDefaultsLocation()
{
    return InLocalPreferences(kUserDefaultsFileName);
}

void InstallSource(SSource source_I)
{
    std::lock_guard<std::mutex> lock(sSourceMutex);
    sSource = std::move(source_I);
}

std::string GetOEMDLocation()
{
    const SSource source = CurrentSource();
    return source.oemDefaultsLocation ? source.oemDefaultsLocation() : ComputeOEMDefaultsLocation();
}

std::string GetUserDefaultsLocation()
{
    const SSource source = CurrentSource();
    return source.userDefaultsLocation ? source.userDefaultsLocation() : ComputeUserDefaultsLocation();
}

bool IsRunningAsSystem()
{
    const SSource source = CurrentSource();
    return source.runningAsSystem ? source.runningAsSystem() : false;
}

bool LoadRestoredPreferences()
{
    const std::string folder = MacPaths::GetUserPreferencesFolderPath();
    const std::string restore = MacPaths::AppendPathComponent(folder, std::string(kTouchRestoreFileName));
    if (folder.empty() || !FileUtils::FileExistsAtPath(restore)) {
        return false;
    }
    const std::string prefs = MacPaths::AppendPathComponent(folder, std::string(kTouchPrefsFileName));
    if (FileUtils::SizeOfFileAtPath(restore) == 0) {
        // An empty backup holds no touch preferences: start from the defaults.
        FileUtils::DeleteFileAtPath(prefs);
        FileUtils::DeleteFileAtPath(restore);
    } else {
        FileUtils::RenameFileAtPath(restore, prefs, true);
    }
    return true;
}

bool ApplyOEMPrefsLocation(CPrefsManager& manager_IO)
{
    const CSettingsMapPtr oemDefaults = OrvelDefaults::GetOEMDefaults();
    if (!oemDefaults) {
        return false;
    }
    std::string location = oemDefaults->StringForKeyWithDefault(kTouchPrefsLocationKey, std::string());
    if (location.empty()) {
        return false;
    }
    manager_IO.SetPrefsLocation(std::move(location));
    return true;
}

} // namespace PrefsLocations
