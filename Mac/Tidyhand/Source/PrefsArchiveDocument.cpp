#include "Mac/Tidyhand/Source/PrefsArchiveDocument.h"

#include "Common/DerazIrovud/TouchModels.h"
#include "Common/Devices/ClassFactory.h"
#include "Common/Devices/SettingTable.h"
#include "Common/Devices/TDManager.h"
#include "Common/Devices/TouchDevice.h"
#include "Common/Foundation/MacPaths.h"
#include "Common/Foundation/OSUtils.h"
#include "Common/Settings/PrefsLocations.h"
#include "Common/Settings/PrefsManager.h"
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsNumber.h"
#include "Mac/Tidyhand/Source/TidyhandStrings.h"
#include "Platform/Alerts.h"
#include "Platform/Bundle.h"
#include "Platform/Diagnostics.h"
#include "Platform/Files.h"
#include "Platform/Folders.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <span>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kVersionKeys[] = {"VersionKeyMajor", "VersionKeyMinor", "VersionKeyVariation",
                                        "VersionKeyRelease", "VersionKeyBuild"};

std::string ParentFolder(const std::string& path)
{
    const std::string parent = MacPaths::DeleteLastPathComponent(path);
    return parent.empty() ? std::string(".") : parent;
}

std::string Join(const std::string& folder, const char* name)
{
    return MacPaths::AppendPathComponent(folder, std::string(name));
}

// Fills each "%s" of a translated text in turn; the texts are data.
std::string FillTexts(const std::string& format, std::initializer_list<std::string> texts)
{
    std::string out;
    auto next = texts.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && next != texts.end()) {
            out += *next++;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

bool IsDeletable(const std::string& path)
{
    const std::string folder = ParentFolder(path);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return false;
    }
    struct stat folderStat {};
    struct stat fileStat {};
    if (::stat(folder.c_str(), &folderStat) != 0 || ::lstat(path.c_str(), &fileStat) != 0) {
        return false;
    }
    // In a sticky folder only the owners (or root) may take a file away.
    const uid_t self = ::geteuid();
    return (folderStat.st_mode & S_ISVTX) == 0 || self == 0 || self == fileStat.st_uid || self == folderStat.st_uid;
}

// The path without what names the same folder at its end: the trailing
// slashes shell completion adds, and "/." ("PKG/." is "PKG"; the package
// is moved into place under its own name, never under ".").
std::string WithoutTrailingSlashes(std::string path)
{
    for (;;) {
        if (path.size() > 1 && path.back() == '/') {
            path.pop_back();
        } else if (path.size() > 2 && path.ends_with("/.")) {
            path.resize(path.size() - 2);
        } else {
            return path;
        }
    }
}

bool IsRelative(const std::string& path)
{
    return !path.empty() && path.front() != '/';
}

// The driver finds an OEM name without a full path from nowhere it could
// rely on, so it keeps its own file and says so; the utility does the same.
std::string OEMNotFollowed(const std::string& oem, const std::string& instead)
{
    return "the OEM defaults name the touch preferences " + oem +
           " without a full path, which the driver does not follow: " + instead;
}

// The system's reason for the last failure, "" when it left none.
std::string LastReason()
{
    return errno != 0 ? std::strerror(errno) : std::string();
}

// Why the user's preferences folder cannot be had.
std::string WhyNoPreferencesFolder()
{
    const std::string library = plat::LibraryPath(plat::Domain::User);
    if (library.empty()) {
        return "where your preferences are cannot be told: HOME is not set";
    }
    return "the preferences folder cannot be made in " + library;
}

// Why a place cannot be used, in the user's words where they say more
// than the system's.
std::string PlaceReason(int error, const std::string& path, bool throughLink)
{
    switch (error) {
    case ENOENT:
        return throughLink ? "the folder the link leads into does not exist" : "the folder it goes in does not exist";
    case ENOTDIR:
        return "the path it goes in is not a folder";
    case ENAMETOOLONG:
        if (path.size() >= PATH_MAX) {
            return PathTooLongText(path);
        }
        break;
    default:
        break;
    }
    return std::strerror(error);
}

// Links followed at a package's name before it counts as a loop.
constexpr int kMaxPackageLinkHops = 40;

