#include "Common/Foundation/FileUtils.h"

#include "Common/Foundation/OrvAssert.h"
#include "Platform/Diagnostics.h"
#include "Platform/Files.h"

#include <cerrno>
#include <cstring>

namespace FileUtils {

namespace {

std::string Printable(const PlatformString& path)
{
    return path ? *path : std::string("(null)");
}

// The system's words for an error; something even when it left none.
std::string Reason(int error)
{
    return error != 0 ? std::strerror(error) : std::string("the system gave no reason");
}

} // namespace

bool FileExistsAtPath(const PlatformString& path)
{
    return path && plat::PathExists(*path);
}

bool DeleteFileAtPath(const PlatformString& path)
{
    if (!path) {
        // No path at all is the caller's mistake.
        plat::Syslog(plat::LogLevel::Error, "Bad file path " + Printable(path) + ".");
        ORV_ASSERT_TEXT(path.has_value(), "success");
        return false;
    }
    if (!plat::RemovePath(*path)) {
        // The file system said no (a locked folder, a full disk): said with
        // its reason, and no mistake of the program's.
        plat::Syslog(plat::LogLevel::Error, "Failed to remove file " + *path + ": " + Reason(errno) + ".");
        return false;
    }
    return true;
}

bool RenameFileAtPath(const PlatformString& from, const PlatformString& to, bool deleteDestination)
{
    if (!from || !to) {
        ORV_ASSERT_TEXT(from && to, "success");
        return false;
    }
    if (*from == *to) {
        return true;
    }
    int error = 0;
    if (!deleteDestination && plat::PathExists(*to)) {
        error = EEXIST;
    } else if (plat::IsFolderItself(*to) && !plat::IsFolderItself(*from)) {
        // A folder in the way is someone's, with whatever is in it.
        error = EISDIR;
    } else if (!plat::MovePath(*from, *to, deleteDestination)) {
        error = errno;
    } else {
        return true;
    }
    plat::Syslog(plat::LogLevel::Error, "Failed to move file " + *from + " to " + *to + ": " + Reason(error) + ".");
    errno = error;
    return false;
}

uint64_t SizeOfFileAtPath(const PlatformString& path)
{
    if (!path) {
        return 0;
    }
    return plat::FileSize(*path).value_or(0);
}

} // namespace FileUtils
