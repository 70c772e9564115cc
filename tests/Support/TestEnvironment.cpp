/*
 * Clears the programs' inherited ORVEL_ variables while keeping each one's starting value for
 * StartedWith, and gives the test process a scratch root that the platform layer's folder
 * variables point at. ClearProgramVariables has to run before anything reads those variables.
 * SetUp makes the root, and TearDown removes it with its contents through TempDir's destructor.
 */
#include "tests/Support/TestEnvironment.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <unistd.h>
#include <vector>

namespace orveltest {

namespace {

std::unique_ptr<TempDir> gRoot;
std::map<std::string, std::string> gCleared;

// The suite's own knobs, which a test reads on purpose.
bool IsTestVariable(const std::string& name)
{
    return name == "ORVEL_SEEDS" || name.rfind("ORVEL_WRITE_", 0) == 0 || name.rfind("ORVEL_TEST_", 0) == 0;
}

} // namespace

void ClearProgramVariables()
{
    std::vector<std::string> names;
    // Names are gathered first and unset only after the walk, because unsetenv rearranges the
    // environ array while it is being walked.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        // An entry without '=' counts as a name in full and is recorded with an empty value.
        const std::string name(*entry, equals != nullptr ? static_cast<size_t>(equals - *entry) : std::strlen(*entry));
        if (name.rfind("ORVEL_", 0) == 0 && !IsTestVariable(name)) {
            gCleared[name] = equals != nullptr ? equals + 1 : "";
            names.push_back(name);
        }
    }
    for (const std::string& name : names) {
        ::unsetenv(name.c_str());
    }
}

std::optional<std::string> StartedWith(const std::string& name)
{
    const auto found = gCleared.find(name);
    if (found == gCleared.end()) {
        return std::nullopt;
    }
    return found->second;
}

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "orveltest-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so tmpl becomes the new folder's path; a failure
    // throws, and no TempDir exists to remove anything.
    if (::mkdtemp(tmpl.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    mPath = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of a destructor.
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
