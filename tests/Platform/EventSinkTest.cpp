#include "Platform/EventSink.h"

#include "Platform/Clock.h"
#include "Platform/Displays.h"
#include "Platform/RunLoop.h"
#include "Platform/SystemInfo.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include "Platform/Signals.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class EventSinkTest : public ::testing::Test {
protected:
    EventSinkTest() { plat::ResetEventSink(); }
    ~EventSinkTest() override
    {
        plat::WriteEventLogWhenIdle(false);
        plat::SetEventLogPath("");
        plat::ResetEventSink();
        plat::ResetDisplays();
    }
};

plat::DisplayDescription DisplayAt(plat::DisplayID id, int x, int y, int w, int h)
{
    plat::DisplayDescription d;
    d.id = id;
    d.bounds = plat::DisplayBounds{x, y, w, h};
    return d;
}

std::vector<uint8_t> Entry(uint16_t count, uint16_t tag, std::vector<uint8_t> values)
{
    std::vector<uint8_t> out = {uint8_t(count >> 8), uint8_t(count), uint8_t(tag >> 8), uint8_t(tag)};
    out.insert(out.end(), values.begin(), values.end());
    return out;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

TEST_F(EventSinkTest, SerializedEventsAreReadEntryByEntry)
{
    const std::vector<uint8_t> bytes = Join({
        Entry(1, 0x4001, {0, 0, 0, 29}),                                       // type
        Entry(2, 0xD002, {0x40, 0x59, 0, 0, 0, 0, 0, 0, 0x40, 0x49, 0, 0, 0, 0, 0, 0}),   // (100, 50)
        Entry(1, 0x8004, {0, 0, 0, 0, 0, 0x10, 0, 0}),                         // flags
        Entry(1, 0x406E, {0, 0, 0, 16}),                                       // field 110
        Entry(1, 0x2010, {0xFF, 0xFE}),                                        // field 16: -2
        Entry(3, 0x1078, {1, 2, 3}),                                           // a block, kept raw
    });
    auto event = plat::SystemEvent::CreateFromData(bytes);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->Type(), 29u);
    EXPECT_EQ(event->X(), 100.0);
    EXPECT_EQ(event->Y(), 50.0);
    EXPECT_EQ(event->Flags(), 0x100000u);
    EXPECT_EQ(event->IntegerField(110), 16);
    EXPECT_EQ(event->IntegerField(16), -2);
    EXPECT_FALSE(event->HasIntegerField(120));
    EXPECT_EQ(std::vector<uint8_t>(event->Raw().begin(), event->Raw().end()), bytes);

    // Truncated anywhere, an unknown kind, a zero count, a malformed type or
    // no type at all: not an event.
    for (size_t cut = 1; cut < bytes.size(); ++cut) {
        if (cut == 8 || cut == 28 || cut == 40 || cut == 48 || cut == 54) {
            continue;   // whole entries
        }
        EXPECT_FALSE(plat::SystemEvent::CreateFromData({bytes.data(), cut})) << cut;
    }
    EXPECT_FALSE(plat::SystemEvent::CreateFromData(Entry(1, 0x3001, {0, 0, 0})));
    EXPECT_FALSE(plat::SystemEvent::CreateFromData(Join({Entry(1, 0x4001, {0, 0, 0, 29}), Entry(0, 0x4002, {})})));
    EXPECT_FALSE(plat::SystemEvent::CreateFromData(Entry(1, 0x2001, {0, 29})));
    EXPECT_FALSE(plat::SystemEvent::CreateFromData(Entry(1, 0x406E, {0, 0, 0, 16})));
    EXPECT_FALSE(plat::SystemEvent::CreateFromData(std::vector<uint8_t>{}));
}

TEST_F(EventSinkTest, PointerAgreesInBothCoordinateSystemsAndFollowsMouseEvents)
{
    ASSERT_TRUE(plat::SetDisplays({DisplayAt(1, 0, 0, 1440, 900), DisplayAt(2, 1440, -200, 1024, 768)}));
    plat::SetMouseLocation(10, 20);
    EXPECT_EQ(plat::MouseLocationBottomLeft().x, 10);
    EXPECT_EQ(plat::MouseLocationBottomLeft().y, 880);

    plat::SystemEvent move = plat::SystemEvent::Create(nullptr);
    EXPECT_EQ(move.X(), 10);   // made at the pointer
    move.SetType(plat::kEventMouseMoved);
    move.SetLocation(1500, -100);
    plat::PostEvent(move);
    EXPECT_EQ(plat::MouseLocation().x, 1500);
    EXPECT_EQ(plat::MouseLocation().y, -100);
    EXPECT_EQ(plat::MouseLocationBottomLeft().y, 1000);

    // Flags and keys leave it alone; legacy posts move it as their options say.
    plat::SystemEvent flags = plat::SystemEvent::Create(nullptr);
    flags.SetType(plat::kEventFlagsChanged);
    flags.SetLocation(0, 0);
    plat::PostEvent(flags);
    EXPECT_EQ(plat::MouseLocation().x, 1500);
    auto hid = plat::HidSystemConnection::Open();
    ASSERT_TRUE(hid);
    uint8_t record[plat::kLegacyEventRecordSize] = {};
    record[0] = 0xFB;   // dx -5
    record[1] = 0xFF;
    record[2] = 0xFF;
    record[3] = 0xFF;
    record[4] = 7;      // dy 7
    EXPECT_EQ(hid->Post(plat::kEventMouseMoved, 0, 0, record, 2, 0, plat::kLegacySetRelativeCursorPosition), 0);
    EXPECT_EQ(plat::MouseLocation().x, 1495);
    EXPECT_EQ(plat::MouseLocation().y, -93);
    EXPECT_EQ(hid->Post(plat::kEventLeftMouseDown, 30, 40, record, 2, 0, plat::kLegacySetCursorPosition), 0);
    EXPECT_EQ(plat::MouseLocation().x, 30);
    EXPECT_EQ(hid->Post(plat::kEventScrollWheel, 90, 90, record, 2, 0, plat::kLegacyKeepCursor), 0);
    EXPECT_EQ(plat::MouseLocation().y, 40);
}

