/*
 * Checks where plat's diagnostics go: assertion lines and syslog messages reach a DiagCapture hook
 * when one is set, and otherwise go to standard error or to a Unix log socket at a path the tests
 * redirect. A test that bypasses the hook clears it with SetDiagHook({}) and later restores the
 * hook that call returned. SetSystemLogSocket also returns the path it replaced, so the old path
 * can be put back. The socket tests build each kind of destination at a temporary path and read
 * what arrived there. A manual clock shows when a missing log is looked for again.
 */
#include "Platform/Diagnostics.h"

#include "Platform/Clock.h"
#include "Platform/ProgramName.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Support/TestEnvironment.h"
#include "tests/Support/UnixSockets.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

TEST(Diagnostics, AssertionLineHasFixedShape)
{
    // While it lives the capture holds the hook, so the report is recorded rather than printed.
    orveltest::DiagCapture cap;
    plat::ReportAssertion("1 == 2", "Here.cpp", 7);
    ASSERT_TRUE(cap.AssertionsAre({"1 == 2"}));
    const auto text = cap.Records().front().text;
    // rfind starting at 0 can only match at position 0, so this checks that the text begins with
    // the prefix; the file and line part is left to the next test.
    EXPECT_EQ(text.rfind("Assert:(1 == 2) in ", 0), 0u);
    EXPECT_EQ(text.back(), '\n');
}

// On standard error the line carries the program's name like every other
// line there, and a file named from the root (a build's folder) only by
// its last part.
TEST(Diagnostics, TheAssertionLineOnStandardErrorIsNamedAfterTheProgramAndNamesNoBuildFolder)
{
    // With no hook the report goes to standard error, which is what this test reads.
    const plat::DiagHook previous = plat::SetDiagHook({});
    ::testing::internal::CaptureStderr();
    plat::ReportAssertion("1 == 2", "Here.cpp", 7);
    // For an absolute path only the last part, There.cpp, is printed, and the quotes in the
    // expression are kept as written.
    plat::ReportAssertion("\"quoted\"", "/home/builder/work/src/Common/Devices/There.cpp", 12);
    // A relative path is printed whole, as the third expected line shows.
    plat::ReportAssertion("x", "Common/Relative/Kept.cpp", 3);
    const std::string text = ::testing::internal::GetCapturedStderr();
    // The hook is put back only after capture ends, so the test leaves the process-wide hook as it
    // found it.
    plat::SetDiagHook(previous);
    const std::string name = plat::ProgramName();
    const std::string expected = name + ": Assert:(1 == 2) in Here.cpp at 7\n" + name +
                                 ": Assert:(\"quoted\") in There.cpp at 12\n" + name +
                                 ": Assert:(x) in Common/Relative/Kept.cpp at 3\n";
    EXPECT_EQ(text, expected);
}

TEST(Diagnostics, SyslogMessagesAreCapturedAndHookRestored)
{
    {
        orveltest::DiagCapture cap;
        plat::Syslog(plat::LogLevel::Error, "write failed");
        EXPECT_TRUE(cap.HasSyslog("write failed"));
        {
            // The inner capture replaces the outer hook while it lives; when it is destroyed the
            // outer hook must be active again, as the check for "after" shows.
            orveltest::DiagCapture inner;
            plat::Syslog(plat::LogLevel::Critical, "inner");
            EXPECT_TRUE(inner.HasSyslog("inner"));
        }
        plat::Syslog(plat::LogLevel::Error, "after");
        EXPECT_TRUE(cap.HasSyslog("after"));
        // A message sent while the inner capture lived reaches only that capture.
        EXPECT_FALSE(cap.HasSyslog("inner"));
    }
}

TEST(Diagnostics, WithoutASystemLogErrorsGoToStandardErrorOneLineEachAndNoticesNowhere)
{
    const plat::DiagHook previous = plat::SetDiagHook({});
    const orveltest::TempDir folder;
    // Nothing exists at this path inside a fresh folder, so no log can be reached and the fallback
    // is used.
    const std::string previousSocket = plat::SetSystemLogSocket((folder.Path() / "no-log").string());
    ::testing::internal::CaptureStderr();
    plat::Syslog(plat::LogLevel::Error, "Unable to save the touch preferences to /x.");
    // Embedded newlines become spaces and the trailing one is dropped, which gives the single line
    // "two lines".
    plat::Syslog(plat::LogLevel::Critical, "two\nlines\n");
    // Warning, Notice and Info print nothing on standard error; only the Error and Critical lines
    // appear in the expected text.
    plat::Syslog(plat::LogLevel::Warning, "a warning");
    plat::Syslog(plat::LogLevel::Notice, "No Action Required");
    plat::Syslog(plat::LogLevel::Info, "chatter");
    const std::string text = ::testing::internal::GetCapturedStderr();
    plat::SetSystemLogSocket(previousSocket);
    plat::SetDiagHook(previous);

    const std::string name = plat::ProgramName();
    EXPECT_EQ(text, name + ": Unable to save the touch preferences to /x.\n" + name + ": two lines\n");
}

namespace {

// Clears the diag hook and points the log socket at a path for its lifetime; members are set in
// declaration order, and the destructor restores them in the reverse order.
class SystemLogAt {
public:
    explicit SystemLogAt(const std::string& path)
        : mHook(plat::SetDiagHook({})), mPrevious(plat::SetSystemLogSocket(path))
    {
    }
    ~SystemLogAt()
    {
        plat::SetSystemLogSocket(mPrevious);
        plat::SetDiagHook(mHook);
    }

private:
    plat::DiagHook mHook;
    std::string mPrevious;
};

} // namespace

