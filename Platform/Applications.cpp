#include "Platform/Applications.h"

#include "Platform/Bundle.h"
#include "Platform/Files.h"
#include "Platform/Folders.h"
#include "Platform/Notifications.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace plat {

namespace {

struct AppState {
    std::mutex mutex;
    std::map<pid_t, RunningApplication> scripted;
    std::map<std::string, std::string> registered;
    FrontmostApplication frontmost;
    std::set<pid_t> children;
    std::vector<LaunchRecord> launches;
};

AppState& TheAppState()
{
    // Never deleted, so the state is still usable by code that runs during static destruction.
    static AppState* s = new AppState();
    return *s;
}

std::atomic<uint64_t> gAppsGeneration{1};

// The frontmost application as Frontmost answers it, read without the lock:
// every post and gesture asks, often several times a report. The pid in the
// low half, bit 32 set while it is active; written under the lock.
std::atomic<uint64_t> gFrontmost{0};

uint64_t PackFrontmost(const FrontmostApplication& front)
{
    // Example: an active pid 1234 packs to 1234 | 1<<32. The cast to uint32_t keeps a negative
    // pid's sign bits out of bit 32.
    return uint64_t{static_cast<uint32_t>(front.pid)} | (front.active ? uint64_t{1} << 32 : 0);
}

void Changed()
{
    gAppsGeneration.fetch_add(1, std::memory_order_acq_rel);
}

// WNOHANG keeps each waitpid from blocking. A child is dropped once it has been reaped (r equals
// its pid) or when it is no longer this process's child (ECHILD). Without reaping, exited children
// linger as zombies.
void ReapChildren()
{
    AppState& s = TheAppState();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto it = s.children.begin(); it != s.children.end();) {
        int status = 0;
        const pid_t r = ::waitpid(*it, &status, WNOHANG);
        if (r == *it || (r < 0 && errno == ECHILD)) {
            it = s.children.erase(it);
        } else {
            ++it;
        }
    }
}

std::string ExecutableOf(pid_t pid)
{
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buf[PATH_MAX];
    // readlink adds no terminator, so the string is built from the length n. A failed read yields
    // an empty path.
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) {
        return {};
    }
    std::string path(buf, static_cast<size_t>(n));
    static constexpr std::string_view kDeleted = " (deleted)";
    // The kernel appends " (deleted)" to the link of a removed or replaced executable; stripping
    // it lets the path still map to its bundle.
    if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
        path.resize(path.size() - kDeleted.size());
    }
    return path;
}

bool IsZombie(pid_t pid)
{
    const auto stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) {
        return false;
    }
    // The command name in parentheses may itself contain ')' or spaces, so the search takes the
    // last ')'. The state letter sits two characters after it: "42 (a) b) Z 1" gives 'Z'.
    const auto close = stat->rfind(')');
    return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z';
}

std::optional<RunningApplication> Inspect(pid_t pid)
{
    const std::string exe = ExecutableOf(pid);
    // Processes whose executable link cannot be read, such as other users' processes, and zombies
    // are treated as absent.
    if (exe.empty() || IsZombie(pid)) {
        return std::nullopt;
    }
    RunningApplication app;
    app.pid = pid;
    app.executablePath = exe;
    app.bundlePath = BundlePathForExecutable(exe);
    if (!app.bundlePath.empty()) {
        if (auto bundle = Bundle::AtPath(app.bundlePath)) {
            app.bundleIdentifier = bundle->Identifier();
        }
    }
    return app;
}

