#include "Platform/Files.h"

#include "Platform/UniqueFd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <random>
#include <vector>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace fs = std::filesystem;

namespace {

std::string ParentOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The tags of the temporaries a writer leaves beside its target: a file's
// new contents, and the folder a whole package is built in.
constexpr const char* kFileTempTag = "new";
constexpr const char* kFolderTempTag = "build";
// The tag of what a replacing move sets aside while the new one lands.
constexpr const char* kSetAsideTag = "old";

// Tries for a free temporary name: random names all taken means something
// is badly wrong with the folder, not bad luck.
constexpr int kTempNameAttempts = 16;

std::string BaseNameOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The stem of the temporaries beside `path`: ".<name>" in its folder.
std::string TempStem(const std::string& path)
{
    return ParentOf(path) + "/." + BaseNameOf(path);
}

// A name that nothing in `folder` uses yet (at the time of asking; callers
// create it exclusively or rename with no-replace): the stem (relative to
// the folder, or a path with AT_FDCWD) and ".<tag>-<pid>-<count>-<8 hex
// digits>". None, with errno saying why, when the folder cannot be looked
// into (not searchable, not a folder) or no free name turns up.
std::optional<std::string> FreeTempName(int folder, const std::string& stem, const char* tag)
{
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 rng{std::random_device{}()};
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%s-%d-%u-%08x", tag, static_cast<int>(::getpid()),
                      counter.fetch_add(1), static_cast<unsigned>(rng()));
        std::string candidate = stem + suffix;
        struct stat st {};
        if (::fstatat(folder, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            continue;
        }
        if (errno == ENOENT) {
            return candidate;
        }
        return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

// A name in the same folder as `path` that nothing uses yet:
// ".<name>.<tag>-<pid>-<count>-<8 hex digits>".
std::optional<std::string> SiblingTempName(const std::string& path, const char* tag)
{
    return FreeTempName(AT_FDCWD, TempStem(path), tag);
}

bool RenameNoReplaceAt(int fromFolder, const std::string& from, int toFolder, const std::string& to)
{
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // The file system cannot refuse a replace by itself (a dangling link
    // is something in the way too).
    struct stat st {};
    if (::fstatat(toFolder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0;
}

bool RenameNoReplace(const std::string& from, const std::string& to)
{
    return RenameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to);
}

// One name in a folder: no "/", not "." or "..".
bool IsOneNameInFolder(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    return true;
}

// Empties the folder held open and removes it under its name in `parent`,
// looking every entry up in its own folder: a link on the way is removed,
// never followed. False, with errno saying why, when anything stays.
bool RemoveTreeAt(int parent, const std::string& name);

bool ClearFolder(int folder)
{
    UniqueFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* dir = listing ? ::fdopendir(listing.Get()) : nullptr;
    if (!dir) {
        return false;
    }
    listing.Release();
    // The names first: removing while reading may skip some.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(dir);
    bool cleared = true;
    for (const std::string& name : names) {
        cleared = RemoveTreeAt(folder, name) && cleared;
    }
    return cleared;
}

bool RemoveTreeAt(int parent, const std::string& name)
{
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISDIR(st.st_mode)) {
        return ::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;
    }
    const UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder || !ClearFolder(folder.Get())) {
        return false;
    }
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// An exclusive lock on the open file, taken without waiting; false with
// errno saying why.
bool TryLock(int fd)
{
    int locked = -1;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    return locked == 0;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder or regular file `named` found at the name, opened without
// following a link and locked as a writer locks its temporaries; none when
// it is of another kind, is no longer what was found, or another holds the
// lock (errno EWOULDBLOCK).
UniqueFd OpenLocked(int folderFd, const char* name, const struct stat& named)
{
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    UniqueFd fd;
    if (S_ISDIR(named.st_mode)) {
        fd = UniqueFd(::openat(folderFd, name, O_RDONLY | O_DIRECTORY | kFlags));
    } else if (S_ISREG(named.st_mode)) {
        // Some file systems lock exclusively only what is open for writing.
        fd = UniqueFd(::openat(folderFd, name, O_RDWR | kFlags));
        if (!fd && errno == EACCES) {
            fd = UniqueFd(::openat(folderFd, name, O_RDONLY | kFlags));
        }
    } else {
        errno = EINVAL;
        return fd;
    }
    struct stat opened {};
    if (!fd || ::fstat(fd.Get(), &opened) != 0 || !SameFile(opened, named) || !TryLock(fd.Get())) {
        fd.Reset();
    }
    return fd;
}

std::mutex gMoveGapObserverLock;
MoveGapObserver gMoveGapObserver;

void TellMoveGap(const std::string& to)
{
    std::lock_guard<std::mutex> hold(gMoveGapObserverLock);
    if (gMoveGapObserver) {
        gMoveGapObserver(to);
    }
}

// Puts `from` at `to` when something of another kind is in the way there:
// it is set aside beside `to` first and put back when the move fails.
bool SetAsideAndMove(int fromFolder, const std::string& from, int toFolder, const std::string& to)
{
    const std::optional<std::string> aside = FreeTempName(toFolder, TempStem(to), kSetAsideTag);
    // Locked until it is removed or put back: a cleanup tells by the lock
    // that the move is at work (see RemoveStaleWriteFiles). One whose lock
    // another holds is moved all the same, unlocked.
    struct stat named {};
    const UniqueFd held = aside && ::fstatat(toFolder, to.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
                              ? OpenLocked(toFolder, to.c_str(), named)
                              : UniqueFd();
    if (!aside || !RenameNoReplaceAt(toFolder, to, toFolder, *aside)) {
        return false;
    }
    TellMoveGap(to);
    if (::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) != 0) {
        const int error = errno;
        ::renameat(toFolder, aside->c_str(), toFolder, to.c_str());
        errno = error;
        return false;
    }
    RemoveTreeAt(toFolder, *aside);
    return true;
}

// What a rename that cannot replace its destination says: something of
// another kind (or a folder that is not empty) is in the way.
bool SomethingInTheWay(int error)
{
    return error == EISDIR || error == ENOTDIR || error == ENOTEMPTY || error == EEXIST;
}

bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;   // a write that takes nothing would take nothing again
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Copies `from` beside `to` and puts the copy in place with one rename, so
// the destination never holds half a copy.
bool PlaceCopy(const std::string& from, const std::string& to, bool replace)
{
    const std::optional<std::string> temp = SiblingTempName(to, "copy");
    if (!temp) {
        return false;
    }
    std::error_code ec;
    fs::copy(from, *temp, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    bool placed = !ec;
    if (placed) {
        placed = replace ? (::rename(temp->c_str(), to.c_str()) == 0 || MovePath(*temp, to, true))
                         : RenameNoReplace(*temp, to);
    }
    const int error = ec ? ec.value() : errno;
    if (!placed) {
        RemovePath(*temp);
        errno = error;
    }
    return placed;
}

// A move to another file system: a copy, then the original goes.
bool MoveAcross(const std::string& from, const std::string& to, bool replace)
{
    if (!PlaceCopy(from, to, replace)) {
        return false;
    }
    RemovePath(from);
    return true;
}

} // namespace

bool PathExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFolderItself(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path with its folder resolved (links, "." and ".." gone) and its own
// name kept; none, with errno saying why, when the folder cannot be found
// or the name is no name ("", "." or "..").
std::optional<std::string> InItsRealFolder(const std::string& path)
{
    const std::string stripped = StripTrailingSlashes(path);
    const std::string name = BaseNameOf(stripped);
    if (name.empty() || name == "." || name == ".." || name == "/") {
        errno = EINVAL;
        return std::nullopt;
    }
    char real[PATH_MAX];
    if (::realpath(ParentOf(stripped).c_str(), real) == nullptr) {
        return std::nullopt;
    }
    const std::string folder = real;
    return (folder == "/" ? folder : folder + "/") + name;
}

std::string StripTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

bool RemovePath(const std::string& path)
{
    if (path.empty()) {
        return false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT;
    }
    std::error_code ec;
    fs::remove_all(path, ec);
    return !ec && ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

bool MovePath(const std::string& from, const std::string& to, bool replace)
{
    if (from.empty() || to.empty()) {
        return false;
    }
    struct stat src {};
    if (::lstat(from.c_str(), &src) != 0) {
        return false;
    }
    if (!replace) {
        if (RenameNoReplace(from, to)) {
            return true;
        }
        return errno == EXDEV && MoveAcross(from, to, false);
    }

    if (::rename(from.c_str(), to.c_str()) == 0) {
        return true;
    }
    const int err = errno;
    if (err == EXDEV) {
        return MoveAcross(from, to, true);
    }
    if (!SomethingInTheWay(err)) {
        return false;
    }
    // Both folders are found first: a path through the destination itself
    // ("pkg/../pkg") leads nowhere once the destination is set aside, and
    // neither would the way back.
    const std::optional<std::string> target = InItsRealFolder(to);
    const std::optional<std::string> source = target ? InItsRealFolder(from) : std::nullopt;
    return source && SetAsideAndMove(AT_FDCWD, *source, AT_FDCWD, *target);
}

bool CopyPath(const std::string& from, const std::string& to)
{
    if (from.empty() || to.empty() || !PathExists(from)) {
        return false;
    }
    return PlaceCopy(from, to, false);
}

std::optional<uint64_t> FileSize(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(st.st_size);
}

std::optional<FileIdentity> IdentityAt(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileIdentity{st.st_dev, st.st_ino};
}

bool StillNames(const std::string& path, const FileIdentity& identity)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && st.st_dev == identity.dev && st.st_ino == identity.ino;
}

bool CreateDirectory(const std::string& path, bool intermediates, mode_t mode)
{
    if (path.empty()) {
        return false;
    }
    if (IsDirectory(path)) {
        return true;
    }
    if (intermediates) {
        const std::string parent = ParentOf(path);
        if (parent != path && !IsDirectory(parent) && !CreateDirectory(parent, true, mode)) {
            return false;
        }
    }
    if (::mkdir(path.c_str(), mode) != 0) {
        const int error = errno;
        if (error == EEXIST && IsDirectory(path)) {
            return true;
        }
        errno = error;   // why it could not be made, not what a look after found
        return false;
    }
    // mkdir applies the umask; the mode asked for is the mode wanted.
    return ::chmod(path.c_str(), mode) == 0;
}

namespace {

std::mutex gWriteObserverLock;
FileWriteObserver gWriteObserver;

void TellWrite(const std::string& path, FileWrite kind)
{
    std::lock_guard<std::mutex> hold(gWriteObserverLock);
    if (gWriteObserver) {
        gWriteObserver(path, kind);
    }
}

} // namespace

FileWriteObserver SetFileWriteObserver(FileWriteObserver observer)
{
    std::lock_guard<std::mutex> hold(gWriteObserverLock);
    std::swap(gWriteObserver, observer);
    return observer;
}

MoveGapObserver SetMoveGapObserver(MoveGapObserver observer)
{
    std::lock_guard<std::mutex> hold(gMoveGapObserverLock);
    std::swap(gMoveGapObserver, observer);
    return observer;
}

bool CreateFile(const std::string& path, std::string_view contents, mode_t mode)
{
    if (contents.empty() && !path.empty()) {
        // An empty file where there was none holds nothing to lose: made in
        // place, without a copy to flush and rename.
        UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file) {
            const bool ok = ::fchmod(file.Get(), mode) == 0;
            if (file.Reset() && ok) {
                TellWrite(path, FileWrite::CreatedEmpty);
                return true;
            }
            ::unlink(path.c_str());
            return false;
        }
        // Something is there already (or in the way): replaced as below.
    }
    if (!WriteFileAtomically(path, contents, mode)) {
        return false;
    }
    return ::chmod(path.c_str(), mode) == 0;
}

namespace {

// The decimal the saver writes with %d or %u: digits only, no sign, blank
// or leading zero, and a value that fits.
bool IsDecimalUpTo(std::string_view text, uint64_t max, bool zeroAllowed)
{
    if (text.empty() || text.size() > 10 || (text[0] == '0' && text.size() > 1)) {
        return false;
    }
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value <= max && (zeroAllowed || value != 0);
}

// "<pid>-<count>-<8 hex digits>" exactly as SiblingTempName writes it.
bool IsTempSuffix(std::string_view rest)
{
    const auto first = rest.find('-');
    if (first == std::string_view::npos) {
        return false;
    }
    const auto second = rest.find('-', first + 1);
    if (second == std::string_view::npos) {
        return false;
    }
    const std::string_view hex = rest.substr(second + 1);
    return IsDecimalUpTo(rest.substr(0, first), INT_MAX, false) &&
           IsDecimalUpTo(rest.substr(first + 1, second - first - 1), UINT_MAX, true) && hex.size() == 8 &&
           hex.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// What a writer's lock may show abandoned: only this user's folders and
// regular files with no other name.
enum class EAbandoned { File, Folder, Either };

// The file or folder at the name, locked, when it is of the kind asked,
// nobody holds its lock and the name still names it; none otherwise.
UniqueFd LockAbandoned(int folderFd, const char* name, EAbandoned kind, struct stat& named_O)
{
    const bool fileTaken = kind != EAbandoned::Folder;
    const bool folderTaken = kind != EAbandoned::File;
    if (::fstatat(folderFd, name, &named_O, AT_SYMLINK_NOFOLLOW) != 0 || named_O.st_uid != ::geteuid() ||
        !((folderTaken && S_ISDIR(named_O.st_mode)) ||
          (fileTaken && S_ISREG(named_O.st_mode) && named_O.st_nlink == 1))) {
        return UniqueFd();
    }
    UniqueFd fd = OpenLocked(folderFd, name, named_O);
    struct stat now {};
    if (fd && (::fstatat(folderFd, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(now, named_O))) {
        fd.Reset();
    }
    return fd;
}

// Removes the file or folder (with what it holds) at the name, which `fd`
// holds open.
bool RemoveHeld(int folderFd, const char* name, int fd, bool isFolder)
{
    if (!isFolder) {
        return ::unlinkat(folderFd, name, 0) == 0;
    }
    return ClearFolder(fd) && ::unlinkat(folderFd, name, AT_REMOVEDIR) == 0;
}

// A saver holds an exclusive lock on its temporary file (or the folder a
// whole package is built in) from making it until it has its final name; a
// lock that can be taken means nobody is writing it, in whatever process,
// container or machine. The name is removed only while it still names the
// locked file or folder.
bool RemoveIfAbandoned(int folderFd, const char* name, bool isFolder)
{
    struct stat named {};
    const UniqueFd fd = LockAbandoned(folderFd, name, isFolder ? EAbandoned::Folder : EAbandoned::File, named);
    return fd && RemoveHeld(folderFd, name, fd.Get(), isFolder);
}

// What a replacing move set aside and did not get to remove or put back, its
// process gone (the lock it held is free): when something has taken the
// name since (the new one landed), the set-aside is stale, maybe half
// removed, and goes; when nothing has, it is the only copy and takes its
// name back. A set-aside still locked belongs to a move at work.
bool SettleAbandonedSetAside(int folderFd, const char* aside, const std::string& name)
{
    struct stat named {};
    const UniqueFd fd = LockAbandoned(folderFd, aside, EAbandoned::Either, named);
    if (!fd) {
        return false;
    }
    if (RenameNoReplaceAt(folderFd, aside, folderFd, name)) {
        return true;
    }
    if (errno != EEXIST && errno != ENOTEMPTY) {
        return false;
    }
    return RemoveHeld(folderFd, aside, fd.Get(), S_ISDIR(named.st_mode));
}

// A name exactly as SiblingTempName makes it for `stem` (".<name>") and
// the tag.
bool IsTempName(std::string_view name, const std::string& stem, const char* tag)
{
    const std::string prefix = stem + "." + tag + "-";
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           IsTempSuffix(name.substr(prefix.size()));
}

} // namespace

size_t RemoveStaleWriteFilesAt(int folder, const std::string& name)
{
    if (!IsOneNameInFolder(name)) {
        return 0;
    }
    const std::string stem = "." + name;
    UniqueFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* dir = listing ? ::fdopendir(listing.Get()) : nullptr;
    if (!dir) {
        return 0;
    }
    listing.Release();
    size_t removed = 0;
    std::vector<std::string> asides;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view entryName = entry->d_name;
        const bool file = IsTempName(entryName, stem, kFileTempTag);
        const bool built = !file && IsTempName(entryName, stem, kFolderTempTag);
        if ((file || built) && RemoveIfAbandoned(::dirfd(dir), entry->d_name, built)) {
            ++removed;
        } else if (!file && !built && IsTempName(entryName, stem, kSetAsideTag)) {
            asides.emplace_back(entryName);
        }
    }
    // Once the listing is read: one put back is a name of the folder.
    for (const std::string& aside : asides) {
        if (SettleAbandonedSetAside(::dirfd(dir), aside.c_str(), name)) {
            ++removed;
        }
    }
    ::closedir(dir);
    return removed;
}

size_t RemoveStaleWriteFiles(const std::string& path)
{
    const UniqueFd folder(::open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string name = BaseNameOf(path);
    return folder && IsOneNameInFolder(name) ? RemoveStaleWriteFilesAt(folder.Get(), name) : 0;
}

namespace {

// The saver's temporary file for the stem in `folder` (see FreeTempName),
// made exclusively and locked (see RemoveIfAbandoned); none, with errno
// saying why, when none can be made.
UniqueFd MakeLockedTemp(int folder, const std::string& stem, std::string& temp_O)
{
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        const std::optional<std::string> temp = FreeTempName(folder, stem, kFileTempTag);
        if (!temp) {
            return UniqueFd();
        }
        UniqueFd file(::openat(folder, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file) {
            if (errno == EEXIST) {
                continue;
            }
            return file;
        }
        const bool locked = TryLock(file.Get());
        // Held by a cleanup that is about to remove it: another name. A
        // file system without locks leaves the file unlocked, and a
        // cleanup there can never take it.
        struct stat st {};
        if ((!locked && errno == EWOULDBLOCK) || ::fstat(file.Get(), &st) != 0 || st.st_nlink == 0) {
            file.Reset();
            continue;
        }
        temp_O = *temp;
        return file;
    }
    errno = EEXIST;
    return UniqueFd();
}

// MakeLockedBuildFolder for the stem in `folder`: the new folder's name
// relative to it.
std::optional<std::string> MakeLockedBuildFolderIn(int folder, const std::string& stem, mode_t mode,
                                                   UniqueFd& lock_O)
{
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        const std::optional<std::string> temp = FreeTempName(folder, stem, kFolderTempTag);
        if (!temp) {
            return std::nullopt;
        }
        if (::mkdirat(folder, temp->c_str(), 0700) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            return std::nullopt;
        }
        // A cleanup may take the folder before it is locked: another name.
        UniqueFd built(::openat(folder, temp->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!built) {
            if (errno == ENOENT) {
                continue;
            }
            const int error = errno;
            ::unlinkat(folder, temp->c_str(), AT_REMOVEDIR);
            errno = error;
            return std::nullopt;
        }
        const bool locked = TryLock(built.Get());
        struct stat st {};
        if ((!locked && errno == EWOULDBLOCK) || ::fstat(built.Get(), &st) != 0 || st.st_nlink == 0) {
            continue;
        }
        // mkdir applies the umask; the mode asked for is the mode wanted.
        if (::fchmod(built.Get(), mode) != 0) {
            const int error = errno;
            ::unlinkat(folder, temp->c_str(), AT_REMOVEDIR);
            errno = error;
            return std::nullopt;
        }
        lock_O = std::move(built);
        return temp;
    }
    errno = EEXIST;
    return std::nullopt;
}

// The atomic write of `target` in `folder` (relative to it, or a path with
// AT_FDCWD), its temporary made from `stem`. `oldThroughLink`: a link at
// the target lends the file it leads to its mode and owner, else only a
// regular file there does.
bool WriteReplacing(int folder, const std::string& target, const std::string& stem, std::string_view contents,
                    mode_t newMode, bool oldThroughLink)
{
    struct stat old {};
    if (::fstatat(folder, target.c_str(), &old, 0) == 0 && S_ISDIR(old.st_mode)) {
        errno = EISDIR;
        return false;
    }
    const bool hadOld = ::fstatat(folder, target.c_str(), &old, oldThroughLink ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
                        (oldThroughLink || S_ISREG(old.st_mode));
    std::string temp;
    UniqueFd file = MakeLockedTemp(folder, stem, temp);
    if (!file) {
        return false;
    }
    const int fd = file.Get();
    bool ok = WriteAll(fd, contents);
    if (ok && hadOld) {
        // Owner first: changing it may clear set-id bits that fchmod restores.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Only the owner may give a file away; keep our own ids then.
        }
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    } else if (ok) {
        ok = ::fchmod(fd, newMode) == 0;
    }
    ok = ok && ::fsync(fd) == 0;
    // Renamed while still locked, so that no cleanup takes it on the way.
    if (ok && ::renameat(folder, temp.c_str(), folder, target.c_str()) == 0) {
        return true;
    }
    const int error = errno;
    ::unlinkat(folder, temp.c_str(), 0);
    errno = error;
    return false;
}

// Reads the regular file open at `fd`, at most maxSize bytes, named
// `shownAs` in *error_O.
std::optional<std::string> ReadOpenedRegularFile(const UniqueFd& fd, size_t maxSize, std::string* error_O,
                                                 const std::string& shownAs)
{
    const auto fail = [&](const std::string& why) -> std::optional<std::string> {
        if (error_O != nullptr) {
            *error_O = why;
        }
        return std::nullopt;
    };
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return fail(shownAs + " is not a regular file");
    }
    if (static_cast<uint64_t>(st.st_size) > maxSize) {
        return fail(shownAs + " is larger than " + std::to_string(maxSize) + " bytes");
    }
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return fail("cannot read " + shownAs + " (" + std::strerror(errno) + ")");
        }
        if (n == 0) {
            return data;
        }
        // The file may grow while it is read.
        if (data.size() + static_cast<size_t>(n) > maxSize) {
            return fail(shownAs + " is larger than " + std::to_string(maxSize) + " bytes");
        }
        data.append(buf, static_cast<size_t>(n));
    }
}

// Non-blocking, so that opening a pipe never waits for a writer.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

} // namespace

std::optional<std::string> MakeLockedBuildFolder(const std::string& path, mode_t mode, UniqueFd& lock_O)
{
    return MakeLockedBuildFolderIn(AT_FDCWD, TempStem(path), mode, lock_O);
}

std::optional<std::string> MakeLockedBuildFolderAt(int folder, const std::string& name, mode_t mode,
                                                   UniqueFd& lock_O)
{
    if (!IsOneNameInFolder(name)) {
        return std::nullopt;
    }
    return MakeLockedBuildFolderIn(folder, "." + name, mode, lock_O);
}

bool WriteFileAtomically(const std::string& path, std::string_view contents, mode_t newMode)
{
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    if (!WriteReplacing(AT_FDCWD, path, TempStem(path), contents, newMode, true)) {
        return false;
    }
    TellWrite(path, FileWrite::Replaced);
    return true;
}

bool WriteFileAtomicallyAt(int folder, const std::string& name, std::string_view contents, mode_t newMode)
{
    return IsOneNameInFolder(name) && WriteReplacing(folder, name, "." + name, contents, newMode, false);
}

std::optional<std::string> ReadFile(const std::string& path)
{
    if (path.empty()) {
        return std::nullopt;
    }
    std::FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f) {
        return std::nullopt;
    }
    std::string data;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        data.append(buf, n);
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        return std::nullopt;
    }
    return data;
}

