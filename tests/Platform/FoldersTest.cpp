#include "Platform/Folders.h"

#include "tests/Platform/ScopedEnv.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

using orveltest::ScopedEnv;

TEST(PlatformFolders, DomainFoldersLieUnderTheirLibraryRoots)
{
    orveltest::TempDir dir;
    ScopedEnv user("ORVEL_USER_LIBRARY", (dir.Path() / "u" / "Library").string());
    ScopedEnv local("ORVEL_LOCAL_LIBRARY", (dir.Path() / "l" / "Library").string());
    const std::string root = dir.Str();
    struct Case {
        plat::Domain domain;
        plat::FolderKind kind;
        std::string expected;
    } cases[] = {
        {plat::Domain::User, plat::FolderKind::Library, root + "/u/Library"},
        {plat::Domain::User, plat::FolderKind::Applications, root + "/u/Applications"},
        {plat::Domain::Local, plat::FolderKind::ApplicationSupport, root + "/l/Library/Application Support"},
        {plat::Domain::Local, plat::FolderKind::PreferencePanes, root + "/l/Library/PreferencePanes"},
        {plat::Domain::System, plat::FolderKind::PreferencePanes, root + "/l/Library/PreferencePanes"},
    };
    for (const Case& c : cases) {
        // Without creation only what exists is found.
        EXPECT_EQ(plat::FolderPath(c.domain, c.kind, false), fs::is_directory(c.expected) ? c.expected : "");
        EXPECT_EQ(plat::FolderPath(c.domain, c.kind, true), c.expected);
        EXPECT_TRUE(fs::is_directory(c.expected));
    }
}

TEST(PlatformFolders, RuntimeFolderIsPrivate)
{
    orveltest::TempDir dir;
    const auto runtime = dir.Path() / "run";
    ScopedEnv env("ORVEL_RUNTIME_DIR", runtime.string());
    ASSERT_EQ(plat::RuntimeFolder(), runtime.string());
    struct stat st {};
    ::stat(runtime.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(plat::RuntimeSubfolder("notifications"), (runtime / "notifications").string());
    EXPECT_EQ(plat::RuntimeSubfolder("../escape"), "");

    // Open to others: not used.
    ::chmod(runtime.c_str(), 0755);
    EXPECT_EQ(plat::RuntimeFolder(), "");
}

// A sub-folder of the runtime folder made just as the runtime folder is
// cleaned away (after the caller's look at it) makes the runtime folder
// again private: made as an ordinary parent it would be open to others, and
// every program would refuse it from then on.
TEST(PlatformFolders, ASubfolderWhoseRuntimeFolderWentMakesItPrivateAgain)
{
    orveltest::TempDir dir;
    const auto runtime = dir.Path() / "run";
    ScopedEnv env("ORVEL_RUNTIME_DIR", runtime.string());
    EXPECT_TRUE(plat::EnsurePrivateFolder((runtime / "notifications").string(), true));
    struct stat st {};
    ASSERT_EQ(::stat(runtime.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(plat::RuntimeFolder(), runtime.string());
    EXPECT_EQ(plat::RuntimeFolderProblem(), "");
}

} // namespace
