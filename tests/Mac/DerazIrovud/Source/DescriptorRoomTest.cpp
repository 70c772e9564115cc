#include "Mac/DerazIrovud/Source/DescriptorRoom.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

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
    for (const int free : {0, DescriptorRoom::kToStart - 1, DescriptorRoom::kToStart + 3}) {
        SCOPED_TRACE(free);
        int counted = -1;
        {
            const LoweredDescriptorLimit lowered(OwnLimitLeaving(free));
            ASSERT_TRUE(lowered.Lowered());
            counted = DescriptorRoom::Free(DescriptorRoom::kToStart + 10);
            EXPECT_EQ(DescriptorRoom::Free(DescriptorRoom::kToStart + 10), counted);
        }
        EXPECT_EQ(counted, free);
    }
}

// A driver is refused at start, in one line naming the limit and what it
// holds, exactly when fewer descriptors are left than it holds while it
// runs: with its event log in a file, one more.
TEST(DescriptorRoom, TheStartIsRefusedBelowWhatTheRunHoldsAndOnlyThen)
{
    struct SCase {
        int free;
        const char* eventLog;
        bool refused;
    };
    const SCase cases[] = {
        {0, "", true},
        {6, "", true},
        {7, "", false},
        {10, "", false},
        {6, "/tmp/events.jsonl", true},
        {7, "/tmp/events.jsonl", true},
        {8, "/tmp/events.jsonl", false},
    };
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const std::string under = " more can be opened under the limit of " + std::to_string(limit.rlim_cur) +
                              " (ulimit -n), and the driver holds ";
    const std::string held = " while it runs: its lock, its loop's wake-up, three for its signals, its port";
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.free) + " free, event log \"" + c.eventLog + "\"");
        const std::string refusal = DescriptorRoom::StartRefusal("glidewell", c.free, c.eventLog);
        if (!c.refused) {
            EXPECT_EQ(refusal, "");
        } else if (*c.eventLog == '\0') {
            EXPECT_EQ(refusal, "glidewell: too few file descriptors to start: " + std::to_string(c.free) + under + "7" +
                                   held + " and its notices socket");
        } else {
            EXPECT_EQ(refusal, "glidewell: too few file descriptors to start: " + std::to_string(c.free) + under + "8" +
                                   held + ", its notices socket and its event log " + c.eventLog);
        }
    }
}
