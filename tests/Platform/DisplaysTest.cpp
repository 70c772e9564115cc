/*
 * Tests plat's process-wide display arrangement: a default single 1920 by 1080 display,
 * SetDisplays replacing the whole arrangement, and reconfiguration callbacks that are told about
 * each change. The fixture resets the displays before and after each test because the arrangement
 * is shared by the whole process. Record, the callback used throughout, stores each call and also
 * reads the display count at that moment, which shows whether the arrangement had been swapped
 * yet. ClampingThread keeps a second thread alive between clamps, so clamping on another thread is
 * checked against each new arrangement.
 */
#include "Platform/Displays.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// One callback call; the defaulted == lets whole call sequences be compared.
struct Call {
    plat::DisplayID display;
    uint32_t flags;
    bool operator==(const Call&) const = default;
};

struct DisplayRecorder {
    std::vector<Call> calls;
    // What the arrangement looked like when each call came.
    std::vector<uint32_t> displayCounts;
};

// Has the reconfiguration callback signature; userInfo must point to a DisplayRecorder.
void Record(plat::DisplayID display, uint32_t flags, void* userInfo)
{
    auto* recorder = static_cast<DisplayRecorder*>(userInfo);
    recorder->calls.push_back(Call{display, flags});
    uint32_t count = 0;
    // A null list asks only for the count of active displays.
    plat::GetActiveDisplayList(plat::kMaxDisplays, nullptr, &count);
    recorder->displayCounts.push_back(count);
}

// Sets only the id and bounds; the transform and other fields keep their defaults.
plat::DisplayDescription Display(plat::DisplayID id, int x, int y, int w, int h)
{
    plat::DisplayDescription d;
    d.id = id;
    d.bounds = plat::DisplayBounds{x, y, w, h};
    return d;
}

class DisplaysTest : public ::testing::Test {
protected:
    void SetUp() override { plat::ResetDisplays(); }
    void TearDown() override { plat::ResetDisplays(); }
};

TEST_F(DisplaysTest, DefaultIsOneFullHDDisplayAtTheOrigin)
{
    uint32_t count = 0;
    plat::DisplayID ids[plat::kMaxDisplays] = {};
    ASSERT_EQ(plat::GetActiveDisplayList(plat::kMaxDisplays, ids, &count), plat::kDisplaySuccess);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(ids[0], plat::kDefaultDisplayID);
    EXPECT_EQ(plat::MainDisplay(), plat::kDefaultDisplayID);
    EXPECT_EQ(plat::GetDisplayBounds(ids[0]), (plat::DisplayBounds{0, 0, 1920, 1080}));
    // The default display has neither a transform nor product names.
    EXPECT_FALSE(plat::GetDisplayTransform(ids[0]).has_value());
    EXPECT_FALSE(plat::GetDisplayProductNames(ids[0]).has_value());
    // A null count pointer is refused even when a list is given.
    EXPECT_EQ(plat::GetActiveDisplayList(plat::kMaxDisplays, ids, nullptr), plat::kDisplayIllegalArgument);
}

