// The Tessel pads end to end: a stand-in sensor's reports go through the
// driver's hot plug, the pad's model and its whole chain to the posted
// system events, on a manual clock.

#include "Common/Commands/ApplicationGestures.h"
#include "Common/DerazIrovud/DerazIrovud.h"
#include "Common/DerazIrovud/TesselTD.h"
#include "Common/DerazIrovud/TouchModels.h"
#include "Common/Devices/TDManager.h"
#include "Common/Gestures/StateMachineImpl.h"
#include "Mac/DerazIrovud/Source/DriverMain.h"
#include "Platform/Clock.h"
#include "Platform/DeviceRegistry.h"
#include "Platform/EventSink.h"
#include "Platform/HidDevice.h"
#include "Platform/RunLoop.h"
#include "Platform/Session.h"
#include "Platform/Users.h"
#include "tests/Common/Devices/TouchDeviceFixture.h"
#include "tests/Common/Devices/TouchReportEncoders.h"
#include "tests/Platform/ScopedEnv.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace tdtest;
using namespace TouchReports;

namespace {

constexpr uint32_t kTesselLocation = 0x14100000;
constexpr double kPeriod = 0.016;
const std::string kShippedBundle = std::string(ORVEL_TEST_FIXTURES) + "/../../../../resources/Glidewell.app";

// Each test on a clock of its own, later than the last: the click counter
// lives as long as the program and counts by the clock.
int64_t NextClockStart()
{
    static int64_t run = 0;
    return plat::ManualClock::kDefaultStart + (++run) * 1000 * plat::kNanosPerSecond;
}

struct SFamily {
    const char* name;
    uint16_t product;
    std::function<Bytes(Tessel::Slot, Tessel::Slot, uint8_t)> encode;
};

const SFamily kFamilies[] = {
    {"TwoFinger", 0xD0,
     [](Tessel::Slot a, Tessel::Slot b, uint8_t buttons) { return Tessel::Report(a, b, buttons); }},
    {"Plus", 0xD9,
     [](Tessel::Slot a, Tessel::Slot b, uint8_t buttons) { return TesselPlus::Report(a, b, buttons); }},
};

Tessel::Slot At(int x, int y)
{
    return {true, 100, x, y};
}

bool IsLeftButton(uint32_t type)
{
    return type == plat::kEventLeftMouseDown || type == plat::kEventLeftMouseUp;
}

// What a post was, in short: the event type ("1" left down, "6" left
// dragged, "22" scroll...), with the click count on left-button events,
// whichever way it was posted.
std::string Describe(const plat::PostedEvent& posted)
{
    std::ostringstream text;
    switch (posted.kind) {
    case plat::PostKind::Tap:
        text << posted.event.Type();
        if (IsLeftButton(posted.event.Type())) {
            text << "x" << posted.event.IntegerField(plat::kFieldMouseClickState);
        }
        break;
    case plat::PostKind::Legacy: {
        text << posted.legacyType;
        if (IsLeftButton(posted.legacyType)) {
            // The mouse record's click count, after the sub-pixel bytes and
            // the event number.
            int32_t click = 0;
            std::memcpy(&click, posted.legacyRecord.data() + 4, sizeof(click));
            text << "x" << click;
        }
        break;
    }
    case plat::PostKind::Keyboard:
        text << "key" << posted.keyCode << (posted.keyDown ? "down" : "up");
        break;
    }
    return text.str();
}

class TesselPadDriverTest : public ::testing::TestWithParam<SFamily> {
protected:
    TesselPadDriverTest()
        : mUser("ORVEL_USER_LIBRARY", (mFolders.Path() / "user").string()),
          mLocal("ORVEL_LOCAL_LIBRARY", (mFolders.Path() / "local").string()),
          mRuntime("ORVEL_RUNTIME_DIR", (mFolders.Path() / "runtime").string()),
          mMainBundle("ORVEL_MAIN_BUNDLE", kShippedBundle)
    {
        // The shipped gesture table names what a swipe or a scroll posts.
        CApplicationGestures::DisposeInstance();
        // Another test of this program may have put a stand-in model in.
        InstallTouchModels();
        plat::ResetEventSink();
        plat::HidDeviceDescription d;
        d.vendorID = ORVEL_VENDOR_ID;
        d.productID = GetParam().product;
        d.locationID = kTesselLocation;
        d.usagePairs = {{0xFF00, 0x0001}};
        d.maxInputReportSize = static_cast<int64_t>(TesselReport::kSize);
        d.versionNumber = 0x0105;
        plat::AddHidDevice(d, &mSensor);
        mDriver = std::make_unique<CDriverMain>();
        mDriver->Start();
        RunLoop();
        // Someone at the console: posts go through the event tap, which
        // counts clicks.
        plat::SetConsoleUser({"tester", 501, 20});
    }
    ~TesselPadDriverTest() override
    {
        mDriver.reset();
        plat::ResetConsoleUser();
        plat::ResetSession();
        RunLoop();
        plat::ResetEventSink();
        CApplicationGestures::DisposeInstance();
    }

