#pragma once

#include <cstddef>
#include <cstdint>

namespace orvelfuzz {

// One fuzz target of the replay program, by its file's name; the table ends
// with a null entry.
struct ReplayTarget {
    const char* name;
    int (*testOneInput)(const uint8_t* data, size_t size);
};
extern const ReplayTarget kReplayTargets[];

} // namespace orvelfuzz
