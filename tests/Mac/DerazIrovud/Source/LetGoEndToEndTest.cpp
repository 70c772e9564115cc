// Every touch-pad family with the driver in this process, on both post
// paths: generated touches cut at a random report by a quit, an unplug, a
// pause or a disable. Whatever was pressed is up and every native gesture
// posted begun is ended once the cut has been handled (no timer waited
// for), nothing begun stays open, and nothing is posted afterwards. The seeds move on from day to day; a failure prints
// its seed and script.

#include "Common/DerazIrovud/BehaviorMachine.h"
#include "Common/DerazIrovud/DerazIrovud.h"
#include "Common/DerazIrovud/TouchModels.h"
#include "Common/Devices/TDManager.h"
#include "Common/Devices/TouchDevice.h"
#include "Common/Foundation/NotificationManager.h"
#include "Common/Foundation/VendorID.h"
#include "Mac/Common/MacCommandPublisher.h"
#include "Mac/Common/MacPublisherFilter.h"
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
#include "tests/Mac/DerazIrovud/Source/PadDriverFolders.h"
#include "tests/Mac/DerazIrovud/Source/PostedHolds.h"
#include "tests/Support/RotatingSeeds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace TouchReports;

// Ten milliseconds: how far Play moves the clock after each report, Wait's default step, and the
// gap between side-button reports, so 1200 of them span 12 s.
constexpr int64_t kPeriodNanos = 10'000'000;

// One touch-pad family as the fake sensor shows it: product, usage and report size go into the HID
// description in Start, x0, y0 and unit place CScript's fingers, and encode turns a Step into that
// family's report bytes.
struct SPad {
    const char* name;
    uint16_t product;
    std::pair<uint32_t, uint32_t> usage;
    size_t reportSize;
    // A place on the pad and one report's worth of brisk motion, in counts.
    int x0;
    int y0;
    int unit;
    // How many fingers CScript may have down at once; Land stops at this count, so a two-slot pad
    // gets two fingers where three were asked.
    uint8_t slots;
    uint8_t reportID;
    std::function<Bytes(const Step&)> encode;
};

// Quarrin sits at index 2, which HeldSideButtonTest instantiates alone; Kelbin's encoder is given
// 64, the same as its reportSize.
const SPad kPads[] = {
    {"Tessel", 0xD0, {0xFF00, 0x0001}, 20, 200, 160, 6, 2, 0x01, [](const Step& s) { return Tessel::FromStep(s); }},
    {"TesselPlus", 0xD9, {0xFF00, 0x0001}, 20, 200, 160, 6, 2, 0x01,
     [](const Step& s) { return TesselPlus::FromStep(s); }},
    {"Quarrin", 0x0DE, {0xFF00, 0x0080}, 64, 600, 400, 12, 3, 0x02, [](const Step& s) { return Quarrin::FromStep(s); }},
    {"Kelbin", 0x318, {0xFF0D, 0x0001}, 64, 600, 400, 12, 3, 0x10,
     [](const Step& s) { return Kelbin::FromStep(s, 64); }},
};

// Found by gtest for parameters of this type, so test names and failures show the pad's name
// rather than its bytes.
void PrintTo(const SPad& pad_I, std::ostream* out_I)
{
    *out_I << pad_I.name;
}

enum class ECut { Quit, Unplug, Pause, Disable };
const char* Name(ECut cut_I)
{
    switch (cut_I) {
    case ECut::Quit: return "quit";
    case ECut::Unplug: return "unplug";
    case ECut::Pause: return "pause";
    case ECut::Disable: return "disable";
    }
    // Reached only by a value outside the four enumerators.
    return "?";
}

// One report or a stretch of quiet.
struct SMoment {
    Step step;
    // With quiet above zero Play waits and sends nothing; at zero the step is sent, even an empty
    // one.
    double quiet = 0.0; // s without reports, instead of a report
};