// The HID system keeps the cursor on the displays: a relative move far past
// an edge stops at it, on the display the move came from.
TEST_F(EventSinkTest, LegacyRelativeMovesStopAtTheDisplaysEdges)
{
    ASSERT_TRUE(plat::SetDisplays({DisplayAt(1, 0, 0, 1440, 900), DisplayAt(2, 1440, -200, 1024, 768)}));
    auto hid = plat::HidSystemConnection::Open();
    ASSERT_TRUE(hid);
    struct Case {
        const char* what;
        double fromX;
        double fromY;
        int32_t dx;
        int32_t dy;
        double x;
        double y;
    };
    const Case cases[] = {
        {"left", 100, 100, -100000, 0, 0, 100},
        {"top", 100, 100, 0, -100000, 100, 0},
        {"bottom", 100, 100, 0, 100000, 100, 899},
        {"right of the second", 1500, 100, 100000, 0, 2463, 100},
        {"top of the second", 1500, 100, 0, -100000, 1500, -200},
        {"onto the second", 1400, -50, 100, 0, 1500, -50},
        {"the widest move", 100, 100, INT32_MIN, INT32_MAX, 0, 899},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::SetMouseLocation(c.fromX, c.fromY);
        uint8_t record[plat::kLegacyEventRecordSize] = {};
        std::memcpy(record, &c.dx, 4);
        std::memcpy(record + 4, &c.dy, 4);
        EXPECT_EQ(hid->Post(plat::kEventMouseMoved, 0, 0, record, 2, 0, plat::kLegacySetRelativeCursorPosition), 0);
        EXPECT_EQ(plat::MouseLocation().x, c.x);
        EXPECT_EQ(plat::MouseLocation().y, c.y);
    }
}

TEST_F(EventSinkTest, DisplaysAreFoundByPointAndRectangle)
{
    ASSERT_TRUE(plat::SetDisplays({DisplayAt(1, 0, 0, 100, 100), DisplayAt(2, 100, 0, 100, 100),
                                   DisplayAt(3, 50, 100, 100, 100)}));
    using Ids = std::vector<plat::DisplayID>;
    EXPECT_EQ(plat::GetDisplaysWithPoint(99.5, 0, 9), Ids{1});
    EXPECT_EQ(plat::GetDisplaysWithPoint(100, 0, 9), Ids{2});   // right edge is outside
    EXPECT_EQ(plat::GetDisplaysWithPoint(-10, 50, 9), Ids{});
    EXPECT_EQ(plat::GetDisplaysWithRect(90, 90, 20, 20, 9), (Ids{1, 2, 3}));
    EXPECT_EQ(plat::GetDisplaysWithRect(90, 90, 20, 20, 2), (Ids{1, 2}));
    EXPECT_EQ(plat::GetDisplaysWithRect(200, 0, 10, 10, 9), Ids{});
    EXPECT_EQ(plat::GetDisplaysWithRect(10, 10, 0, 10, 9), Ids{});
}

TEST_F(EventSinkTest, PostsFromTwoThreadsKeepEachThreadsOrder)
{
    constexpr int kEach = 200;
    auto keys = [](uint16_t key) {
        for (int i = 0; i < kEach; ++i) {
            plat::PostKeyboardEvent(static_cast<uint16_t>(i), key, true);
        }
    };
    std::thread other(keys, 2);
    keys(1);
    other.join();
    const auto posted = plat::PostedEvents();
    ASSERT_EQ(posted.size(), 2u * kEach);
    int next[3] = {0, 0, 0};
    for (size_t i = 0; i < posted.size(); ++i) {
        EXPECT_EQ(posted[i].sequence, i + 1);
        EXPECT_EQ(posted[i].character, next[posted[i].keyCode]++);
    }
}

TEST_F(EventSinkTest, ThePointerReadWhileAnotherThreadMovesItIsAlwaysOnePlaceItWasAt)
{
    constexpr int kMoves = 20000;
    plat::SetMouseLocation(0, 0);
    std::atomic<bool> done{false};
    std::thread mover([&done] {
        for (int i = 1; i <= kMoves; ++i) {
            plat::SetMouseLocation(i, -i);
        }
        done = true;
    });
    int torn = 0;
    double last = 0;
    int backwards = 0;
    while (!done) {
        const plat::PointerLocation at = plat::MouseLocation();
        torn += at.x != -at.y ? 1 : 0;
        backwards += at.x < last ? 1 : 0;
        last = at.x;
    }
    mover.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(backwards, 0);
    EXPECT_EQ(plat::MouseLocation().x, kMoves);
}

TEST_F(EventSinkTest, ListenOnlyTapsHearMatchingEventsOnTheirLoop)
{
    std::vector<uint32_t> heard;
    auto tap = plat::EventTap::CreateListenOnly(plat::EventMaskBit(plat::kEventLeftMouseUp),
                                                [&](const plat::SystemEvent& e) { heard.push_back(e.Type()); });
    plat::RunLoop& loop = plat::RunLoop::Current();
    loop.AddSource(tap->Source(), plat::kCommonRunLoopModes);

    auto post = [](uint32_t type) {
        plat::SystemEvent e = plat::SystemEvent::Create(nullptr);
        e.SetType(type);
        plat::PostEvent(e);
    };
    std::thread([&] { post(plat::kEventLeftMouseDown); post(plat::kEventLeftMouseUp); }).join();
    EXPECT_TRUE(heard.empty());   // nothing is called on the posting thread
    loop.RunInMode(plat::kDefaultRunLoopMode, 0, false);
    EXPECT_EQ(heard, std::vector<uint32_t>{plat::kEventLeftMouseUp});

    tap->SetEnabled(false);
    post(plat::kEventLeftMouseUp);
    tap->SetEnabled(true);
    post(plat::kEventLeftMouseUp);
    loop.RunInMode(plat::kDefaultRunLoopMode, 0, false);
    EXPECT_EQ(heard.size(), 2u);
    loop.RemoveSource(tap->Source(), plat::kCommonRunLoopModes);
}

