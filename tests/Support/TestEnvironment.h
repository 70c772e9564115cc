#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace orveltest {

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
