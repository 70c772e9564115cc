#pragma once

#include "Mac/Tidyhand/Source/ScriptOutput.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The bundle script "uninstall" that removes preferences and software and
// restarts the drivers. It does the work; the utility only picks the job by
// its arguments and reads what it prints.
namespace BundleScript {

inline constexpr const char* kName = "uninstall";
inline constexpr const char* kType = "pl";
inline constexpr const char* kFallbackType = "script";

inline constexpr const char* kRestartDrivers = "--restartdrivers";
inline constexpr const char* kSilentMode = "--silentMode";
inline constexpr const char* kPrefsOnly = "--prefsonly";
inline constexpr const char* kCurrentPrefsOnly = "--currentprefsonly=";
inline constexpr const char* kTouchRestore = "--touchrestore=";
// Passed in place of the user name when nobody is at the console.
inline constexpr const char* kNoConsoleUser = " ERROR";

// The main bundle's "uninstall.pl", else with `fallback` its
// "uninstall.script"; none without a main bundle or script.
std::optional<std::string> Find(bool fallback);

// "--currentprefsonly=" and the console user's name, or " ERROR".
std::string CurrentUserArgument();
// The arguments that remove the console user's own preferences: the one
// above, and "--touchrestore=" with the touch restore file when the OEM
// defaults put it beside their preferences file: a restore left there
// would still be applied at the driver's next start.
std::vector<std::string> CurrentUserJob();

// Runs the script as the current user with exactly these arguments; its
// output stream, or null when it cannot be started.
std::unique_ptr<CScriptStream> RunAsCurrentUser(const std::string& path, const std::vector<std::string>& arguments);

} // namespace BundleScript