std::optional<RunningApplication> Scripted(pid_t pid)
{
    AppState& s = TheAppState();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.scripted.find(pid);
    if (it == s.scripted.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::vector<std::string> ApplicationFolders()
{
    std::vector<std::string> folders;
    // A folder shared by both domains is listed once, local first, so local bundles are found
    // first.
    for (Domain d : {Domain::Local, Domain::User}) {
        const std::string f = FolderPath(d, FolderKind::Applications, false);
        if (!f.empty() && std::find(folders.begin(), folders.end(), f) == folders.end()) {
            folders.push_back(f);
        }
    }
    return folders;
}

std::vector<std::string> BundlesIn(const std::string& folder)
{
    std::vector<std::string> bundles;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        return bundles;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() > 4 && name.ends_with(".app")) {
            bundles.push_back(folder + "/" + name);
        }
    }
    ::closedir(dir);
    // Sorting makes lookups independent of the order readdir returns entries in.
    std::sort(bundles.begin(), bundles.end());
    return bundles;
}

} // namespace

bool ProcessIsRunning(pid_t pid)
{
    if (pid <= 0) {
        return false;
    }
    if (Scripted(pid)) {
        return true;
    }
    ReapChildren();
    // Signal 0 only probes for the process. EPERM means it exists but belongs to another user, so
    // it still counts as running. A zombie also passes kill, hence the stat check.
    if (::kill(pid, 0) != 0 && errno != EPERM) {
        return false;
    }
    return !IsZombie(pid);
}

std::vector<RunningApplication> RunningApplications()
{
    ReapChildren();
    std::map<pid_t, RunningApplication> apps;
    const pid_t self = ::getpid();
    if (DIR* dir = ::opendir("/proc")) {
        while (const dirent* e = ::readdir(dir)) {
            char* end = nullptr;
            const long pid = std::strtol(e->d_name, &end, 10);
            // Only all-digit names within the pid_t range are processes; a name like "self" leaves
            // end short of the terminator.
            if (*end != '\0' || pid <= 0 || pid > INT_MAX) {
                continue;
            }
            auto app = Inspect(static_cast<pid_t>(pid));
            // Unbundled processes are skipped except this one, which is listed whenever it can be
            // inspected.
            if (app && (!app->bundlePath.empty() || app->pid == self)) {
                apps[app->pid] = std::move(*app);
            }
        }
        ::closedir(dir);
    }
    {
        AppState& s = TheAppState();
        std::lock_guard<std::mutex> lock(s.mutex);
        for (const auto& [pid, app] : s.scripted) {
            apps[pid] = app;
        }
    }
    std::vector<RunningApplication> list;
    list.reserve(apps.size());
    for (auto& [pid, app] : apps) {
        list.push_back(std::move(app));
    }
    return list;
}

std::vector<RunningApplication> RunningApplicationsWithBundleIdentifier(const std::string& bundleIdentifier)
{
    std::vector<RunningApplication> list = RunningApplications();
    std::erase_if(list, [&](const RunningApplication& a) { return a.bundleIdentifier != bundleIdentifier; });
    return list;
}

std::optional<RunningApplication> RunningApplicationWithPID(pid_t pid)
{
    if (pid <= 0) {
        return std::nullopt;
    }
    if (auto app = Scripted(pid)) {
        return app;
    }
    ReapChildren();
    return Inspect(pid);
}

RunningApplication CurrentApplication()
{
    if (auto app = RunningApplicationWithPID(::getpid())) {
        return *app;
    }
    // If this process cannot be inspected, a record holding only its pid is returned rather than
    // none.
    RunningApplication app;
    app.pid = ::getpid();
    return app;
}

void AddScriptedApplication(const RunningApplication& application)
{
    AppState& s = TheAppState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.scripted[application.pid] = application;
    Changed();
}

void RemoveScriptedApplication(pid_t pid)
{
    AppState& s = TheAppState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.scripted.erase(pid);
    Changed();
}

FrontmostApplication Frontmost()
{
    const uint64_t packed = gFrontmost.load(std::memory_order_acquire);
    return FrontmostApplication{static_cast<pid_t>(static_cast<uint32_t>(packed)), (packed >> 32 & 1) != 0};
}

