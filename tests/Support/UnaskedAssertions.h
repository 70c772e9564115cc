#pragma once

#include <initializer_list>
#include <string>

namespace orveltest {

// Every test program runs under this: an assertion line that reaches the
// default diagnostics output fails the running test with the line and the
// test's name, whichever thread printed it. That is a line no DiagCapture
// caught, or one a capture caught and passed on as it ended because the
// test never named it. A line outside any test (in an environment's set-up
// or tear-down) fails the program. Other records go where they would have
// gone. Installed by the shared test main after GoogleTest is initialised.
void FailOnUnaskedAssertions();

// Called with RUN_ALL_TESTS's result: the program's exit status, a failure
// as well when a line came outside any test. A line printed after this (by
// a static going away) ends the program with a failure at once.
int EndOfTests(int result_I);

// The assertion lines ("Assert:(...) in ... at ...") in a child program's
// standard error, each a failure of the running test naming the program,
// unless the line holds one of `asked_I`. For the tests that start the
// driver or the utility and read what it printed (ChildErrors for another
// child).
void ExpectNoAssertionLines(const std::string& program_I, const std::string& errors_I,
                            std::initializer_list<const char*> asked_I = {});

} // namespace orveltest
