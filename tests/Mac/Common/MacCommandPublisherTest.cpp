/*
 * Checks the macOS command publisher by driving it with gesture, side-button, throw and system
 * commands and reading back what reaches the platform test doubles: posted events, recorded key
 * strokes, input sources and launched child processes. Helpers at the top pick scrolls, gesture
 * records and pointer events out of the posted-event log and blank their per-post fields so that
 * two posts of one scroll compare equal. The fixture resets the event sink, input sources, console
 * user, mouse location, system version and the publishers' shared scroll sum before each test. It
 * builds a fresh publisher for every test and restores that state afterwards. A derived fixture
 * adds installed bundles and a guard that records child launches for the launcher and
 * control-panel tests.
 */
#include "Mac/Common/MacCommandPublisher.h"

#include "Common/Commands/Command.h"
#include "Common/Commands/MouseState.h"
#include "Common/Driver/TabletDriverInterface.h"
#include "Common/Filters/ThrowData.h"
#include "Mac/Common/FernicDockWindow.h"
#include "Mac/Common/MacEventPoster.h"
#include "Mac/Common/MacHIDEvents.h"
#include "Mac/Common/MacKeystrokeManager.h"
#include "Mac/Common/MacSystemState.h"
#include "Mac/Common/ModifierManager.h"
#include "Mac/Common/TouchEventDriver.h"
#include "Platform/Applications.h"
#include "Platform/Clock.h"
#include "Platform/Displays.h"
#include "Platform/EventSink.h"
#include "Platform/Folders.h"
#include "Platform/InputSources.h"
#include "Platform/RunLoop.h"
#include "Platform/SystemInfo.h"
#include "Platform/Users.h"
#include "tests/Mac/Common/PostingTeardown.h"
#include "tests/Platform/BundleFixture.h"
#include "tests/Platform/ScopedEnv.h"
#include "tests/Common/Commands/AppGestureTable.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Mac/Common/Communication/PenDriverStandIn.h"
#include "tests/Mac/Common/MacKeystrokeRecorder.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

using orveltest::MakeCommand;
using orveltest::MakeKeystrokeCommand;
using Lines = std::vector<std::string>;

// AppKit numbers of the systems the branches tell apart.
constexpr double kOSX106 = 1038;
constexpr double kOSX108 = 1187;
constexpr double kOSX1012 = 1504;

// Zeroes the sequence, post time, legacy position and event timestamp, which differ on every post.
// What is left is only what the scroll carries, so a post made by the test compares equal to the
// reference post from ScrollOf.
plat::PostedEvent Normalized(plat::PostedEvent posted)
{
    posted.sequence = 0;
    posted.postedAt = 0;
    posted.legacyX = 0;
    posted.legacyY = 0;
    posted.event.SetTimestamp(0);
    return posted;
}

// Scrolls can reach the log either as legacy posts, which carry their type in legacyType, or as
// tap posts, whose type is on the event itself. Both are counted.
bool IsScroll(const plat::PostedEvent& p)
{
    return (p.kind == plat::PostKind::Legacy && p.legacyType == plat::kEventScrollWheel) ||
           (p.kind == plat::PostKind::Tap && p.event.Type() == plat::kEventScrollWheel);
}

// Returns the scrolls in posting order, each normalized, leaving the log as it was; any other kind
// of post is skipped.
std::vector<plat::PostedEvent> Scrolls()
{
    std::vector<plat::PostedEvent> out;
    for (const plat::PostedEvent& p : plat::PostedEvents()) {
        if (IsScroll(p)) {
            out.push_back(Normalized(p));
        }
    }
    return out;
}

// What the event poster posts for this scroll, taken from a post of its own
// that is then dropped from the recorder.
// The recorder is emptied: call it after reading what the test posted.
plat::PostedEvent ScrollOf(int32_t horizontal, int32_t vertical)
{
    // Goes through the shared HID-event instance, so the reference is built for whatever system
    // version SetSystem chose last.
    CMacHIDEvents::SharedInstance()->PostScroll(horizontal, vertical);
    // The reference scroll is the newest post in the log, the one just made.
    const plat::PostedEvent made = Normalized(plat::PostedEvents().back());
    plat::ClearPostedEvents();
    return made;
}

// A throw of the standard profile stepping every 0.01 s.
std::shared_ptr<CThrowData> MakeThrow(const SDoublePoint& speed)
{
    // Init, then Ready with the 0.01 s step, then the initial speed; the throw tests advance the
    // manual clock in the same 0.01 s steps.
    auto throwData = std::make_shared<CThrowData>();
    throwData->Init();
    throwData->Ready(0.01);
    throwData->SetInitialSpeed(speed);
    return throwData;
}

// One gesture event as read back from its raw record by PostedGestures.
struct Gesture {
    int subType;
    int kind;       // begin and end events
    float amount;   // amount events
};

// Gesture events of the 10.10 layout.
std::vector<Gesture> PostedGestures()
{
    // Only tap posts of the gesture type whose raw record is exactly the event-record size count;
    // other gesture layouts and all other posts are skipped.
    std::vector<Gesture> out;
    for (const plat::PostedEvent& p : plat::PostedEvents()) {
        if (p.kind != plat::PostKind::Tap || p.event.Type() != plat::kEventGesture ||
            p.event.Raw().size() != plat::kEventRecordSize) {
            continue;
        }
        const auto& raw = p.event.Raw();
        // The kind and the amount both come from the same offset: kind takes the single byte
        // there, and the memcpy below reads the four bytes there as a float. Each test reads
        // whichever of the two fits the event.
        Gesture g{raw[CMacHIDGestureEvent::kSubTypeOffset], raw[CMacHIDGestureEventOSX1010::kAmountOffset], 0.0f};
        std::memcpy(&g.amount, raw.data() + CMacHIDGestureEventOSX1010::kAmountOffset, sizeof g.amount);
        out.push_back(g);
    }
    return out;
}

// Only the sub-types, in posting order, for tests that check the begin/amount/end sequence.
std::vector<int> GestureSubTypes()
{
    std::vector<int> out;
    for (const Gesture& g : PostedGestures()) {
        out.push_back(g.subType);
    }
    return out;
}