// Where a package named `named` goes: its folder resolved and its own name
// kept, a symbolic link at the name followed to where it leads (a backup
// drive's folder, say). Found once, before anything moves: a path through
// the package itself ("pkg/../pkg") must name the same place throughout.
// None when the place cannot be used, with why; `tried_O` is the path that
// failed (where a link led, when one did).
std::optional<std::string> PackagePlace(const std::string& named, std::string& tried_O, std::string& why_O)
{
    std::string path = named;
    bool throughLink = false;
    for (int hops = 0;; ++hops) {
        tried_O = path;
        const auto slash = path.find_last_of('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        struct stat st {};
        const bool found = ::lstat(path.c_str(), &st) == 0;
        const int lookError = found ? 0 : errno;
        if (found && S_ISLNK(st.st_mode)) {
            if (hops >= kMaxPackageLinkHops) {
                why_O = PlaceReason(ELOOP, path, throughLink);
                return std::nullopt;
            }
            std::string target(PATH_MAX, '\0');
            const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
            if (length <= 0) {
                why_O = PlaceReason(length < 0 ? errno : ENOENT, path, throughLink);
                return std::nullopt;
            }
            target.resize(static_cast<size_t>(length));
            path = WithoutTrailingSlashes(target.front() == '/' ? target : folder + "/" + target);
            throughLink = true;
            continue;
        }
        // "." or ".." (or "/") name a folder by where it is: the whole path
        // is resolved.
        const bool whole = name.empty() || name == "." || name == "..";
        char real[PATH_MAX];
        if (::realpath((whole ? path : folder).c_str(), real) == nullptr) {
            why_O = PlaceReason(errno, path, throughLink);
            return std::nullopt;
        }
        std::string place = real;
        if (!whole) {
            place = (place == "/" ? place : place + "/") + name;
        }
        if (place.size() >= PATH_MAX) {
            tried_O = place;
            why_O = PlaceReason(ENAMETOOLONG, place, throughLink);
            return std::nullopt;
        }
        if (!whole && !found && lookError == ENAMETOOLONG && place != path) {
            // Too long as given, not as resolved ("./" over and over): what
            // is there is looked at under the short name. (An over-long
            // name itself stays too long, and is said so below.)
            path = place;
            continue;
        }
        if (!whole && !found && lookError != ENOENT) {
            why_O = PlaceReason(lookError, path, throughLink);
            return std::nullopt;
        }
        return place;
    }
}

// The path with its folder resolved, for telling whether two paths name the
// same file; the path itself when its folder cannot be found.
std::string SamePlaceKey(const std::string& path)
{
    return plat::InItsRealFolder(path).value_or(path);
}

// Why the folder a package goes in could not be held open.
std::string WhyFolderNotHeld(int error, const std::string& folder)
{
    return error == ELOOP ? "a folder on the way to it became a link after the place was checked"
                          : PlaceReason(error, folder, false);
}

// Whether the package folder held is no longer the one its path names: a
// backup to the path has moved a new package in, setting aside the one
// held and emptying it (what was read from it then is no package), or had
// set it aside when it was looked for. Whatever is at the path now is a
// whole package, or nothing.
bool ReplacedWhileRead(int package, const std::string& path)
{
    struct stat now {};
    const bool there = ::stat(path.c_str(), &now) == 0 && S_ISDIR(now.st_mode);
    struct stat held {};
    if (package < 0 || ::fstat(package, &held) != 0) {
        return there;
    }
    return there && (held.st_dev != now.st_dev || held.st_ino != now.st_ino);
}

// How often a restore reads a package that backups keep replacing.
constexpr int kPackageReads = 3;

// What is wrong with the folder a package goes in, when it shows.
std::string FolderProblem(const std::string& place)
{
    return ::access(ParentFolder(place).c_str(), W_OK | X_OK) != 0 ? "the folder it goes in is not writable"
                                                                   : std::string();
}

} // namespace

// Judged by the tables the driver reads them by, as the driver reads the
// file. No device is made here, a model being made with its hardware and
// its system; so a count the model gives itself is judged by its type
// alone: the driver keeps its own in place of another, and nobody loses a
// value set.
std::string FirstSettingOutOfRange(const CSettingsMapPtr& prefs)
{
    InstallTouchModels();
    const std::optional<SettingTable::SRefused> refused = CTDManager::FirstRefused(prefs);
    if (!refused) {
        return std::string();
    }
    return refused->place + " " + refused->shown + ", which does not fit (" + refused->reason + ")";
}

std::string FirstNotReadAsWritten(const CSettingsMapPtr& prefs,
                                  const std::optional<SettingsMigration::SUnusableVersion>& version)
{
    // A version held that the driver cannot use, which it reads the file
    // without; none held is no element it reads otherwise.
    if (version && !version->shown.empty()) {
        return "TouchPrefsVersion " + version->shown + ", which does not fit (" + version->reason + ")";
    }
    return FirstSettingOutOfRange(prefs);
}

SPrefsFileOps SPrefsFileOps::Real()
{
    SPrefsFileOps ops;
    ops.isReadable = [](const std::string& path) { return ::access(path.c_str(), R_OK) == 0; };
    ops.isWritable = [](const std::string& path) { return ::access(path.c_str(), W_OK) == 0; };
    ops.isDeletable = IsDeletable;
    ops.readFile = [](const SFileAt& file, size_t limit, std::string* why_O) {
        return plat::ReadRegularFileAt(file.folder, file.name, limit, why_O, file.path);
    };
    ops.writeFile = [](const SFileAt& file, std::string_view bytes) {
        return plat::WriteFileAtomicallyAt(file.folder, file.name, bytes, 0644);
    };
    ops.remove = [](const SFileAt& file) { return plat::RemoveAt(file.folder, file.name); };
    ops.moveReplacing = plat::MoveReplacingAt;
    ops.makeTempFolderBeside = [](const SFileAt& file, plat::UniqueFd& lock_O) {
        return plat::MakeLockedBuildFolderAt(file.folder, file.name, 0755, lock_O);
    };
    return ops;
}

