#include "Platform/Folders.h"

#include "Platform/Files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string LibraryRoot(Domain domain)
{
    if (domain == Domain::User) {
        std::string root = Env("ORVEL_USER_LIBRARY");
        if (!root.empty()) {
            return StripTrailingSlashes(root);
        }
        std::string config = Env("XDG_CONFIG_HOME");
        if (config.empty()) {
            const std::string home = Env("HOME");
            if (home.empty()) {
                return {};
            }
            config = StripTrailingSlashes(home) + "/.config";
        }
        return StripTrailingSlashes(config) + "/orvel/Library";
    }
    std::string root = Env("ORVEL_LOCAL_LIBRARY");
    return root.empty() ? std::string("/var/lib/orvel/Library") : StripTrailingSlashes(root);
}

std::string Parent(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

std::string LibraryPath(Domain domain)
{
    return LibraryRoot(domain);
}

std::string FolderPath(Domain domain, FolderKind kind, bool create)
{
    const std::string root = LibraryRoot(domain);
    if (root.empty()) {
        return {};
    }
    std::string path;
    switch (kind) {
    case FolderKind::Library: path = root; break;
    case FolderKind::Applications: path = Parent(root) + "/Applications"; break;
    case FolderKind::ApplicationSupport: path = root + "/Application Support"; break;
    case FolderKind::PreferencePanes: path = root + "/PreferencePanes"; break;
    }
    if (create) {
        if (!CreateDirectory(path, true, 0755)) {
            return {};
        }
    } else if (!IsDirectory(path)) {
        return {};
    }
    return path;
}

bool EnsurePrivateFolder(const std::string& path, bool privateParent)
{
    if (path.empty()) {
        return false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            return false;
        }
        const std::string parent = Parent(path);
        // A private parent cleaned away since the caller looked at it is made
        // again as it was: made as an ordinary parent, it would be open to
        // others, and refused from then on.
        if (parent != path && !(privateParent ? EnsurePrivateFolder(parent)
                                              : IsDirectory(parent) || CreateDirectory(parent, true, 0755))) {
            return false;
        }
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (::lstat(path.c_str(), &st) != 0) {
            return false;
        }
    }
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::string RuntimeFolderPath()
{
    std::string path = Env("ORVEL_RUNTIME_DIR");
    if (path.empty()) {
        const std::string xdg = Env("XDG_RUNTIME_DIR");
        path = xdg.empty() ? "/tmp/orvel-" + std::to_string(::geteuid())
                           : StripTrailingSlashes(xdg) + "/orvel";
    }
    return StripTrailingSlashes(path);
}

std::string RuntimeFolder()
{
    const std::string path = RuntimeFolderPath();
    return EnsurePrivateFolder(path) ? path : std::string();
}

std::string RuntimeFolderProblem()
{
    const std::string path = RuntimeFolderPath();
    if (EnsurePrivateFolder(path)) {
        return {};
    }
    const std::string what = "the runtime folder " + path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // The cause is at the nearest folder that is there: a missing parent
        // would only say "No such file or directory" of the folder itself.
        std::string base = Parent(path);
        while (base != Parent(base) && ::lstat(base.c_str(), &st) != 0) {
            base = Parent(base);
        }
        int error = ENOTDIR;
        if (::stat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            // Asked again, of the first folder missing, only to learn why.
            const size_t from = base == "/" ? 1 : path.rfind(base + "/", 0) == 0 ? base.size() + 1 : 0;
            const size_t end = path.find('/', from);
            const std::string first = path.substr(0, end);
            error = ::mkdir(first.c_str(), 0700) == 0 ? 0 : errno;
            if (error == 0) {
                ::rmdir(first.c_str());
                error = EACCES;
            }
        }
        return what + " cannot be made in " + base + ": " + std::strerror(error);
    }
    if (!S_ISDIR(st.st_mode)) {
        return what + " is not a folder";
    }
    if (st.st_uid != ::geteuid()) {
        return what + " belongs to another user";
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return what + " is open to others (mode " + mode + "); it must be private (mode 0700)";
}

std::string RuntimeSubfolder(const std::string& name)
{
    const std::string root = RuntimeFolder();
    if (root.empty() || name.empty() || name.find('/') != std::string::npos) {
        return {};
    }
    const std::string path = root + "/" + name;
    return EnsurePrivateFolder(path, true) ? path : std::string();
}

} // namespace plat
