// The multi-touch pads end to end: a stand-in sensor plugged into the
// running driver sends its reports on a manual clock, and what the desktop
// gets is read back from the posted-event recorder.

#include "Common/Commands/ApplicationGestures.h"
#include "Common/DerazIrovud/DerazIrovud.h"
#include "Common/DerazIrovud/KelbinTD.h"
#include "Common/DerazIrovud/QuarrinTD.h"
#include "Common/Commands/MouseState.h"
#include "Common/Devices/TDManager.h"
#include "Common/Devices/TouchRejectionFilter.h"
#include "Mac/Common/MacHIDEvents.h"
#include "Mac/Common/TouchEventDriver.h"
#include "Mac/DerazIrovud/Source/DriverMain.h"
#include "Platform/Clock.h"
#include "Platform/DeviceRegistry.h"
#include "Platform/EventSink.h"
#include "Platform/HidDevice.h"
#include "Platform/RunLoop.h"
#include "Platform/Session.h"
#include "Platform/SystemInfo.h"
#include "Platform/Users.h"
#include "tests/Common/Devices/TouchDeviceFixture.h"
#include "tests/Common/Devices/TouchReportEncoders.h"
#include "tests/Mac/DerazIrovud/Source/PadDriverFolders.h"
#include "tests/Platform/ScopedEnv.h"
#include "tests/Common/Commands/AppGestureTable.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using TouchReports::Bytes;
using TouchReports::Phase;
using TouchReports::Step;
using TouchReports::Touch;

constexpr int64_t kPadPeriodNanos = 10'000'000;

// One finger of a gesture: where it lands, how far it travels until it
// lifts, and on which reports (10 ms apart) it lands and lifts.
struct SFinger {
    int x0;
    int y0;
    int dx;
    int dy;
    int land;
    int lift;
    uint8_t cells = 1;
};

// The reports of one gesture, one step per report.
std::vector<Step> Steps(const std::vector<SFinger>& fingers_I)
{
    int last = 0;
    for (const SFinger& f : fingers_I) {
        last = std::max(last, f.lift);
    }
    std::vector<Step> steps;
    for (int r = 0; r <= last; ++r) {
        Step step;
        for (size_t i = 0; i < fingers_I.size(); ++i) {
            const SFinger& f = fingers_I[i];
            if (r < f.land || r > f.lift) {
                continue;
            }
            const double t = f.lift > f.land ? double(r - f.land) / double(f.lift - f.land) : 0.0;
            Touch touch;
            touch.slot = static_cast<uint8_t>(i);
            touch.phase = r == f.land ? Phase::Land : r == f.lift ? Phase::Lift : Phase::Move;
            touch.x = f.x0 + static_cast<int>(f.dx * t);
            touch.y = f.y0 + static_cast<int>(f.dy * t);
            touch.cells = f.cells;
            step.push_back(touch);
        }
        steps.push_back(step);
    }
    return steps;
}

// What a pad family needs of the test: its sensor and its report format.
struct SPadFamily {
    uint16_t product;
    std::pair<uint32_t, uint32_t> usage;
    size_t reportSize;
    std::function<Bytes(const Step&, int buttons)> encode;
};

const SPadFamily kQuarrin{0x0DE, {0xFF00, 0x0080}, 64,
                       [](const Step& s, int buttons) { return TouchReports::Quarrin::FromStep(s, buttons); }};
const SPadFamily kKelbin{0x318, {0xFF0D, 0x0001}, 64,
                      [](const Step& s, int) { return TouchReports::Kelbin::FromStep(s, 64); }};

class TouchPadEndToEndTest : public ::testing::TestWithParam<SPadFamily> {
protected:
    TouchPadEndToEndTest()
    {
        SPadDriverFolders::DisposePosting();
    }
    ~TouchPadEndToEndTest() override
    {
        mDriver.reset();
        SPadDriverFolders::DisposePosting();
        plat::ResetConsoleUser();
        plat::ResetSession();
        RunLoop();
    }

