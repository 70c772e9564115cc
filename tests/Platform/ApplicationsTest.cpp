/*
 * Checks the platform application layer: launching a program or bundle from an argument vector,
 * listing running applications by bundle identifier and process id, finding the current process,
 * finding installed bundles by identifier and by name, and scripted entries that take a process's
 * place in the listings. Tests that start processes hold a ChildGuard, which takes note of the
 * launch history when built and kills and reaps every later launch when it goes, so a failing
 * assertion leaves no child running.
 */
#include "Platform/Applications.h"

#include "Platform/Folders.h"
#include "tests/Platform/BundleFixture.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(PlatformApplications, LaunchesByArgumentVectorNeverThroughAShell)
{
    orveltest::TempDir dir;
    orveltest::ChildGuard children;
    const auto marker = dir.Path() / "marker";
    // Shell syntax in one argument: a shell would run both touch commands and create the marker,
    // while a direct launch hands the whole string to /bin/true, which ignores it and exits 0.
    const std::string argument = "; touch " + marker.string() + " $(touch " + marker.string() + ")";
    const auto pid = plat::LaunchApplication("/bin/true", plat::kLaunchAsync, {argument});
    ASSERT_TRUE(pid);
    int status = -1;
    // The child is reaped here so its exit status can be checked; ChildGuard's own wait at the end
    // of the test then finds nothing left to reap.
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(std::filesystem::exists(marker));

    // The launch history holds the argument exactly as given, one element, not split at its spaces
    // or semicolons.
    const auto launches = children.NewLaunches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].executable, "/bin/true");
    EXPECT_EQ(launches[0].arguments, std::vector<std::string>{argument});

    // A path that does not exist and a plain folder both fail to launch, with flags 0.
    EXPECT_FALSE(plat::LaunchApplication((dir.Path() / "missing").string(), 0, {}));
    EXPECT_FALSE(plat::LaunchApplication(dir.Str(), 0, {}));   // a folder that is no bundle
}

TEST(PlatformApplications, LaunchedBundleIsListedUntilItQuits)
{
    orveltest::TempDir dir;
    orveltest::ChildGuard children;
    const std::string id = orveltest::UniqueBundleID("listed");
    // The bundle's executable is a copy of /bin/sleep, and the argument "30" keeps it running long
    // enough for the listing checks below.
    const std::string bundle = orveltest::MakeBundle(dir.Path(), "Sleeper", {{"CFBundleIdentifier", id}}, "/bin/sleep");
    const auto pid = plat::LaunchApplication(bundle, plat::kLaunchAsync, {"30"});
    ASSERT_TRUE(pid);

    // The identifier carries this process's id, so only this test's bundle can match, even with
    // other test processes running.
    const auto apps = plat::RunningApplicationsWithBundleIdentifier(id);
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].pid, *pid);
    EXPECT_EQ(apps[0].bundlePath, bundle);
    // The executable lies at Contents/MacOS/<bundle name>, matching the CFBundleExecutable entry
    // that MakeBundle writes.
    EXPECT_EQ(apps[0].executablePath, bundle + "/Contents/MacOS/Sleeper");
    EXPECT_TRUE(plat::ProcessIsRunning(*pid));

    ASSERT_TRUE(plat::TerminateApplication(*pid));
    ::waitpid(*pid, nullptr, 0);
    EXPECT_FALSE(plat::ProcessIsRunning(*pid));
    EXPECT_TRUE(plat::RunningApplicationsWithBundleIdentifier(id).empty());
}

TEST(PlatformApplications, CurrentProcessIsAnApplication)
{
    const auto self = plat::CurrentApplication();
    EXPECT_EQ(self.pid, ::getpid());
    bool listed = false;
    // The listing must include this process.
    for (const auto& app : plat::RunningApplications()) {
        listed = listed || app.pid == ::getpid();
    }
    EXPECT_TRUE(listed);
}

TEST(PlatformApplications, InstalledApplicationsAreFoundByIdentifierAndName)
{
    // The bundle goes into the real local Applications folder, not a temporary one, which is why
    // it is removed by hand at the end.
    const std::string apps = plat::FolderPath(plat::Domain::Local, plat::FolderKind::Applications, true);
    ASSERT_FALSE(apps.empty());
    const std::string id = orveltest::UniqueBundleID("installed");
    const std::string bundle = orveltest::MakeBundle(apps, "Installed", {{"CFBundleIdentifier", id}});
    EXPECT_EQ(plat::ApplicationPathForBundleIdentifier(id), bundle);
    // A name is found with or without ".app"; a name that climbs out of the folder with "../" is
    // refused.
    EXPECT_EQ(plat::FullPathForApplication("Installed"), bundle);
    EXPECT_EQ(plat::FullPathForApplication("Installed.app"), bundle);
    EXPECT_EQ(plat::FullPathForApplication("../Installed"), std::nullopt);
    EXPECT_EQ(plat::ApplicationPathForBundleIdentifier(id + ".none"), std::nullopt);

    // A registered path takes precedence over the bundle found on disk until it is unregistered.
    plat::RegisterApplicationBundle(id, "/elsewhere/Installed.app");
    EXPECT_EQ(plat::ApplicationPathForBundleIdentifier(id), "/elsewhere/Installed.app");
    plat::UnregisterApplicationBundle(id);
    std::filesystem::remove_all(bundle);
}

TEST(PlatformApplications, ScriptedApplicationsStandInForProcesses)
{
    plat::RunningApplication app;
    app.pid = 4000000;   // above any real process id
    app.bundleIdentifier = orveltest::UniqueBundleID("scripted");
    // A scripted entry is found by its pid and its identifier, and terminating it only removes it
    // from the listings.
    plat::AddScriptedApplication(app);
    EXPECT_EQ(plat::RunningApplicationWithPID(app.pid), app);
    EXPECT_EQ(plat::RunningApplicationsWithBundleIdentifier(*app.bundleIdentifier).size(), 1u);
    EXPECT_TRUE(plat::TerminateApplication(app.pid));
    EXPECT_FALSE(plat::RunningApplicationWithPID(app.pid));
}

} // namespace
