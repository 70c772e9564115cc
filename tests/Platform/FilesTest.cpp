#include "Platform/Files.h"

#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& text)
{
    std::ofstream(path) << text;
}

std::string Read(const fs::path& path)
{
    return plat::ReadFile(path.string()).value_or("<missing>");
}

mode_t ModeOf(const fs::path& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : mOld(::umask(mask)) {}
    ~ScopedUmask() { ::umask(mOld); }

private:
    mode_t mOld;
};

TEST(PlatformFiles, MoveWithoutReplaceRefusesAnExistingDestination)
{
    orveltest::TempDir dir;
    const auto from = dir.Path() / "from";
    const auto to = dir.Path() / "to";
    Write(from, "new");
    Write(to, "old");
    EXPECT_FALSE(plat::MovePath(from.string(), to.string(), false));
    EXPECT_EQ(Read(from), "new");
    EXPECT_EQ(Read(to), "old");

    fs::remove(to);
    EXPECT_TRUE(plat::MovePath(from.string(), to.string(), false));
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(Read(to), "new");
}

TEST(PlatformFiles, MoveWithReplaceSwapsInOneStep)
{
    orveltest::TempDir dir;
    const auto from = dir.Path() / "from";
    const auto to = dir.Path() / "to";
    Write(from, "new");
    Write(to, "old");
    EXPECT_TRUE(plat::MovePath(from.string(), to.string(), true));
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(Read(to), "new");
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(PlatformFiles, FailedMoveKeepsTheDestination)
{
    orveltest::TempDir dir;
    const auto to = dir.Path() / "to";
    Write(to, "precious");

    // The source is missing.
    EXPECT_FALSE(plat::MovePath((dir.Path() / "missing").string(), to.string(), true));
    EXPECT_EQ(Read(to), "precious");

    // The source's folder is read-only, so the source cannot be moved away.
    if (::geteuid() != 0) {
        const auto locked = dir.Path() / "locked";
        fs::create_directory(locked);
        Write(locked / "from", "new");
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(plat::MovePath((locked / "from").string(), to.string(), true));
        EXPECT_EQ(Read(to), "precious");
        EXPECT_EQ(Read(locked / "from"), "new");
        fs::permissions(locked, fs::perms::owner_all);
    }
}

TEST(PlatformFiles, MoveReplacesAFolderInTheWay)
{
    orveltest::TempDir dir;
    const auto from = dir.Path() / "from";
    const auto to = dir.Path() / "to";
    Write(from, "file");
    fs::create_directories(to / "inner");
    Write(to / "inner" / "x", "x");
    EXPECT_TRUE(plat::MovePath(from.string(), to.string(), true));
    EXPECT_EQ(Read(to), "file");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(PlatformFiles, MoveAcrossFileSystems)
{
    orveltest::TempDir dir;
    struct stat here {};
    struct stat shm {};
    if (::stat(dir.Path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) {
        GTEST_SKIP() << "no second file system";
    }
    const fs::path from = "/dev/shm/orveltest-move-" + std::to_string(::getpid());
    const auto to = dir.Path() / "to";
    Write(from, "new");
    Write(to, "old");
    EXPECT_FALSE(plat::MovePath(from.string(), to.string(), false));
    EXPECT_EQ(Read(to), "old");
    EXPECT_TRUE(plat::MovePath(from.string(), to.string(), true));
    EXPECT_EQ(Read(to), "new");
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
    fs::remove(from);
}

TEST(PlatformFiles, RemoveCountsNothingThereAsDone)
{
    orveltest::TempDir dir;
    EXPECT_TRUE(plat::RemovePath((dir.Path() / "missing").string()));
    fs::create_directories(dir.Path() / "tree" / "deeper");
    Write(dir.Path() / "tree" / "deeper" / "f", "f");
    EXPECT_TRUE(plat::RemovePath((dir.Path() / "tree").string()));
    EXPECT_FALSE(fs::exists(dir.Path() / "tree"));
    EXPECT_FALSE(plat::RemovePath(""));
}

TEST(PlatformFiles, ModesHoldWhateverTheUmask)
{
    orveltest::TempDir dir;
    ScopedUmask mask(0077);
    const auto folder = dir.Path() / "a" / "b";
    ASSERT_TRUE(plat::CreateDirectory(folder.string(), true, 0775));
    EXPECT_EQ(ModeOf(folder), 0775u);
    EXPECT_EQ(ModeOf(dir.Path() / "a"), 0775u);
    const auto file = folder / "f";
    ASSERT_TRUE(plat::CreateFile(file.string(), "", 0664));
    EXPECT_EQ(ModeOf(file), 0664u);
    EXPECT_EQ(plat::FileSize(file.string()), 0u);
}

TEST(PlatformFiles, AtomicWriteKeepsModeAndLeavesNoTemporaryFile)
{
    orveltest::TempDir dir;
    const auto file = dir.Path() / "prefs";
    Write(file, "old contents");
    ::chmod(file.c_str(), 0640);
    ASSERT_TRUE(plat::WriteFileAtomically(file.string(), "new"));
    EXPECT_EQ(Read(file), "new");
    EXPECT_EQ(ModeOf(file), 0640u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);

    const auto fresh = dir.Path() / "fresh";
    ASSERT_TRUE(plat::WriteFileAtomically(fresh.string(), "x", 0600));
    EXPECT_EQ(ModeOf(fresh), 0600u);

    // A folder where the file should be: refused, nothing changed.
    fs::create_directory(dir.Path() / "folder");
    EXPECT_FALSE(plat::WriteFileAtomically((dir.Path() / "folder").string(), "x"));
    EXPECT_TRUE(fs::is_directory(dir.Path() / "folder"));
}

TEST(PlatformFiles, AnEmptyNewFileIsMadeInPlaceAndEveryWriteIsTold)
{
    orveltest::TempDir dir;
    std::vector<std::pair<std::string, plat::FileWrite>> told;
    const plat::FileWriteObserver previous = plat::SetFileWriteObserver(
        [&told](const std::string& path, plat::FileWrite kind) { told.emplace_back(fs::path(path).filename(), kind); });
    ScopedUmask mask(0077);
    const auto file = dir.Path() / "prefs";
    ASSERT_TRUE(plat::CreateFile(file.string(), "", 0664));
    EXPECT_EQ(ModeOf(file), 0664u);
    EXPECT_EQ(plat::FileSize(file.string()), 0u);
    ASSERT_TRUE(plat::CreateFile(file.string(), "text", 0640));
    EXPECT_EQ(Read(file), "text");
    EXPECT_EQ(ModeOf(file), 0640u);
    // Emptying a file that holds something replaces it as any write does.
    ASSERT_TRUE(plat::CreateFile(file.string(), "", 0664));
    EXPECT_EQ(Read(file), "");
    ASSERT_TRUE(plat::WriteFileAtomically(file.string(), "again"));
    fs::create_directory(dir.Path() / "folder");
    EXPECT_FALSE(plat::CreateFile((dir.Path() / "folder").string(), "", 0664));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);
    using enum plat::FileWrite;
    const std::vector<std::pair<std::string, plat::FileWrite>> expected = {
        {"prefs", CreatedEmpty}, {"prefs", Replaced}, {"prefs", Replaced}, {"prefs", Replaced}};
    EXPECT_EQ(told, expected);

    plat::SetFileWriteObserver(previous);
    ASSERT_TRUE(plat::WriteFileAtomically(file.string(), "untold"));
    EXPECT_EQ(told.size(), expected.size());
}

TEST(PlatformFiles, CopyRefusesAnExistingDestination)
{
    orveltest::TempDir dir;
    Write(dir.Path() / "a", "a");
    Write(dir.Path() / "b", "b");
    EXPECT_FALSE(plat::CopyPath((dir.Path() / "a").string(), (dir.Path() / "b").string()));
    EXPECT_EQ(Read(dir.Path() / "b"), "b");
    EXPECT_TRUE(plat::CopyPath((dir.Path() / "a").string(), (dir.Path() / "c").string()));
    EXPECT_EQ(Read(dir.Path() / "c"), "a");
    EXPECT_EQ(Read(dir.Path() / "a"), "a");
}

TEST(PlatformFiles, ReadRegularFileReadsOnlyBoundedRegularFiles)
{
    orveltest::TempDir dir;
    Write(dir.Path() / "data", "12345");
    std::string error;
    EXPECT_EQ(plat::ReadRegularFile((dir.Path() / "data").string(), 5, &error), std::optional<std::string>("12345"));
    fs::create_symlink(dir.Path() / "data", dir.Path() / "link");
    EXPECT_EQ(plat::ReadRegularFile((dir.Path() / "link").string(), 5, &error), std::optional<std::string>("12345"));

    EXPECT_FALSE(plat::ReadRegularFile((dir.Path() / "data").string(), 4, &error));
    EXPECT_NE(error.find("larger than 4 bytes"), std::string::npos) << error;
    EXPECT_FALSE(plat::ReadRegularFile((dir.Path() / "missing").string(), 100, &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
    EXPECT_FALSE(plat::ReadRegularFile(dir.Str(), 100, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    // A pipe with no writer would block an ordinary open.
    ASSERT_EQ(::mkfifo((dir.Path() / "pipe").c_str(), 0600), 0);
    EXPECT_FALSE(plat::ReadRegularFile((dir.Path() / "pipe").string(), 100, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    EXPECT_FALSE(plat::ReadRegularFile("/dev/zero", 100, &error));
}

TEST(PlatformFiles, StaleWriteFilesOfDeadProcessesAreRemovedAndNothingElse)
{
    orveltest::TempDir dir;
    const pid_t dead = ::fork();
    if (dead == 0) {
        ::_exit(0);
    }
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    const std::string deadPid = std::to_string(dead);
    const fs::path target = dir.Path() / "com.orvel.touch.prefs";
    Write(target, "live");
    const std::vector<std::string> kept = {
        ".com.orvel.touch.prefs.new-" + std::to_string(::getpid()) + "-0-0000abcd",   // this process
        ".com.orvel.touch.prefs.new-" + std::to_string(::getppid()) + "-0-0000abcd",  // alive
        ".com.orvel.touch.prefs.copy-" + deadPid + "-0-0000abcd",                     // another kind
        ".other.prefs.new-" + deadPid + "-0-0000abcd",                                // another file
        ".com.orvel.touch.prefs.new-x-0",                                             // not one of ours
    };
    for (const std::string& name : kept) {
        Write(dir.Path() / name, "keep");
    }
    const std::string stale = ".com.orvel.touch.prefs.new-" + deadPid + "-3-12345678";
    Write(dir.Path() / stale, "half a file");
    // A link in its name is not followed, nor removed.
    const std::string link = ".com.orvel.touch.prefs.new-" + deadPid + "-4-12345678";
    fs::create_symlink(target, dir.Path() / link);

    EXPECT_EQ(plat::RemoveStaleWriteFiles(target.string()), 1u);
    EXPECT_FALSE(fs::exists(dir.Path() / stale));
    for (const std::string& name : kept) {
        EXPECT_TRUE(fs::exists(dir.Path() / name)) << name;
    }
    EXPECT_TRUE(fs::is_symlink(dir.Path() / link));
    EXPECT_EQ(Read(target), "live");
}

} // namespace
