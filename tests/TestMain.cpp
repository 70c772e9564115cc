/*
 * Clears inherited ORVEL_ variables, then runs every test with the scratch folders and assertion
 * hook, returning EndOfTests's status.
 */
#include <gtest/gtest.h>

#include "tests/Support/TestEnvironment.h"
#include "tests/Support/UnaskedAssertions.h"

int main(int argc, char** argv)
{
    orveltest::ClearProgramVariables();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new orveltest::ProcessEnvironment());
    orveltest::FailOnUnaskedAssertions();
    return orveltest::EndOfTests(RUN_ALL_TESTS());
}
