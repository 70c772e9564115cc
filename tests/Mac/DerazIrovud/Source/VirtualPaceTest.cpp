// The driver in this process at virtual time, where the clock moves only
// when nothing is due: a recording cut in the middle of a scroll and resumed
// after longer than the dead-man time (the fingers still down, the sensor
// quiet) plays to its end whatever the clock's reading at the start. A timer
// that fell due again at the instant it fired would hold the clock there for
// ever.

#include "Common/Foundation/VendorID.h"
#include "Mac/DerazIrovud/Source/DriverMain.h"
#include "Platform/Clock.h"
#include "Platform/DeviceRegistry.h"
#include "Platform/EventSink.h"
#include "Platform/Recording.h"
#include "Platform/RunLoop.h"
#include "Platform/Users.h"
#include "Platform/VirtualSensor.h"
#include "tests/Mac/DerazIrovud/Source/PostedHolds.h"
#include "tests/Mac/DerazIrovud/Source/QuarrinPadRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace TouchReports;

// Two fingers scroll down for 0.4 s, the sensor says nothing for 15 s, then
// they scroll on for 0.4 s and lift.
plat::Recording CutScroll()
{
    plat::Recording recording;
    recording.vendorID = ORVEL_VENDOR_ID;
    recording.productID = quarrinrig::kProduct;
    recording.locationID = 0x14500000;
    recording.usagePage = 0xFF00;
    recording.usage = 0x0080;
    recording.maxInputReportSize = 64;
    int64_t at = 0;
    int y = 800;
    auto add = [&](Phase phase) {
        recording.reports.push_back({at, Quarrin::FromStep({Touch{0, phase, 1500, y}, Touch{1, phase, 2300, y + 40}})});
        at += quarrinrig::kReportNanos;
        y += 9;
    };
    add(Phase::Land);
    for (int i = 0; i < 40; ++i) {
        add(Phase::Move);
    }
    at += 15 * plat::kNanosPerSecond;
    for (int i = 0; i < 40; ++i) {
        add(Phase::Move);
    }
    add(Phase::Lift);
    return recording;
}

// Stops the main loop if the run has not ended within the real time given:
// only a guard against a run that never would.
class CHangGuard {
public:
    explicit CHangGuard(std::chrono::seconds limit_I)
        : mThread([this, limit_I] {
              std::unique_lock<std::mutex> lock(mLock);
              if (!mDone.wait_for(lock, limit_I, [this] { return mEnded; })) {
                  mFired = true;
                  plat::RunLoop::Main().Stop();
              }
          })
    {
    }
    ~CHangGuard()
    {
        {
            std::lock_guard<std::mutex> lock(mLock);
            mEnded = true;
        }
        mDone.notify_all();
        mThread.join();
    }
    CHangGuard(const CHangGuard&) = delete;
    CHangGuard& operator=(const CHangGuard&) = delete;
    bool Fired() const { return mFired; }

private:
    std::mutex mLock;
    std::condition_variable mDone;
    bool mEnded = false;
    std::atomic<bool> mFired{false};
    std::thread mThread;
};

} // namespace

TEST(VirtualPace, ARecordingCutMidScrollAndResumedAfterTheDeadManTimePlaysToItsEndWhereverTheClockStarts)
{
    const quarrinrig::CDriverFolders folders(ORVEL_TEST_FIXTURES "/../../../../resources/Glidewell.app");
    const plat::Recording recording = CutScroll();
    // The real time at a launch, as the platform file starts the clock, and
    // readings where whole seconds as doubles lose the nanoseconds.
    const int64_t kStarts[] = {plat::SystemClock().Now(), plat::ManualClock::kDefaultStart, 37'153'004'117'031,
                               4'503'599'627'370'497, 9'007'199'254'740'993, 1'234'567'891'234'567'891};
    for (const int64_t start : kStarts) {
        SCOPED_TRACE(start);
        const plat::ScopedVirtualClock time(start);
        {
            plat::ScopedDeviceRegistry registry;
            plat::ResetEventSink();
            plat::VirtualSensor sensor(recording);
            bool finished = false;
            sensor.SetOnFinished([&finished] { finished = true; });
            auto driver = quarrinrig::StartDriverOnVirtualReplay(sensor);
            ASSERT_NE(driver, nullptr);
            plat::RunLoop& loop = plat::RunLoop::Main();
            bool hung = false;
            {
                const CHangGuard guard(std::chrono::seconds(120));
                for (int run = 0; run < 100 && !finished && !guard.Fired(); ++run) {
                    loop.RunInMode(plat::kDefaultRunLoopMode, 1.0, false);
                }
                // Whatever the last gesture leaves running (a throw).
                if (!guard.Fired()) {
                    loop.RunInMode(plat::kDefaultRunLoopMode, 3.0, false);
                }
                hung = guard.Fired();
            }
            EXPECT_FALSE(hung) << "the clock stood still";
            EXPECT_TRUE(finished) << "played " << sensor.ReportsSent() << " of " << recording.reports.size();
            EXPECT_GT(plat::PostedEventCount(), 0u);
            EXPECT_TRUE(orveltest::HeldAfterPosts().empty());
            sensor.SetOnFinished(nullptr);
            sensor.Stop();
            driver.reset();
            plat::ResetEventSink();
            plat::ResetConsoleUser();
            loop.RunInMode(plat::kDefaultRunLoopMode, 0, false);
        }
    }
}
