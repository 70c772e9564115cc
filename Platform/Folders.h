#pragma once

#include <string>

namespace plat {

// Where the system's files live. Each domain has a Library folder:
//   user    $ORVEL_USER_LIBRARY, else $XDG_CONFIG_HOME/orvel/Library,
//           else $HOME/.config/orvel/Library
//   local   $ORVEL_LOCAL_LIBRARY, else /var/lib/orvel/Library
//   system  the same folder as local
// A domain's Applications folder sits beside its Library folder.
enum class Domain { User, Local, System };

enum class FolderKind {
    Library,             // <Library>
    Applications,        // <Library>/../Applications
    ApplicationSupport,  // <Library>/Application Support
    PreferencePanes,     // <Library>/PreferencePanes
};

// The folder's path, or "" when the domain has no root or, with `create`,
// the folder does not exist and cannot be made (mode 0755).
std::string FolderPath(Domain domain, FolderKind kind, bool create);
// Where the domain's Library folder is, unchecked and not made: for
// messages. "" when the domain has no root.
std::string LibraryPath(Domain domain);

// The private per-user folder for sockets: $ORVEL_RUNTIME_DIR, else
// $XDG_RUNTIME_DIR/orvel, else /tmp/orvel-<uid>. Made 0700 when missing;
// "" when it cannot be made, or when it belongs to another user or is open
// to others (nothing is put into a folder somebody else controls).
std::string RuntimeFolder();
// Where the runtime folder is, unchecked and not made: for messages.
std::string RuntimeFolderPath();

// Why RuntimeFolder() gives "": what is wrong with which path, in words
// for the user; "" when the folder is usable.
std::string RuntimeFolderProblem();

// A sub-folder of the runtime folder, with the same checks; "" on failure.
std::string RuntimeSubfolder(const std::string& name);

// Makes `path` (and missing parents, 0755) as a private folder of this user;
// true when it exists afterwards, is owned by this user and gives nothing to
// group or others. With `privateParent` its parent is one too, and made so
// when missing (a runtime folder cleaned away between the caller's look at
// it and this one).
bool EnsurePrivateFolder(const std::string& path, bool privateParent = false);

} // namespace plat
