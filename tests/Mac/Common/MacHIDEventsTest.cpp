/*
 * Tests the shared Mac event poster CMacHIDEvents and both gesture posters against a scripted
 * platform whose sink records every post. PostingTest puts a user at the console, sets a 0.5 s
 * double-click interval, turns natural scrolling off and places the pointer at 100,100. It
 * disposes of the shared poster afterwards, so each test gets a fresh one from SharedInstance.
 * Pointer posts go through an event tap when a non-root user is at the console and as a legacy
 * NXEventData record otherwise; Read folds both into one Posted. Trace shows keyboard posts as
 * words, and gesture posts are read at byte offsets that depend on the OS version.
 */
#include "Mac/Common/MacHIDEvents.h"

#include "Mac/Common/MacHIDGestureEvent.h"
#include "Mac/Common/MacSystemState.h"
#include "Platform/Applications.h"
#include "Platform/Clock.h"
#include "Platform/Displays.h"
#include "Platform/EventSink.h"
#include "Platform/KeyboardLayouts.h"
#include "Platform/SystemInfo.h"
#include "Platform/Users.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// A made-up process id for the scripted frontmost application; teardown removes it again.
constexpr pid_t kAppPid = 424242;
// Key of the global user default that the poster reads to choose the scroll direction.
const char* const kNaturalScrolling = "com.apple.swipescrolldirection";

std::string LayoutFixture(const std::string& name)
{
    // The layouts are reached from the ORVEL_TEST_FIXTURES folder, beside the platform tests.
    return std::string(ORVEL_TEST_FIXTURES) + "/../../Platform/fixtures/keyboard-layouts/" + name;
}

class PostingTest : public ::testing::Test {
protected:
    PostingTest()
    {
        plat::ResetEventSink();
        plat::ResetDisplays();
        plat::SetConsoleUser({"tester", 501, 20});
        // The OS type is set before the first poster is made.
        CMacSystemState::SetOSType();
        plat::SetDoubleClickInterval(0.5);
        // Set to false explicitly, because an unset value reads as natural scrolling.
        plat::SetGlobalUserDefault(kNaturalScrolling, false);
        plat::SetMouseLocation(100, 100);
    }
    ~PostingTest() override
    {
        CMacHIDEvents::DisposeInstance();
        plat::SetFrontmostApplication(0, false);
        plat::RemoveScriptedApplication(kAppPid);
        plat::SetGlobalUserDefault(kNaturalScrolling, std::nullopt);
        plat::SetCurrentKeyboardLayout(nullptr);
        plat::ResetConsoleUser();
        plat::ResetEventSink();
    }

    // A new poster is made on the first call after each DisposeInstance; a null result is recorded
    // as a failure here.
    static CMacHIDEvents& Poster()
    {
        CMacHIDEvents* poster = CMacHIDEvents::SharedInstance();
        EXPECT_NE(poster, nullptr);
        return *poster;
    }

    // The bundle identifier picks the per-application scroll rules; an empty one stands for an
    // application with none.
    static void InFront(const std::string& bundle)
    {
        plat::RunningApplication app;
        app.pid = kAppPid;
        app.bundleIdentifier = bundle;
        plat::AddScriptedApplication(app);
        plat::SetFrontmostApplication(kAppPid, true);
    }

    // Returns the newest post. With nothing posted, a failure is recorded and an empty event is
    // returned so the caller can go on.
    static plat::PostedEvent Last()
    {
        const auto posted = plat::PostedEvents();
        EXPECT_FALSE(posted.empty());
        return posted.empty() ? plat::PostedEvent{} : posted.back();
    }

    plat::ScopedManualClock mClock;
};

// The tap test expects pressure 255 in the pressure field; every other field is zero.
NXEventData MouseRecord(int32_t click)
{
    NXEventData data{};
    data.mouse.click = click;
    data.mouse.pressure = 255;
    return data;
}

// The event tap with a user at the console; the legacy post as root or with
// nobody there.
enum class Road { Tap, Root, Nobody };

// Only the console user differs between roads: uid 0, or no user at all, both send pointer posts
// the legacy way.
void Take(Road road)
{
    switch (road) {
    case Road::Tap: plat::SetConsoleUser({"tester", 501, 20}); break;
    case Road::Root: plat::SetConsoleUser({"root", 0, 0}); break;
    case Road::Nobody: plat::SetNoConsoleUser(); break;
    }
}

// What one pointer post put out, whichever way it went.
struct Posted {
    double x = 0;
    double y = 0;
    int64_t clickState = 0;
    int64_t eventNumber = 0;
    int64_t deltaX = 0;
    int64_t deltaY = 0;
};

// On the tap the fields come from the event. On the legacy road they come from the copied record,
// read as mouseMove for types 5 to 7 and as mouse for the rest, with the unused pair reported as
// 0.
Posted Read(const plat::PostedEvent& posted, Road road)
{
    if (road == Road::Tap) {
        EXPECT_EQ(posted.kind, plat::PostKind::Tap);
        const plat::SystemEvent& e = posted.event;
        return {e.X(), e.Y(), e.IntegerField(plat::kFieldMouseClickState),
                e.IntegerField(plat::kFieldMouseEventNumber), e.IntegerField(plat::kFieldMouseDeltaX),
                e.IntegerField(plat::kFieldMouseDeltaY)};
    }
    EXPECT_EQ(posted.kind, plat::PostKind::Legacy);
    NXEventData data;
    std::memcpy(&data, posted.legacyRecord.data(), sizeof data);
    const bool move = posted.legacyType >= 5 && posted.legacyType <= 7;
    return {static_cast<double>(posted.legacyX), static_cast<double>(posted.legacyY),
            move ? 0 : data.mouse.click, move ? 0 : data.mouse.eventNum, move ? data.mouseMove.dx : 0,
            move ? data.mouseMove.dy : 0};
}

