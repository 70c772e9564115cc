#pragma once

#include "Common/Foundation/FileVersion.h"
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsMigration.h"
#include "Mac/Tidyhand/Source/DocumentError.h"
#include "Platform/UniqueFd.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A file of a folder held open: `name` is looked up in that folder alone,
// no link at it followed, whatever becomes of the folder's path meanwhile;
// `path` names the file in messages.
struct SFileAt {
    int folder = -1;
    std::string name;
    std::string path;
};

// The file operations a backup and a restore make, replaceable so that tests
// can make any one of them fail (also for a test run as root). Those that
// read or change a file work in a folder held open (see SFileAt).
struct SPrefsFileOps {
    std::function<bool(const std::string&)> isReadable;
    std::function<bool(const std::string&)> isWritable;
    // The folder holding the path may lose it.
    std::function<bool(const std::string&)> isDeletable;
    // A regular file's bytes, at most `limit`; none when it cannot be read
    // (a link is not read through), with why in *why_O.
    std::function<std::optional<std::string>(const SFileAt&, size_t limit, std::string* why_O)> readFile;
    // A new file in place at once (temporary name, then rename); on failure
    // errno says why, as for every operation below.
    std::function<bool(const SFileAt&, std::string_view)> writeFile;
    std::function<bool(const SFileAt&)> remove;
    // Moves a finished package into place in the folder, replacing what is
    // there.
    std::function<bool(int folder, const std::string& from, const std::string& to)> moveReplacing;
    // A new empty folder beside the file, named so that nothing else uses
    // it, and its name; `lock_O` holds it open (the package is written
    // through it) until the package is in place: a later backup removes one
    // whose writer died.
    std::function<std::optional<std::string>(const SFileAt&, plat::UniqueFd& lock_O)> makeTempFolderBeside;

    static SPrefsFileOps Real();
};

// The backup package of the drivers' preferences (document type "Tablet
// Preferences"): a folder with the touch and pen-tablet preference files and
// "version.plist", the version of the utility that wrote it. Writing one
// backs up; reading one restores, through restore files that the drivers
// take over at their next start.
class OPrefsArchiveDocument {
public:
    static constexpr const char* kDocumentType = "Tablet Preferences";
    static constexpr const char* kTouchPrefs = "com.orvel.touch.prefs";
    static constexpr const char* kPenPrefs = "com.orvel.pentablet.prefs";
    static constexpr const char* kTouchRestore = "com.orvel.touch.restore.prefs";
    static constexpr const char* kPenRestore = "com.orvel.pentablet.restore.prefs";
    static constexpr const char* kVersionFile = "version.plist";
    // Bounds on what is read from a package, which may come from anywhere.
    static constexpr size_t kMaxPrefsBytes = 64u * 1024u * 1024u;
    static constexpr size_t kMaxVersionBytes = 64u * 1024u;

    explicit OPrefsArchiveDocument(SPrefsFileOps ops = SPrefsFileOps::Real());

    // The name a save panel proposes for an untitled package.
    std::string displayName() const;
    const std::optional<std::string>& fileLocation() const { return mFileLocation; }

    // A sheet-less document asks application-modally (an opaque window
    // reference; none here).
    void setWindowForSheet(const void* window) { mWindowForSheet = window; }
    const void* windowForSheet() const { return mWindowForSheet; }

    // --- Backup -------------------------------------------------------------
    // Writes the package to `path` (a trailing "/" or "/." names the same
    // package): built in a temporary folder beside it and moved into place
    // only when complete, replacing only an earlier package. Something else
    // at the path stays untouched (error 516). A failure names the path, with
    // the system's reason.
    // The place is resolved once and its folder held open from then on: a
    // link put on its path afterwards (by whoever else may write a folder
    // there) leads nothing elsewhere, and one found on the way is refused.
    bool writeToPath(const std::string& path, SDocumentError* error_O);
    // Fills an existing empty folder, held open, with the package's entries;
    // `path` names it in messages.
    bool backupPrefsToFolder(int folder, const std::string& path, SDocumentError* error_O);
    bool savePrefsToFolder(int folder, const std::string& path, SDocumentError* error_O);
    bool saveMetaInfoToFolder(int folder, const std::string& path);

    // --- Restore ------------------------------------------------------------
    // Settles what a backup to `path` left when it was killed: an earlier
    // package it had set aside takes its name back (or goes, when the new
    // one is in its place), and a half-built one goes, as a backup settles
    // them before it writes. A restore does this before it looks for the
    // package.
    void settleKilledBackup(const std::string& path) const;
    // The package is read from the folder its path names at the start, held
    // open, and the restore files are written into their folders held open:
    // no link put in a name's place meanwhile is followed. A package that a
    // backup to the same path replaced while it was read is read again from
    // the path (a few times at most, then refused, error 259): what was read
    // of the one set aside, emptied as it goes, is no package.
    bool restoreUserPrefs(const std::string& path, SDocumentError* error_O, bool showAlerts);
    bool restoreUserPrefs(const std::string& path, SDocumentError* error_O);
    bool verifyPackageStructure(const std::string& path, SDocumentError* error_O);
    bool verifyMetaInfoAtPath(const std::string& path, SDocumentError* error_O);
    // False when a folder the restore files go in, or a live file they
    // replace, cannot be changed; that folder goes to *unwritable_O.
    bool verifyPrefFilesPermissions(std::string* unwritable_O = nullptr);
    // Reads every preference file of the package as the drivers would: a
    // regular file of the package itself (no link, pipe or folder), and for
    // the touch preferences one this driver can read. The first that fails
    // is the error's file (259), with why in its suggestion.
    bool verifyPrefFiles(const std::string& path, SDocumentError* error_O);
    bool restorePrefsAtPath(const std::string& path);
    // The last restore's package held no touch preferences: the driver
    // returns to its defaults at its next start.
    bool restoresTouchDefaults() const { return mRestoresTouchDefaults; }
    static constexpr const char* kTouchDefaultsNotice =
        "the backup holds no touch preferences: they return to their defaults at the touch driver's next start";