OPrefsArchiveDocument::OPrefsArchiveDocument(SPrefsFileOps ops) : mOps(std::move(ops)) {}

std::string OPrefsArchiveDocument::displayName() const
{
    if (mFileLocation) {
        return MacPaths::LastPathComponent(*mFileLocation);
    }
    return TidyhandLocalized("Preferences");
}

std::string OPrefsArchiveDocument::userPreferencesFolderPath() const
{
    return MacPaths::GetUserPreferencesFolderPath();
}

std::string OPrefsArchiveDocument::touchPreferencesFilePath() const
{
    const std::string inUse = PrefsLocations::TouchPrefsLocationInUse();
    return IsRelative(inUse) ? PrefsLocations::OwnTouchPrefsLocationInUse() : inUse;
}

std::string OPrefsArchiveDocument::touchFileForRestore() const
{
    const std::string replaced = PrefsLocations::TouchPrefsFileForRestore();
    return IsRelative(replaced) ? PrefsLocations::OwnTouchPrefsFileForRestore() : replaced;
}

std::string OPrefsArchiveDocument::touchRestoreFilePath() const
{
    const std::string replaced = touchFileForRestore();
    return replaced.empty() ? std::string() : Join(ParentFolder(replaced), kTouchRestore);
}

bool OPrefsArchiveDocument::isPackage(int folder, const std::string& name) const
{
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
           ::fstatat(folder, (name + "/" + kVersionFile).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           !S_ISDIR(st.st_mode);
}

bool OPrefsArchiveDocument::isReplaceablePackage(int folder, const std::string& name, std::string* foreign_O) const
{
    if (!isPackage(folder, name)) {
        return false;
    }
    const int package = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = package < 0 ? nullptr : ::fdopendir(package);
    if (!dir) {
        if (package >= 0) {
            ::close(package);
        }
        return false;
    }
    bool replaceable = true;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string entryName = entry->d_name;
        if (entryName == "." || entryName == "..") {
            continue;
        }
        struct stat st {};
        const bool ours = entryName == kTouchPrefs || entryName == kPenPrefs || entryName == kVersionFile;
        if (!ours || ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
            if (foreign_O) {
                *foreign_O = "\"" + entryName + "\"";
            }
            replaceable = false;
            break;
        }
        errno = 0;
    }
    // A listing cut short is no proof that nothing else is there.
    replaceable = replaceable && errno == 0;
    ::closedir(dir);
    return replaceable;
}

// --- Backup -------------------------------------------------------------------

