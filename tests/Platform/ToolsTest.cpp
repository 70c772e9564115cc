/*
 * Checks that RunTool starts a script by argument vector and waits when asked, and that it refuses
 * empty, directory, missing or non-executable paths. ChildGuard records the launches each test
 * makes.
 */
#include "Platform/Tools.h"

#include "Platform/Applications.h"
#include "tests/Platform/BundleFixture.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Writes body to a file in dir and sets its permissions to exactly owner rwx or owner rw, so the
// non-executable case has no execute bit at all.
std::string WriteScript(const orveltest::TempDir& dir, const std::string& name, const std::string& body, bool executable)
{
    const std::string path = dir.Str() + "/" + name;
    std::ofstream(path) << body;
    std::filesystem::permissions(path, executable ? std::filesystem::perms::owner_all
                                                  : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return path;
}

// The tool runs by itself with exactly its arguments: a shell word in an
// argument stays one argument and runs nothing.
TEST(RunTool, RunsByArgumentVectorAndWaits)
{
    orveltest::TempDir dir;
    orveltest::ChildGuard children;
    const std::string marker = dir.Str() + "/ran";
    const std::string script =
        WriteScript(dir, "tool with space", "#!/bin/sh\nprintf '%s|' \"$@\" > \"" + marker + "\"\n", true);
    // Passing true here is what lets the next line expect the process to have finished already.
    const auto pid = plat::RunTool(script, {"a b", "; touch " + dir.Str() + "/injected"}, true);
    ASSERT_TRUE(pid.has_value());
    EXPECT_FALSE(plat::ProcessIsRunning(*pid));
    std::string written;
    std::getline(std::ifstream(marker), written);
    EXPECT_EQ(written, "a b|; touch " + dir.Str() + "/injected|");
    // The second argument reached the script only as text; had a shell run it, the injected file
    // would exist.
    EXPECT_FALSE(std::filesystem::exists(dir.Str() + "/injected"));
    ASSERT_EQ(children.NewLaunches().size(), 1u);
    EXPECT_EQ(children.NewLaunches()[0].executable, script);
}

TEST(RunTool, RefusesWhatIsNoProgram)
{
    orveltest::TempDir dir;
    orveltest::ChildGuard children;
    EXPECT_FALSE(plat::RunTool("", {}, false));
    EXPECT_FALSE(plat::RunTool(dir.Str(), {}, false));
    EXPECT_FALSE(plat::RunTool(dir.Str() + "/missing", {}, false));
    EXPECT_FALSE(plat::RunTool(WriteScript(dir, "plain", "#!/bin/sh\n", false), {}, false));
    EXPECT_TRUE(children.NewLaunches().empty());
}

} // namespace
