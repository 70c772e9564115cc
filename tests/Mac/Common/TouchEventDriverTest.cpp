#include "Mac/Common/TouchEventDriver.h"

#include "Common/Commands/MouseState.h"
#include "Common/Driver/PenDriverRequests.h"
#include "Common/Driver/TabletDriverInterface.h"
#include "Common/Settings/SettingsMap.h"
#include "Mac/Common/MacHIDEvents.h"
#include "Mac/Common/MacSystemState.h"
#include "Platform/Clock.h"
#include "Platform/Displays.h"
#include "Platform/EventSink.h"
#include "Platform/RunLoop.h"
#include "Platform/Users.h"
#include "tests/Mac/Common/PostingTeardown.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Mac/Common/Communication/PenDriverStandIn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using orveltest::PenDriverStandIn;
using orveltest::PenPacket;
using orveltest::PenPacketKey;

// One button change as the pen driver received it; a field of -1 means the packet had no map or
// lacked that key, so a bad packet shows up as a mismatch rather than a crash.
struct Report {
    int64_t button;
    int64_t state;
    bool operator==(const Report&) const = default;
};

// Lets gtest print a Report in failure messages, e.g. {0, 1} for a left press.
std::ostream& operator<<(std::ostream& out, const Report& r)
{
    return out << "{" << r.button << ", " << r.state << "}";
}

// A failed unpack is recorded as a test failure and still yields a Report of {-1, -1}, so the
// caller's comparison fails as well.
Report ReportOf(PenPacket& packet)
{
    std::shared_ptr<CSettingsMap> map;
    EXPECT_TRUE(packet.packet.TryUnPackData_(map));
    if (!map) {
        return {-1, -1};
    }
    return {map->IntegerForKeyWithDefault("buttonNumber", int64_t{-1}),
            map->IntegerForKeyWithDefault("buttonState", int64_t{-1})};
}

std::vector<Report> Reports(const PenDriverStandIn& pen)
{
    std::vector<Report> out;
    for (PenPacket& p : pen.Packets()) {
        out.push_back(ReportOf(p));
    }
    return out;
}

class TouchEventDriverTest : public ::testing::Test {
protected:
    // Each test starts with an empty sink, a console user other than root and the cursor at (200,
    // 300), so the first move's offsets are measured from there.
    TouchEventDriverTest()
    {
        plat::ResetEventSink();
        plat::SetConsoleUser({"tester", 501, 20});
        CMacSystemState::SetOSType();
        plat::SetMouseLocation(200, 300);
    }
    ~TouchEventDriverTest() override
    {
        orveltest::DisposePostingState();
    }

    // Every test uses the same shared driver, so any state it keeps carries over between calls
    // within a test.
    static CTouchEventDriver& Driver() { return *CTouchEventDriver::SharedInstance(); }
    // The number of presses the shared mouse state still counts as down for a button; balanced
    // press and release pairs bring it back to 0.
    static int32_t Count(EButtonNumber b) { return CMouseState::SharedInstance()->GetLocalButtonDownCount(b); }

    // Serving from the start; a test may stop it or start it again.
    std::optional<PenDriverStandIn> mPen{std::in_place};
};

