// Privileged runs: only a process that is root runs anything, and only a
// tool nobody else can change.

#include "Mac/Tidyhand/Source/RootTask.h"
#include "Platform/Tasks.h"
#include "tests/Mac/Tidyhand/Source/TidyhandTestSupport.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace tidyhandtest;

// Joins every line ReadLine yields until it returns false; each line keeps its own line feed, so
// the tool's output comes back as printed.
std::string ReadAll(CScriptStream& stream)
{
    std::string all;
    std::string line;
    while (stream.ReadLine(line)) {
        all += line;
    }
    return all;
}

} // namespace

TEST(RootTask, WithoutRootNothingRunsAndNothingIsAsked)
{
    orveltest::TempDir dir;
    const fs::path tool = dir.Path() / "tool";
    // The tool would print "ran" if it were started, yet without root nothing may start it.
    WriteText(tool, "#!/bin/sh\necho ran\n", fs::perms(0755));
    // Outside root, authenticate fails, performTask gives null without running the tool, and no
    // authorization is held afterward.
    PrivilegeScope notRoot(false);
    RootTask task;
    EXPECT_FALSE(task.authenticate());
    EXPECT_EQ(task.performTask(tool.string(), std::nullopt), nullptr);
    EXPECT_FALSE(task.getAuthorizationRef().Held());
}

TEST(RootTask, TheRightIsKeptUntilGivenUpAndOnlyItsNameIsLogged)
{
    orveltest::DiagCapture diag;
    RootTask task;
    // Before any authenticate there is nothing to show, and displayAuth says so in syslog.
    task.displayAuth();
    EXPECT_TRUE(diag.HasSyslog("there is no mAuthorizationRef"));
    {
        PrivilegeScope root(true);
        EXPECT_TRUE(task.authenticate());
    }
    PrivilegeScope notRoot(false);
    // The right obtained inside the root scope outlives that scope; only deauthenticate gives it
    // up, after which a caller that is not root is refused again.
    EXPECT_TRUE(task.authenticate()) << "asked once, kept";
    task.displayAuth();
    EXPECT_TRUE(diag.HasSyslog("AuthorizationCopyInfo #0: system.privilege.admin"));
    task.deauthenticate();
    EXPECT_FALSE(task.authenticate());
}

TEST(RootTask, ToolsOthersCanChangeAreRefused)
{
    // The temporary folder and the tool must be owned by root for the tool to pass the check.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "files owned by root need root";
    }
    orveltest::TempDir dir;   // 0700, owned by root, in a sticky /tmp
    const fs::path tool = dir.Path() / "tool";
    WriteText(tool, "#!/bin/sh\necho \"ran $#:$1\"\n", fs::perms(0755));
    RootTask task;
    {
        auto output = task.performTask(tool.string(), std::string("--prefsonly"));
        ASSERT_NE(output, nullptr);
        // The script prints its argument count and first argument: one argument gives "ran
        // 1:--prefsonly", and std::nullopt passes none, giving "ran 0:".
        EXPECT_EQ(ReadAll(*output), "ran 1:--prefsonly\n");
        EXPECT_EQ(output->Finish(), 0);
        auto bare = task.performTask(tool.string(), std::nullopt);
        ASSERT_NE(bare, nullptr);
        EXPECT_EQ(ReadAll(*bare), "ran 0:\n");
    }

    orveltest::DiagCapture diag;
    // Each refusal changes one thing and undoes it before the next, so every case has a single
    // cause: group write (0775), a folder anybody may write (0777), then an owner other than root
    // (uid 65534).
    fs::permissions(tool, fs::perms(0775), fs::perm_options::replace);
    EXPECT_EQ(task.performTask(tool.string(), std::nullopt), nullptr) << "group may write the tool";
    fs::permissions(tool, fs::perms(0755), fs::perm_options::replace);
    fs::permissions(dir.Path(), fs::perms(0777), fs::perm_options::replace);
    EXPECT_EQ(task.performTask(tool.string(), std::nullopt), nullptr) << "anybody may replace it";
    fs::permissions(dir.Path(), fs::perms(0700), fs::perm_options::replace);
    ASSERT_EQ(::chown(tool.c_str(), 65534, 65534), 0);
    EXPECT_EQ(task.performTask(tool.string(), std::nullopt), nullptr) << "owned by somebody else";
    EXPECT_EQ(task.performTask("relative/tool", std::nullopt), nullptr);

    std::string why;
    // A system tool passes the same check, and `why` shows the reason if it does not; the refusals
    // above must have written syslog lines.
    EXPECT_TRUE(plat::PrivilegedToolIsSafe("/bin/sh", &why)) << why;
    EXPECT_FALSE(diag.SyslogMessages().empty());
}