TEST_F(EventSinkTest, JsonLogHoldsOneLinePerPostInRecorderOrder)
{
    orveltest::TempDir dir;
    const std::string path = dir.Str() + "/events.jsonl";
    plat::ScopedManualClock clock(5'000'000);
    ASSERT_TRUE(plat::SetEventLogPath(path));
    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    plat::SetMouseLocation(12.5, 7);
    plat::SystemEvent click = plat::SystemEvent::Create(nullptr);
    click.SetType(plat::kEventLeftMouseDown);
    click.SetTimestamp(1234);
    click.SetIntegerField(plat::kFieldMouseClickState, 2);
    click.SetDoubleField(plat::kFieldMousePressure, 0.5);
    plat::PostEvent(click);
    plat::PostKeyboardEvent('c', 8, false);
    uint8_t record[plat::kLegacyEventRecordSize] = {1, 2};
    plat::HidSystemConnection::Open()->Post(plat::kEventScrollWheel, -3, 4, record, 2, 0, 0);
    // A zoom's change in the layout of the later window servers.
    const double appKit = plat::AppKitVersionNumber();
    plat::SetAppKitVersionNumber(1404);
    plat::SystemEvent zoom = plat::SystemEvent::Create(nullptr);
    zoom.SetType(plat::kEventGesture);
    zoom.SetTimestamp(99);
    uint8_t* zoomRecord = zoom.MutableRecord();
    zoomRecord[160] = 8;
    zoomRecord[174] = 2;
    const float amount = 0.25f;
    std::memcpy(zoomRecord + 188, &amount, sizeof amount);
    plat::PostEvent(zoom);
    plat::SetAppKitVersionNumber(appKit);

    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    const auto posted = plat::PostedEvents();
    ASSERT_EQ(lines.size(), posted.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], plat::EventLogLine(posted[i]));
    }
    // What the event is comes right after how it was posted; the raw record,
    // most of a line, comes last.
    EXPECT_EQ(lines[0], "{\"seq\":1,\"at\":5000,\"post\":\"tap\",\"type\":1,\"event\":\"leftDown\",\"button\":\"left\","
                        "\"down\":true,\"clicks\":2,\"time\":1234,\"x\":12.5,\"y\":7,\"flags\":0,\"source\":-2,"
                        "\"fields\":{\"clickState\":2},\"doubleFields\":{\"pressure\":0.5}}");
    EXPECT_EQ(lines[1], "{\"seq\":2,\"at\":5000,\"post\":\"keyboard\",\"event\":\"keyUp\",\"keyCode\":8,"
                        "\"character\":\"c\",\"modifiers\":[],\"down\":false,\"char\":99,\"key\":8}");
    // The record read as a scroll: axis 1 is 0x0201 in the poster's order.
    EXPECT_EQ(lines[2], "{\"seq\":3,\"at\":5000,\"post\":\"legacy\",\"type\":22,\"event\":\"scroll\","
                        "\"lineDeltaY\":513,\"lineDeltaX\":0,\"fixedDeltaY\":0,\"fixedDeltaX\":0,\"pointDeltaY\":0,"
                        "\"pointDeltaX\":0,\"continuous\":false,\"x\":-3,\"y\":4,\"options\":0,\"version\":2,"
                        "\"eventFlags\":0,\"record\":\"0102" + std::string(92, '0') + "\"}");
    std::string zoomHex(2 * plat::kEventRecordSize, '0');
    zoomHex.replace(2 * 160, 2, "08");
    zoomHex.replace(2 * 174, 2, "02");
    zoomHex.replace(2 * 188, 8, "0000803e");
    EXPECT_EQ(lines[3], "{\"seq\":4,\"at\":5000,\"post\":\"tap\",\"type\":29,\"event\":\"gesture\",\"gesture\":\"zoom\","
                        "\"phase\":\"change\",\"amount\":0.25,\"time\":99,\"x\":12.5,\"y\":7,\"flags\":0,"
                        "\"source\":-2,\"fields\":{},\"doubleFields\":{},\"record\":\"" + zoomHex + "\"}");
}

TEST_F(EventSinkTest, AFailedLogWriteTurnsTheLogOffWithOneDiagnostic)
{
    orveltest::DiagCapture diag;
    ASSERT_TRUE(plat::SetEventLogPath("/dev/full"));
    plat::PostKeyboardEvent('a', 0, true);
    plat::PostKeyboardEvent('a', 0, false);
    EXPECT_EQ(plat::PostedEventCount(), 2u);   // the recorder keeps everything
    EXPECT_EQ(diag.SyslogMessages().size(), 1u);
    EXPECT_EQ(plat::EventLogPath(), "");

    // A path through a symbolic link is refused.
    orveltest::TempDir dir;
    const std::string link = dir.Str() + "/events-link";
    ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
    EXPECT_FALSE(plat::SetEventLogPath(link));
}

TEST_F(EventSinkTest, ScriptedRefusalsComeBackAsErrors)
{
    plat::SetHidSystemAvailable(false);
    EXPECT_FALSE(plat::HidSystemConnection::Open());
    plat::SetEventSourceCreationFails(true);
    EXPECT_FALSE(plat::EventSource::Create(plat::EventSourceState::HidSystem));
    plat::SetKeyboardPostResult(-1);
    EXPECT_EQ(plat::PostKeyboardEvent('a', 0, true), -1);
    EXPECT_EQ(plat::PostedEventCount(), 0u);
}

} // namespace

