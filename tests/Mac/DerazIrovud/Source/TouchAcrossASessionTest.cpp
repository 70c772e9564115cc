// Fingers left on a pad while the session resigns and comes back (or the
// pad is paused and resumed, or a peer switches it off and on), in the
// driver of this process at virtual time, on every pad model: the touch
// from before posts nothing after the return, moving or still, whatever its
// fingers; a touch that lifted while the pad was away leaves nothing behind
// either; the next touch is read whole.

#include "Common/DerazIrovud/TouchModels.h"
#include "Common/Foundation/NotificationManager.h"
#include "Mac/DerazIrovud/Source/DriverMain.h"
#include "Platform/Clock.h"
#include "Platform/DeviceRegistry.h"
#include "Platform/EventSink.h"
#include "Platform/RunLoop.h"
#include "Platform/Session.h"
#include "Platform/Users.h"
#include "Platform/VirtualSensor.h"
#include "tests/Common/Devices/PadScript.h"
#include "tests/Mac/DerazIrovud/Source/PadsApart.h"
#include "tests/Mac/DerazIrovud/Source/QuarrinPadRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// The touch lands 0.3 s in, its fingers a report apart, and the pad goes
// 0.5 s later. The touch lifts 1.5 s after landing, 0.7 s after the pad is
// back, or 0.8 s after landing, while the pad is away for 0.7 s; a moving
// touch ends fast, as a throw does. The next touch, a tap, lands at 2.5 s.
constexpr double kAcrossLands = 0.3;
constexpr double kAcrossAway = 0.8;
constexpr double kAcrossTapLands = 2.5;

enum class EAcrossAway { Session, Pause, SwitchOff };

struct SAcrossRow {
    const PadScript::Pad* pad;
    int fingers;
    bool moving;
    bool liftsWhileAway;
    EAcrossAway away;
    // When the next touch lands, and whether it is a two-finger scroll
    // rather than a tap.
    double nextLands = kAcrossTapLands;
    bool nextScrolls = false;

    double Back() const { return liftsWhileAway ? 1.5 : 1.1; }
    double Touch() const { return liftsWhileAway ? 0.8 : 1.5; }
    std::string Name() const
    {
        return std::string(pad->name) + ", " + std::to_string(fingers) + (fingers == 1 ? " finger " : " fingers ") +
               (moving ? "moving" : "still") +
               (liftsWhileAway ? ", lifted while away" : "") +
               (away == EAcrossAway::Session ? ", the session" : away == EAcrossAway::Pause ? ", a pause" : ", a switch-off") +
               (nextLands != kAcrossTapLands ? ", " + std::string(nextScrolls ? "a scroll " : "a tap ") +
                                                   std::to_string(static_cast<int>((nextLands - Back()) * 1000.0)) +
                                                   " ms after the return"
                                             : "");
    }
};

plat::Recording AcrossTouchThenTap(const SAcrossRow& row_I)
{
    const int lift = static_cast<int>(row_I.Touch() * 1000.0 / row_I.pad->periodMs);
    std::vector<PadScript::Finger> touch;
    for (int i = 0; i < row_I.fingers; ++i) {
        touch.push_back({1200 + 700 * i, 800, 0, row_I.moving ? 1800 : 0, i, lift + i, 1, 0.5});
    }
    PadScript::Script script(*row_I.pad);
    script.Gesture(touch, kAcrossLands * 1000.0);
    // The pause counts from the touch's last report, a report after its lift.
    const double pauseMs = (row_I.nextLands - kAcrossLands - row_I.Touch()) * 1000.0 - row_I.pad->periodMs;
    if (row_I.nextScrolls) {
        script.Gesture({{1600, 800, 0, 1800, 0, 40}, {2300, 800, 0, 1800, 0, 40}}, pauseMs);
    } else {
        script.Gesture({{2000, 2000, 0, 0, 0, 5}}, pauseMs);
    }
    return script.Take();
}

// What the driver posted after the return: before the tap landed, and from
// then on (moves left out).
struct SAcrossPosted {
    std::vector<std::string> beforeTheTap;
    std::vector<std::string> fromTheTap;
};

// The pad has played all it had; the driver goes, the session comes back.
template <class Driver>
void EndAcrossPlay(plat::VirtualSensor& pad_I, Driver& driver_I)
{
    EXPECT_FALSE(pad_I.IsReplaying());
    pad_I.Stop();
    driver_I.reset();
    plat::ResetEventSink();
    plat::ResetConsoleUser();
    plat::SetSessionActive(true);
    plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
}

