#include <gtest/gtest.h>

#include "tests/Support/TestEnvironment.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The suite's own knobs (seeds, fixture writers, a peer's settings), which a
// test reads on purpose.
bool IsTestVariable(const std::string& name)
{
    return name == "ORVEL_SEEDS" || name.rfind("ORVEL_WRITE_", 0) == 0 || name.rfind("ORVEL_TEST_", 0) == 0;
}

// The programs' variables set in the shell that runs the tests (a platform
// file, a snapshot folder, a bundle) would reach every test that does not set
// them itself: each test starts from none and sets what it needs.
void ClearProgramVariables()
{
    std::vector<std::string> names;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        const std::string name(*entry, equals != nullptr ? static_cast<size_t>(equals - *entry) : std::strlen(*entry));
        if (name.rfind("ORVEL_", 0) == 0 && !IsTestVariable(name)) {
            names.push_back(name);
        }
    }
    for (const std::string& name : names) {
        ::unsetenv(name.c_str());
    }
}

} // namespace

int main(int argc, char** argv)
{
    ClearProgramVariables();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new orveltest::ProcessEnvironment());
    return RUN_ALL_TESTS();
}
