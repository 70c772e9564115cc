#pragma once

// Seeds for generated-script tests that move on from day to day, so that
// runs over time cover more scripts than one run can afford. A failure
// prints its seed; ORVEL_SEEDS reruns it, or runs a longer campaign:
//   ORVEL_SEEDS=N        N seeds from today's first
//   ORVEL_SEEDS=FIRST:N  N seeds from FIRST (FIRST:1 reruns one seed)

#include <chrono>
#include <cstdlib>
#include <string>

namespace orveltest {

// The first of span_I seeds for today.
inline unsigned RotatingSeedBase(unsigned span_I)
{
    const auto days = std::chrono::duration_cast<std::chrono::hours>(
                          std::chrono::system_clock::now().time_since_epoch()).count() / 24;
    return 1000000u + static_cast<unsigned>(days % 1000) * span_I;
}

struct SSeedRange {
    unsigned first = 0;
    unsigned count = 0;
};

// Today's count_I seeds, unless ORVEL_SEEDS names others.
inline SSeedRange Seeds(unsigned count_I)
{
    SSeedRange range{RotatingSeedBase(count_I), count_I};
    const char* text = std::getenv("ORVEL_SEEDS");
    if (text == nullptr || *text == '\0') {
        return range;
    }
    const std::string spec(text);
    const size_t colon = spec.find(':');
    try {
        if (colon == std::string::npos) {
            range.count = static_cast<unsigned>(std::stoul(spec));
            range.first = RotatingSeedBase(range.count);
        } else {
            range.first = static_cast<unsigned>(std::stoul(spec.substr(0, colon)));
            range.count = static_cast<unsigned>(std::stoul(spec.substr(colon + 1)));
        }
    } catch (...) {
        return SSeedRange{RotatingSeedBase(count_I), count_I};
    }
    return range;
}

} // namespace orveltest