bool OPrefsArchiveDocument::writeToPath(const std::string& given, SDocumentError* error_O)
{
    mOEMNotice.clear();
    const std::string path = WithoutTrailingSlashes(given);
    if (path.empty()) {
        SetDocumentError(error_O, kCocoaErrorDomain, kErrorEmptyPath, path);
        return false;
    }
    std::string tried;
    std::string why;
    const std::optional<std::string> place = PackagePlace(path, tried, why);
    if (!place) {
        SetDocumentError(error_O, kCocoaErrorDomain, kErrorNoPlace, tried, why);
        return false;
    }
    // A package there would stand where a driver reads or takes over its
    // preferences.
    const std::string key = SamePlaceKey(*place);
    const std::string prefs = userPreferencesFolderPath();
    for (const std::string& own : {touchPreferencesFilePath(), touchRestoreFilePath(),
                                   prefs.empty() ? prefs : Join(prefs, kPenPrefs),
                                   prefs.empty() ? prefs : Join(prefs, kPenRestore)}) {
        if (!own.empty() && SamePlaceKey(own) == key) {
            SetDocumentError(error_O, kCocoaErrorDomain, kErrorNoPlace, path,
                             "it is where a driver keeps its preferences");
            return false;
        }
    }
    if (*place == "/") {
        SetDocumentError(error_O, kCocoaErrorDomain, kErrorTargetInTheWay, path);
        return false;
    }
    // From here on the place is worked from its folder, held open: what is
    // at the name and everything written is looked up there alone, so that
    // whoever else may write a folder on the way cannot lead a write
    // elsewhere with a link.
    const std::string folderPath = ParentFolder(*place);
    const std::string name = MacPaths::LastPathComponent(*place);
    const plat::UniqueFd folder = plat::OpenFolder(folderPath, true);
    if (!folder) {
        SetDocumentError(error_O, kCocoaErrorDomain, kErrorNoPlace, path, WhyFolderNotHeld(errno, folderPath));
        return false;
    }
    const SFileAt target{folder.Get(), name, *place};
    // What an earlier backup to this place left when it was killed goes
    // first; the lock each holds while it is written tells which are dead.
    // An earlier package it had set aside and not yet replaced takes its
    // name back, to be judged as any earlier package is.
    plat::RemoveStaleWriteFilesAt(folder.Get(), name);
    // Only an earlier backup may be replaced, and only one that holds
    // nothing but what a backup writes: a note kept in it, or whatever else
    // the user named, stays as it is.
    std::string foreign;
    struct stat st {};
    if (::fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !isReplaceablePackage(folder.Get(), name, &foreign)) {
        SetDocumentError(error_O, kCocoaErrorDomain, kErrorTargetInTheWay, path,
                         foreign.empty() ? std::string() : "it holds " + foreign + ", which a backup does not write");
        return false;
    }
    plat::UniqueFd built;
    errno = 0;
    const auto temp = mOps.makeTempFolderBeside(target, built);
    if (!temp) {
        why = LastReason();
        SetDocumentError(error_O, kCocoaErrorDomain, kErrorWriteFailed, path, FolderProblem(*place), why);
        return false;
    }
    bool written = backupPrefsToFolder(built.Get(), Join(folderPath, temp->c_str()), error_O);
    if (written) {
        errno = 0;
        written = mOps.moveReplacing(folder.Get(), *temp, name);
        if (!written) {
            why = LastReason();
            SetDocumentError(error_O, kCocoaErrorDomain, kErrorWriteFailed, path, FolderProblem(*place), why);
        }
    } else if (error_O && error_O->code == kErrorWriteFailed) {
        // The temporary folder is gone with this failure: the error names
        // the package it was for.
        error_O->filePath = path;
    }
    if (!written) {
        mOps.remove({folder.Get(), *temp, Join(folderPath, temp->c_str())});
        return false;
    }
    mFileLocation = *place;
    if (const std::string oem = PrefsLocations::OEMPrefsLocation(); IsRelative(oem)) {
        mOEMNotice = OEMNotFollowed(oem, "the backup holds the file it reads, " + touchPreferencesFilePath());
    }
    return true;
}

bool OPrefsArchiveDocument::backupPrefsToFolder(int folder, const std::string& path, SDocumentError* error_O)
{
    if (!savePrefsToFolder(folder, path, error_O)) {
        return false;
    }
    errno = 0;
    if (!saveMetaInfoToFolder(folder, path)) {
        const std::string why = LastReason();
        SetDocumentError(error_O, kCocoaErrorDomain, kErrorWriteFailed, Join(path, kVersionFile), {}, why);
        return false;
    }
    return true;
}

bool OPrefsArchiveDocument::savePrefsToFolder(int folder, const std::string& path, SDocumentError* error_O)
{
    const std::string prefs = userPreferencesFolderPath();
    if (prefs.empty()) {
        SetDocumentError(error_O, kCocoaErrorDomain, kErrorUnreadableFile, {}, WhyNoPreferencesFolder());
        return false;
    }
    // The touch file is the one the driver reads for this user (the global
    // one when nobody is at the console), not always the user's own.
    const std::pair<const char*, std::string> entries[] = {{kTouchPrefs, touchPreferencesFilePath()},
                                                           {kPenPrefs, Join(prefs, kPenPrefs)}};
    for (const auto& [name, source] : entries) {
        const bool touch = std::string_view(name) == kTouchPrefs;
        std::optional<std::string> bytes;
        std::string why;
        if (!touch && !plat::PathExists(source)) {
            // The pen-tablet driver keeps no preferences yet: an empty entry.
            bytes = std::string();
        } else if (source.empty() || !plat::PathExists(source)) {
            why = "nothing to back up: no touch preferences are saved yet (the driver runs on its defaults)";
        } else if (bytes = plat::ReadRegularFile(source, kMaxPrefsBytes, nullptr); !bytes) {
            why = "a preferences file is unreadable";
        } else if (touch && bytes->empty()) {
            why = "nothing to back up: no touch preferences are saved yet (the driver runs on its defaults)";
        } else if (touch) {
            // A package the restore would refuse is no backup.
            std::optional<SettingsMigration::SUnusableVersion> version;
            const CSettingsMapPtr read = CPrefsManager::ReadPrefsText(*bytes, &version);
            if (!read) {
                why = "the touch preferences are damaged: not a file the driver can read";
            } else if (const std::string setting = FirstNotReadAsWritten(read, version); !setting.empty()) {
                why = "the touch preferences hold " + setting;
            }
        }
        if (!why.empty()) {
            SetDocumentError(error_O, kCocoaErrorDomain, kErrorUnreadableFile, source.empty() ? prefs : source,
                             why);
            return false;
        }
        errno = 0;
        if (!mOps.writeFile({folder, name, Join(path, name)}, *bytes)) {
            why = LastReason();
            SetDocumentError(error_O, kCocoaErrorDomain, kErrorWriteFailed, Join(path, name), {}, why);
            return false;
        }
    }
    return true;
}

