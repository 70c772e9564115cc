#pragma once

#include "Platform/UniqueFd.h"

#include <optional>
#include <string>
#include <sys/types.h>

namespace plat {

// One running instance of a program per runtime folder: an advisory lock
// (flock) on a file of that name in the runtime folder, held while the
// object lives. The system drops the lock with the process that holds it,
// however that process ends, so the lock of one that died is simply taken;
// the process id written into the file is only there for the refusal to
// name.
class InstanceLock {
public:
    enum class Status { Taken, Held, Unusable };

    // Tries once, without waiting. `name` is a plain file name.
    static InstanceLock Take(const std::string& name);

    InstanceLock(InstanceLock&&) = default;
    InstanceLock& operator=(InstanceLock&&) = default;

    Status GetStatus() const { return mStatus; }
    bool IsTaken() const { return mStatus == Status::Taken; }
    // The runtime folder (named also when it cannot be used).
    const std::string& Folder() const { return mFolder; }
    // Held: the holder's process id, when its file names one.
    std::optional<pid_t> Holder() const { return mHolder; }
    // Unusable: why, in a few words.
    const std::string& Problem() const { return mProblem; }

    // Not taken: one line saying why, for `program`'s standard error.
    std::string Refusal(const std::string& program) const;

private:
    InstanceLock() = default;

    Status mStatus = Status::Unusable;
    std::string mFolder;
    std::optional<pid_t> mHolder;
    std::string mProblem;
    UniqueFd mFd;
};

} // namespace plat
