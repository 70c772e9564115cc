/*
 * Tests the static ProcessUtils facade against the scripted platform: launching by identifier or
 * path, queries by pid or identifier, quitting, versions, the foreground pid and finding installed
 * applications. The fixture installs App.app under a unique identifier in the local Applications
 * folder, with /bin/sleep as its executable, and its destructor removes the bundle. A child guard
 * records launches so that each test can count them. Launching through the facade also registers a
 * quit watch on the shared OProcessUtils.
 */
#include "Common/Foundation/ProcessUtils.h"

#include "Mac/Common/ProcessUtilsMac.h"
#include "Platform/Applications.h"
#include "Platform/Folders.h"
#include "tests/Platform/BundleFixture.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class ProcessUtilsTest : public ::testing::Test {
protected:
    ProcessUtilsTest()
        : mApps(plat::FolderPath(plat::Domain::Local, plat::FolderKind::Applications, true)),
          mID(orveltest::UniqueBundleID("app"))
    {
    }
    ~ProcessUtilsTest() override { std::filesystem::remove_all(mApps + "/App.app"); }

    // The version is written as CFBundleVersion, and GetProcessVersion reads it back as "2.1.0".
    std::string Install(const std::string& version = "2.1.0")
    {
        return orveltest::MakeBundle(mApps, "App", {{"CFBundleIdentifier", mID}, {"CFBundleVersion", version}},
                                     "/bin/sleep");
    }

    std::string mApps;
    std::string mID;
    orveltest::ChildGuard mChildren;
};

TEST_F(ProcessUtilsTest, LaunchByIdentifierWithOneArgument)
{
    const std::string bundle = Install();
    EXPECT_FALSE(ProcessUtils::ApplicationIsRunning(mID));
    // Given the identifier with no path, the launch finds the installed bundle and passes "30" as
    // sleep's only argument, so the process stays up while the queries run.
    ASSERT_TRUE(ProcessUtils::LaunchApplicationWithBundleID(mID, std::nullopt, 0x10000, true, std::string("30")));
    const auto launches = mChildren.NewLaunches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].path, bundle);
    EXPECT_EQ(launches[0].arguments, std::vector<std::string>{"30"});
    EXPECT_TRUE(OProcessUtils::GetInstance()->isObservingQuitOf(mID));

    const int32_t pid = launches[0].pid;
    EXPECT_TRUE(ProcessUtils::ApplicationIsRunning(mID));
    EXPECT_EQ(ProcessUtils::GetPIDForProcessWithBundleID(mID, false), pid);
    EXPECT_EQ(ProcessUtils::GetBundlePathForProcessWithBundleID(mID), bundle);
    EXPECT_EQ(ProcessUtils::GetBundleIdentifierForProcessWithUnixPID(pid), mID);
    EXPECT_EQ(ProcessUtils::GetProcessIdentifier(pid), mID);
    // The executable name comes from the bundle, so it is "App".
    EXPECT_EQ(ProcessUtils::GetExecutableNameForProcessWithPID(pid), "App");
    EXPECT_EQ(ProcessUtils::GetProcessVersion(pid), "2.1.0");

    // Already running: refused when asked to check.
    EXPECT_FALSE(ProcessUtils::LaunchApplicationWithBundleID(mID, std::nullopt, 0x10000, true, std::nullopt));
    EXPECT_EQ(mChildren.NewLaunches().size(), 1u);

    EXPECT_TRUE(ProcessUtils::QuitApplicationWithBundleID(mID, false));
    ::waitpid(pid, nullptr, 0);
    EXPECT_FALSE(ProcessUtils::ApplicationIsRunning(mID));
    EXPECT_FALSE(ProcessUtils::QuitApplicationWithBundleID(mID, false));
    // Here an application that is not running gives pid 0, where OProcessUtils gives -2.
    EXPECT_EQ(ProcessUtils::GetPIDForProcessWithBundleID(mID, true), 0);
    EXPECT_EQ(ProcessUtils::GetBundlePathForProcessWithBundleID(mID), std::nullopt);
}