class PostingRoadTest : public PostingTest, public ::testing::WithParamInterface<Road> {};

// Names the instances Tap, LegacyAsRoot and LegacyWithNobody.
INSTANTIATE_TEST_SUITE_P(BothRoads, PostingRoadTest, ::testing::Values(Road::Tap, Road::Root, Road::Nobody),
                         [](const auto& param) {
                             return std::string(param.param == Road::Tap    ? "Tap"
                                                : param.param == Road::Root ? "LegacyAsRoot"
                                                                           : "LegacyWithNobody");
                         });

// A double tap must come out as one, whichever way it is posted.
TEST_P(PostingRoadTest, ClickCountingFollowsTimeAndDistance)
{
    // Each step gives the seconds to advance, the event type (1 is left down, 2 left up), the
    // position and the click count put in the record. Then come the expected click state and event
    // number.
    struct Step {
        double advance;
        uint32_t type;
        int x;
        int y;
        int32_t recordClick;
        int64_t clickState;
        int64_t eventNumber;
    };
    // The fourth down starts anew: it comes 0.30 s after the previous up but 0.75 s after the
    // first down, past the 0.5 s interval. Distance is measured from the series' down: 116,100 is
    // 16 from 100,100 and starts over, while 131,100 is exactly 15 from 116 and counts. The up at
    // 140,100 carries the record's 2. Each down takes a new event number, and its up reuses it.
    const Step steps[] = {
        {0.00, 1, 100, 100, 1, 1, 1}, {0.05, 2, 100, 100, 1, 1, 1},   // a single click
        {0.25, 1, 105, 105, 1, 2, 2}, {0.05, 2, 105, 105, 1, 2, 2},   // the up takes the down's count
        {0.10, 1, 110, 100, 1, 3, 3}, {0.00, 2, 110, 100, 1, 3, 3},   // 0.45 s after the first down
        {0.30, 1, 100, 100, 1, 1, 4}, {0.00, 2, 100, 100, 1, 1, 4},   // past the interval: anew
        {0.10, 1, 116, 100, 1, 1, 5},                                 // 16 away: anew, here
        {0.00, 2, 140, 100, 2, 2, 5},                                 // far from it: the record's count
        {0.10, 1, 131, 100, 1, 2, 6},                                 // exactly 15.0 away still counts
    };
    Take(GetParam());
    CMacHIDEvents& poster = Poster();
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "type " << s.type << " at " << s.x << "," << s.y);
        mClock.AdvanceSeconds(s.advance);
        const NXEventData data = MouseRecord(s.recordClick);
        // Options 0. A non-zero return stops the test at this step.
        ASSERT_EQ(poster.PostIOHIDEvent(s.type, SPoint(s.x, s.y), &data, 0), 0);
        const plat::PostedEvent last = Last();
        const Posted posted = Read(last, GetParam());
        EXPECT_EQ(posted.clickState, s.clickState);
        EXPECT_EQ(posted.eventNumber, s.eventNumber);
        if (GetParam() == Road::Tap) {
            EXPECT_EQ(last.event.Type(), s.type);
            EXPECT_EQ(last.event.IntegerField(plat::kFieldMousePressure), 255);
            EXPECT_FALSE(last.event.LocationWasSet());   // options 0 leave the pointer
        } else {
            EXPECT_EQ(last.legacyType, s.type);
            EXPECT_EQ(last.legacyOptions, 0u);
        }
    }
    // Six downs above gave six event numbers.
    EXPECT_EQ(poster.EventNumber(), 6);
    EXPECT_EQ(plat::MouseLocation().x, 100);   // no post above moved the pointer

    // Right buttons are not counted and carry event number 0.
    const NXEventData right = MouseRecord(1);
    // Type 3 is a right down; its click state is the record's 1.
    poster.PostIOHIDEvent(3, SPoint(131, 100), &right, 0);
    EXPECT_EQ(Read(Last(), GetParam()).clickState, 1);
    EXPECT_EQ(Read(Last(), GetParam()).eventNumber, 0);
}

