// The line a driver short of descriptors refuses its start with, as this
// build says it: a sanitized build's checks are among what a run holds.

#pragma once

#include "Mac/DerazIrovud/Source/DescriptorRoom.h"

#include <regex>
#include <string>
#include <vector>

namespace orveltest {

// What a run holds with its event log at `eventLog_I` ("" none, "-"
// standard output, else a file): 10, one more for the log writer's copy of
// standard output, two more with the log in a file, and the checks'.
inline int DescriptorsHeld(const std::string& eventLog_I)
{
    const int log = eventLog_I.empty() ? 0 : eventLog_I == "-" ? 1 : 2;
    return 10 + log + DescriptorRoom::kForChecks;
}

// The refusal, newline and all, with `free_I` descriptors left under the
// limit `limit_I`, saying the run starts at the limit `startsAt_I`.
inline std::string DescriptorRefusal(int free_I, unsigned long long limit_I, unsigned long long startsAt_I,
                                     const std::string& eventLog_I)
{
    std::vector<std::string> held = {"its lock", "its loop's wake-up", "three for its signals", "its port",
                                     "its notices socket", "its folder watch's timer", "the system log's socket",
                                     "one for the file it reads or writes at a time"};
    if (eventLog_I == "-") {
        held.emplace_back("the event log writer's copy of standard output");
    } else if (!eventLog_I.empty()) {
        held.emplace_back("its event log " + eventLog_I);
        held.emplace_back("the log writer's copy of it");
    }
    if (DescriptorRoom::kForChecks > 0) {
        held.emplace_back("two for the sanitizer's checks");
    }
    std::string list = held.front();
    for (size_t i = 1; i < held.size(); ++i) {
        list += (i + 1 == held.size() ? " and " : ", ") + held[i];
    }
    return "glidewell: too few file descriptors to start: " + std::to_string(free_I) +
           " more can be opened under the limit of " + std::to_string(limit_I) + " (ulimit -n), and the driver holds " +
           std::to_string(DescriptorsHeld(eventLog_I)) + " while it runs, so it starts at a limit of " +
           std::to_string(startsAt_I) + ": " + list + "\n";
}

// The limits a refusal names: the one the driver was under and the one it
// starts at; zeros when the line names none.
struct SDescriptorLimits {
    unsigned long long under = 0;
    unsigned long long startsAt = 0;
};
inline SDescriptorLimits DescriptorLimitsSaid(const std::string& refusal_I)
{
    static const std::regex said(R"(under the limit of (\d+) \(ulimit -n\).* so it starts at a limit of (\d+): )");
    std::smatch found;
    if (!std::regex_search(refusal_I, found, said)) {
        return {};
    }
    return {std::stoull(found[1].str()), std::stoull(found[2].str())};
}

} // namespace orveltest
