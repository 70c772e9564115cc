#include "Common/Foundation/FileUtils.h"

#include "Common/Foundation/OrvAssert.h"
#include "Platform/Diagnostics.h"
#include "Platform/Files.h"

namespace FileUtils {

namespace {

std::string Printable(const PlatformString& path)
{
    return path ? *path : std::string("(null)");
}

} // namespace

bool FileExistsAtPath(const PlatformString& path)
{
    return path && plat::PathExists(*path);
}

bool DeleteFileAtPath(const PlatformString& path)
{
    bool success = true;
    if (!path) {
        plat::Syslog(plat::LogLevel::Error, "Bad file path " + Printable(path) + ".");
        success = false;
    } else if (!plat::RemovePath(*path)) {
        plat::Syslog(plat::LogLevel::Error, "Failed to remove file " + *path + ".");
        success = false;
    }
    ORV_ASSERT(success);
    return success;
}

bool RenameFileAtPath(const PlatformString& from, const PlatformString& to, bool deleteDestination)
{
    bool success = true;
    if (!from || !to) {
        success = false;
    } else if (*from == *to) {
        return true;
    } else if (!deleteDestination && plat::PathExists(*to)) {
        success = false;
    } else if (!plat::MovePath(*from, *to, deleteDestination)) {
        plat::Syslog(plat::LogLevel::Error, "Failed to move file " + *from + " to " + *to + ".");
        success = false;
    }
    ORV_ASSERT(success);
    return success;
}

uint64_t SizeOfFileAtPath(const PlatformString& path)
{
    if (!path) {
        return 0;
    }
    return plat::FileSize(*path).value_or(0);
}

} // namespace FileUtils
