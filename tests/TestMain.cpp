#include <gtest/gtest.h>

#include "tests/Support/TestEnvironment.h"

int main(int argc, char** argv)
{
    orveltest::ClearProgramVariables();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new orveltest::ProcessEnvironment());
    return RUN_ALL_TESTS();
}
