#include "Platform/InstanceLock.h"

#include "Platform/Folders.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

// The holder's process id: the decimal number the file begins with.
std::optional<pid_t> ReadHolder(int fd)
{
    char text[32];
    ssize_t n = -1;
    do {
        n = ::pread(fd, text, sizeof text, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        return std::nullopt;
    }
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(text, text + n, pid);
    if (ec != std::errc() || pid <= 0 || (end != text + n && *end != '\n')) {
        return std::nullopt;
    }
    return pid;
}

// Written over the old text and then cut, so that a reader at any moment
// sees one whole number before a newline.
void WriteHolder(int fd)
{
    const std::string text = std::to_string(::getpid()) + "\n";
    ssize_t n = -1;
    do {
        n = ::pwrite(fd, text.data(), text.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(text.size())) {
        (void)::ftruncate(fd, static_cast<off_t>(text.size()));
    }
}

} // namespace

InstanceLock InstanceLock::Take(const std::string& name)
{
    InstanceLock lock;
    lock.mFolder = RuntimeFolderPath();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        lock.mProblem = "the lock name \"" + name + "\" is no file name";
        return lock;
    }
    if (const std::string problem = RuntimeFolderProblem(); !problem.empty()) {
        lock.mProblem = problem;
        return lock;
    }
    const std::string path = lock.mFolder + "/" + name;
    // The folder is private: nobody else can have put a link or a pipe here,
    // but a lock file is only ever a regular file of ours.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
    if (!fd) {
        lock.mProblem = "the lock file " + path + " cannot be opened: " + std::strerror(errno);
        return lock;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        lock.mProblem = "the lock file " + path + " is not a file of this user";
        return lock;
    }
    // Another name for the same file would have that file cut down to a
    // process id, as a link to it would.
    if (st.st_nlink != 1) {
        lock.mProblem = "the lock file " + path + " is a hard link (" + std::to_string(st.st_nlink) +
                        " links), not a file of its own";
        return lock;
    }
    int locked = -1;
    do {
        locked = ::flock(fd.Get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        if (errno == EWOULDBLOCK) {
            lock.mStatus = Status::Held;
            lock.mHolder = ReadHolder(fd.Get());
        } else {
            lock.mProblem = "the lock file " + path + " cannot be locked: " + std::strerror(errno);
        }
        return lock;
    }
    WriteHolder(fd.Get());
    lock.mStatus = Status::Taken;
    lock.mPath = path;
    lock.mIdentity = FileIdentity{st.st_dev, st.st_ino};
    lock.mFd = std::move(fd);
    return lock;
}

bool InstanceLock::StillHeld() const
{
    if (mStatus != Status::Taken) {
        return false;
    }
    // The open file keeps its inode, removed or not.
    return StillNames(mPath, mIdentity);
}

std::string InstanceLock::HolderName() const
{
    return mHolder ? "process " + std::to_string(*mHolder) : std::string("process id unknown");
}

std::string InstanceLock::Refusal(const std::string& program) const
{
    switch (mStatus) {
    case Status::Taken:
        return {};
    case Status::Held:
        return program + ": another " + program + " (" + HolderName() + ") is running on the runtime folder " +
               mFolder + "; not starting a second one";
    case Status::Unusable:
        break;
    }
    return program + ": " + mProblem + "; not starting";
}

} // namespace plat
