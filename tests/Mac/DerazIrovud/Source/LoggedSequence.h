// A posted-event log read back from a driver that has ended: every line
// whole, and their sequence numbers 1, 2, 3, ... with none missing or out of
// order.

#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace orveltest {

inline ::testing::AssertionResult EveryPostLoggedInOrder(const std::string& log)
{
    if (!log.empty() && log.back() != '\n') {
        return ::testing::AssertionFailure() << "the last line is cut short";
    }
    std::istringstream lines(log);
    std::string line;
    uint64_t expected = 1;
    while (std::getline(lines, line)) {
        const std::string prefix = "{\"seq\":" + std::to_string(expected) + ",";
        if (line.rfind(prefix, 0) != 0) {
            return ::testing::AssertionFailure() << "line " << expected << " is " << line.substr(0, 40);
        }
        ++expected;
    }
    return ::testing::AssertionSuccess() << expected - 1 << " lines";
}

} // namespace orveltest
