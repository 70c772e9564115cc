// A pad zooming at its recording's own pace while the driver's loop is held
// from running (a starved machine, a stop signal) right after the zoom's
// first report, in the driver of this process on a clock moved by hand:
// once the loop comes round, the reports that came meanwhile are read
// before the timers due after them, so the second finger joins the first
// (not a finger added to one resting) and the zoom is posted whole.

#include "Common/DerazIrovud/TouchModels.h"
#include "Mac/DerazIrovud/Source/DriverMain.h"
#include "Platform/Clock.h"
#include "Platform/DeviceRegistry.h"
#include "Platform/EventSink.h"
#include "Platform/RunLoop.h"
#include "Platform/Users.h"
#include "Platform/VirtualSensor.h"
#include "tests/Mac/DerazIrovud/Source/PadsApart.h"
#include "tests/Mac/DerazIrovud/Source/QuarrinPadRig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using padsapart::EPlay;

constexpr int64_t kMs = 1'000'000;

// Plays the zoom at its own pace, a pass of the loop each millisecond but
// for `stallMs_I` after its first report, and answers the event log's lines.
std::vector<std::string> ZoomStalledAfterItsFirstReport(int64_t stallMs_I)
{
    const quarrinrig::CDriverFolders folders(ORVEL_TEST_FIXTURES "/../../../../resources/Glidewell.app");
    quarrinrig::SPadOnAHandMovedClock rig(padsapart::Play(EPlay::Zoom, 0));
    rig.Pass(0);
    EXPECT_TRUE(rig.Pad().Start(plat::VirtualSensor::Pace::Original, false));
    for (int i = 0; i < 1000 && rig.Pad().ReportsSent() == 0; ++i) {
        rig.Pass(kMs);
    }
    EXPECT_EQ(rig.Pad().ReportsSent(), 1u);
    // The loop held: the clock goes on while nothing is served.
    rig.clock.Advance(stallMs_I * kMs);
    for (int i = 0; i < 10000 && rig.Pad().IsReplaying(); ++i) {
        rig.Pass(kMs);
    }
    // What is due after the last report (the gesture's end) comes too.
    for (int i = 0; i < 300; ++i) {
        rig.Pass(10 * kMs);
    }
    std::vector<std::string> lines;
    for (const plat::PostedEvent& posted : plat::PostedEvents()) {
        lines.push_back(plat::EventLogLine(posted));
    }
    padsapart::EndPlay(rig.pads, rig.driver);
    return lines;
}

} // namespace

TEST(LateLoop, ReportsThatCameWhileTheLoopWasHeldAreReadBeforeTheTimersDueAfterThem)
{
    // The pad model, whatever an earlier test installed in its place.
    InstallTouchModels();
    // Past 0.3 s the first finger had rested before the loop came round.
    for (const int64_t stallMs : {0, 280, 320, 500}) {
        SCOPED_TRACE(std::to_string(stallMs) + " ms held");
        const std::vector<std::string> lines = ZoomStalledAfterItsFirstReport(stallMs);
        EXPECT_EQ(padsapart::Broken(lines, {EPlay::Zoom}, false), std::vector<std::string>{})
            << padsapart::Story(lines);
        EXPECT_NE(padsapart::Story(lines).find("zoom"), std::string::npos) << padsapart::Story(lines);
    }
}