TEST_F(DisplaysTest, ListIsMainFirstAndCappedByTheCallersMaximum)
{
    // Display 7, given first, is the main display; with room for two, the list is 7 then 3, while
    // the full count below is still 3.
    ASSERT_TRUE(plat::SetDisplays({Display(7, 0, 0, 800, 600), Display(3, 800, 0, 800, 600), Display(5, -800, 0, 800, 600)}));
    plat::DisplayID ids[2] = {};
    uint32_t count = 0;
    plat::GetActiveDisplayList(2, ids, &count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(ids[0], 7u);
    EXPECT_EQ(ids[1], 3u);
    plat::GetActiveDisplayList(plat::kMaxDisplays, nullptr, &count);
    EXPECT_EQ(count, 3u);
    // An unknown id gives empty bounds.
    EXPECT_EQ(plat::GetDisplayBounds(99), plat::DisplayBounds{});
}

TEST_F(DisplaysTest, RefusesRepeatedOrZeroIdsAndChangesNothing)
{
    DisplayRecorder recorder;
    plat::RegisterDisplayReconfigurationCallback(&Record, &recorder);
    // A repeated id and a zero id are both refused, without a callback and without changing the
    // main display.
    EXPECT_FALSE(plat::SetDisplays({Display(2, 0, 0, 10, 10), Display(2, 10, 0, 10, 10)}));
    EXPECT_FALSE(plat::SetDisplays({Display(0, 0, 0, 10, 10)}));
    EXPECT_EQ(plat::MainDisplay(), plat::kDefaultDisplayID);
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(DisplaysTest, EachAffectedDisplayIsAnnouncedBeginFirstThenWithWhatHappened)
{
    ASSERT_TRUE(plat::SetDisplays({Display(1, 0, 0, 1920, 1080), Display(2, 1920, 0, 1280, 1024)}));
    DisplayRecorder recorder;
    ASSERT_EQ(plat::RegisterDisplayReconfigurationCallback(&Record, &recorder), plat::kDisplaySuccess);
    // Registering the same function and userInfo pair a second time is refused.
    EXPECT_EQ(plat::RegisterDisplayReconfigurationCallback(&Record, &recorder), plat::kDisplayIllegalArgument);

    // Display 2 moves, display 3 arrives, display 1 is untouched.
    ASSERT_TRUE(plat::SetDisplays({Display(1, 0, 0, 1920, 1080), Display(2, -1280, 0, 1280, 1024),
                                   Display(3, 1920, 0, 800, 600)}));
    // Display 1 is unchanged and gets no call; every begin call comes before any completion.
    const std::vector<Call> expected = {{2, plat::kDisplayBeginConfiguration},
                                        {3, plat::kDisplayBeginConfiguration},
                                        {2, plat::kDisplayMoved},
                                        {3, plat::kDisplayAdded}};
    EXPECT_EQ(recorder.calls, expected);
    // The begin calls see the old arrangement, the completions the new one.
    EXPECT_EQ(recorder.displayCounts, (std::vector<uint32_t>{2, 2, 3, 3}));

    recorder = DisplayRecorder{};
    // Display 3 goes, 2 becomes the main display, 1 is rotated.
    auto rotated = Display(1, 0, 0, 1920, 1080);
    rotated.transform = plat::RotationTransform(180);
    ASSERT_TRUE(plat::SetDisplays({Display(2, -1280, 0, 1280, 1024), rotated}));
    // Begin calls go to the new arrangement's displays in the order given, then to the removed
    // display 3. The main display moves from 1 to 2, so both get kDisplaySetMain, and display 1
    // also gets kDisplaySetMode for its rotation.
    const std::vector<Call> second = {{2, plat::kDisplayBeginConfiguration},
                                      {1, plat::kDisplayBeginConfiguration},
                                      {3, plat::kDisplayBeginConfiguration},
                                      {2, plat::kDisplaySetMain},
                                      {1, plat::kDisplaySetMode | plat::kDisplaySetMain},
                                      {3, plat::kDisplayRemoved}};
    EXPECT_EQ(recorder.calls, second);
    // The transform set on the description is the one read back.
    EXPECT_EQ(plat::GetDisplayTransform(1), 0x60);

    ASSERT_EQ(plat::RemoveDisplayReconfigurationCallback(&Record, &recorder), plat::kDisplaySuccess);
    // A second removal of the same pair is refused.
    EXPECT_EQ(plat::RemoveDisplayReconfigurationCallback(&Record, &recorder), plat::kDisplayIllegalArgument);
    recorder = DisplayRecorder{};
    plat::SetDisplays({Display(9, 0, 0, 10, 10)});
    // Once the callback is removed, a change reaches no one.
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(DisplaysTest, RotationTransformsUseTheFrameBufferBits)
{
    EXPECT_EQ(plat::RotationTransform(0), 0x00);
    EXPECT_EQ(plat::RotationTransform(90), 0x30);
    EXPECT_EQ(plat::RotationTransform(180), 0x60);
    EXPECT_EQ(plat::RotationTransform(270), 0x50);
    // An angle not covered above gives the same value as 0.
    EXPECT_EQ(plat::RotationTransform(45), 0x00);
}

// A callback may remove itself and another while a change is announced.
TEST_F(DisplaysTest, CallbackRemovedDuringAnAnnouncementIsNotCalledAgain)
{
    struct Pair {
        DisplayRecorder first;
        DisplayRecorder second;
    } pair;
    // Records into first, then removes the Record registration for second from inside the
    // announcement.
    auto removeBoth = [](plat::DisplayID display, uint32_t flags, void* userInfo) {
        auto* p = static_cast<Pair*>(userInfo);
        p->first.calls.push_back(Call{display, flags});
        plat::RemoveDisplayReconfigurationCallback(&Record, &p->second);
    };
    plat::RegisterDisplayReconfigurationCallback(removeBoth, &pair);
    plat::RegisterDisplayReconfigurationCallback(&Record, &pair.second);
    plat::SetDisplays({Display(1, 0, 0, 1920, 1200)});
    EXPECT_EQ(pair.first.calls.size(), 2u);
    // The second callback was removed during the first call, so it gets no call at all and only
    // one registration remains.
    EXPECT_TRUE(pair.second.calls.empty());
    EXPECT_EQ(plat::DisplayReconfigurationCallbackCount(), 1u);
}

} // namespace

// A thread that clamps when asked and lives on between asks, as the
// driver's threads do.
class ClampingThread {
public:
    ClampingThread() : mThread([this] { Run(); }) {}
    // mQuit is set under the lock before the wake-up, so Run cannot miss it between its check and
    // its wait; join then waits for Run to return.
    ~ClampingThread()
    {
        {
            std::lock_guard<std::mutex> hold(mLock);
            mQuit = true;
        }
        mChanged.notify_all();
        mThread.join();
    }
    // Hands x to the thread and blocks until the thread clears mAsked, so only one request is ever
    // in flight.
    double ClampX(double x)
    {
        std::unique_lock<std::mutex> hold(mLock);
        mX = x;
        mAsked = true;
        mChanged.notify_all();
        // The wait releases the lock, which lets Run take the request.
        mChanged.wait(hold, [this] { return !mAsked; });
        return mResult;
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> hold(mLock);
        for (;;) {
            // Run holds the lock except while waiting, and wakes for either a request or quit;
            // quit is checked first.
            mChanged.wait(hold, [this] { return mAsked || mQuit; });
            if (mQuit) {
                return;
            }
            // Only the x coordinate of the clamped point is sent back.
            mResult = plat::ClampToDisplays(mX, 10, 100, 0).x;
            mAsked = false;
            mChanged.notify_all();
        }
    }

    std::mutex mLock;
    std::condition_variable mChanged;
    bool mAsked = false;
    bool mQuit = false;
    double mX = 0;
    double mResult = 0;
    std::thread mThread;   // last: runs once the rest is made
};

// Pointer posts keep the pointer on the displays from any thread: each
// clamp sees the arrangement as it is now, whatever the thread clamped
// against before.
TEST_F(DisplaysTest, ClampingFollowsEveryChangeOfTheArrangementOnEveryThread)
{
    auto clampX = [](double x) { return plat::ClampToDisplays(x, 10, 100, 0).x; };
    ClampingThread other;
    // The default display is 1920 wide, so 2000 clamps to 1919, its last column.
    EXPECT_EQ(clampX(2000), 1919);
    EXPECT_EQ(other.ClampX(2000), 1919);

    ASSERT_TRUE(plat::SetDisplays({Display(1, 0, 0, 1920, 1080), Display(2, 1920, 0, 1280, 1024)}));
    EXPECT_EQ(clampX(2000), 2000);
    // The two displays span 0 to 3200 in x, so 2000 lies on display 2 and is kept, while 3300
    // clamps to 3199.
    EXPECT_EQ(clampX(3300), 3199);
    EXPECT_EQ(other.ClampX(2000), 2000);
    EXPECT_EQ(other.ClampX(3300), 3199);

    plat::ResetDisplays();
    EXPECT_EQ(clampX(2000), 1919);
    EXPECT_EQ(other.ClampX(2000), 1919);

    ASSERT_TRUE(plat::SetDisplays({}));
    // With no displays at all, x is left as it is.
    EXPECT_EQ(clampX(2000), 2000);
    EXPECT_EQ(other.ClampX(2000), 2000);
}