TEST_F(TouchEventDriverTest, MovesBecomeDragsWhileAButtonIsHeld)
{
    ASSERT_TRUE(mPen->Serving());
    // A move of (0, 0) returns 0 but posts no event at all.
    EXPECT_EQ(Driver().PostMouseMove(SPoint(0, 0)), 0);
    EXPECT_EQ(plat::PostedEventCount(), 0u);

    // From (200, 300), a step of (5, -2) lands at (205, 298); the event carries the delta and
    // subtype 1, and the cursor itself is moved as well.
    EXPECT_EQ(Driver().PostMouseMove(SPoint(5, -2)), 0);
    plat::SystemEvent move = plat::PostedEvents().back().event;
    EXPECT_EQ(move.Type(), plat::kEventMouseMoved);
    EXPECT_EQ(move.X(), 205);
    EXPECT_EQ(move.Y(), 298);
    EXPECT_EQ(move.IntegerField(plat::kFieldMouseDeltaX), 5);
    EXPECT_EQ(move.IntegerField(plat::kFieldMouseSubtype), 1);
    EXPECT_EQ(plat::MouseLocation().x, 205);

    // While the right button is held, the next move becomes a right drag from x 205 to 206, and
    // that drag has no subtype field.
    Driver().PostMouseClick(eButtonNumberRight, eOrvelMouseStateDown, eOrvelMouseClickSingle);
    Driver().PostMouseMove(SPoint(1, 1));
    const plat::SystemEvent drag = plat::PostedEvents().back().event;
    EXPECT_EQ(drag.Type(), plat::kEventRightMouseDragged);
    EXPECT_EQ(drag.X(), 206);
    EXPECT_FALSE(drag.HasIntegerField(plat::kFieldMouseSubtype));

    // A drag with nothing held is reported and posted as a move.
    Driver().PostMouseClick(eButtonNumberRight, eOrvelMouseStateUp, eOrvelMouseClickSingle);
    // DiagCapture records assertions raised while it lives, so the failed check on a drag can be
    // inspected without aborting the test.
    orveltest::DiagCapture diag;
    Driver().PostMouseDrag(SPoint(1, 0));
    EXPECT_TRUE(diag.HasAssertion("CMouseState::SharedInstance()->IsAnyLocalButtonDown()"));
    EXPECT_EQ(plat::PostedEvents().back().event.Type(), plat::kEventMouseMoved);
}

