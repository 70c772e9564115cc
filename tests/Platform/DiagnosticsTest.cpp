#include "Platform/Diagnostics.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

TEST(Diagnostics, AssertionLineHasFixedShape)
{
    orveltest::DiagCapture cap;
    plat::ReportAssertion("1 == 2", "Here.cpp", 7);
    ASSERT_EQ(cap.Assertions(), std::vector<std::string>{"1 == 2"});
    const auto text = cap.Records().front().text;
    EXPECT_EQ(text.rfind("Assert:(1 == 2) in ", 0), 0u);
    EXPECT_EQ(text.back(), '\n');
}

TEST(Diagnostics, SyslogMessagesAreCapturedAndHookRestored)
{
    {
        orveltest::DiagCapture cap;
        plat::Syslog(plat::LogLevel::Error, "write failed");
        EXPECT_TRUE(cap.HasSyslog("write failed"));
        {
            orveltest::DiagCapture inner;
            plat::Syslog(plat::LogLevel::Critical, "inner");
            EXPECT_TRUE(inner.HasSyslog("inner"));
        }
        plat::Syslog(plat::LogLevel::Error, "after");
        EXPECT_TRUE(cap.HasSyslog("after"));
        EXPECT_FALSE(cap.HasSyslog("inner"));
    }
}