// Random gestures of a seed: taps, tap-and-drags, one- and two-finger
// moves, three fingers on the pads that take them, lifts and pauses.
class CScript {
public:
    // Adds gestures until there are at least 60 moments; one Add pushes several, so the count
    // often passes 60. The same pad and seed always build the same script, which is what makes a
    // printed seed replayable.
    CScript(const SPad& pad_I, unsigned seed_I) : mPad(pad_I), mRandom(seed_I)
    {
        while (mMoments.size() < 60) {
            Add();
        }
    }
    const std::vector<SMoment>& Moments() const { return mMoments; }
    // Where to cut: half the seeds in the middle of a tap-and-drag, where
    // a button is most likely held, the others anywhere.
    size_t CutAt(unsigned seed_I) const
    {
        // Even seeds with a drag take a drag point, e.g. seed 6 with 5 of them picks mDragging[3 %
        // 5]. Otherwise 1 + seed % size, e.g. seed 7 over 63 moments plays 8, so at least one
        // moment and at most all of them are played.
        if (seed_I % 2 == 0 && !mDragging.empty()) {
            return mDragging[seed_I / 2 % mDragging.size()];
        }
        return 1 + seed_I % mMoments.size();
    }
    std::string Text() const { return mText.str(); }

private:
    // Both ends included, as uniform_int_distribution takes a closed range.
    int Pick(int lo_I, int hi_I) { return std::uniform_int_distribution<int>(lo_I, hi_I)(mRandom); }

    // One step lists every finger down, in slot order: Land if it lands now, else Lift if it
    // lifts, else Move. Lifted slots leave mDown only after the step is stored, so the lift still
    // carries their last place. With no finger down the step is empty but is still played as a
    // report.
    void Report(const std::vector<uint8_t>& landing_I, const std::vector<uint8_t>& lifting_I)
    {
        Step step;
        for (const auto& [slot, at] : mDown) {
            const bool lands = std::find(landing_I.begin(), landing_I.end(), slot) != landing_I.end();
            const bool lifts = std::find(lifting_I.begin(), lifting_I.end(), slot) != lifting_I.end();
            step.push_back(Touch{slot, lands ? Phase::Land : lifts ? Phase::Lift : Phase::Move, at.first, at.second});
        }
        mMoments.push_back({step, 0.0});
        for (uint8_t slot : lifting_I) {
            mDown.erase(slot);
        }
    }
    // Takes the lowest free slots; each lands 0 to 20 units from (x0, y0), shifted 20 units right
    // per slot index, so on Tessel slot 1 lands at 200 + k·6 + 120. With every slot taken nothing
    // lands and the report only moves the fingers already down.
    void Land(uint8_t fingers_I)
    {
        std::vector<uint8_t> landing;
        for (uint8_t slot = 0; slot < mPad.slots && landing.size() < fingers_I; ++slot) {
            if (mDown.count(slot) == 0) {
                mDown[slot] = {mPad.x0 + Pick(0, 20) * mPad.unit + 20 * mPad.unit * slot, mPad.y0 + Pick(0, 20) * mPad.unit};
                landing.push_back(slot);
            }
        }
        Report(landing, {});
    }
    // Every report moves all fingers down by (dx, dy) units; with spread_I even slots also go a
    // unit left and odd slots a unit right, so slots 0 and 1 part by two units a report.
    void Move(int reports_I, int dx_I, int dy_I, bool spread_I)
    {
        for (int i = 0; i < reports_I; ++i) {
            for (auto& [slot, at] : mDown) {
                const int away = spread_I ? (slot % 2 == 0 ? -1 : 1) : 0;
                at.first += dx_I * mPad.unit + away * mPad.unit;
                at.second += dy_I * mPad.unit;
            }
            Report({}, {});
        }
    }
    void LiftAll()
    {
        std::vector<uint8_t> lifting;
        for (const auto& entry : mDown) {
            lifting.push_back(entry.first);
        }
        Report({}, lifting);
    }
    void Quiet(double seconds_I) { mMoments.push_back({{}, seconds_I}); }

