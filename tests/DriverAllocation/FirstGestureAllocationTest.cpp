// What a gesture's frames need is loaded before the first frame. In a driver
// at virtual time, two stand-in Quarrin pads per gesture family play the
// same single gesture, one after the other. The two pads' chains are alike
// and start alike, so they grow alike on their first gesture (their timers,
// filter state and cue are their own); what the driver would make lazily
// inside a frame (the gesture table parsed on the first scroll or zoom,
// about 400 allocations; the commands of the application in front, 11; the
// touch log, 8; the time stamp, 2) would be made by the first pad's frames
// only. So the first pad allocates no more than the second.
#include "tests/Support/HeapCounter.h"

#include "Common/Commands/ApplicationGestures.h"
#include "Mac/Common/MacGestureVisualCue.h"
#include "Mac/DerazIrovud/Source/DriverMain.h"
#include "Platform/Applications.h"
#include "Platform/Clock.h"
#include "Platform/DeviceRegistry.h"
#include "Platform/EventSink.h"
#include "Platform/RunLoop.h"
#include "Platform/VirtualSensor.h"
#include "tests/Common/Devices/QuarrinDemoScript.h"
#include "tests/Mac/DerazIrovud/Source/QuarrinPadRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// Long enough for every timer a gesture leaves (a throw, the cue's fade)
// to have run out.
constexpr double kQuietSeconds = 3.0;
// The rotation's keystrokes go through a scratch list that keeps its room;
// it grows on whichever pad first plays more keystrokes at once.
constexpr uint64_t kKeystrokeScratchGrowth = 2;
constexpr uint64_t kFailed = UINT64_MAX;

// Runs the main loop for a while at virtual time. The clock moves on only
// to a timer's date: a kept one, made before anything is counted, marks the
// end.
class CVirtualWait {
public:
    CVirtualWait() { plat::RunLoop::Main().AddTimer(mMark, plat::kCommonRunLoopModes); }
    ~CVirtualWait() { mMark->Invalidate(); }
    CVirtualWait(const CVirtualWait&) = delete;
    CVirtualWait& operator=(const CVirtualWait&) = delete;

    void RunFor(double seconds_I)
    {
        const int64_t end = plat::AddNanos(plat::NowNanos(), plat::SecondsToNanos(seconds_I));
        mMark->SetNextFireDate(end);
        plat::RunLoop::Main().RunInModeUntil(plat::kDefaultRunLoopMode, end, false);
    }

private:
    std::shared_ptr<plat::RunLoopTimer> mMark = plat::RunLoopTimer::CreateKept(0, [](plat::RunLoopTimer&) {});
};

// The family's gesture, once, drawn three times as fast: the same gesture
// in fewer reports.
plat::Recording QuickGesture(const QuarrinDemo::Family& family_I)
{
    QuarrinDemo::Family quick = family_I;
    for (QuarrinDemo::Finger& finger : quick.fingers) {
        finger.land /= 3;
        finger.lift = std::max(finger.land + 1, finger.lift / 3);
    }
    return QuarrinDemo::Make(quick, 1);
}

// Replays the pad's gesture and runs the loop, as the driver's own does,
// until its timers have run out; the allocations on the way, on every
// thread.
uint64_t Play(plat::VirtualSensor& pad_I, CVirtualWait& wait_I)
{
    bool finished = false;
    pad_I.SetOnFinished([&finished] { finished = true; });
    const uint64_t before = orveltest::HeapAllocations();
    if (!pad_I.Start(plat::VirtualSensor::Pace::Virtual, false)) {
        return kFailed;
    }
    for (int run = 0; run < 100 && !finished; ++run) {
        wait_I.RunFor(1.0);
    }
    wait_I.RunFor(kQuietSeconds);
    pad_I.SetOnFinished(nullptr);
    return finished ? orveltest::HeapAllocations() - before : kFailed;
}

