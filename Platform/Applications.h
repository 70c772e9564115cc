#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace plat {

// A running application. On this system an application is a process of this
// user whose executable lies in a bundle (X.app/Contents/MacOS/), the current
// process, or a stand-in declared by a test or the platform file.
struct RunningApplication {
    pid_t pid = 0;
    std::optional<std::string> bundleIdentifier;
    std::string bundlePath;       // "" when not in a bundle
    std::string executablePath;   // "" when unknown

    bool operator==(const RunningApplication&) const = default;
};

// Ordered by process id (launch order, as long as ids do not wrap).
std::vector<RunningApplication> RunningApplications();
std::vector<RunningApplication> RunningApplicationsWithBundleIdentifier(const std::string& bundleIdentifier);
// Any running process of this user (or stand-in); none when it does not run
// or cannot be inspected.
std::optional<RunningApplication> RunningApplicationWithPID(pid_t pid);
RunningApplication CurrentApplication();

// Stand-in applications. They hide a real process with the same id.
void AddScriptedApplication(const RunningApplication& application);
void RemoveScriptedApplication(pid_t pid);

// The frontmost application has no headless equivalent: a stand-in, nobody
// in front by default. Bringing another application to the front tells this
// process's distributed observers "com.apple.HIToolbox.frontMenuBarShown".
struct FrontmostApplication {
    pid_t pid = 0;
    bool active = false;
};
FrontmostApplication Frontmost();
void SetFrontmostApplication(pid_t pid, bool active = true);
// Changes whenever the frontmost application, a stand-in application or a
// registered bundle changes: what was learnt about the application in front
// holds as long as it stays the same.
uint64_t ApplicationsGeneration();

// Installed applications: bundles registered by the platform file or tests,
// else the bundles (*.app) in the local and user Applications folders.
std::optional<std::string> ApplicationPathForBundleIdentifier(const std::string& bundleIdentifier);
// "Name" or "Name.app" in the same places.
std::optional<std::string> FullPathForApplication(const std::string& name);
void RegisterApplicationBundle(const std::string& bundleIdentifier, const std::string& path);
void UnregisterApplicationBundle(const std::string& bundleIdentifier);

// Launch options; launches never wait for the application, so both behave
// the same here.
constexpr uint32_t kLaunchDefault = 0x10000;
constexpr uint32_t kLaunchAsync = 0x10000;

struct LaunchRecord {
    pid_t pid = 0;
    std::string path;         // as asked: a bundle or an executable
    std::string executable;   // what was started
    std::vector<std::string> arguments;
    uint32_t options = 0;
};

// Starts the bundle's executable (or the executable at `path`) with exactly
// these arguments, by argument vector, never through a shell; standard
// input is /dev/null, the child gets its own session. The child's id, or
// none when it could not be started.
std::optional<pid_t> LaunchApplication(const std::string& path, uint32_t options,
                                       const std::vector<std::string>& arguments);
// Every launch this process made, oldest first.
std::vector<LaunchRecord> LaunchHistory();

// Asks the application to quit (SIGTERM).
bool TerminateApplication(pid_t pid);

// The process exists and has not exited (a child that exited is reaped).
bool ProcessIsRunning(pid_t pid);

} // namespace plat