// Mouse buttons and moves as "<type>" or "<type>@x,y" for clicks.
Lines Pointer()
{
    // Only tap posts whose type lies between the left-button-down and right-button-dragged types
    // are listed.
    Lines out;
    for (const plat::PostedEvent& p : plat::PostedEvents()) {
        if (p.kind != plat::PostKind::Tap) {
            continue;
        }
        const uint32_t type = p.event.Type();
        if (type >= plat::kEventLeftMouseDown && type <= plat::kEventRightMouseDragged) {
            std::string line = std::to_string(type);
            // Types below the left-drag type, other than mouse-moved, are listed with their click
            // state, for example "1 click 1". Moves and drags are listed with their deltas
            // instead, for example "6 0,2".
            if (type != plat::kEventMouseMoved && type < plat::kEventLeftMouseDragged) {
                line += " click " + std::to_string(p.event.IntegerField(plat::kFieldMouseClickState));
            } else {
                line += " " + std::to_string(p.event.IntegerField(plat::kFieldMouseDeltaX)) + "," +
                        std::to_string(p.event.IntegerField(plat::kFieldMouseDeltaY));
            }
            out.push_back(line);
        }
    }
    return out;
}

class MacCommandPublisherTest : public ::testing::Test {
protected:
    // The AppKit number is saved before SetSystem changes it, so that the destructor can put it
    // back.
    MacCommandPublisherTest() : mAppKit(plat::AppKitVersionNumber())
    {
        plat::ResetEventSink();
        plat::ResetInputSources();
        plat::SetConsoleUser({"tester", 501, 20});
        // The tests check that the pointer returns to this start point after the
        // notification-center click.
        plat::SetMouseLocation(200, 300);
        SetSystem(kOSX1012);
        // The scroll sum is shared by all publishers; it is cleared before the publisher is made
        // so that no test starts with a carried remainder.
        CMacCommandPublisher::ScrollAccumulator() = SPoint();
        mPublisher = MakePublisher();
    }
    ~MacCommandPublisherTest() override
    {
        // The publisher goes first, and the run loop is then turned once so that anything it
        // scheduled on the loop runs or is dropped before the posting state is disposed.
        mPublisher.reset();
        RunLoopOnce();
        orveltest::DisposePostingState();
        CMacCommandPublisher::ScrollAccumulator() = SPoint();
        // std::nullopt removes the natural-scrolling default that some rows set, so it does not
        // reach the next test.
        plat::SetGlobalUserDefault("com.apple.swipescrolldirection", std::nullopt);
        plat::SetAppKitVersionNumber(mAppKit);
        // The OS type is derived again from the restored AppKit number, and the input sources are
        // reset again because the keyboard-viewer test changes them.
        CMacSystemState::SetOSType();
        plat::ResetInputSources();
    }

    // Init must be called before use; every publisher in these tests is made through here and
    // posts through the shared event poster.
    static std::shared_ptr<CMacCommandPublisher> MakePublisher()
    {
        auto publisher = std::make_shared<CMacCommandPublisher>(CMacEventPoster::Shared());
        publisher->Init();
        return publisher;
    }

    // The system version, and the event poster made afresh for it.
    static void SetSystem(double appKit)
    {
        plat::SetAppKitVersionNumber(appKit);
        CMacSystemState::SetOSType();
        CMacHIDEvents::DisposeInstance();
    }

    // Runs the default mode once without waiting, so timers that the manual clock made due fire
    // and nothing else is waited for.
    static void RunLoopOnce() { plat::RunLoop::Current().RunInMode(plat::kDefaultRunLoopMode, 0, false); }
    void Advance(double seconds)
    {
        // The clock is moved first so that the loop turn sees the new time; this is how throws and
        // delayed modifier releases are stepped.
        mClock.AdvanceSeconds(seconds);
        RunLoopOnce();
    }
    // Lines as the recorder keeps them: the side-button and grabber-hand tests read a leading 1
    // with the press and a leading 2 with the release, and whole strokes carry a leading 0.
    Lines& Keys() { return mKeys.Sent(); }

    double mAppKit;
    // Members are built in this order and torn down in reverse, after the destructor body has
    // already dropped the publisher.
    orveltest::ScopedMacKeystrokeRecorder mKeys;
    plat::ScopedManualClock mClock;
    orveltest::PenDriverStandIn mPen;
    orveltest::ScopedAppGestureTable mTable;
    std::shared_ptr<CMacCommandPublisher> mPublisher;
};

TEST_F(MacCommandPublisherTest, NewMakesThePlatformPublisher)
{
    // The factory builds a new publisher apart from the fixture's, so its type shows what New
    // picks on this platform.
    const auto made = CCommandPublisher::New(CMacEventPoster::Shared());
    EXPECT_NE(dynamic_cast<CMacCommandPublisher*>(made.get()), nullptr);
    ASSERT_NE(mPublisher->AppSwitchMachine(), nullptr);
    EXPECT_NE(mPublisher->AppSwitchMachine()->Switcher(), nullptr);
    // The dock callout is made with the publisher and stays hidden.
    ASSERT_NE(mPublisher->DockWindow(), nullptr);
    EXPECT_FALSE(mPublisher->DockWindow()->Controller().Window().IsVisible());
}

// A native zoom begins one magnify gesture, then only magnifies, and the
// end of the touch gesture ends it.
TEST_F(MacCommandPublisherTest, NativeZoomBeginsOnceAndMagnifiesByPixelsPerInch)
{
    mTable.Set(MakeCommand(eAppGestureZoomIn, eGestureMethodNativeGesture, 1));
    mPublisher->ProcessZoom(30, false);
    mPublisher->ProcessZoom(15, false);
    const std::vector<Gesture> g = PostedGestures();
    // One begin and two amounts: the second zoom does not begin the gesture again.
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[0].subType, eIOHIDEventTypeBeginGesture);
    EXPECT_EQ(g[0].kind, eIOHIDEventTypeZoom);
    EXPECT_EQ(g[1].subType, eIOHIDEventTypeZoom);
    EXPECT_FLOAT_EQ(g[1].amount, 0.22097087f);   // 30 / 96 / sqrt 2
    // 15 / 96 / sqrt 2, half of the first amount, as the zoom step was half.
    EXPECT_FLOAT_EQ(g[2].amount, 0.11048543f);
    EXPECT_EQ(mPublisher->CurrentNativeGesture(), SPostedEvent::eGestureZoom);

    mPublisher->ProcessEndGesture();
    const std::vector<Gesture> ended = PostedGestures();
    EXPECT_EQ(ended.back().subType, eIOHIDEventTypeEndGesture);
    EXPECT_EQ(ended.back().kind, eIOHIDEventTypeZoom);
    EXPECT_EQ(mPublisher->CurrentNativeGesture(), SPostedEvent::eGestureNone);

    // Nothing current, no drag: the end posts nothing.
    plat::ClearPostedEvents();
    mPublisher->ProcessEndGesture();
    EXPECT_EQ(plat::PostedEventCount(), 0u);
}

