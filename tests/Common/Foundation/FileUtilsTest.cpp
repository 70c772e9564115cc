/*
 * Tests the FileUtils helpers that delete, rename and size files by path, each case working inside
 * a fresh TempDir. A DiagCapture records what the helpers log and assert. Each test therefore
 * checks both the result and how a failure was reported: a null path is asserted as the caller's
 * mistake, while a file system refusal is logged with its strerror reason. Write and Read set up
 * and inspect file contents.
 */
#include "Common/Foundation/FileUtils.h"

#include "tests/Support/DiagCapture.h"
#include "tests/Support/LockedFolder.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& text)
{
    // The temporary stream is flushed and closed at the end of this statement, so the text is on
    // disk before the next step reads or renames it.
    std::ofstream(path) << text;
}

std::string Read(const fs::path& path)
{
    std::ifstream in(path);
    // A missing file leaves the stream failed, so this yields an empty string rather than
    // throwing.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FileUtils, DeleteCountsAMissingFileAsDeleted)
{
    orveltest::TempDir dir;
    orveltest::DiagCapture diag;
    const auto file = dir.Path() / "f";
    // The file does not exist yet, and the delete still reports true and logs nothing.
    EXPECT_TRUE(FileUtils::DeleteFileAtPath(file.string()));
    EXPECT_TRUE(diag.Records().empty());
    Write(file, "x");
    EXPECT_TRUE(FileUtils::FileExistsAtPath(file.string()));
    EXPECT_TRUE(FileUtils::DeleteFileAtPath(file.string()));
    EXPECT_FALSE(FileUtils::FileExistsAtPath(file.string()));
    EXPECT_FALSE(FileUtils::FileExistsAtPath(std::nullopt));
    EXPECT_TRUE(diag.Records().empty());
}

// A missing path is the caller's mistake and asserted; what the file system
// refuses is said with its reason, never asserted.
TEST(FileUtils, DeleteFailuresAreLogged)
{
    orveltest::DiagCapture diag;
    EXPECT_FALSE(FileUtils::DeleteFileAtPath(std::nullopt));
    EXPECT_TRUE(diag.HasSyslog("Bad file path (null)."));
    EXPECT_TRUE(diag.HasAssertion("success"));

    orveltest::TempDir dir;
    const auto folder = dir.Path() / "locked";
    fs::create_directory(folder);
    Write(folder / "f", "x");
    // When the folder can be made immutable, removal fails with EPERM. Otherwise the permission
    // denial gives EACCES, which is what the strerror expectation below picks between.
    const orveltest::LockedFolder locked(folder);
    // Root ignores plain permission bits, so without an immutable folder the delete would succeed
    // and prove nothing.
    if (!locked.Immutable() && ::geteuid() == 0) {
        GTEST_SKIP() << "no folder here is closed to root";
    }
    // Drops the records from the null-path call above, so the expectation sees only the
    // locked-folder failure.
    diag.Clear();
    EXPECT_FALSE(FileUtils::DeleteFileAtPath((folder / "f").string()));
    EXPECT_EQ(diag.SyslogMessages(),
              std::vector<std::string>{"Failed to remove file " + (folder / "f").string() + ": " +
                                       std::strerror(locked.Immutable() ? EPERM : EACCES) + "."});
    EXPECT_TRUE(diag.Assertions().empty());
    EXPECT_TRUE(fs::exists(folder / "f"));
}

TEST(FileUtils, RenameRules)
{
    orveltest::TempDir dir;
    orveltest::DiagCapture diag;
    const auto a = dir.Path() / "a";
    const auto b = dir.Path() / "b";
    Write(a, "A");
    Write(b, "B");

    // Onto itself: done, untouched.
    EXPECT_TRUE(FileUtils::RenameFileAtPath(a.string(), a.string(), true));
    EXPECT_EQ(Read(a), "A");
    EXPECT_TRUE(diag.Records().empty());

    // Onto an existing file without the flag: refused, both kept.
    EXPECT_FALSE(FileUtils::RenameFileAtPath(a.string(), b.string(), false));
    // The helper leaves errno at the reason the move was refused.
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(Read(a), "A");
    EXPECT_EQ(Read(b), "B");
    EXPECT_TRUE(diag.HasSyslog("Failed to move file " + a.string() + " to " + b.string() + ": " +
                               std::strerror(EEXIST) + "."));
    EXPECT_TRUE(diag.Assertions().empty());

    // With the flag: replaced.
    diag.Clear();
    EXPECT_TRUE(FileUtils::RenameFileAtPath(a.string(), b.string(), true));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(Read(b), "A");
    EXPECT_TRUE(diag.Records().empty());

    // Null arguments: the caller's mistake.
    EXPECT_FALSE(FileUtils::RenameFileAtPath(std::nullopt, b.string(), true));
    EXPECT_FALSE(FileUtils::RenameFileAtPath(b.string(), std::nullopt, true));
    EXPECT_EQ(Read(b), "A");
    // Each null argument raises one "success" assertion, and neither call touches b.
    EXPECT_TRUE(diag.AssertionsAre({"success", "success"}));
}

// A move that fails, also with the flag, leaves what is at the destination
// as it was, and says why: a folder there is never replaced by a file.
TEST(FileUtils, FailedRenameKeepsTheDestination)
{
    struct Case {
        const char* what;
        bool sourceThere;
        bool folderInTheWay;
        int error;
    };
    const Case cases[] = {
        {"no source", false, false, ENOENT},
        {"a folder in the way", true, true, EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        orveltest::TempDir dir;
        orveltest::DiagCapture diag;
        const auto restore = dir.Path() / "restore";
        const auto prefs = dir.Path() / "prefs";
        // In the folder case, prefs is a directory holding notes.txt, and that file is what must
        // survive. Otherwise prefs itself is the file that must be left alone.
        const auto kept = c.folderInTheWay ? prefs / "notes.txt" : prefs;
        if (c.sourceThere) {
            Write(restore, "restored");
        }
        fs::create_directories(kept.parent_path());
        Write(kept, "the user's settings");
        EXPECT_FALSE(FileUtils::RenameFileAtPath(restore.string(), prefs.string(), true));
        // ENOENT when restore was never written; EISDIR when the move would put a file where the
        // prefs folder stands.
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(Read(kept), "the user's settings");
        EXPECT_EQ(fs::exists(restore), c.sourceThere);
        EXPECT_EQ(diag.SyslogMessages(),
                  std::vector<std::string>{"Failed to move file " + restore.string() + " to " + prefs.string() +
                                           ": " + std::strerror(c.error) + "."});
        // The file system's answer, not the program's mistake.
        EXPECT_TRUE(diag.Assertions().empty());
    }
}

TEST(FileUtils, SizeOfFile)
{
    orveltest::TempDir dir;
    Write(dir.Path() / "f", "12345");
    EXPECT_EQ(FileUtils::SizeOfFileAtPath((dir.Path() / "f").string()), 5u);
    // A missing file reports 0, the same as a null path, so a size of 0 does not tell an empty
    // file from an absent one.
    EXPECT_EQ(FileUtils::SizeOfFileAtPath((dir.Path() / "none").string()), 0u);
    EXPECT_EQ(FileUtils::SizeOfFileAtPath(std::nullopt), 0u);
}

} // namespace