bool OPrefsArchiveDocument::saveMetaInfoToFolder(int folder, const std::string& path)
{
    return mOps.writeFile({folder, kVersionFile, Join(path, kVersionFile)},
                          PackageVersionPlist(OSUtils::GetMainBundleVersion()));
}

// --- Restore ------------------------------------------------------------------

bool OPrefsArchiveDocument::restoreUserPrefs(const std::string& path, SDocumentError* error_O, bool showAlerts)
{
    mShowRestorePrefAlets = showAlerts;
    return restoreUserPrefs(path, error_O);
}

void OPrefsArchiveDocument::settleKilledBackup(const std::string& path) const
{
    std::string tried;
    std::string why;
    const std::optional<std::string> place = PackagePlace(WithoutTrailingSlashes(path), tried, why);
    if (!place || *place == "/") {
        return;   // no backup could have been written there; the restore says why
    }
    // Worked from its folder held open, as the backup works.
    const plat::UniqueFd folder = plat::OpenFolder(ParentFolder(*place), true);
    if (folder) {
        plat::RemoveStaleWriteFilesAt(folder.Get(), MacPaths::LastPathComponent(*place));
    }
}

bool OPrefsArchiveDocument::restoreUserPrefs(const std::string& path, SDocumentError* error_O)
{
    mOEMNotice.clear();
    settleKilledBackup(path);
    // The package is read from the folder its path names now, held open:
    // each entry is looked up there alone, whatever becomes of the path.
    // All of it is read before anything changes, so that a damaged package
    // changes nothing; one that a backup replaced meanwhile is read again.
    std::optional<SPackagePrefs> read;
    for (int attempt = 1;; ++attempt) {
        if (error_O) {
            *error_O = SDocumentError{};
        }
        const plat::UniqueFd package = plat::OpenFolder(path, false);
        read = verifyPackageStructure(package.Get(), path, error_O) && verifyMetaInfo(package.Get(), path, error_O)
                   ? readPrefFiles(package.Get(), path, error_O)
                   : std::nullopt;
        if (!ReplacedWhileRead(package.Get(), path)) {
            break;
        }
        if (attempt == kPackageReads) {
            SetDocumentError(error_O, kCocoaErrorDomain, kErrorPackageStructure, path,
                             path + " was replaced by another backup each of the " + std::to_string(kPackageReads) +
                                 " times it was read; nothing was restored");
            return false;
        }
    }
    if (!read) {
        return false;
    }
    // The touch restore goes beside the file the driver reads: an OEM name
    // without a full path is passed over, as the driver passes it over.
    const std::string oem = PrefsLocations::OEMPrefsLocation();
    const std::string followedOEM = IsRelative(oem) ? std::string() : oem;
    // A fresh account has no preferences folder until the driver first
    // saves (nor a machine the global one); the restore files go there, so
    // they are made now.
    const std::string prefs = userPreferencesFolderPath();
    if (prefs.empty()) {
        SetDocumentError(error_O, kCocoaErrorDomain, kErrorNotWritable, {},
                         TidyhandLocalized("Unable to write to your preference file."), WhyNoPreferencesFolder());
        return false;
    }
    const std::string touchRestore = touchRestoreFilePath();
    for (const std::string& folder : {prefs, touchRestore.empty() ? touchRestore : ParentFolder(touchRestore)}) {
        if (!folder.empty() && !plat::PathExists(folder) && !plat::CreateDirectory(folder, true, 0755)) {
            const std::string why = "the preferences folder cannot be made: " + LastReason();
            SetDocumentError(error_O, kCocoaErrorDomain, kErrorNotWritable, folder,
                             TidyhandLocalized("Unable to write to your preference file."), why);
            return false;
        }
    }
    // A restore file's name holding a folder (a backup named so, say) is
    // the user's: it is never taken away to make room.
    for (const std::string& file : {touchRestore, Join(prefs, kPenRestore)}) {
        if (plat::IsFolderItself(file)) {
            SetDocumentError(error_O, kCocoaErrorDomain, kErrorNotWritable, file,
                             TidyhandLocalized("Unable to write to your preference file."),
                             "a folder is where the restore file goes; it is left as it is");
            return false;
        }
    }
    std::string unwritable;
    if (!verifyPrefFilesPermissions(&unwritable)) {
        // Said plainly: nothing the user could change in their own folder
        // would let this restore land.
        const bool oemFolder =
            !followedOEM.empty() && !unwritable.empty() && unwritable == ParentFolder(followedOEM);
        SetDocumentError(error_O, kCocoaErrorDomain, kErrorNotWritable,
                         oemFolder ? followedOEM : unwritable.empty() ? prefs : unwritable,
                         TidyhandLocalized("Unable to write to your preference file."),
                         oemFolder ? "the OEM defaults keep the touch preferences where this account cannot "
                                     "replace them"
                                   : std::string());
        return false;
    }
    if (mShowRestorePrefAlets) {
        plat::AlertRequest alert;
        alert.style = plat::AlertStyle::Warning;
        alert.message = TidyhandLocalized("This will replace your current preferences. Continue?");
        alert.buttons = {TidyhandLocalized("ButtonNameReplace"), TidyhandLocalized("ButtonNameCancel")};
        alert.defaultButton = 1;   // Return cancels
        alert.keyEquivalents = {"cmd-r", "\r"};
        if (plat::RunModalAlert(alert) != 0) {
            SetDocumentError(error_O, kCocoaErrorDomain, kErrorUserCancelled);
            return false;
        }
    }
    errno = 0;
    if (!writeRestoreFiles(*read)) {
        const std::string why = LastReason();
        SetDocumentError(error_O, kCocoaErrorDomain, kErrorRestoreCopyFailed, prefs,
                         TidyhandLocalized("Unable to restore files."), why);
        return false;
    }
    if (!oem.empty() && followedOEM.empty()) {
        mOEMNotice = OEMNotFollowed(oem, "the restore replaces the file it reads, " + touchFileForRestore() +
                                             ", at its next start");
    }
    return true;
}

