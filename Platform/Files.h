#pragma once

#include "Platform/UniqueFd.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace plat {

// Something is at the path (symbolic links are followed).
bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
// A folder itself at the path, not a link to one.
bool IsFolderItself(const std::string& path);

// The path with its folder resolved (links, "." and ".." gone) and its own
// name kept; none, with errno saying why, when the folder cannot be found
// or the name is no name ("", "." or "..").
std::optional<std::string> InItsRealFolder(const std::string& path);

// The path without its trailing slashes, except that "/" stays "/".
std::string StripTrailingSlashes(std::string path);

// Removes a file, a link or a whole folder. True when nothing is at the path
// afterwards (also when nothing was there).
bool RemovePath(const std::string& path);

// Moves `from` to `to`. Without `replace` an existing destination makes it
// fail. With `replace` the destination is replaced in one rename where the
// file system allows it; where it does not (another file system, a folder in
// the way) the destination is set aside and put back if the move fails, so a
// failed move never loses it.
bool MovePath(const std::string& from, const std::string& to, bool replace);

// Copies a file (or a folder with its contents) to a path where nothing is.
bool CopyPath(const std::string& from, const std::string& to);

// Size in bytes of what the path names; none when it cannot be read.
std::optional<uint64_t> FileSize(const std::string& path);

// Which file a name led to: its device and inode. No other file gets the
// pair while this one is open (a lock file held, a socket bound), so finding
// it again under the name means the name still leads to that file.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
};
// What the path itself names (a symbolic link not followed); none when
// nothing is there.
std::optional<FileIdentity> IdentityAt(const std::string& path);
// Whether the path still names the file of `identity`: not removed, not
// replaced, its folder not gone. Allocates nothing.
bool StillNames(const std::string& path, const FileIdentity& identity);

// Makes a folder (and with `intermediates` its missing parents) and gives the
// new folders exactly `mode`, whatever the umask. True when the path is a
// folder afterwards; otherwise errno says why.
bool CreateDirectory(const std::string& path, bool intermediates, mode_t mode);

// Writes `contents` to a new or existing file and gives it exactly `mode`,
// whatever the umask. The file is replaced atomically (see below); an empty
// file where nothing was is simply made.
bool CreateFile(const std::string& path, std::string_view contents, mode_t mode);

// Replaces the file's contents atomically: a temporary file in the same
// folder, locked while it is written, flushed to disk, renamed over the
// target. An existing target keeps its mode and (where this process may set
// it) owner and group; a new file gets `newMode` exactly. On any failure the
// old file is left as it was and errno says why; a folder that cannot be
// searched or written fails at once.
bool WriteFileAtomically(const std::string& path, std::string_view contents, mode_t newMode = 0644);

// A new empty folder beside `path` with exactly `mode`, in which something
// that replaces `path` as a whole is built; locked as WriteFileAtomically's
// temporary files are, by `lock_O`, which the caller closes once the folder
// has its final name or is gone. None, with errno saying why.
std::optional<std::string> MakeLockedBuildFolder(const std::string& path, mode_t mode, UniqueFd& lock_O);

// Removes the temporaries that WriteFileAtomically and MakeLockedBuildFolder
// left beside `path` when their process died mid-write: only names exactly
// of the form they make, of this user's regular files with no other name
// or folders (with what they hold), and only when no writer holds the lock
// (in any process, pid namespace or machine). What a replacing move (see
// MovePath) had set aside when it died is settled the same way: removed
// when something is at `path` again, else put back at `path`, the only copy
// of what was there. The number removed or put back.
size_t RemoveStaleWriteFiles(const std::string& path);

// --- Working from a folder held open ------------------------------------
// A folder checked by its path and then used by it may be another by then:
// whoever can write a folder on the path can put a link in a name's place.
// These calls work from a descriptor of the folder instead: each takes one
// plain name in it (no "/", not "." or ".."; otherwise EINVAL) and follows
// no link at that name, so what they touch stays in the folder held.

