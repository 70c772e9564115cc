#include "Common/Settings/PrefsLocations.h"

#include "Common/Foundation/FileUtils.h"
#include "Common/Foundation/MacPaths.h"
#include "Common/Foundation/SingleInstance.h"
#include "Common/Foundation/UserUtils.h"
#include "Common/Settings/OrvelDefaults.h"
#include "Common/Settings/PrefsFolder.h"
#include "Common/Settings/PrefsManager.h"
#include "Platform/Diagnostics.h"
#include "Platform/Files.h"

#include <mutex>
#include <optional>
#include <sys/stat.h>

namespace PrefsLocations {

namespace {

// Far above any preference file; what is larger is not one.
constexpr size_t kMaxRestoreBytes = size_t(64) << 20;

// Where the locations come from, set by the program at start.
struct SInstalledSource {
    std::mutex lock;
    SSource source;
};

SInstalledSource& Installed()
{
    return *CSingleInstance<SInstalledSource>::Holder().Get([] { return std::make_unique<SInstalledSource>(); });
}

SSource CurrentSource()
{
    SInstalledSource& installed = Installed();
    std::lock_guard<std::mutex> lock(installed.lock);
    return installed.source;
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
    std::string folder;
    if (UserUtils::UserIsLoggedIn(nullptr, &uid, &gid)) {
        const PlatformString global = CPrefsFolder::GetGlobalPrefsFilePath(kTabletFolderName, kTouchPrefsFileName, false);
        path = CPrefsFolder::GetLocalUserPrefsFilePath(kTouchPrefsFileName, global, uid, gid, true);
        folder = MacPaths::GetUserPreferencesFolderPath();
    } else {
        path = CPrefsFolder::GetGlobalPrefsFilePath(kTabletFolderName, kTouchPrefsFileName, true);
        const std::string preferences = MacPaths::GetPreferencesFolderPath();
        folder = preferences.empty() ? preferences
                                     : MacPaths::AppendPathComponent(preferences, std::string(kTabletFolderName));
    }
    if (path) {
        return *path;
    }
    // A file that could not be made is still where the saves go, so that a
    // save that fails names it.
    return folder.empty() ? std::string() : MacPaths::AppendPathComponent(folder, std::string(kTouchPrefsFileName));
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
    SInstalledSource& installed = Installed();
    std::lock_guard<std::mutex> lock(installed.lock);
    installed.source = std::move(source_I);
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
    // Saves cut short by a kill leave their temporary files behind, beside
    // the global file or the user's.
    const PlatformString global = CPrefsFolder::GetGlobalPrefsFilePath(kTabletFolderName, kTouchPrefsFileName, false);
    if (global) {
        plat::RemoveStaleWriteFiles(*global);
    }
    const std::string folder = MacPaths::GetUserPreferencesFolderPath();
    if (folder.empty()) {
        return false;
    }
    const std::string prefs = MacPaths::AppendPathComponent(folder, std::string(kTouchPrefsFileName));
    plat::RemoveStaleWriteFiles(prefs);
    const std::string restore = MacPaths::AppendPathComponent(folder, std::string(kTouchRestoreFileName));
    struct stat st {};
    if (::lstat(restore.c_str(), &st) != 0) {
        return false;
    }
    if (S_ISREG(st.st_mode) && st.st_size == 0) {
        // An empty backup holds no touch preferences: start from the defaults.
        FileUtils::DeleteFileAtPath(prefs);
        FileUtils::DeleteFileAtPath(restore);
        return true;
    }
    // Only a restore this driver can read takes the place of the live file;
    // anything else would bring it up on its defaults.
    std::string error;
    const auto text = S_ISREG(st.st_mode) ? plat::ReadRegularFile(restore, kMaxRestoreBytes, &error) : std::nullopt;
    if (!text || !CPrefsManager::ReadPrefsText(*text)) {
        const std::string aside = restore + ".unreadable";
        const bool setAside = plat::MovePath(restore, aside, true);
        plat::Syslog(plat::LogLevel::Error,
                     "The restored touch preferences " + restore + " cannot be read; " +
                         (setAside ? "they were set aside as " + aside : std::string("they were left where they are")) +
                         " and the current preferences kept.");
        return false;
    }
    FileUtils::RenameFileAtPath(restore, prefs, true);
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