namespace {

// Everything an event answers, field by field.
void ExpectSameReading(const plat::SystemEvent& got, const plat::SystemEvent& want)
{
    EXPECT_TRUE(got == want);
    EXPECT_EQ(got.IntegerFieldCount(), want.IntegerFieldCount());
    EXPECT_EQ(got.DoubleFieldCount(), want.DoubleFieldCount());
    for (uint32_t field = 0; field <= plat::kEventFieldCount; ++field) {
        EXPECT_EQ(got.HasIntegerField(field), want.HasIntegerField(field)) << field;
        EXPECT_EQ(got.IntegerField(field), want.IntegerField(field)) << field;
        EXPECT_EQ(got.HasDoubleField(field), want.HasDoubleField(field)) << field;
        EXPECT_EQ(got.DoubleField(field), want.DoubleField(field)) << field;
    }
    const auto a = got.Raw();
    const auto b = want.Raw();
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()));
}

TEST_F(EventSinkTest, AnEventCopiedOrMovedOverAnotherKeepsNothingOfIt)
{
    std::vector<plat::SystemEvent> events(4);
    for (uint32_t field : {0u, 63u, 64u, 127u}) {
        events[1].SetIntegerField(field, 1000 + field);
    }
    events[1].SetDoubleField(2, 0.5);
    events[1].SetDoubleField(7, -3.0);
    events[2].SetType(plat::kEventGesture);
    events[2].MutableRecord()[160] = 6;
    events[2].MutableRecord()[255] = 9;
    events[2].SetIntegerField(5, -7);
    const uint8_t bytes[] = {0, 1, 0x40, 1, 0, 0, 0, plat::kEventScrollWheel, 0, 1, 0x40, 9, 0, 0, 0, 4};
    events[3] = *plat::SystemEvent::CreateFromData(bytes);
    for (const plat::SystemEvent& from : events) {
        for (const plat::SystemEvent& over : events) {
            plat::SystemEvent copied = from;
            copied = over;
            ExpectSameReading(copied, over);
            plat::SystemEvent moved = from;
            plat::SystemEvent source = over;
            moved = std::move(source);
            ExpectSameReading(moved, over);
        }
    }
    // A record first asked for after a copy starts blank, whatever the
    // event held before.
    plat::SystemEvent reused = events[2];
    reused = events[0];
    const uint8_t* record = reused.MutableRecord();
    EXPECT_TRUE(std::all_of(record, record + plat::kEventRecordSize, [](uint8_t b) { return b == 0; }));
}

TEST_F(EventSinkTest, ASlotTheRecorderReusesHoldsOnlyItsNewPost)
{
    plat::SystemEvent gesture = plat::SystemEvent::Create(nullptr);
    gesture.SetType(plat::kEventGesture);
    gesture.SetIntegerField(plat::kFieldGestureSubtype, 6);
    gesture.MutableRecord()[160] = 6;
    for (size_t i = 0; i < plat::kRecorderLimit; ++i) {
        plat::PostEvent(gesture);
    }
    uint8_t record[plat::kLegacyEventRecordSize] = {1};
    plat::HidSystemConnection::Open()->Post(plat::kEventMouseMoved, 1, 2, record, 2, 0, 0);
    plat::PostKeyboardEvent('a', 0, true);
    const auto posted = plat::PostedEvents();
    ASSERT_EQ(posted.size(), plat::kRecorderLimit);
    ExpectSameReading(posted[posted.size() - 2].event, plat::SystemEvent());
    ExpectSameReading(posted.back().event, plat::SystemEvent());
    ExpectSameReading(posted[posted.size() - 3].event, gesture);
}

TEST_F(EventSinkTest, AScrollGestureIsBoundedByItsBeginAndEndInEitherRecordLayout)
{
    const double version = plat::AppKitVersionNumber();
    struct Layout {
        double appKit;
        size_t kind;
        size_t otherKind;
    };
    // Before and after the 10.10 window server: the kind moved, the sub-type stayed.
    for (const Layout layout : {Layout{1265, 184, 188}, Layout{1343, 188, 184}}) {
        plat::SetAppKitVersionNumber(layout.appKit);
        auto gesture = [](uint8_t subType, size_t at, uint8_t kind) {
            plat::SystemEvent event;
            event.SetType(plat::kEventGesture);
            event.MutableRecord()[160] = subType;
            event.MutableRecord()[at] = kind;
            return plat::ScrollGestureBoundary(event);
        };
        EXPECT_EQ(gesture(61, layout.kind, 6), 1) << layout.appKit;
        EXPECT_EQ(gesture(62, layout.kind, 6), -1) << layout.appKit;
        EXPECT_EQ(gesture(61, layout.kind, 8), 0) << layout.appKit;   // a zoom's begin
        EXPECT_EQ(gesture(6, layout.kind, 6), 0) << layout.appKit;    // a scroll's change
        EXPECT_EQ(gesture(62, layout.otherKind, 6), 0) << layout.appKit;
    }
    plat::SetAppKitVersionNumber(version);
    plat::SystemEvent scroll;
    scroll.SetType(plat::kEventScrollWheel);
    scroll.MutableRecord()[160] = 61;
    EXPECT_EQ(plat::ScrollGestureBoundary(scroll), 0);
}

TEST_F(EventSinkTest, AfterAClearTheRecorderHoldsOnlyTheNewPosts)
{
    // Slots outlive a clear: each new post must still read as if made fresh.
    plat::SystemEvent gesture = plat::SystemEvent::Create(nullptr);
    gesture.SetType(plat::kEventGesture);
    gesture.SetIntegerField(plat::kFieldGestureSubtype, 6);
    gesture.MutableRecord()[160] = 6;
    uint8_t record[plat::kLegacyEventRecordSize] = {7, 8, 9};
    plat::PostEvent(gesture);
    plat::HidSystemConnection::Open()->Post(plat::kEventMouseMoved, 1, 2, record, 2, 3, 4);
    plat::PostKeyboardEvent('a', 5, true);
    const std::vector<plat::PostedEvent> before = plat::PostedEvents();
    ASSERT_EQ(before.size(), 3u);

    plat::ClearPostedEvents();
    EXPECT_EQ(plat::PostedEventCount(), 0u);
    EXPECT_TRUE(plat::PostedEvents().empty());
    // Each kind lands in a slot that held another kind.
    plat::PostKeyboardEvent('b', 6, false);
    plat::PostEvent(gesture);
    plat::HidSystemConnection::Open()->Post(plat::kEventMouseMoved, 1, 2, record, 2, 3, 4);
    const std::vector<plat::PostedEvent> after = plat::PostedEvents();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(plat::PostedEventCount(), 3u);

    plat::PostedEvent keyboard = before[2];
    keyboard.character = 'b';
    keyboard.keyCode = 6;
    keyboard.keyDown = false;
    const plat::PostedEvent* const want[] = {&keyboard, &before[0], &before[1]};
    for (size_t i = 0; i < after.size(); ++i) {
        plat::PostedEvent got = after[i];
        EXPECT_EQ(got.sequence, 4 + i);
        got.sequence = want[i]->sequence;
        got.postedAt = want[i]->postedAt;
        EXPECT_TRUE(got == *want[i]) << "post " << i;
        ExpectSameReading(after[i].event, want[i]->event);
    }
}

