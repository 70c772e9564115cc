/*
 * Exercises the touch helpers: ConditionalFunction gating and call chaining, the table of event
 * names, the text dumps of events and of finger frames, and PacketRateCounter's averaging over a
 * window of rates. Each test builds its own frame or counter, so nothing carries between cases.
 * The one test that swaps the global locale restores it before asserting, and the manual clock
 * lasts for one test only.
 */
#include "Common/Foundation/TouchUtils.h"

#include "Common/Foundation/TimeStamp.h"
#include "Platform/Clock.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <locale>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace TouchEvents;

TEST(ConditionalFunction, RunsItsCallablesOnlyWhenEnabled)
{
    std::vector<std::string> calls;
    const auto f = [&] { calls.push_back("f"); };
    const auto g = [&] { calls.push_back("g"); };

    // Each call returns the same object, so callables chain; a disabled instance runs none of
    // them.
    ConditionalFunction(false)(f)(g);
    EXPECT_TRUE(calls.empty());

    ConditionalFunction(true)(f)(g);
    EXPECT_EQ(calls, (std::vector<std::string>{"f", "g"}));

    ConditionalFunction trace(true);
    EXPECT_EQ(&trace(f), &trace);
    EXPECT_TRUE(trace.Enabled());
    EXPECT_FALSE(ConditionalFunction(false).Enabled());
}

TEST(NSTouchUtils, EventNameTableHasEveryTypeByItsName)
{
    // By value, 0 to noEvent.
    const char* const kNames[] = {
        "up", "down", "stdMove", "rawMove", "cogStdMove", "cogRawMove", "noMove", "timer", "tap", "addFinger",
        "addFingerGone", "track", "pan", "zoom", "rotate", "swipe", "edgeSwipe", "edgeLongSwipe", "swipePanEnd",
        "throwStart", "throwStop", "dragStart", "dragEnd", "gestureStart", "gestureEnd", "fingerFellOff",
        "tapAndHold", "pinch", "arbitrationStarted", "updateCachedPositions", "sidebuttonDown_publish",
        "sidebuttonUp_publish", "mousebutton_publish", "cursormove_publish", "pan_publish", "zoom_publish",
        "rotate_publish", "throw_publish", "throwStop_publish", "navigationcommand_publish", "swipe_publish",
        "swipePan_publish", "swipePanEnd_publish", "tap_publish", "doubletap_publish", "pinch_publish",
        "edgeSwipe_publish", "edgeLongSwipe_publish", "begin_pan_scroll", "begin_rotate", "phrc_start", "phrc_end",
        "rf_start", "rf_end", "beep", "jump", "navigate", "lock", "begin_hvx_app_switch", "hvx_app_switch",
        "end_hvx_app_switch", "show_desktop", "noEvent"};
    // The loop indexes this array by enum value, so its order must match the enum and its length
    // the 63 values up to noEvent.
    static_assert(std::size(kNames) == 63);

    const auto& names = NSTouchUtils::EventNames();
    ASSERT_EQ(names.size(), 63u);
    // noEvent is the last value, so the inclusive loop covers all 63 values, 0 to 62.
    for (int32_t value = 0; value <= noEvent; ++value) {
        const auto found = names.find(static_cast<EventType>(value));
        ASSERT_NE(found, names.end()) << value;
        EXPECT_EQ(found->second, kNames[value]) << value;
    }
}

TEST(NSTouchUtils, EventDumpNamesEachEventWithNumberPayloadsAndFingerIDs)
{
    orveltest::DiagCapture diag;
    TouchData frame;
    // An empty frame dumps as an empty string, not a blank line.
    EXPECT_EQ(NSTouchUtils::DumpTouchEvents(frame), "");

    frame.addEvent<up>(FingerIdxMask(3));
    frame.addEvent<stdMove>(MoveData(7, 1.0, 2.0));
    frame.addEvent<tap>(2u);
    frame.addEvent<zoom>(1.5);
    frame.addEvent<zoom_publish>(-2);
    frame.addEvent<dragStart>();
    frame.addEvent<addFinger>(eAddedFingerRightClick);
    frame.addEvent<tap>(4u);
    // Numeric payloads follow the name after " - ": tap's 2u prints as 2 and zoom_publish's -2 as
    // "- -2". Of MoveData only the 7 is printed. Events with no payload, or with a finger mask or
    // an addFinger kind, print their name alone.
    EXPECT_EQ(NSTouchUtils::DumpTouchEvents(frame),
              "up\nstdMove - 7\ntap - 2\nzoom - 1.5\nzoom_publish - -2\ndragStart\naddFinger\ntap - 4\n");
    // The dump only reads the frame; all 8 events remain afterwards.
    EXPECT_EQ(frame.eventCount(), 8u);   // the dump only reads
    EXPECT_TRUE(diag.Assertions().empty());
}

TEST(NSTouchUtils, DumpsIgnoreTheProcessLocale)
{
    std::locale german;
    try {
        // A locale name the system lacks throws runtime_error, and the test is then skipped rather
        // than failed.
        german = std::locale("de_DE.UTF-8");
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "no de_DE.UTF-8 locale";
    }
    // New streams take the global locale, so under de_DE a locale-aware dump would group and use a
    // decimal comma; the expected "1234.5" proves the dump formats numbers in the classic way.
    const std::locale previous = std::locale::global(german);
    TouchData frame;
    frame.addEvent<rotate>(1234.5);
    const std::string text = NSTouchUtils::DumpTouchEvents(frame);
    // Restored before any assertion, so later tests run under the old locale.
    std::locale::global(previous);
    EXPECT_EQ(text, "rotate - 1234.5\n");
}

