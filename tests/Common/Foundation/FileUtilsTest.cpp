#include "Common/Foundation/FileUtils.h"

#include "tests/Support/DiagCapture.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& text)
{
    std::ofstream(path) << text;
}

std::string Read(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FileUtils, DeleteCountsAMissingFileAsDeleted)
{
    orveltest::TempDir dir;
    orveltest::DiagCapture diag;
    const auto file = dir.Path() / "f";
    EXPECT_TRUE(FileUtils::DeleteFileAtPath(file.string()));
    EXPECT_TRUE(diag.Records().empty());
    Write(file, "x");
    EXPECT_TRUE(FileUtils::FileExistsAtPath(file.string()));
    EXPECT_TRUE(FileUtils::DeleteFileAtPath(file.string()));
    EXPECT_FALSE(FileUtils::FileExistsAtPath(file.string()));
    EXPECT_FALSE(FileUtils::FileExistsAtPath(std::nullopt));
    EXPECT_TRUE(diag.Records().empty());
}

TEST(FileUtils, DeleteFailuresAreLoggedAndAsserted)
{
    orveltest::DiagCapture diag;
    EXPECT_FALSE(FileUtils::DeleteFileAtPath(std::nullopt));
    EXPECT_TRUE(diag.HasSyslog("Bad file path (null)."));
    EXPECT_TRUE(diag.HasAssertion("success"));

    if (::geteuid() != 0) {
        orveltest::TempDir dir;
        const auto locked = dir.Path() / "locked";
        fs::create_directory(locked);
        Write(locked / "f", "x");
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        diag.Clear();
        EXPECT_FALSE(FileUtils::DeleteFileAtPath((locked / "f").string()));
        EXPECT_TRUE(diag.HasSyslog("Failed to remove file " + (locked / "f").string() + "."));
        EXPECT_TRUE(diag.HasAssertion("success"));
        fs::permissions(locked, fs::perms::owner_all);
    }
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
    EXPECT_EQ(Read(a), "A");
    EXPECT_EQ(Read(b), "B");
    EXPECT_TRUE(diag.HasAssertion("success"));

    // With the flag: replaced.
    diag.Clear();
    EXPECT_TRUE(FileUtils::RenameFileAtPath(a.string(), b.string(), true));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(Read(b), "A");
    EXPECT_TRUE(diag.Records().empty());

    // Null arguments.
    EXPECT_FALSE(FileUtils::RenameFileAtPath(std::nullopt, b.string(), true));
    EXPECT_FALSE(FileUtils::RenameFileAtPath(b.string(), std::nullopt, true));
    EXPECT_EQ(Read(b), "A");
}

TEST(FileUtils, FailedRenameKeepsTheDestination)
{
    orveltest::TempDir dir;
    orveltest::DiagCapture diag;
    const auto missing = dir.Path() / "restore";
    const auto prefs = dir.Path() / "prefs";
    Write(prefs, "the user's settings");
    EXPECT_FALSE(FileUtils::RenameFileAtPath(missing.string(), prefs.string(), true));
    EXPECT_EQ(Read(prefs), "the user's settings");
    EXPECT_TRUE(diag.HasSyslog("Failed to move file " + missing.string() + " to " + prefs.string() + "."));
    EXPECT_TRUE(diag.HasAssertion("success"));
}

TEST(FileUtils, SizeOfFile)
{
    orveltest::TempDir dir;
    Write(dir.Path() / "f", "12345");
    EXPECT_EQ(FileUtils::SizeOfFileAtPath((dir.Path() / "f").string()), 5u);
    EXPECT_EQ(FileUtils::SizeOfFileAtPath((dir.Path() / "none").string()), 0u);
    EXPECT_EQ(FileUtils::SizeOfFileAtPath(std::nullopt), 0u);
}

} // namespace
