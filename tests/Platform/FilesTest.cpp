#include "Platform/Files.h"

#include "tests/Support/ChildErrors.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <grp.h>
#include <sys/file.h>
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

// Paths that pass through the destination itself name the same places once
// it is set aside: the new folder lands, the old one goes, nothing is left.
TEST(PlatformFiles, MoveReplacesAFolderNamedThroughItself)
{
    orveltest::TempDir dir;
    const auto to = dir.Path() / "pkg";
    fs::create_directories(to);
    fs::create_directories(dir.Path() / "build");
    Write(to / "old", "old");
    Write(dir.Path() / "build" / "new", "new");
    const std::string through = (to / "..").string();
    EXPECT_TRUE(plat::MovePath(through + "/build", through + "/pkg", true)) << std::strerror(errno);
    EXPECT_EQ(Read(to / "new"), "new");
    EXPECT_FALSE(fs::exists(to / "old"));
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

// What a child of this test reports: each line one result. Run as
// `nobody` when the test runs as root, so that permission bits count.
// Bounded only as a hang guard: a child still running after it is killed
// and reported as "hung".
std::string InChild(const std::function<std::string()>& work, bool dropToNobody)
{
    int out[2];
    if (::pipe(out) != 0) {
        return "no pipe";
    }
    const orveltest::ChildErrors errors;
    const pid_t pid = ::fork();
    if (pid == 0) {
        errors.IntoFile();
        ::close(out[0]);
        if (dropToNobody && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(2);
        }
        const std::string said = work();
        (void)!::write(out[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(out[1]);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 2000 && !ended; ++i) {
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) {
            ::usleep(10000);
        }
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    std::string said;
    char chunk[512];
    for (ssize_t n = 0; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) {
        said.append(chunk, static_cast<size_t>(n));
    }
    ::close(out[0]);
    errors.Expect("the child");
    return ended ? said : "hung";
}

std::string Outcome(bool ok)
{
    return ok ? "done" : std::strerror(errno);
}

// A folder that cannot be searched, one of another user and a plain file in
// the folder's place: every write fails at once saying why, and the old file
// stays as it was.
TEST(PlatformFiles, WritesIntoAFolderThatCannotBeUsedFailAtOnceAndSayWhy)
{
    orveltest::TempDir dir;
    const bool root = ::geteuid() == 0;
    ::chmod(dir.Path().c_str(), 0755);   // open to the child as nobody
    struct Case {
        const char* what;
        std::function<void(const fs::path& folder)> make;   // the folder holds "prefs" already
        std::string reason;
        bool oldFileThere;
    };
    const Case cases[] = {
        {"not searchable", [](const fs::path& folder) { ::chmod(folder.c_str(), 0600); }, "Permission denied", true},
        {"another user's",
         [root](const fs::path& folder) {
             // Only root can give a folder away; ours without write
             // permission stands in otherwise.
             if (!root || ::chown(folder.c_str(), 4242, 4242) != 0) {
                 ::chmod(folder.c_str(), 0555);
             }
         },
         "Permission denied", true},
        {"a plain file in its place",
         [](const fs::path& folder) {
             fs::remove_all(folder);
             Write(folder, "a file");
         },
         "Not a directory", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = dir.Path() / "Preferences";
        fs::create_directory(folder);
        const fs::path file = folder / "prefs";
        Write(file, "old");
        ::chmod(file.c_str(), 0644);
        c.make(folder);
        const std::string said = InChild(
            [&file] {
                const std::string written = Outcome(plat::WriteFileAtomically(file.string(), "new"));
                const std::string created = Outcome(plat::CreateFile(file.string(), "", 0644));
                return written + "\n" + created;
            },
            root);
        EXPECT_EQ(said, c.reason + "\n" + c.reason);
        ::chmod(folder.c_str(), 0755);
        if (c.oldFileThere) {
            EXPECT_EQ(Read(file), "old");
            EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
        } else {
            EXPECT_EQ(Read(folder), "a file");
        }
        fs::remove_all(folder);
    }
}

// A temporary file of a save in progress, as the saver holds it.
struct HeldTemp {
    explicit HeldTemp(const fs::path& path) : fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600))
    {
        ::flock(fd, LOCK_EX);
    }
    ~HeldTemp() { ::close(fd); }
    int fd;
};

TEST(PlatformFiles, OnlyTemporaryFilesOfSavesThatEndedAreRemoved)
{
    orveltest::TempDir dir;
    const fs::path target = dir.Path() / "com.orvel.touch.prefs";
    Write(target, "live");
    const std::string ours = ".com.orvel.touch.prefs.new-";
    const std::vector<std::string> gone = {
        ours + "123-3-12345678",
        ours + std::to_string(::getpid()) + "-0-0000abcd",   // a pid used again
        ours + "2147483647-4294967295-ffffffff",
    };
    const std::vector<std::string> kept = {
        ours + "123-0-0000abcd-my-notes.txt",
        ours + "+123-0-0000abcd",
        ours + " 123-0-0000abcd",
        ours + "-123-0-0000abcd",
        ours + "0123-0-0000abcd",
        ours + "0-0-0000abcd",
        ours + "2147483648-0-0000abcd",                     // wraps as an int
        ours + "18446744073709551493-0-0000abcd",
        ours + "123-4294967296-0000abcd",
        ours + "123-00-0000abcd",
        ours + "123-0-0000ABCD",
        ours + "123-0-000abcd",
        ours + "123-0-0000abcde",
        ours + "123--0000abcd",
        ours + "x-0",
        ".com.orvel.touch.prefs.copy-123-0-0000abcd",     // another kind
        ".other.prefs.new-123-0-0000abcd",                // another file
    };
    for (const std::string& name : gone) {
        Write(dir.Path() / name, "half a file");
    }
    for (const std::string& name : kept) {
        Write(dir.Path() / name, "keep");
    }
    // A live writer whose pid means nothing here (another pid namespace,
    // another machine): it holds its file's lock.
    const pid_t dead = ::fork();
    if (dead == 0) {
        ::_exit(0);
    }
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    const std::string live = ours + std::to_string(dead) + "-0-0000abcd";
    const HeldTemp writer(dir.Path() / live);
    // Not a regular file of one name: a link, a second name of the
    // preferences, a folder.
    const std::vector<std::string> others = {ours + "123-5-12345678", ours + "123-6-12345678", ours + "123-7-12345678"};
    fs::create_symlink(target, dir.Path() / others[0]);
    fs::create_hard_link(target, dir.Path() / others[1]);
    fs::create_directory(dir.Path() / others[2]);
    Write(dir.Path() / others[2] / "inside", "keep");

    EXPECT_EQ(plat::RemoveStaleWriteFiles(target.string()), gone.size());
    for (const std::string& name : gone) {
        EXPECT_FALSE(fs::exists(dir.Path() / name)) << name;
    }
    for (const auto* list : {&kept, &others}) {
        for (const std::string& name : *list) {
            EXPECT_TRUE(fs::exists(fs::symlink_status(dir.Path() / name))) << name;
        }
    }
    EXPECT_TRUE(fs::exists(dir.Path() / live));
    EXPECT_EQ(Read(dir.Path() / others[2] / "inside"), "keep");
    EXPECT_EQ(Read(target), "live");

    // A file of another user is never ours to remove.
    if (::geteuid() == 0) {
        const fs::path foreign = dir.Path() / (ours + "123-8-12345678");
        Write(foreign, "theirs");
        ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
        EXPECT_EQ(plat::RemoveStaleWriteFiles(target.string()), 0u);
        EXPECT_TRUE(fs::exists(foreign));
    }
}

// The folder a package is built in: a dead writer's goes with what it
// holds; one whose writer still holds it, one of another form and a file of
// the folder's form stay.
TEST(PlatformFiles, BuildFoldersOfWritersThatEndedAreRemovedWithTheirContents)
{
    orveltest::TempDir dir;
    const fs::path target = dir.Path() / "backup";
    fs::create_directory(target);
    Write(target / "version.plist", "earlier package");
    plat::UniqueFd lock;
    const std::optional<std::string> built = plat::MakeLockedBuildFolder(target.string(), 0755, lock);
    ASSERT_TRUE(built) << std::strerror(errno);
    EXPECT_EQ(fs::path(*built).parent_path(), dir.Path());
    EXPECT_EQ(fs::status(*built).permissions(), static_cast<fs::perms>(0755));
    Write(fs::path(*built) / "com.orvel.touch.prefs", "half a package");
    const fs::path dead = dir.Path() / ".backup.build-123-0-0000abcd";
    fs::create_directories(dead / "inner");
    Write(dead / "inner" / "file", "left behind");
    const fs::path file = dir.Path() / ".backup.build-123-1-0000abcd";
    Write(file, "a file of that name");
    const fs::path other = dir.Path() / ".backup.tidyhand-123456";
    fs::create_directory(other);

    EXPECT_EQ(plat::RemoveStaleWriteFiles(target.string()), 1u);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(fs::path(*built) / "com.orvel.touch.prefs")) << "its writer holds it";
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(Read(target / "version.plist"), "earlier package");

    lock.Reset();
    EXPECT_EQ(plat::RemoveStaleWriteFiles(target.string()), 1u);
    EXPECT_FALSE(fs::exists(*built));
}

// What a replacing move set aside when its process died: stale once
// something has the name again (the new one landed; it may be half removed
// already), else the only copy of what was there, put back. One whose mover
// still holds it, a link and a name of another form stay.
TEST(PlatformFiles, SetAsidesOfMovesThatEndedAreRemovedOrPutBack)
{
    enum class EAt { Landed, Nothing };
    struct SCase {
        const char* what;
        EAt at;
        bool asideIsFolder;
        bool held;
        size_t settled;
        const char* atTheName;   // what the name holds afterwards ("" nothing)
        bool asideStays;
    };
    const SCase cases[] = {
        {"the new folder landed", EAt::Landed, true, false, 1, "new", false},
        {"a folder landed where a file was", EAt::Landed, false, false, 1, "new", false},
        {"nothing landed", EAt::Nothing, true, false, 1, "earlier", false},
        {"nothing landed where a file was", EAt::Nothing, false, false, 1, "earlier", false},
        {"the move is at work", EAt::Nothing, true, true, 0, "", true},
        {"the move is at work, the new one landed", EAt::Landed, true, true, 0, "new", true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        orveltest::TempDir dir;
        const fs::path target = dir.Path() / "backup";
        const fs::path aside = dir.Path() / ".backup.old-123-0-0000abcd";
        const fs::path earlier = c.asideIsFolder ? aside / "version.plist" : aside;
        if (c.asideIsFolder) {
            fs::create_directory(aside);
        }
        Write(earlier, "earlier");
        if (c.at == EAt::Landed) {
            fs::create_directory(target);
            Write(target / "version.plist", "new");
        }
        plat::UniqueFd mover(::open(aside.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(mover);
        if (c.held) {
            ASSERT_EQ(::flock(mover.Get(), LOCK_EX), 0);
        }
        const fs::path other = dir.Path() / ".backup.old-123-0-0000abcd-notes";
        Write(other, "keep");
        const fs::path link = dir.Path() / ".backup.old-123-1-0000abcd";
        fs::create_symlink(other, link);

        EXPECT_EQ(plat::RemoveStaleWriteFiles(target.string()), c.settled);
        const fs::path now = fs::is_directory(target) ? target / "version.plist" : target;
        EXPECT_EQ(fs::exists(now) ? Read(now) : "", c.atTheName);
        EXPECT_EQ(fs::exists(aside), c.asideStays);
        EXPECT_EQ(Read(other), "keep");
        EXPECT_TRUE(fs::is_symlink(link));
    }
}

// A replacing move holds what it sets aside until it is gone, so a cleanup
// running meanwhile (another backup's start) neither puts it back under the
// new one nor takes it: every move lands, and nothing is left beside.
TEST(PlatformFiles, AMoveInProgressKeepsWhatItSetAside)
{
    orveltest::TempDir dir;
    const fs::path target = dir.Path() / "backup";
    fs::create_directory(target);
    std::atomic<bool> moving{true};
    std::thread cleanup([&] {
        while (moving) {
            plat::RemoveStaleWriteFiles(target.string());
        }
    });
    for (int i = 0; i < 300; ++i) {
        const fs::path built = dir.Path() / ("built-" + std::to_string(i));
        fs::create_directory(built);
        Write(built / "version.plist", std::to_string(i));
        EXPECT_TRUE(plat::MovePath(built.string(), target.string(), true)) << i << ": " << std::strerror(errno);
    }
    moving = false;
    cleanup.join();
    EXPECT_EQ(Read(target / "version.plist"), "299");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

// A package replaced in its folder (a backup) is exchanged with the one
// there in one step: a reader looking for it meanwhile (a restore) always
// finds one, and two backups to the same name at once both land, each
// leaving nothing beside it. A move that set aside what is in its way
// looks at the name in the moment it leaves it empty, on any machine: a
// reader seldom runs just then on one core.
TEST(PlatformFiles, AReplacingMoveInAFolderNeverLeavesTheNameEmpty)
{
    orveltest::TempDir dir;
    const fs::path target = dir.Path() / "backup";
    fs::create_directory(target);
    Write(target / "version.plist", "first");
    const plat::UniqueFd folder(::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    fs::create_directory(dir.Path() / "probe");
    if (::renameat2(folder.Get(), "probe", folder.Get(), "backup", RENAME_EXCHANGE) != 0) {
        GTEST_SKIP() << "the file system of " << dir.Path() << " cannot exchange two names in one step ("
                     << std::strerror(errno) << "): a move there sets aside what is in the way";
    }
    ::renameat2(folder.Get(), "probe", folder.Get(), "backup", RENAME_EXCHANGE);
    fs::remove(dir.Path() / "probe");
    std::atomic<int> movers{2};
    std::atomic<int> missing{0};
    std::atomic<int> gaps{0};
    const plat::MoveGapObserver before = plat::SetMoveGapObserver([&](const std::string&) {
        ++gaps;
        struct stat st {};
        if (::stat(target.c_str(), &st) != 0) {
            ++missing;
        }
    });
    std::thread reader([&] {
        while (movers > 0) {
            struct stat st {};
            if (::stat(target.c_str(), &st) != 0) {
                ++missing;
            }
        }
    });
    const auto mover = [&](int id) {
        for (int i = 0; i < 200; ++i) {
            plat::UniqueFd lock;
            const std::optional<std::string> built = plat::MakeLockedBuildFolderAt(folder.Get(), "backup", 0755, lock);
            if (!built) {
                ADD_FAILURE() << std::strerror(errno);
                break;
            }
            Write(dir.Path() / *built / "version.plist", std::to_string(id) + "-" + std::to_string(i));
            EXPECT_TRUE(plat::MoveReplacingAt(folder.Get(), *built, "backup"))
                << id << "-" << i << ": " << std::strerror(errno);
        }
        --movers;
    };
    std::thread second(mover, 2);
    mover(1);
    second.join();
    reader.join();
    plat::SetMoveGapObserver(before);
    EXPECT_EQ(missing, 0) << "of " << gaps << " moves that set aside what was in their way";
    const std::string last = Read(target / "version.plist");
    EXPECT_TRUE(last == "1-199" || last == "2-199") << last;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

// A save holds its temporary file's lock until the file has its name, so a
// cleanup running meanwhile (another driver's start) leaves it alone.
TEST(PlatformFiles, ASaveInProgressIsNeverTakenForALeftover)
{
    orveltest::TempDir dir;
    const fs::path target = dir.Path() / "prefs";
    const std::string big(1 << 16, 'x');
    for (int i = 0; i < 20; ++i) {
        std::thread cleanup([&] {
            for (int j = 0; j < 50; ++j) {
                plat::RemoveStaleWriteFiles(target.string());
            }
        });
        EXPECT_TRUE(plat::WriteFileAtomically(target.string(), big)) << std::strerror(errno);
        cleanup.join();
    }
    EXPECT_EQ(plat::FileSize(target.string()), big.size());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

} // namespace

// Started with its standard descriptors closed, a program's first file
// would take number 0 or 1 and get what it writes to standard output.
TEST(StandardDescriptors, ClosedOnesAreOpenedOnDevNullBeforeAnyFile)
{
    const orveltest::ChildErrors errors;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        errors.IntoFile();
        ::close(0);
        ::close(1);
        plat::OpenClosedStandardDescriptors();
        struct stat out {};
        struct stat null {};
        const bool isNull = ::fstat(1, &out) == 0 && ::stat("/dev/null", &null) == 0 && out.st_rdev == null.st_rdev &&
                            S_ISCHR(out.st_mode) && ::fcntl(0, F_GETFD) != -1;
        const int file = ::open("/proc/self/status", O_RDONLY);
        std::_Exit(isNull && file > 2 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    errors.Expect("the child");
}
