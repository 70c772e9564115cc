/*
 * Finds, and on request creates, the touch preference files: the global one in a subfolder of the
 * local Preferences folder, and the per-user one in the user's Preferences folder. Each lookup
 * returns none when a folder is missing or cannot be made. The per-user lookup fills a missing
 * file by copying the global path its caller passes. It then gives the file the user's ids through
 * SetFileOwnerAndPermissions.
 */
#include "Common/Settings/PrefsFolder.h"

#include "Common/Foundation/FileUtils.h"
#include "Common/Foundation/OrvStatus.h"
#include "Platform/Diagnostics.h"
#include "Platform/Files.h"

namespace {

constexpr mode_t kFolderMode = 0775;
constexpr uint32_t kFileMode = 0664;
// The domains' own Preferences folders, as the system would have made them.
constexpr mode_t kPreferencesFolderMode = 0755;

// The folder a new file goes into; the system's Preferences folder may not
// have been made yet in a fresh domain.
bool EnsureFolder(const std::string& folder_I)
{
    // Mode 0755 applies only when the folder is missing. With an empty folder name in the global
    // lookup, this is the Preferences folder itself.
    return plat::IsDirectory(folder_I) || plat::CreateDirectory(folder_I, true, kPreferencesFolderMode);
}

} // namespace

PlatformString CPrefsFolder::GetGlobalPrefsFilePath(const std::string& folderName_I, const std::string& fileName_I,
                                                    bool create_I)
{
    std::string folder = MacPaths::GetPreferencesFolderPath();
    if (folder.empty()) {
        return std::nullopt;
    }
    if (!folderName_I.empty()) {
        folder = MacPaths::AppendPathComponent(folder, folderName_I);
        if (!plat::IsDirectory(folder)) {
            // Without create_I, a missing subfolder ends the lookup before any file check.
            if (!create_I || !plat::CreateDirectory(folder, true, kFolderMode)) {
                return std::nullopt;
            }
        }
    }
    const std::string path = MacPaths::AppendPathComponent(folder, fileName_I);
    if (FileUtils::FileExistsAtPath(path)) {
        return path;
    }
    if (!create_I) {
        return std::nullopt;
    }
    // The path is returned only once the file is seen on disk, not merely after CreateFile reports
    // success.
    if (EnsureFolder(folder) && plat::CreateFile(path, "", kFileMode) && FileUtils::FileExistsAtPath(path)) {
        return path;
    }
    return std::nullopt;
}

PlatformString CPrefsFolder::GetLocalUserPrefsFilePath(const std::string& fileName_I,
                                                       const PlatformString& globalPath_I, uint32_t uid_I,
                                                       uint32_t gid_I, bool create_I)
{
    const std::string folder = MacPaths::GetUserPreferencesFolderPath();
    if (folder.empty()) {
        return std::nullopt;
    }
    const std::string path = MacPaths::AppendPathComponent(folder, fileName_I);
    if (FileUtils::FileExistsAtPath(path)) {
        return path;
    }
    // The copy is tried whatever create_I says, so an existing global file always seeds the user's
    // file.
    if (globalPath_I && !globalPath_I->empty() && FileUtils::FileExistsAtPath(globalPath_I) &&
        EnsureFolder(folder) && plat::CopyPath(*globalPath_I, path)) {
        // SetFileOwnerAndPermissions fails only for a missing file, so this rejects only a copy
        // that vanished.
        if (SetFileOwnerAndPermissions(path, uid_I, gid_I, kFileMode) == ORVSTATUS_SUCCESS) {
            return path;
        }
        return std::nullopt;
    }
    if (!create_I) {
        return std::nullopt;
    }
    if (EnsureFolder(folder) && plat::CreateFile(path, "", kFileMode) && FileUtils::FileExistsAtPath(path) &&
        SetFileOwnerAndPermissions(path, uid_I, gid_I, kFileMode) == ORVSTATUS_SUCCESS) {
        return path;
    }
    return std::nullopt;
}

uint16_t CPrefsFolder::SetFileOwnerAndPermissions(const std::string& path_I, uint32_t uid_I, uint32_t gid_I,
                                                  uint32_t mode_I)
{
    if (!FileUtils::FileExistsAtPath(path_I)) {
        return ORVSTATUS_RESOURCE_BAD;
    }
    const auto attributes = plat::GetAttributes(path_I);
    // If the attributes cannot be read, they are set anyway.
    if (attributes && attributes->mode == mode_I && attributes->owner == uid_I && attributes->group == gid_I) {
        return ORVSTATUS_SUCCESS;
    }
    if (!plat::SetAttributes(path_I, static_cast<uid_t>(uid_I), static_cast<gid_t>(gid_I),
                             static_cast<mode_t>(mode_I))) {
        // A failed change is only logged, and the result is still success.
        plat::Syslog(plat::LogLevel::Error, "Unable to set Pref File owner/pernissions.");
    }
    return ORVSTATUS_SUCCESS;
}
