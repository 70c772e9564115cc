#include "Platform/InstanceLock.h"

#include "tests/Platform/ScopedEnv.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string ReadLockFile(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class InstanceLockTest : public ::testing::Test {
protected:
    orveltest::TempDir mRoot;
    const fs::path mRuntime = mRoot.Path() / "runtime";
    orveltest::ScopedEnv mEnv{"ORVEL_RUNTIME_DIR", mRuntime.string()};
};

// A lock is one open file's: a second take, even by the same process, finds
// it held and names the holder; once it goes, the next take gets it.
TEST_F(InstanceLockTest, HeldUntilItGoesAndTheHolderIsNamed)
{
    std::optional<plat::InstanceLock> first = plat::InstanceLock::Take("driver.lock");
    ASSERT_TRUE(first->IsTaken());
    EXPECT_EQ(first->Folder(), mRuntime.string());
    EXPECT_EQ(fs::status(mRuntime).permissions(), fs::perms::owner_all) << "made private";
    EXPECT_EQ(ReadLockFile(mRuntime / "driver.lock"), std::to_string(::getpid()) + "\n");
    EXPECT_EQ(first->Refusal("glidewell"), "");

    const plat::InstanceLock second = plat::InstanceLock::Take("driver.lock");
    EXPECT_EQ(second.GetStatus(), plat::InstanceLock::Status::Held);
    EXPECT_EQ(second.Holder(), ::getpid());
    EXPECT_EQ(second.Refusal("glidewell"), "glidewell: another glidewell (process " + std::to_string(::getpid()) +
                                               ") is running on the runtime folder " + mRuntime.string() +
                                               "; not starting a second one");
    EXPECT_TRUE(plat::InstanceLock::Take("other.lock").IsTaken()) << "one lock per name";

    first.reset();
    EXPECT_TRUE(plat::InstanceLock::Take("driver.lock").IsTaken());
}

