#include "Common/Settings/PrefsLocations.h"

#include "Common/Foundation/MacPaths.h"
#include "Common/Foundation/SingleInstance.h"
#include "Common/Foundation/UserUtils.h"
#include "Common/Settings/OrvelDefaults.h"
#include "Common/Settings/PrefsFolder.h"
#include "Common/Settings/PrefsManager.h"
#include "Platform/Diagnostics.h"
#include "Platform/Files.h"
#include "Platform/Folders.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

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

// The preference file this start could not make, and why.
struct SUnmadeFile {
    std::mutex lock;
    std::string path;
    std::string reason;
};

SUnmadeFile& Unmade()
{
    return *CSingleInstance<SUnmadeFile>::Holder().Get([] { return std::make_unique<SUnmadeFile>(); });
}

// A path below a domain's Library folder, whether or not it is there; ""
// for a domain without one.
std::string InLibrary(plat::Domain domain_I, const std::string& rest_I)
{
    const std::string library = plat::LibraryPath(domain_I);
    return library.empty() ? std::string() : library + "/" + rest_I;
}

// Why a file cannot be made at the path, asked of the path and its folder
// without making anything.
std::string WhyNotMade(const std::string& path_I)
{
    struct stat st {};
    if (::lstat(path_I.c_str(), &st) != 0 && errno != ENOENT) {
        return std::strerror(errno);
    }
    // Folders that are missing would have been made: the first one there
    // on the way up tells why they were not.
    std::string folder = MacPaths::DeleteLastPathComponent(path_I);
    while (::stat(folder.c_str(), &st) != 0) {
        const int error = errno;
        const std::string parent = MacPaths::DeleteLastPathComponent(folder);
        if (error != ENOENT || parent.empty() || parent == folder) {
            return std::strerror(error);
        }
        folder = parent;
    }
    if (!S_ISDIR(st.st_mode)) {
        return std::strerror(ENOTDIR);
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return std::strerror(errno);
    }
    return "it could not be made";
}

// The global touch preference file, whether or not it is there; "" when
// there is no local Preferences folder.
std::string GlobalTouchPrefsFile()
{
    const std::string local = MacPaths::GetPreferencesFolderPath();
    if (local.empty()) {
        return std::string();
    }
    return MacPaths::AppendPathComponent(MacPaths::AppendPathComponent(local, std::string(kTabletFolderName)),
                                         std::string(kTouchPrefsFileName));
}

// The OEM location the driver follows: only a full path, as a relative one
// would name a file in whatever folder the driver was started from.
std::string FullOEMPrefsLocation(const std::string& oem_I)
{
    return !oem_I.empty() && oem_I.front() == '/' ? oem_I : std::string();
}

} // namespace

std::string OwnTouchPrefsFileForRestore()
{
    // Asked with the name, so that the answer is fresh, not the one kept.
    std::string user;
    if (UserUtils::UserIsLoggedIn(&user, nullptr, nullptr)) {
        const std::string folder = MacPaths::GetUserPreferencesFolderPath();
        return folder.empty() ? std::string()
                              : MacPaths::AppendPathComponent(folder, std::string(kTouchPrefsFileName));
    }
    return GlobalTouchPrefsFile();
}

namespace {

// Why the restore may not take the place of what is at `prefs_I` ("" when
// it may): only the program's own file, or a link to one, is replaced.
std::string WhyNotReplaced(const std::string& prefs_I)
{
    struct stat st {};
    if (::lstat(prefs_I.c_str(), &st) != 0) {
        return errno == ENOENT ? std::string() : std::strerror(errno);
    }
    if (S_ISDIR(st.st_mode) || plat::IsDirectory(prefs_I)) {
        return "a folder is in its place";
    }
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        return "something other than a file is in its place";
    }
    return std::string();
}

// Puts the restore in the live file's place in one rename, which never
// takes a folder's place; on failure both stay as they were for the next
// start, said in one line.
bool ReplaceWithRestore(const std::string& restore_I, const std::string& prefs_I)
{
    std::string why = WhyNotReplaced(prefs_I);
    if (why.empty() && ::rename(restore_I.c_str(), prefs_I.c_str()) != 0) {
        why = std::strerror(errno);
    }
    if (why.empty()) {
        return true;
    }
    plat::Syslog(plat::LogLevel::Error, "The restored touch preferences " + restore_I + " could not replace " +
                                            prefs_I + " (" + why + "); both are kept for the next start.");
    return false;
}

} // namespace

std::string OEMPrefsLocation()
{
    const CSettingsMapPtr oemDefaults = OrvelDefaults::GetOEMDefaults();
    return oemDefaults ? oemDefaults->StringForKeyWithDefault(kTouchPrefsLocationKey, std::string()) : std::string();
}

std::string SetAsideUnreadable(const std::string& file_I)
{
    constexpr int kNames = 100;
    for (int n = 1; n <= kNames; ++n) {
        const std::string aside = file_I + ".unreadable" + (n == 1 ? std::string() : "-" + std::to_string(n));
        if (plat::MovePath(file_I, aside, false)) {
            return aside;
        }
        if (errno != EEXIST && errno != ENOTEMPTY) {
            break;
        }
    }
    return {};
}

std::string TouchPrefsLocationInUse()
{
    if (std::string oem = OEMPrefsLocation(); !oem.empty()) {
        return oem;
    }
    return OwnTouchPrefsLocationInUse();
}

