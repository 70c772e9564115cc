// The posted-event log says what each event is: for every family of events
// the poster makes, the record is decoded here from its own layout and held
// against the plainly named fields of the event's log line.

#include "Common/Settings/SettingsArray.h"
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsObject.h"
#include "Mac/Common/MacHIDEvents.h"
#include "Mac/Common/MacHIDGestureEvent.h"
#include "Mac/Common/MacSystemState.h"
#include "Platform/Clock.h"
#include "Platform/EventSink.h"
#include "Platform/KeyboardLayouts.h"
#include "Platform/SystemInfo.h"
#include "Platform/Users.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// User default read by the poster for scroll direction. The fixture sets it to false, the scroll
// test toggles it, and the destructor removes it.
const char* const kNaturalScrollingKey = "com.apple.swipescrolldirection";

class EventLogFieldsTest : public ::testing::Test {
protected:
    // Resets the event sink and puts a console user in place, so posts go to the tap unless a test
    // removes the user. It also fixes the OS type and pointer position that the poster reads.
    EventLogFieldsTest()
    {
        plat::ResetEventSink();
        plat::SetConsoleUser({"tester", 501, 20});
        CMacSystemState::SetOSType();
        plat::SetGlobalUserDefault(kNaturalScrollingKey, false);
        plat::SetMouseLocation(100, 100);
    }
    // Disposes the shared poster so the next test creates a fresh one, and undoes every global the
    // tests change, including the framework version saved in mAppKit.
    ~EventLogFieldsTest() override
    {
        CMacHIDEvents::DisposeInstance();
        plat::SetGlobalUserDefault(kNaturalScrollingKey, std::nullopt);
        plat::SetAppKitVersionNumber(mAppKit);
        plat::SetCurrentKeyboardLayout(nullptr);
        plat::ResetConsoleUser();
        plat::ResetEventSink();
    }

    // Returns the shared poster and records a test failure if there is none.
    static CMacHIDEvents& Poster()
    {
        CMacHIDEvents* poster = CMacHIDEvents::SharedInstance();
        EXPECT_NE(poster, nullptr);
        return *poster;
    }

    // Each post with its log line read back as JSON.
    struct Logged {
        plat::PostedEvent posted;
        // The log line parsed into a map. It is an empty map when parsing fails, so later lookups
        // fall back to their defaults.
        CSettingsMapPtr line;
    };
    // Pairs each event in the sink, in posting order, with its log line read back as JSON. A line
    // that does not parse records a failure showing its text.
    static std::vector<Logged> Log()
    {
        std::vector<Logged> out;
        for (const plat::PostedEvent& posted : plat::PostedEvents()) {
            const std::string text = plat::EventLogLine(posted);
            CSettingsMapPtr line = CSettingsMap::CastToMap(CSettingsObject::ReadFromJSONBuffer(text));
            EXPECT_TRUE(line) << text;
            out.push_back({posted, line ? line : CSettingsMap::New()});
        }
        return out;
    }

    // One pointer event, at the tap when someone is at the console, else on
    // the legacy road.
    static std::vector<Logged> PostOne(bool console, uint32_t type, const NXEventData& data)
    {
        // Resetting the sink first means the returned log holds only this post. Whether a console
        // user is present decides which road the post takes.
        plat::ResetEventSink();
        if (console) {
            plat::SetConsoleUser({"tester", 501, 20});
        } else {
            plat::SetNoConsoleUser();
        }
        EXPECT_EQ(Poster().PostIOHIDEvent(type, SPoint(500, 500), &data, 0), 0);
        return Log();
    }

    // Returns the names in the line's "modifiers" array, using "?" for entries that are not
    // strings, or an empty list when the key is missing.
    static std::vector<std::string> Modifiers(const CSettingsMapPtr& line)
    {
        std::vector<std::string> names;
        if (auto list = line->ObjectForKey<CSettingsArray>("modifiers")) {
            for (size_t i = 0; i < list->ObjectCount(); ++i) {
                names.push_back(list->StringForIndexWithDefault(i, "?"));
            }
        }
        return names;
    }

    // Saved before any test changes the framework version, so the destructor can restore it.
    const double mAppKit = plat::AppKitVersionNumber();
    plat::ScopedManualClock mClock;
};

// Reads the legacy record's bytes back as the struct the poster filled, so a test can compare
// field by field.
NXEventData RecordOf(const plat::PostedEvent& posted)
{
    NXEventData data{};
    std::memcpy(&data, posted.legacyRecord.data(), sizeof data);
    return data;
}