SAcrossPosted PlayAcrossTheSwitch(const SAcrossRow& row_I)
{
    const EAcrossAway away = row_I.away;
    const plat::ScopedVirtualClock time;
    plat::ScopedDeviceRegistry registry;
    plat::ResetEventSink();
    plat::VirtualSensor pad(AcrossTouchThenTap(row_I));
    auto driver = quarrinrig::StartDriverOnVirtualReplay(pad);
    EXPECT_NE(driver, nullptr);
    const int64_t start = plat::NowNanos();
    plat::RunLoop& loop = plat::RunLoop::Main();
    CEventPacketRouter* router = driver.get();
    const std::string path = padsapart::PathOf(pad.GetRecording());
    auto switchAt = [&](double seconds_I, bool back_I) {
        auto timer = plat::RunLoopTimer::Create(
            start + plat::SecondsToNanos(seconds_I), 0, 0, [away, back_I, router, &path](plat::RunLoopTimer&) {
                if (away == EAcrossAway::Session) {
                    plat::SetSessionActive(back_I);
                } else if (away == EAcrossAway::Pause) {
                    CNotificationManager::GetInstance()->Notify(back_I ? eNotifyDriverResume : eNotifyDriverPause,
                                                                nullptr);
                } else {
                    EXPECT_EQ(padsapart::SwitchPad(router, path, back_I), 0);
                }
            });
        loop.AddTimer(timer, plat::kCommonRunLoopModes);
        return timer;
    };
    const auto goes = switchAt(kAcrossAway, false);
    const auto comesBack = switchAt(row_I.Back(), true);
    SAcrossPosted posted;
    uint64_t taken = 0;
    for (int slice = 0; slice < 33; ++slice) {
        loop.RunInMode(plat::kDefaultRunLoopMode, 0.1, false);
        for (const plat::PostedEvent& event : plat::PostedEvents()) {
            if (event.sequence <= taken) {
                continue;
            }
            taken = event.sequence;
            const std::string token = padsapart::Token(plat::EventLogLine(event));
            const double postedAt = static_cast<double>(static_cast<int64_t>(event.postedAt) * 1000 - start) /
                                    static_cast<double>(plat::kNanosPerSecond);
            if (postedAt <= row_I.Back()) {
                continue;
            }
            if (postedAt < row_I.nextLands) {
                posted.beforeTheTap.push_back(token);
            } else if (token != "move") {
                posted.fromTheTap.push_back(token);
            }
        }
    }
    EndAcrossPlay(pad, driver);
    return posted;
}

} // namespace

TEST(TouchAcrossASession, TheTouchFromBeforeTheReturnPostsNothingAndTheNextIsWhole)
{
    // Every pad model, whatever an earlier test installed in their place.
    InstallTouchModels();
    const quarrinrig::CDriverFolders folders(ORVEL_TEST_FIXTURES "/../../../../resources/Glidewell.app");
    std::vector<SAcrossRow> rows;
    for (const PadScript::Pad* pad : PadScript::Pads()) {
        for (int fingers = 1; fingers <= 3 && static_cast<uint32_t>(fingers) <= pad->contacts; ++fingers) {
            rows.push_back({pad, fingers, true, false, EAcrossAway::Session});
            rows.push_back({pad, fingers, false, false, EAcrossAway::Session});
            rows.push_back({pad, fingers, true, true, EAcrossAway::Session});
        }
        rows.push_back({pad, 2, true, false, EAcrossAway::Pause});
        // Switched off, the sensor is read on: the touch it was let go with
        // made a click at its lift once switched on again (two fingers
        // scrolling: leftDown/leftUp; three dragging: rightDown/rightUp).
        for (int fingers = 2; fingers <= 3 && static_cast<uint32_t>(fingers) <= pad->contacts; ++fingers) {
            rows.push_back({pad, fingers, true, false, EAcrossAway::SwitchOff});
        }
        rows.push_back({pad, 2, true, true, EAcrossAway::SwitchOff});
    }
    for (const SAcrossRow& row : rows) {
        SCOPED_TRACE(row.Name());
        const SAcrossPosted posted = PlayAcrossTheSwitch(row);
        EXPECT_EQ(posted.beforeTheTap, std::vector<std::string>{});
        EXPECT_EQ(posted.fromTheTap, (std::vector<std::string>{"leftDown", "leftUp"}));
    }
}