TEST_F(EventSinkTest, TheRecorderKeepsTheLatestPostsOnly)
{
    for (size_t i = 0; i < plat::kRecorderLimit + 5; ++i) {
        plat::PostKeyboardEvent(0, 1, true);
    }
    const auto posted = plat::PostedEvents();
    ASSERT_EQ(posted.size(), plat::kRecorderLimit);
    EXPECT_EQ(posted.front().sequence, 6u);
    EXPECT_EQ(posted.back().sequence, plat::kRecorderLimit + 5);
}

} // namespace

namespace {

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The n-th of a mix of posts: pointer moves on the legacy road, gestures
// with their record, serialized events and keys.
void PostMixed(size_t n)
{
    switch (n % 4) {
    case 0: {
        uint8_t record[plat::kLegacyEventRecordSize] = {static_cast<uint8_t>(n), 0, 0, 0, 1};
        plat::HidSystemConnection::Open()->Post(plat::kEventMouseMoved, 10, 20, record, 2, 0, 4);
        break;
    }
    case 1: {
        plat::SystemEvent gesture = plat::SystemEvent::Create(nullptr);
        gesture.SetType(plat::kEventGesture);
        gesture.MutableRecord()[160] = 8;
        gesture.MutableRecord()[188] = static_cast<uint8_t>(n);
        plat::PostEvent(gesture);
        break;
    }
    case 2: {
        const uint8_t bytes[] = {0, 1, 0x40, 1, 0, 0, 0, plat::kEventScrollWheel, 0, 2, 0xD0, 2,
                                 0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A, 0x40, 0, 0, 0, 0, 0, 0, 0};
        plat::PostEvent(*plat::SystemEvent::CreateFromData(bytes));
        break;
    }
    default:
        plat::PostKeyboardEvent(static_cast<uint16_t>('a' + n % 26), 0, n % 8 == 3);
        break;
    }
}

TEST_F(EventSinkTest, LinesWrittenWhenIdleAreTheLinesWrittenAtEachPost)
{
    orveltest::TempDir dir;
    plat::ScopedManualClock clock(5'000'000);
    const size_t posts = 3 * plat::kEventLogBacklog + 7;
    const std::string atPost = dir.Str() + "/at-post.jsonl";
    ASSERT_TRUE(plat::SetEventLogPath(atPost));
    for (size_t n = 0; n < posts; ++n) {
        PostMixed(n);
    }

    plat::ResetEventSink();
    const std::string whenIdle = dir.Str() + "/when-idle.jsonl";
    ASSERT_TRUE(plat::SetEventLogPath(whenIdle));
    plat::WriteEventLogWhenIdle(true);
    auto lines = [&whenIdle] {
        const std::string text = ReadText(whenIdle);
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    };
    for (size_t n = 1; n <= posts; ++n) {
        PostMixed(n - 1);
        // No loop waits here: the posts wait until there are too many,
        // then all are written at once.
        if (n % plat::kEventLogBacklog <= 1 || n == posts) {
            EXPECT_EQ(lines(), n / plat::kEventLogBacklog * plat::kEventLogBacklog) << "after post " << n;
        }
    }
    plat::FlushEventLog();
    EXPECT_EQ(lines(), posts);
    EXPECT_EQ(ReadText(whenIdle), ReadText(atPost));
}

// Whatever comes next, the lines that wait are written first, to the log
// they were meant for.
TEST_F(EventSinkTest, WaitingLinesAreWrittenWhenALoopWaitsAndBeforeAnythingDropsThem)
{
    orveltest::TempDir dir;
    const std::string elsewhere = dir.Str() + "/elsewhere.jsonl";
    const struct {
        const char* what;
        std::function<void()> step;
    } kSteps[] = {
        {"a loop about to wait", [] { plat::RunLoop::Current().RunInMode(plat::kDefaultRunLoopMode, 0.001, false); }},
        {"a loop whose time was up before it could wait",
         [] { plat::RunLoop::Current().RunInMode(plat::kDefaultRunLoopMode, 0, false); }},
        {"a flush", plat::FlushEventLog},
        {"the recorder emptied", plat::ClearPostedEvents},
        {"the sink reset", plat::ResetEventSink},
        {"the log moved", [&elsewhere] { plat::SetEventLogPath(elsewhere); }},
        {"lines at each post again", [] { plat::WriteEventLogWhenIdle(false); }},
    };
    int round = 0;
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.what);
        const std::string path = dir.Str() + "/events" + std::to_string(round++) + ".jsonl";
        ASSERT_TRUE(plat::SetEventLogPath(path));
        plat::WriteEventLogWhenIdle(true);
        plat::PostKeyboardEvent('a', 0, true);
        plat::PostKeyboardEvent('a', 0, false);
        std::string expected;
        for (const plat::PostedEvent& posted : plat::PostedEvents()) {
            expected += plat::EventLogLine(posted) + "\n";
        }
        EXPECT_EQ(ReadText(path), "");
        step.step();
        // At the recording's own pace the log's writer thread writes them
        // out: waited for, the bound only against a hang.
        for (int i = 0; i < 2000 && ReadText(path) != expected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(ReadText(path), expected);
        plat::WriteEventLogWhenIdle(false);
        plat::ResetEventSink();
    }
    EXPECT_EQ(ReadText(elsewhere), "");
}

