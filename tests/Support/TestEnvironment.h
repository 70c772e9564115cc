#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace orveltest {

// The programs' ORVEL_ variables set in the shell that runs the tests (a
// platform file, a snapshot folder, a bundle) would reach every test that
// does not set them itself: the test main clears them first, and each test
// sets what it needs. The suite's own knobs (seeds, fixture writers, a
// peer's settings) stay.
void ClearProgramVariables();

// What a variable the test main cleared was as the process started, for a
// test of a switch read before main; none when it was not set.
std::optional<std::string> StartedWith(const std::string& name);

// Points every folder the platform layer reads (runtime folder, preference
// domains) at a private temporary folder, so test binaries run in parallel
// without touching the user's files.
class ProcessEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
};

// A temporary folder removed with its contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return mPath; }
    std::string Str() const { return mPath.string(); }

private:
    std::filesystem::path mPath;
};

} // namespace orveltest