    // Seven cases, two of them tap-drag, so it comes twice as often as each other. Each case adds
    // its name to mText before its moments.
    void Add()
    {
        switch (Pick(0, 6)) {
        case 0:
        case 1: // a tap, then often a drag
            mText << "tap-drag; ";
            LiftAll();
            Land(1);
            Move(2, 0, 0, false);
            LiftAll();
            // Zero to 80 ms between the tap and the drag; a pick of 0 gives a moment with no quiet
            // and an empty step, which Play sends as a report with no fingers.
            Quiet(Pick(0, 8) * 0.01);
            Land(1);
            for (int i = Pick(5, 30); i > 0; --i) {
                Move(1, Pick(1, 2), Pick(-1, 1), false);
                // The count after this report, so a cut here plays it and stops with the finger
                // down mid-drag.
                mDragging.push_back(mMoments.size());
            }
            break;
        case 2: // one finger moves
            mText << "move; ";
            // Lands only on an empty pad, so a move may carry on fingers left down by the case
            // before, two or three of them.
            if (mDown.empty()) {
                Land(1);
            }
            Move(Pick(2, 20), Pick(-1, 1), Pick(-1, 1), false);
            break;
        case 3: // two fingers scroll or spread
            mText << "two; ";
            LiftAll();
            Land(2);
            // Pick(0, 1) * 2 - 1 is -1 or +1, one unit up or down per report; spreading is a
            // separate coin.
            Move(Pick(5, 25), 0, Pick(0, 1) * 2 - 1, Pick(0, 1) == 1);
            break;
        case 4: // three fingers
            mText << "three; ";
            LiftAll();
            Land(mPad.slots >= 3 ? 3 : 2);
            Move(Pick(5, 20), Pick(0, 1) * 2 - 1, 0, false);
            break;
        case 5:
            mText << "lift; ";
            LiftAll();
            break;
        case 6:
            mText << "quiet; ";
            // 10 to 600 ms without reports.
            Quiet(Pick(1, 60) * 0.01);
            break;
        }
    }

    const SPad& mPad;
    std::mt19937 mRandom;
    // Fingers down by slot, with their place in counts; the ordered map keeps each step's touches
    // in slot order.
    std::map<uint8_t, std::pair<int, int>> mDown;
    std::vector<SMoment> mMoments;
    std::vector<size_t> mDragging; // moment counts that end inside a drag
    std::ostringstream mText;
};

// Parameters are the pad and whether the run takes the path with no console user.
class LetGoEndToEndTest : public ::testing::TestWithParam<std::tuple<SPad, bool>> {
protected:
    LetGoEndToEndTest()
    {
        InstallTouchModels();
    }
    // A test that stops at an ASSERT still has its driver torn down here.
    ~LetGoEndToEndTest() override { Stop(); }

    // The device is registered before the driver starts and the loop runs, so Device() finds it
    // when the options are set. Each option is turned on unless options() % 4 is 0, about three in
    // four; options the device lacks are skipped. Clearing the posts last leaves only the script's
    // posts to judge.
    void Start(const SPad& pad_I, bool legacy_I, unsigned seed_I)
    {
        SPadDriverFolders::DisposePosting();
        plat::HidDeviceDescription d;
        d.vendorID = ORVEL_VENDOR_ID;
        d.productID = pad_I.product;
        d.locationID = 0x14100000;
        d.usagePairs = {pad_I.usage};
        d.maxInputReportSize = static_cast<int64_t>(pad_I.reportSize);
        d.versionNumber = 0x0105;
        mEntry = plat::AddHidDevice(d, &mSensor);
        mDriver = std::make_unique<CDriverMain>();
        mDriver->Start();
        RunLoop();
        if (legacy_I) {
            plat::SetNoConsoleUser();
        } else {
            plat::SetConsoleUser({"tester", 501, 20});
        }
        std::mt19937 options(seed_I);
        for (const char* key : {"TapToClickEnabled", "DragEnabled", "DragLockEnabled", "GestureScrollEnabled",
                                "GestureZoomEnabled", "Tap2ToRightClickEnabled", "AddAFingerToRightClickEnabled"}) {
            if (auto* value = Device()->FindChildT<CTouchDevice::CValue<bool>>(std::string(key))) {
                value->SetVal(options() % 4 != 0);
            }
        }
        plat::ClearPostedEvents();
    }
    // The driver goes first and the loop then serves what its teardown queued, before the posting
    // state, console user and session are reset for the next seed.
    void Stop()
    {
        mDriver.reset();
        RunLoop();
        SPadDriverFolders::DisposePosting();
        plat::ResetConsoleUser();
        plat::ResetSession();
    }