    void Start(const SPadFamily& family_I)
    {
        mFamily = family_I;
        plat::HidDeviceDescription d;
        d.vendorID = ORVEL_VENDOR_ID;
        d.productID = family_I.product;
        d.locationID = 0x14100000;
        d.usagePairs = {family_I.usage};
        d.maxInputReportSize = static_cast<int64_t>(family_I.reportSize);
        plat::AddHidDevice(d, &mSensor);
        mDriver = std::make_unique<CDriverMain>();
        mDriver->Start();
        RunLoop();
        // Someone at the console: events go to the session's tap, which
        // counts clicks.
        plat::SetConsoleUser({"tester", 501, 20});
        plat::ClearPostedEvents();
    }

    CTouchDevice* Device() const
    {
        COrvContainer* list = mDriver->GetDriver()->GetTDManager()->GetTDList();
        return list->GetChildCount() > 0 ? list->GetChildT<CTouchDevice>(0) : nullptr;
    }

    void RunLoop() { plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false); }

    // Time passes in report periods, the main loop serving timers.
    void Wait(double seconds_I)
    {
        for (int64_t waited = 0; waited < static_cast<int64_t>(seconds_I * 1e9); waited += kPadPeriodNanos) {
            mClock.Advance(kPadPeriodNanos);
            RunLoop();
        }
    }

    void Send(const Bytes& report_I)
    {
        mSensor->SendInputReport(report_I);
        RunLoop();
        mClock.Advance(kPadPeriodNanos);
        RunLoop();
    }

    // The gesture's reports, then a second of quiet.
    void Play(const std::vector<SFinger>& fingers_I, double quiet_I = 1.0)
    {
        for (const Step& step : Steps(fingers_I)) {
            Send(mFamily.encode(step, -1));
        }
        Wait(quiet_I);
    }

    // The kinds of the posted events in order, moves and drags folded into
    // one entry per run.
    static std::vector<std::string> Posted()
    {
        std::vector<std::string> kinds;
        for (const plat::PostedEvent& posted : plat::PostedEvents()) {
            const bool legacy = posted.kind == plat::PostKind::Legacy;
            const uint32_t type = legacy ? posted.legacyType : posted.event.Type();
            std::string kind;
            switch (type) {
            case plat::kEventLeftMouseDown: {
                // The legacy record's click count sits after the sub-pixels
                // and the event number.
                int32_t click = 0;
                std::memcpy(&click, posted.legacyRecord.data() + 4, sizeof(click));
                kind = "down" + std::to_string(legacy ? click : posted.event.IntegerField(plat::kFieldMouseClickState));
                break;
            }
            case plat::kEventLeftMouseUp:
                kind = "up";
                break;
            case plat::kEventRightMouseDown:
                kind = "rdown";
                break;
            case plat::kEventRightMouseUp:
                kind = "rup";
                break;
            case plat::kEventMouseMoved:
                kind = "move";
                break;
            case plat::kEventLeftMouseDragged:
                kind = "drag";
                break;
            case plat::kEventScrollWheel:
                kind = "scroll";
                break;
            case plat::kEventGesture:
                kind = "gesture";
                break;
            default:
                kind = posted.kind == plat::PostKind::Keyboard ? "key" : "type" + std::to_string(type);
                break;
            }
            if (kinds.empty() || kinds.back() != kind || (kind != "move" && kind != "drag" && kind != "scroll" && kind != "gesture")) {
                kinds.push_back(kind);
            }
        }
        return kinds;
    }

    SPadDriverFolders mFolders;
    plat::ScopedManualClock mClock;
    plat::ScopedDeviceRegistry mRegistry;
    orveltest::DiagCapture mDiag;
    tdtest::ScopedOSType mOS{eOSX1012};
    std::shared_ptr<plat::HidDevice> mSensor;
    std::unique_ptr<CDriverMain> mDriver;
    SPadFamily mFamily;
};

using KindList = std::vector<std::string>;

TEST_P(TouchPadEndToEndTest, TheSensorBecomesItsModelInCustomMode)
{
    Start(GetParam());
    CTouchDevice* device = Device();
    ASSERT_NE(device, nullptr);
    EXPECT_NE(dynamic_cast<CQuarrinFamilyTD*>(device), nullptr);
    EXPECT_TRUE(device->IsConnected());
    // Feature report 3: custom touch mode.
    std::vector<plat::HidSentReport> sent = mSensor->SentReports();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().bytes, (std::vector<uint8_t>{3, 4, 0, 0}));
}