// Each button post gives exactly one event whose log line names the event and button, the
// direction and the click count. The count is checked against whichever form the event took.
TEST_F(EventLogFieldsTest, ButtonsSayWhichButtonUpOrDownAndTheClickCount)
{
    struct Case {
        const char* what;
        bool console;   // someone at the console: the tap, else the legacy road
        uint32_t type;
        int32_t click;
        const char* event;
        const char* button;
        bool down;
    };
    // Types 1 to 4 give the events named in the labels. Legacy rows prove the click count comes
    // from the record, not a constant: one of them posts 2.
    const Case cases[] = {
        {"left down at the tap", true, 1, 1, "leftDown", "left", true},
        {"left up at the tap", true, 2, 1, "leftUp", "left", false},
        {"right down at the tap", true, 3, 1, "rightDown", "right", true},
        {"left down, legacy", false, 1, 2, "leftDown", "left", true},
        {"right up, legacy", false, 4, 1, "rightUp", "right", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NXEventData data{};
        data.mouse.click = c.click;
        const auto log = PostOne(c.console, c.type, data);
        ASSERT_EQ(log.size(), 1u);
        const plat::PostedEvent& p = log[0].posted;
        const CSettingsMapPtr& line = log[0].line;
        // The count the event carries: the tap event's click state, or the
        // legacy record's click.
        const int64_t clicks = p.kind == plat::PostKind::Tap ? p.event.IntegerField(plat::kFieldMouseClickState)
                                                             : RecordOf(p).mouse.click;
        EXPECT_EQ(p.kind, c.console ? plat::PostKind::Tap : plat::PostKind::Legacy);
        EXPECT_EQ(line->StringForKeyWithDefault("event", ""), c.event);
        EXPECT_EQ(line->StringForKeyWithDefault("button", ""), c.button);
        // The default is the opposite of the expected value, so a missing key fails the check.
        EXPECT_EQ(line->BoolForKeyWithDefault("down", !c.down), c.down);
        EXPECT_EQ(line->IntegerForKeyWithDefault("clicks", -1), clicks);
        // Tap lines show the event's fields and legacy lines the raw record. Each line carries the
        // key that matches its road.
        EXPECT_TRUE(line->IsKeyPresent(p.kind == plat::PostKind::Tap ? "fields" : "record"));
    }
}

// Moves and drags must log the deltas the event actually carries: the tap's delta fields, or the
// legacy record's mouseMove.
TEST_F(EventLogFieldsTest, MovesAndDragsSayTheirDeltas)
{
    struct Case {
        bool console;
        uint32_t type;
        int32_t dx, dy;
        const char* event;
    };
    // By these cases, type 5 is a move on both roads, 6 a left drag and 7 a right drag.
    const Case cases[] = {
        {true, 5, 7, -3, "move"},
        {true, 6, -12, 40, "leftDrag"},
        {false, 5, 2, 9, "move"},
        {false, 7, -1, -1, "rightDrag"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        NXEventData data{};
        data.mouseMove.dx = c.dx;
        data.mouseMove.dy = c.dy;
        const auto log = PostOne(c.console, c.type, data);
        ASSERT_EQ(log.size(), 1u);
        const plat::PostedEvent& p = log[0].posted;
        const int64_t dx = p.kind == plat::PostKind::Tap ? p.event.IntegerField(plat::kFieldMouseDeltaX)
                                                         : RecordOf(p).mouseMove.dx;
        const int64_t dy = p.kind == plat::PostKind::Tap ? p.event.IntegerField(plat::kFieldMouseDeltaY)
                                                         : RecordOf(p).mouseMove.dy;
        EXPECT_EQ(dx, c.dx);
        EXPECT_EQ(dy, c.dy);
        EXPECT_EQ(log[0].line->StringForKeyWithDefault("event", ""), c.event);
        EXPECT_EQ(log[0].line->IntegerForKeyWithDefault("dx", 0), dx);
        EXPECT_EQ(log[0].line->IntegerForKeyWithDefault("dy", 0), dy);
    }
}

// Scrolls always go out as legacy records. The line's line, fixed and point deltas must equal the
// record's, with axis 1 as Y and axis 2 as X.
TEST_F(EventLogFieldsTest, ScrollsSayLineFixedAndPointDeltasOfBothAxes)
{
    struct Case {
        bool natural;
        int32_t h, v;
    };
    // The cases cover natural direction, a large negative horizontal delta, and a vertical delta
    // of 32767.
    const Case cases[] = {{false, 3, -25}, {true, 3, -25}, {false, -200, 0}, {false, 0, 32767}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.h << "," << c.v << (c.natural ? " natural" : ""));
        plat::ResetEventSink();
        plat::SetGlobalUserDefault(kNaturalScrollingKey, c.natural);
        ASSERT_EQ(Poster().PostScroll(c.h, c.v), 0);
        const auto log = Log();
        ASSERT_EQ(log.size(), 1u);
        const NXEventData r = RecordOf(log[0].posted);
        const CSettingsMapPtr& line = log[0].line;
        EXPECT_EQ(line->StringForKeyWithDefault("event", ""), "scroll");
        EXPECT_EQ(line->IntegerForKeyWithDefault("lineDeltaY", 0), r.scrollWheel.deltaAxis1);
        EXPECT_EQ(line->IntegerForKeyWithDefault("lineDeltaX", 0), r.scrollWheel.deltaAxis2);
        // Fixed deltas are 16.16 fixed-point, so the line shows the record value divided by 65536:
        // a record value of 98304 logs as 1.5.
        EXPECT_EQ(line->DoubleForKeyWithDefault("fixedDeltaY", 0), r.scrollWheel.fixedDeltaAxis1 / 65536.0);
        EXPECT_EQ(line->DoubleForKeyWithDefault("fixedDeltaX", 0), r.scrollWheel.fixedDeltaAxis2 / 65536.0);
        EXPECT_EQ(line->IntegerForKeyWithDefault("pointDeltaY", 0), r.scrollWheel.pointDeltaAxis1);
        EXPECT_EQ(line->IntegerForKeyWithDefault("pointDeltaX", 0), r.scrollWheel.pointDeltaAxis2);
        // The line says "continuous" exactly when the record's reserved1 is 1.
        EXPECT_EQ(line->BoolForKeyWithDefault("continuous", false), r.scrollWheel.reserved1 == 1);
        EXPECT_TRUE(line->IsKeyPresent("record"));
    }
}

// Each gesture poster generation writes its own record layout, so every log line is checked
// against the record decoded at that generation's offsets. Swipes and smart zoom are checked by
// their fields instead.
TEST_F(EventLogFieldsTest, GesturesSayTheirKindPhaseAndAmountOrDirection)
{
    struct Seen {
        std::string gesture;
        std::string phase;
        double amount;
        std::string direction;
        bool operator==(const Seen&) const = default;
    };
    // The record's own parts, read at the offsets of the poster that wrote
    // it, named as the log names them.
    auto fromRecord = [](const plat::SystemEvent& e, size_t state, size_t amount) {
        const char* kinds[64] = {};
        kinds[5] = "rotate";
        kinds[6] = "scroll";
        kinds[8] = "zoom";
        const auto& r = e.Raw();
        Seen s;
        const uint8_t subType = r[CMacHIDGestureEvent::kSubTypeOffset];
        if (subType == 61 || subType == 62) {
            s.gesture = kinds[r[amount]];
            s.phase = subType == 61 ? "begin" : "end";
            s.amount = 0;
            return s;
        }
        s.gesture = kinds[subType];
        s.phase = r[state] == 1 ? "begin" : r[state] == 2 ? "change" : "end";
        float value = 0;
        std::memcpy(&value, r.data() + amount, sizeof value);
        s.amount = value;
        return s;
    };
    // A missing gesture name reads as "?", so it cannot accidentally match an empty name.
    auto fromLine = [](const CSettingsMapPtr& line) {
        return Seen{line->StringForKeyWithDefault("gesture", "?"), line->StringForKeyWithDefault("phase", ""),
                    line->DoubleForKeyWithDefault("amount", 0), line->StringForKeyWithDefault("direction", "")};
    };

    // The framework version selects the generation. The offsets say where its records keep the
    // state and amount, and kind is the gesture posted.
    struct Generation {
        double appKit;
        std::unique_ptr<CMacHIDGestureEvent> poster;
        size_t state;
        size_t amount;
        EIOHIDEventType kind;
    };
    Generation generations[2] = {
        {1504, std::make_unique<CMacHIDGestureEventOSX1010>(), CMacHIDGestureEventOSX1010::kStateOffset,
         CMacHIDGestureEventOSX1010::kAmountOffset, eIOHIDEventTypeZoom},
        {1265, std::make_unique<CMacHIDGestureEventOSX108>(), CMacHIDGestureEventOSX108::kStateOffset,
         CMacHIDGestureEventOSX108::kAmountOffset, eIOHIDEventTypeRotation},
    };
    for (Generation& g : generations) {
        SCOPED_TRACE(testing::Message() << "framework " << g.appKit);
        plat::ResetEventSink();
        // Set before posting, since the log's decoding depends on this version.
        plat::SetAppKitVersionNumber(g.appKit);
        g.poster->PostGesture(eIOHIDEventTypeBeginGesture, g.kind);
        g.poster->PostGesture(g.kind, 0.25f);
        g.poster->PostGesture(g.kind, -0.5f);
        g.poster->PostGesture(eIOHIDEventTypeEndGesture, g.kind);
        const auto log = Log();
        // At least the four posts. Any extra events are checked by the same comparison.
        ASSERT_GE(log.size(), 4u);
        for (const Logged& l : log) {
            EXPECT_EQ(l.line->StringForKeyWithDefault("event", ""), "gesture");
            EXPECT_EQ(fromLine(l.line), fromRecord(l.posted.event, g.state, g.amount));
        }
        EXPECT_EQ(fromLine(log.front().line).phase, "begin");
        EXPECT_EQ(fromLine(log.back().line).phase, "end");
    }

    // Swipes and smart zoom are serialized events: their kind and mask are
    // fields.
    plat::ResetEventSink();
    CMacHIDGestureEvent::PostSwipe(kIOHIDSwipeLeft);
    CMacHIDGestureEvent::PostSwipe(kIOHIDSwipeDown);
    CMacHIDGestureEvent::PostSmartZoom();
    const auto log = Log();
    ASSERT_EQ(log.size(), 3u);
    const char* directions[] = {"left", "down"};
    for (int i = 0; i < 2; ++i) {
        // Swipes carry subtype 16 and smart zoom carries 22. Their kind or direction is read from
        // the event's fields, not a raw record.
        EXPECT_EQ(log[i].posted.event.IntegerField(plat::kFieldGestureSubtype), 16);
        EXPECT_EQ(fromLine(log[i].line), (Seen{"swipe", "", 0, directions[i]}));
        EXPECT_TRUE(log[i].line->IsKeyPresent("data"));
    }
    EXPECT_EQ(log[2].posted.event.IntegerField(plat::kFieldGestureSubtype), 22);
    EXPECT_EQ(fromLine(log[2].line), (Seen{"smartZoom", "", 0, ""}));
}

// Typing a capital through the US layout fixture produces flags-changed events at the tap around
// keyboard events. The modifiers on each key line must match the latest flags-changed state,
// tracked in held.
TEST_F(EventLogFieldsTest, KeysSayTheirCodeCharacterModifiersAndDownOrUp)
{
    std::string error;
    ASSERT_TRUE(plat::LoadCurrentKeyboardLayout(
        std::string(ORVEL_TEST_FIXTURES) + "/../../Platform/fixtures/keyboard-layouts/us.keylayout", &error))
        << error;
    // A capital: shift goes down around the key.
    ASSERT_EQ(Poster().PostKeyEvent(kNoVirtualKeyCode, 'C', 0, eModifierNone, eOrvelKeyStateDownUp, false), 0);
    uint64_t held = 0;   // the modifiers as the flags-changed events say
    std::vector<std::string> keys;
    for (const Logged& l : Log()) {
        const plat::PostedEvent& p = l.posted;
        if (p.kind == plat::PostKind::Tap) {
            // Any tap event in this log must be a flags-changed event. Its flags become the state
            // held for the key events that follow.
            ASSERT_EQ(p.event.Type(), plat::kEventFlagsChanged);
            held = p.event.Flags();
            EXPECT_EQ(l.line->StringForKeyWithDefault("event", ""), "flagsChanged");
            EXPECT_EQ(Modifiers(l.line), held ? std::vector<std::string>{"shift"} : std::vector<std::string>{});
            continue;
        }
        ASSERT_EQ(p.kind, plat::PostKind::Keyboard);
        EXPECT_EQ(l.line->StringForKeyWithDefault("event", ""), p.keyDown ? "keyDown" : "keyUp");
        EXPECT_EQ(l.line->IntegerForKeyWithDefault("keyCode", -1), p.keyCode);
        EXPECT_EQ(l.line->BoolForKeyWithDefault("down", !p.keyDown), p.keyDown);
        // Characters below 0x20 are logged as an empty string; any other character as itself.
        const std::string character =
            p.character >= 0x20 ? std::string(1, static_cast<char>(p.character)) : std::string();
        EXPECT_EQ(l.line->StringForKeyWithDefault("character", ""), character);
        EXPECT_EQ(Modifiers(l.line), held ? std::vector<std::string>{"shift"} : std::vector<std::string>{});
        keys.push_back(std::to_string(p.keyCode) + (p.keyDown ? " down" : " up") +
                       (held ? " with shift" : ""));
    }
    // The flags-changed event that clears shift comes before the last key-up, so only that one is
    // logged without shift.
    EXPECT_EQ(keys, (std::vector<std::string>{"56 down with shift", "8 down with shift", "8 up with shift",
                                              "56 up"}));
}

} // namespace