// Numbers read as "%.17g" prints them, whole numbers and edges included.
TEST_F(EventSinkTest, LoggedNumbersAreThoseOfSeventeenSignificantDigits)
{
    std::vector<double> values = {0.0, -0.0, 0.1, -2.5, 960, -1, 1e-5, 1e-4, 0.30000000000000004,
                                  1e15 - 1, 1e15, -1e15, 1e16, 1e17, 123456789012345678.0, 9007199254740993.0,
                                  5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 1e21};
    std::mt19937_64 bits(45);
    while (values.size() < 2000) {
        const uint64_t pattern = bits();
        double value;
        std::memcpy(&value, &pattern, sizeof value);
        if (std::isfinite(value)) {
            values.push_back(value);
            values.push_back(std::trunc(value / 1e290));   // some whole ones
        }
    }
    for (const double value : values) {
        plat::PostedEvent posted;
        posted.event.SetLocation(value, 0);
        char printed[40];
        std::snprintf(printed, sizeof printed, "%.17g", value);
        EXPECT_NE(plat::EventLogLine(posted).find(std::string("\"x\":") + printed + ",\"y\":0,"), std::string::npos)
            << printed;
    }
}

} // namespace

namespace {

// The sequence numbers of a log's lines; a line that is not whole fails.
std::vector<uint64_t> SequencesOf(const std::string& log)
{
    std::vector<uint64_t> sequences;
    EXPECT_TRUE(log.empty() || log.back() == '\n') << "the last line is cut short";
    std::istringstream lines(log);
    static const std::regex kSeq("\"seq\":([0-9]+)[,}]");
    for (std::string line; std::getline(lines, line);) {
        std::smatch found;
        EXPECT_TRUE(line.front() == '{' && line.back() == '}' && std::regex_search(line, found, kSeq)) << line;
        if (!found.empty()) {
            sequences.push_back(std::stoull(found[1].str()));
        }
    }
    return sequences;
}

// Reads `fd` to its end on a thread of its own, pausing `pause` after each
// read until `fast` is set.
class PipeReader {
public:
    PipeReader(int fd, std::chrono::microseconds pause) : mFd(fd), mPause(pause)
    {
        mThread = std::thread([this] {
            char chunk[4096];
            for (;;) {
                pollfd ready{mFd, POLLIN, 0};
                if (::poll(&ready, 1, 100) == 0) {
                    if (std::chrono::steady_clock::now().time_since_epoch().count() > mGiveUpAt.load()) {
                        return;
                    }
                    continue;
                }
                const ssize_t n = ::read(mFd, chunk, sizeof chunk);
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                    continue;
                }
                if (n <= 0) {
                    return;
                }
                mText.append(chunk, static_cast<size_t>(n));
                if (!mFast.load()) {
                    std::this_thread::sleep_for(mPause);
                }
            }
        });
    }
    void Fast() { mFast = true; }
    // All that came, once the other end is closed (a minute at most: an end
    // left open fails a test rather than hang it).
    std::string Text()
    {
        mGiveUpAt = (std::chrono::steady_clock::now() + std::chrono::minutes(1)).time_since_epoch().count();
        mThread.join();
        ::close(mFd);
        return mText;
    }

private:
    int mFd;
    std::chrono::microseconds mPause;
    std::atomic<bool> mFast{false};
    std::atomic<std::chrono::steady_clock::rep> mGiveUpAt{std::numeric_limits<std::chrono::steady_clock::rep>::max()};
    std::string mText;
    std::thread mThread;
};

} // namespace

// At the recording's own pace a reader that does not read never holds up a
// post: the lines that find the log's ring full are dropped, whole, and
// their count is said once the reader has caught up.
TEST_F(EventSinkTest, AtItsOwnPaceAStalledReaderHoldsUpNoPostAndTheDroppedLinesAreCounted)
{
    orveltest::DiagCapture diag;
    orveltest::TempDir dir;
    const std::string fifo = dir.Str() + "/reader";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nobody reads it yet: refused at once, rather than waited on.
    EXPECT_FALSE(plat::SetEventLogPath(fifo));
    ASSERT_EQ(diag.SyslogMessages().size(), 1u);
    diag.Clear();
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(plat::SetEventLogPath(fifo));
    plat::WriteEventLogWhenIdle(true);
    // Far more than the ring and the pipe hold, and none of it read: a post
    // that waited for the reader would never return.
    const size_t posts = 24000;
    for (size_t n = 0; n < posts; ++n) {
        plat::PostKeyboardEvent('a', 0, n % 2 == 0);
        if (n % 100 == 99) {
            plat::RunLoop::Current().RunInMode(plat::kDefaultRunLoopMode, 0, false);
        }
    }
    // The reader wakes up: what the ring holds comes out, and once it has
    // caught up the log goes on.
    PipeReader read(reader, std::chrono::microseconds(0));
    plat::FlushEventLog();
    const size_t later = 100;
    for (size_t n = 0; n < later; ++n) {
        plat::PostKeyboardEvent('a', 0, n % 2 == 0);
    }
    plat::FlushEventLog();
    plat::SetEventLogPath("");
    const std::vector<uint64_t> sequences = SequencesOf(read.Text());

    ASSERT_GT(sequences.size(), later);
    EXPECT_TRUE(std::is_sorted(sequences.begin(), sequences.end()));
    EXPECT_EQ(sequences.front(), 1u);
    EXPECT_EQ(sequences.back(), posts + later);
    EXPECT_EQ(sequences[sequences.size() - later], posts + 1);
    size_t missing = sequences.front() - 1;
    for (size_t i = 1; i < sequences.size(); ++i) {
        missing += sequences[i] - sequences[i - 1] - 1;
    }
    EXPECT_GT(missing, 0u);
    static const std::regex kSaid(R"(could not keep up: ([0-9]+) lines? (was|were) dropped)");
    size_t said = 0;
    std::string first;
    for (const std::string& message : diag.SyslogMessages()) {
        std::smatch found;
        ASSERT_TRUE(std::regex_search(message, found, kSaid)) << message;
        said += std::stoull(found[1].str());
        first = first.empty() ? message : first;
    }
    EXPECT_EQ(said, missing);
    // The first gap is named by its posts.
    const auto gap = std::adjacent_find(sequences.begin(), sequences.end(),
                                        [](uint64_t a, uint64_t b) { return b != a + 1; });
    ASSERT_NE(gap, sequences.end());
    EXPECT_NE(first.find("(posts " + std::to_string(*gap + 1) + " to "), std::string::npos) << first;
}

