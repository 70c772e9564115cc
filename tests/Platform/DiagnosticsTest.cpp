#include "Platform/Diagnostics.h"
#include "Platform/ProgramName.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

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

TEST(Diagnostics, WithoutASystemLogErrorsGoToStandardErrorOneLineEachAndNoticesNowhere)
{
    const plat::DiagHook previous = plat::SetDiagHook({});
    const orveltest::TempDir folder;
    const std::string previousSocket = plat::SetSystemLogSocket((folder.Path() / "no-log").string());
    ::testing::internal::CaptureStderr();
    plat::Syslog(plat::LogLevel::Error, "Unable to save the touch preferences to /x.");
    plat::Syslog(plat::LogLevel::Critical, "two\nlines\n");
    plat::Syslog(plat::LogLevel::Warning, "a warning");
    plat::Syslog(plat::LogLevel::Notice, "No Action Required");
    plat::Syslog(plat::LogLevel::Info, "chatter");
    const std::string text = ::testing::internal::GetCapturedStderr();
    plat::SetSystemLogSocket(previousSocket);
    plat::SetDiagHook(previous);

    const std::string name = plat::ProgramName();
    EXPECT_EQ(text, name + ": Unable to save the touch preferences to /x.\n" + name + ": two lines\n");
}