// As root the pointer goes by the legacy post. Driven far past any edge,
// moving or dragging, it stays on the displays (on their union: it crosses
// from one to the other), and so does every position posted.
TEST_F(TouchEventDriverTest, TheLegacyRoadKeepsThePointerOnTheDisplays)
{
    // A root console user sends every post down the legacy path, and each posted event is checked
    // for this below.
    plat::SetConsoleUser({"root", 0, 0});
    // The second display is 1280x720 and sits to the right of the 1920-wide main one, spanning x
    // 1920 to 3199 and y 200 to 919.
    plat::DisplayDescription second;
    second.id = 2;
    second.bounds = plat::DisplayBounds{1920, 200, 1280, 720};
    struct Case {
        const char* what;
        bool twoDisplays;
        double fromX;
        double fromY;
        SPoint step;
        bool drag;
        double x;
        double y;
    };
    // Forty steps of 400 always overshoot, so each end point is a clamp: e.g. "the second's
    // bottom" starts at y 500 and stops at 919, the last row of the second display.
    const Case cases[] = {
        {"left", false, 200, 300, SPoint(-400, 0), false, 0, 300},
        {"right", false, 200, 300, SPoint(400, 0), false, 1919, 300},
        {"top", false, 200, 300, SPoint(0, -400), false, 200, 0},
        {"bottom", false, 200, 300, SPoint(0, 400), false, 200, 1079},
        {"top left, dragging", false, 200, 300, SPoint(-400, -300), true, 0, 0},
        {"bottom right, dragging", false, 200, 300, SPoint(400, 300), true, 1919, 1079},
        {"across to the second, right", true, 1800, 500, SPoint(400, 0), false, 3199, 500},
        {"across to the second, dragging", true, 1800, 500, SPoint(400, 0), true, 3199, 500},
        {"the second's bottom", true, 2500, 500, SPoint(0, 400), false, 2500, 919},
        {"back across, left", true, 3000, 900, SPoint(-400, 0), false, 0, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Displays and the sink are reset for each case, so one case's second display or posts
        // never leak into the next.
        plat::ResetDisplays();
        if (c.twoDisplays) {
            plat::DisplayDescription main = plat::Displays().front();
            ASSERT_TRUE(plat::SetDisplays({main, second}));
        }
        plat::ResetEventSink();
        plat::SetMouseLocation(c.fromX, c.fromY);
        // In drag cases the left button is held through all forty moves and released only after
        // them.
        if (c.drag) {
            Driver().PostMouseClick(eButtonNumberLeft, eOrvelMouseStateDown, eOrvelMouseClickSingle);
        }
        for (int i = 0; i < 40; ++i) {
            Driver().PostMouseMove(c.step);
        }
        if (c.drag) {
            Driver().PostMouseClick(eButtonNumberLeft, eOrvelMouseStateUp, eOrvelMouseClickSingle);
        }
        EXPECT_EQ(plat::MouseLocation().x, c.x);
        EXPECT_EQ(plat::MouseLocation().y, c.y);
        for (const plat::PostedEvent& posted : plat::PostedEvents()) {
            ASSERT_EQ(posted.kind, plat::PostKind::Legacy);
            // Only the move or drag posts are type-checked; this comparison leaves out the left
            // down and up posts of the drag cases.
            if (posted.legacyType > plat::kEventLeftMouseUp) {
                EXPECT_EQ(posted.legacyType, c.drag ? plat::kEventLeftMouseDragged : plat::kEventMouseMoved);
            }
            // Every posted position, not just the last, must lie on some display.
            EXPECT_FALSE(plat::GetDisplaysWithPoint(posted.legacyX, posted.legacyY, 1).empty())
                << "posted at " << posted.legacyX << "," << posted.legacyY;
        }
        EXPECT_EQ(plat::PostedEvents().back().legacyX, c.x);
    }
    plat::ResetDisplays();
}

// As root a double tap is a double click, as it is on the tap.
TEST_F(TouchEventDriverTest, TheLegacyRoadCountsADoubleTap)
{
    plat::SetConsoleUser({"root", 0, 0});
    // The manual clock makes the timing exact: each press lasts 0.08 s and the taps are 0.12 s
    // apart.
    plat::ScopedManualClock clock;
    for (int i = 0; i < 2; ++i) {
        Driver().PostMouseClick(eButtonNumberLeft, eOrvelMouseStateDown, eOrvelMouseClickSingle);
        clock.AdvanceSeconds(0.08);
        Driver().PostMouseClick(eButtonNumberLeft, eOrvelMouseStateUp, eOrvelMouseClickSingle);
        clock.AdvanceSeconds(0.12);
    }
    std::vector<int32_t> clicks;
    for (const plat::PostedEvent& posted : plat::PostedEvents()) {
        ASSERT_EQ(posted.kind, plat::PostKind::Legacy);
        NXEventData data;
        // Each legacy record is copied into an NXEventData to read its click count.
        std::memcpy(&data, posted.legacyRecord.data(), sizeof data);
        clicks.push_back(data.mouse.click);
    }
    // The first tap's down and up carry click count 1, and the second tap's carry 2.
    EXPECT_EQ(clicks, (std::vector<int32_t>{1, 1, 2, 2}));
    // The pen driver's loop reads the clock: it stops before the clock goes.
    mPen.reset();
}

TEST_F(TouchEventDriverTest, ButtonChangesAreCountedAndReportedToThePenDriver)
{
    CTouchEventDriver& driver = Driver();
    // A left press and release each return 0 and post one event each; the press carries a pressure
    // of 255.
    EXPECT_EQ(driver.PostMouseClick(eButtonNumberLeft, eOrvelMouseStateDown, eOrvelMouseClickSingle), 0);
    EXPECT_EQ(driver.PostMouseClick(eButtonNumberLeft, eOrvelMouseStateUp, eOrvelMouseClickSingle), 0);
    auto posted = plat::PostedEvents();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].event.Type(), plat::kEventLeftMouseDown);
    EXPECT_EQ(posted[0].event.IntegerField(plat::kFieldMousePressure), 255);
    EXPECT_EQ(posted[1].event.Type(), plat::kEventLeftMouseUp);

    // The middle button is a system-defined record with the button mask.
    plat::ResetEventSink();
    // The middle button posts one legacy record; its first misc value is the same on down and up,
    // while its second equals that value on down and is 0 on up.
    driver.PostMouseClick(eButtonNumberMiddle, eOrvelMouseStateDown, eOrvelMouseClickSingle);
    posted = plat::PostedEvents();
    ASSERT_EQ(posted.size(), 1u);
    ASSERT_EQ(posted[0].kind, plat::PostKind::Legacy);
    EXPECT_EQ(posted[0].legacyType, 14u);
    NXEventData data;
    std::memcpy(&data, posted[0].legacyRecord.data(), sizeof data);
    EXPECT_EQ(data.compound.subType, 7);
    EXPECT_EQ(data.compound.misc.L[0], 4);
    EXPECT_EQ(data.compound.misc.L[1], 4);
    driver.PostMouseClick(eButtonNumberMiddle, eOrvelMouseStateUp, eOrvelMouseClickSingle);
    std::memcpy(&data, plat::PostedEvents().back().legacyRecord.data(), sizeof data);
    EXPECT_EQ(data.compound.misc.L[0], 4);
    EXPECT_EQ(data.compound.misc.L[1], 0);

    // A button beyond the fifth: failure, no post, no report.
    plat::ResetEventSink();
    EXPECT_EQ(driver.PostMouseClick(EButtonNumber(5), eOrvelMouseStateDown, eOrvelMouseClickSingle), 0xFFFF);
    EXPECT_EQ(plat::PostedEventCount(), 0u);

    // Every report as the pen-tablet driver receives it.
    auto packets = mPen->Packets();
    // Four packets arrive: left down and up, then middle down and up; the rejected button added
    // none.
    ASSERT_EQ(packets.size(), 4u);
    // Each report is a set command addressed to the driver object's mouse-state parameter, both
    // taken by index 0.
    const std::vector<PenPacketKey> keys = {{EObjectIDDriver, EAddrModeByIndex, 0},
                                            {EParameterIDMouseState, EAddrModeByIndex, 0}};
    for (PenPacket& p : packets) {
        EXPECT_EQ(p.command, ECommandSet);
        EXPECT_EQ(p.keys, keys);
    }
    // The reports give button 0 for left and 2 for middle, with state 1 for down and 0 for up.
    EXPECT_EQ(Reports(*mPen), (std::vector<Report>{{0, 1}, {0, 0}, {2, 1}, {2, 0}}));
}