TEST_F(MacCommandPublisherTest, NativeRotationPostsItsAmountAsItIs)
{
    mTable.Set(MakeCommand(eAppGestureRotateCCW, eGestureMethodNativeGesture, 1));
    // The amount reaches the event unscaled, unlike the zoom above.
    mPublisher->ProcessRotation(7.5);
    const std::vector<Gesture> g = PostedGestures();
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].subType, eIOHIDEventTypeBeginGesture);
    EXPECT_EQ(g[0].kind, eIOHIDEventTypeRotation);
    EXPECT_EQ(g[1].subType, eIOHIDEventTypeRotation);
    EXPECT_FLOAT_EQ(g[1].amount, 7.5f);
}

// The grabber hand holds its key stroke while it is the command, and lets
// it go at the reset; any other command pans the other way, scaled.
TEST_F(MacCommandPublisherTest, GrabberHandHoldsItsKeyOrPansBackwards)
{
    const SKeystroke space(eModifierNone, ' ', 0x31, 0);
    CAppGestureCommand hand = MakeKeystrokeCommand(CAppGestureCommand::kAppGestureGrabberHand, space, 1);
    mTable.Set(hand);
    // With the grabber hand mapped to a key stroke, clicks are not suppressed; once it is disabled
    // below, they are.
    EXPECT_FALSE(mPublisher->GetGrabberHandShouldSuppressClicks());
    mPublisher->ProcessGrabberHand(SDoublePoint(0, 5));
    mPublisher->ProcessGrabberHand(SDoublePoint(0, 5));
    // The release of the held key comes only here: two grabber-hand calls gave one press and this
    // reset gave one release.
    mPublisher->ResetGestures();
    const std::string key = CKeystrokeManager::SharedInstance()->EncodeKeystroke(space);
    EXPECT_EQ(Keys(), (Lines{"1 " + key, "2 " + key}));
    // While the hand is a key stroke, no scroll is posted for it.
    EXPECT_TRUE(Scrolls().empty());

    mTable.Set(MakeCommand(CAppGestureCommand::kAppGestureGrabberHand, eGestureMethodDisable, 1));
    mTable.Set(MakeCommand(eAppGestureScrollDown, eGestureMethodWheelDown, 1));
    EXPECT_TRUE(mPublisher->GetGrabberHandShouldSuppressClicks());
    mPublisher->ProcessGrabberHand(SDoublePoint(0, 5));
    EXPECT_DOUBLE_EQ(mPublisher->PanYAccumulator().value, -8.5 + 8);
    // The pan posts no key strokes: the two lines from the held key remain the only ones.
    EXPECT_EQ(Keys().size(), 2u);
}

TEST_F(MacCommandPublisherTest, SwipeMaskFollowsNaturalScrollingFromOSX107)
{
    struct Row {
        double appKit;
        bool natural;
        ECommandType swipe;
        int mask;
    };
    // From 10.8 on, natural scrolling flips the mask of each swipe; on 10.6, Back gives the left
    // mask even with natural scrolling on. The last row shows 10.12 without natural scrolling
    // keeping Forward as the right mask.
    const Row rows[] = {
        {kOSX108, true, EBack, kIOHIDSwipeRight},  {kOSX108, true, EForward, kIOHIDSwipeLeft},
        {kOSX108, false, EBack, kIOHIDSwipeLeft},  {kOSX106, true, EBack, kIOHIDSwipeLeft},
        {kOSX1012, false, EForward, kIOHIDSwipeRight},
    };
    mTable.Set(MakeCommand(eAppGestureSwipeLeft, eGestureMethodNativeGesture, 1));
    mTable.Set(MakeCommand(eAppGestureSwipeRight, eGestureMethodNativeGesture, 1));
    for (const Row& row : rows) {
        // A fresh system, defaults and sink are set up for each row, and the publisher is made
        // after them, so that each row's publisher reads that row's version and setting.
        SetSystem(row.appKit);
        plat::SetGlobalUserDefault("com.apple.swipescrolldirection", plat::DefaultValue(row.natural));
        plat::ResetEventSink();
        MakePublisher()->ProcessSwipe(row.swipe, false);
        const auto posted = plat::PostedEvents();
        ASSERT_FALSE(posted.empty()) << row.appKit;
        // Only the last post is checked; posts before it in the row are not looked at.
        EXPECT_EQ(posted.back().event.IntegerField(plat::kFieldGestureSwipeMask), row.mask)
            << row.appKit << " natural " << row.natural << " swipe " << row.swipe;
    }
}

// Wheel amounts of one pan go out as one scroll; what stays within the
// granularity waits for the next pan.
TEST_F(MacCommandPublisherTest, WheelScrollsGatherIntoOneScrollPerPan)
{
    CAppGestureCommand up = MakeCommand(eAppGestureScrollUp, eGestureMethodWheelUp, 1);
    mTable.Set(up);
    mTable.Set(MakeCommand(eAppGesturePanRight, eGestureMethodWheelRight, 1));

    // The first pan is 1, which stays within the granularity, so nothing is posted; the begin of
    // the scroll gesture goes out at once all the same.
    mPublisher->ProcessPanScroll(SDoublePoint(0, 1));
    EXPECT_TRUE(Scrolls().empty());
    EXPECT_EQ(GestureSubTypes(), std::vector<int>{eIOHIDEventTypeBeginGesture});
    EXPECT_EQ(PostedGestures()[0].kind, eIOHIDEventTypeScroll);
    EXPECT_EQ(CMacCommandPublisher::ScrollAccumulator(), SPoint(0, 1));

    // 1 carried plus 1 new reaches the granularity: one scroll of 2 goes out and the sum returns
    // to zero.
    mPublisher->ProcessPanScroll(SDoublePoint(0, 1));
    auto scrolls = Scrolls();
    ASSERT_EQ(scrolls.size(), 1u);
    // ScrollOf clears the log, so each later Scrolls call sees only the posts made after it.
    EXPECT_EQ(scrolls[0], ScrollOf(0, 2));
    EXPECT_EQ(CMacCommandPublisher::ScrollAccumulator(), SPoint(0, 0));

    // Both axes of one pan: one scroll; the sideways wheel scrolls right
    // as -1 on the horizontal axis.
    mPublisher->ProcessPanScroll(SDoublePoint(2, 3));
    scrolls = Scrolls();
    ASSERT_EQ(scrolls.size(), 1u);
    // The horizontal 2 goes out as -2, and both axes share the one scroll.
    EXPECT_EQ(scrolls[0], ScrollOf(-2, 3));
    EXPECT_TRUE(PostedGestures().empty());   // the scroll gesture began once
}

