/*
 * Tests how OProcessUtils relaunches a driver after a quit notice, against a scripted platform
 * where a manual clock and the main run loop decide when timers fire and a child guard records
 * every launch. Each test builds quit notices by hand, passes them to handleNotification, then
 * advances the clock and runs due timers to watch the pending relaunch either finish or give up.
 * The fixture installs a driver bundle under a unique identifier, and its destructor removes it.
 * The last two tests use the shared instance instead: one checks the application-switch handler,
 * the other checks a posted quit notice as another observer receives it.
 */
#include "Mac/Common/ProcessUtilsMac.h"

#include "Platform/Applications.h"
#include "Platform/Clock.h"
#include "Platform/Folders.h"
#include "Platform/Notifications.h"
#include "Platform/RunLoop.h"
#include "tests/Platform/BundleFixture.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// A driver bundle installed in the local Applications folder, whose
// executable runs until it is stopped when given "-f /dev/null" and ends at
// once without arguments.
class RelaunchTest : public ::testing::Test {
protected:
    RelaunchTest()
        : mDriverID(orveltest::UniqueBundleID("driver")),
          mApps(plat::FolderPath(plat::Domain::Local, plat::FolderKind::Applications, true)),
          mInstalled(orveltest::MakeBundle(mApps, "Driver", {{"CFBundleIdentifier", mDriverID}}, "/usr/bin/tail")),
          mUtils(mDriverID)
    {
        // Prepares the list that quitWithBundleIdentifier fills and quitProcessIDList reads,
        // before any test quits a driver.
        mUtils.allocProcessIDList();
    }
    ~RelaunchTest() override { std::filesystem::remove_all(mInstalled); }

    pid_t StartDriver(const std::string& bundle)
    {
        // The "-f /dev/null" arguments keep tail running until the test ends it, so the driver
        // outlives the quit notice.
        const auto pid = plat::LaunchApplication(bundle, plat::kLaunchAsync, {"-f", "/dev/null"});
        EXPECT_TRUE(pid);
        // A failed launch is already recorded by the expectation above, and 0 is returned so the
        // test can go on.
        return pid.value_or(0);
    }

    // Builds the notice in the shape handleNotification accepts: the quit name, the driver
    // identifier as object, and an integer processID with a bundleURL string; the ignore test
    // breaks each of these in turn.
    plat::Notification QuitNotice(int64_t pid, const std::string& bundleURL)
    {
        plat::Notification n;
        n.name = OProcessUtils::kQuitNotification;
        n.object = mDriverID;
        n.userInfo["processID"] = pid;
        n.userInfo["bundleURL"] = bundleURL;
        return n;
    }

    // Runs the main loop once without waiting, so only the timers already due at the manual
    // clock's current time fire.
    void RunDueTimers() { plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false); }

    // Declaration order matters: the initializers read mDriverID and mApps, and mUtils is built
    // last, after the clock and the child guard it runs under.
    std::string mDriverID;
    std::string mApps;
    std::string mInstalled;
    orveltest::ChildGuard mChildren;
    plat::ScopedManualClock mClock;
    OProcessUtils mUtils;
};

// The relaunch waits while the old driver runs, and then starts the installed bundle rather than
// the bundle named by the notice's bundleURL.
TEST_F(RelaunchTest, InstalledDriverIsStartedOnceTheOldOneHasGone)
{
    orveltest::TempDir elsewhere;
    // A bundle that claims the driver's identifier: the notice names it, but
    // it is never what gets launched.
    const std::string foreign =
        orveltest::MakeBundle(elsewhere.Path(), "Foreign", {{"CFBundleIdentifier", mDriverID}}, "/bin/true");
    const pid_t driver = StartDriver(mInstalled);

    mUtils.handleNotification(QuitNotice(driver, foreign));
    EXPECT_TRUE(mUtils.relaunchPending());   // the driver still runs: wait
    // The one launch so far is StartDriver's own.
    EXPECT_EQ(mChildren.NewLaunches().size(), 1u);

    mClock.AdvanceSeconds(1);
    RunDueTimers();
    EXPECT_TRUE(mUtils.relaunchPending());

    orveltest::EndChild(driver);
    mClock.AdvanceSeconds(1);
    RunDueTimers();
    EXPECT_FALSE(mUtils.relaunchPending());
    const auto launches = mChildren.NewLaunches();
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[1].path, mInstalled);
    // The driver is relaunched with no arguments, so this tail ends at once.
    EXPECT_TRUE(launches[1].arguments.empty());
    EXPECT_EQ(launches[1].options, OProcessUtils::kAsyncLaunch);
    // After the relaunch, the quit watch on the identifier stays in place.
    EXPECT_TRUE(mUtils.isObservingQuitOf(mDriverID));

    // Nothing more happens later.
    mClock.AdvanceSeconds(10);
    RunDueTimers();
    EXPECT_EQ(mChildren.NewLaunches().size(), 2u);
}