// While no pen-tablet driver runs a click makes no report (nothing would
// take it); one that starts later gets the clicks from then on.
TEST_F(TouchEventDriverTest, APenDriverThatStartsLaterGetsTheClicksFromThen)
{
    mPen.reset();
    Driver().PostMouseClick(eButtonNumberLeft, eOrvelMouseStateDown, eOrvelMouseClickSingle);
    Driver().PostMouseClick(eButtonNumberLeft, eOrvelMouseStateUp, eOrvelMouseClickSingle);
    EXPECT_EQ(plat::PostedEventCount(), 2u) << "the clicks themselves are posted";

    mPen.emplace();
    ASSERT_TRUE(mPen->Serving());
    Driver().PostMouseClick(eButtonNumberRight, eOrvelMouseStateDown, eOrvelMouseClickSingle);
    Driver().PostMouseClick(eButtonNumberRight, eOrvelMouseStateUp, eOrvelMouseClickSingle);
    EXPECT_EQ(Reports(*mPen), (std::vector<Report>{{1, 1}, {1, 0}}));
}

TEST_F(TouchEventDriverTest, ARefusedReportIsReportedAndTheCountKept)
{
    mPen->replyStatus = 0xFFFF;
    orveltest::DiagCapture diag;
    EXPECT_EQ(Driver().PostMouseClick(eButtonNumberLeft, eOrvelMouseStateDown, eOrvelMouseClickSingle), 0);
    EXPECT_TRUE(diag.HasAssertion("message.Status() != ORVSTATUS_FAILURE"));
    EXPECT_EQ(Count(eButtonNumberLeft), 1);
}

