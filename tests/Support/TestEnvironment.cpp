#include "tests/Support/TestEnvironment.h"

#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace orveltest {

namespace {
std::unique_ptr<TempDir> gRoot;
}

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "orveltest-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    mPath = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(mPath, ec);
}

void ProcessEnvironment::SetUp()
{
    gRoot = std::make_unique<TempDir>();
    const auto runtime = gRoot->Path() / "run";
    const auto user = gRoot->Path() / "user" / "Library";
    const auto local = gRoot->Path() / "local" / "Library";
    std::filesystem::create_directories(user);
    std::filesystem::create_directories(local);
    ::setenv("ORVEL_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("ORVEL_USER_LIBRARY", user.c_str(), 1);
    ::setenv("ORVEL_LOCAL_LIBRARY", local.c_str(), 1);
}

void ProcessEnvironment::TearDown()
{
    gRoot.reset();
}

} // namespace orveltest