// A standard output opened non-blocking is waited for when it is full, at
// either pace: every line arrives, in order, and the log stays on.
TEST_F(EventSinkTest, ANonBlockingStandardOutputThatIsFullIsWaitedFor)
{
    for (const bool virtualTime : {true, false}) {
        SCOPED_TRACE(virtualTime ? "at virtual time" : "at its own pace");
        std::optional<plat::ScopedManualClock> clock;
        if (virtualTime) {
            clock.emplace();
        }
        orveltest::DiagCapture diag;
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
        std::fflush(stdout);
        const int savedOut = ::dup(STDOUT_FILENO);
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[1]);
        PipeReader read(fds[0], std::chrono::microseconds(500));
        ASSERT_TRUE(plat::SetEventLogPath("-"));
        plat::WriteEventLogWhenIdle(true);
        const size_t posts = 3000;
        for (size_t n = 0; n < posts; ++n) {
            plat::PostKeyboardEvent('b', 11, n % 2 == 0);
            if (n % 100 == 99) {
                plat::FlushEventLog();
            }
        }
        plat::FlushEventLog();
        const std::string path = plat::EventLogPath();
        read.Fast();
        plat::WriteEventLogWhenIdle(false);
        plat::SetEventLogPath("");
        ::dup2(savedOut, STDOUT_FILENO);
        ::close(savedOut);
        const std::vector<uint64_t> sequences = SequencesOf(read.Text());
        EXPECT_EQ(path, "-");
        EXPECT_TRUE(diag.SyslogMessages().empty()) << diag.SyslogMessages().front();
        ASSERT_EQ(sequences.size(), posts);
        for (size_t i = 0; i < posts; ++i) {
            ASSERT_EQ(sequences[i], i + 1);
        }
        plat::ResetEventSink();
    }
}

// A log file that reaches the file-size limit (a full disk alike) keeps
// whole lines only, says so once and is off; the posts go on.
TEST_F(EventSinkTest, ALogFileThatFillsUpKeepsWholeLinesAndSaysSoOnce)
{
    plat::TurnWriteSignalsIntoErrors();
    for (const bool throughWriter : {false, true}) {
        SCOPED_TRACE(throughWriter ? "written between frames" : "written at each post");
        orveltest::DiagCapture diag;
        orveltest::TempDir dir;
        const std::string path = dir.Str() + "/events.jsonl";
        ASSERT_TRUE(plat::SetEventLogPath(path));
        plat::WriteEventLogWhenIdle(throughWriter);
        rlimit previous{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
        const rlimit small{1000, previous.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        for (int n = 0; n < 40; ++n) {
            plat::PostKeyboardEvent('c', 8, n % 2 == 0);
        }
        plat::FlushEventLog();
        const std::string now = plat::EventLogPath();
        ::setrlimit(RLIMIT_FSIZE, &previous);
        plat::WriteEventLogWhenIdle(false);
        EXPECT_EQ(plat::PostedEventCount(), 40u);
        EXPECT_EQ(now, "");
        const std::string text = ReadText(path);
        EXPECT_LE(text.size(), 1000u);
        const std::vector<uint64_t> sequences = SequencesOf(text);
        ASSERT_FALSE(sequences.empty());
        EXPECT_EQ(sequences.back(), sequences.size());
        ASSERT_EQ(diag.SyslogMessages().size(), 1u);
        EXPECT_EQ(diag.SyslogMessages()[0],
                  "Writing the event log " + path + " failed (File too large); events are no longer logged.");
        plat::ResetEventSink();
    }
}

// At the recording's own pace the log's writer writes to a copy of the
// log's descriptor. With no descriptor number left for that copy the log
// is off and says so once, as a failed write does, rather than drop every
// line without a word; the posts go on.
TEST_F(EventSinkTest, AWriterThatCannotCopyTheLogsDescriptorSaysSoOnce)
{
    orveltest::DiagCapture diag;
    orveltest::TempDir dir;
    // A first log with descriptors to spare, so that every call below has
    // been made once: the sanitizers need a descriptor to check a call the
    // first time.
    ASSERT_TRUE(plat::SetEventLogPath(dir.Str() + "/first.jsonl"));
    plat::WriteEventLogWhenIdle(true);
    plat::PostKeyboardEvent('d', 2, true);
    plat::FlushEventLog();
    const std::string path = dir.Str() + "/events.jsonl";
    ASSERT_TRUE(plat::SetEventLogPath(path));
    // Every number under a lowered limit taken.
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &previous), 0);
    std::vector<int> taken{::open("/dev/null", O_RDONLY | O_CLOEXEC)};
    ASSERT_GE(taken[0], 0);
    const rlimit low{static_cast<rlim_t>(taken[0]) + 8, previous.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        taken.push_back(fd);
    }
    for (int n = 0; n < 10; ++n) {
        plat::PostKeyboardEvent('d', 2, n % 2 == 0);
    }
    plat::FlushEventLog();
    const std::string then = plat::EventLogPath();
    for (const int fd : taken) {
        ::close(fd);
    }
    ::setrlimit(RLIMIT_NOFILE, &previous);
    for (int n = 0; n < 10; ++n) {
        plat::PostKeyboardEvent('d', 2, n % 2 == 0);
    }
    plat::FlushEventLog();
    plat::WriteEventLogWhenIdle(false);
    EXPECT_EQ(then, "");
    EXPECT_EQ(plat::PostedEventCount(), 21u);
    EXPECT_EQ(ReadText(path), "");
    EXPECT_EQ(diag.SyslogMessages(),
              std::vector<std::string>{"The event log " + path +
                                       " cannot be written (Too many open files); events are no longer logged."});
}

