#pragma once

#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orveltest {

// A folder in which nothing may be made, renamed or removed while the object
// lives. Marked immutable where the file system and this process's rights
// allow it, which binds root as well; otherwise made read-only, which binds
// only a process without root's overrides (Immutable() says which).
class LockedFolder {
public:
    explicit LockedFolder(std::filesystem::path folder) : mFolder(std::move(folder))
    {
        struct stat st {};
        if (::stat(mFolder.c_str(), &st) == 0) {
            mMode = st.st_mode & 07777;
        }
        mImmutable = SetImmutable(true);
        if (!mImmutable) {
            ::chmod(mFolder.c_str(), 0555);
        }
    }
    ~LockedFolder()
    {
        if (mImmutable) {
            SetImmutable(false);
        } else {
            ::chmod(mFolder.c_str(), mMode);
        }
    }
    LockedFolder(const LockedFolder&) = delete;
    LockedFolder& operator=(const LockedFolder&) = delete;

    bool Immutable() const { return mImmutable; }

private:
    bool SetImmutable(bool on) const
    {
        const int fd = ::open(mFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    std::filesystem::path mFolder;
    mode_t mMode = 0755;
    bool mImmutable = false;
};

} // namespace orveltest