TEST_P(TouchPadEndToEndTest, ATapClicks)
{
    Start(GetParam());
    Play({{600, 400, 0, 0, 0, 5}});
    EXPECT_EQ(Posted(), (KindList{"down1", "up"}));
}

TEST_P(TouchPadEndToEndTest, ADoubleTapDoubleClicks)
{
    Start(GetParam());
    Play({{600, 400, 0, 0, 0, 5}}, 0.12);
    Play({{600, 400, 0, 0, 0, 5}});
    EXPECT_EQ(Posted(), (KindList{"down1", "up", "down2", "up"}));
}

TEST_P(TouchPadEndToEndTest, TapAndDragDrags)
{
    Start(GetParam());
    // Off by default on some pads: the user's choice here.
    auto* drag = Device()->FindChildT<CTouchDevice::CValue<bool>>(std::string("DragEnabled"));
    ASSERT_NE(drag, nullptr);
    drag->SetVal(true);
    Play({{600, 400, 0, 0, 0, 5}}, 0.12);
    Play({{600, 400, 300, 150, 0, 60}});
    const KindList kinds = Posted();
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), "down1");
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "drag"), kinds.end());
    EXPECT_EQ(kinds.back(), "up");
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "up"), 1);
}

TEST_P(TouchPadEndToEndTest, TwoMovingFingersScroll)
{
    Start(GetParam());
    Play({{500, 300, 0, 400, 0, 50}, {700, 300, 0, 400, 1, 51}});
    const KindList kinds = Posted();
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "scroll"), kinds.end());
    for (const std::string& kind : kinds) {
        // The scroll phases come as gesture events around it.
        EXPECT_TRUE(kind == "scroll" || kind == "move" || kind == "gesture") << kind;
    }
}

// Two fingers sliding down the pad scroll the way the system's own trackpad
// does with the same settings: with natural scrolling the content follows
// the fingers down; without it (the user's choice, or a system from before
// natural scrolling) the content moves up, as under a scroll bar. A posted
// scroll reaches applications as it is: a positive line delta on axis 1
// moves the content down.
TEST_P(TouchPadEndToEndTest, TwoFingersSlidingDownScrollAsTheSystemsOwnTrackpadDoes)
{
    struct Case {
        const char* settings;
        EOSType os;
        double appKit;
        std::optional<bool> natural;   // the user's choice; none keeps the system's default
        const char* content;           // which way the content moves
    };
    const Case cases[] = {
        {"10.12, default settings (natural scrolling on)", eOSX1012, 1504, std::nullopt, "down"},
        {"10.12, natural scrolling turned off", eOSX1012, 1504, false, "up"},
        {"10.6, before natural scrolling", eOSX106, 1038, std::nullopt, "up"},
    };
    const double appKit = plat::AppKitVersionNumber();
    Start(GetParam());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        tdtest::ScopedOSType os(c.os);
        plat::SetAppKitVersionNumber(c.appKit);
        plat::SetGlobalUserDefault("com.apple.swipescrolldirection",
                                   c.natural ? std::optional<plat::DefaultValue>(*c.natural) : std::nullopt);
        plat::ClearPostedEvents();
        Play({{500, 300, 0, 600, 0, 50}, {700, 300, 0, 600, 1, 51}}, 3.0);
        int down = 0;
        int up = 0;
        for (const plat::PostedEvent& posted : plat::PostedEvents()) {
            if (posted.kind == plat::PostKind::Legacy && posted.legacyType == plat::kEventScrollWheel) {
                int16_t lines = 0;
                std::memcpy(&lines, posted.legacyRecord.data(), sizeof lines);
                (lines > 0 ? down : up) += lines != 0 ? 1 : 0;
            }
        }
        EXPECT_GT(down + up, 0) << "the fingers scrolled";
        EXPECT_EQ(std::string(down > 0 && up == 0 ? "down" : up > 0 && down == 0 ? "up" : "both ways"), c.content);
    }
    plat::SetAppKitVersionNumber(appKit);
    plat::SetGlobalUserDefault("com.apple.swipescrolldirection", std::nullopt);
}

