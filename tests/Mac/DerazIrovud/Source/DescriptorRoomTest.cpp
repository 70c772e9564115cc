#include "Mac/DerazIrovud/Source/DescriptorRoom.h"
#include "tests/Mac/DerazIrovud/Source/DescriptorRefusal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// The limit under which this process has exactly `free_I` numbers left for
// new descriptors; found without opening one.
rlim_t OwnLimitLeaving(int free_I)
{
    int limit = 0;
    for (int left = 0; left < free_I || ::fcntl(limit, F_GETFD) != -1; ++limit) {
        if (::fcntl(limit, F_GETFD) == -1) {
            ++left;
        }
    }
    return static_cast<rlim_t>(limit);
}

// This process's descriptor limit, lowered for the life of the object.
class LoweredDescriptorLimit {
public:
    explicit LoweredDescriptorLimit(rlim_t limit_I)
    {
        ::getrlimit(RLIMIT_NOFILE, &mSaved);
        const rlimit lowered{limit_I, mSaved.rlim_max};
        mLowered = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~LoweredDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &mSaved); }
    LoweredDescriptorLimit(const LoweredDescriptorLimit&) = delete;
    LoweredDescriptorLimit& operator=(const LoweredDescriptorLimit&) = delete;
    bool Lowered() const { return mLowered; }

private:
    rlimit mSaved{};
    bool mLowered = false;
};

} // namespace

// The room is counted exactly, and counting it leaves none of the
// descriptors open.
TEST(DescriptorRoom, TheRoomIsCountedAndNothingIsLeftOpen)
{
    for (const int free : {0, DescriptorRoom::kMost - 1, DescriptorRoom::kMost + 3}) {
        SCOPED_TRACE(free);
        int counted = -1;
        {
            const LoweredDescriptorLimit lowered(OwnLimitLeaving(free));
            ASSERT_TRUE(lowered.Lowered());
            counted = DescriptorRoom::Free(DescriptorRoom::kMost + 10);
            EXPECT_EQ(DescriptorRoom::Free(DescriptorRoom::kMost + 10), counted);
        }
        EXPECT_EQ(counted, free);
    }
}

// A driver is refused at start, in one line naming the limit, the limit it
// starts at and all it holds, exactly when fewer descriptors are left than
// it holds while it runs: 11 without an event log, one more for the log
// writer's copy of standard output, two more with the log in a file, and
// 16 (17 with the log in a file) when it waits for a multi-touch client
// (and the checks' in a sanitized build).
TEST(DescriptorRoom, TheStartIsRefusedBelowWhatTheRunHoldsAndOnlyThen)
{
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    for (const bool client : {false, true}) {
        for (const char* log : {"", "-", "/tmp/events, old.jsonl"}) {
            const int holds = orveltest::DescriptorsHeld(log, client);
            EXPECT_EQ(DescriptorRoom::Needed(log, client), holds);
            EXPECT_LE(holds, DescriptorRoom::kMost);
            for (const int free : {0, holds - 1, holds, holds + 5}) {
                SCOPED_TRACE(std::to_string(free) + " free, event log \"" + log + "\"" + (client ? ", a client" : ""));
                const std::string refusal = DescriptorRoom::StartRefusal("glidewell", free, log, client);
                if (free >= holds) {
                    EXPECT_EQ(refusal, "");
                    continue;
                }
                const orveltest::SDescriptorLimits said = orveltest::DescriptorLimitsSaid(refusal);
                EXPECT_EQ(said.under, limit.rlim_cur);
                EXPECT_EQ(refusal + "\n", orveltest::DescriptorRefusal(free, said.under, said.startsAt, log, client));
            }
        }
    }
}

// Raised to the limit the line says, and no lower, the process has room for
// all the run holds, also when it was handed descriptors whose numbers lie
// above its limit: raised past them, they take room.
TEST(DescriptorRoom, TheLimitTheRefusalSaysGivesTheRunItsRoom)
{
    for (const char* log : {"", "-", "/tmp/events.jsonl"}) {
        SCOPED_TRACE(std::string("event log \"") + log + "\"");
        const int holds = DescriptorRoom::Needed(log);
        const rlim_t under = OwnLimitLeaving(3);
        // Handed above the limit, as a parent may hand them: at it, and two
        // a little further on (where others may be open already).
        std::vector<int> handed;
        for (const int at : {0, 2, 4}) {
            handed.push_back(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, static_cast<int>(under) + at));
            ASSERT_GE(handed.back(), static_cast<int>(under) + at);
        }
        std::string refusal;
        {
            const LoweredDescriptorLimit lowered(under);
            ASSERT_TRUE(lowered.Lowered());
            refusal = DescriptorRoom::StartRefusal("glidewell", DescriptorRoom::Free(DescriptorRoom::kMost), log);
        }
        const unsigned long long startsAt = orveltest::DescriptorLimitsSaid(refusal).startsAt;
        ASSERT_NE(startsAt, 0u) << refusal;
        for (const unsigned long long at : {startsAt - 1, startsAt}) {
            const LoweredDescriptorLimit lowered(static_cast<rlim_t>(at));
            ASSERT_TRUE(lowered.Lowered());
            EXPECT_EQ(DescriptorRoom::Free(holds + 5), at == startsAt ? holds : holds - 1) << refusal;
        }
        for (const int fd : handed) {
            ::close(fd);
        }
    }
}