// The folder the path names now, held open for the calls below; none, with
// errno saying why. With `noLinks` the path must be a full one with no
// symbolic link anywhere on it (a link on the way fails with ELOOP): the
// folder found is the one the path named when it was resolved.
UniqueFd OpenFolder(const std::string& path, bool noLinks);

// The regular file at the name, at most maxSize bytes, as ReadRegularFile
// reads it; a link there is refused, not followed. `shownAs` names the file
// in *error_O.
std::optional<std::string> ReadRegularFileAt(int folder, const std::string& name, size_t maxSize,
                                             std::string* error_O, const std::string& shownAs);
// WriteFileAtomically in the folder: the temporary beside the name, then
// renamed over it. An existing regular file there keeps its mode (and,
// where this process may set them, owner and group); a link there is
// replaced, never written through, and the new file gets `newMode`.
bool WriteFileAtomicallyAt(int folder, const std::string& name, std::string_view contents, mode_t newMode = 0644);
// MakeLockedBuildFolder beside the name; the new folder's name, which
// `lock_O` holds open (write into the folder through it).
std::optional<std::string> MakeLockedBuildFolderAt(int folder, const std::string& name, mode_t mode,
                                                   UniqueFd& lock_O);
// RemoveStaleWriteFiles beside the name.
size_t RemoveStaleWriteFilesAt(int folder, const std::string& name);
// Removes the file, link or whole folder at the name, following no link on
// the way down. True when nothing is there afterwards.
bool RemoveAt(int folder, const std::string& name);
// Renames `from` to `to` in the folder, replacing what is at `to`: where
// the file system can, the two are exchanged in one step, so that `to` is
// never missing, and what was there is then removed under `from`'s name
// (a temporary of MakeLockedBuildFolderAt's, which a cleanup takes should
// the process die first); elsewhere as MovePath does (set aside and put
// back should the move fail).
bool MoveReplacingAt(int folder, const std::string& from, const std::string& to);

// Who is told of the files written through CreateFile and
// WriteFileAtomically (tests count writes with it): the path, and whether an
// empty file was made or a file's contents replaced. Called on the writing
// thread. Returns the previous observer; an empty one stops telling.
enum class FileWrite { CreatedEmpty, Replaced };
using FileWriteObserver = std::function<void(const std::string& path, FileWrite kind)>;
FileWriteObserver SetFileWriteObserver(FileWriteObserver observer);

// Who is told of the moment a move that sets aside what is in its way
// leaves the name empty (where the file system cannot exchange two names in
// one step): the name, as the move was given it, on the moving thread, so
// that a test can look there then. Returns the previous observer; an empty
// one stops telling.
using MoveGapObserver = std::function<void(const std::string& to)>;
MoveGapObserver SetMoveGapObserver(MoveGapObserver observer);

std::optional<std::string> ReadFile(const std::string& path);
// Reads a file named in outside input as data: only a regular file (links
// followed) of at most maxSize bytes; a pipe, device or folder is refused
// without blocking. None with *error_O saying why.
std::optional<std::string> ReadRegularFile(const std::string& path, size_t maxSize, std::string* error_O);

struct FileAttributes {
    mode_t mode = 0;   // permission bits only
    uid_t owner = 0;
    gid_t group = 0;
    uint64_t size = 0;
    bool isDirectory = false;
};

std::optional<FileAttributes> GetAttributes(const std::string& path);

// Sets owner, group and permission bits together; false when any of them
// could not be set.
bool SetAttributes(const std::string& path, uid_t owner, gid_t group, mode_t mode);

// A program started with standard input, output or error closed would give
// that number to the first file it opens and write into it what it means
// for the terminal (the event log into its lock file). Each one closed is
// opened on /dev/null. Called first thing in main.
void OpenClosedStandardDescriptors();

} // namespace plat
