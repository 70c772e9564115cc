// The shared test main's listener: an assertion line nobody asked for by
// name fails the running test, from any thread; a DiagCapture passes a line
// on to it unless the test named the line; a child's line is read from what
// it printed.

#include "Platform/Diagnostics.h"
#include "Platform/ProgramName.h"
#include "tests/Support/ChildErrors.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Support/UnaskedAssertions.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

void AssertFromAWorker(const char* expr_I)
{
    std::thread worker([expr_I] { plat::ReportAssertion(expr_I, "Worker.cpp", 2); });
    worker.join();
}

std::string Failure(const char* test_I, const char* line_I)
{
    return std::string("UnaskedAssertions.") + test_I + " printed an assertion line no DiagCapture asked for by name: " +
           line_I;
}

// Standard error set aside in a file while it lives: the lines these tests
// print on purpose stay out of the run's output, where an assertion line is
// always a fault.
class CStderrAside {
public:
    CStderrAside()
    {
        std::fflush(stderr);
        mSaved = ::dup(STDERR_FILENO);
        mFile = std::tmpfile();
        if (mSaved < 0 || mFile == nullptr || ::dup2(::fileno(mFile), STDERR_FILENO) < 0) {
            ADD_FAILURE() << "standard error could not be set aside";
        }
    }
    ~CStderrAside()
    {
        std::fflush(stderr);
        if (mSaved >= 0) {
            ::dup2(mSaved, STDERR_FILENO);
            ::close(mSaved);
        }
        if (mFile != nullptr) {
            std::fclose(mFile);
        }
    }
    CStderrAside(const CStderrAside&) = delete;
    CStderrAside& operator=(const CStderrAside&) = delete;

    // What was printed so far.
    std::string Text() const
    {
        std::fflush(stderr);
        if (mFile == nullptr) {
            return std::string();
        }
        std::ifstream in("/proc/self/fd/" + std::to_string(::fileno(mFile)));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    int mSaved = -1;
    std::FILE* mFile = nullptr;
};

} // namespace

TEST(UnaskedAssertions, AnUnaskedLineFailsTheTestAndAnAskedOneDoesNot)
{
    const CStderrAside aside;
    EXPECT_NONFATAL_FAILURE(plat::ReportAssertion("nobody asked", "Here.cpp", 1),
                            Failure("AnUnaskedLineFailsTheTestAndAnAskedOneDoesNot",
                                    "Assert:(nobody asked) in Here.cpp at 1"));
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(AssertFromAWorker("from a worker"),
                                           "Assert:(from a worker) in Worker.cpp at 2");

    // Asked for by name: caught, and no failure (the listener would add one).
    orveltest::DiagCapture diag;
    plat::ReportAssertion("asked for", "Here.cpp", 3);
    EXPECT_TRUE(diag.HasAssertion("asked for"));
    // Named once, the same line again is asked for too.
    AssertFromAWorker("asked for");

    // Lines a started program printed: each unasked one is a failure.
    EXPECT_NONFATAL_FAILURE(orveltest::ExpectNoAssertionLines("Glidewell",
                                                              "starting\nGlidewell: Assert:(x) in A.cpp at 1\n"),
                            "Glidewell printed an assertion line nobody asked for: Glidewell: Assert:(x) in A.cpp at 1");
    orveltest::ExpectNoAssertionLines("Glidewell", "Glidewell: Assert:(\"said\") in A.cpp at 1\nplain\n", {"\"said\""});

    // An unasked line is printed as well as failed.
    EXPECT_NE(aside.Text().find("Assert:(nobody asked) in Here.cpp at 1\n"), std::string::npos) << aside.Text();
}

