#pragma once

// Seeds for generated-script tests that move on from day to day, so that
// runs over time cover more scripts than one run can afford. A failure
// prints its seed; a test reruns it by seed alone.

#include <chrono>

namespace orveltest {

// The first of span_I seeds for today.
inline unsigned RotatingSeedBase(unsigned span_I)
{
    const auto days = std::chrono::duration_cast<std::chrono::hours>(
                          std::chrono::system_clock::now().time_since_epoch()).count() / 24;
    return 1000000u + static_cast<unsigned>(days % 1000) * span_I;
}

} // namespace orveltest
