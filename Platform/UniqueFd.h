#pragma once

#include <unistd.h>

#include <utility>

namespace plat {

// Owns one file descriptor: closes it when it goes, can be moved but not
// copied, so no path leaks it or closes it twice. -1 holds none.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : mFd(fd) {}
    ~UniqueFd() { Reset(); }

    UniqueFd(UniqueFd&& other) noexcept : mFd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const noexcept { return mFd; }
    bool Valid() const noexcept { return mFd >= 0; }
    explicit operator bool() const noexcept { return Valid(); }

    // Gives the descriptor up without closing it.
    int Release() noexcept { return std::exchange(mFd, -1); }

    // Closes the held descriptor (if any) and holds fd; false when the close
    // reported an error (the descriptor is gone either way).
    bool Reset(int fd = -1) noexcept
    {
        const int old = std::exchange(mFd, fd);
        return old < 0 || ::close(old) == 0;
    }

private:
    int mFd = -1;
};

} // namespace plat
