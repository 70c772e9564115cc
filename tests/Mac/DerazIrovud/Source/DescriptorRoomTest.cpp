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

// A driver is refused at start, in one line naming the limit, exactly when
// fewer descriptors are left than it holds while it runs; counting them
// leaves none of them open.
TEST(DescriptorRoom, TheStartIsRefusedBelowWhatTheDriverHoldsAndOnlyThen)
{
    for (const int free : {0, DescriptorRoom::kToStart - 1, DescriptorRoom::kToStart, DescriptorRoom::kToStart + 3}) {
        SCOPED_TRACE(free);
        const rlim_t limit = OwnLimitLeaving(free);
        std::string refusal;
        int counted = -1;
        {
            const LoweredDescriptorLimit lowered(limit);
            ASSERT_TRUE(lowered.Lowered());
            counted = DescriptorRoom::Free(DescriptorRoom::kToStart + 10);
            refusal = DescriptorRoom::StartRefusal("glidewell");
            // Nothing the count opened is left open.
            EXPECT_EQ(DescriptorRoom::Free(DescriptorRoom::kToStart + 10), counted);
        }
        EXPECT_EQ(counted, free);
        if (free >= DescriptorRoom::kToStart) {
            EXPECT_EQ(refusal, "");
        } else {
            EXPECT_EQ(refusal, "glidewell: too few file descriptors to start: " + std::to_string(free) +
                                   " more can be opened under the limit of " + std::to_string(limit) +
                                   " (ulimit -n), and the driver holds 7 while it runs");
        }
    }
}