TEST_P(PostingRoadTest, PositionsOffEveryDisplayArePulledBackWithTheirDelta)
{
    struct Case {
        int x;
        int y;
        int32_t dx;
        int32_t dy;
        double postedX;
        double postedY;
        int64_t deltaX;
        int64_t deltaY;
    };
    const int32_t kMin = std::numeric_limits<int32_t>::min();
    // The clamps show a 1920 by 1080 display at the origin. An off-screen point moves to the
    // nearest edge pixel and the delta takes the correction, dx + (clamped − x): −8 + (0 − (−5)) =
    // −3, 6 + (1919 − 1925) = 0, and 12 + (1079 − 1090) = 1. In the last case 5000 becomes 1919,
    // and kMin − 3081 saturates at kMin instead of wrapping.
    const Case cases[] = {
        {-5, 100, -8, 0, 0, 100, -3, 0},            // left of the main display
        {1925, 1090, 6, 12, 1919, 1079, 0, 1},      // past the bottom-right corner
        {-100, 100, 0, 0, -100, 100, 0, 0},         // nothing near: as it is
        {5000, 10, kMin, 0, 1919, 10, kMin, 0},     // the correction saturates
    };
    Take(GetParam());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        NXEventData data{};
        data.mouseMove.dx = c.dx;
        data.mouseMove.dy = c.dy;
        data.mouseMove.subx = 128;   // the fraction is added after the clamp
        ASSERT_EQ(Poster().PostIOHIDEvent(5, SPoint(c.x, c.y), &data, 4), 0);
        // On the tap, subx 128 adds 0.5 to the clamped x, so 0 becomes 0.5 and 1919 becomes
        // 1919.5.
        const Posted posted = Read(Last(), GetParam());
        // The legacy record keeps its fraction apart.
        EXPECT_EQ(posted.x, c.postedX + (GetParam() == Road::Tap ? 0.5 : 0));
        EXPECT_EQ(posted.y, c.postedY);
        EXPECT_EQ(posted.deltaX, c.deltaX);
        EXPECT_EQ(posted.deltaY, c.deltaY);
    }
}

