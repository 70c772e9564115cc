/*
 * Runs one command through the shared command manager and posts its result as a distributed
 * notification. It then writes at most one kind of message to standard error: a usage error with
 * the usage text, a failure with its cause, status and any path, or the notice.
 */
#include "Mac/Tidyhand/Source/CommandLine.h"

#include "Mac/Tidyhand/Source/PrefCommandManager.h"
#include "Platform/Notifications.h"

#include <algorithm>
#include <cstdio>
#include <string>

int32_t RunCommandLineMode(const std::vector<std::string>& arguments)
{
    // The manager gets the full argument list here, and every later call reads the state this run
    // left in it.
    OPrefCommandManager& manager = OPrefCommandManager::sharedManager(arguments);
    const int32_t status = manager.runCommand();
    plat::Notification finished;
    finished.name = OPrefCommandManager::kCommandFinished;
    // The code goes out sign-extended, as an unsigned long would carry it.
    finished.userInfo[OPrefCommandManager::kErrorKey] = static_cast<int64_t>(status);
    finished.userInfo[OPrefCommandManager::kCommandKey] = manager.getActionString();
    plat::DistributedNotificationCenter::Default().Post(finished, true);
    if (!manager.usageError().empty()) {
        std::fprintf(stderr, "tidyhand: %s\n%s", manager.usageError().c_str(), OPrefCommandManager::kUsage);
    } else if (status != 0) {
        const std::string& path = manager.failurePath();
        std::fprintf(stderr, "tidyhand: %s (status %d)%s%s\n", manager.failureCause().c_str(), status,
                     path.empty() ? "" : ": ", path.c_str());
    } else if (!manager.notice().empty()) {
        const std::string& notice = manager.notice();
        // Each line of the notice gets its own prefix: "a\nb" prints two lines, and a trailing
        // newline adds no empty line because start then equals the size.
        for (size_t start = 0; start < notice.size();) {
            const size_t end = std::min(notice.find('\n', start), notice.size());
            std::fprintf(stderr, "tidyhand: %s\n", notice.substr(start, end - start).c_str());
            start = end + 1;
        }
    }
    return status;
}

bool WantsCommandLineMode(const std::vector<std::string>& arguments)
{
    // A single argument keeps the window mode.
    return arguments.size() >= 2 && !IsWindowModeArgument(arguments[1]);
}