    // Needs a live mDriver, which is why nothing calls it after a quit cut.
    CTouchDevice* Device() const
    {
        COrvContainer* list = mDriver->GetDriver()->GetTDManager()->GetTDList();
        return list->GetChildCount() > 0 ? list->GetChildT<CTouchDevice>(0) : nullptr;
    }
    // Three passes of the main loop with the clock standing still, so only what is already due is
    // served.
    void RunLoop()
    {
        for (int pass = 0; pass < 3; ++pass) {
            plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
        }
    }
    // Rounds up to whole steps: Wait(0.015) at 10 ms moves the clock twice, 20 ms in all.
    void Wait(double seconds_I, int64_t stepNanos_I = kPeriodNanos)
    {
        for (int64_t waited = 0; waited < static_cast<int64_t>(seconds_I * 1e9); waited += stepNanos_I) {
            mClock.Advance(stepNanos_I);
            RunLoop();
        }
    }
    // A report is served, then the clock moves one period and the loop runs again, so timers due
    // within those 10 ms fire before the next report.
    void Play(const SPad& pad_I, const SMoment& moment_I)
    {
        if (moment_I.quiet > 0.0) {
            Wait(moment_I.quiet);
            return;
        }
        mSensor->SendInputReport(pad_I.encode(moment_I.step));
        RunLoop();
        mClock.Advance(kPeriodNanos);
        RunLoop();
    }

    void Cut(ECut cut_I)
    {
        switch (cut_I) {
        case ECut::Quit:
            mDriver.reset();
            break;
        case ECut::Unplug:
            plat::DeviceRegistry::Current().Terminate(mEntry);
            // The driver looks at the unplug once it has settled.
            RunLoop();
            // The unplug is only acted on once the settle time has passed on the clock.
            mClock.AdvanceSeconds(CDriverMain::kHotPlugSettleSeconds);
            break;
        case ECut::Pause:
            CNotificationManager::GetInstance()->Notify(eNotifyDriverPause, nullptr);
            break;
        case ECut::Disable:
            // Turning the device's Enabled option off is the cut itself.
            Device()->FindChildT<CTouchDevice::CValue<bool>>(std::string("Enabled"))->SetVal(false);
            break;
        }
        // The loop serves what the cut queued; the clock stands still (past
        // an unplug's settling).
        RunLoop();
    }

    // Open in the driver's own objects: the behaviour machine and the
    // publisher of the pad.
    std::vector<std::string> OpenInChain() const
    {
        // A stage that is a publisher is checked for the three buttons and its command publisher's
        // native gesture, drag and modifiers; a stage that is a container is searched for
        // behaviour machines. Each finding becomes one line of the failure message.
        std::vector<std::string> open;
        COrvContainer* chain = Device()->GetFilterList();
        for (int i = 0; i < chain->GetChildCount(); ++i) {
            COrvObservable* stage = chain->GetChildX(static_cast<unsigned>(i));
            if (auto* publisher = dynamic_cast<CMacPublisherFilter*>(stage)) {
                for (EButtonNumber b : {eButtonNumberLeft, eButtonNumberRight, eButtonNumberMiddle}) {
                    if (publisher->Holds(b)) {
                        open.push_back("the publisher holds button " + std::to_string(b));
                    }
                }
                if (auto* commands = dynamic_cast<CMacCommandPublisher*>(publisher->GetCommandPublisher())) {
                    if (commands->CurrentNativeGesture() != 0 || commands->MouseDragActive() ||
                        commands->HeldModifiers() != 0) {
                        open.push_back("a native gesture or modified drag open");
                    }
                }
            }
            auto* pipeline = dynamic_cast<COrvContainer*>(stage);
            for (int j = 0; pipeline != nullptr && j < pipeline->GetChildCount(); ++j) {
                if (auto* machine = dynamic_cast<CBehaviorMachineImpl*>(pipeline->GetChildX(static_cast<unsigned>(j)))) {
                    if (machine->HoldsAnyButton() || machine->DragOpen() || machine->GestureOpen() ||
                        machine->ThrowOpen() || machine->CurrentState() != 0) {
                        open.push_back(std::string("the machine is not idle: ") +
                                       machine->StateName(machine->CurrentState()));
                    }
                }
            }
        }
        return open;
    }

