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

    double Back() const { return liftsWhileAway ? 1.5 : 1.1; }
    double Touch() const { return liftsWhileAway ? 0.8 : 1.5; }
    std::string Name() const
    {
        return std::string(pad->name) + ", " + std::to_string(fingers) + (fingers == 1 ? " finger " : " fingers ") +
               (moving ? "moving" : "still") +
               (liftsWhileAway ? ", lifted while away" : "") +
               (away == EAcrossAway::Session ? ", the session" : away == EAcrossAway::Pause ? ", a pause" : ", a switch-off");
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
    script.Gesture({{2000, 2000, 0, 0, 0, 5}}, (kAcrossTapLands - kAcrossLands - row_I.Touch()) * 1000.0);
    return script.Take();
}

// What the driver posted after the return: before the tap landed, and from
// then on (moves left out).
struct SAcrossPosted {
    std::vector<std::string> beforeTheTap;
    std::vector<std::string> fromTheTap;
};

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
            if (postedAt < kAcrossTapLands) {
                posted.beforeTheTap.push_back(token);
            } else if (token != "move") {
                posted.fromTheTap.push_back(token);
            }
        }
    }
    EXPECT_FALSE(pad.IsReplaying());
    pad.Stop();
    driver.reset();
    plat::ResetEventSink();
    plat::ResetConsoleUser();
    plat::SetSessionActive(true);
    loop.RunInMode(plat::kDefaultRunLoopMode, 0, false);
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