// A zoom by wheel scrolls at once with its modifiers held and leaves the
// shared sum as it was, so that it never returns as a later scroll.
TEST_F(MacCommandPublisherTest, WheelZoomScrollsAtOnceAndLeavesTheSharedSumAlone)
{
    CAppGestureCommand zoom = MakeCommand(eAppGestureZoomIn, eGestureMethodWheelDown, 1, eModifierCommand);
    // Multiplier 3 on a zoom of 2 gives 6, and the downward wheel makes it -6.
    zoom.SetMultiplier(3);
    mTable.Set(zoom);
    mTable.Set(MakeCommand(eAppGestureScrollUp, eGestureMethodWheelUp, 1));
    // A remainder of 1 is planted in the shared sum before the zoom.
    CMacCommandPublisher::ScrollAccumulator() = SPoint(0, 1);

    mPublisher->ProcessZoom(2, false);
    auto scrolls = Scrolls();
    ASSERT_EQ(scrolls.size(), 1u);
    // The sum is read before ScrollOf, which would post another scroll of its own.
    EXPECT_EQ(CMacCommandPublisher::ScrollAccumulator(), SPoint(0, 1));
    EXPECT_TRUE(CModifierManager::SharedInstance()->AnyModifierIsDown());
    EXPECT_EQ(scrolls[0], ScrollOf(0, -6));
    // The modifier is still down 0.19 s after the zoom and is up by 0.21 s.
    Advance(0.19);
    EXPECT_TRUE(CModifierManager::SharedInstance()->AnyModifierIsDown());
    Advance(0.02);
    EXPECT_FALSE(CModifierManager::SharedInstance()->AnyModifierIsDown());

    // The planted 1 plus this pan's 1 gives the scroll of 2, which shows the zoom left the
    // remainder untouched.
    mPublisher->ProcessPanScroll(SDoublePoint(0, 1));
    scrolls = Scrolls();
    ASSERT_EQ(scrolls.size(), 1u);
    EXPECT_EQ(scrolls[0], ScrollOf(0, 2));
}

// The multiplier scales each new amount once; a carried remainder is not
// scaled again.
TEST_F(MacCommandPublisherTest, MultiplierScalesNewAmountsOnly)
{
    CAppGestureCommand up = MakeCommand(eAppGestureScrollUp, eGestureMethodWheelUp, 1);
    up.SetMultiplier(2);
    up.SetGranularity(5);
    mTable.Set(up);
    // Each pan of 1 is doubled to 2; two pans leave 4 in the sum, below the granularity of 5.
    mPublisher->ProcessPanScroll(SDoublePoint(0, 1));
    mPublisher->ProcessPanScroll(SDoublePoint(0, 1));
    EXPECT_TRUE(Scrolls().empty());
    EXPECT_EQ(CMacCommandPublisher::ScrollAccumulator(), SPoint(0, 4));
    // The third pan adds 2 to the carried 4, giving 6; had the carried 4 been doubled again, the
    // scroll would be larger.
    mPublisher->ProcessPanScroll(SDoublePoint(0, 1));
    const auto scrolls = Scrolls();
    ASSERT_EQ(scrolls.size(), 1u);
    EXPECT_EQ(scrolls[0], ScrollOf(0, 6));
}

// Sums that would leave the int32 range stop at its edge.
TEST_F(MacCommandPublisherTest, ScrollSumsSaturate)
{
    CAppGestureCommand up = MakeCommand(eAppGestureScrollUp, eGestureMethodWheelUp, 1);
    up.SetMultiplier(3);
    up.SetGranularity(1e12);   // nothing moves on to the combined scroll
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    // 1e12 times 3 is far past the int32 range, so the sum stops at the maximum, and adding 5 more
    // leaves it there.
    mPublisher->PostApplicationCommand(up, 1e12);
    EXPECT_EQ(CMacCommandPublisher::ScrollAccumulator(), SPoint(0, kMax));
    mPublisher->PostApplicationCommand(up, 5);
    EXPECT_EQ(CMacCommandPublisher::ScrollAccumulator(), SPoint(0, kMax));

    CAppGestureCommand down = MakeCommand(eAppGestureScrollDown, eGestureMethodWheelDown, 1);
    down.SetGranularity(1);
    // The sum starts one step above the int32 minimum, so the first huge downward amount clamps to
    // the minimum and the second stays there.
    CMacCommandPublisher::ScrollAccumulator() = SPoint(0, -kMax);
    mPublisher->PostApplicationCommand(down, 1e300);
    EXPECT_EQ(mPublisher->CombinedScroll(), SPoint(0, std::numeric_limits<int32_t>::min()));
    mPublisher->PostApplicationCommand(down, 1e300);
    EXPECT_EQ(mPublisher->CombinedScroll(), SPoint(0, std::numeric_limits<int32_t>::min()));
    // Posting the clamped sum still gives exactly one scroll.
    mPublisher->PostCombinedScroll();
    EXPECT_EQ(Scrolls().size(), 1u);
}