    SPadDriverFolders mFolders;
    plat::ScopedManualClock mClock;
    plat::ScopedDeviceRegistry mRegistry;
    tdtest::ScopedOSType mOS{eOSX1012};
    std::shared_ptr<plat::HidDevice> mSensor;
    plat::RegistryEntryRef mEntry;
    std::unique_ptr<CDriverMain> mDriver;
};

} // namespace

// Four cuts, three seeds each, running on from the rotating base, with a fresh Start and Stop per
// seed.
TEST_P(LetGoEndToEndTest, NothingStaysHeldOrOpenWhenTheScriptIsCut)
{
    const auto& [pad, legacy] = GetParam();
    constexpr unsigned kSeedsPerCut = 3;
    const unsigned base = orveltest::RotatingSeedBase(4 * kSeedsPerCut);
    unsigned seed = base;
    for (ECut cut : {ECut::Quit, ECut::Unplug, ECut::Pause, ECut::Disable}) {
        for (unsigned n = 0; n < kSeedsPerCut; ++n, ++seed) {
            Start(pad, legacy, seed);
            ASSERT_NE(Device(), nullptr);
            const CScript script(pad, seed);
            const size_t cutAt = script.CutAt(seed);
            // CutAt is at most the moment count, so every index played exists.
            for (size_t i = 0; i < cutAt; ++i) {
                Play(pad, script.Moments()[i]);
            }
            Cut(cut);
            std::vector<std::string> open = orveltest::HeldAfterPostsSettled();
            for (const std::string& what : orveltest::GesturesOpenAfterPosts()) {
                open.push_back(what);
            }
            // After a quit there is no driver, so its chain can't be walked and nothing more can
            // post.
            if (cut != ECut::Quit) {
                for (const std::string& what : OpenInChain()) {
                    open.push_back(what);
                }
                // Nothing waits on a timer to come out later.
                const size_t posted = plat::PostedEvents().size();
                // 120 loop rounds, 100 ms apart.
                Wait(12.0, 10 * kPeriodNanos);
                if (plat::PostedEvents().size() != posted) {
                    open.push_back("posted after the cut");
                }
            }
            EXPECT_TRUE(open.empty()) << Name(cut) << ", seed " << seed << ", cut after " << cutAt
                                      << " moments: " << testing::PrintToString(open) << "\nscript: " << script.Text();
            Stop();
        }
    }
}

// Each of the four pads on both paths, named like "QuarrinLegacy" or "TesselTap".
INSTANTIATE_TEST_SUITE_P(Pads, LetGoEndToEndTest, ::testing::Combine(::testing::ValuesIn(kPads), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<SPad, bool>>& param) {
                             return std::string(std::get<0>(param.param).name) +
                                    (std::get<1>(param.param) ? "Legacy" : "Tap");
                         });

