/*
 * Keeps this process's one listener for distributed notices and the state it drives.
 * Front-menu-bar notices go to a handler kept under its own lock. Quit notices drop the watch on
 * the named identifier, then either consume a pid that quitWithBundleIdentifier noted, or, when a
 * real driver quit unasked, start a relaunch wait. checkRelaunch runs once at once and then from a
 * one-second main-loop timer, until no driver runs (the installed one is launched) or
 * kRelaunchChecks checks have passed. mLock guards the quit list, watches, launch paths and
 * relaunch state; platform calls run outside it.
 */
#include "Mac/Common/ProcessUtilsMac.h"

#include "Common/Foundation/SingleInstance.h"
#include "Platform/Applications.h"
#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/Notifications.h"
#include "Platform/RunLoop.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace {

// Reads "processID" as a whole number: an int64 as it is, or a double that is finite, integral and
// under 2^31 in magnitude. For example, 412.0 gives 412, while 412.5, NaN or a string gives
// nothing.
std::optional<int64_t> ProcessIDOf(const plat::Notification& notification)
{
    const auto it = notification.userInfo.find("processID");
    if (it == notification.userInfo.end()) {
        return std::nullopt;
    }
    if (const int64_t* i = std::get_if<int64_t>(&it->second)) {
        return *i;
    }
    if (const double* d = std::get_if<double>(&it->second); d && std::isfinite(*d) && *d == std::floor(*d) &&
                                                               std::fabs(*d) < 2147483648.0) {
        return static_cast<int64_t>(*d);
    }
    return std::nullopt;
}

} // namespace

// The factory passed to the holder allocates the quit list and registers the observer on the new
// object before handing it over, so notices reach a ready instance.
OProcessUtils* OProcessUtils::GetInstance()
{
    return CSingleInstance<OProcessUtils>::Holder().Get([] {
        auto made = std::make_unique<OProcessUtils>();
        made->allocProcessIDList();
        made->registerForCallBackOnce();
        return made;
    });
}

void OProcessUtils::SetApplicationSwitchHandler(std::function<void()> handler)
{
    // Going through GetInstance means that setting a handler also starts observation. The handler
    // has its own mutex, separate from mLock.
    OProcessUtils* const shared = GetInstance();
    std::lock_guard<std::mutex> lock(shared->mSwitchLock);
    shared->mSwitchHandler = std::move(handler);
}

OProcessUtils::OProcessUtils(std::string driverBundleIdentifier) : mDriverID(std::move(driverBundleIdentifier)) {}

// False when no bundle opens at `path`; true only for a bundle whose identifier equals mDriverID.
bool OProcessUtils::isDriverBundle(const std::string& path) const
{
    const auto bundle = plat::Bundle::AtPath(path);
    return bundle && bundle->Identifier() == mDriverID;
}

// The timer's callback captures `this`, so it is invalidated before anything else goes. The
// observer is removed only if it was added.
OProcessUtils::~OProcessUtils()
{
    stopRelaunchTimer();
    if (mRegistered) {
        plat::DistributedNotificationCenter::Default().RemoveObserver(this);
    }
}

void OProcessUtils::allocProcessIDList()
{
    std::lock_guard<std::mutex> lock(mLock);
    if (!mQuitProcessIDList) {
        mQuitProcessIDList.emplace();
    }
}

// The flag is set under the lock and the observer is added outside it, so a second call returns
// early and the instance is added once. With no name or object filter, handleNotification sees
// every notice and sorts them itself.
void OProcessUtils::registerForCallBackOnce()
{
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mRegistered) {
            return;
        }
        mRegistered = true;
    }
    plat::DistributedNotificationCenter::Default().AddObserver(
        this, std::nullopt, std::nullopt, [this](const plat::Notification& n) { handleNotification(n); });
}

std::vector<int32_t> OProcessUtils::quitProcessIDList() const
{
    std::lock_guard<std::mutex> lock(mLock);
    // Returns a copy, or an empty list if none was ever allocated.
    return mQuitProcessIDList.value_or(std::vector<int32_t>());
}

bool OProcessUtils::applicationIsRunningWithBundleIdentifier(const PlatformString& bundleID) const
{
    return bundleID && !plat::RunningApplicationsWithBundleIdentifier(*bundleID).empty();
}

// mWatched is always updated. mLaunchPaths only takes non-empty paths, so an earlier real path
// survives a later empty one for installedDriverPath.
void OProcessUtils::observeQuitOfBundleIdentifier(const std::string& bundleID, const std::string& launchPath)
{
    std::lock_guard<std::mutex> lock(mLock);
    mWatched[bundleID] = launchPath;
    if (!launchPath.empty()) {
        mLaunchPaths[bundleID] = launchPath;
    }
}