// A drag pressed without modifiers, carried on with the command key, then
// without again: the end of the gesture leaves no button and no key down.
TEST_F(MacCommandPublisherTest, ModifiedMouseDragLeavesNothingDownAtTheEnd)
{
    CAppGestureCommand down = MakeCommand(eAppGestureScrollDown, eGestureMethodMouseCommandDown, 1, eModifierNone,
                                          ELeftClick);
    // Granularity 0 makes each pan act at once, with no remainder held back.
    down.SetGranularity(0);
    CAppGestureCommand up = MakeCommand(eAppGestureScrollUp, eGestureMethodMouseCommandUp, 1, eModifierCommand,
                                        ELeftClick);
    up.SetGranularity(0);
    mTable.Set(down);
    mTable.Set(up);
    CModifierManager& modifiers = *CModifierManager::SharedInstance();
    CMouseState& buttons = *CMouseState::SharedInstance();

    // A pan of -2 presses the left button once and drags by 2 on the y axis: the sign flips
    // between the pan and the drag delta.
    mPublisher->ProcessPanScroll(SDoublePoint(0, -2));
    EXPECT_EQ(Pointer(), (Lines{"1 click 1", "6 0,2"}));
    EXPECT_TRUE(mPublisher->MouseDragActive());
    EXPECT_EQ(buttons.GetLocalButtonDownCount(eButtonNumberLeft), 1);

    mPublisher->ProcessPanScroll(SDoublePoint(0, 5));
    // Turning to the upward command presses the command key once and holds it, and turning back
    // releases it; each turn drags by the negated pan.
    EXPECT_EQ(modifiers.PressCount(eModifierCommand), 1);
    EXPECT_EQ(mPublisher->HeldModifiers(), static_cast<uint32_t>(eModifierCommand));
    mPublisher->ProcessPanScroll(SDoublePoint(0, -1));
    EXPECT_EQ(mPublisher->HeldModifiers(), 0u);
    EXPECT_EQ(Pointer(), (Lines{"1 click 1", "6 0,2", "6 0,-5", "6 0,1"}));

    mPublisher->ProcessEndGesture();
    // 0.3 s is waited so that any delayed release of the key has run before the checks below.
    Advance(0.3);
    EXPECT_EQ(buttons.GetLocalButtonDownCount(eButtonNumberLeft), 0);
    EXPECT_FALSE(modifiers.AnyModifierIsDown());
    EXPECT_EQ(CMacHIDEvents::SharedInstance()->ModifierFlags(), 0u);
    // The drag ends with a single left-button release.
    EXPECT_EQ(Pointer().back(), "2 click 1");
    EXPECT_FALSE(mPublisher->MouseDragActive());

    // A drag that never held a modifier is let go all the same.
    mPublisher->ResetGestures();
    // A downward pan of -1 presses the button without any modifier, and the end of the gesture
    // alone lets it go, with no wait.
    mPublisher->ProcessPanScroll(SDoublePoint(0, -1));
    EXPECT_EQ(buttons.GetLocalButtonDownCount(eButtonNumberLeft), 1);
    mPublisher->ProcessEndGesture();
    EXPECT_EQ(buttons.GetLocalButtonDownCount(eButtonNumberLeft), 0);
}

// A zoom drag moves on both axes and runs inside a magnify gesture; a
// command without a mouse command drags with the right button.
TEST_F(MacCommandPublisherTest, ModifiedMouseZoomMovesDiagonallyInAMagnifyGesture)
{
    CAppGestureCommand zoom = MakeCommand(eAppGestureZoomIn, eGestureMethodMouseCommandDown, 1, eModifierOption);
    zoom.SetGranularity(0);
    mTable.Set(zoom);
    // The command names no mouse button, so the drag is made with the right button. A zoom of 3
    // drags 3 on both axes, between the begin and end of a zoom gesture.
    mPublisher->ProcessZoom(3, false);
    mPublisher->ProcessEndGesture();
    const std::vector<int> subTypes = GestureSubTypes();
    ASSERT_FALSE(subTypes.empty());
    EXPECT_EQ(subTypes.front(), eIOHIDEventTypeBeginGesture);
    EXPECT_EQ(PostedGestures().front().kind, eIOHIDEventTypeZoom);
    EXPECT_EQ(subTypes.back(), eIOHIDEventTypeEndGesture);
    EXPECT_EQ(Pointer(), (Lines{"3 click 1", "7 3,3", "4 click 1"}));
    Advance(0.3);
    EXPECT_FALSE(CModifierManager::SharedInstance()->AnyModifierIsDown());
}

TEST_F(MacCommandPublisherTest, KeystrokeCommandStrokesOncePerStep)
{
    const SKeystroke plus(eModifierCommand, '+', 0x18, 0);
    mTable.Set(MakeKeystrokeCommand(eAppGestureZoomIn, plus, 10));
    // The step is 10: 35 makes three steps due, but one stroke is sent and 5 is carried.
    mPublisher->ProcessZoom(35, false);   // three steps due, one sent
    // The carried 5 plus this 5 reaches 10, giving the second stroke.
    mPublisher->ProcessZoom(5, false);    // 5 + 5: one more
    const std::string stroke = "0 " + CKeystrokeManager::SharedInstance()->EncodeKeystroke(plus);
    EXPECT_EQ(Keys(), (Lines{stroke, stroke}));
    Keys().clear();
    mPublisher->PostApplicationCommand(MakeKeystrokeCommand(eAppGestureZoomIn, plus, 10), 1.5);
    // One recorder line holds the encoded stroke twice, sent in one go rather than as two lines.
    EXPECT_EQ(Keys(), (Lines{stroke + " " + stroke.substr(2)}));
}