std::optional<std::string> ReadRegularFile(const std::string& path, size_t maxSize, std::string* error_O)
{
    if (path.empty()) {
        if (error_O != nullptr) {
            *error_O = "no file named";
        }
        return std::nullopt;
    }
    const UniqueFd fd(::open(path.c_str(), kReadFlags));
    if (!fd) {
        if (error_O != nullptr) {
            *error_O = "cannot open " + path + " (" + std::strerror(errno) + ")";
        }
        return std::nullopt;
    }
    return ReadOpenedRegularFile(fd, maxSize, error_O, path);
}

std::optional<std::string> ReadRegularFileAt(int folder, const std::string& name, size_t maxSize,
                                             std::string* error_O, const std::string& shownAs)
{
    const UniqueFd fd(IsOneNameInFolder(name) ? ::openat(folder, name.c_str(), kReadFlags | O_NOFOLLOW) : -1);
    if (!fd) {
        if (error_O != nullptr) {
            *error_O = errno == ELOOP ? shownAs + " is a symbolic link, not a file"
                                      : "cannot open " + shownAs + " (" + std::strerror(errno) + ")";
        }
        return std::nullopt;
    }
    return ReadOpenedRegularFile(fd, maxSize, error_O, shownAs);
}

UniqueFd OpenFolder(const std::string& path, bool noLinks)
{
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    if (!noLinks) {
        return UniqueFd(path.empty() ? -1 : ::open(path.c_str(), kFlags));
    }
    if (path.empty() || path.front() != '/') {
        errno = EINVAL;
        return UniqueFd();
    }
    // A name at a time from the root, none of them a link.
    UniqueFd folder(::open("/", kFlags));
    for (size_t start = 1; folder && start < path.size();) {
        const size_t slash = std::min(path.find('/', start), path.size());
        const std::string name = path.substr(start, slash - start);
        start = slash + 1;
        if (name.empty() || name == ".") {
            continue;
        }
        UniqueFd next(::openat(folder.Get(), name.c_str(), kFlags | O_NOFOLLOW));
        if (!next) {
            const int error = errno;
            struct stat st {};
            const bool link = ::fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISLNK(st.st_mode);
            folder.Reset();
            errno = link ? ELOOP : error;
            return folder;
        }
        folder = std::move(next);
    }
    return folder;
}