// Raw position is offset by one so dumps tell it apart from the filtered one, e.g. (30, 40) gives
// raw (31, 41); only confident fingers get SetConfidence.
Finger JudgedFinger(uint32_t id, int x, int y, bool confident)
{
    Finger finger;
    finger.SetID(id);
    finger.SetPosition(x, y);
    finger.RawData().SetPosition(x + 1, y + 1);
    finger.SetState(eDown);
    if (confident) {
        finger.SetConfidence();
    }
    return finger;
}

TEST(NSTouchUtils, FrameDumpsOnEmptyFrames)
{
    const TouchData frame;
    // Even an empty frame dumps some text, while the confident-finger dump of the same frame is
    // empty.
    EXPECT_FALSE(NSTouchUtils::DumpTouchData(frame, true, false).empty());
    EXPECT_EQ(NSTouchUtils::DumpAllConfidentFingers(frame, true, false), "");

    TouchData confidentMode;
    confidentMode.UseConfidence(true);
    confidentMode.addFinger(JudgedFinger(1, 10, 20, false));
    // Confidence mode is on, but the only finger was never marked confident, so the built range
    // holds nothing.
    confidentMode.CreateAllConfidentFingersRange(false);
    EXPECT_EQ(NSTouchUtils::DumpAllConfidentFingers(confidentMode, false, true), "");
}

TEST(NSTouchUtils, FrameDumpsWalkFingersAndSideButtons)
{
    TouchData frame;
    frame.addFinger(JudgedFinger(11, 10, 20, true));
    frame.addFinger(JudgedFinger(12, 30, 40, false));
    frame.addSidebutton(Sidebutton(5, 1));

    const std::string all = NSTouchUtils::DumpTouchData(frame, false, false);
    EXPECT_NE(all.find("finger 11"), std::string::npos);
    EXPECT_NE(all.find("finger 12"), std::string::npos);
    EXPECT_NE(all.find("pos (30, 40)"), std::string::npos);
    EXPECT_NE(all.find("sidebutton 5 state 1"), std::string::npos);
    EXPECT_EQ(all.find("raw"), std::string::npos);

    // With both flags true, side buttons are left out and raw positions are added.
    const std::string fingersOnly = NSTouchUtils::DumpTouchData(frame, true, true);
    EXPECT_EQ(fingersOnly.find("sidebutton"), std::string::npos);
    EXPECT_NE(fingersOnly.find("raw pos (31, 41)"), std::string::npos);

    frame.UseConfidence(true);
    // Confidence mode and the range must both be set up before dumping; only finger 11 was made
    // confident.
    frame.CreateAllConfidentFingersRange(false);
    const std::string confident = NSTouchUtils::DumpAllConfidentFingers(frame, false, false);
    EXPECT_NE(confident.find("finger 11"), std::string::npos);
    EXPECT_EQ(confident.find("finger 12"), std::string::npos);
}

TEST(PacketRateCounter, AveragesTheLastWindowOfRates)
{
    NSTouchUtils::PacketRateCounter counter(3);
    std::vector<double> averages;
    for (double rate : {10.0, 20.0, 30.0, 40.0}) {
        counter.AddVal(rate);
        averages.push_back(counter.Average());
    }
    // Window 3: 10 gives 10, (10+20)/2 gives 15, (10+20+30)/3 gives 20, and then 10 drops out, so
    // (20+30+40)/3 gives 30.
    EXPECT_EQ(averages, (std::vector<double>{10.0, 15.0, 20.0, 30.0}));
    EXPECT_EQ(counter.StoredRates(), 3u);

    counter.Clear(false);
    // Averaging an empty window gives 0.
    EXPECT_EQ(counter.Average(), 0.0);
    EXPECT_EQ(counter.StoredRates(), 0u);
    counter.AddVal(6.0);
    EXPECT_EQ(counter.Average(), 6.0);
}

TEST(PacketRateCounter, WindowOfZeroOrLessHoldsOneRate)
{
    for (int window : {0, -4}) {
        NSTouchUtils::PacketRateCounter counter(window);
        // A window of 0 or less is raised to 1, so only the latest rate, 8, counts.
        EXPECT_EQ(counter.WindowSize(), 1u) << window;
        counter.AddVal(4.0);
        counter.AddVal(8.0);
        EXPECT_EQ(counter.Average(), 8.0) << window;
    }
}

TEST(PacketRateCounter, UpdateNeedsTimeToHavePassed)
{
    // The clock stands at 0 and moves only when the test advances it.
    plat::ScopedManualClock clock(0);
    NSTouchUtils::PacketRateCounter counter(2);
    // With no time elapsed there is no rate to compute, so nothing is stored.
    EXPECT_FALSE(counter.UpdatePacketRate("label"));
    EXPECT_EQ(counter.StoredRates(), 0u);

    clock.AdvanceSeconds(2.0);
    EXPECT_TRUE(counter.UpdatePacketRate("label"));
    EXPECT_EQ(counter.StoredRates(), 1u);
    // Two seconds with no packets counted store a rate of 0.
    EXPECT_EQ(counter.Average(), 0.0);   // no packets counted
}

} // namespace
