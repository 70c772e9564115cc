#include "Platform/Tools.h"

#include "Platform/Applications.h"
#include "Platform/Files.h"

#include <chrono>
#include <thread>

namespace plat {

std::optional<pid_t> RunTool(const std::string& path, const std::vector<std::string>& arguments, bool wait)
{
    // A folder would be taken for a bundle and its executable started.
    if (path.empty() || IsDirectory(path)) {
        return std::nullopt;
    }
    const std::optional<pid_t> pid = LaunchApplication(path, 0, arguments);
    if (pid && wait) {
        // The launcher reaps its children; polling leaves that to it.
        while (ProcessIsRunning(*pid)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return pid;
}

} // namespace plat