    void RunLoop()
    {
        for (int pass = 0; pass < 3; ++pass) {
            plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
        }
    }
    CTesselTD* Pad() const
    {
        COrvContainer* list = mDriver->GetDriver()->GetTDManager()->GetTDList();
        return list->GetChildCount() == 1 ? list->GetChildT<CTesselTD>(0) : nullptr;
    }
    // One report a period.
    void Report(Tessel::Slot a_I, Tessel::Slot b_I = {}, uint8_t buttons_I = 0)
    {
        mClock.AdvanceSeconds(kPeriod);
        mSensor->SendInputReport(GetParam().encode(a_I, b_I, buttons_I));
        RunLoop();
    }
    void Lift() { Report({}); }
    // No contact for a while: the timers of taps and clicks run out.
    void Idle(double seconds_I)
    {
        for (double t = 0; t < seconds_I; t += kPeriod) {
            mClock.AdvanceSeconds(kPeriod);
            RunLoop();
        }
    }
    void Tap(int x_I, int y_I)
    {
        for (int i = 0; i < 3; ++i) {
            Report(At(x_I, y_I));
        }
        Lift();
    }
    // The posts so far, in short.
    std::vector<std::string> Posted() const
    {
        std::vector<std::string> kinds;
        for (const plat::PostedEvent& posted : plat::PostedEvents()) {
            kinds.push_back(Describe(posted));
        }
        return kinds;
    }
    static long Count(const std::vector<std::string>& kinds_I, const std::string& kind_I)
    {
        return std::count(kinds_I.begin(), kinds_I.end(), kind_I);
    }
    static std::string Text(const std::vector<std::string>& kinds_I)
    {
        std::string text;
        for (const std::string& kind : kinds_I) {
            text += kind + " ";
        }
        return text;
    }

    orveltest::TempDir mFolders;
    orveltest::ScopedEnv mUser;
    orveltest::ScopedEnv mLocal;
    orveltest::ScopedEnv mRuntime;
    orveltest::ScopedEnv mMainBundle;
    plat::ScopedManualClock mClock{NextClockStart()};
    plat::ScopedDeviceRegistry mRegistry;
    ScopedOSType mOS{eOSX1012};
    std::shared_ptr<plat::HidDevice> mSensor;
    std::unique_ptr<CDriverMain> mDriver;
};

} // namespace

TEST_P(TesselPadDriverTest, TheSensorGetsItsModelInTheCustomMode)
{
    ASSERT_NE(Pad(), nullptr);
    EXPECT_TRUE(Pad()->IsConnected());
    const std::vector<plat::HidSentReport> sent = mSensor->SentReports();
    const plat::HidSentReport customMode{plat::HidReportType::Feature, 3, {3, 4, 0, 0}};
    EXPECT_NE(std::find(sent.begin(), sent.end(), customMode), sent.end());
}

TEST_P(TesselPadDriverTest, ATapClicks)
{
    ASSERT_NE(Pad(), nullptr);
    Tap(240, 160);
    Idle(1.0);
    const std::vector<std::string> posted = Posted();
    EXPECT_EQ(Count(posted, "1x1"), 1) << Text(posted);
    EXPECT_EQ(Count(posted, "2x1"), 1) << Text(posted);
    EXPECT_EQ(Count(posted, "6"), 0) << Text(posted);
}

TEST_P(TesselPadDriverTest, ADoubleTapDoubleClicks)
{
    ASSERT_NE(Pad(), nullptr);
    Tap(240, 160);
    Idle(0.05);
    Tap(242, 161);
    Idle(1.0);
    const std::vector<std::string> posted = Posted();
    EXPECT_EQ(Count(posted, "1x1"), 1) << Text(posted);
    EXPECT_EQ(Count(posted, "1x2"), 1) << Text(posted);
    EXPECT_EQ(Count(posted, "2x2"), 1) << Text(posted);
}

TEST_P(TesselPadDriverTest, TapAndDragDrags)
{
    ASSERT_NE(Pad(), nullptr);
    Tap(200, 160);
    Idle(0.05);
    for (int i = 0; i < 20; ++i) {
        Report(At(200 + 6 * i, 160));
    }
    Lift();
    Idle(1.0);
    const std::vector<std::string> posted = Posted();
    ASSERT_GE(Count(posted, "1x1"), 1) << Text(posted);
    EXPECT_GE(Count(posted, "6"), 5) << Text(posted);
    // The button goes down before the drag and up after it, once.
    const auto down = std::find(posted.begin(), posted.end(), "1x1");
    const auto drag = std::find(posted.begin(), posted.end(), "6");
    const auto up = std::find(posted.begin(), posted.end(), "2x1");
    EXPECT_LT(down, drag) << Text(posted);
    EXPECT_LT(drag, up) << Text(posted);
    EXPECT_EQ(Count(posted, "2x1"), 1) << Text(posted);
}

