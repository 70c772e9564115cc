// The whole driver at virtual time allocates nothing in a steady stretch of
// each gesture family on each pad family: a stand-in pad replays the gesture
// through the hot plug, the HID interface, the run loop, the device's
// timers, the chain and the posted-event recorder, and every allocation on
// the way counts, from the report's delivery to the event's post. The
// stretch starts once the gesture is under way (what it grows has grown).
#include "tests/Support/HeapCounter.h"

#include "Mac/DerazIrovud/Source/DriverMain.h"
#include "Platform/Applications.h"
#include "Platform/Clock.h"
#include "Platform/DeviceRegistry.h"
#include "Platform/EventSink.h"
#include "Platform/RunLoop.h"
#include "Platform/Users.h"
#include "Platform/VirtualSensor.h"
#include "tests/Common/Devices/PadScript.h"
#include "tests/Common/Devices/QuarrinDemoScript.h"
#include "tests/Mac/DerazIrovud/Source/QuarrinPadRig.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A pad family and the index of a gesture family.
struct SCase {
    const PadScript::Pad* pad;
    size_t family;
};

void PrintTo(const SCase& c, std::ostream* os)
{
    *os << c.pad->name << " " << QuarrinDemo::Families()[c.family].name;
}

class WholeDriverAllocation : public ::testing::TestWithParam<SCase> {};

// Every pad with every gesture family it can do.
std::vector<SCase> Cases()
{
    std::vector<SCase> out;
    for (const PadScript::Pad* pad : PadScript::Pads()) {
        for (size_t i = 0; i < QuarrinDemo::Families().size(); ++i) {
            const QuarrinDemo::Family& family = QuarrinDemo::Families()[i];
            if (PadScript::NotApplicable(family, *pad).empty()) {
                out.push_back({pad, i});
            }
        }
    }
    return out;
}

TEST_P(WholeDriverAllocation, ASteadyStretchAllocatesNothing)
{
    const PadScript::Pad& pad = *GetParam().pad;
    const QuarrinDemo::Family& family = QuarrinDemo::Families()[GetParam().family];
    SCOPED_TRACE(std::string(pad.name) + " " + family.name);
    const quarrinrig::CDriverFolders folders(ORVEL_TEST_FIXTURES "/../../resources/Glidewell.app");
    const plat::ScopedVirtualClock time;
    {
        plat::ScopedDeviceRegistry registry;
        plat::ResetEventSink();
        // Some application is always in front, and every post asks which.
        // Rotation does nothing in most applications: for it, the photo
        // viewer of the bundle's gesture table, which turns on it.
        const bool rotation = std::string(family.name) == "rotation";
        // Each its own process, as a switch between them tells the driver.
        plat::RunningApplication front;
        front.pid = rotation ? 4711 : 4712;
        front.bundleIdentifier = rotation ? "com.example.Lumen" : "com.example.PlainTextEditor";
        const plat::FrontmostApplication previousFront = plat::Frontmost();
        plat::AddScriptedApplication(front);
        plat::SetFrontmostApplication(front.pid, true);
        const plat::Recording recording = PadScript::Make(family, family.repeats, pad);
        const size_t reports = recording.reports.size();
        plat::VirtualSensor sensor(recording);
        auto driver = quarrinrig::StartDriverOnVirtualReplay(sensor);
        ASSERT_NE(driver, nullptr);
        plat::RunLoop& loop = plat::RunLoop::Main();

        // The loop runs as the driver's own does, in one long run, until a
        // watch (made before anything is counted) sees the report wanted.
        size_t wanted = 0;
        auto watch = plat::RunLoopTimer::Create(plat::NowNanos(), plat::kNanosPerSecond / 1000, 0,
                                                [&](plat::RunLoopTimer&) {
                                                    if (sensor.ReportsSent() >= wanted) {
                                                        loop.Stop();
                                                    }
                                                });
        loop.AddTimer(watch, plat::kCommonRunLoopModes);
        auto runUntil = [&](size_t sent) {
            wanted = sent;
            // A stop asked for by someone else ends a run early: run again.
            for (int run = 0; run < 10 && sensor.ReportsSent() < sent; ++run) {
                loop.RunInMode(plat::kDefaultRunLoopMode, 60.0, false);
            }
        };
        const auto first = static_cast<size_t>(family.steadyFrom * static_cast<double>(reports));
        const auto last = static_cast<size_t>(family.steadyTo * static_cast<double>(reports));
        runUntil(first);
        ASSERT_GE(sensor.ReportsSent(), first) << "the replay never got going";
        const size_t postedBefore = plat::PostedEventCount();
        const uint64_t before = orveltest::HeapAllocations();
        runUntil(last);
        const uint64_t allocations = orveltest::HeapAllocations() - before;
        ASSERT_GE(sensor.ReportsSent(), last);
        EXPECT_EQ(allocations, 0u) << "over " << (last - first) << " reports";
        EXPECT_GT(plat::PostedEventCount(), postedBefore) << "the gesture posted events";

        watch->Invalidate();
        sensor.Stop();
        driver.reset();
        plat::ResetEventSink();
        plat::ResetConsoleUser();
        plat::SetFrontmostApplication(previousFront.pid, previousFront.active);
        plat::RemoveScriptedApplication(front.pid);
        loop.RunInMode(plat::kDefaultRunLoopMode, 0, false);
    }
}

std::string FamilyName(const ::testing::TestParamInfo<SCase>& param)
{
    std::string name = std::string(param.param.pad->name) + "_" + QuarrinDemo::Families()[param.param.family].name;
    for (char& c : name) {
        c = (c == ' ' || c == '-') ? '_' : c;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Families, WholeDriverAllocation, ::testing::ValuesIn(Cases()), FamilyName);

} // namespace