// What a palm does on these pads, as the README tells it: a palm (twelve
// cells, about 32 mm across) resting while a finger slides beside it posts
// nothing, and one landing while a finger moves ends the moves there. The
// palm is rejected by its size, and the finger within its reach with it.
TEST_P(TouchPadEndToEndTest, APalmRestingOrLandingBesideAMovingFingerStopsThePointer)
{
    Start(GetParam());
    Play({{3500, 3300, 40, 20, 0, 110, 12}, {1500, 1500, 900, 600, 10, 90}}, 1.5);
    EXPECT_EQ(Posted(), KindList{});
    plat::ClearPostedEvents();
    Play({{1500, 1500, 900, 600, 0, 90}, {3500, 3300, 40, 20, 30, 110, 12}}, 1.5);
    EXPECT_EQ(Posted(), KindList{"move"});
}

INSTANTIATE_TEST_SUITE_P(Families, TouchPadEndToEndTest, ::testing::Values(kQuarrin, kKelbin),
                         [](const ::testing::TestParamInfo<SPadFamily>& param) {
                             return param.param.product == 0x318 ? std::string("Kelbin") : std::string("Quarrin");
                         });


class QuarrinEndToEndTest : public TouchPadEndToEndTest {};

TEST_F(QuarrinEndToEndTest, TheFirstSideButtonGoesBackOnTheTouchOnlyPad)
{
    orveltest::ScopedAppGestureTable table;
    table.Set(orveltest::MakeCommand(eAppGestureSwipeLeft, eGestureMethodNativeGesture, 1));
    const SPadFamily touchOnly{0x0DC, {0xFF00, 0x0080}, 64,
                            [](const Step& s, int buttons) { return TouchReports::Quarrin::FromStep(s, buttons); }};
    Start(touchOnly);
    Send(touchOnly.encode({}, 0x08));
    Send(touchOnly.encode({}, 0x00));
    Wait(0.1);
    // Back runs as the application's swipe to the left, once for the press.
    EXPECT_EQ(table.Lookups(), std::vector<EAppGesture>{eAppGestureSwipeLeft});
}

} // namespace

TEST_F(QuarrinEndToEndTest, APalmBesideAMovingFingerIsJudgedOnThePadsOwnScale)
{
    Start(kQuarrin);
    auto* stage = Device()->FindFilter<CTouchRejectionFilter>(EFilterIDTouchRejection);
    ASSERT_NE(stage, nullptr);
    // The pad's extents (147.2 x 92 mm over 1472 x 920 counts) reach the
    // stage before it classifies the sensor: sizes are judged in real
    // millimetres.
    const _FingerExtents& extents = stage->Engine().FingerExtents();
    EXPECT_DOUBLE_EQ(extents._xCountsToMM, 10.0);
    EXPECT_DOUBLE_EQ(extents._yCountsToMM, 10.0);
    EXPECT_DOUBLE_EQ(extents.maxFingerWidthMM, 18.0);
    EXPECT_DOUBLE_EQ(extents.maxFingerHeightMM, 18.0);

    // A palm (slot 0, twelve cells: about 32 mm across) rests alone and is
    // rejected by size; a finger (slot 1, one cell: about 9 mm) lands beside
    // it and moves. The rejection lasts until the palm lifts.
    const std::vector<Step> steps = Steps({{3500, 3300, 40, 20, 0, 110, 12}, {1500, 1500, 900, 600, 10, 90}});
    int judged = 0;
    for (size_t r = 0; r < steps.size(); ++r) {
        Send(mFamily.encode(steps[r], -1));
        if (r <= 10 || r >= 90) {
            continue;
        }
        SCOPED_TRACE(r);
        EXPECT_EQ(stage->Engine().GetStatusByFunctor(0, EFUNC_MAXID), ETIDStatusReject);
        // Within the palm group's circle (half the palm plus 70 mm) the
        // finger is judged with the palm.
        EXPECT_EQ(stage->Engine().GetStatusByFunctor(1, EFUNC_MAXID), ETIDStatusReject);
        ++judged;
    }
    EXPECT_GT(judged, 0);
    Wait(1.0);
}