bool OProcessUtils::isObservingQuitOf(const std::string& bundleID) const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mWatched.count(bundleID) != 0;
}

bool OProcessUtils::launchWithBundleIdentifier(const PlatformString& bundleID, const PlatformString& path,
                                               uint32_t options, bool checkIsRunning)
{
    if (!bundleID || !path || options == 0) {
        return false;
    }
    if (checkIsRunning && applicationIsRunningWithBundleIdentifier(bundleID)) {
        return true;
    }
    // An empty path is resolved to the installed location. The watch records the resolved location
    // and is added only after a successful launch.
    const std::string location =
        path->empty() ? plat::ApplicationPathForBundleIdentifier(*bundleID).value_or(std::string()) : *path;
    if (location.empty()) {
        return false;
    }
    if (!plat::LaunchApplication(location, options, {})) {
        return false;
    }
    observeQuitOfBundleIdentifier(*bundleID, location);
    return true;
}

bool OProcessUtils::quitWithBundleIdentifier(const PlatformString& bundleID, bool includingCurrentApplication)
{
    if (!bundleID) {
        return false;
    }
    const pid_t self = ::getpid();
    bool answer = false;
    for (const auto& app : plat::RunningApplicationsWithBundleIdentifier(*bundleID)) {
        if (app.pid == self && !includingCurrentApplication) {
            continue;
        }
        {
            // Each pid is noted before the terminate request, so its quit notice finds it however
            // soon it arrives and relaunches nothing.
            std::lock_guard<std::mutex> lock(mLock);
            if (!mQuitProcessIDList) {
                mQuitProcessIDList.emplace();
            }
            mQuitProcessIDList->push_back(app.pid);
        }
        answer = plat::TerminateApplication(app.pid);
    }
    return answer;
}

bool OProcessUtils::quitWithBundleIdentifier(const PlatformString& bundleID)
{
    return quitWithBundleIdentifier(bundleID, false);
}

int32_t OProcessUtils::processIDWithBundleID(const PlatformString& bundleID, bool includingCurrentPID) const
{
    if (!bundleID) {
        return -1;
    }
    const pid_t self = ::getpid();
    // Takes the first listed match, skipping only this process. If this process is the only match,
    // the result is -2.
    for (const auto& app : plat::RunningApplicationsWithBundleIdentifier(*bundleID)) {
        if (app.pid != self || includingCurrentPID) {
            return app.pid;
        }
    }
    return -2;
}

std::string OProcessUtils::bundlePathWithBundleID(const PlatformString& bundleID) const
{
    if (!bundleID) {
        return {};
    }
    const auto apps = plat::RunningApplicationsWithBundleIdentifier(*bundleID);
    return apps.empty() ? std::string() : apps.front().bundlePath;
}

bool OProcessUtils::postCustomNotification(const PlatformString& name, const plat::RunningApplication* application)
{
    if (!name || !application) {
        return false;
    }
    plat::Notification notification;
    notification.name = *name;
    notification.object = application->bundleIdentifier;
    // Stored as int64, the form ProcessIDOf reads back directly.
    notification.userInfo["processID"] = static_cast<int64_t>(application->pid);
    notification.userInfo["bundleURL"] = application->bundlePath;
    return plat::DistributedNotificationCenter::Default().Post(notification, true);
}

void OProcessUtils::handleNotification(const plat::Notification& notification)
{
    if (notification.name == kFrontMenuBarShown) {
        // The handler is copied under the lock and called outside it, so a handler that calls
        // SetApplicationSwitchHandler does not deadlock.
        std::function<void()> handler;
        {
            std::lock_guard<std::mutex> lock(mSwitchLock);
            handler = mSwitchHandler;
        }
        if (handler) {
            handler();
        }
        return;
    }
    if (notification.name != kQuitNotification) {
        return;
    }
    // An int64 pid can be any value; the range test below bounds it before the pid_t casts.
    const auto pid = ProcessIDOf(notification);
    {
        std::lock_guard<std::mutex> lock(mLock);
        // The watch is dropped whatever the pid. A notice without a usable pid stops after this.
        if (notification.object) {
            mWatched.erase(*notification.object);
        }
        if (!pid) {
            return;
        }
        // Only one matching entry is erased, so a pid noted twice absorbs two quit notices.
        if (mQuitProcessIDList) {
            auto& list = *mQuitProcessIDList;
            const auto it = std::find(list.begin(), list.end(), static_cast<int32_t>(*pid));
            if (it != list.end()) {
                list.erase(it);   // we asked it to quit
                return;
            }
        }
    }
    // Only the touch driver is started again, and only the installed one:
    // nothing the notice names is ever launched. The notice must name a
    // process that really was the driver, and not this process.
    if (notification.object != mDriverID || *pid <= 0 || *pid > INT32_MAX ||
        *pid == ::getpid() || !wasDriver(static_cast<pid_t>(*pid))) {
        return;
    }
    startRelaunchWatch(static_cast<pid_t>(*pid));
}

