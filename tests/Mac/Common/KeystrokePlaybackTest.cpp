/*
 * Drives CMacKeystrokeManager's playback thread and CModifierManager, and checks what reaches the
 * event sink. Timeline turns the sink's posts into lines with virtual times from the manual clock,
 * so tests can compare key order, button clicks and flag changes exactly. WaitForPosts polls until
 * the playback thread has posted the expected count. The fixture's destructor shuts the manager
 * down and then runs the main loop once, because some button reports are delivered from there.
 * Modifier state and posted events are process-wide, so each test begins by resetting the sink.
 */
#include "Mac/Common/MacKeystrokeManager.h"

#include "Common/Commands/MouseState.h"
#include "Common/Driver/TabletDriverInterface.h"
#include "Mac/Common/MacHIDEvents.h"
#include "Mac/Common/MacSystemState.h"
#include "Mac/Common/ModifierManager.h"
#include "Mac/Common/TouchEventDriver.h"
#include "Platform/Clock.h"
#include "Platform/EventSink.h"
#include "Platform/RunLoop.h"
#include "Platform/SystemInfo.h"
#include "Platform/Users.h"
#include "tests/Mac/Common/PostingTeardown.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Mac/Common/Communication/PenDriverStandIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kStart = plat::ManualClock::kDefaultStart;

// Posts as "<µs after start> key:<code>:down|up" or "<µs> button:<type>".
std::vector<std::string> Timeline()
{
    std::vector<std::string> out;
    for (const plat::PostedEvent& p : plat::PostedEvents()) {
        // kStart is divided by 1000 to match postedAt's unit, so times read as microseconds after
        // the clock's start.
        const std::string at = std::to_string(p.postedAt - kStart / 1000) + " ";
        if (p.kind == plat::PostKind::Keyboard) {
            out.push_back(at + "key:" + std::to_string(p.keyCode) + (p.keyDown ? ":down" : ":up"));
        } else if (p.kind == plat::PostKind::Tap && p.event.Type() >= 1 && p.event.Type() <= 4) {
            out.push_back(at + "button:" + std::to_string(p.event.Type()));
        } else if (p.kind == plat::PostKind::Tap && p.event.Type() == plat::kEventFlagsChanged) {
            out.push_back(at + "flags:" + std::to_string(p.event.Flags()));
        } else {
            out.push_back(at + "other");
        }
    }
    return out;
}

using Lines = std::vector<std::string>;

class PlaybackTest : public ::testing::Test {
protected:
    // Members, the manager among them, are built before this body runs, so the sink reset and
    // system settings here come after the manager is created.
    PlaybackTest()
    {
        plat::ResetEventSink();
        plat::SetConsoleUser({"tester", 501, 20});
        plat::SetAppKitVersionNumber(1504);
        CMacSystemState::SetOSType();
    }
    ~PlaybackTest() override
    {
        // Destroying the manager first lets its playback thread finish before the main loop and
        // posting state are torn down.
        mManager.reset();
        // Button reports of the playback thread wait for the main loop.
        plat::RunLoop::Current().RunInMode(plat::kDefaultRunLoopMode, 0, false);
        orveltest::DisposePostingState();
    }