    // The last backup or restore that succeeded went by the driver's rule
    // past touch preferences that the OEM defaults name without a full path
    // (the driver does not follow such a name): this says so in one line,
    // naming the file taken; "" otherwise.
    const std::string& oemNotice() const { return mOEMNotice; }

    std::string userPreferencesFolderPath() const;
    // The touch preference file the driver reads for this user, which a
    // backup takes (it need not exist). An OEM name without a full path is
    // passed over, as the driver passes it over.
    std::string touchPreferencesFilePath() const;
    // The touch restore file, beside the file it replaces at the driver's
    // next start: the one the OEM defaults name with a full path, else the
    // user's own, or the global one with nobody at the console (as for
    // root). "" when there is no such folder.
    std::string touchRestoreFilePath() const;

    // An earlier package at the name in the folder held open: a folder
    // itself (not a link) holding "version.plist".
    bool isPackage(int folder, const std::string& name) const;
    // An earlier package that a backup may replace: it holds nothing but the
    // regular files a backup writes. Otherwise the first entry that is not
    // one goes to *foreign_O (quoted).
    bool isReplaceablePackage(int folder, const std::string& name, std::string* foreign_O) const;

private:
    // The touch file a restore replaces: the OEM one with a full path, else
    // the driver's own (see touchRestoreFilePath).
    std::string touchFileForRestore() const;
    // What the restore checks and does, with the package's folder held open
    // (-1 when the path named none); `path` names it.
    bool verifyPackageStructure(int package, const std::string& path, SDocumentError* error_O);
    bool verifyMetaInfo(int package, const std::string& path, SDocumentError* error_O);
    // The package's preference files as verifyPrefFiles takes them; none
    // when one cannot be taken. A file the package lacks is none here.
    struct SPackagePrefs {
        std::optional<std::string> touch;
        std::optional<std::string> pen;
    };
    std::optional<SPackagePrefs> readPrefFiles(int package, const std::string& path, SDocumentError* error_O);
    // The restore files from what was read; false, with errno, when they
    // cannot be put in place.
    bool writeRestoreFiles(const SPackagePrefs& read);
    // A preference file of the package: none with `why_O` set when it is
    // absent ("") or cannot be taken.
    std::optional<std::string> readPackagePrefs(const SFileAt& entry, bool touch, std::string& why_O);

    SPrefsFileOps mOps;
    std::optional<std::string> mFileLocation;
    const void* mWindowForSheet = nullptr;
    bool mShowRestorePrefAlets = false;
    bool mRestoresTouchDefaults = false;
    std::string mOEMNotice;
};

// The first element of the touch preferences the driver would not read as
// written (CTDManager::FirstRefused), as the refusal says it: "PHRCLevel 2,
// which does not fit (a type it does not read, "int"; it takes 0 to
// 65535)", a setting of the manager's or a device's table by its name, any
// other element by its place; "" when the driver reads everything. The
// driver would take another value in its place, so a restore of it would
// not restore it.
std::string FirstSettingOutOfRange(const CSettingsMapPtr& prefs);
// The same for preferences as their reader gave them, a version it cannot
// use first ("TouchPrefsVersion "2.5abc", which does not fit (a form it
// does not read; it takes 1 to 2147483647)"), which the driver reads the
// file without, saying so.
std::string FirstNotReadAsWritten(const CSettingsMapPtr& prefs,
                                  const std::optional<SettingsMigration::SUnusableVersion>& version);

// Says that a path is longer than the system takes, with its length (the
// system only says "File name too long").
std::string PathTooLongText(const std::string& path);

// The first differing field of major, minor, variation, release kind and
// build decides: 1 when a is newer, -1 when older, 0 when equal.
int CompareVersions(const FileVersion& a, const FileVersion& b);

// "%d.%d.%d-%d (release kind %d)": major, minor, variation, build and the
// release kind.
std::string PackageVersionText(const FileVersion& version);

// The text of "version.plist" for a version.
std::string PackageVersionPlist(const FileVersion& version);

// The version a "version.plist" records: a dictionary of five numbers,
// major, minor, variation, release kind and build, each read whole. `version`
// is set only when every one is there and a whole number a version holds (0
// to 255); `missing` names the keys the record does not write; `written` is
// the version as the file writes it, each number's text as written (a "?"
// for one missing), in the form of PackageVersionText.
struct SPackageVersion {
    std::optional<FileVersion> version;
    std::string written;
    std::vector<std::string> missing;
};
// None when the text is not a property list with a dictionary.
std::optional<SPackageVersion> ReadPackageVersion(std::string_view text);