TEST_F(MacCommandPublisherTest, SideButtonsPostClicksKeysAndScrolls)
{
    // Sends a press and then a release of one command and returns what the two calls gave as two
    // digits, for example "11" when both succeed.
    auto press = [&](int type, const std::string& data = "") {
        CCommand command;
        command.SetType(static_cast<ECommandType>(type));
        if (!data.empty()) {
            command.SetKeystrokeString(data);
        }
        const bool down = mPublisher->ProcessSidebuttonCommand(command, true, true);
        const bool up = mPublisher->ProcessSidebuttonCommand(command, false, false);
        return std::to_string(down) + std::to_string(up);
    };
    EXPECT_EQ(press(ELeftClick), "11");
    EXPECT_EQ(press(ERightClick), "11");
    EXPECT_EQ(press(EButton4Click), "11");
    EXPECT_EQ(Pointer(), (Lines{"1 click 1", "2 click 1", "3 click 1", "4 click 1"}));
    // The fourth button is pressed and let go, so none is counted down afterwards.
    EXPECT_EQ(CMouseState::SharedInstance()->GetLocalButtonDownCount(eButtonNumberFourth), 0);

    // The double click goes with the press alone (counted apart from the
    // clicks before it).
    Advance(1.0);
    plat::ClearPostedEvents();
    EXPECT_EQ(press(ELeftDoubleClick), "11");
    // The double click's two down/up pairs are posted with the press; the release call adds
    // nothing.
    EXPECT_EQ(Pointer(), (Lines{"1 click 1", "2 click 1", "1 click 2", "2 click 2"}));

    // Key strokes: pressed with the button, released with it.
    EXPECT_EQ(press(EKeystrokes, "&command;c"), "11");
    const std::string c = CKeystrokeManager::SharedInstance()->EncodeKeystrokes(
        CKeystrokeManager::SharedInstance()->DecodeKeystrokeString("&command;c", 0));
    const std::string desktop = CKeystrokeManager::SharedInstance()->EncodeKeystroke(
        CKeystrokeManager::GetKeystrokeForCommand(EShowDesktop));
    EXPECT_EQ(press(EShowDesktop), "11");
    orveltest::DiagCapture diag;
    // This command has no valid key stroke here, so both calls fail and the assertion is captured
    // instead of stopping the test.
    EXPECT_EQ(press(EMetroDesktopToggle), "00");
    EXPECT_TRUE(diag.HasAssertion("keystroke.IsValid()"));
    // The failed command added no lines, so only the two commands before it show up.
    EXPECT_EQ(Keys(), (Lines{"1 " + c, "2 " + c, "1 " + desktop, "2 " + desktop}));

    // Scroll down by a button: one pan of -100, nothing on the release.
    mTable.Set(MakeCommand(eAppGestureScrollDown, eGestureMethodWheelDown, 10));
    plat::ClearPostedEvents();
    // The press gives "1" and the release "0": the release does nothing.
    EXPECT_EQ(press(66), "10");
    const auto scrolls = Scrolls();
    ASSERT_EQ(scrolls.size(), 1u);
    EXPECT_EQ(scrolls[0], ScrollOf(0, -10));

    // Not a mouse command.
    EXPECT_FALSE(mPublisher->PostSidebuttonMouseCommand(EKeystrokes, true));
    EXPECT_TRUE(diag.HasAssertion("\"Bad mouse command type.\""));
}

class PublisherLaunchTest : public MacCommandPublisherTest {
protected:
    // The path of the local Applications folder is read once; the control panel is looked up
    // there.
    PublisherLaunchTest() : mApps(plat::FolderPath(plat::Domain::Local, plat::FolderKind::Applications, true)) {}
    ~PublisherLaunchTest() override
    {
        // Registrations are undone and the folder made under Applications is removed, so the next
        // test sees none of them.
        for (const std::string& id : mRegistered) {
            plat::UnregisterApplicationBundle(id);
        }
        std::filesystem::remove_all(mApps + "/Orvel Tablet.localized");
    }
    // An installed application that exits at once.
    std::string Install(const std::string& id)
    {
        // Each bundle gets a name from its place in the list, so that several installs in one test
        // do not clash, and runs /bin/true so it exits at once.
        const std::string bundle = orveltest::MakeBundle(mTemp.Path(), "App" + std::to_string(mRegistered.size()),
                                                         {{"CFBundleIdentifier", id}}, "/bin/true");
        plat::RegisterApplicationBundle(id, bundle);
        mRegistered.push_back(id);
        return bundle;
    }

    std::string mApps;
    orveltest::TempDir mTemp;
    std::vector<std::string> mRegistered;
    orveltest::ChildGuard mChildren;
};

TEST_F(PublisherLaunchTest, LaunchersStartTheirApplications)
{
    const std::string dock = Install(CMacCommandPublisher::kFernicDockID);
    const std::string expose = Install(CMacCommandPublisher::kMissionControlID);
    // The cockpit is made under the local Applications folder, not registered, so it is found
    // there.
    const std::string cockpit = orveltest::MakeBundle(mApps + "/Orvel Tablet.localized", "Orvel Cockpit",
                                                      {{"CFBundleIdentifier", CMacCommandPublisher::kCockpitID}},
                                                      "/bin/true");
    CCommand command;
    command.SetType(ERunFernicDock);
    EXPECT_TRUE(mPublisher->ProcessSidebuttonCommand(command, true, true));
    EXPECT_TRUE(mPublisher->ProcessSidebuttonCommand(command, false, false));
    command.SetType(CCommandPublisher::kCommandLaunchCockpit);
    EXPECT_TRUE(mPublisher->ProcessSidebuttonCommand(command, true, true));
    command.SetType(CCommandPublisher::kCommandLaunchScreenwise);
    // Nothing was installed for this identifier, so the launch fails and adds no child.
    EXPECT_FALSE(mPublisher->ProcessSidebuttonCommand(command, true, true));   // not installed
    // Showing the application windows launches the mission-control bundle with the argument "2".
    mPublisher->ProcessAppSwitchCommand(eAppSwitchShowAppWindows);

    // Only the dock, cockpit and mission-control launches show up, in the order they were asked
    // for; the release of the dock command launched nothing.
    const auto launches = mChildren.NewLaunches();
    ASSERT_EQ(launches.size(), 3u);
    EXPECT_EQ(launches[0].path, dock);
    EXPECT_EQ(launches[1].path, cockpit);
    EXPECT_EQ(launches[2].path, expose);
    EXPECT_EQ(launches[2].arguments, Lines{"2"});
}