// A driver launched through mUtils is relaunched from the path it was launched from, whatever the
// notice says, and at once, because it is already gone.
TEST_F(RelaunchTest, DriverThisProcessLaunchedIsRelaunchedFromTheSamePlace)
{
    orveltest::TempDir elsewhere;
    const std::string copy =
        orveltest::MakeBundle(elsewhere.Path(), "Driver", {{"CFBundleIdentifier", mDriverID}}, "/usr/bin/tail");
    // Without arguments it ends at once: gone by the time the notice is read.
    ASSERT_TRUE(mUtils.launchWithBundleIdentifier(mDriverID, copy, OProcessUtils::kAsyncLaunch, false));
    // waitpid reaps the child, so the process has ended before the notice is read.
    const pid_t driver = mChildren.NewLaunches().at(0).pid;
    ::waitpid(driver, nullptr, 0);

    mUtils.handleNotification(QuitNotice(driver, "/anything"));
    EXPECT_FALSE(mUtils.relaunchPending());
    const auto launches = mChildren.NewLaunches();
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[1].path, copy);
}

// A quit that mUtils asked for itself is taken off the quit list when its notice arrives, and the
// driver is not relaunched.
TEST_F(RelaunchTest, RequestedQuitRelaunchesNothing)
{
    const pid_t driver = StartDriver(mInstalled);
    ASSERT_TRUE(mUtils.quitWithBundleIdentifier(mDriverID, true));
    EXPECT_EQ(mUtils.quitProcessIDList(), std::vector<int32_t>{driver});
    ::waitpid(driver, nullptr, 0);

    mUtils.handleNotification(QuitNotice(driver, mInstalled));
    EXPECT_TRUE(mUtils.quitProcessIDList().empty());
    EXPECT_FALSE(mUtils.relaunchPending());
    EXPECT_EQ(mChildren.NewLaunches().size(), 1u);
}

// handleNotification makes the first check and each timer round makes one more, so after
// kRelaunchChecks - 1 rounds the relaunch is dropped; a driver that ends later is not started
// again.
TEST_F(RelaunchTest, GivesUpWhenTheDriverDoesNotGo)
{
    const pid_t driver = StartDriver(mInstalled);
    mUtils.handleNotification(QuitNotice(driver, mInstalled));
    for (int check = 2; check <= OProcessUtils::kRelaunchChecks; ++check) {
        EXPECT_TRUE(mUtils.relaunchPending()) << check;
        mClock.AdvanceSeconds(1);
        RunDueTimers();
    }
    EXPECT_FALSE(mUtils.relaunchPending());
    orveltest::EndChild(driver);
    mClock.AdvanceSeconds(5);
    RunDueTimers();
    EXPECT_EQ(mChildren.NewLaunches().size(), 1u);
}

// Each notice below fails some rule: a process that is no driver, an unknown, own or negative pid,
// a wrong object, a missing or text processID, or another name. None of them may start a relaunch.
TEST_F(RelaunchTest, NoticesThatNameNoDriverAreIgnored)
{
    orveltest::TempDir elsewhere;
    const std::string otherID = mDriverID + ".other";
    const std::string other =
        orveltest::MakeBundle(elsewhere.Path(), "Other", {{"CFBundleIdentifier", otherID}}, "/usr/bin/tail");
    const pid_t notDriver = StartDriver(other);

    auto wrongObject = QuitNotice(notDriver, mInstalled);
    wrongObject.object = otherID;
    auto noProcess = QuitNotice(0, mInstalled);
    noProcess.userInfo.erase("processID");
    auto textProcess = QuitNotice(0, mInstalled);
    textProcess.userInfo["processID"] = std::string("123");
    auto otherName = QuitNotice(notDriver, mInstalled);
    otherName.name = "SomethingElse";
    const plat::Notification cases[] = {
        QuitNotice(notDriver, mInstalled),   // a running process that is no driver
        QuitNotice(4000002, mInstalled),     // nothing this process knows
        QuitNotice(::getpid(), mInstalled),  // this process
        QuitNotice(-5, mInstalled),
        wrongObject,
        noProcess,
        textProcess,
        otherName,
    };
    for (const auto& notice : cases) {
        mUtils.handleNotification(notice);
        EXPECT_FALSE(mUtils.relaunchPending());
    }
    // The single launch is StartDriver's, for the non-driver bundle.
    EXPECT_EQ(mChildren.NewLaunches().size(), 1u);
}