bool OPrefsArchiveDocument::verifyPackageStructure(const std::string& path, SDocumentError* error_O)
{
    return verifyPackageStructure(plat::OpenFolder(path, false).Get(), path, error_O);
}

bool OPrefsArchiveDocument::verifyPackageStructure(int package, const std::string& path, SDocumentError* error_O)
{
    if (path.empty()) {
        SetDocumentError(error_O, kCocoaErrorDomain, kErrorEmptyPath, path);
        return false;
    }
    // A path that is no folder is the user's mistake, said in plain words
    // by the caller, not a broken invariant.
    const auto isFile = [package](const char* name) {
        struct stat st {};
        return ::fstatat(package, name, &st, 0) == 0 && !S_ISDIR(st.st_mode);
    };
    if (package < 0 || !isFile(kPenPrefs) || !isFile(kVersionFile)) {
        SetDocumentError(error_O, kCocoaErrorDomain, kErrorPackageStructure, path);
        return false;
    }
    return true;
}

bool OPrefsArchiveDocument::verifyMetaInfoAtPath(const std::string& path, SDocumentError* error_O)
{
    return verifyMetaInfo(plat::OpenFolder(path, false).Get(), path, error_O);
}

bool OPrefsArchiveDocument::verifyMetaInfo(int package, const std::string& path, SDocumentError* error_O)
{
    // A record that cannot be read says so; taken for version 0 it would
    // read as a backup of a driver that never was.
    const std::string file = Join(path, kVersionFile);
    std::string why;
    std::optional<SPackageVersion> backup;
    if (const auto text = mOps.readFile({package, kVersionFile, file}, kMaxVersionBytes, &why)) {
        backup = ReadPackageVersion(*text);
        why = file + " is not a version record";
    }
    if (!backup) {
        SetDocumentError(error_O, kUtilityErrorDomain, kErrorVersionUnreadable, path,
                         TidyhandLocalized("The backup's version cannot be read:") + " " + why, why);
        return false;
    }
    const FileVersion running = OSUtils::GetMainBundleVersion();
    // Each refusal names the record and quotes every number it writes, the
    // release kind too (two versions apart only by theirs read the same
    // without it).
    if (!backup->missing.empty()) {
        // Taken for 0, a missing number would restore as a version the
        // record never wrote.
        std::string missing;
        for (const std::string& key : backup->missing) {
            missing += (missing.empty() ? "" : ", ") + key;
        }
        SetDocumentError(error_O, kUtilityErrorDomain, kErrorVersionRefused, file,
                         FillTexts(TidyhandLocalized("This backup file is from driver version %s, which this utility "
                                                     "cannot take (it writes no %s; a version record writes all five "
                                                     "numbers); the running version is %s."),
                                   {backup->written, missing, PackageVersionText(running)}));
        return false;
    }
    // Cut to what a version holds, 257 would pass for 1 and -1 for 255.
    if (!backup->version) {
        SetDocumentError(error_O, kUtilityErrorDomain, kErrorVersionRefused, file,
                         FillTexts(TidyhandLocalized("This backup file is from driver version %s, which this "
                                                     "utility cannot take (each of its numbers is 0 to 255); the "
                                                     "running version is %s."),
                                   {backup->written, PackageVersionText(running)}));
        return false;
    }
    const FileVersion recorded = *backup->version;
    if (CompareVersions(recorded, running) != 1 && recorded.Major() != 0) {
        return true;
    }
    SetDocumentError(error_O, kUtilityErrorDomain, kErrorVersionRefused, file,
                     FillTexts(TidyhandLocalized("This backup file is from driver version %s and the running "
                                                 "version is %s."),
                               {backup->written, PackageVersionText(running)}));
    return false;
}