TEST_F(PostingTest, ScrollRecordsFollowDirectionApplicationAndRange)
{
    // The fields are the front app's bundle id, the natural setting, the horizontal and vertical
    // input and whether anything is posted. Then come the scrollWheel fields expected.
    struct Case {
        const char* app;
        bool natural;
        int32_t h;
        int32_t v;
        bool posted;
        int16_t d1, d2;
        int32_t fixed1, fixed2, point1, point2;
        int16_t reserved1;
    };
    const int32_t kMax = std::numeric_limits<int32_t>::max();
    // Point deltas are the input: axis 1 is vertical and axis 2 horizontal, and natural scrolling
    // flips their signs. Fixed deltas are about a tenth of that in 16.16 form: −25 gives −163850,
    // near −2.5 × 65536. Whole deltas round away from zero, −2.5 to −3 and 0.3 to 1. The first
    // bundle id gets only the larger axis, vertical on a tie. The second gets no point deltas and
    // reserved1 0. A zero scroll posts nothing, and kMax saturates the 16-bit delta at 32767.
    const Case cases[] = {
        {"", false, 3, -25, true, -3, 1, -163850, 19662, -25, 3, 1},
        {"", true, 3, -25, true, 3, -1, 163850, -19662, 25, -3, 1},
        {"com.microsoft.Excel", false, 3, -25, true, -3, 0, -163850, 0, -25, 0, 1},
        {"com.microsoft.Excel", false, 5, -5, true, -1, 0, -32770, 0, -5, 0, 1},   // tie: vertical
        {"com.microsoft.Excel", false, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
        {"com.apple.FinalCutPro", false, 3, -25, true, -3, 1, -163850, 19662, 0, 0, 0},
        {"", false, 0, kMax, true, 32767, 0, kMax, 0, kMax, 0, 1},
        {"", false, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.app << " " << c.h << "," << c.v << (c.natural ? " natural" : ""));
        // The sink is reset for each case, so the size check counts only this scroll.
        plat::ResetEventSink();
        plat::SetGlobalUserDefault(kNaturalScrolling, c.natural);
        InFront(c.app);
        EXPECT_EQ(Poster().PostScroll(c.h, c.v), 0);
        const auto posted = plat::PostedEvents();
        ASSERT_EQ(posted.size(), c.posted ? 1u : 0u);
        if (!c.posted) {
            continue;
        }
        ASSERT_EQ(posted[0].kind, plat::PostKind::Legacy);
        // Scrolls take the legacy road even with a user at the console.
        EXPECT_EQ(posted[0].legacyType, 22u);
        EXPECT_EQ(posted[0].legacyOptions, 0u);
        EXPECT_EQ(posted[0].legacyX, 960);   // at the pointer
        NXEventData data;
        std::memcpy(&data, posted[0].legacyRecord.data(), sizeof data);
        EXPECT_EQ(data.scrollWheel.deltaAxis1, c.d1);
        EXPECT_EQ(data.scrollWheel.deltaAxis2, c.d2);
        EXPECT_EQ(data.scrollWheel.fixedDeltaAxis1, c.fixed1);
        EXPECT_EQ(data.scrollWheel.fixedDeltaAxis2, c.fixed2);
        EXPECT_EQ(data.scrollWheel.pointDeltaAxis1, c.point1);
        EXPECT_EQ(data.scrollWheel.pointDeltaAxis2, c.point2);
        EXPECT_EQ(data.scrollWheel.reserved1, c.reserved1);
    }
}

// The poster keeps the scroll direction between scrolls: each setting it
// comes from, changed between two scrolls, turns the next one.
TEST_F(PostingTest, ScrollDirectionFollowsEachChangeOfItsSettings)
{
    // Saved so the current AppKit version can be put back after the old one is tried.
    const double appKit = plat::AppKitVersionNumber();
    // Returns the posted pointDeltaAxis1 for a vertical −25: −25 without natural scrolling and 25
    // with it.
    auto vertical = [] {
        plat::ResetEventSink();
        EXPECT_EQ(Poster().PostScroll(0, -25), 0);
        NXEventData data;
        std::memcpy(&data, Last().legacyRecord.data(), sizeof data);
        return data.scrollWheel.pointDeltaAxis1;
    };
    EXPECT_EQ(vertical(), -25);
    plat::SetGlobalUserDefault(kNaturalScrolling, true);
    EXPECT_EQ(vertical(), 25);
    // With this older AppKit version the natural setting is ignored.
    plat::SetAppKitVersionNumber(1038);   // before natural scrolling
    EXPECT_EQ(vertical(), -25);
    plat::SetAppKitVersionNumber(appKit);
    EXPECT_EQ(vertical(), 25);
    plat::SetGlobalUserDefault(kNaturalScrolling, std::nullopt);   // natural unless said otherwise
    EXPECT_EQ(vertical(), 25);
    // A string "NO" reads as false, as a boolean would.
    plat::SetGlobalUserDefault(kNaturalScrolling, std::string("NO"));
    EXPECT_EQ(vertical(), -25);
}

// What the sink saw, one word per post: "flags:<hex>", "key:<code>:down|up".
std::vector<std::string> Trace()
{
    // Each post becomes one word. Anything that is neither a key nor a flags change shows as
    // "other", so unexpected posts break the comparison.
    std::vector<std::string> out;
    for (const plat::PostedEvent& p : plat::PostedEvents()) {
        if (p.kind == plat::PostKind::Keyboard) {
            out.push_back("key:" + std::to_string(p.keyCode) + (p.keyDown ? ":down" : ":up"));
        } else if (p.kind == plat::PostKind::Tap && p.event.Type() == plat::kEventFlagsChanged) {
            char text[32];
            // Flags are printed in hex without 0x; shift alone prints as "flags:20000".
            std::snprintf(text, sizeof text, "flags:%llx", static_cast<unsigned long long>(p.event.Flags()));
            out.push_back(text);
        } else {
            out.push_back("other");
        }
    }
    return out;
}

using Words = std::vector<std::string>;

TEST_F(PostingTest, KeysTakeTheirKeyAndModifiersFromTheLayout)
{
    std::string error;
    // Characters are looked up in this layout, so 'c' resolves to key code 8 here.
    ASSERT_TRUE(plat::LoadCurrentKeyboardLayout(LayoutFixture("us.keylayout"), &error)) << error;
    CMacHIDEvents& poster = Poster();

    // A capital gets shift around it.
    EXPECT_EQ(poster.PostKeyEvent(kNoVirtualKeyCode, 'C', 0, eModifierNone, eOrvelKeyStateDownUp, false), 0);
    EXPECT_EQ(Trace(), (Words{"flags:20000", "key:56:down", "key:8:down", "key:8:up", "flags:0", "key:56:up",
                              "flags:0"}));
    // Nothing is left held after a down-and-up.
    EXPECT_EQ(poster.ModifierFlags(), 0u);

    // With a click among the modifiers the key goes down first.
    plat::ResetEventSink();
    // Command stays held after a down: ModifierFlags keeps 0x100000 until the matching up.
    poster.PostKeyEvent(kNoVirtualKeyCode, 'c', 0, eModifierCommand | eModifierClick, eOrvelKeyStateDown, false);
    EXPECT_EQ(Trace(), (Words{"key:8:down", "flags:100000", "key:55:down"}));
    EXPECT_EQ(poster.ModifierFlags(), 0x100000u);
    plat::ResetEventSink();
    // The up releases the key first, then clears the flags and lifts command's key 55.
    poster.PostKeyEvent(kNoVirtualKeyCode, 'c', 0, eModifierCommand | eModifierClick, eOrvelKeyStateUp, false);
    EXPECT_EQ(Trace(), (Words{"key:8:up", "flags:0", "key:55:up", "flags:0"}));

    // A character no key types: the modifiers still go, the key does not.
    orveltest::DiagCapture diag;
    plat::ResetEventSink();
    // The layout has no key for U+1F600. An assertion fires, shift still goes down and up, and the
    // call returns 0.
    EXPECT_EQ(poster.PostKeyEvent(kNoVirtualKeyCode, 0x1F600, 0, eModifierShift, eOrvelKeyStateDownUp, false), 0);
    EXPECT_TRUE(diag.HasAssertion("\"Failed to convert keystroke.\""));
    EXPECT_EQ(Trace(), (Words{"flags:20000", "key:56:down", "flags:0", "key:56:up", "flags:0"}));
}

TEST_F(PostingTest, ModifiersPressAndReleaseInTheirOwnOrders)
{
    CMacHIDEvents& poster = Poster();
    // Press order by flag: command 55 adds 0x100000, shift 56 adds 0x20000, option 58 adds 0x80000
    // and control 59 adds 0x40000. Fn 63 leaves the flags at 0x1e0000.
    const EModifier all = eModifierCommand | eModifierShift | eModifierOption | eModifierControl | eModifierFn;
    EXPECT_EQ(poster.PostModifersEvent(all, eOrvelKeyStateDown, false), 0);
    EXPECT_EQ(Trace(), (Words{"flags:100000", "key:55:down", "flags:120000", "key:56:down", "flags:1a0000",
                              "key:58:down", "flags:1e0000", "key:59:down", "flags:1e0000", "key:63:down"}));
    plat::ResetEventSink();
    // Release runs control, option, shift, command, then fn. Each sends the flags without it, its
    // key up, and the same flags again.
    EXPECT_EQ(poster.PostModifersEvent(all, eOrvelKeyStateUp, false), 0);
    EXPECT_EQ(Trace(), (Words{"flags:1a0000", "key:59:up", "flags:1a0000", "flags:120000", "key:58:up",
                              "flags:120000", "flags:100000", "key:56:up", "flags:100000", "flags:0",
                              "key:55:up", "flags:0", "flags:0", "key:63:up", "flags:0"}));

    // A refused key stops the press there.
    plat::ResetEventSink();
    // The sink now refuses keyboard posts. The first refused key ends the press with 0xFFFF after
    // its flags change, before any later modifier.
    plat::SetKeyboardPostResult(-1);
    orveltest::DiagCapture diag;
    EXPECT_EQ(poster.PostModifersEvent(eModifierCommand | eModifierShift, eOrvelKeyStateDown, false), 0xFFFF);
    EXPECT_EQ(Trace(), (Words{"flags:100000"}));
    EXPECT_TRUE(diag.HasAssertion("\"CGPostKeyboardEvent failed.\""));
}

TEST_F(PostingTest, WithoutAConsoleUserEverythingTakesTheLegacyRoad)
{
    plat::SetNoConsoleUser();
    const NXEventData data = MouseRecord(1);
    CMacHIDEvents& poster = Poster();
    // Two downs at one spot with no time passing, so the second is counted as a double click.
    EXPECT_EQ(poster.PostIOHIDEvent(1, SPoint(100, 100), &data, 0), 0);
    EXPECT_EQ(poster.PostIOHIDEvent(1, SPoint(100, 100), &data, 0), 0);
    const auto posted = plat::PostedEvents();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1].kind, plat::PostKind::Legacy);
    EXPECT_EQ(posted[1].legacyType, 1u);
    // Counted as on the tap; the rest of the record is the caller's.
    NXEventData counted = data;
    counted.mouse.click = 2;
    counted.mouse.eventNum = 1;
    // The posted record equals the caller's, with only click and eventNum replaced.
    EXPECT_EQ(std::memcmp(posted[1].legacyRecord.data(), &counted, sizeof counted), 0);
    // The poster's own count agrees.
    EXPECT_EQ(poster.ClickCount(), 2);

    // Without the HID system there is no poster at all.
    CMacHIDEvents::DisposeInstance();
    // With the HID system off, SharedInstance asserts and makes no poster; the next call tries
    // again.
    plat::SetHidSystemAvailable(false);
    orveltest::DiagCapture diag;
    EXPECT_EQ(CMacHIDEvents::SharedInstance(), nullptr);
    EXPECT_TRUE(diag.HasAssertion("\"CMacHIDEvents::Init() failed.\""));
    EXPECT_TRUE(diag.HasAssertion("\"status == ORVSTATUS_SUCCESS\""));
    plat::SetHidSystemAvailable(true);
    EXPECT_NE(CMacHIDEvents::SharedInstance(), nullptr);   // tried again
}