// Garbage from the sensor: random reports under the pad's report id, then
// the pad unplugged, or silent past the dead-man time while still plugged.
TEST_P(LetGoEndToEndTest, RandomReportsLeaveNothingHeldAfterAnUnplugOrTheDeadManTime)
{
    const auto& [pad, legacy] = GetParam();
    constexpr unsigned kSeeds = 3;
    const unsigned base = orveltest::RotatingSeedBase(2 * kSeeds);
    unsigned seed = base;
    for (bool unplug : {true, false}) {
        for (unsigned n = 0; n < kSeeds; ++n, ++seed) {
            Start(pad, legacy, seed);
            ASSERT_NE(Device(), nullptr);
            std::mt19937 random(seed);
            // The same generator fills each report and then picks the gap after it, so a seed
            // gives the same bytes and the same timing each run.
            for (int r = 0; r < 150; ++r) {
                Bytes report(pad.reportSize);
                for (uint8_t& byte : report) {
                    byte = static_cast<uint8_t>(random());
                }
                // The first byte is set to the pad's report id so the random bytes are taken as
                // that family's report.
                report[0] = pad.reportID;
                mSensor->SendInputReport(report);
                RunLoop();
                // kPeriodNanos / 10 is 1 ms, so the gap is 0 to 19 ms, e.g. 7 ms when random() %
                // 20 is 7.
                mClock.Advance(kPeriodNanos / 10 * static_cast<int64_t>(random() % 20));
                RunLoop();
            }
            std::vector<std::string> open;
            if (unplug) {
                Cut(ECut::Unplug);
            } else {
                // Left plugged: the dead-man time passes with no report.
                Wait(12.0, 10 * kPeriodNanos);
            }
            for (const std::string& what : orveltest::HeldAfterPostsSettled()) {
                open.push_back(what);
            }
            for (const std::string& what : OpenInChain()) {
                open.push_back(what);
            }
            EXPECT_TRUE(open.empty()) << (unplug ? "unplug" : "dead-man time") << ", seed " << seed
                                      << ": " << testing::PrintToString(open);
            Stop();
        }
    }
}

// A side button held with no finger on the pad, mapped to the left button
// (the Quarrin pad's fourth, by default). Reports that keep saying it is
// down keep it down past the dead-man time, until the report that lets it
// up; a sensor that stops reporting with it down has it let go once the
// dead-man time has passed.
class HeldSideButtonTest : public LetGoEndToEndTest {
protected:
    // The buttons value Report sends; the class comment gives the left button it maps to.
    static constexpr int kLeftButtonBit = 0x01;
    // A Quarrin report with no touches, only buttons; the loop is run but the clock is left where
    // it is.
    void Report(int buttons_I)
    {
        mSensor->SendInputReport(Quarrin::FromStep({}, buttons_I));
        RunLoop();
    }
    bool LeftHeld() const
    {
        // The held list as it stands now, with no settling beforehand.
        const std::vector<std::string> held = orveltest::HeldAfterPosts();
        return std::find(held.begin(), held.end(), "left posted down, never up") != held.end();
    }
};

TEST_P(HeldSideButtonTest, StaysDownWhileReportsHoldItAndGoesUpWhenTheyStop)
{
    const auto& [pad, legacy] = GetParam();
    Start(pad, legacy, 1);
    ASSERT_NE(Device(), nullptr);
    // Held for 12 s, a report every 10 ms.
    Report(kLeftButtonBit);
    ASSERT_TRUE(LeftHeld()) << "the side button pressed the left button";
    // 1199 more reports after the first, each 10 ms later, about 12 s held in all.
    for (int report = 1; report < 1200; ++report) {
        mClock.Advance(kPeriodNanos);
        Report(kLeftButtonBit);
        ASSERT_TRUE(LeftHeld()) << "let go after " << report * 10 << " ms of reports that hold it";
    }
    mClock.Advance(kPeriodNanos);
    Report(0);
    EXPECT_FALSE(LeftHeld()) << "its release";
    // All those reports saying the button is down post one press, not one per report.
    EXPECT_EQ(orveltest::PressesPosted(), 1u);

    // Pressed again, then nothing more from the sensor.
    mClock.Advance(kPeriodNanos);
    Report(kLeftButtonBit);
    ASSERT_TRUE(LeftHeld());
    // Down after about 9.9 s of silence, up by about 10.1 s: the dead-man time lies between.
    Wait(9.9);
    EXPECT_TRUE(LeftHeld()) << "let go before the dead-man time";
    Wait(0.2);
    EXPECT_FALSE(LeftHeld()) << "a sensor silent for the dead-man time lets go";
    EXPECT_TRUE(OpenInChain().empty()) << testing::PrintToString(OpenInChain());
}

// Quarrin alone, on both paths, named only "Legacy" or "Tap".
INSTANTIATE_TEST_SUITE_P(Quarrin, HeldSideButtonTest, ::testing::Combine(::testing::Values(kPads[2]), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<SPad, bool>>& param) {
                             return std::string(std::get<1>(param.param) ? "Legacy" : "Tap");
                         });