// Whatever the log socket's path holds, a message is sent at once or goes
// to standard error; nothing waits for a reader.
TEST(Diagnostics, EachLogDestinationGetsItsLinesOrStandardErrorDoesAndNoneWaits)
{
    // The C library's short program name, which each line sent to the socket or standard error is
    // expected to start with.
    const std::string name = program_invocation_short_name;
    struct Case {
        const char* what;
        // Makes the destination at the path; the descriptor the test reads, or -1.
        std::function<int(const std::string&)> make;
        // True when the three messages should reach the listener and nothing should appear on
        // standard error.
        bool toSocket;
    };
    // Client descriptors that fill a stream socket's queue; kept outside the lambda so they stay
    // open until this case has been checked.
    std::vector<int> held;
    const Case cases[] = {
        {"a datagram socket", [](const std::string& path) { return orveltest::BoundUnixSocket(SOCK_DGRAM, path); }, true},
        {"a stream socket whose queue is full",
         [&held](const std::string& path) {
             const int fd = orveltest::BoundUnixSocket(SOCK_STREAM, path);
             // Up to eight connects, stopping at the first that fails, fill the listener's pending
             // queue before any message is sent.
             for (int i = 0, c; i < 8 && (c = orveltest::ConnectUnixStream(path, false)) >= 0; ++i) {
                 held.push_back(c);
             }
             return fd;
         },
         false},
        {"a stream socket that has not accepted yet", [](const std::string& path) { return orveltest::BoundUnixSocket(SOCK_STREAM, path); },
         true},
        {"a file", [](const std::string& path) { std::ofstream(path) << "kept\n"; return -1; }, false},
        {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); return -1; }, false},
        {"nothing", [](const std::string&) { return -1; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const orveltest::TempDir folder;
        const std::string path = (folder.Path() / "log").string();
        const int listener = c.make(path);
        std::string said;
        {
            // Scoped so that the socket path and the hook are restored before the listener is
            // read.
            const SystemLogAt log(path);
            ::testing::internal::CaptureStderr();
            plat::Syslog(plat::LogLevel::Error, "first error");
            // A notice goes to a socket but never to standard error; the else branch expects only
            // the two errors.
            plat::Syslog(plat::LogLevel::Notice, "a notice");
            plat::Syslog(plat::LogLevel::Error, "second error");
            said = ::testing::internal::GetCapturedStderr();
        }
        std::string arrived;
        if (listener >= 0) {
            int from = listener;
            int accepted = -1;
            // Only a stream listener that should have received messages needs an accept; a
            // datagram socket is read directly.
            if (c.toSocket && std::string(c.what).find("stream") != std::string::npos) {
                accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                from = accepted;
            }
            arrived = orveltest::WaitingOn(from, "|");
            if (accepted >= 0) {
                ::close(accepted);
            }
            ::close(listener);
        }
        // The queue-filling clients are closed and the vector is cleared, so no later case closes
        // them again.
        for (int fd : held) {
            ::close(fd);
        }
        held.clear();
        if (c.toSocket) {
            EXPECT_EQ(said, "");
            // "<11>": a user program's error; "<13>" its notice.
            const std::string pid = "[" + std::to_string(::getpid()) + "]: ";
            // The first message is the first error, so the arrived text must begin with its
            // priority.
            EXPECT_EQ(arrived.rfind("<11>", 0), 0u) << arrived;
            for (const std::string& text : {name + pid + "first error", name + pid + "a notice", name + pid + "second error"}) {
                EXPECT_NE(arrived.find(text), std::string::npos) << arrived;
            }
            EXPECT_NE(arrived.find("<13>"), std::string::npos) << arrived;
        } else {
            // The fallback prints one line per error, prefixed with the program name, and drops
            // the notice.
            EXPECT_EQ(said, name + ": first error\n" + name + ": second error\n");
        }
    }
}

// A log that is not there is looked for again only now and then, not at
// every message: one connect per message is what blocked before.
TEST(Diagnostics, ALogThatCameLaterIsFoundAtTheNextLookNotAtEachMessage)
{
    // With the manual clock, time moves only when the test advances it.
    plat::ScopedManualClock clock;
    const orveltest::TempDir folder;
    const std::string path = (folder.Path() / "log").string();
    const SystemLogAt log(path);
    ::testing::internal::CaptureStderr();
    // Nothing is at the path yet, so this message goes to standard error and the failed look is
    // remembered.
    plat::Syslog(plat::LogLevel::Error, "before");
    const int listener = orveltest::BoundUnixSocket(SOCK_DGRAM, path);
    ASSERT_GE(listener, 0);
    // The socket now exists, but no time has passed since the failed look, so this message still
    // goes to standard error and never reaches the socket.
    plat::Syslog(plat::LogLevel::Error, "soon after");
    // Ten seconds is enough for the next message to trigger a new look, as "later" reaching the
    // socket shows.
    clock.AdvanceSeconds(10);
    plat::Syslog(plat::LogLevel::Error, "later");
    const std::string said = ::testing::internal::GetCapturedStderr();
    const std::string name = program_invocation_short_name;
    EXPECT_EQ(said, name + ": before\n" + name + ": soon after\n");
    const std::string arrived = orveltest::WaitingOn(listener);
    EXPECT_NE(arrived.find("later"), std::string::npos) << arrived;
    EXPECT_EQ(arrived.find("soon after"), std::string::npos) << arrived;
    ::close(listener);
}
