// A pad played at its recording's own pace while the driver's loop is held
// from running (a starved machine, a stop signal) for 0.3 to 2 s, starting
// at points all through a pinch (its second finger 40, 80 or 150 ms after
// the first), a tap, a double tap and a scroll's throw, in the driver of
// this process on a clock moved by hand: what it posts is what the run
// never held posts, times aside. The sensor made its reports meanwhile; the
// loop, once round, reads them in the order they were made, each at its own
// time, before the timers due after them.

#include "Common/DerazIrovud/TouchModels.h"
#include "Mac/DerazIrovud/Source/DriverMain.h"
#include "Platform/Clock.h"
#include "Platform/DeviceRegistry.h"
#include "Platform/EventSink.h"
#include "Platform/RunLoop.h"
#include "Platform/Users.h"
#include "Platform/VirtualSensor.h"
#include "tests/Common/Devices/PadScript.h"
#include "tests/Mac/Common/PostingTeardown.h"
#include "tests/Mac/DerazIrovud/Source/PadsApart.h"
#include "tests/Mac/DerazIrovud/Source/QuarrinPadRig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr int64_t kHeldMs = 1'000'000;
// The gesture's first report, into the recording.
constexpr int64_t kHeldFirstReportMs = 300;
// A pass of the loop this often while it is not held.
constexpr int64_t kHeldPassMs = 5;

struct SHeldPlay {
    std::string name;
    std::vector<std::vector<PadScript::Finger>> gestures;
    double apartMs;   // from one gesture's last report to the next one's first
    // The held loop's starts, in ms from the first report: every `step`
    // up to `until`.
    int64_t step;
    int64_t until;
};

plat::Recording HeldPlayRecording(const SHeldPlay& play_I)
{
    PadScript::Script script(PadScript::kQuarrin);
    bool first = true;
    for (const auto& fingers : play_I.gestures) {
        script.Gesture(fingers, first ? static_cast<double>(kHeldFirstReportMs) : play_I.apartMs);
        first = false;
    }
    return script.Take();
}

// What the driver posted, in order, its times left out.
std::vector<std::string> PlayHeld(const plat::Recording& recording_I, int64_t holdAtMs_I, int64_t holdMs_I)
{
    // Each run as a fresh process (the clicks counted, the events' numbers).
    orveltest::DisposePostingState();
    quarrinrig::SPadOnAHandMovedClock rig(recording_I);
    rig.Pass(0);
    const int64_t start = plat::NowNanos();
    EXPECT_TRUE(rig.Pad().Start(plat::VirtualSensor::Pace::Original, false));
    const int64_t holdAt = start + (kHeldFirstReportMs + holdAtMs_I) * kHeldMs;
    bool held = holdMs_I == 0;
    for (int i = 0; i < 100'000 && rig.Pad().IsReplaying(); ++i) {
        if (!held && plat::NowNanos() >= holdAt) {
            // Nothing is served meanwhile; the clock goes on.
            rig.clock.Advance(holdMs_I * kHeldMs);
            held = true;
        }
        rig.Pass(kHeldPassMs * kHeldMs);
    }
    // What is due after the last report (a tap's decision, a throw) too.
    for (int i = 0; i < 400; ++i) {
        rig.Pass(10 * kHeldMs);
    }
    static const std::regex times(R"("seq":[0-9]+,"at":[0-9]+,?|"time":[0-9]+,?)");
    std::vector<std::string> posted;
    for (const plat::PostedEvent& event : plat::PostedEvents()) {
        posted.push_back(std::regex_replace(plat::EventLogLine(event), times, ""));
    }
    padsapart::EndPlay(rig.pads, rig.driver);
    orveltest::DisposePostingState();
    return posted;
}

// Every hold of the play against the run never held; the first that posts
// otherwise fails, with what it posted.
void ExpectHeldLikeOnTime(const SHeldPlay& play_I)
{
    // The pad model, whatever an earlier test installed in its place.
    InstallTouchModels();
    const quarrinrig::CDriverFolders folders(ORVEL_TEST_FIXTURES "/../../../../resources/Glidewell.app");
    const plat::Recording recording = HeldPlayRecording(play_I);
    const std::vector<std::string> onTime = PlayHeld(recording, 0, 0);
    ASSERT_FALSE(onTime.empty()) << play_I.name;
    for (int64_t at = 0; at <= play_I.until; at += play_I.step) {
        for (const int64_t holdMs : {300, 700, 2000}) {
            SCOPED_TRACE(std::string(play_I.name) + ", held " + std::to_string(holdMs) + " ms from " +
                         std::to_string(at) + " ms on");
            const std::vector<std::string> held = PlayHeld(recording, at, holdMs);
            size_t same = 0;
            while (same < held.size() && same < onTime.size() && held[same] == onTime[same]) {
                ++same;
            }
            if (same < held.size() || same < onTime.size()) {
                ADD_FAILURE() << "posted " << held.size() << " against " << onTime.size() << ", the first " << same
                              << " alike; then\n"
                              << (same < held.size() ? held[same] : "nothing") << "\nagainst\n"
                              << (same < onTime.size() ? onTime[same] : "nothing") << "\n"
                              << padsapart::Story(held) << "\nagainst\n"
                              << padsapart::Story(onTime);
                return;
            }
        }
    }
}

const PadScript::Finger kHeldTap{2000, 2000, 0, 0, 0, 5};

std::vector<PadScript::Finger> HeldPinch(int secondLandsMs_I)
{
    const int land = secondLandsMs_I / 10;
    return {{1800, 2000, -900, -700, 0, 300}, {2300, 2300, 900, 700, land, 300}};
}

} // namespace

// The held loop starts every 20 ms of the first 0.2 s, where the second
// finger lands and the first could be taken for one at rest.
TEST(HeldLoop, APinchIsPostedAsOnTime)
{
    for (const int secondLandsMs : {40, 80, 150}) {
        ExpectHeldLikeOnTime({"pinch, second finger " + std::to_string(secondLandsMs) + " ms on",
                              {HeldPinch(secondLandsMs)}, 0, 20, 200});
    }
}

// Held before, across and after the taps and their decisions.
TEST(HeldLoop, TapsArePostedAsOnTime)
{
    ExpectHeldLikeOnTime({"tap", {{kHeldTap}}, 0, 25, 400});
    ExpectHeldLikeOnTime({"double tap", {{kHeldTap}, {kHeldTap}}, 150, 40, 500});
    // Two clicks: read together, or counted from when they were read, the
    // second would be a double click.
    ExpectHeldLikeOnTime({"two taps 0.6 s apart", {{kHeldTap}, {kHeldTap}}, 600, 75, 900});
}

TEST(HeldLoop, AScrollAndItsThrowArePostedAsOnTime)
{
    ExpectHeldLikeOnTime({"scroll and its throw",
                          {{{1600, 800, 0, 1800, 0, 300, 1, 0.5}, {2300, 800, 0, 1800, 1, 301, 1, 0.5}}},
                          0,
                          500,
                          3500});
}