bool OProcessUtils::wasDriver(pid_t pid) const
{
    // A live process is judged by its current identifier. The first launch-history entry with the
    // pid decides by the bundle found at its path.
    if (const auto app = plat::RunningApplicationWithPID(pid)) {
        return app->bundleIdentifier == mDriverID;
    }
    // Already gone: only a driver this process started can be vouched for.
    for (const auto& launch : plat::LaunchHistory()) {
        if (launch.pid == pid) {
            return isDriverBundle(launch.path);
        }
    }
    return false;
}

std::string OProcessUtils::installedDriverPath() const
{
    // Prefers the path this process last launched the driver from, if it still holds the driver's
    // bundle. Otherwise it uses the system's lookup, and returns "" when neither gives a path.
    std::string launched;
    {
        std::lock_guard<std::mutex> lock(mLock);
        const auto it = mLaunchPaths.find(mDriverID);
        if (it != mLaunchPaths.end()) {
            launched = it->second;
        }
    }
    if (!launched.empty() && isDriverBundle(launched)) {
        return launched;
    }
    return plat::ApplicationPathForBundleIdentifier(mDriverID).value_or(std::string());
}

bool OProcessUtils::relaunchPending() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mRelaunchPID != 0;
}

void OProcessUtils::startRelaunchWatch(pid_t driverPID)
{
    {
        std::lock_guard<std::mutex> lock(mLock);
        // One wait at a time, with its check count restarted. The immediate check lets a driver
        // that has already gone be relaunched without a one-second delay.
        if (mRelaunchPID != 0) {
            return;   // a wait is already running; it ends in at most one launch
        }
        mRelaunchPID = driverPID;
        mRelaunchChecksDone = 0;
    }
    if (checkRelaunch()) {
        return;
    }
    // Check again once a second on the main loop; the loop never blocks.
    constexpr int64_t kSecond = plat::kNanosPerSecond;
    // First fires one second from now, then every second. With kRelaunchChecks at 8, a driver that
    // stays gives up after the immediate check plus seven ticks, about seven seconds in.
    auto timer = plat::RunLoopTimer::Create(plat::NowNanos() + kSecond, kSecond, 0, [this](plat::RunLoopTimer&) {
        if (checkRelaunch()) {
            stopRelaunchTimer();
        }
    });
    {
        std::lock_guard<std::mutex> lock(mLock);
        // Stored before AddTimer so that stopRelaunchTimer can invalidate it if adding fails.
        mRelaunchTimer = timer;
    }
    if (!plat::RunLoop::Main().AddTimer(timer, plat::kCommonRunLoopModes)) {
        // No wait can run: give it up rather than block later notices.
        stopRelaunchTimer();
        std::lock_guard<std::mutex> lock(mLock);
        mRelaunchPID = 0;
    }
}

bool OProcessUtils::checkRelaunch()
{
    // With no wait pending this reports the wait over, which makes a still-running timer stop
    // itself.
    pid_t pid;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mRelaunchPID == 0) {
            return true;
        }
        pid = mRelaunchPID;
        ++mRelaunchChecksDone;
    }
    const auto app = plat::RunningApplicationWithPID(pid);
    const bool oldDriverRuns = app && app->bundleIdentifier == mDriverID;
    // The old pid still being the driver, or any process with the driver's identifier, counts as
    // running. The launch then skips its own running check.
    const bool anyDriverRuns = oldDriverRuns || applicationIsRunningWithBundleIdentifier(mDriverID);
    if (!anyDriverRuns) {
        {
            // The wait is ended under the lock, but the path lookup and launch run without it:
            // both take mLock themselves, and std::mutex is not recursive.
            std::lock_guard<std::mutex> lock(mLock);
            mRelaunchPID = 0;
        }
        const std::string path = installedDriverPath();
        if (!path.empty()) {
            launchWithBundleIdentifier(mDriverID, path, kAsyncLaunch, false);
        }
        return true;
    }
    std::lock_guard<std::mutex> lock(mLock);
    if (mRelaunchChecksDone >= kRelaunchChecks) {
        // Still there after the last check: it did not quit, or another
        // driver took over; starting one more would make two.
        mRelaunchPID = 0;
        return true;
    }
    return false;
}

void OProcessUtils::stopRelaunchTimer()
{
    // The timer is moved out under the lock and invalidated outside it, leaving the member empty
    // for a later wait.
    std::shared_ptr<plat::RunLoopTimer> timer;
    {
        std::lock_guard<std::mutex> lock(mLock);
        timer = std::move(mRelaunchTimer);
        mRelaunchTimer.reset();
    }
    if (timer) {
        timer->Invalidate();
    }
}
