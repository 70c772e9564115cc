#pragma once

// The (state, event) pairs no row of a machine's table takes, for golden
// lists: a pair that gains or loses a row shows in review.

#include "tests/Common/Gestures/FrameScript.h"

#include "Common/Gestures/StateMachineImpl.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

namespace gesturetest {

// One line per state, 0 to the highest the table names, that leaves out an
// event some row of the table takes: "lock2: addFinger pan". States that
// take every such event have no line.
template <class M>
std::vector<std::string> RowGaps(std::span<const STransition<M>> rows_I, const CStateMachineImpl& machine_I)
{
    EventTypeSet used = 0;
    uint64_t top = 0;
    for (const STransition<M>& row : rows_I) {
        used |= row.trigger;
        top = std::max({top, row.from, row.to});
    }
    std::vector<std::string> lines;
    for (uint64_t state = 0; state <= top; ++state) {
        EventTypeSet taken = 0;
        for (const STransition<M>& row : rows_I) {
            if (row.from == state) {
                taken |= row.trigger;
            }
        }
        std::string line;
        for (int type = 0; type < 64; ++type) {
            if (((used & ~taken) >> type & 1u) != 0) {
                line += " " + EventName(static_cast<TouchEvents::EventType>(type));
            }
        }
        if (!line.empty()) {
            lines.push_back(machine_I.StateName(state) + (":" + line));
        }
    }
    return lines;
}

} // namespace gesturetest
