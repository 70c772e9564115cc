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

std::string StartRefusal(const char* program_I)
{
    const int free = Free(kToStart);
    if (free >= kToStart) {
        return {};
    }
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return std::string(program_I) + ": too few file descriptors to start: " + std::to_string(free) +
           " more can be opened under the limit of " + std::to_string(static_cast<unsigned long long>(limit.rlim_cur)) +
           " (ulimit -n), and the driver holds " + std::to_string(kToStart) + " while it runs";
}

}