TEST_F(ProcessUtilsTest, LaunchFailures)
{
    // Nothing installed under the identifier, no path.
    EXPECT_FALSE(ProcessUtils::LaunchApplicationWithBundleID(mID, std::string(), 0x10000, false, std::nullopt));
    // Neither identifier nor path.
    EXPECT_FALSE(ProcessUtils::LaunchApplicationWithBundleID(std::nullopt, std::string(), 0x10000, false, std::nullopt));
    EXPECT_TRUE(mChildren.NewLaunches().empty());

    // By path alone, an empty argument is no argument.
    const std::string bundle = Install();
    // A launch by path alone works, and an empty argument string becomes no argument at all.
    ASSERT_TRUE(ProcessUtils::LaunchApplicationWithBundleID(std::nullopt, bundle, 0x10000, false, std::string()));
    ASSERT_EQ(mChildren.NewLaunches().size(), 1u);
    EXPECT_TRUE(mChildren.NewLaunches()[0].arguments.empty());
}

TEST_F(ProcessUtilsTest, QueriesAboutUnknownProcesses)
{
    // For pid 0 the string queries give "" and the version gives "0.0.0".
    EXPECT_EQ(ProcessUtils::GetExecutableNameForProcessWithPID(0), "");
    EXPECT_EQ(ProcessUtils::GetBundleIdentifierForProcessWithUnixPID(0), "");
    EXPECT_EQ(ProcessUtils::GetProcessIdentifier(0), "");
    EXPECT_EQ(ProcessUtils::GetProcessVersion(0), "0.0.0");
    EXPECT_FALSE(ProcessUtils::ApplicationIsRunning(std::nullopt));
    EXPECT_EQ(ProcessUtils::GetPIDForProcessWithBundleID(std::nullopt, true), 0);
    EXPECT_FALSE(ProcessUtils::QuitApplicationWithBundleID(std::nullopt, true));
    EXPECT_EQ(ProcessUtils::GetSelfPID(), ::getpid());

    // The test program is no bundle: its executable's name stands in.
    const std::string self = ProcessUtils::GetProcessIdentifier(::getpid());
    EXPECT_EQ(self, ProcessUtils::GetExecutableNameForProcessWithPID(::getpid()));
    EXPECT_FALSE(self.empty());
    EXPECT_EQ(ProcessUtils::GetProcessVersion(::getpid()), "0.0.0");
}

// A running bundle without CFBundleVersion gives nullopt, not "0.0.0". The scripted application is
// removed again so that later queries do not see it.
TEST_F(ProcessUtilsTest, VersionOfABundleWithoutTheKeyIsNone)
{
    plat::RunningApplication app;
    app.pid = 4000001;
    app.bundleIdentifier = mID;
    app.bundlePath = orveltest::MakeBundle(mApps, "App", {{"CFBundleIdentifier", mID}});
    plat::AddScriptedApplication(app);
    EXPECT_EQ(ProcessUtils::GetProcessVersion(app.pid), std::nullopt);
    plat::RemoveScriptedApplication(app.pid);
}

// A frontmost application counts as the foreground process only while it is active; otherwise the
// result is 0.
TEST_F(ProcessUtilsTest, ForegroundProcessOnlyWhenActive)
{
    plat::SetFrontmostApplication(4242, false);
    EXPECT_EQ(ProcessUtils::GetForegroundProcessPID(), 0);
    plat::SetFrontmostApplication(4242, true);
    EXPECT_EQ(ProcessUtils::GetForegroundProcessPID(), 4242);
    plat::SetFrontmostApplication(0, false);
}

// Installed bundles are found by bundle name or identifier; an unknown identifier or a missing
// name gives nullopt.
TEST_F(ProcessUtilsTest, FindInstalledApplications)
{
    const std::string bundle = Install();
    EXPECT_EQ(ProcessUtils::FindPathForApplicationName(std::string("App")), bundle);
    EXPECT_EQ(ProcessUtils::FindPathForApplicationSecondaryID(mID), bundle);
    EXPECT_EQ(ProcessUtils::FindPathForApplicationName(std::nullopt), std::nullopt);
    EXPECT_EQ(ProcessUtils::FindPathForApplicationSecondaryID(mID + ".other"), std::nullopt);
}

} // namespace