TEST_F(PostingTest, ConversionTables)
{
    // Click adds no flag and fn adds none here, so all six give only the four flags of control,
    // shift, option and command.
    EXPECT_EQ(CMacHIDEvents::EventFlagsFromModifiers(eModifierControl | eModifierShift | eModifierOption |
                                                     eModifierCommand | eModifierFn | eModifierClick),
              0x1E0000u);
    // Click has no key code.
    EXPECT_EQ(CMacHIDEvents::VirtualKeyCodeForModifier(eModifierClick), 0);
    EXPECT_EQ(CMacHIDEvents::CarbonModifiersFromOrvel(eModifierCommand | eModifierControl), 0x1100u);
    EXPECT_EQ(CMacHIDEvents::OrvelModifiersFromCarbon(0x1A00), eModifierControl | eModifierShift | eModifierOption);
    // Each row is a state, a button number and the expected event type. Left gives 1 and 2, right
    // 3 and 4, button 4 down gives 14, and button 5 up gives 0.
    const std::vector<std::tuple<EOrvelMouseState, int32_t, uint32_t>> types = {
        {eOrvelMouseStateDown, 0, 1}, {eOrvelMouseStateUp, 0, 2}, {eOrvelMouseStateDown, 1, 3},
        {eOrvelMouseStateUp, 1, 4},   {eOrvelMouseStateDown, 4, 14}, {eOrvelMouseStateUp, 5, 0}};
    for (const auto& [state, button, type] : types) {
        EXPECT_EQ(CMacHIDEvents::EventTypeFromOrvelMouseStateAndButtonNumber(state, EButtonNumber(button)), type);
    }
    EXPECT_EQ(CMacHIDEvents::EventTapLocationForKeycode(108), 1u);
    EXPECT_EQ(CMacHIDEvents::EventTapLocationForKeycode(113), 2u);
}

TEST_F(PostingTest, TabletRecordsFillTheTabletFields)
{
    NXEventData data = MouseRecord(1);
    // The tablet point subtype gives the tap event subtype 1 and the tablet fields in place of
    // mouse pressure.
    data.mouse.subType = kNXSubTypeTabletPoint;
    data.mouse.tablet.point.x = 7;
    data.mouse.tablet.point.pressure = 40000;
    data.mouse.tablet.point.vendor3 = -9;
    Poster().PostIOHIDEvent(1, SPoint(10, 10), &data, 0);
    const plat::SystemEvent point = Last().event;
    EXPECT_EQ(point.IntegerField(plat::kFieldMouseSubtype), 1);
    // Fields 15, 19 and 27 take the point's x, pressure and vendor3 as given, the negative value
    // included.
    EXPECT_EQ(point.IntegerField(15), 7);
    EXPECT_EQ(point.IntegerField(19), 40000);
    EXPECT_EQ(point.IntegerField(27), -9);
    EXPECT_FALSE(point.HasIntegerField(plat::kFieldMousePressure));

    NXEventData proximity{};
    proximity.mouse.tablet.proximity.uniqueID = 0x1122334455667788;
    proximity.mouse.tablet.proximity.enterProximity = 1;
    // Type 24 carries proximity. The 64-bit unique id lands whole in field 35, and enterProximity
    // lands in field 38.
    Poster().PostIOHIDEvent(24, SPoint(10, 10), &proximity, 0);
    EXPECT_EQ(Last().event.IntegerField(35), 0x1122334455667788);
    EXPECT_EQ(Last().event.IntegerField(38), 1);
}

