/*
 * Tests CCommandPublisher through CRecordingPublisher, a subclass that records each
 * application-gesture post and each launch, mouse or app-switch call instead of carrying it out.
 * Each test gets a scoped gesture table, whose Set installs commands and whose Lookups lists the
 * gestures looked up, a recording poster, and a publisher built on that poster. Tests drive the
 * publisher's Process methods or PostApplicationCommandPrivate directly. They compare the recorded
 * posts, calls, accumulator values, cue shows or poster events with expected lists. Table-driven
 * tests build a fresh publisher for each row so that no posts, calls or sums carry from one row
 * into the next.
 */
#include "Common/DerazIrovud/CommandPublisher.h"

#include "Common/Commands/Command.h"
#include "Common/DerazIrovud/GestureVisualCue.h"
#include "tests/Common/Commands/AppGestureTable.h"
#include "tests/Common/DerazIrovud/RecordingCue.h"
#include "tests/Common/DerazIrovud/RecordingPoster.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orveltest::MakeCommand;
using orveltest::MakeKeystrokeCommand;
using Gestures = std::vector<CApplicationGestures::EAppGesture>;

// One recorded post: the gesture and the amount handed on. The defaulted == lets EXPECT_EQ compare
// whole vectors, and the operator<< below lets gtest print them on failure.
struct Post {
    CApplicationGestures::EAppGesture gesture;
    double amount;
    bool operator==(const Post&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Post& p)
{
    return out << "{" << p.gesture << ", " << p.amount << "}";
}

// Records the commands it would carry out.
class CRecordingPublisher : public CCommandPublisher {
public:
    explicit CRecordingPublisher(CEventPoster& poster) : CCommandPublisher(poster) {}

    // Records the gesture and amount before anything else, so posts shows what the publisher
    // handed on even when nothing is posted. Unless carryOut is set, it then reports success
    // without reaching the base class.
    bool PostApplicationCommand(const CAppGestureCommand& command, double amount) override
    {
        posts.push_back({command.Gesture(), amount});
        return carryOut ? CCommandPublisher::PostApplicationCommand(command, amount) : true;
    }
    // Every launch and toggle goes through Note, so a test can make them all fail at once through
    // launchResult.
    bool LaunchFernicDock() override { return Note("dock"); }
    bool LaunchLaunchpad() override { return Note("launchpad"); }
    bool LaunchMissionControl(int) override { return Note("mission control"); }
    bool ToggleOnScreenKeyboard() override { return Note("keyboard"); }
    bool ToggleControlPanel() override { return Note("control panel"); }
    bool LaunchCockpit(EAppActionType) override { return Note("cockpit"); }
    bool LaunchScreenwise(EAppActionType) override { return Note("screenwise"); }
    // Returns false and records nothing, so a radial-menu request shows up in neither posts nor
    // calls.
    bool ShowRadialMenu(unsigned short) override { return false; }
    // Writes the numeric command type, giving strings like "mouse 1 down" that the side-button
    // rows expect.
    bool PostSidebuttonMouseCommand(ECommandType type, bool pressed) override
    {
        calls.push_back("mouse " + std::to_string(type) + (pressed ? " down" : " up"));
        return true;
    }
    void ProcessAppSwitchCommand(EAppSwitchStimulus stimulus) override
    {
        calls.push_back("switch " + std::to_string(stimulus));
    }

    // Appends the call's name and returns launchResult, true unless a test clears it.
    bool Note(const std::string& call)
    {
        calls.push_back(call);
        return launchResult;
    }