// The record of the buttons posted down: a let-go posts one up for each,
// however many presses are still counted for it, and nothing for a button
// the pen-tablet driver still holds or has let go itself; an up with
// nothing of this driver's down posts nothing and is no fault.
TEST_F(TouchEventDriverTest, ALetGoPostsTheUpOfEachButtonPostedDownAndAStrayUpPostsNothing)
{
    // A click of this driver's, or one the pen-tablet driver reports.
    struct Click {
        EButtonNumber button;
        EOrvelMouseState state;
        // A pen click goes straight into the shared mouse state, as if the pen driver had reported
        // it, without this driver posting anything.
        bool pen = false;
    };
    // letGoPosts lists the event types the let-go posts; byStop makes the let-go happen by
    // stopping the driver instead of calling ReleasePostedButtons.
    struct Case {
        const char* what;
        std::vector<Click> before;
        bool penHoldsLeft;
        std::vector<uint32_t> letGoPosts;
        bool byStop = false;
    };
    constexpr EOrvelMouseState kDown = eOrvelMouseStateDown;
    constexpr EOrvelMouseState kUp = eOrvelMouseStateUp;
    // E.g. in "pressed twice, released once", two downs and one up leave one press counted, yet
    // the let-go posts a single left up and clears the count.
    const Case cases[] = {
        {"nothing down", {}, false, {}},
        {"pressed twice", {{eButtonNumberLeft, kDown}, {eButtonNumberLeft, kDown}}, false, {plat::kEventLeftMouseUp}},
        {"pressed twice, released once",
         {{eButtonNumberLeft, kDown}, {eButtonNumberLeft, kDown}, {eButtonNumberLeft, kUp}},
         false,
         {plat::kEventLeftMouseUp}},
        {"right and middle", {{eButtonNumberRight, kDown}, {eButtonNumberMiddle, kDown}}, false,
         {plat::kEventRightMouseUp, plat::kEventSystemDefined}},
        {"released already", {{eButtonNumberLeft, kDown}, {eButtonNumberLeft, kUp}}, false, {}},
        {"the pen driver holds it too", {{eButtonNumberLeft, kDown}}, true, {}},
        {"pressed twice, the driver stops", {{eButtonNumberLeft, kDown}, {eButtonNumberLeft, kDown}}, false,
         {plat::kEventLeftMouseUp}, true},
        // The pen's release is the one that lets the button go.
        {"the pen presses and releases around this driver's release",
         {{eButtonNumberLeft, kDown}, {eButtonNumberLeft, kDown, true}, {eButtonNumberLeft, kUp},
          {eButtonNumberLeft, kUp, true}},
         false,
         {}},
        {"the same, the driver stops",
         {{eButtonNumberLeft, kDown}, {eButtonNumberLeft, kDown, true}, {eButtonNumberLeft, kUp},
          {eButtonNumberLeft, kUp, true}},
         false,
         {},
         true},
        {"the pen presses and releases while this driver holds it",
         {{eButtonNumberLeft, kDown}, {eButtonNumberLeft, kDown, true}, {eButtonNumberLeft, kUp, true}},
         false,
         {plat::kEventLeftMouseUp}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh mouse state for each case, so presses counted in one case never carry into the
        // next.
        CMouseState::DisposeInstance();
        plat::ResetEventSink();
        orveltest::DiagCapture diag;
        // penHoldsLeft puts a pen press on left before any of this driver's clicks.
        if (c.penHoldsLeft) {
            CMouseState::SharedInstance()->RecordLocalButtonState(eButtonNumberLeft, kDown);
        }
        for (const Click& click : c.before) {
            if (click.pen) {
                CMouseState::SharedInstance()->RecordLocalButtonState(click.button, click.state);
            } else {
                Driver().PostMouseClick(click.button, click.state, eOrvelMouseClickSingle);
            }
        }
        // Only the posts made by the let-go itself are compared.
        const size_t before = plat::PostedEventCount();
        if (c.byStop) {
            Driver().Stop();
        } else {
            CTouchEventDriver::ReleasePostedButtons(CMacHIDEvents::SharedInstance());
        }
        std::vector<uint32_t> posted;
        const auto events = plat::PostedEvents();
        for (size_t i = before; i < events.size(); ++i) {
            posted.push_back(events[i].kind == plat::PostKind::Legacy ? events[i].legacyType : events[i].event.Type());
        }
        EXPECT_EQ(posted, c.letGoPosts);
        // After the let-go, only the pen's own press, if there is one, is still counted.
        EXPECT_EQ(Count(eButtonNumberLeft), c.penHoldsLeft ? 1 : 0);
        EXPECT_EQ(Count(eButtonNumberRight), 0);

        // The machines' own ups, coming after: nothing more.
        const size_t after = plat::PostedEventCount();
        // Ups for every button after the let-go must post nothing and raise no diagnostic, since
        // nothing of this driver's is down any more.
        for (EButtonNumber button : {eButtonNumberLeft, eButtonNumberRight, eButtonNumberMiddle}) {
            Driver().PostMouseClick(button, kUp, eOrvelMouseClickSingle);
        }
        EXPECT_EQ(plat::PostedEventCount(), after);
        EXPECT_TRUE(diag.Assertions().empty()) << testing::PrintToString(diag.Assertions());
    }
}

// Each press is its owner's (the device that pressed it): a let-go takes
// back the owner's presses alone, and posts the up of a button only once
// nobody holds it; an up takes back a press of its own owner only, so that
// taps of one owner while another holds the button post nothing and
// release nothing. The driver's stop lets every owner's go.
TEST_F(TouchEventDriverTest, ALetGoTakesBackItsOwnersPressesAlone)
{
    // kLetGo calls ReleasePostedButtons for the step's owner, while kStop stops the driver, which
    // lets every owner's presses go.
    enum EDo { kPress, kRelease, kLetGo, kStop };
    struct Step {
        EDo what;
        uint32_t owner;
        EButtonNumber button = eButtonNumberLeft;
    };
    // What each step posts: "left down", "right up", ..., "" for nothing.
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::string> posts;
    };
    constexpr EButtonNumber kRight = eButtonNumberRight;
    // Tracing the first case: owner 1's press posts left down, owner 2's press posts nothing,
    // owner 1's let-go posts nothing because 2 still holds the button, and 2's release posts the
    // up.
    const Case cases[] = {
        {"both hold it, the first lets go, then the second releases",
         {{kPress, 1}, {kPress, 2}, {kLetGo, 1}, {kRelease, 2}},
         {"left down", "", "", "left up"}},
        {"one holds left, the other right, the first lets go",
         {{kPress, 1}, {kPress, 2, kRight}, {kLetGo, 1}, {kRelease, 2, kRight}},
         {"left down", "right down", "left up", "right up"}},
        {"another owner's up takes nothing back",
         {{kPress, 1}, {kRelease, 2}, {kRelease, 0}, {kLetGo, 2}, {kRelease, 1}},
         {"left down", "", "", "", "left up"}},
        {"taps while another holds it post nothing",
         {{kPress, 1}, {kPress, 2}, {kRelease, 2}, {kPress, 2}, {kRelease, 2}, {kRelease, 1}},
         {"left down", "", "", "", "", "left up"}},
        {"the driver stops", {{kPress, 1}, {kPress, 2}, {kPress, 0, kRight}, {kStop, 0}},
         {"left down", "", "right down", "left up, right up"}},
    };
    // Describes the posts since from_I as "left down", "right up" and so on, joined with commas,
    // or an empty string when there are none; any type other than a left down or up is named
    // right.
    const auto posts = [](size_t from_I) {
        std::string said;
        const std::vector<plat::PostedEvent> events = plat::PostedEvents();
        for (size_t i = from_I; i < events.size(); ++i) {
            const uint32_t type = events[i].kind == plat::PostKind::Legacy ? events[i].legacyType : events[i].event.Type();
            const bool left = type == plat::kEventLeftMouseDown || type == plat::kEventLeftMouseUp;
            const bool down = type == plat::kEventLeftMouseDown || type == plat::kEventRightMouseDown;
            said += std::string(said.empty() ? "" : ", ") + (left ? "left" : "right") + (down ? " down" : " up");
        }
        return said;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMouseState::DisposeInstance();
        plat::ResetEventSink();
        // The static PostMouseClick takes the poster and the owner explicitly, which lets each
        // step press as a different owner.
        CMacHIDEvents* const poster = CMacHIDEvents::SharedInstance();
        std::vector<std::string> said;
        for (const Step& step : c.steps) {
            const size_t before = plat::PostedEventCount();
            switch (step.what) {
            case kPress:
            case kRelease:
                CTouchEventDriver::PostMouseClick(poster, step.button,
                                                  step.what == kPress ? eOrvelMouseStateDown : eOrvelMouseStateUp,
                                                  eOrvelMouseClickSingle, step.owner);
                break;
            case kLetGo: CTouchEventDriver::ReleasePostedButtons(poster, step.owner); break;
            case kStop: Driver().Stop(); break;
            }
            said.push_back(posts(before));
        }
        EXPECT_EQ(said, c.posts);
        // Whatever the steps, every case must end with no button still counted down.
        EXPECT_FALSE(CMouseState::SharedInstance()->IsAnyLocalButtonDown());
    }
}