// ---------------------------------------------------------------------------
struct GestureRecord {
    uint8_t subType;
    uint8_t state;
    uint8_t kind;
    float amount;
    bool located;
};

// The subtype is byte 160. State and amount sit at offsets that differ between the two posters. A
// begin or end stores its kind in the byte at the amount offset, and an amount is the float stored
// there. Posts that are not type 29 with a full-size record are reported and skipped.
std::vector<GestureRecord> GestureRecords(size_t stateOffset, size_t amountOffset)
{
    std::vector<GestureRecord> out;
    for (const plat::PostedEvent& p : plat::PostedEvents()) {
        const auto& raw = p.event.Raw();
        EXPECT_EQ(p.event.Type(), 29u);
        EXPECT_EQ(raw.size(), plat::kEventRecordSize);
        if (raw.size() != plat::kEventRecordSize) {
            continue;
        }
        GestureRecord g{raw[160], raw[stateOffset], raw[amountOffset], 0, p.event.LocationWasSet()};
        std::memcpy(&g.amount, raw.data() + amountOffset, sizeof g.amount);
        out.push_back(g);
    }
    return out;
}

TEST_F(PostingTest, GesturePhasesRunBeganChangedEndedFromOSX1010)
{
    // A poster of its own, separate from the shared one.
    CMacHIDGestureEventOSX1010 poster;
    poster.PostGesture(eIOHIDEventTypeBeginGesture, eIOHIDEventTypeZoom);
    poster.PostGesture(eIOHIDEventTypeZoom, 0.2f);
    poster.PostGesture(eIOHIDEventTypeZoom, 0.1f);
    poster.PostGesture(eIOHIDEventTypeEndGesture, eIOHIDEventTypeZoom);
    // A begin, two amounts and an end give five records, because the end adds a 0.0 amount with
    // the ended state before its end record.
    const auto g = GestureRecords(174, 188);
    ASSERT_EQ(g.size(), 5u);
    // Begin and end records carry kind 8 for zoom and no location. The amounts carry subtype 8, a
    // location and states 1, 2, then 4 on the closing 0.0.
    EXPECT_EQ(g[0].subType, 61);
    EXPECT_EQ(g[0].kind, 8);
    EXPECT_EQ(g[0].state, 0);
    EXPECT_FALSE(g[0].located);
    const float amounts[] = {0.2f, 0.1f, 0.0f};
    const uint8_t states[] = {1, 2, 4};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g[1 + i].subType, 8);
        EXPECT_EQ(g[1 + i].amount, amounts[i]);
        EXPECT_EQ(g[1 + i].state, states[i]);
        EXPECT_TRUE(g[1 + i].located);
    }
    EXPECT_EQ(g[4].subType, 62);
    EXPECT_EQ(g[4].kind, 8);
    // Phase keeps the last state posted for zoom.
    EXPECT_EQ(poster.Phase(eIOHIDEventTypeZoom), 4);
}

TEST_F(PostingTest, GestureAmountsAlwaysEndBeforeOSX1010)
{
    // This poster's state and amount sit at offsets 180 and 184.
    CMacHIDGestureEventOSX108 poster;
    poster.PostGesture(eIOHIDEventTypeBeginGesture, eIOHIDEventTypeRotation);
    poster.PostGesture(eIOHIDEventTypeRotation, 0.2f);
    poster.PostGesture(eIOHIDEventTypeRotation, 0.1f);
    poster.PostGesture(eIOHIDEventTypeEndGesture, eIOHIDEventTypeRotation);
    const auto g = GestureRecords(180, 184);
    ASSERT_EQ(g.size(), 4u);   // no 0.0 event at the end
    EXPECT_EQ(g[0].subType, 61);
    EXPECT_EQ(g[0].kind, 5);
    // Every amount has state 4 here; rotation's kind is 5.
    EXPECT_EQ(g[1].state, 4);
    EXPECT_EQ(g[2].state, 4);
    EXPECT_EQ(g[2].amount, 0.1f);
    EXPECT_EQ(g[3].subType, 62);
}

// Short names of what the gesture stories post.
namespace storykinds {
constexpr auto kBegin = eIOHIDEventTypeBeginGesture;
constexpr auto kEnd = eIOHIDEventTypeEndGesture;
constexpr auto kScroll = eIOHIDEventTypeScroll;
constexpr auto kZoom = eIOHIDEventTypeZoom;
constexpr auto kRotation = eIOHIDEventTypeRotation;
} // namespace storykinds

