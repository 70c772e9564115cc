#pragma once

#include "Platform/UniqueFd.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace plat {

// Helper tools and bundle scripts run as child processes, always by argument
// vector, never through a shell.

struct ChildWithOutput {
    pid_t pid = -1;
    UniqueFd output;   // the reading end of the child's standard output
};

// Starts the executable at `path` with exactly `arguments` after argv[0]
// (the path). Standard input is /dev/null, standard error is this process's,
// standard output is a pipe whose reading end comes back. None when it
// cannot be started.
std::optional<ChildWithOutput> SpawnWithOutputPipe(const std::string& path, const std::vector<std::string>& arguments);

// Waits for the child to end: its exit status, or -1 when it was killed by a
// signal or cannot be waited for.
int WaitForChild(pid_t pid);

// Privileged work is done only by a process that already runs as root: there
// is no helper, no setuid program and no password prompt. Tests may pretend
// either way; none goes back to the real answer.
bool ProcessIsPrivileged();
void SetPrivilegeOverride(std::optional<bool> privileged);

// A tool may run with privileges only when nobody but root can change it:
// the file is a regular file owned by root and not writable by group or
// others, and so is every folder above it, except that a folder others may
// write is allowed when root owns it and it has the sticky bit (as /tmp).
// False with *why_O saying what is wrong.
bool PrivilegedToolIsSafe(const std::string& path, std::string* why_O);

// The authorization of privileged work, asked for once and kept until it is
// given up. Granted only to a privileged process; never prompts.
class Authorization {
public:
    static constexpr const char* kAdminRight = "system.privilege.admin";

    // True when the right is held afterwards.
    bool Acquire(const std::string& right);
    void Release();
    bool Held() const { return !mRights.empty(); }
    // The names of the rights held (never any secret).
    const std::vector<std::string>& Rights() const { return mRights; }

private:
    std::vector<std::string> mRights;
};

} // namespace plat
