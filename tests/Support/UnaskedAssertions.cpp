/*
 * Installs a diagnostics hook that passes every record to its default output and turns each
 * assertion record into a GoogleTest failure of the running test. An assertion outside any test is
 * also remembered, so EndOfTests returns 1 even when RUN_ALL_TESTS returned 0. One that comes
 * after EndOfTests ends the process at once. ExpectNoAssertionLines applies the same check to a
 * child's captured standard error.
 */
#include "tests/Support/UnaskedAssertions.h"

#include "Platform/Diagnostics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace orveltest {

namespace {

std::atomic<bool> gTestsOver{false};
std::atomic<bool> gOutsideTests{false};

std::string WithoutNewline(std::string line_I)
{
    // Trailing "\n" and "\r" are stripped, so "x\r\n" is reported as "x".
    while (!line_I.empty() && (line_I.back() == '\n' || line_I.back() == '\r')) {
        line_I.pop_back();
    }
    return line_I;
}

void OnUnaskedRecord(const plat::DiagRecord& record_I)
{
    if (record_I.kind != plat::DiagKind::Assertion) {
        plat::DeliverByDefault(record_I);
        return;
    }
    // Still printed where it always went (a death test's child is read
    // there), and then a failure.
    plat::DeliverByDefault(record_I);
    const std::string line = WithoutNewline(record_I.text);
    if (gTestsOver.load()) {
        std::fprintf(stderr, "the assertion line above came after the tests ended\n");
        std::fflush(stderr);
        // _Exit skips static destructors and atexit handlers, so nothing more runs.
        std::_Exit(1);
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) {
        gOutsideTests = true;
        ADD_FAILURE() << "an assertion line outside any test, which no DiagCapture asked for by name: " << line;
        return;
    }
    ADD_FAILURE() << test->test_suite_name() << "." << test->name()
                  << " printed an assertion line no DiagCapture asked for by name: " << line;
}

} // namespace

void FailOnUnaskedAssertions()
{
    plat::SetDiagHook(&OnUnaskedRecord);
}

int EndOfTests(int result_I)
{
    gTestsOver = true;
    return result_I != 0 || gOutsideTests.load() ? 1 : 0;
}

void ExpectNoAssertionLines(const std::string& program_I, const std::string& errors_I,
                            std::initializer_list<const char*> asked_I)
{
    std::istringstream lines(errors_I);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("Assert:") == std::string::npos) {
            continue;
        }
        bool asked = false;
        for (const char* wanted : asked_I) {
            // A line passes when any asked string occurs anywhere in it; with none asked, every
            // "Assert:" line fails.
            asked = asked || line.find(wanted) != std::string::npos;
        }
        if (!asked) {
            ADD_FAILURE() << program_I << " printed an assertion line nobody asked for: " << line;
        }
    }
}

} // namespace orveltest
