#include "Common/Foundation/OrvAssert.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <string>

TEST(OrvAssert, ReportsTheBrokenExpressionOnceAndExecutionGoesOn)
{
    orveltest::DiagCapture cap;
    int reached = 0;
    ORV_ASSERT(1 == 2);
    reached = 1;
    ORV_ASSERT_MSG("quoted message");
    ORV_ASSERT(2 == 2);
    EXPECT_EQ(reached, 1);
    ASSERT_TRUE(cap.AssertionsAre({"1 == 2", "\"quoted message\""}));
    const auto text = cap.Records().front().text;
    EXPECT_EQ(text.rfind("Assert:(1 == 2) in ", 0), 0u);
    EXPECT_EQ(text.back(), '\n');
}

// The line names the source file as compiled, without the build's folders.
TEST(OrvAssert, NamesTheSourceFileWithoutItsFolders)
{
    orveltest::DiagCapture cap;
    const int line = __LINE__ + 1;
    ORV_ASSERT(false);
    ASSERT_TRUE(cap.AssertionsAre({"false"}));
    EXPECT_EQ(cap.Records().front().text, "Assert:(false) in OrvAssertTest.cpp at " + std::to_string(line) + "\n");
    // Cut where it is compiled: no build folder lands in the program.
    EXPECT_STREQ(PLAT_SOURCE_FILE, "OrvAssertTest.cpp");
}
