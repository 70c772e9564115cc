#pragma once

#include "Common/Foundation/MacPaths.h"
#include "Common/Foundation/PlatformSeam.h"

#include <cstdint>
#include <string>

// Running applications: launching, quitting and asking about them.
namespace ProcessUtils {

// Watches an application, by bundle identifier and launch path, for its quit
// notice; without one installed, launched applications go unwatched.
struct SQuitObserverTag;
using QuitObserverSeam = CPlatformSeam<SQuitObserverTag, void (*)(const std::string& bundleID,
                                                                 const std::string& launchPath)>;

// Launches by path when one is given, else the installed application with
// the bundle identifier, with the launch options and, when `argument` is
// neither none nor "", that one argument. With `checkIsRunning`, an
// application with the identifier that already runs makes it fail. A
// launched application with a bundle identifier is watched for its quit
// notice, by the platform's quit observer.
bool LaunchApplicationWithBundleID(const PlatformString& bundleID, const PlatformString& path, uint32_t options,
                                   bool checkIsRunning, const PlatformString& argument);

// Asks every application with the identifier to quit, this one only when
// `includingCurrent`; false for none or when none runs.
bool QuitApplicationWithBundleID(const PlatformString& bundleID, bool includingCurrent);

// The id of the last application listed with the identifier; 0 when none
// runs, or when that is this process and `includingCurrent` is false.
int32_t GetPIDForProcessWithBundleID(const PlatformString& bundleID, bool includingCurrent);

// The bundle path of the last application listed with the identifier; none
// when none runs.
PlatformString GetBundlePathForProcessWithBundleID(const PlatformString& bundleID);

// The last component of the executable's path; "" for 0 or when unknown.
std::string GetExecutableNameForProcessWithPID(int32_t pid);

bool ApplicationIsRunning(const PlatformString& bundleID);

// "" for 0 or when unknown.
std::string GetBundleIdentifierForProcessWithUnixPID(int32_t pid);

int32_t GetSelfPID();

// The frontmost application when it is active, else 0.
int32_t GetForegroundProcessPID();

// The bundle identifier, else the executable's name; "" for 0 or when
// neither is known.
std::string GetProcessIdentifier(int32_t pid);

// "CFBundleVersion" of the process's bundle (found by its identifier, else
// its location): "0.0.0" for 0, an unknown process, one without identifier
// or a bundle that cannot be read; none when the bundle lacks the key.
PlatformString GetProcessVersion(int32_t pid);

// The installed application by name ("Name" or "Name.app") or by bundle
// identifier; none when not found.
PlatformString FindPathForApplicationName(const PlatformString& name);
PlatformString FindPathForApplicationSecondaryID(const PlatformString& bundleID);

} // namespace ProcessUtils