std::optional<std::string> OPrefsArchiveDocument::readPackagePrefs(const SFileAt& entry, bool touch,
                                                                    std::string& why_O)
{
    why_O.clear();
    struct stat st {};
    if (::fstatat(entry.folder, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            why_O = std::string("cannot be read: ") + std::strerror(errno);
        }
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        why_O = S_ISLNK(st.st_mode) ? "is a symbolic link, not a file of the package"
                                    : "is not a regular file";
        return std::nullopt;
    }
    auto bytes = mOps.readFile(entry, kMaxPrefsBytes, nullptr);
    if (!bytes) {
        why_O = "cannot be read";
        return std::nullopt;
    }
    if (touch) {
        std::optional<SettingsMigration::SUnusableVersion> version;
        const CSettingsMapPtr prefs = CPrefsManager::ReadPrefsText(*bytes, &version);
        if (!prefs) {
            why_O = bytes->empty() ? "is empty" : "is damaged: not touch preferences the driver can read";
            return std::nullopt;
        }
        if (const std::string setting = FirstNotReadAsWritten(prefs, version); !setting.empty()) {
            why_O = "holds " + setting;
            return std::nullopt;
        }
    }
    return bytes;
}

bool OPrefsArchiveDocument::verifyPrefFiles(const std::string& path, SDocumentError* error_O)
{
    return readPrefFiles(plat::OpenFolder(path, false).Get(), path, error_O).has_value();
}

std::optional<OPrefsArchiveDocument::SPackagePrefs> OPrefsArchiveDocument::readPrefFiles(int package,
                                                                                          const std::string& path,
                                                                                          SDocumentError* error_O)
{
    SPackagePrefs read;
    const std::tuple<const char*, bool, std::optional<std::string>*> files[] = {{kTouchPrefs, true, &read.touch},
                                                                                {kPenPrefs, false, &read.pen}};
    for (const auto& [name, touch, bytes] : files) {
        const std::string entry = Join(path, name);
        std::string why;
        *bytes = readPackagePrefs({package, name, entry}, touch, why);
        if (!why.empty()) {
            SetDocumentError(error_O, kCocoaErrorDomain, kErrorPackageStructure, entry, entry + " " + why);
            return std::nullopt;
        }
    }
    return read;
}

bool OPrefsArchiveDocument::verifyPrefFilesPermissions(std::string* unwritable_O)
{
    const std::string prefs = userPreferencesFolderPath();
    const std::string touchLive = touchFileForRestore();
    if (prefs.empty() || touchLive.empty()) {
        return false;
    }
    // Each restore file goes beside the live file it replaces (the OEM one
    // may have a name of its own).
    const std::pair<std::string, std::string> places[] = {{ParentFolder(touchLive), touchLive},
                                                          {prefs, Join(prefs, kPenPrefs)}};
    for (const auto& [folder, file] : places) {
        if (!plat::IsDirectory(folder) || !mOps.isWritable(folder) ||
            (plat::PathExists(file) && !mOps.isDeletable(file))) {
            if (unwritable_O) {
                *unwritable_O = folder;
            }
            return false;
        }
    }
    return true;
}

bool OPrefsArchiveDocument::restorePrefsAtPath(const std::string& path)
{
    // Everything is read before anything changes, so that a damaged package
    // changes nothing.
    const plat::UniqueFd package = plat::OpenFolder(path, false);
    const std::optional<SPackagePrefs> read = package ? readPrefFiles(package.Get(), path, nullptr) : std::nullopt;
    return read && writeRestoreFiles(*read);
}

