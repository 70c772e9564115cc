#pragma once

#include "Common/Foundation/MacPaths.h"

#include <cstdint>
#include <string>

// Where the touch preference files live, and how they are made: the global
// file in a folder of the local Preferences folder, the per-user file in the
// user's Preferences folder. The paths are none when a folder or file is
// missing and may not, or cannot, be made.
class CPrefsFolder {
public:
    virtual ~CPrefsFolder() = default;

    // The global file <local Preferences>/<folder>/<file>. With `create` a
    // missing folder is made (0775, with its parents) and a missing file is
    // made empty (0664); owner and group are left alone.
    static PlatformString GetGlobalPrefsFilePath(const std::string& folderName_I, const std::string& fileName_I,
                                                 bool create_I);

    // The per-user file <user Preferences>/<file>. A missing one becomes a
    // copy of the global file when there is one (whatever `create` says),
    // else with `create` an empty file; either way it is given the user's
    // ids and mode 0664. An existing file is left as it is.
    static PlatformString GetLocalUserPrefsFilePath(const std::string& fileName_I, const PlatformString& globalPath_I,
                                                    uint32_t uid_I, uint32_t gid_I, bool create_I);

    // ORVSTATUS_RESOURCE_BAD for a missing file, else ORVSTATUS_SUCCESS: the
    // ids and mode are set unless they already match, and a failure to set
    // them is only logged, since the file works all the same.
    static uint16_t SetFileOwnerAndPermissions(const std::string& path_I, uint32_t uid_I, uint32_t gid_I,
                                               uint32_t mode_I);
};
