// The line a driver short of descriptors refuses its start with, word for
// word, and what it says a run holds. A sanitized build's checks hold two
// more, which the line says too.

#pragma once

#include <regex>
#include <string>

namespace orveltest {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerHoldsDescriptors = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizerHoldsDescriptors = true;
#else
inline constexpr bool kSanitizerHoldsDescriptors = false;
#endif
#else
inline constexpr bool kSanitizerHoldsDescriptors = false;
#endif

// What a run holds with its event log at `eventLog_I` ("" none, "-"
// standard output, else a file), and waiting for a multi-touch client or
// not, as the line counts it.
inline int DescriptorsHeld(const std::string& eventLog_I, bool client_I = false)
{
    const bool logFile = !eventLog_I.empty() && eventLog_I != "-";
    // Waiting for a client: its two connections to the port taken with four
    // left free, beside all but the file read or written at a time.
    const int held = client_I ? (logFile ? 17 : 16) : eventLog_I.empty() ? 11 : eventLog_I == "-" ? 12 : 13;
    return kSanitizerHoldsDescriptors ? held + 2 : held;
}

// The refusal, newline and all, with `free_I` descriptors left under the
// limit `limit_I`, saying the run starts at the limit `startsAt_I`.
inline std::string DescriptorRefusal(int free_I, unsigned long long limit_I, unsigned long long startsAt_I,
                                     const std::string& eventLog_I, bool client_I = false)
{
    const std::string always = "its lock, its loop's wake-up, three for its signals, its port, its notices socket, "
                               "the wake-up a run paced to its clients waits on, its folder watch's timer, the "
                               "system log's socket";
    const std::string client = "the multi-touch client it waits for (its connection and one it registers over, each "
                               "taken with four more left free, and the driver's to its port)";
    std::string held;
    if (kSanitizerHoldsDescriptors) {
        if (eventLog_I.empty()) {
            held = always + ", one for the file it reads or writes at a time and two for the sanitizer's checks";
        } else if (eventLog_I == "-") {
            held = always + ", one for the file it reads or writes at a time, the event log writer's copy of "
                            "standard output and two for the sanitizer's checks";
        } else {
            held = always + ", one for the file it reads or writes at a time, its event log " + eventLog_I +
                   ", the log writer's copy of it and two for the sanitizer's checks";
        }
    } else if (eventLog_I.empty()) {
        held = always + " and one for the file it reads or writes at a time";
    } else if (eventLog_I == "-") {
        held = always + ", one for the file it reads or writes at a time and the event log writer's copy of "
                        "standard output";
    } else {
        held = always + ", one for the file it reads or writes at a time, its event log " + eventLog_I +
               " and the log writer's copy of it";
    }
    if (client_I) {
        // Before the sanitizer's checks, when the line names them; last
        // otherwise.
        const std::string checks = " and two for the sanitizer's checks";
        if (kSanitizerHoldsDescriptors) {
            held.insert(held.size() - checks.size(), ", " + client);
        } else {
            const size_t lastAnd = held.rfind(" and ");
            held = held.substr(0, lastAnd) + ", " + held.substr(lastAnd + 5) + " and " + client;
        }
    }
    return "glidewell: too few file descriptors to start: " + std::to_string(free_I) +
           " more can be opened under the limit of " + std::to_string(limit_I) + " (ulimit -n), and the driver holds " +
           std::to_string(DescriptorsHeld(eventLog_I, client_I)) + " while it runs, so it starts at a limit of " +
           std::to_string(startsAt_I) + ": " + held + "\n";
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