bool OPrefsArchiveDocument::writeRestoreFiles(const SPackagePrefs& read)
{
    const std::string prefs = userPreferencesFolderPath();
    const std::string touchRestore = touchRestoreFilePath();
    if (prefs.empty() || touchRestore.empty()) {
        return false;
    }
    const std::optional<std::string>& touch = read.touch;
    const std::optional<std::string>& pen = read.pen;

    // The folders the restore files go in are held open from here on, so
    // that every check and change below is made in the same folder.
    const plat::UniqueFd touchFolder = plat::OpenFolder(ParentFolder(touchRestore), false);
    const plat::UniqueFd penFolder = plat::OpenFolder(prefs, false);
    if (!touchFolder || !penFolder) {
        return false;
    }
    const SFileAt touchFile{touchFolder.Get(), kTouchRestore, touchRestore};
    const SFileAt penFile{penFolder.Get(), kPenRestore, Join(prefs, kPenRestore)};
    // Stale restore files of an earlier restore go first; one that stays
    // would be applied in place of this one. So do the temporaries of one
    // that was killed while it wrote them.
    for (const SFileAt& file : {touchFile, penFile}) {
        plat::RemoveStaleWriteFilesAt(file.folder, file.name);
        struct stat st {};
        if (::fstatat(file.folder, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
    }
    if (!mOps.remove(touchFile) || !mOps.remove(penFile)) {
        return false;
    }

    // A package without touch preferences restores the defaults: an empty
    // restore file, which the driver applies by deleting its preferences at
    // its next start (deleting the live file now would not last: the running
    // driver saves it again as it quits).
    mRestoresTouchDefaults = !touch;
    if (!mOps.writeFile(touchFile, touch.value_or(std::string()))) {
        mOps.remove(touchFile);
        return false;
    }
    if (pen && !mOps.writeFile(penFile, *pen)) {
        mOps.remove(touchFile);
        mOps.remove(penFile);
        return false;
    }
    return true;
}

std::string PathTooLongText(const std::string& path)
{
    return "the path has " + std::to_string(path.size()) + " bytes, more than the system allows (" +
           std::to_string(PATH_MAX - 1) + ")";
}

// --- Versions -----------------------------------------------------------------

int CompareVersions(const FileVersion& a, const FileVersion& b)
{
    const unsigned left[] = {a.Major(), a.Minor(), a.Variation(), static_cast<unsigned>(a.Release()), a.Build()};
    const unsigned right[] = {b.Major(), b.Minor(), b.Variation(), static_cast<unsigned>(b.Release()), b.Build()};
    for (size_t i = 0; i < 5; ++i) {
        if (left[i] != right[i]) {
            return left[i] > right[i] ? 1 : -1;
        }
    }
    return 0;
}

std::string PackageVersionText(const FileVersion& version)
{
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d-%d (release kind %d)", version.Major(), version.Minor(),
                  version.Variation(), version.Build(), static_cast<int>(version.Release()));
    return text;
}

std::string PackageVersionPlist(const FileVersion& version)
{
    const auto map = CSettingsMap::New();
    const unsigned values[] = {version.Major(), version.Minor(), version.Variation(),
                               static_cast<unsigned>(version.Release()), version.Build()};
    for (size_t i = 0; i < 5; ++i) {
        map->SetKeyAndInteger(kVersionKeys[i], values[i]);
    }
    return map->GetPListString(true);
}

std::optional<SPackageVersion> ReadPackageVersion(std::string_view text)
{
    const auto root = plat::ParsePropertyListXML(text, plat::PlistNumbers::AsWritten);
    const plat::PlistValue::Dict* dict = root ? root->AsDict() : nullptr;
    if (!dict) {
        return std::nullopt;
    }
    SPackageVersion read;
    uint8_t values[5] = {};
    std::string shown[5];
    bool taken[5] = {};
    for (size_t i = 0; i < 5; ++i) {
        const auto it = dict->find(kVersionKeys[i]);
        if (it == dict->end()) {
            read.missing.push_back(kVersionKeys[i]);
            shown[i] = "?";
            continue;
        }
        const plat::PlistValue& value = it->second;
        std::optional<double> number;
        if (const plat::PlistValue::Written* written = value.AsWritten()) {
            // As the record writes it, whatever it holds; read whole, as a
            // number of its element's kind.
            shown[i] = written->text.empty() ? "\"\"" : written->text;
            const char* begin = written->text.c_str();
            char* end = nullptr;
            errno = 0;
            const bool signedDigits = written->text.find('\0') == std::string::npos &&
                                      (std::isdigit(static_cast<unsigned char>(begin[0])) ||
                                       ((begin[0] == '+' || begin[0] == '-') &&
                                        std::isdigit(static_cast<unsigned char>(begin[1]))));
            if (written->element == "integer" && signedDigits) {
                const long long integer = std::strtoll(begin, &end, 10);
                if (errno == 0 && end != begin && *end == '\0') {
                    number = static_cast<double>(integer);
                }
            } else if (written->element == "real" &&
                       written->text.find_first_not_of("0123456789+-.eE") == std::string::npos) {
                // Decimal only: the C library reads hexadecimal too.
                const double real = std::strtod(begin, &end);
                if (end != begin && *end == '\0') {
                    number = real;
                }
            }
        } else if (const std::string* string = value.AsString()) {
            // Quoted even where it spells a number: a text is none.
            shown[i] = SettingsNumber::Shown(*string);
            shown[i] = shown[i][0] == '"' ? shown[i] : '"' + shown[i] + '"';
        } else if (const bool* flag = value.AsBool()) {
            shown[i] = *flag ? "true" : "false";
        } else {
            shown[i] = "(no number)";
        }
        taken[i] = number && *number >= 0 && *number <= 255 && *number == std::floor(*number);
        values[i] = taken[i] ? static_cast<uint8_t>(*number) : 0;
    }
    read.written = shown[0] + "." + shown[1] + "." + shown[2] + "-" + shown[4] + " (release kind " + shown[3] + ")";
    if (std::all_of(std::begin(taken), std::end(taken), [](bool one) { return one; })) {
        read.version = FileVersion(values[0], values[1], values[2], static_cast<FileVersion::ERELEASE>(values[3]),
                                   values[4]);
    }
    return read;
}