// What a holder left in the file is only for the message: a longer old
// number is cut, and a file that names nobody leaves the holder unknown.
TEST_F(InstanceLockTest, TheFileOnlyNamesTheHolder)
{
    fs::create_directories(mRuntime);
    fs::permissions(mRuntime, fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(mRuntime / "driver.lock") << "12345678901234567890\nrest\n";
    const plat::InstanceLock taken = plat::InstanceLock::Take("driver.lock");
    ASSERT_TRUE(taken.IsTaken());
    EXPECT_EQ(ReadLockFile(mRuntime / "driver.lock"), std::to_string(::getpid()) + "\n");

    std::ofstream(mRuntime / "driver.lock", std::ios::trunc) << "not a number";
    const plat::InstanceLock held = plat::InstanceLock::Take("driver.lock");
    EXPECT_EQ(held.GetStatus(), plat::InstanceLock::Status::Held);
    EXPECT_EQ(held.Holder(), std::nullopt);
    EXPECT_NE(held.Refusal("glidewell").find("(process id unknown)"), std::string::npos);
}

// A lock guards its name only while the name leads to the file it holds:
// removing that file, putting another in its place or removing the folder
// leaves the name free, and the next take gets it (the folder made again
// private) unless another took it first. Writing to the file or changing
// its mode changes nothing.
TEST_F(InstanceLockTest, StillHeldOnlyWhileTheNameLeadsToTheFileItHolds)
{
    const fs::path lockPath = mRuntime / "driver.lock";
    const fs::path elsewhere = mRoot.Path() / "elsewhere";
    std::optional<plat::InstanceLock> other;
    struct Case {
        const char* what;
        std::function<void()> spoil;
        bool held;
        plat::InstanceLock::Status next;   // of a take afterwards, when not held
    };
    const auto taken = plat::InstanceLock::Status::Taken;
    const Case cases[] = {
        {"written to and its mode changed",
         [&] {
             std::ofstream(lockPath, std::ios::app) << "more\n";
             fs::permissions(lockPath, fs::perms::owner_read, fs::perm_options::replace);
         },
         true, taken},
        {"the folder moved away and back",
         [&] {
             fs::rename(mRuntime, elsewhere);
             fs::rename(elsewhere, mRuntime);
         },
         true, taken},
        {"the file removed", [&] { fs::remove(lockPath); }, false, taken},
        {"the file removed and made again",
         [&] {
             fs::remove(lockPath);
             std::ofstream(lockPath) << "1\n";
         },
         false, taken},
        {"another file moved over it",
         [&] {
             std::ofstream(elsewhere) << "1\n";
             fs::rename(elsewhere, lockPath);
         },
         false, taken},
        {"the folder moved away", [&] { fs::rename(mRuntime, elsewhere); }, false, taken},
        {"the folder removed", [&] { fs::remove_all(mRuntime); }, false, taken},
        {"the folder removed and the name taken by another",
         [&] {
             fs::remove_all(mRuntime);
             other = plat::InstanceLock::Take("driver.lock");
         },
         false, plat::InstanceLock::Status::Held},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(mRuntime);
        fs::remove_all(elsewhere);
        other.reset();
        std::optional<plat::InstanceLock> lock = plat::InstanceLock::Take("driver.lock");
        ASSERT_TRUE(lock->IsTaken());
        ASSERT_TRUE(lock->StillHeld());
        c.spoil();
        EXPECT_EQ(lock->StillHeld(), c.held);
        if (c.held) {
            continue;
        }
        const plat::InstanceLock next = plat::InstanceLock::Take("driver.lock");
        EXPECT_EQ(next.GetStatus(), c.next);
        EXPECT_EQ(fs::status(mRuntime).permissions(), fs::perms::owner_all);
        if (c.next == taken) {
            EXPECT_TRUE(next.StillHeld());
            EXPECT_EQ(ReadLockFile(lockPath), std::to_string(::getpid()) + "\n");
        } else {
            EXPECT_FALSE(next.StillHeld()) << "a lock not taken holds nothing";
        }
    }
}

TEST_F(InstanceLockTest, AFolderOrFileThatCannotBeUsedIsSaidSo)
{
    // Another file the lock's name may lead to; it must stay byte for byte.
    const fs::path other = mRoot.Path() / "com.orvel.touch.prefs";
    const std::string otherText = "<root type=\"map\"/>\n";
    std::ofstream(other) << otherText;
    const fs::path lockPath = mRuntime / "driver.lock";
    struct Case {
        const char* what;
        fs::perms folderMode;
        std::function<void()> plant;
        std::string name;
        std::string problem;
    };
    const auto nothing = [] {};
    const Case cases[] = {
        {"open to others", fs::perms::owner_all | fs::perms::others_read, nothing, "driver.lock",
         "the runtime folder " + mRuntime.string() + " is open to others (mode 0704); it must be private (mode 0700)"},
        {"a folder in the lock's place", fs::perms::owner_all, [&] { fs::create_directory(lockPath); }, "driver.lock",
         "the lock file " + lockPath.string() + " cannot be opened: Is a directory"},
        {"a symbolic link to another file", fs::perms::owner_all, [&] { fs::create_symlink(other, lockPath); },
         "driver.lock", "the lock file " + lockPath.string() + " cannot be opened: Too many levels of symbolic links"},
        {"a hard link to another file", fs::perms::owner_all, [&] { fs::create_hard_link(other, lockPath); },
         "driver.lock", "the lock file " + lockPath.string() + " is a hard link (2 links), not a file of its own"},
        {"no file name", fs::perms::owner_all, nothing, "a/b", "the lock name \"a/b\" is no file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(mRuntime);
        fs::create_directories(mRuntime);
        fs::permissions(mRuntime, c.folderMode, fs::perm_options::replace);
        c.plant();
        const plat::InstanceLock lock = plat::InstanceLock::Take(c.name);
        EXPECT_EQ(lock.GetStatus(), plat::InstanceLock::Status::Unusable);
        EXPECT_EQ(lock.Problem(), c.problem);
        EXPECT_EQ(lock.Refusal("glidewell"), "glidewell: " + c.problem + "; not starting");
        EXPECT_EQ(ReadLockFile(other), otherText);
    }
}

} // namespace