namespace {

// Moves a manual clock on from a thread of its own for as long as it lives,
// so that the waits of a flush made meanwhile run out.
class TickingClock {
public:
    TickingClock()
        : mThread([this] {
              while (!mDone.load()) {
                  mClock.AdvanceSeconds(0.01);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    ~TickingClock()
    {
        mDone = true;
        mThread.join();
    }

private:
    plat::ScopedManualClock mClock;
    std::atomic<bool> mDone{false};
    std::thread mThread;
};

// The log's writer thread starts no batch while this lives.
struct HeldLogWriter {
    HeldLogWriter() { plat::HoldEventLogWriter(true); }
    ~HeldLogWriter() { plat::HoldEventLogWriter(false); }
};

// The posts whose lines the log said it dropped, in order: each line says
// how many and names them.
std::vector<uint64_t> SaidDropped(const std::vector<std::string>& messages)
{
    static const std::regex kSaid(
        R"(could not keep up: ([0-9]+) lines? (was|were) dropped \(posts ([0-9]+) to ([0-9]+)\)\.$)");
    std::vector<uint64_t> posts;
    for (const std::string& message : messages) {
        std::smatch found;
        EXPECT_TRUE(std::regex_search(message, found, kSaid)) << message;
        if (!found.empty()) {
            const uint64_t first = std::stoull(found[3].str());
            const uint64_t last = std::stoull(found[4].str());
            EXPECT_EQ(std::stoull(found[1].str()), last - first + 1) << message;
            for (uint64_t post = first; post <= last; ++post) {
                posts.push_back(post);
            }
        }
    }
    std::sort(posts.begin(), posts.end());
    return posts;
}

// How many of the process's descriptors are open on `path`.
size_t DescriptorsOn(const std::string& path)
{
    size_t open = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        open += std::filesystem::read_symlink(entry.path(), error) == path ? 1 : 0;
    }
    return open;
}

// `count` posts at the recording's own pace, their lines handed to the log's
// writer `each` at a time.
void PostInDrainsOf(size_t count, size_t each)
{
    for (size_t n = 1; n <= count; ++n) {
        plat::PostKeyboardEvent('a', 0, n % 2 == 1);
        if (n % each == 0 || n == count) {
            plat::RunLoop::Current().RunInMode(plat::kDefaultRunLoopMode, 0, false);
        }
    }
}

} // namespace

// A flush that gives up on a reader that has stopped reading drops the lines
// not yet taken: none of them comes out later, and the lines said dropped
// are those missing from what the reader gets, each said once and named by
// its post, whether the writer thread stops while the flush waits for it or
// only later. A later flush that gives up on lines the writer never started
// counts only those. The log lets go of the reader once it is off.
TEST_F(EventSinkTest, AFlushThatGivesUpOnAStalledReaderSaysEachLineItDropsOnce)
{
    struct Case {
        const char* what;
        size_t posts;
        size_t drainedEach;
        bool writerHeld;   // not back before the flush stops waiting for it
    };
    const Case cases[] = {
        {"the writer in its last batch", 300, 300, false},
        {"batches waiting behind the writer's", 3000, 100, false},
        {"the writer not back in time", 3000, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        orveltest::DiagCapture diag;
        orveltest::TempDir dir;
        const std::string fifo = dir.Str() + "/reader";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        // A pipe of one page: the writer is held up in its first batch.
        ASSERT_GE(::fcntl(reader, F_SETPIPE_SZ, 4096), 0);
        ASSERT_TRUE(plat::SetEventLogPath(fifo));
        plat::WriteEventLogWhenIdle(true);
        PostInDrainsOf(c.posts, c.drainedEach);
        // The writer is under way: the pipe holds what it took.
        pollfd taken{reader, POLLIN, 0};
        ASSERT_EQ(::poll(&taken, 1, 60'000), 1);
        std::optional<HeldLogWriter> held;
        if (c.writerHeld) {
            held.emplace();
        }
        {
            TickingClock ticking;
            plat::FlushEventLog();
        }
        // The reader reads again.
        PipeReader read(reader, std::chrono::microseconds(0));
        const size_t unstarted = 100;
        {
            if (!held) {
                held.emplace();
            }
            PostInDrainsOf(unstarted, unstarted);
            TickingClock ticking;
            plat::FlushEventLog();
            held.reset();
        }
        // The log goes on.
        const size_t later = 100;
        PostInDrainsOf(later, later);
        plat::FlushEventLog();
        plat::SetEventLogPath("");
        EXPECT_EQ(DescriptorsOn(fifo), 1u);   // the reader's
        const std::vector<uint64_t> sequences = SequencesOf(read.Text());
        plat::WriteEventLogWhenIdle(false);
        plat::ResetEventSink();

        ASSERT_GE(sequences.size(), later);
        const size_t kept = sequences.size() - later;
        EXPECT_LT(kept, c.posts);
        std::vector<uint64_t> expected;
        for (uint64_t seq = 1; seq <= kept; ++seq) {
            expected.push_back(seq);
        }
        for (uint64_t seq = c.posts + unstarted + 1; seq <= c.posts + unstarted + later; ++seq) {
            expected.push_back(seq);
        }
        EXPECT_EQ(sequences, expected);
        // Those the reader did not get, each named once.
        std::vector<uint64_t> missing;
        for (uint64_t seq = kept + 1; seq <= c.posts + unstarted; ++seq) {
            missing.push_back(seq);
        }
        EXPECT_EQ(SaidDropped(diag.SyslogMessages()), missing);
    }
}