    // The playback thread is done once this many events have been posted.
    static bool WaitForPosts(size_t count)
    {
        // At most 2000 waits of 5 ms, about ten seconds. The check is for equality, so a test also
        // fails if more events are posted than expected.
        for (int i = 0; i < 2000 && plat::PostedEventCount() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return plat::PostedEventCount() == count;
    }

    plat::ScopedManualClock mClock{kStart};
    orveltest::PenDriverStandIn mPen;
    std::unique_ptr<CMacKeystrokeManager> mManager = std::make_unique<CMacKeystrokeManager>();
};

TEST_F(PlaybackTest, AClickKeyPausesBeforeTheButtonAndAfterItsRelease)
{
    ASSERT_TRUE(mManager->HasPlaybackThread());
    mManager->SendKeystrokes({SKeystroke(eModifierClick, 0, 0x31, 0)}, eKeystrokePostStroke);
    ASSERT_TRUE(WaitForPosts(4));
    // The key goes down, the button is pressed and released 300000 µs later, and the key comes up
    // 100000 µs after that.
    EXPECT_EQ(Timeline(), (Lines{"0 key:49:down", "300000 button:1", "300000 button:2", "400000 key:49:up"}));
    // The button reports reach the pen only when the main loop runs.
    plat::RunLoop::Current().RunInMode(plat::kDefaultRunLoopMode, 0, false);
    EXPECT_EQ(mPen.Packets().size(), 2u);   // both button reports, sent from here
}

TEST_F(PlaybackTest, APressOnlyListLeavesItsLastKeyDownForTheReleaseList)
{
    const SKeystrokeList list = {SKeystroke(eModifierNone, 'a', 0x00, 0), SKeystroke(eModifierNone, 'b', 0x0B, 0)};
    mManager->SendKeystrokes(list, eKeystrokePostPress);
    ASSERT_TRUE(WaitForPosts(3));
    // A press list strokes each key but the last, which it only presses, so key 11 is left down.
    EXPECT_EQ(Timeline(), (Lines{"0 key:0:down", "0 key:0:up", "0 key:11:down"}));
    plat::ResetEventSink();
    // The release list releases only the last key of the list, which the press list left down.
    mManager->SendKeystrokes(list, eKeystrokePostRelease);
    ASSERT_TRUE(WaitForPosts(1));
    EXPECT_EQ(Timeline(), (Lines{"0 key:11:up"}));
}

// Played lists are kept for the next ones: each list still plays its own
// keys in its own style, longer or shorter than the one before.
TEST_F(PlaybackTest, EachListPlaysItsOwnKeysAndStyle)
{
    const SKeystroke a(eModifierNone, 'a', 0x00, 0);
    const SKeystroke b(eModifierNone, 'b', 0x0B, 0);
    const SKeystroke c(eModifierNone, 'c', 0x08, 0);
    mManager->SendKeystrokes({a, b, c}, eKeystrokePostStroke);
    ASSERT_TRUE(WaitForPosts(6));
    mManager->SendKeystrokes({b}, eKeystrokePostPress);
    ASSERT_TRUE(WaitForPosts(7));
    mManager->SendKeystrokes({b}, eKeystrokePostRelease);
    ASSERT_TRUE(WaitForPosts(8));
    // Two repeats of c give two full strokes, bringing the total to 12 posts.
    mManager->SendKeyRepeatedly(c, 2, eKeystrokePostStroke);
    ASSERT_TRUE(WaitForPosts(12));
    EXPECT_EQ(Timeline(), (Lines{"0 key:0:down", "0 key:0:up", "0 key:11:down", "0 key:11:up", "0 key:8:down",
                                 "0 key:8:up", "0 key:11:down", "0 key:11:up", "0 key:8:down", "0 key:8:up",
                                 "0 key:8:down", "0 key:8:up"}));
}

TEST_F(PlaybackTest, AnInvalidKeystrokeIsSkipped)
{
    orveltest::DiagCapture diag;
    // The default keystroke is invalid and is dropped with an assertion report, while the
    // keystroke after it still plays.
    mManager->SendKeystrokes({SKeystroke(), SKeystroke(eModifierNone, 0, 0x24, 0)}, eKeystrokePostStroke);
    ASSERT_TRUE(WaitForPosts(2));
    EXPECT_EQ(Timeline(), (Lines{"0 key:36:down", "0 key:36:up"}));
    EXPECT_TRUE(diag.HasAssertion("\"Invalid keystroke.\""));
}

TEST_F(PlaybackTest, ShutdownJoinsAndReleasesWhatWasLeftDown)
{
    mManager->SendKeystrokes({SKeystroke(eModifierShift, 'x', 0x07, 0)}, eKeystrokePostPress);
    ASSERT_TRUE(WaitForPosts(3));   // flags, shift down, x down
    mManager->SendKeystrokes({SKeystroke(eModifierNone, 'y', 0x10, 0)}, eKeystrokePostStroke);
    // Resetting the manager joins the playback thread while the y list may still be queued.
    mManager.reset();

    // The queued list went out whole or not at all; x and shift are up.
    const Lines timeline = Timeline();
    ASSERT_GE(timeline.size(), 7u);
    // Key 7 (x) is released four lines before the end, and the last post clears every flag.
    EXPECT_EQ(timeline[timeline.size() - 4], "0 key:7:up");
    EXPECT_EQ(timeline.back(), "0 flags:0");
    EXPECT_EQ(CMacHIDEvents::SharedInstance()->ModifierFlags(), 0u);
    int yDown = 0;
    for (const std::string& line : timeline) {
        // Each down of key 16 counts +1 and each up counts -1, so 0 means y played fully or not at
        // all.
        yDown += line == "0 key:16:down" ? 1 : line == "0 key:16:up" ? -1 : 0;
    }
    EXPECT_EQ(yDown, 0);
}

// The modifier manager on the main loop's timer, at virtual time.
TEST_F(PlaybackTest, ModifierBurstsGiveOneDownAndOneUp)
{
    CModifierManager& modifiers = *CModifierManager::SharedInstance();
    plat::RunLoop& loop = plat::RunLoop::Current();

    modifiers.PressModifiers(eModifierCommand);
    // The release waits 0.2 s. A new press before it runs keeps command down, and the newer
    // delayed release takes over.
    modifiers.ReleaseModifiers(eModifierCommand, 0.2);
    mClock.AdvanceSeconds(0.1);
    loop.RunInMode(plat::kDefaultRunLoopMode, 0, false);
    modifiers.PressModifiers(eModifierCommand);
    modifiers.ReleaseModifiers(eModifierCommand, 0.2);
    mClock.AdvanceSeconds(0.15);
    loop.RunInMode(plat::kDefaultRunLoopMode, 0, false);
    // At 0.25 s no release has run yet: one flags change and one key 55 down in total, even though
    // command was pressed twice.
    EXPECT_EQ(Timeline(), (Lines{"0 flags:1048576", "0 key:55:down"}));
    mClock.AdvanceSeconds(0.05);
    loop.RunInMode(plat::kDefaultRunLoopMode, 0, false);
    // The release runs at 0.3 s, 0.1 + 0.2 after the second release was asked for.
    EXPECT_EQ(Timeline(), (Lines{"0 flags:1048576", "0 key:55:down", "300000 flags:0", "300000 key:55:up",
                                 "300000 flags:0"}));
    EXPECT_FALSE(modifiers.AnyModifierIsDown());

    // Alt is not one of them; a modifier already held is not pressed again.
    plat::ResetEventSink();
    modifiers.PressModifiers(eModifierAlt);
    EXPECT_EQ(plat::PostedEventCount(), 0u);
    modifiers.PressModifiers(eModifierControl);
    modifiers.PressModifiers(eModifierControl | eModifierShift);
    // Pressing control again with shift posts only shift's key down; the flag word grows by 131072
    // for the added bit.
    EXPECT_EQ(Timeline(), (Lines{"300000 flags:262144", "300000 key:59:down", "300000 flags:393216",
                                 "300000 key:56:down"}));

    // An immediate release; then an extra one is reported, posted and the
    // count stays at 0.
    plat::ResetEventSink();
    // With delay 0 the release posts at once: 3 posts, and shift's count falls to 0.
    modifiers.ReleaseModifiers(eModifierShift, 0);
    EXPECT_EQ(modifiers.PressCount(eModifierShift), 0);
    EXPECT_EQ(plat::PostedEventCount(), 3u);
    orveltest::DiagCapture diag;
    // A release with nothing pressed is still posted and reports the count assertion, but the
    // count is held at 0.
    modifiers.ReleaseModifiers(eModifierShift, 0);
    EXPECT_EQ(modifiers.PressCount(eModifierShift), 0);
    EXPECT_EQ(plat::PostedEventCount(), 6u);
    EXPECT_TRUE(diag.AssertionsAre(
        {"mControlCount >= 0 && mShiftCount >= 0 && mOptionCount >= 0 && mCommandCount >= 0"}));
    modifiers.PressModifiers(eModifierShift);
    // The next press posts its 2 events from count 0 again.
    EXPECT_EQ(plat::PostedEventCount(), 8u);   // pairs up again

    // Nothing down: a release does nothing, even delayed.
    modifiers.ReleaseModifiers(eModifierControl, 0);   // control was pressed twice
    modifiers.ReleaseModifiers(eModifierControl | eModifierShift, 0);
    EXPECT_FALSE(modifiers.AnyModifierIsDown());
    plat::ResetEventSink();
    // A delayed release with nothing down posts nothing, even after the delay has passed.
    modifiers.ReleaseModifiers(eModifierCommand, 0.2);
    mClock.AdvanceSeconds(1);
    loop.RunInMode(plat::kDefaultRunLoopMode, 0, false);
    EXPECT_EQ(Timeline(), Lines{});
}

} // namespace
