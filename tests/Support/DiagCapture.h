#pragma once

#include "Platform/Diagnostics.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace orveltest {

// Catches the assertion lines and syslog messages printed while it lives,
// from every thread. An assertion line it caught is asked for only once the
// test names it (HasAssertion, AssertionsAre); a line the test never named
// goes on, when the capture ends or is cleared, to whatever listened before
// it: an enclosing capture, or the test program's listener, which fails the
// running test with the line. Syslog messages need no naming.
class DiagCapture {
public:
    DiagCapture();
    ~DiagCapture();
    DiagCapture(const DiagCapture&) = delete;
    DiagCapture& operator=(const DiagCapture&) = delete;

    // What was caught, in order. Reading these names no line.
    std::vector<plat::DiagRecord> Records() const;
    // Expressions (or quoted messages) of the caught assertion lines.
    std::vector<std::string> Assertions() const;
    std::vector<std::string> SyslogMessages() const;

    // Names `expr`: true when a line of that expression was caught, which
    // asks for it and for every later line of it.
    bool HasAssertion(const std::string& expr) const;
    // Names each of `exprs` that was caught: a success when the caught
    // lines are exactly these, in this order.
    ::testing::AssertionResult AssertionsAre(const std::vector<std::string>& exprs) const;

    bool HasSyslog(const std::string& message) const;
    // Forgets what was caught and named; a line not named goes on first, as
    // at the end.
    void Clear();

    struct State;

private:
    std::shared_ptr<State> mState;
};

} // namespace orveltest