std::string OwnTouchPrefsLocationInUse()
{
    // Asked with the name, so that the answer is fresh, not the one kept.
    std::string user;
    if (UserUtils::UserIsLoggedIn(&user, nullptr, nullptr)) {
        const std::string folder = MacPaths::GetUserPreferencesFolderPath();
        if (folder.empty()) {
            return std::string();
        }
        const std::string own = MacPaths::AppendPathComponent(folder, std::string(kTouchPrefsFileName));
        if (plat::PathExists(own)) {
            return own;
        }
        return CPrefsFolder::GetGlobalPrefsFilePath(kTabletFolderName, kTouchPrefsFileName, false).value_or(own);
    }
    return GlobalTouchPrefsFile();
}

std::string TouchPrefsFileForRestore()
{
    // The file the OEM defaults name is the one the driver reads, whoever
    // is at the console: a restore beside any other would change nothing.
    if (std::string oem = OEMPrefsLocation(); !oem.empty()) {
        return oem;
    }
    return OwnTouchPrefsFileForRestore();
}

std::string ComputeTouchPrefsLocation()
{
    uid_t uid = 0;
    gid_t gid = 0;
    PlatformString path;
    std::string wanted;
    if (UserUtils::UserIsLoggedIn(nullptr, &uid, &gid)) {
        const PlatformString global = CPrefsFolder::GetGlobalPrefsFilePath(kTabletFolderName, kTouchPrefsFileName, false);
        path = CPrefsFolder::GetLocalUserPrefsFilePath(kTouchPrefsFileName, global, uid, gid, true);
        wanted = InLibrary(plat::Domain::User, std::string("Preferences/") + kTouchPrefsFileName);
    } else {
        path = CPrefsFolder::GetGlobalPrefsFilePath(kTabletFolderName, kTouchPrefsFileName, true);
        wanted = InLibrary(plat::Domain::Local,
                           std::string("Preferences/") + kTabletFolderName + "/" + kTouchPrefsFileName);
    }
    SUnmadeFile& unmade = Unmade();
    std::lock_guard<std::mutex> lock(unmade.lock);
    unmade.path = path || wanted.empty() ? std::string() : wanted;
    unmade.reason = path ? std::string() : WhyNotMade(wanted);
    return path.value_or(std::string());
}

std::string UnmadeTouchPrefsFile()
{
    SUnmadeFile& unmade = Unmade();
    std::lock_guard<std::mutex> lock(unmade.lock);
    return unmade.path.empty() ? std::string() : unmade.path + ": " + unmade.reason;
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
    const std::string user = MacPaths::GetUserPreferencesFolderPath();
    if (!user.empty()) {
        plat::RemoveStaleWriteFiles(MacPaths::AppendPathComponent(user, std::string(kTouchPrefsFileName)));
    }
    // The restore replaces the file this start reads: the one the OEM
    // defaults name with a full path, else with nobody at the console the
    // global file, not the user's.
    std::string prefs = FullOEMPrefsLocation(OEMPrefsLocation());
    if (prefs.empty()) {
        prefs = OwnTouchPrefsFileForRestore();
    }
    if (prefs.empty()) {
        return false;
    }
    plat::RemoveStaleWriteFiles(prefs);
    const std::string restore = MacPaths::AppendPathComponent(MacPaths::DeleteLastPathComponent(prefs),
                                                              std::string(kTouchRestoreFileName));
    struct stat st {};
    if (::lstat(restore.c_str(), &st) != 0) {
        return false;
    }
    if (S_ISREG(st.st_mode) && st.st_size == 0) {
        // An empty backup holds no touch preferences: start from the
        // defaults. Put in the live file's place first, so that a failure
        // leaves both as they were, and a removal that fails after it
        // leaves an empty file, which reads as the defaults too.
        if (!ReplaceWithRestore(restore, prefs)) {
            return false;
        }
        ::unlink(prefs.c_str());
        return true;
    }
    // Only a restore this driver can read takes the place of the live file;
    // anything else would bring it up on its defaults.
    std::string error;
    const auto text = S_ISREG(st.st_mode) ? plat::ReadRegularFile(restore, kMaxRestoreBytes, &error) : std::nullopt;
    if (!text || !CPrefsManager::ReadPrefsText(*text)) {
        const std::string aside = SetAsideUnreadable(restore);
        const bool setAside = !aside.empty();
        plat::Syslog(plat::LogLevel::Error,
                     "The restored touch preferences " + restore + " cannot be read; " +
                         (setAside ? "they were set aside as " + aside : std::string("they were left where they are")) +
                         " and the current preferences kept.");
        return false;
    }
    return ReplaceWithRestore(restore, prefs);
}

bool ApplyOEMPrefsLocation(CPrefsManager& manager_IO)
{
    std::string location = OEMPrefsLocation();
    if (location.empty()) {
        return false;
    }
    if (FullOEMPrefsLocation(location).empty()) {
        const std::string current = manager_IO.GetPrefsLocation();
        plat::Syslog(plat::LogLevel::Error,
                     "The OEM defaults name the touch preferences " + location +
                         " without a full path; that name is not used" +
                         (current.empty() ? std::string(".")
                                          : ", and the touch preferences are kept in " + current + "."));
        return false;
    }
    manager_IO.SetPrefsLocation(std::move(location));
    return true;
}

} // namespace PrefsLocations