    std::vector<Post> posts;
    std::vector<std::string> calls;
    bool launchResult = true;
    // Carries the commands out as well.
    bool carryOut = false;
};

using orveltest::CRecordingCue;

// Members are built in declaration order, so mPoster exists before mPublisher is constructed on
// it.
class CommandPublisherTest : public ::testing::Test {
protected:
    orveltest::ScopedAppGestureTable mTable;
    orveltest::CRecordingPoster mPoster;
    CRecordingPublisher mPublisher{mPoster};
};

// Each row adds its amounts one after another to a single accumulator and posts after each. For
// "amount 15", 40 posts 2 whole steps and leaves 10; adding 4 gives 14, which posts 0 and returns
// false. A negative step posts the same as a positive one. A native method hands on the whole sum
// and leaves 0.
TEST_F(CommandPublisherTest, PostingRuleTakesWholeStepsAndKeepsTheRemainder)
{
    struct Row {
        const char* what;
        CAppGestureCommand command;
        std::vector<double> amounts;   // added one after the other
        std::vector<double> posted;    // what each call handed on
        double remainder;
        bool lastResult;
    };
    const SKeystroke key(eModifierNone, 'a', 0, 0);
    const Row rows[] = {
        {"amount 15", MakeCommand(eAppGestureZoomIn, eGestureMethodWheelUp, 15), {40, 4}, {2, 0}, 14, false},
        {"rotation under the 360 threshold", MakeCommand(eAppGestureRotateCCW, eGestureMethodWheelUp, 15), {40},
         {2}, 10, true},
        {"negative step", MakeCommand(eAppGestureRotateCCW, eGestureMethodWheelUp, -15), {40}, {2}, 10, true},
        {"key stroke with 3 steps due", MakeKeystrokeCommand(eAppGestureZoomIn, key, 10), {35}, {1}, 5, true},
        {"native takes all", MakeCommand(eAppGestureZoomIn, eGestureMethodNativeGesture, 1), {30, 2}, {30, 2}, 0,
         true},
    };
    for (const Row& row : rows) {
        // A fresh publisher per row keeps posts to that row's calls alone.
        CRecordingPublisher publisher(mPoster);
        SAccumulator accumulator;
        bool result = false;
        for (double amount : row.amounts) {
            accumulator += amount;
            result = publisher.PostApplicationCommandPrivate(row.command, accumulator);
        }
        std::vector<double> posted;
        for (const Post& p : publisher.posts) {
            posted.push_back(p.amount);
        }
        EXPECT_EQ(posted, row.posted) << row.what;
        EXPECT_DOUBLE_EQ(accumulator.value, row.remainder) << row.what;
        EXPECT_EQ(result, row.lastResult) << row.what;
    }
}

// A native amount below zero is still handed on as it is, yet the call returns false and the sum
// is cleared.
TEST_F(CommandPublisherTest, NegativeNativeAmountIsPostedButNotCounted)
{
    SAccumulator accumulator;
    accumulator += -0.3;
    EXPECT_FALSE(mPublisher.PostApplicationCommandPrivate(
        MakeCommand(eAppGestureZoomOut, eGestureMethodNativeGesture, 1), accumulator));
    EXPECT_EQ(mPublisher.posts, (std::vector<Post>{{eAppGestureZoomOut, -0.3}}));
    EXPECT_EQ(accumulator.value, 0.0);
}

// A disabled method clears both the sum and its crossed flag, posts nothing and raises no
// assertion.
TEST_F(CommandPublisherTest, DisabledCommandClearsItsSumAndPostsNothing)
{
    orveltest::DiagCapture diag;
    SAccumulator accumulator;
    accumulator += 12;
    accumulator.crossed = true;
    EXPECT_FALSE(mPublisher.PostApplicationCommandPrivate(
        MakeCommand(eAppGestureZoomIn, eGestureMethodDisable, 0), accumulator));
    EXPECT_TRUE(mPublisher.posts.empty());
    EXPECT_EQ(accumulator.value, 0.0);
    EXPECT_FALSE(accumulator.boundaryCrossed());
    EXPECT_TRUE(diag.Assertions().empty());

    // The empty command a gestures file without the gesture gives is
    // disabled: nothing posted, never asserted.
    accumulator += 5;
    // A default-built command behaves like a disabled one.
    EXPECT_FALSE(mPublisher.PostApplicationCommandPrivate(CAppGestureCommand(), accumulator));
    EXPECT_EQ(accumulator.value, 0.0);
    EXPECT_TRUE(mPublisher.posts.empty());
    EXPECT_TRUE(diag.Assertions().empty());

    // An invalid command the program made itself is reported and still
    // goes through the rule, here to a step of 0.
    CAppGestureCommand invalid;
    invalid.SetMethod(eGestureMethodWheelUp, eModifierNone, ENone);
    accumulator += 3;
    // The invalid command raises two assertions, one for validity and one for its zero step, and
    // still returns false without posting.
    EXPECT_FALSE(mPublisher.PostApplicationCommandPrivate(invalid, accumulator));
    EXPECT_TRUE(diag.HasAssertion("command_I.IsValid()"));
    EXPECT_TRUE(diag.HasAssertion("\"Zero modulo value\""));
}

// A discrete swipe fires once per gesture, and again in the next one.
TEST_F(CommandPublisherTest, DiscreteSwipeFiresOncePerGesture)
{
    // With the command marked discrete, three swipes within one gesture post once. ResetGestures
    // lets the next gesture post again.
    CAppGestureCommand back = MakeKeystrokeCommand(eAppGestureSwipeLeft, SKeystroke(eModifierCommand, '[', 0, 0), 1);
    back.SetDiscrete(true);
    mTable.Set(back);
    for (int gesture = 0; gesture < 2; ++gesture) {
        mPublisher.posts.clear();
        mPublisher.ProcessSwipe(EBack, false);
        mPublisher.ProcessSwipe(EBack, false);
        mPublisher.ProcessSwipe(EBack, false);
        EXPECT_EQ(mPublisher.posts, (std::vector<Post>{{eAppGestureSwipeLeft, 1}})) << "gesture " << gesture;
        mPublisher.ResetGestures();
    }
    // Not a swipe: nothing.
    mTable.Lookups().clear();
    // ELeftClick is not a swipe, so the table is not even consulted.
    mPublisher.ProcessSwipe(ELeftClick, false);
    EXPECT_TRUE(mTable.Lookups().empty());
}

TEST_F(CommandPublisherTest, PanAxesAreLookedUpAndPostedOnTheirOwn)
{
    mTable.Set(MakeCommand(eAppGesturePanRight, eGestureMethodWheelRight, 1));
    mTable.Set(MakeCommand(eAppGestureScrollDown, eGestureMethodWheelDown, 1));
    // With Y at zero, only the X axis is looked up.
    mPublisher.ProcessPanScroll(SDoublePoint(3, 0));
    EXPECT_EQ(mTable.Lookups(), Gestures{eAppGesturePanRight});
    EXPECT_EQ(mPublisher.posts, (std::vector<Post>{{eAppGesturePanRight, 3}}));

    mTable.Lookups().clear();
    mPublisher.posts.clear();
    // X: 0.5 is below a step, so 0 is posted and 0.5 stays. Y: -2.5 posts 2 scroll-down steps and
    // keeps -0.5.
    mPublisher.ProcessPanScroll(SDoublePoint(0.5, -2.5));
    EXPECT_EQ(mTable.Lookups(), (Gestures{eAppGesturePanRight, eAppGestureScrollDown}));
    EXPECT_EQ(mPublisher.posts, (std::vector<Post>{{eAppGesturePanRight, 0}, {eAppGestureScrollDown, 2}}));
    EXPECT_DOUBLE_EQ(mPublisher.PanXAccumulator().value, 0.5);
    EXPECT_DOUBLE_EQ(mPublisher.PanYAccumulator().value, -0.5);

    // The reset clears pans, zoom and rotation, not the swipe sum.
    mTable.Set(MakeKeystrokeCommand(eAppGestureSwipeRight, SKeystroke(eModifierCommand, ']', 0, 0), 2));
    // With a step of 2, one forward swipe leaves the swipe sum at 1, which ResetGestures keeps.
    mPublisher.ProcessSwipe(EForward, false);
    mPublisher.ResetGestures();
    EXPECT_EQ(mPublisher.PanXAccumulator().value, 0.0);
    EXPECT_EQ(mPublisher.PanYAccumulator().value, 0.0);
    EXPECT_EQ(mPublisher.SwipeAccumulator().value, 1.0);
}

TEST_F(CommandPublisherTest, ZoomAndRotationShowTheConsumedShare)
{
    mTable.Set(MakeCommand(eAppGestureZoomIn, eGestureMethodWheelUp, 15), true);
    mTable.Set(MakeCommand(eAppGestureZoomOut, eGestureMethodWheelDown, 15));
    mTable.Set(MakeCommand(eAppGestureRotateCW, eGestureMethodWheelDown, 15));
    auto cue = std::make_shared<CRecordingCue>();
    mPublisher.SetGestureVisualCue(cue);

    // The zoom sum is shared by both directions. 20 consumes one 15-step and keeps 5; -10 brings
    // it to -5, and no step is shown; a further -10 reaches -15 and gives one step out. Only calls
    // that consume a step show a cue.
    mPublisher.ProcessZoom(20, true);    // the Alt set: one step
    mPublisher.ProcessZoom(-10, false);  // -5: nothing consumed, nothing shown
    mPublisher.ProcessZoom(-10, false);  // -15: one step out
    mPublisher.ProcessRotation(-31);
    EXPECT_EQ(cue->shown, (std::vector<std::string>{"ZoomIn", "ZoomOut", "RotationCW"}));

    // Posting required: a call that posts nothing shows nothing.
    cue->shown.clear();
    mPublisher.ResetGestures();
    // Once posting is required, -3 after a reset consumes nothing and so shows nothing.
    mPublisher.SetRequirePostForGestureVisualCues(true);
    mPublisher.ProcessZoom(-3, false);
    EXPECT_TRUE(cue->shown.empty());

    // Cues off: only posting; and no cue at all is no fault.
    mPublisher.SetShowsGestureVisualCues(false);
    // With cues switched off, the zoom still posts but nothing is shown.
    mPublisher.ProcessZoom(-30, false);
    EXPECT_TRUE(cue->shown.empty());
    mPublisher.SetShowsGestureVisualCues(true);
    mPublisher.SetGestureVisualCue(nullptr);
    mPublisher.posts.clear();
    // With no cue set, -30 still posts 2 steps of 15 and nothing fails.
    mPublisher.ProcessZoom(-30, false);
    EXPECT_EQ(mPublisher.posts, (std::vector<Post>{{eAppGestureZoomOut, 2}}));
}

TEST_F(CommandPublisherTest, SideButtonsRouteByType)
{
    mTable.Set(MakeCommand(eAppGestureScrollUp, eGestureMethodWheelUp, 1));
    mTable.Set(MakeCommand(eAppGestureScrollDown, eGestureMethodWheelDown, 1));
    mTable.Set(MakeCommand(eAppGestureZoomIn, eGestureMethodWheelUp, 5), true);
    mTable.Set(MakeCommand(eAppGestureZoomOut, eGestureMethodWheelDown, 5), true);
    struct Row {
        int type;
        bool onPress;
        bool onRelease;
        std::vector<Post> posts;   // of the press
        std::vector<std::string> calls;
    };
    // Mouse types call PostSidebuttonMouseCommand on press and again on release. Launch types are
    // called once across the press and release, and both return true. Types 65 to 68 post only on
    // press and report the release as unhandled. EModeToggle is handled on neither.
    const Row rows[] = {
        {ELeftClick, true, true, {}, {"mouse 1 down", "mouse 1 up"}},
        {EButton5Click, true, true, {}, {"mouse 20 down", "mouse 20 up"}},
        {ERunFernicDock, true, true, {}, {"dock"}},
        {ERunFernicPreferences, true, true, {}, {"control panel"}},
        {EToggleControlPanel, true, true, {}, {"control panel"}},
        {EToggleOnScreenKeyboard, true, true, {}, {"keyboard"}},
        {62, true, true, {}, {"cockpit"}},
        {63, true, true, {}, {"screenwise"}},
        {65, true, false, {{eAppGestureScrollUp, 100}}, {}},
        {66, true, false, {{eAppGestureScrollDown, 100}}, {}},
        {67, true, false, {{eAppGestureZoomIn, 4}}, {}},
        {68, true, false, {{eAppGestureZoomOut, 4}}, {}},
        {EModeToggle, false, false, {}, {}},
    };
    for (const Row& row : rows) {
        CRecordingPublisher publisher(mPoster);
        CCommand command;
        command.SetType(static_cast<ECommandType>(row.type));
        // The calls list gathers both press and release for the row, while posts is checked after
        // each separately.
        EXPECT_EQ(publisher.ProcessSidebuttonCommand(command, true, true), row.onPress) << row.type;
        EXPECT_EQ(publisher.posts, row.posts) << row.type;
        publisher.posts.clear();
        EXPECT_EQ(publisher.ProcessSidebuttonCommand(command, false, false), row.onRelease) << row.type;
        EXPECT_TRUE(publisher.posts.empty()) << row.type;
        EXPECT_EQ(publisher.calls, row.calls) << row.type;
    }

    // A launch that fails is not handled; a command that cannot act is.
    CCommand dock;
    dock.SetType(ERunFernicDock);
    // A launch that reports failure makes the press unhandled, but a default command, which can do
    // nothing, still counts as handled.
    mPublisher.launchResult = false;
    EXPECT_FALSE(mPublisher.ProcessSidebuttonCommand(dock, true, true));
    EXPECT_TRUE(mPublisher.ProcessSidebuttonCommand(CCommand(), true, true));
}

TEST_F(CommandPublisherTest, AppSwitchPanStepsByFive)
{
    // The app-switch sum moves in steps of five: 12 gives two steps of stimulus 11 and keeps 2.
    // Adding -14 makes -12, which gives two steps of stimulus 10.
    mPublisher.ProcessAppSwitchPan(12);
    mPublisher.ProcessAppSwitchPan(-14);
    EXPECT_EQ(mPublisher.calls, (std::vector<std::string>{"switch 11", "switch 11", "switch 10", "switch 10"}));
}

// Carried out, a pan step's scroll and a drag's press and move each go to
// the poster the publisher was handed, once, and the drag's end lets go.
TEST_F(CommandPublisherTest, CarriedOutCommandsGoToTheHandedPoster)
{
    mTable.Set(MakeCommand(eAppGestureScrollUp, eGestureMethodWheelUp, 1));
    mTable.Set(MakeCommand(eAppGestureZoomIn, eGestureMethodMouseCommandDown, 1, eModifierNone, ELeftClick));
    // carryOut sends each post through the base class, so the events reach mPoster.
    mPublisher.carryOut = true;
    mPublisher.ProcessPanScroll(SDoublePoint(0, 3));
    mPublisher.ProcessZoom(4, false);
    mPublisher.ProcessEndGesture();
    // The pan scroll is framed by gesture begin and end. The zoom, mapped to a left mouse-down,
    // posts a press and a move. Ending the gesture closes the scroll gesture and releases
    // modifiers after kModifierReleaseDelay.
    const std::vector<SPostedEvent> expected = {
        SPostedEvent::Gesture(SPostedEvent::eGestureBegin, SPostedEvent::eGestureScroll),
        SPostedEvent::Scroll(SPoint(0, 3), 0, CCommandPublisher::kModifierReleaseDelay),
        SPostedEvent::Button(eButtonNumberLeft, eOrvelMouseStateDown, eOrvelMouseClickSingle),
        SPostedEvent::Move(SPoint(4, 4)),
        SPostedEvent::Gesture(SPostedEvent::eGestureEnd, SPostedEvent::eGestureScroll),
        SPostedEvent::Modifiers(SPostedEvent::eReleaseModifiers, 0, CCommandPublisher::kModifierReleaseDelay),
    };
    EXPECT_EQ(mPoster.events, expected);
    // ScrollAccumulator is reached through the class rather than this publisher, so it is cleared
    // here to keep this scroll from carrying into later tests.
    CCommandPublisher::ScrollAccumulator() = SPoint();
}

TEST_F(CommandPublisherTest, NoPlatformPublisherMeansNone)
{
    // The installed platform publisher is saved and put back afterwards, so tests that run later
    // still find it.
    const auto installed = CCommandPublisher::PlatformSeam::Get();
    CCommandPublisher::PlatformSeam::Install(nullptr);
    EXPECT_EQ(CCommandPublisher::New(mPoster), nullptr);
    CCommandPublisher::PlatformSeam::Install(installed);
}

} // namespace