TEST_F(TouchEventDriverTest, ATapHearsTheLeftButtonGoUp)
{
    std::vector<plat::SystemEvent> heard;
    // A listen-only tap for left-up events must hear exactly the one up posted, with a click state
    // of 1.
    auto tap = plat::EventTap::CreateListenOnly(plat::EventMaskBit(plat::kEventLeftMouseUp),
                                                [&](const plat::SystemEvent& e) { heard.push_back(e); });
    plat::RunLoop& loop = plat::RunLoop::Current();
    loop.AddSource(tap->Source(), plat::kCommonRunLoopModes);
    Driver().PostMouseClick(eButtonNumberLeft, eOrvelMouseStateDown, eOrvelMouseClickSingle);
    Driver().PostMouseClick(eButtonNumberLeft, eOrvelMouseStateUp, eOrvelMouseClickSingle);
    // Runs the current loop once in the default mode with a zero time limit, so the tap's source
    // delivers what is queued before the check.
    loop.RunInMode(plat::kDefaultRunLoopMode, 0, false);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].Type(), plat::kEventLeftMouseUp);
    EXPECT_EQ(heard[0].IntegerField(plat::kFieldMouseClickState), 1);
    // The source is removed so the tap does not stay attached to the loop after this test.
    loop.RemoveSource(tap->Source(), plat::kCommonRunLoopModes);
}