TEST_P(TesselPadDriverTest, TwoMovingFingersScroll)
{
    ASSERT_NE(Pad(), nullptr);
    for (int i = 0; i < 25; ++i) {
        Report(At(200, 80 + 6 * i), At(260, 80 + 6 * i));
    }
    Lift();
    Idle(1.0);
    const std::vector<std::string> posted = Posted();
    EXPECT_GE(Count(posted, std::to_string(plat::kEventScrollWheel)), 3) << Text(posted);
    EXPECT_EQ(Count(posted, "1x1"), 0) << Text(posted);
    EXPECT_EQ(Count(posted, "6"), 0) << Text(posted);
}

TEST_P(TesselPadDriverTest, TheFirstSidebuttonGoesBack)
{
    ASSERT_NE(Pad(), nullptr);
    Report({}, {}, 0x01);
    Report({}, {}, 0x00);
    // Key strokes go out from the keystroke thread, in real time.
    for (int i = 0; i < 2000 && Count(Posted(), "key33up") == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Command-[ : the going-back key stroke of the shipped gesture table.
    const std::vector<std::string> posted = Posted();
    const auto down = std::find(posted.begin(), posted.end(), "key33down");
    const auto up = std::find(posted.begin(), posted.end(), "key33up");
    ASSERT_NE(down, posted.end()) << Text(posted);
    EXPECT_LT(down, up) << Text(posted);
    EXPECT_EQ(Count(posted, "key33down"), 1) << Text(posted);
    EXPECT_NE(std::find(posted.begin(), down, "12"), down) << "the command key first: " << Text(posted);
}

INSTANTIATE_TEST_SUITE_P(Families, TesselPadDriverTest, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<SFamily>& param) { return std::string(param.param.name); });

// What a palm does on these pads, as the README tells it: a palm (a
// contact of full strength) resting while a finger slides beside it comes
// out as a zoom, and one landing while a finger moves ends the moves and
// zooms from then on. These pads cannot tell a palm from a finger. Whether
// two contacts move together is remembered from the last frame that could
// tell, across gestures: right after a two-finger scroll the same palm is
// taken for a finger moving with the other, and posts nothing.
TEST_P(TesselPadDriverTest, APalmRestingOrLandingBesideAMovingFingerZooms)
{
    ASSERT_NE(Pad(), nullptr);
    CStateMachineImpl::ResetDirectionCache();   // as after the driver's start
    // The gestures' kinds, as the event log names them, and the moves.
    auto kinds = [] {
        std::vector<std::string> seen;
        for (const plat::PostedEvent& posted : plat::PostedEvents()) {
            const std::string line = plat::EventLogLine(posted);
            const auto at = line.find("\"gesture\":\"");
            const std::string kind = at != std::string::npos ? line.substr(at + 11, line.find('"', at + 11) - at - 11)
                                     : Describe(posted) == "5"         ? "move"
                                                                       : Describe(posted);
            if (seen.empty() || seen.back() != kind) {
                seen.push_back(kind);
            }
        }
        return seen;
    };
    const Tessel::Slot palm{true, 255, 600, 400};
    // The palm rests, then a finger slides beside it, and both lift.
    auto palmRestingWhileAFingerSlides = [&] {
        for (int i = 0; i < 5; ++i) {
            Report(palm);
        }
        for (int i = 0; i < 30; ++i) {
            Report(palm, At(150 + 6 * i, 100 + 4 * i));
        }
        Report(palm);
        Lift();
        Idle(1.5);
    };
    palmRestingWhileAFingerSlides();
    EXPECT_EQ(kinds(), std::vector<std::string>{"zoom"});

    plat::ClearPostedEvents();
    for (int i = 0; i < 10; ++i) {
        Report(At(150 + 6 * i, 100 + 4 * i));
    }
    for (int i = 10; i < 30; ++i) {
        Report(At(150 + 6 * i, 100 + 4 * i), palm);
    }
    Report({}, palm);
    Lift();
    Idle(1.5);
    EXPECT_EQ(kinds(), (std::vector<std::string>{"move", "zoom"}));

    for (int i = 0; i < 25; ++i) {
        Report(At(200, 80 + 6 * i), At(260, 80 + 6 * i));
    }
    Lift();
    Idle(1.5);
    plat::ClearPostedEvents();
    palmRestingWhileAFingerSlides();
    EXPECT_EQ(kinds(), std::vector<std::string>{}) << "after a two-finger scroll";
}