// The control panel: quit when running, else the bundle's script is run
// as a program of its own, its path its one argument.
TEST_F(PublisherLaunchTest, ControlPanelToggleQuitsOrRunsTheScript)
{
    const std::string bundle = orveltest::MakeBundle(mTemp.Path(), "Glidewell", {{"CFBundleIdentifier", "com.orvel.Glidewell"}});
    const std::string script = bundle + "/Contents/Resources/ConsumerPrefScript.scpt";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\nexit 0\n";
    }
    // The script must be executable, since it is run as a program.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // The environment variable points the publisher at this bundle as its main bundle for the rest
    // of the test.
    orveltest::ScopedEnv mainBundle("ORVEL_MAIN_BUNDLE", bundle);

    plat::RunningApplication preferences;
    // A made-up pid for a scripted running application, used only to find it again below.
    preferences.pid = 4242420;
    preferences.bundleIdentifier = CMacCommandPublisher::kSystemPreferencesID;
    plat::AddScriptedApplication(preferences);
    CCommand command;
    command.SetType(EToggleControlPanel);
    EXPECT_TRUE(mPublisher->ProcessSidebuttonCommand(command, true, true));
    // With the preferences running, the toggle quits them and launches nothing.
    EXPECT_FALSE(plat::RunningApplicationWithPID(preferences.pid).has_value());
    EXPECT_TRUE(mChildren.NewLaunches().empty());

    // Now that nothing is running, the same toggle runs the bundle's script.
    EXPECT_TRUE(mPublisher->ProcessSidebuttonCommand(command, true, true));
    auto launches = mChildren.NewLaunches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].executable, script);
    EXPECT_EQ(launches[0].arguments, Lines{script});

    // Waiting for it, and a bundle without the script.
    CMacCommandPublisher::OpenControlPanel(true);
    launches = mChildren.NewLaunches();
    ASSERT_EQ(launches.size(), 2u);
    // Opening with waiting returns only after the child is done, so its process is no longer
    // running.
    EXPECT_FALSE(plat::ProcessIsRunning(launches[1].pid));
    std::filesystem::remove(script);
    CMacCommandPublisher::OpenControlPanel(false);
    // Without the script nothing is launched, so the count stays at two.
    EXPECT_EQ(mChildren.NewLaunches().size(), 2u);
}

TEST_F(MacCommandPublisherTest, OnScreenKeyboardTogglesTheFirstViewerSource)
{
    const std::string viewer = plat::kKeyboardViewerSourceID;
    // The first toggle returns false, yet leaves the viewer source enabled and selected.
    EXPECT_FALSE(mPublisher->ToggleOnScreenKeyboard());
    EXPECT_TRUE(plat::InputSourceIsEnabled(viewer));
    EXPECT_TRUE(plat::InputSourceIsSelected(viewer));
    mPublisher->ToggleOnScreenKeyboard();
    EXPECT_FALSE(plat::InputSourceIsSelected(viewer));

    // A failing query falls back to the installed list; none installed ends it.
    plat::SetEnabledSourcesQueryFails(true);
    mPublisher->ToggleOnScreenKeyboard();
    EXPECT_TRUE(plat::InputSourceIsSelected(viewer));
    // With no viewer installed, the toggle fails.
    plat::SetInstalledKeyboardViewerSources({});
    EXPECT_FALSE(mPublisher->ToggleOnScreenKeyboard());
}

// Inertial scrolling steps on the main loop's timer: one scroll per step,
// no scroll gesture begun, and an empty throw stops it.
TEST_F(MacCommandPublisherTest, ThrowScrollsOncePerStepUntilStopped)
{
    mTable.Set(MakeCommand(eAppGestureScrollUp, eGestureMethodWheelUp, 1));
    auto throwData = MakeThrow(SDoublePoint(0, 400));
    mPublisher->ProcessThrow(throwData);
    // Nothing is posted until the timer fires; the first scroll comes with the first 0.01 s step.
    EXPECT_EQ(plat::PostedEventCount(), 0u);
    for (size_t step = 1; step <= 3; ++step) {
        Advance(0.01);
        EXPECT_EQ(Scrolls().size(), step);
    }
    EXPECT_TRUE(PostedGestures().empty());
    // A null throw stops the current one: 0.05 s later the count is still three.
    mPublisher->ProcessThrow(nullptr);
    Advance(0.05);
    EXPECT_EQ(Scrolls().size(), 3u);

    // A throw to the side looks up the downward scroll; a key-stroke
    // command does not throw.
    mTable.Lookups().clear();
    mTable.Set(MakeKeystrokeCommand(eAppGestureScrollDown, SKeystroke(eModifierNone, 0, 0x79, 0), 1));
    auto sideways = MakeThrow(SDoublePoint(400, 0));
    mPublisher->ProcessThrow(sideways);
    // The sideways throw looks up only the downward scroll; since that is a key stroke, no scroll
    // follows.
    EXPECT_EQ(mTable.Lookups(), std::vector<CApplicationGestures::EAppGesture>{eAppGestureScrollDown});
    Advance(0.05);
    EXPECT_EQ(Scrolls().size(), 3u);
}

// A publisher that goes mid-throw takes its timer with it.
TEST_F(MacCommandPublisherTest, ThrowStopsWithItsPublisher)
{
    mTable.Set(MakeCommand(eAppGestureScrollUp, eGestureMethodWheelUp, 1));
    auto throwData = MakeThrow(SDoublePoint(0, 400));
    mPublisher->ProcessThrow(throwData);
    Advance(0.01);
    EXPECT_EQ(Scrolls().size(), 1u);
    // Dropping the publisher stops its timer, so no step runs after it.
    mPublisher.reset();
    Advance(0.05);
    EXPECT_EQ(Scrolls().size(), 1u);
}

// A throw runs to its end by itself and stops the timer.
TEST_F(MacCommandPublisherTest, ThrowEndsByItself)
{
    mTable.Set(MakeCommand(eAppGestureScrollDown, eGestureMethodWheelDown, 1));
    auto throwData = MakeThrow(SDoublePoint(0, -300));
    mPublisher->ProcessThrow(throwData);
    // Two hundred 0.01 s steps give the throw time to run out by itself.
    for (int i = 0; i < 200; ++i) {
        Advance(0.01);
    }
    const size_t scrolls = Scrolls().size();
    EXPECT_GT(scrolls, 10u);
    // Another 0.5 s posts nothing more, so the timer has stopped.
    Advance(0.5);
    EXPECT_EQ(Scrolls().size(), scrolls);
    // The publisher stepped a copy of its own and left the sender's alone.
    ASSERT_NE(mPublisher->CurrentThrow(), nullptr);
    // The publisher's copy ends with no scroll direction, while the sender's record keeps its
    // downward direction.
    EXPECT_EQ(mPublisher->CurrentThrow()->GetScrollDirection(), SPoint(0, 0));
    EXPECT_EQ(throwData->GetScrollDirection(), SPoint(0, -1));
}