// Any quit notice ends the watch on the identifier in its object, even with pid 0, and leaves the
// other watches alone.
TEST_F(RelaunchTest, QuitNoticeEndsTheWatchOfItsIdentifier)
{
    mUtils.observeQuitOfBundleIdentifier(mDriverID, mInstalled);
    mUtils.observeQuitOfBundleIdentifier("com.orvel.test.else", "");
    auto notice = QuitNotice(0, mInstalled);
    mUtils.handleNotification(notice);
    EXPECT_FALSE(mUtils.isObservingQuitOf(mDriverID));
    EXPECT_TRUE(mUtils.isObservingQuitOf("com.orvel.test.else"));
}

// Launching is refused without an identifier, without a path, or with options 0. While nothing
// runs, processIDWithBundleID gives -1 without an identifier and -2 with one, the bundle path is
// "", and a quit fails.
TEST_F(RelaunchTest, LaunchAndQueryRules)
{
    EXPECT_FALSE(mUtils.launchWithBundleIdentifier(std::nullopt, mInstalled, OProcessUtils::kAsyncLaunch, false));
    EXPECT_FALSE(mUtils.launchWithBundleIdentifier(mDriverID, std::nullopt, OProcessUtils::kAsyncLaunch, false));
    EXPECT_FALSE(mUtils.launchWithBundleIdentifier(mDriverID, mInstalled, 0, false));
    EXPECT_EQ(mUtils.processIDWithBundleID(std::nullopt, true), -1);
    EXPECT_EQ(mUtils.processIDWithBundleID(mDriverID, true), -2);
    EXPECT_EQ(mUtils.bundlePathWithBundleID(mDriverID), "");
    EXPECT_FALSE(mUtils.quitWithBundleIdentifier(mDriverID));

    const pid_t driver = StartDriver(mInstalled);
    EXPECT_TRUE(mUtils.applicationIsRunningWithBundleIdentifier(mDriverID));
    // Running already: done without a launch.
    EXPECT_TRUE(mUtils.launchWithBundleIdentifier(mDriverID, std::string(), OProcessUtils::kAsyncLaunch, true));
    EXPECT_EQ(mChildren.NewLaunches().size(), 1u);
    EXPECT_EQ(mUtils.processIDWithBundleID(mDriverID, false), driver);
    EXPECT_EQ(mUtils.bundlePathWithBundleID(mDriverID), mInstalled);
    orveltest::EndChild(driver);
}

// The shared instance, created after the handler is set, calls the handler once when the front
// application becomes active.
TEST(OProcessUtilsShared, FrontMenuBarNoticeSwitchesApplication)
{
    int switches = 0;
    OProcessUtils::SetApplicationSwitchHandler([&] { ++switches; });
    OProcessUtils::GetInstance();
    plat::SetFrontmostApplication(4242, true);
    plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
    EXPECT_EQ(switches, 1);
    // Resets the front application and the handler so that later tests start without them.
    plat::SetFrontmostApplication(0, false);
    OProcessUtils::SetApplicationSwitchHandler(nullptr);
}

// postCustomNotification needs both a name and an application. It posts the application's
// identifier as the object, with its pid and bundle path under the keys that quit handling reads.
TEST(OProcessUtilsShared, QuitNoticeReachesAnotherObserver)
{
    plat::DistributedNotificationCenter listener(plat::RuntimeSubfolder("notifications"));
    std::vector<plat::Notification> heard;
    listener.AddObserver(&heard, std::string(OProcessUtils::kQuitNotification), std::nullopt,
                         [&](const plat::Notification& n) { heard.push_back(n); });

    plat::RunningApplication self;
    self.pid = ::getpid();
    self.bundleIdentifier = "com.orvel.Glidewell";
    self.bundlePath = "/Applications/Glidewell.app";
    EXPECT_FALSE(OProcessUtils::GetInstance()->postCustomNotification(std::nullopt, &self));
    EXPECT_FALSE(OProcessUtils::GetInstance()->postCustomNotification(std::string("x"), nullptr));
    ASSERT_TRUE(OProcessUtils::GetInstance()->postCustomNotification(
        std::string(OProcessUtils::kQuitNotification), &self));
    listener.ProcessPending();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].object, "com.orvel.Glidewell");
    EXPECT_EQ(heard[0].userInfo.at("processID"), plat::NotificationValue(int64_t{::getpid()}));
    EXPECT_EQ(heard[0].userInfo.at("bundleURL"), plat::NotificationValue(std::string("/Applications/Glidewell.app")));

    // The shared instance hears its own notice too, and ignores it.
    plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
    EXPECT_FALSE(OProcessUtils::GetInstance()->relaunchPending());
}

} // namespace
