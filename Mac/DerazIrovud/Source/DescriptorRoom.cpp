#include "Mac/DerazIrovud/Source/DescriptorRoom.h"

#include "Platform/MessagePort.h"

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace DescriptorRoom {

static_assert(kMessagePortDescriptorReserveForAClient == plat::kMessagePortDescriptorReserve);

namespace {

// The limit under which `more_I` more numbers are free than under `limit_I`:
// a descriptor the process was handed above its limit takes its number
// once the limit is raised past it.
unsigned long long LimitWithMore(unsigned long long limit_I, int more_I)
{
    unsigned long long limit = limit_I;
    for (int found = 0; found < more_I; ++limit) {
        if (limit > INT_MAX || ::fcntl(static_cast<int>(limit), F_GETFD) == -1) {
            ++found;
        }
    }
    return limit;
}

} // namespace

int Free(int upTo)
{
    // Standard error is open by now (main opens what was closed).
    std::vector<int> taken;
    taken.reserve(static_cast<size_t>(upTo > 0 ? upTo : 0));
    while (static_cast<int>(taken.size()) < upTo) {
        const int fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            break;
        }
        taken.push_back(fd);
    }
    for (const int fd : taken) {
        ::close(fd);
    }
    return static_cast<int>(taken.size());
}

int Needed(const std::string& eventLog_I, bool awaitClient_I)
{
    const int log = eventLog_I.empty() ? 0
                    : eventLog_I == "-" ? kForTheEventLogWriter
                                        : kForTheEventLogWriter + kForTheEventLogFile;
    const int run = kFromTheStart + kOnceItRuns + log + kForChecks;
    if (!awaitClient_I) {
        return run;
    }
    // The client's second connection is taken while its first is held,
    // with the port's reserve left free: the file read or written at a time
    // and the log writer's copy are within the reserve, and so is the
    // driver's own connection to the client once both are taken.
    const int logFile = eventLog_I.empty() || eventLog_I == "-" ? 0 : kForTheEventLogFile;
    const int heldAsItTakesThem = kFromTheStart + kOnceItRuns - 1 + logFile;
    const int takingTheSecond =
        heldAsItTakesThem + kClientConnections + kMessagePortDescriptorReserveForAClient + kForChecks;
    return std::max(run + kForAClient, takingTheSecond);
}

std::string StartRefusal(const char* program_I, int free_I, const std::string& eventLog_I, bool awaitClient_I)
{
    const int needed = Needed(eventLog_I, awaitClient_I);
    if (free_I >= needed) {
        return {};
    }
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    std::vector<std::string> held = {"its lock", "its loop's wake-up", "three for its signals", "its port",
                                     "its notices socket", "the wake-up a run paced to its clients waits on",
                                     "its folder watch's timer", "the system log's socket",
                                     "one for the file it reads or writes at a time"};
    if (eventLog_I == "-") {
        held.emplace_back("the event log writer's copy of standard output");
    } else if (!eventLog_I.empty()) {
        held.emplace_back("its event log " + eventLog_I);
        held.emplace_back("the log writer's copy of it");
    }
    static_assert(kClientConnections == 2 && kMessagePortDescriptorReserveForAClient == 4,
                  "the line says two connections and four left free");
    if (awaitClient_I) {
        held.emplace_back("the multi-touch client it waits for (its connection and one it registers over, each "
                          "taken with four more left free, and the driver's to its port)");
    }
    static_assert(kForChecks == 0 || kForChecks == 2, "the line says two for the checks");
    if (kForChecks > 0) {
        held.emplace_back("two for the sanitizer's checks");
    }
    std::string list;
    for (size_t i = 0; i < held.size(); ++i) {
        list += (i == 0 ? "" : i + 1 == held.size() ? " and " : ", ") + held[i];
    }
    const auto current = static_cast<unsigned long long>(limit.rlim_cur);
    return std::string(program_I) + ": too few file descriptors to start: " + std::to_string(free_I) +
           " more can be opened under the limit of " + std::to_string(current) + " (ulimit -n), and the driver holds " +
           std::to_string(needed) + " while it runs, so it starts at a limit of " +
           std::to_string(LimitWithMore(current, needed - free_I)) + ": " + list;
}

}