// The publisher steps a copy of the throw: the sender may fill its record
// again (for its next throw) while this one runs on as it began.
TEST_F(MacCommandPublisherTest, ThrowRunsOnWhenItsSenderFillsTheRecordAgain)
{
    mTable.Set(MakeCommand(eAppGestureScrollUp, eGestureMethodWheelUp, 1));
    auto runThrow = [&](bool refill) {
        // Each run uses a fresh publisher, a cleared sum and a cleared log, so the two runs start
        // alike.
        mPublisher = MakePublisher();
        CMacCommandPublisher::ScrollAccumulator() = SPoint();
        plat::ClearPostedEvents();
        auto throwData = MakeThrow(SDoublePoint(0, 400));
        mPublisher->ProcessThrow(throwData);
        Advance(0.01);
        if (refill) {
            // Refilling the sender's record after the first step, with another step and an
            // opposite speed, must not change the throw already running.
            throwData->Init();
            throwData->Ready(0.05);
            throwData->SetInitialSpeed(SDoublePoint(0, -900));
        }
        for (int i = 0; i < 200; ++i) {
            Advance(0.01);
        }
        return Scrolls();
    };
    const std::vector<plat::PostedEvent> untouched = runThrow(false);
    EXPECT_GT(untouched.size(), 10u);
    // The refilled run must post exactly the same scrolls as the untouched one.
    EXPECT_EQ(runThrow(true), untouched);
}

TEST_F(MacCommandPublisherTest, SystemCommandsByVersion)
{
    struct Row {
        double appKit;
        bool natural;
        int stimulus;
        ECommandType key;   // EButtonTypeMax: none
    };
    // On 10.12, natural scrolling swaps next and previous full screen. Panning forward posts no
    // key, and on 10.6 next full screen posts no key either.
    const Row rows[] = {
        {kOSX106, false, eAppSwitchShowAllWindows, EShowAllWindows},
        {kOSX106, false, eAppSwitchShowAppWindows, EShowAllAppWindows},
        {kOSX106, false, eAppSwitchShowDesktop, EShowDesktop},
        {kOSX1012, false, eAppSwitchNextFullScreen, EShowNextFullScreenApp},
        {kOSX1012, true, eAppSwitchNextFullScreen, EShowPreviousFullScreenApp},
        {kOSX1012, true, eAppSwitchPreviousFullScreen, EShowNextFullScreenApp},
        {kOSX1012, true, eAppSwitchPanForward, EButtonTypeMax},
        {kOSX106, true, eAppSwitchNextFullScreen, EButtonTypeMax},
    };
    for (const Row& row : rows) {
        // Each row sets its version and natural-scrolling setting before the command, and clears
        // the recorded keys and diagnostics.
        SetSystem(row.appKit);
        plat::SetGlobalUserDefault("com.apple.swipescrolldirection", plat::DefaultValue(row.natural));
        Keys().clear();
        orveltest::DiagCapture diag;
        mPublisher->ProcessAppSwitchCommand(static_cast<EAppSwitchStimulus>(row.stimulus));
        Lines expected;
        // EButtonTypeMax marks a row that expects no key at all.
        if (row.key != EButtonTypeMax) {
            expected.push_back("0 " + CKeystrokeManager::SharedInstance()->EncodeKeystroke(
                                          CKeystrokeManager::GetKeystrokeForCommand(row.key)));
        }
        EXPECT_EQ(Keys(), expected) << row.appKit << " stimulus " << row.stimulus;
        // Before full-screen applications it is the switcher's toggle, which
        // this driver never drives: said.
        const bool toggle = row.appKit == kOSX106 && row.stimulus == eAppSwitchNextFullScreen;
        EXPECT_EQ(diag.HasAssertion("mAppSwitchMachine == NULL"), toggle);
        EXPECT_EQ(diag.HasAssertion("\"This should not be called from the touch driver\""), toggle);
    }

    // What the switch machine should be driven by reaches none of it.
    orveltest::DiagCapture diag;
    // The toggle posts nothing and leaves the switch machine idle, reporting both assertions.
    mPublisher->ProcessAppSwitchCommand(eAppSwitchToggle);
    EXPECT_TRUE(diag.HasAssertion("mAppSwitchMachine == NULL"));
    EXPECT_TRUE(diag.HasAssertion("\"This should not be called from the touch driver\""));
    EXPECT_EQ(mPublisher->AppSwitchMachine()->State(), CApplicationSwitcherStateMachine::eStateIdle);

    // The dictionary from 10.8.
    Keys().clear();
    // On 10.6 the dictionary command sends no key; on 10.8 it sends the dictionary key stroke.
    SetSystem(kOSX106);
    mPublisher->ProcessDictionary();
    EXPECT_TRUE(Keys().empty());
    SetSystem(kOSX108);
    mPublisher->ProcessDictionary();
    EXPECT_EQ(Keys(), Lines{"0 " + CKeystrokeManager::SharedInstance()->EncodeKeystroke(
                                     CKeystrokeManager::GetKeystrokeForCommand(EShowDictionary))});
}

TEST_F(MacCommandPublisherTest, NotificationCenterClicksTheTopRightCornerAndComesBack)
{
    // The expected click point is worked out from the main display's bounds, 25 in from the right
    // edge and 10 down from the top.
    const plat::DisplayBounds screen = plat::GetDisplayBounds(plat::MainDisplay());
    // The time is read before the command so that the wait it takes can be measured.
    const int64_t start = mClock.Now();
    mPublisher->ProcessNotificationCenter();
    const auto posted = plat::PostedEvents();
    ASSERT_GE(posted.size(), 4u);
    // The click is third from the end of the log; only it is checked.
    const plat::SystemEvent& click = posted[posted.size() - 3].event;
    EXPECT_EQ(click.Type(), plat::kEventLeftMouseDown);
    EXPECT_EQ(click.X(), screen.x + screen.width - 25);
    EXPECT_EQ(click.Y(), screen.y + 10);
    // The pointer is back at the fixture's start point of 200, 300.
    EXPECT_EQ(plat::MouseLocation().x, 200);
    EXPECT_EQ(plat::MouseLocation().y, 300);
    // The command waits exactly one short wait on the manual clock.
    EXPECT_EQ(mClock.Now() - start, CMacCommandPublisher::kShortWaitNanos);
}

} // namespace
