#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace orveltest {

// The descriptor limit under which a process has exactly `free` numbers left
// for new descriptors.
inline rlim_t LimitLeaving(pid_t pid, int free)
{
    std::vector<int> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        open.push_back(std::stoi(entry.path().filename().string()));
    }
    std::sort(open.begin(), open.end());
    int limit = 0;
    int left = 0;
    for (size_t next = 0; left < free || (next < open.size() && open[next] == limit); ++limit) {
        if (next < open.size() && open[next] == limit) {
            ++next;
        } else {
            ++left;
        }
    }
    return static_cast<rlim_t>(limit);
}

} // namespace orveltest