// The fingers lifted while the pad was away, and a person touches it again
// soon after its return: that touch began after the opening (its first
// report comes later than the sensor's pace would bring the touch from
// before, or on a contact that touch lacked), so it is read whole: a tap
// clicks, a two-finger scroll scrolls.
TEST(TouchAcrossASession, ATouchMadeJustAfterTheReturnIsReadWhole)
{
    InstallTouchModels();
    const quarrinrig::CDriverFolders folders(ORVEL_TEST_FIXTURES "/../../../../resources/Glidewell.app");
    std::vector<SAcrossRow> rows;
    for (const PadScript::Pad* pad : PadScript::Pads()) {
        for (const EAcrossAway away : {EAcrossAway::Session, EAcrossAway::Pause, EAcrossAway::SwitchOff}) {
            for (const double after : {0.05, 0.15, 0.3, 0.45}) {
                SAcrossRow row{pad, 1, true, true, away};
                row.nextLands = row.Back() + after;
                rows.push_back(row);
            }
            SAcrossRow scroll{pad, 1, true, true, away};
            scroll.nextLands = scroll.Back() + 0.05;
            scroll.nextScrolls = true;
            rows.push_back(scroll);
        }
    }
    for (const SAcrossRow& row : rows) {
        SCOPED_TRACE(row.Name());
        const SAcrossPosted posted = PlayAcrossTheSwitch(row);
        EXPECT_EQ(posted.beforeTheTap, std::vector<std::string>{});
        if (row.nextScrolls) {
            EXPECT_NE(std::find(posted.fromTheTap.begin(), posted.fromTheTap.end(), "wheel change"),
                      posted.fromTheTap.end())
                << ::testing::PrintToString(posted.fromTheTap);
        } else {
            EXPECT_EQ(posted.fromTheTap, (std::vector<std::string>{"leftDown", "leftUp"}));
        }
    }
}

// The loop held 0.6 s right after the session came back (a starved
// machine), at the recording's own pace: the touch from before, still down,
// is told by when the sensor made its reports, not by when they were read,
// so its lift makes no click; the tap after it clicks.
TEST(TouchAcrossASession, ATouchFromBeforeReadLateAfterTheReturnIsStillHeldBack)
{
    InstallTouchModels();
    const quarrinrig::CDriverFolders folders(ORVEL_TEST_FIXTURES "/../../../../resources/Glidewell.app");
    for (const EAcrossAway away : {EAcrossAway::Session, EAcrossAway::Pause}) {
        const SAcrossRow row{&PadScript::kQuarrin, 2, true, false, away};
        SCOPED_TRACE(row.Name());
        quarrinrig::SPadOnAHandMovedClock rig(AcrossTouchThenTap(row));
        constexpr int64_t kMs = 1'000'000;
        rig.Pass(0);
        const int64_t start = plat::NowNanos();
        ASSERT_TRUE(rig.Pad().Start(plat::VirtualSensor::Pace::Original, false));
        auto switchTo = [&](bool back_I) {
            if (away == EAcrossAway::Session) {
                plat::SetSessionActive(back_I);
            } else {
                CNotificationManager::GetInstance()->Notify(back_I ? eNotifyDriverResume : eNotifyDriverPause,
                                                            nullptr);
            }
        };
        bool gone = false;
        bool back = false;
        std::vector<std::string> afterTheReturn;
        for (int i = 0; i < 20'000 && plat::NowNanos() - start < plat::SecondsToNanos(4.0); ++i) {
            const double at = static_cast<double>(plat::NowNanos() - start) / static_cast<double>(plat::kNanosPerSecond);
            if (!gone && at >= kAcrossAway) {
                switchTo(false);
                gone = true;
            }
            if (!back && at >= row.Back()) {
                switchTo(true);
                back = true;
                // The loop comes round 0.6 s later.
                rig.clock.Advance(600 * kMs);
                plat::ResetEventSink();
            }
            rig.Pass(2 * kMs);
        }
        for (const plat::PostedEvent& event : plat::PostedEvents()) {
            const std::string token = padsapart::Token(plat::EventLogLine(event));
            if (token != "move") {
                afterTheReturn.push_back(token);
            }
        }
        EXPECT_EQ(afterTheReturn, (std::vector<std::string>{"leftDown", "leftUp"}));
        EndAcrossPlay(rig.Pad(), rig.driver);
    }
}
