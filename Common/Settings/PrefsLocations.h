#pragma once

#include <functional>
#include <string>

class CPrefsManager;

// The preference and defaults files as the driver shell sees them: where
// they are, which the system information fixes once at start; the restore
// file the utility leaves behind; and the OEM override of the preference
// file's place.
namespace PrefsLocations {

inline constexpr const char* kTabletFolderName = "Tablet";
inline constexpr const char* kTouchPrefsFileName = "com.orvel.touch.prefs";
inline constexpr const char* kTouchRestoreFileName = "com.orvel.touch.restore.prefs";
inline constexpr const char* kOEMDefaultsFileName = "com.dovododavar.defaults.xml";
inline constexpr const char* kUserDefaultsFileName = "com.dovododavar.userdefaults.xml";
// String key of the OEM defaults naming another preference file.
inline constexpr const char* kTouchPrefsLocationKey = "TouchPrefsLocation";

// The touch preference file for this start: with a user at the console the
// user's own file (made, or copied from the global file, on first use),
// otherwise the global file (made when missing). "" when that fails.
std::string ComputeTouchPrefsLocation();
// When the last ComputeTouchPrefsLocation gave "": the file it could not
// make and why ("<path>: <reason>"), for the saves that then fail; else "".
std::string UnmadeTouchPrefsFile();
// The touch preference file a driver started now would read, made or
// copied by nothing: the file the OEM defaults name, else with a user at the
// console the user's own file or, while there is none, the global file its
// first start copies, else the global file. It need not exist (nothing saved
// yet: the driver runs on its defaults); "" when there is no such folder.
// An OEM name without a full path is given as written: the driver does not
// follow it, and a caller can tell it apart and refuse it.
std::string TouchPrefsLocationInUse();
// The touch preference file that a restore replaces at the driver's next
// start, with the restore file "com.orvel.touch.restore.prefs" beside it:
// the file the OEM defaults name, else with a user at the console the
// user's own file, otherwise the global file (the one the driver then
// reads). It need not exist; "" when there is no such folder. An OEM name
// without a full path is given as written, as above.
std::string TouchPrefsFileForRestore();
// The same two, the OEM defaults aside: the driver's own file, which it
// reads when the OEM defaults name none, or one without a full path.
std::string OwnTouchPrefsLocationInUse();
std::string OwnTouchPrefsFileForRestore();
// The touch preference file the OEM defaults name ("TouchPrefsLocation"),
// as written there; "" for none.
std::string OEMPrefsLocation();
// <local Preferences>/<defaults file>; the bare file name when the system
// has no such folder.
std::string ComputeOEMDefaultsLocation();
std::string ComputeUserDefaultsLocation();

// What the preference code asks of the system information. The system
// information installs its own answers when it is made; until then (and for
// any part left empty) the defaults files are located afresh on each call
// and the process never runs as the system.
struct SSource {
    std::function<std::string()> oemDefaultsLocation;
    std::function<std::string()> userDefaultsLocation;
    std::function<bool()> runningAsSystem;
};
void InstallSource(SSource source_I);

std::string GetOEMDLocation();
std::string GetUserDefaultsLocation();
bool IsRunningAsSystem();

// Moves a preference file that cannot be read out of the way, under a name
// nothing has yet: "<file>.unreadable", else "<file>.unreadable-2" and on,
// so that an earlier one, or whatever else is there, stays as it was. The
// new name, or "" (errno saying why) when it could not be moved.
std::string SetAsideUnreadable(const std::string& file_I);

// Before anything reads the preferences: a restore file beside the file
// TouchPrefsFileForRestore names (the OEM one, the user's own, or with
// nobody at the console the global one; an OEM name without a full path
// counts as none) replaces that file, or, when it is empty, removes it
// together with itself; one that does not read as touch preferences is set
// aside as "<restore file>.unreadable" (or, when that name is taken,
// ".unreadable-2" and on: nothing there is replaced) and the live file
// kept. Only a file (or a link) is replaced: when a folder or anything else
// is in its place, or the rename fails, that is said in one line naming
// both and both are kept for the next start. True when a restore file was
// found and applied. The temporary files of saves cut short beside the
// global, the user's or the OEM file go first.
bool LoadRestoredPreferences();

// The OEM defaults may name another preference file ("TouchPrefsLocation");
// it then becomes the manager's file. The path is only ever opened as a
// file. One without a full path would be found from whatever folder the
// driver was started in: it is refused in one line and the manager keeps
// its file. True when the location was changed.
bool ApplyOEMPrefsLocation(CPrefsManager& manager_IO);

} // namespace PrefsLocations