void SetFrontmostApplication(pid_t pid, bool active)
{
    bool switched;
    {
        AppState& s = TheAppState();
        std::lock_guard<std::mutex> lock(s.mutex);
        switched = s.frontmost.pid != pid;
        // switched reflects only a pid change and drives the notification; changed also counts a
        // flip of the active flag and drives the generation.
        const bool changed = switched || s.frontmost.active != active;
        s.frontmost = FrontmostApplication{pid, active};
        // Whoever sees the new generation sees the new application.
        gFrontmost.store(PackFrontmost(s.frontmost), std::memory_order_release);
        if (changed) {
            Changed();
        }
    }
    // Posting after the lock is released lets observers call back into these functions. A pid of 0
    // (nobody in front) posts nothing.
    if (switched && pid > 0) {
        DistributedNotificationCenter::Default().PostToThisProcess(
            Notification{"com.apple.HIToolbox.frontMenuBarShown", std::nullopt, {}});
    }
}

std::optional<std::string> ApplicationPathForBundleIdentifier(const std::string& bundleIdentifier)
{
    if (bundleIdentifier.empty()) {
        return std::nullopt;
    }
    {
        AppState& s = TheAppState();
        std::lock_guard<std::mutex> lock(s.mutex);
        const auto it = s.registered.find(bundleIdentifier);
        if (it != s.registered.end()) {
            return it->second;
        }
    }
    for (const std::string& folder : ApplicationFolders()) {
        for (const std::string& path : BundlesIn(folder)) {
            auto bundle = Bundle::AtPath(path);
            if (bundle && bundle->Identifier() == bundleIdentifier) {
                return path;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> FullPathForApplication(const std::string& name)
{
    // Names containing a slash, and the dot entries, are refused so that the path cannot leave the
    // Applications folders.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        return std::nullopt;
    }
    const std::string file = name.ends_with(".app") ? name : name + ".app";
    for (const std::string& folder : ApplicationFolders()) {
        const std::string path = folder + "/" + file;
        if (IsDirectory(path)) {
            return path;
        }
    }
    return std::nullopt;
}

void RegisterApplicationBundle(const std::string& bundleIdentifier, const std::string& path)
{
    AppState& s = TheAppState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.registered[bundleIdentifier] = path;
    Changed();
}

void UnregisterApplicationBundle(const std::string& bundleIdentifier)
{
    AppState& s = TheAppState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.registered.erase(bundleIdentifier);
    Changed();
}

uint64_t ApplicationsGeneration()
{
    return gAppsGeneration.load(std::memory_order_acquire);
}

std::optional<pid_t> LaunchApplication(const std::string& path, uint32_t options,
                                       const std::vector<std::string>& arguments)
{
    if (path.empty()) {
        return std::nullopt;
    }
    std::string executable;
    if (IsDirectory(path)) {
        auto bundle = Bundle::AtPath(path);
        executable = bundle ? bundle->ExecutablePath() : std::string();
    } else {
        executable = path;
    }
    // A bundle with no resolvable executable, or a file this user cannot execute, fails before
    // anything is spawned.
    if (executable.empty() || ::access(executable.c_str(), X_OK) != 0) {
        return std::nullopt;
    }

    std::vector<std::string> args;
    args.push_back(executable);
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings held by args, so args must stay unchanged and alive until
    // posix_spawn returns.
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // The child starts with no blocked signals and with these signals at their default action,
    // whatever this process blocks or ignores. POSIX_SPAWN_SETSID gives it its own session.
    for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGPIPE, SIGCHLD, SIGABRT}) {
        sigaddset(&defaults, sig);
    }
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, executable.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        return std::nullopt;
    }
    AppState& s = TheAppState();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Recording the child lets ReapChildren collect it after it exits.
    s.children.insert(pid);
    s.launches.push_back(LaunchRecord{pid, path, executable, arguments, options});
    return pid;
}

std::vector<LaunchRecord> LaunchHistory()
{
    AppState& s = TheAppState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.launches;
}

bool TerminateApplication(pid_t pid)
{
    if (pid <= 0) {
        return false;
    }
    if (Scripted(pid)) {
        RemoveScriptedApplication(pid);
        return true;
    }
    return ::kill(pid, SIGTERM) == 0;
}

} // namespace plat