bool RemoveAt(int folder, const std::string& name)
{
    return IsOneNameInFolder(name) && RemoveTreeAt(folder, name);
}

bool MoveReplacingAt(int folder, const std::string& from, const std::string& to)
{
    if (!IsOneNameInFolder(from) || !IsOneNameInFolder(to)) {
        return false;
    }
    if (::renameat(folder, from.c_str(), folder, to.c_str()) == 0) {
        return true;
    }
    if (!SomethingInTheWay(errno)) {
        return false;
    }
    // Exchanged in one step where the file system can, so that the name is
    // never empty (whoever looks for it meanwhile finds the one or the
    // other, and two moves to it at once both land); what was there then
    // goes from the temporary's name, as a leftover of it would.
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_EXCHANGE) == 0) {
        RemoveTreeAt(folder, from);
        return true;
    }
    return SetAsideAndMove(folder, from, folder, to);
}

std::optional<FileAttributes> GetAttributes(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    FileAttributes a;
    a.mode = st.st_mode & 07777;
    a.owner = st.st_uid;
    a.group = st.st_gid;
    a.size = static_cast<uint64_t>(st.st_size);
    a.isDirectory = S_ISDIR(st.st_mode);
    return a;
}

bool SetAttributes(const std::string& path, uid_t owner, gid_t group, mode_t mode)
{
    if (path.empty()) {
        return false;
    }
    const bool owned = ::chown(path.c_str(), owner, group) == 0;
    const bool moded = ::chmod(path.c_str(), mode) == 0;
    return owned && moded;
}

void OpenClosedStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free number: this one, as those below are open.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened > fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

} // namespace plat
