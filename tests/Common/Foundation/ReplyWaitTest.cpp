// Work handed over while the main thread waits for a reply runs only once the
// wait is over and the main loop is back in its common modes.

#include "Common/Foundation/ReplyWait.h"

#include "Platform/RunLoop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kReplyMode = "ReplyWaitTestMode";

class ReplyWaitTest : public ::testing::Test {
protected:
    ReplyWaitTest() { Serve(); }
    ~ReplyWaitTest() override { Serve(); }

    static void Serve() { plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false); }

    std::function<void()> Log(const std::string& entry)
    {
        return [this, entry] { log.push_back(entry); };
    }

    std::vector<std::string> log;
};

TEST_F(ReplyWaitTest, WithoutAWaitWorkRunsAtOnce)
{
    EXPECT_EQ(ReplyWait::OpenWaits(), 0);
    EXPECT_FALSE(ReplyWait::MustDefer());
    ReplyWait::RunWhenNotWaiting(Log("now"));
    EXPECT_EQ(log, std::vector<std::string>{"now"});
}

TEST_F(ReplyWaitTest, WorkHandedOverInAWaitRunsInTheCommonModesAfterIt)
{
    {
        const ReplyWait::CScope outer;
        {
            const ReplyWait::CScope inner;
            EXPECT_EQ(ReplyWait::OpenWaits(), 2);
            ReplyWait::RunWhenNotWaiting(Log("first"));
        }
        ReplyWait::RunWhenNotWaiting(Log("second"));
        // The reply mode serves the port, not the handed-over work.
        plat::RunLoop::Main().RunInMode(kReplyMode, 0, false);
        EXPECT_TRUE(log.empty());
    }
    // The frame that waited is still on its way: nothing runs at the wait's
    // end, and what comes now queues behind.
    EXPECT_TRUE(ReplyWait::MustDefer());
    ReplyWait::RunWhenNotWaiting(Log("third"));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ReplyWait::Pending(), 3u);

    Serve();
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(ReplyWait::Pending(), 0u);
}

TEST_F(ReplyWaitTest, ServedWorkThatWaitsAgainRunsWhatItsWaitHandedOverAfterIt)
{
    {
        const ReplyWait::CScope waiting;
        ReplyWait::RunWhenNotWaiting([this] {
            log.push_back("a begins");
            {
                const ReplyWait::CScope again;
                ReplyWait::RunWhenNotWaiting(Log("from a's wait"));
            }
            log.push_back("a ends");
        });
        ReplyWait::RunWhenNotWaiting(Log("b"));
    }
    Serve();
    EXPECT_EQ(log, (std::vector<std::string>{"a begins", "a ends", "b", "from a's wait"}));
}

TEST_F(ReplyWaitTest, WorkForAnObjectThatWentIsDropped)
{
    auto alive = std::make_shared<bool>(true);
    auto cleared = std::make_shared<bool>(true);
    {
        const ReplyWait::CScope waiting;
        ReplyWait::RunWhenNotWaiting(alive, Log("freed"));
        ReplyWait::RunWhenNotWaiting(cleared, Log("cleared"));
        ReplyWait::RunWhenNotWaiting(std::make_shared<bool>(true), Log("kept"));
    }
    alive.reset();
    *cleared = false;
    Serve();
    EXPECT_TRUE(log.empty());
}

TEST_F(ReplyWaitTest, WaitsOfOtherThreadsDoNotHoldTheMainThreadBack)
{
    std::thread worker([] {
        const ReplyWait::CScope waiting;
        // A worker runs its own work at once, whatever the main thread does.
        bool ran = false;
        ReplyWait::RunWhenNotWaiting([&ran] { ran = true; });
        EXPECT_TRUE(ran);
    });
    worker.join();
    EXPECT_EQ(ReplyWait::OpenWaits(), 0);
    ReplyWait::RunWhenNotWaiting(Log("main"));
    EXPECT_EQ(log, std::vector<std::string>{"main"});
}

} // namespace
