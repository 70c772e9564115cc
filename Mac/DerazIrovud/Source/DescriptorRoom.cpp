#include "Mac/DerazIrovud/Source/DescriptorRoom.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace DescriptorRoom {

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

std::string StartRefusal(const char* program_I, int free_I, const std::string& eventLogFile_I)
{
    const int needed = eventLogFile_I.empty() ? kToStart : kToStartWithEventLogFile;
    if (free_I >= needed) {
        return {};
    }
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const std::string held = eventLogFile_I.empty()
                                 ? "its port and its notices socket"
                                 : "its port, its notices socket and its event log " + eventLogFile_I;
    return std::string(program_I) + ": too few file descriptors to start: " + std::to_string(free_I) +
           " more can be opened under the limit of " + std::to_string(static_cast<unsigned long long>(limit.rlim_cur)) +
           " (ulimit -n), and the driver holds " + std::to_string(needed) +
           " while it runs: its lock, its loop's wake-up, three for its signals, " + held;
}

}
