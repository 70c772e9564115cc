// A peer switches one pad off in the middle of its gesture (a Set of its
// "Enabled" over the port, addressed by its path) while other pads of its
// model gesture too, in the driver of this process at virtual time: the
// switched-off pad ends its own gesture, and every other pad's goes on
// whole to its own end.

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

#include <memory>
#include <string>
#include <vector>

namespace {

using padsapart::EPlay;

// The first pad is switched off this far in: 0.7 s into its 3 s gesture.
constexpr double kPadSwitchedOffAt = 1.0;

std::vector<std::string> PlaySwitchingTheFirstOff(const std::vector<EPlay>& plays_I)
{
    const quarrinrig::CDriverFolders folders(ORVEL_TEST_FIXTURES "/../../../../resources/Glidewell.app");
    const plat::ScopedVirtualClock time;
    plat::ScopedDeviceRegistry registry;
    plat::ResetEventSink();
    std::vector<std::unique_ptr<plat::VirtualSensor>> pads;
    for (size_t i = 0; i < plays_I.size(); ++i) {
        pads.push_back(std::make_unique<plat::VirtualSensor>(padsapart::Play(plays_I[i], i)));
        pads.back()->Plug();
    }
    const std::string path = padsapart::PathOf(pads.front()->GetRecording());
    auto driver = quarrinrig::StartDriverWithNobodyAtTheConsole();
    plat::RunLoop& loop = plat::RunLoop::Main();
    loop.RunInMode(plat::kDefaultRunLoopMode, 0, false);
    const int64_t start = plat::NowNanos();
    for (const auto& pad : pads) {
        EXPECT_TRUE(pad->Start(plat::VirtualSensor::Pace::Virtual, false));
    }
    CEventPacketRouter* router = driver.get();
    const auto switchOff = plat::RunLoopTimer::Create(
        start + plat::SecondsToNanos(kPadSwitchedOffAt), 0, 0,
        [router, &path](plat::RunLoopTimer&) { EXPECT_EQ(padsapart::SwitchPad(router, path, false), 0); });
    loop.AddTimer(switchOff, plat::kCommonRunLoopModes);
    const std::vector<std::string> lines = padsapart::ServeAndLog(45);
    padsapart::EndPlay(pads, driver);
    return lines;
}

} // namespace

TEST(PadSwitchedOff, ItEndsItsOwnGestureAndEveryOtherPadsGoesOnWhole)
{
    // The pad model, whatever an earlier test installed in its place.
    InstallTouchModels();
    const std::vector<EPlay> rows[] = {
        {EPlay::Scroll, EPlay::Zoom},
        {EPlay::Zoom, EPlay::Scroll},
        {EPlay::Drag, EPlay::Zoom},
        {EPlay::Scroll, EPlay::Zoom, EPlay::Move},
    };
    for (const std::vector<EPlay>& plays : rows) {
        std::string name;
        for (const EPlay play : plays) {
            name += std::string(name.empty() ? "" : ", ") + padsapart::Name(play);
        }
        SCOPED_TRACE(name);
        const std::vector<std::string> lines = PlaySwitchingTheFirstOff(plays);
        EXPECT_EQ(padsapart::Broken(lines, plays, true), std::vector<std::string>{}) << padsapart::Story(lines);
    }
}