// The gesture events posted so far, taken: "61 6" a begin of a scroll,
// "62 6" its end, "8 1" a magnify amount carrying the began state.
std::vector<std::string> GestureStory(size_t stateOffset, size_t amountOffset)
{
    std::vector<std::string> out;
    for (const GestureRecord& g : GestureRecords(stateOffset, amountOffset)) {
        // Begin and end records show their kind; amounts show their state.
        const bool boundary = g.subType == 61 || g.subType == 62;
        out.push_back(std::to_string(g.subType) + " " + std::to_string(boundary ? g.kind : g.state));
    }
    // Clearing after reading means each call reports only what was posted since the previous call.
    plat::ClearPostedEvents();
    return out;
}

// The poster's record of what it began, each kind on its own: a magnify
// within a scroll begins and ends its own phase, an end of what was never
// begun or already ended posts nothing, a begin over an open one of its
// kind ends that first, and a let-go ends whatever is open, on both
// systems' posters.
TEST_F(PostingTest, EveryGestureAndPhaseBegunIsEndedOnceByKind)
{
    using namespace storykinds;
    const auto story = GestureStory;
    using Story = std::vector<std::string>;
    {
        SCOPED_TRACE("from OS X 10.10");
        CMacHIDGestureEventOSX1010 poster;
        // The zoom amounts run their own phase, 8 1 then 8 2. The scroll's end closes it with 8 4,
        // then ends the scroll's phase with 6 4 before its end record. The repeated scroll end and
        // the zoom end post nothing.
        poster.PostGesture(kBegin, kScroll);
        poster.PostGesture(kZoom, 0.2f);
        poster.PostGesture(kZoom, 0.1f);
        poster.PostGesture(kEnd, kScroll);
        poster.PostGesture(kEnd, kScroll);
        poster.PostGesture(kEnd, kZoom);
        EXPECT_EQ(story(174, 188), (Story{"61 6", "8 1", "8 2", "8 4", "6 4", "62 6"}));
        EXPECT_EQ(poster.Phase(kZoom), 4);

        // A second zoom begin first ends the open zoom (8 4, 62 8) and then begins anew. The
        // let-go closes rotation before zoom, each with an ended amount and its end record, and
        // the later zoom end posts nothing.
        poster.PostGesture(kBegin, kZoom);
        poster.PostGesture(kZoom, 0.2f);
        poster.PostGesture(kBegin, kZoom);
        poster.PostGesture(kBegin, kRotation);
        poster.PostGesture(kRotation, 0.5f);
        EXPECT_TRUE(poster.Begun(kZoom));
        EXPECT_TRUE(poster.Begun(kRotation));
        poster.EndBegunGestures();
        EXPECT_FALSE(poster.Begun(kZoom));
        EXPECT_FALSE(poster.Begun(kRotation));
        poster.PostGesture(kEnd, kZoom);
        EXPECT_EQ(story(174, 188), (Story{"61 8", "8 1", "8 4", "62 8", "61 8", "61 5", "5 1", "5 4", "62 5", "8 4",
                                          "62 8"}));
        // Outside any gesture an amount begins nothing.
        poster.PostGesture(kZoom, 0.3f);
        poster.EndBegunGestures();
        EXPECT_EQ(story(174, 188), (Story{"8 4"}));
    }
    {
        SCOPED_TRACE("before OS X 10.10");
        CMacHIDGestureEventOSX108 poster;
        // Before 10.10 no ended amount closes a gesture: a repeated begin posts only an end and a
        // new begin. The let-go ends rotation, then scroll, and the zoom end and the later scroll
        // end post nothing.
        poster.PostGesture(kBegin, kRotation);
        poster.PostGesture(kRotation, 0.2f);
        poster.PostGesture(kBegin, kRotation);
        poster.PostGesture(kBegin, kScroll);
        poster.PostGesture(kEnd, kZoom);
        poster.EndBegunGestures();
        poster.PostGesture(kEnd, kScroll);
        EXPECT_EQ(story(180, 184), (Story{"61 5", "5 4", "62 5", "61 5", "61 6", "62 5", "62 6"}));
    }
}

