#pragma once

#include "Platform/Files.h"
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
//
// The folder may go while the lock is held (a temporary folder cleaned, the
// default runtime folder living there): the lock then guards nothing, a
// second instance could take a new file of that name. StillHeld tells.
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
    // The same in words: "process 1234", or "process id unknown".
    std::string HolderName() const;
    // Unusable: why, in a few words.
    const std::string& Problem() const { return mProblem; }

    // Not taken: one line saying why, for `program`'s standard error.
    std::string Refusal(const std::string& program) const;

    // Taken, and the lock file's path still names the very file this lock
    // holds open (same device and inode): not removed, not replaced, its
    // folder not removed. A few system calls; allocates nothing.
    bool StillHeld() const;

private:
    InstanceLock() = default;

    Status mStatus = Status::Unusable;
    std::string mFolder;
    std::optional<pid_t> mHolder;
    std::string mProblem;
    std::string mPath;
    FileIdentity mIdentity;
    UniqueFd mFd;
};

} // namespace plat
