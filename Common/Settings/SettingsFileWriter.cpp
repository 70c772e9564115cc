#include "Common/Settings/SettingsFileWriter.h"

#include "Platform/Files.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace SettingsFileWriter {

bool ReplaceFileContents(const std::string& path, std::string_view text)
{
    namespace fs = std::filesystem;
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    std::error_code error;
    fs::path target(path);
    // Follow links (a dangling one too) to the file they name, so that the
    // link stays; give up on a loop.
    for (int hops = 0; fs::is_symlink(target, error); ++hops) {
        const fs::path next = fs::read_symlink(target, error);
        if (error || hops == 40) {
            errno = error ? error.value() : ELOOP;
            return false;
        }
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return plat::WriteFileAtomically(target.string(), text);
}

} // namespace SettingsFileWriter