// The main thread moves and clicks while a playback thread types keys with
// clicks: counts stay balanced, each thread's events keep their order, and
// the playback thread's reports reach the pen driver from the main thread,
// in order, once the main loop runs.
TEST_F(TouchEventDriverTest, TwoThreadsPostWithoutRaceAndReportsStayOnTheMainThread)
{
    // Each of the 40 rounds gives two reports per thread, 160 in all.
    constexpr int kRounds = 40;
    CTouchEventDriver& driver = Driver();
    CMacHIDEvents& poster = *CMacHIDEvents::SharedInstance();

    // The playback thread wraps each right click in a key down and a key up, both carrying the
    // shift and click modifiers.
    std::thread playback([&] {
        for (int i = 0; i < kRounds; ++i) {
            const uint32_t key = 10 + static_cast<uint32_t>(i);
            poster.PostKeyEvent(key, 0, 0, eModifierShift | eModifierClick, eOrvelKeyStateDown, false);
            driver.PostMouseClick(eButtonNumberRight, eOrvelMouseStateDown, eOrvelMouseClickSingle);
            driver.PostMouseClick(eButtonNumberRight, eOrvelMouseStateUp, eOrvelMouseClickSingle);
            poster.PostKeyEvent(key, 0, 0, eModifierShift | eModifierClick, eOrvelKeyStateUp, false);
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        driver.PostMouseMove(SPoint(1, 0));
        driver.PostMouseClick(eButtonNumberLeft, eOrvelMouseStateDown, eOrvelMouseClickSingle);
        driver.PostMouseMove(SPoint(0, 1));
        driver.PostMouseClick(eButtonNumberLeft, eOrvelMouseStateUp, eOrvelMouseClickSingle);
    }
    playback.join();

    // Balanced counts and no lingering modifier flags show that no state update from either thread
    // was lost.
    EXPECT_EQ(Count(eButtonNumberLeft), 0);
    EXPECT_EQ(Count(eButtonNumberRight), 0);
    EXPECT_EQ(poster.ModifierFlags(), 0u);

    // Only the main thread's reports have gone out so far.
    const std::vector<Report> early = Reports(*mPen);
    ASSERT_EQ(early.size(), 2u * kRounds);
    for (int i = 0; i < 2 * kRounds; ++i) {
        EXPECT_EQ(early[static_cast<size_t>(i)], (Report{0, i % 2 == 0 ? 1 : 0}));
    }
    // Running the loop once delivers the playback thread's 80 right reports, which must follow the
    // main thread's reports and keep their down and up order.
    plat::RunLoop::Current().RunInMode(plat::kDefaultRunLoopMode, 0, false);
    const std::vector<Report> all = Reports(*mPen);
    ASSERT_EQ(all.size(), 4u * kRounds);
    for (int i = 0; i < 2 * kRounds; ++i) {
        EXPECT_EQ(all[static_cast<size_t>(2 * kRounds + i)], (Report{1, i % 2 == 0 ? 1 : 0}));
    }

    // Posted buttons alternate down and up; the keys come in their order.
    int leftHeld = 0;
    int rightHeld = 0;
    uint16_t nextKey = 10;
    bool keyDown = false;
    // Each button's posts must alternate, so its held count is 0 before a down and 1 before an up;
    // keys must rise from 10 in down and up pairs.
    for (const plat::PostedEvent& p : plat::PostedEvents()) {
        if (p.kind == plat::PostKind::Keyboard) {
            if (p.keyCode == 56) {
                continue;   // shift
            }
            EXPECT_EQ(p.keyCode, nextKey);
            // Each key event must flip between down and up, and the expected key advances on the
            // up.
            EXPECT_NE(p.keyDown, keyDown);
            keyDown = p.keyDown;
            if (!keyDown) {
                ++nextKey;
            }
            continue;
        }
        switch (p.event.Type()) {
        case plat::kEventLeftMouseDown:
            EXPECT_EQ(leftHeld++, 0);
            break;
        case plat::kEventLeftMouseUp:
            EXPECT_EQ(--leftHeld, 0);
            break;
        case plat::kEventRightMouseDown:
            EXPECT_EQ(rightHeld++, 0);
            break;
        case plat::kEventRightMouseUp:
            EXPECT_EQ(--rightHeld, 0);
            break;
        default:
            break;
        }
    }
    // All 40 key pairs were seen, so the last up leaves nextKey at 50.
    EXPECT_EQ(nextKey, 10 + kRounds);
}

} // namespace
