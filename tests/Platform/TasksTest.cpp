// Child processes by argument vector, and the checks before a privileged run.

#include "Platform/Alerts.h"
#include "Platform/Panels.h"
#include "Platform/Tasks.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Loops until read returns 0 at end of file or -1 on error, so it waits until every writer has
// closed the pipe; an error just returns what was read so far.
std::string ReadAll(int fd)
{
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

} // namespace

TEST(Tasks, ArgumentsReachTheChildUntouchedByAnyShell)
{
    // sh -c takes the argument "sh" as $0, so "$@" is the three after it, printed as given: the
    // space stays inside one argument and $(id) is never run.
    auto child = plat::SpawnWithOutputPipe("/bin/sh", {"-c", "printf '%s|' \"$@\"; exit 3", "sh", "a b", "$(id)", ";x"});
    ASSERT_TRUE(child);
    EXPECT_EQ(ReadAll(child->output.Get()), "a b|$(id)|;x|");
    EXPECT_EQ(plat::WaitForChild(child->pid), 3);
    EXPECT_FALSE(plat::SpawnWithOutputPipe("/no/such/tool", {}));
    EXPECT_FALSE(plat::SpawnWithOutputPipe("", {}));
}

TEST(Tasks, OnlyRootMayHoldTheAdministratorRight)
{
    // Forcing the privilege check off makes acquiring the admin right fail, and forcing it on lets
    // it succeed; clearing the override at the end falls back to the real effective user id.
    plat::SetPrivilegeOverride(false);
    plat::Authorization authorization;
    EXPECT_FALSE(authorization.Acquire(plat::Authorization::kAdminRight));
    plat::SetPrivilegeOverride(true);
    EXPECT_TRUE(authorization.Acquire(plat::Authorization::kAdminRight));
    EXPECT_EQ(authorization.Rights(), (std::vector<std::string>{"system.privilege.admin"}));
    authorization.Release();
    EXPECT_FALSE(authorization.Held());
    plat::SetPrivilegeOverride(std::nullopt);
    EXPECT_EQ(plat::ProcessIsPrivileged(), ::geteuid() == 0);
}

TEST(Tasks, APrivilegedToolMustBeRootsAloneDownTheWholePath)
{
    std::string why;
    EXPECT_FALSE(plat::PrivilegedToolIsSafe("relative", &why));
    EXPECT_FALSE(plat::PrivilegedToolIsSafe("/no/such/tool", &why));
    EXPECT_FALSE(plat::PrivilegedToolIsSafe("/tmp", &why)) << "not a regular file";
    // The refusals above need no privilege, but the accepted case needs a root-owned file, which
    // only root can create.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "files owned by root need root";
    }
    orveltest::TempDir dir;
    const fs::path tool = dir.Path() / "tool";
    std::ofstream(tool) << "#!/bin/sh\n";
    fs::permissions(tool, fs::perms(0755), fs::perm_options::replace);
    EXPECT_TRUE(plat::PrivilegedToolIsSafe(tool.string(), &why)) << why;
    // A link to it from a folder anybody may change counts as that folder.
    const fs::path open = dir.Path() / "open";
    fs::create_directory(open);
    fs::permissions(open, fs::perms(0777), fs::perm_options::replace);
    fs::rename(tool, open / "tool");
    // tool is now a symlink into a world-writable folder, so the check must follow it, reject it,
    // and name that folder in the reason.
    fs::create_symlink(open / "tool", tool);
    EXPECT_FALSE(plat::PrivilegedToolIsSafe(tool.string(), &why));
    EXPECT_NE(why.find("open"), std::string::npos) << why;
}

TEST(Tasks, UnansweredAlertsAndPanelsTakeTheDefaultOrCancel)
{
    plat::AlertRequest alert;
    alert.buttons = {"Replace", "Cancel"};
    alert.defaultButton = 1;
    // With no responder set, the alert takes its default button, index 1.
    EXPECT_EQ(plat::RunModalAlert(alert), 1u);
    plat::SetAlertResponder([](const plat::AlertRequest&) { return size_t{7}; });
    EXPECT_EQ(plat::RunModalAlert(alert), 1u) << "an answer out of range is the default";
    plat::SetAlertResponder(nullptr);
    EXPECT_FALSE(plat::RunSavePanel({}));
    EXPECT_FALSE(plat::RunOpenPanel({}));
}
