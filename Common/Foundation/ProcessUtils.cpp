/*
 * Answers launch, quit and lookup requests about running applications through the plat layer.
 * Queries by identifier use the list of running applications with that identifier, often only its
 * last entry. Queries by pid use the one running application found for it. Launches hand the
 * identifier and launch path to the quit-observer seam when one is installed.
 */
#include "Common/Foundation/ProcessUtils.h"

#include "Platform/Applications.h"
#include "Platform/Bundle.h"

#include <unistd.h>
#include <vector>

namespace ProcessUtils {

namespace {

// An absent or empty argument gives an empty list, so the launch never receives "" as an argument.
std::vector<std::string> ArgumentsFor(const PlatformString& argument)
{
    if (argument && !argument->empty()) {
        return {*argument};
    }
    return {};
}

void ObserveQuit(const std::string& bundleID, const std::string& launchPath)
{
    // The seam is read on each call, so an observer installed after start still takes effect;
    // without one, nothing happens.
    if (const auto observe = QuitObserverSeam::Get()) {
        observe(bundleID, launchPath);
    }
}

std::string LastComponent(const std::string& path)
{
    // For example, "/a/b/Tool" gives "Tool", and a path with no slash is returned whole.
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

bool LaunchApplicationWithBundleID(const PlatformString& bundleID, const PlatformString& path, uint32_t options,
                                   bool checkIsRunning, const PlatformString& argument)
{
    const std::vector<std::string> arguments = ArgumentsFor(argument);
    // With an identifier, a given path is used as is; otherwise the installed location is looked
    // up, and with neither the call fails without launching.
    if (bundleID) {
        if (checkIsRunning && ApplicationIsRunning(bundleID)) {
            return false;
        }
        std::string location;
        if (!path || path->empty()) {
            location = plat::ApplicationPathForBundleIdentifier(*bundleID).value_or(std::string());
        } else {
            location = *path;
        }
        if (location.empty()) {
            return false;
        }
        const auto pid = plat::LaunchApplication(location, options, arguments);
        // Watched whether or not the launch worked.
        ObserveQuit(*bundleID, location);
        return pid.has_value();
    }
    // Without an identifier, a path is required, and the identifier to watch is read from the
    // bundle at that path.
    if (!path || path->empty()) {
        return false;
    }
    const auto pid = plat::LaunchApplication(*path, options, arguments);
    if (!pid) {
        return false;
    }
    // This is reached only after a successful launch; a path with no readable bundle or identifier
    // launches unwatched.
    if (const auto bundle = plat::Bundle::AtPath(*path)) {
        if (const auto identifier = bundle->Identifier()) {
            ObserveQuit(*identifier, *path);
        }
    }
    return true;
}

bool QuitApplicationWithBundleID(const PlatformString& bundleID, bool includingCurrent)
{
    if (!bundleID) {
        return false;
    }
    const auto apps = plat::RunningApplicationsWithBundleIdentifier(*bundleID);
    if (apps.empty()) {
        return false;
    }
    // This is true as soon as any application is listed, even when the only one is this process
    // and it is skipped.
    const pid_t self = ::getpid();
    for (const auto& app : apps) {
        if (app.pid != self || includingCurrent) {
            plat::TerminateApplication(app.pid);
        }
    }
    return true;
}

int32_t GetPIDForProcessWithBundleID(const PlatformString& bundleID, bool includingCurrent)
{
    if (!bundleID) {
        return 0;
    }
    const auto apps = plat::RunningApplicationsWithBundleIdentifier(*bundleID);
    if (apps.empty()) {
        return 0;
    }
    // Only the last listed entry is checked, so when that is this process and is excluded, the
    // result is 0 even if other instances run.
    const pid_t pid = apps.back().pid;
    return (pid == ::getpid() && !includingCurrent) ? 0 : pid;
}

PlatformString GetBundlePathForProcessWithBundleID(const PlatformString& bundleID)
{
    if (!bundleID) {
        return std::nullopt;
    }
    const auto apps = plat::RunningApplicationsWithBundleIdentifier(*bundleID);
    if (apps.empty()) {
        return std::nullopt;
    }
    return apps.back().bundlePath;
}

std::string GetExecutableNameForProcessWithPID(int32_t pid)
{
    const auto app = plat::RunningApplicationWithPID(pid);
    return app ? LastComponent(app->executablePath) : std::string();
}

bool ApplicationIsRunning(const PlatformString& bundleID)
{
    return bundleID && !plat::RunningApplicationsWithBundleIdentifier(*bundleID).empty();
}

std::string GetBundleIdentifierForProcessWithUnixPID(int32_t pid)
{
    const auto app = plat::RunningApplicationWithPID(pid);
    return app ? app->bundleIdentifier.value_or(std::string()) : std::string();
}

int32_t GetSelfPID()
{
    return ::getpid();
}

int32_t GetForegroundProcessPID()
{
    const plat::FrontmostApplication front = plat::Frontmost();
    return front.active ? front.pid : 0;
}

std::string GetProcessIdentifier(int32_t pid)
{
    // An unknown pid, such as 0, gives "".
    const auto app = plat::RunningApplicationWithPID(pid);
    if (!app) {
        return {};
    }
    if (app->bundleIdentifier) {
        return *app->bundleIdentifier;
    }
    return LastComponent(app->executablePath);
}

PlatformString GetProcessVersion(int32_t pid)
{
    static const std::string kNoVersion = "0.0.0";
    const auto app = plat::RunningApplicationWithPID(pid);
    if (!app || !app->bundleIdentifier) {
        return kNoVersion;
    }
    std::shared_ptr<const plat::Bundle> bundle;
    // The installed copy found by identifier is tried first, then the running process's own bundle
    // path.
    if (const auto installed = plat::ApplicationPathForBundleIdentifier(*app->bundleIdentifier)) {
        bundle = plat::Bundle::AtPath(*installed);
    }
    if (!bundle && !app->bundlePath.empty()) {
        bundle = plat::Bundle::AtPath(app->bundlePath);
    }
    // An unreadable bundle or empty info gives "0.0.0". A readable info without a string version
    // gives none, so callers can tell the two apart.
    if (!bundle || bundle->Info().empty()) {
        return kNoVersion;
    }
    const plat::PlistValue* version = bundle->InfoValue("CFBundleVersion");
    if (!version || !version->AsString()) {
        return std::nullopt;
    }
    return *version->AsString();
}

PlatformString FindPathForApplicationName(const PlatformString& name)
{
    // A missing name gives none without a lookup.
    return name ? plat::FullPathForApplication(*name) : std::nullopt;
}

PlatformString FindPathForApplicationSecondaryID(const PlatformString& bundleID)
{
    return bundleID ? plat::ApplicationPathForBundleIdentifier(*bundleID) : std::nullopt;
}

} // namespace ProcessUtils
