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

// A driver is refused at start, in one line naming the limit and what it
// holds, exactly when fewer descriptors are left than it holds while it
// runs: 10 without an event log, one more for the log writer's copy of
// standard output, two more with the log in a file (and the sanitizer's
// two in a sanitized build).
TEST(DescriptorRoom, TheStartIsRefusedBelowWhatTheRunHoldsAndOnlyThen)
{
    const int checks = DescriptorRoom::kForChecks;
    struct SCase {
        const char* eventLog;
        int holds;
        const char* logHeld;
    };
    const SCase cases[] = {
        {"", 10, ""},
        {"-", 11, ", the event log writer's copy of standard output"},
        {"/tmp/events.jsonl", 12, ", its event log /tmp/events.jsonl, the log writer's copy of it"},
    };
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    for (const SCase& c : cases) {
        const int holds = c.holds + checks;
        EXPECT_EQ(DescriptorRoom::Needed(c.eventLog), holds);
        for (const int free : {0, holds - 1, holds, holds + 5}) {
            SCOPED_TRACE(std::to_string(free) + " free, event log \"" + c.eventLog + "\"");
            const std::string refusal = DescriptorRoom::StartRefusal("glidewell", free, c.eventLog);
            if (free >= holds) {
                EXPECT_EQ(refusal, "");
                continue;
            }
            const std::string list = std::string("its lock, its loop's wake-up, three for its signals, its port, its "
                                                 "notices socket, its folder watch's timer, the system log's socket, "
                                                 "one for the file it reads or writes at a time") +
                                     c.logHeld + (checks > 0 ? ", two for the sanitizer's checks" : "");
            const size_t last = list.rfind(", ");
            EXPECT_EQ(refusal, "glidewell: too few file descriptors to start: " + std::to_string(free) +
                                   " more can be opened under the limit of " + std::to_string(limit.rlim_cur) +
                                   " (ulimit -n), and the driver holds " + std::to_string(holds) +
                                   " while it runs: " + list.substr(0, last) + " and " + list.substr(last + 2));
        }
    }
}