TEST(FirstGestureAllocation, TheFirstPadOfEachFamilyAllocatesNoMoreThanTheSecond)
{
    const quarrinrig::CDriverFolders folders(ORVEL_TEST_FIXTURES "/../../resources/Glidewell.app");
    const plat::ScopedVirtualClock time;
    plat::ScopedDeviceRegistry registry;
    // Rotation does nothing in most applications: the photo viewer of the
    // bundle's gesture table, in front, turns on it.
    constexpr int kViewerPID = 4711;
    plat::RunningApplication viewer;
    viewer.pid = kViewerPID;
    viewer.bundleIdentifier = "com.example.Lumen";
    plat::AddScriptedApplication(viewer);
    plat::SetFrontmostApplication(viewer.pid, true);
    struct SAfter {
        ~SAfter()
        {
            plat::ResetEventSink();
            plat::RemoveScriptedApplication(kViewerPID);
        }
    } after;
    {
        const std::vector<QuarrinDemo::Family>& families = QuarrinDemo::Families();
        CVirtualWait wait;

        // A first driver brings the buffers the process shares (the run
        // loop's, the posted-event recorder's) to their high-water marks; a
        // second one, as a new driver in the same process, is measured.
        for (const bool measured : {false, true}) {
            plat::ResetEventSink();
            // Read by the driver's start, as in a new process.
            CApplicationGestures::DisposeInstance();
            std::vector<std::unique_ptr<plat::VirtualSensor>> pads;
            for (size_t i = 0; i < 2 * families.size(); ++i) {
                plat::Recording recording = QuickGesture(families[i / 2]);
                recording.locationID = 0x14100000 + static_cast<uint32_t>(i << 16);
                pads.push_back(std::make_unique<plat::VirtualSensor>(std::move(recording)));
                pads.back()->Plug();
            }
            auto driver = std::make_unique<CDriverMain>();
            driver->Start();
            plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);

            for (size_t f = 0; f < families.size(); ++f) {
                SCOPED_TRACE(families[f].name);
                const size_t postedBefore = plat::PostedEventCount();
                const uint64_t first = Play(*pads[2 * f], wait);
                const uint64_t second = Play(*pads[2 * f + 1], wait);
                ASSERT_NE(first, kFailed) << "the first pad's replay did not end";
                ASSERT_NE(second, kFailed) << "the second pad's replay did not end";
                EXPECT_GT(plat::PostedEventCount(), postedBefore) << "the gestures posted events";
                const uint64_t slack =
                    std::string(families[f].name) == "rotation" ? kKeystrokeScratchGrowth : 0;
                if (measured) {
                    EXPECT_LE(first, second + slack)
                        << "the first gesture loaded what its frames read: " << first << " allocations against "
                        << second;
                }
            }
            driver.reset();
            pads.clear();
            plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
        }
    }
}

// Each pad has its own cue, so the pads above cannot tell whether a cue's
// first show builds its window's tables and fade timer (11 allocations):
// the first show allocates no more than one after the cue has faded.
TEST(FirstGestureAllocation, ACuesFirstShowAllocatesNoMoreThanALaterOne)
{
    quarrinrig::CEnv bundle("ORVEL_MAIN_BUNDLE", ORVEL_TEST_FIXTURES "/../../resources/Glidewell.app");
    const plat::ScopedVirtualClock time;
    // The pointer and display stand-ins, made long before in a driver.
    plat::ResetEventSink();
    {
        CVirtualWait wait;
        const std::shared_ptr<CGestureVisualCue> made = CMacGestureVisualCue::New();
        auto& cue = static_cast<CMacGestureVisualCue&>(*made);
        auto show = [&cue] {
            const uint64_t before = orveltest::HeapAllocations();
            cue.ShowWithRotate(0.5);
            return orveltest::HeapAllocations() - before;
        };
        const uint64_t first = show();
        wait.RunFor(kQuietSeconds);
        ASSERT_FALSE(cue.Controller().IsVisible()) << "the cue did not fade";
        const uint64_t later = show();
        EXPECT_LE(first, later);
        wait.RunFor(kQuietSeconds);
    }
}

} // namespace