// What an owner (a device) begins is its own: its end or let-go ends a
// gesture only once no other owner holds one of the kind (the system has
// one open at a time, begun by the first owner), the phases it alone took
// part in end as its last gesture does, and another owner's gesture and
// phases go on whole.
TEST_F(PostingTest, EachOwnersGesturesAreItsOwn)
{
    using namespace storykinds;
    using Story = std::vector<std::string>;
    // Each row names its story, plays it with owner numbers as the last argument, and gives the
    // story expected from each system's poster.
    struct SRow {
        const char* name;
        void (*play)(CMacHIDGestureEvent& poster);
        Story from1010;
        Story before1010;
    };
    const SRow rows[] = {
        {"one owner's let-go ends its scroll, another's zoom goes on",
         [](CMacHIDGestureEvent& p) {
             p.PostGesture(kBegin, kScroll, 1);
             p.PostGesture(kBegin, kZoom, 2);
             p.PostGesture(kZoom, 0.2f, 2);
             // Owner 1's let-go ends its scroll and that phase, while owner 2's zoom phase goes
             // on.
             p.EndBegunGestures(1);
             p.PostGesture(kZoom, 0.1f, 2);
             p.PostGesture(kEnd, kZoom, 2);
         },
         {"61 6", "61 8", "8 1", "6 4", "62 6", "8 2", "8 4", "62 8"},
         {"61 6", "61 8", "8 4", "62 6", "8 4", "62 8"}},
        {"two owners' zooms are one, begun by the first and ended by the last",
         [](CMacHIDGestureEvent& p) {
             p.PostGesture(kBegin, kZoom, 1);
             p.PostGesture(kZoom, 0.2f, 1);
             // Owner 2 joins the open zoom without a new begin. Owner 1's let-go and end leave the
             // zoom open, and owner 2's end closes it.
             p.PostGesture(kBegin, kZoom, 2);
             p.PostGesture(kZoom, 0.1f, 2);
             p.EndBegunGestures(1);
             p.PostGesture(kZoom, 0.1f, 2);
             p.PostGesture(kEnd, kZoom, 1);
             p.PostGesture(kEnd, kZoom, 2);
         },
         {"61 8", "8 1", "8 2", "8 2", "8 4", "62 8"},
         {"61 8", "8 4", "8 4", "8 4", "62 8"}},
        {"a rotation within one owner's zoom ends with it, another's scroll goes on",
         [](CMacHIDGestureEvent& p) {
             p.PostGesture(kBegin, kZoom, 1);
             p.PostGesture(kRotation, 0.3f, 1);
             p.PostGesture(kBegin, kScroll, 2);
             // The rotation phase that only owner 1 took part in ends with owner 1's zoom, while
             // owner 2's scroll stays begun.
             p.EndBegunGestures(1);
             p.PostGesture(kEnd, kScroll, 2);
         },
         {"61 8", "5 1", "61 6", "5 4", "8 4", "62 8", "6 4", "62 6"},
         {"61 8", "5 4", "61 6", "62 8", "62 6"}},
        {"an end of what another owner began posts nothing",
         [](CMacHIDGestureEvent& p) {
             p.PostGesture(kBegin, kRotation, 1);
             // Ends from owner 2 touch nothing that owner 1 began.
             p.PostGesture(kEnd, kRotation, 2);
             p.EndBegunGestures(2);
             p.PostGesture(kRotation, 0.3f, 1);
             p.PostGesture(kEnd, kRotation, 1);
         },
         {"61 5", "5 1", "5 4", "62 5"},
         {"61 5", "5 4", "62 5"}},
        {"the driver's stop ends every owner's",
         [](CMacHIDGestureEvent& p) {
             p.PostGesture(kBegin, kScroll, 1);
             p.PostGesture(kBegin, kZoom, 2);
             p.PostGesture(kBegin, kZoom, 3);
             // With no owner given, the let-go ends every owner's gestures; owner 3's end
             // afterwards posts nothing.
             p.EndBegunGestures();
             p.PostGesture(kEnd, kZoom, 3);
         },
         {"61 6", "61 8", "6 4", "62 6", "8 4", "62 8"},
         {"61 6", "61 8", "62 6", "62 8"}},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        {
            CMacHIDGestureEventOSX1010 poster;
            row.play(poster);
            EXPECT_EQ(GestureStory(174, 188), row.from1010);
            // Nothing is left begun after each 10.10 story.
            EXPECT_FALSE(poster.Begun(kScroll) || poster.Begun(kZoom) || poster.Begun(kRotation));
        }
        // The older poster replays the same row from a fresh start.
        CMacHIDGestureEventOSX108 poster;
        row.play(poster);
        EXPECT_EQ(GestureStory(180, 184), row.before1010);
    }
}

TEST_F(PostingTest, SwipePatchesThreeWordsOfItsTemplate)
{
    plat::SetMouseLocation(70000.0, 33.9);   // cut to 16 bits
    Poster().PostSwipe(kIOHIDSwipeRight);
    const plat::SystemEvent event = Last().event;
    const auto tmpl = CMacHIDGestureEvent::SwipeTemplate();
    const auto& raw = event.Raw();
    // The record is 136 bytes. Bytes 108–111 and 128–135 are patched; every other byte is the
    // template's.
    ASSERT_EQ(raw.size(), 136u);
    for (size_t i = 0; i < raw.size(); ++i) {
        if (i >= 108 && i < 112) {
            continue;
        }
        // The two last words, from byte 128 on, are compared whole below.
        if (i >= 128) {
            break;
        }
        EXPECT_EQ(raw[i], tmpl[i]) << i;
    }
    EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 108, raw.begin() + 112), (std::vector<uint8_t>{0, 0, 0, 16}));
    EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 128, raw.end()),
              (std::vector<uint8_t>{0, 1, 0x40, 0x73, 0, 0, 0, 8}));
    // kIOHIDSwipeRight gives swipe mask 8, which is also the record's last byte.
    EXPECT_EQ(event.IntegerField(plat::kFieldGestureSwipeMask), 8);
    // 70000 wraps in 16 bits to 70000 − 65536 = 4464, and 33.9 is cut to 33.
    EXPECT_EQ(event.X(), 4464);
    EXPECT_EQ(event.Y(), 33);

    // Smart zoom posts its template unchanged, with gesture subtype 22.
    Poster().PostSmartZoom();
    const auto zoom = CMacHIDGestureEvent::SmartZoomTemplate();
    const plat::PostedEvent zoomPosted = Last();
    const auto zoomRaw = zoomPosted.event.Raw();
    EXPECT_EQ(std::vector<uint8_t>(zoomRaw.begin(), zoomRaw.end()), std::vector<uint8_t>(zoom.begin(), zoom.end()));
    EXPECT_EQ(Last().event.IntegerField(plat::kFieldGestureSubtype), 22);
}

} // namespace
