#pragma once

#include "Common/Foundation/MacPaths.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace plat {
struct Notification;
struct RunningApplication;
class RunLoopTimer;
} // namespace plat

// The one object that listens to distributed notices for this process: the
// front application changing, and applications of the suite quitting. When
// the touch driver quits without this process having asked it to, the
// installed driver is started again once it has gone.
class OProcessUtils {
public:
    static constexpr const char* kQuitNotification = "OrvelApplicationQuitNotification";
    static constexpr const char* kFrontMenuBarShown = "com.apple.HIToolbox.frontMenuBarShown";
    static constexpr const char* kDriverBundleIdentifier = "com.orvel.Glidewell";
    static constexpr uint32_t kAsyncLaunch = 0x10000;
    static constexpr int kRelaunchChecks = 8;

    // The shared instance, made on first use and never released; it
    // observes every distributed notice from then on.
    static OProcessUtils* GetInstance();

    // What runs when another application's menu bar comes to the front (the
    // driver shell's application switch): the shared instance's, which makes
    // it. Any thread may set it.
    static void SetApplicationSwitchHandler(std::function<void()> handler);

    // `driverBundleIdentifier` names the application that is relaunched
    // (the touch driver; tests give their own).
    explicit OProcessUtils(std::string driverBundleIdentifier = kDriverBundleIdentifier);
    ~OProcessUtils();
    OProcessUtils(const OProcessUtils&) = delete;
    OProcessUtils& operator=(const OProcessUtils&) = delete;

    bool applicationIsRunningWithBundleIdentifier(const PlatformString& bundleID) const;
    // False unless the identifier and the path are given and the options are
    // not 0; true without launching when `checkIsRunning` and it runs. An
    // empty path means the installed application. Launches with no
    // arguments and watches the application for its quit notice.
    bool launchWithBundleIdentifier(const PlatformString& bundleID, const PlatformString& path, uint32_t options,
                                    bool checkIsRunning);
    // Asks every application with the identifier to quit (this process only
    // when `includingCurrentApplication`), noting each id first so that its
    // quit notice relaunches nothing. The answer of the last request; false
    // for none or when nothing to quit runs.
    bool quitWithBundleIdentifier(const PlatformString& bundleID, bool includingCurrentApplication);
    bool quitWithBundleIdentifier(const PlatformString& bundleID);
    // The first application listed with the identifier (other than this
    // process unless `includingCurrentPID`); -1 for none, -2 when none runs.
    int32_t processIDWithBundleID(const PlatformString& bundleID, bool includingCurrentPID) const;
    // The bundle path of the first application listed; "" when none.
    std::string bundlePathWithBundleID(const PlatformString& bundleID) const;
    // Posts `name` for the application: object its bundle identifier, user
    // information "processID" and "bundleURL" (its bundle path).
    bool postCustomNotification(const PlatformString& name, const plat::RunningApplication* application);

    void handleNotification(const plat::Notification& notification);
    void allocProcessIDList();
    void registerForCallBackOnce();

    std::vector<int32_t> quitProcessIDList() const;

    // Remembers that this process launched `bundleID` from `launchPath` and
    // watches for its quit notice.
    void observeQuitOfBundleIdentifier(const std::string& bundleID, const std::string& launchPath);
    bool isObservingQuitOf(const std::string& bundleID) const;
    // A driver relaunch is waiting for the old driver to go.
    bool relaunchPending() const;

private:
    void startRelaunchWatch(pid_t driverPID);
    // One check of the wait; true when the wait is over.
    bool checkRelaunch();
    void stopRelaunchTimer();
    std::string installedDriverPath() const;
    bool wasDriver(pid_t pid) const;
    bool isDriverBundle(const std::string& path) const;

    const std::string mDriverID;
    mutable std::mutex mLock;   // the quit list, the watches, the relaunch state
    std::optional<std::vector<int32_t>> mQuitProcessIDList;
    std::map<std::string, std::string> mWatched;       // identifier -> launch path
    std::map<std::string, std::string> mLaunchPaths;   // identifier -> last launch path
    bool mRegistered = false;
    pid_t mRelaunchPID = 0;
    int mRelaunchChecksDone = 0;
    std::shared_ptr<plat::RunLoopTimer> mRelaunchTimer;
    std::mutex mSwitchLock;
    std::function<void()> mSwitchHandler;
};
