/*
 * Checks that plat::UniqueFd owns one descriptor at a time: moves hand it on unclosed, the last
 * owner closes it on destruction, Reset closes the old one before holding the new one, and Release
 * gives it up still open.
 */
#include "Platform/UniqueFd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace {

bool IsOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

// Makes a close-on-exec pipe, returns its read end and passes the write end back through other,
// giving the tests two real descriptors to own.
int OpenPipeEnd(int& other)
{
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    other = ends[1];
    return ends[0];
}

TEST(UniqueFdTest, OwnershipMovesAndTheLastOwnerCloses)
{
    int writeEnd = -1;
    const int fd = OpenPipeEnd(writeEnd);
    ::close(writeEnd);
    {
        plat::UniqueFd first(fd);
        plat::UniqueFd second(std::move(first));
        EXPECT_FALSE(first.Valid());
        EXPECT_EQ(second.Get(), fd);
        plat::UniqueFd third;
        third = std::move(second);
        EXPECT_FALSE(second);
        EXPECT_TRUE(IsOpen(fd));   // moving closed nothing
    }
    EXPECT_FALSE(IsOpen(fd));      // the last owner closed it, once
}

TEST(UniqueFdTest, ReleaseGivesUpAndResetClosesTheOldOne)
{
    int a = -1;
    const int b = OpenPipeEnd(a);
    plat::UniqueFd holder(a);
    EXPECT_TRUE(holder.Reset(b));
    EXPECT_FALSE(IsOpen(a));
    EXPECT_EQ(holder.Release(), b);
    EXPECT_FALSE(holder.Valid());
    EXPECT_TRUE(IsOpen(b));        // released, so still open
    ::close(b);
    EXPECT_TRUE(holder.Reset());   // holding none: nothing to close
}

} // namespace