// A capture that caught a line the test never named fails the test with it
// when it ends, or when it is cleared: reading the lines, or naming one
// before it came, asks for nothing.
TEST(UnaskedAssertions, ACaughtLineTheTestNeverNamedFailsIt)
{
    const CStderrAside aside;
    const auto line = [](const char* expr) { return std::string("Assert:(") + expr + ") in Here.cpp at 4"; };
    const auto test = "ACaughtLineTheTestNeverNamedFailsIt";

    const auto neverNamed = [] {
        orveltest::DiagCapture diag;
        plat::ReportAssertion("never named", "Here.cpp", 4);
        plat::Syslog(plat::LogLevel::Notice, "a syslog message needs no naming");
    };
    EXPECT_NONFATAL_FAILURE(neverNamed(), Failure(test, line("never named").c_str()));

    const auto onlyRead = [] {
        orveltest::DiagCapture diag;
        plat::ReportAssertion("only read", "Here.cpp", 4);
        EXPECT_EQ(diag.Assertions(), std::vector<std::string>{"only read"});
        EXPECT_EQ(diag.Records().size(), 1u);
    };
    EXPECT_NONFATAL_FAILURE(onlyRead(), Failure(test, line("only read").c_str()));

    const auto namedTooEarly = [] {
        orveltest::DiagCapture diag;
        EXPECT_FALSE(diag.HasAssertion("too early"));
        plat::ReportAssertion("too early", "Here.cpp", 4);
    };
    EXPECT_NONFATAL_FAILURE(namedTooEarly(), Failure(test, line("too early").c_str()));

    const auto fromAWorker = [] {
        orveltest::DiagCapture diag;
        std::thread worker([] { plat::ReportAssertion("a worker's", "Here.cpp", 4); });
        worker.join();
    };
    EXPECT_NONFATAL_FAILURE(fromAWorker(), Failure(test, line("a worker's").c_str()));

    // Cleared: what was not named goes on then, and the names go too.
    const auto cleared = [&] {
        orveltest::DiagCapture diag;
        plat::ReportAssertion("named", "Here.cpp", 4);
        EXPECT_TRUE(diag.HasAssertion("named"));
        plat::ReportAssertion("cleared", "Here.cpp", 4);
        EXPECT_NONFATAL_FAILURE(diag.Clear(), Failure(test, line("cleared").c_str()));
        EXPECT_TRUE(diag.Records().empty());
        plat::ReportAssertion("named", "Here.cpp", 4);
    };
    EXPECT_NONFATAL_FAILURE(cleared(), Failure(test, line("named").c_str()));

    // One capture inside another: what the inner one was not asked for, the
    // outer one may be.
    {
        orveltest::DiagCapture outer;
        {
            orveltest::DiagCapture inner;
            plat::ReportAssertion("for the outer", "Here.cpp", 4);
        }
        EXPECT_TRUE(outer.HasAssertion("for the outer"));
    }
}

// AssertionsAre names every line it lists, and says what was caught when
// the lines differ.
TEST(UnaskedAssertions, AssertionsAreNamesTheLinesItLists)
{
    orveltest::DiagCapture diag;
    plat::ReportAssertion("first", "Here.cpp", 5);
    plat::ReportAssertion("second", "Here.cpp", 6);
    plat::ReportAssertion("first", "Here.cpp", 5);
    EXPECT_TRUE(diag.AssertionsAre({"first", "second", "first"}));
    const ::testing::AssertionResult other = diag.AssertionsAre({"second"});
    EXPECT_FALSE(other);
    EXPECT_STREQ(other.message(), "the assertion lines caught were {first, second, first}, not {second}");
}

// A child's standard error is read once it ended: an assertion line it
// printed fails the test unless the test named it, whether the child is a
// program it started or a fork of this one.
TEST(UnaskedAssertions, AChildsUnreadLineFailsTheTest)
{
    const auto started = [](std::initializer_list<const char*> asked) {
        const orveltest::ChildErrors errors;
        std::string shell = "/bin/sh";
        std::string dash = "-c";
        std::string script = "echo 'sh: Assert:(in a program) in P.cpp at 7' >&2; echo plain >&2";
        char* argv[] = {shell.data(), dash.data(), script.data(), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(::posix_spawn(&pid, shell.c_str(), errors.Actions(), nullptr, argv, nullptr), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        errors.Expect("the program", asked);
    };
    EXPECT_NONFATAL_FAILURE(started({}),
                            "the program printed an assertion line nobody asked for: sh: Assert:(in a program) in "
                            "P.cpp at 7");
    started({"(in a program)"});

    const auto forked = [] {
        const orveltest::ChildErrors errors;
        const pid_t pid = ::fork();
        if (pid == 0) {
            errors.IntoFile();
            plat::SetDiagHook({});
            plat::ReportAssertion("in a child", "Child.cpp", 8);
            std::_Exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        errors.Expect("the child");
    };
    EXPECT_NONFATAL_FAILURE(forked(), std::string("the child printed an assertion line nobody asked for: ") +
                                          plat::ProgramName() + ": Assert:(in a child) in Child.cpp at 8");
}
