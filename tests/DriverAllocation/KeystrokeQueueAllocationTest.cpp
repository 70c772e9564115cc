// Gestures that turn into key strokes queue them for a playback thread. At
// virtual time, or on a busy machine, several arrive while the thread still
// plays an earlier one, or before it has put a played one back: queueing
// that burst allocates nothing.
#include "tests/Mac/Common/PostingTeardown.h"
#include "tests/Support/HeapCounter.h"

#include "Common/Commands/MouseState.h"
#include "Common/Driver/TabletDriverInterface.h"
#include "Mac/Common/MacHIDEvents.h"
#include "Mac/Common/MacKeystrokeManager.h"
#include "Mac/Common/MacSystemState.h"
#include "Mac/Common/ModifierManager.h"
#include "Mac/Common/TouchEventDriver.h"
#include "Platform/Clock.h"
#include "Platform/EventSink.h"
#include "Platform/RunLoop.h"
#include "Platform/SystemInfo.h"
#include "Platform/Users.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Every sleep waits until the test lets it go.
class CHeldSleeper final : public plat::Sleeper {
public:
    void Sleep(int64_t) override
    {
        std::unique_lock<std::mutex> lock(mMutex);
        ++mSleeping;
        mChanged.notify_all();
        mChanged.wait(lock, [this] { return mReleased; });
    }
    void WaitForSleeper()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this] { return mSleeping > 0; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mReleased = true;
        mChanged.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mSleeping = 0;
    bool mReleased = false;
};

// How the playback thread is held while the burst comes: between lists (a
// pause, once its list is played), or still inside its list (waiting before
// a click's button), where the list it plays is not yet back among the
// spares.
enum class EHold { BetweenLists, InsideAList };

TEST(KeystrokeQueueAllocation, ABurstQueuedWhileTheThreadIsHeldAllocatesNothing)
{
    for (const EHold hold : {EHold::BetweenLists, EHold::InsideAList}) {
        SCOPED_TRACE(hold == EHold::BetweenLists ? "held between lists" : "held inside a list");
        plat::ResetEventSink();
        plat::SetNoConsoleUser();
        plat::SetAppKitVersionNumber(1504);
        CMacSystemState::SetOSType();
        CHeldSleeper sleeper;
        plat::Sleeper* const previous = plat::SetSleeper(&sleeper);
        {
            CMacKeystrokeManager manager;
            ASSERT_TRUE(manager.HasPlaybackThread());
            auto waitForPosts = [](size_t count) {
                for (int i = 0; i < 2000 && plat::PostedEventCount() < count; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                return plat::PostedEventCount() == count;
            };
            SKeystrokeList list;
            for (size_t i = 0; i < CMacKeystrokeManager::kSpareKeystrokes; ++i) {
                list.push_back(SKeystroke(eModifierNone, 0, static_cast<uint8_t>(0x21 + i), 0));
            }
            const size_t perList = 2 * CMacKeystrokeManager::kSpareKeystrokes;
            size_t posts = 0;
            std::thread pauser;
            if (hold == EHold::BetweenLists) {
                // One list played first: what posting makes once is made,
                // and the thread waits for the next list. Held: it gets no
                // wake-up until the pause ends.
                manager.SendKeystrokes(list, eKeystrokePostStroke);
                posts = perList;
                ASSERT_TRUE(waitForPosts(posts));
                pauser = std::thread([&] { manager.PauseThread(1.0); });
            } else {
                // Its key down, both buttons and its key up.
                manager.SendKeystrokes({SKeystroke(eModifierClick, 0, 0x31, 0)}, eKeystrokePostStroke);
                posts = 4;
            }
            sleeper.WaitForSleeper();

            const uint64_t before = orveltest::HeapAllocations();
            for (size_t i = 0; i < CMacKeystrokeManager::kSpareLists; ++i) {
                manager.SendKeystrokes(list, eKeystrokePostStroke);
            }
            EXPECT_EQ(orveltest::HeapAllocations() - before, 0u);

            sleeper.Release();
            if (pauser.joinable()) {
                pauser.join();
            }
            // Every list is still played: with the pause over, the next one
            // wakes the thread.
            manager.SendKeystrokes({SKeystroke(eModifierNone, 'a', 0x00, 0)}, eKeystrokePostStroke);
            posts += perList * CMacKeystrokeManager::kSpareLists + 2;
            EXPECT_TRUE(waitForPosts(posts)) << plat::PostedEventCount() << " of " << posts;
        }
        plat::SetSleeper(previous);
        plat::RunLoop::Current().RunInMode(plat::kDefaultRunLoopMode, 0, false);
        orveltest::DisposePostingState();
    }
}

} // namespace
