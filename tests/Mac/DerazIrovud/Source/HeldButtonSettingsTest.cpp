// The settings that change how touches become buttons and gestures, each
// alone, with dragging and with drag lock, against a few short touch
// scripts played through the driver in this process: a tap-and-drag lifted,
// then each kind of gesture, or cut with fingers down by a quit, an unplug,
// a pause or the poster's stop. Every button posted down has been posted up,
// and every native gesture and each kind's phase begun has been ended, at
// the end (past every timeout) and after each cut.

#include "Common/DerazIrovud/DerazIrovud.h"
#include "Common/DerazIrovud/TouchModels.h"
#include "Common/Devices/TDManager.h"
#include "Common/Devices/TouchDevice.h"
#include "Common/Foundation/NotificationManager.h"
#include "Common/Foundation/VendorID.h"
#include "Mac/Common/TouchEventDriver.h"
#include "Mac/DerazIrovud/Source/DriverMain.h"
#include "Platform/Clock.h"
#include "Platform/DeviceRegistry.h"
#include "Platform/EventSink.h"
#include "Platform/HidDevice.h"
#include "Platform/RunLoop.h"
#include "Platform/Users.h"
#include "tests/Common/Devices/TouchDeviceFixture.h"
#include "tests/Common/Devices/TouchReportEncoders.h"
#include "tests/Mac/DerazIrovud/Source/PadDriverFolders.h"
#include "tests/Mac/DerazIrovud/Source/PostedHolds.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace {

using namespace TouchReports;

constexpr int64_t kHeldPeriodNanos = 10'000'000;

struct SHeldPad {
    const char* name;
    uint16_t product;
    std::pair<uint32_t, uint32_t> usage;
    size_t reportSize;
    std::function<Bytes(const Step&)> encode;
};

const SHeldPad kHeldPads[] = {
    {"Quarrin", 0x0DE, {0xFF00, 0x0080}, 64, [](const Step& s) { return Quarrin::FromStep(s); }},
    {"Kelbin", 0x318, {0xFF0D, 0x0001}, 64, [](const Step& s) { return Kelbin::FromStep(s, 64); }},
};

void PrintTo(const SHeldPad& pad_I, std::ostream* out_I)
{
    *out_I << pad_I.name;
}

// One setting: of the device or of the manager, and the value it is given.
// A flag given as flipped takes the opposite of what the pad starts with.
struct SHeldFlip {};
using HeldSettingValue = std::variant<SHeldFlip, bool, uint8_t, double>;
struct SHeldSetting {
    bool manager;
    const char* key;
    HeldSettingValue value;
};

const SHeldSetting kHeldSettings[] = {
    {false, "TapToClickEnabled", SHeldFlip{}},
    {false, "Tap2ToRightClickEnabled", SHeldFlip{}},
    {false, "AddAFingerToLeftClickEnabled", SHeldFlip{}},
    {false, "AddAFingerToRightClickEnabled", SHeldFlip{}},
    {false, "GestureScrollEnabled", SHeldFlip{}},
    {false, "GestureZoomEnabled", SHeldFlip{}},
    {false, "GestureRotateEnabled", SHeldFlip{}},
    {false, "GestureSwipeEnabled", SHeldFlip{}},
    {false, "GestureEdgeSwipeEnabled", SHeldFlip{}},
    {false, "GestureSwipeFromRightEnabled", SHeldFlip{}},
    {false, "Gesture3FDragEnabled", SHeldFlip{}},
    {false, "Gesture3FSwipeEnabled", SHeldFlip{}},
    {false, "Gesture3FSwipeUpEnabled", SHeldFlip{}},
    {false, "Gesture3FSwipeDownEnabled", SHeldFlip{}},
    {false, "Gesture3FTapHoldEnabled", SHeldFlip{}},
    {false, "Gesture3FDoubleTapHoldEnabled", SHeldFlip{}},
    {false, "Gesture4FSwipeLeftRightEnabled", SHeldFlip{}},
    {false, "Gesture4FPinchEnabled", SHeldFlip{}},
    {false, "Gesture4FSpreadEnabled", SHeldFlip{}},
    {false, "Gesture4FSwipeUpEnabled", SHeldFlip{}},
    {false, "Gesture4FSwipeDownEnabled", SHeldFlip{}},
    {false, "Gesture5FTapHoldEnabled", SHeldFlip{}},
    {false, "Gesture5FSwipeDownEnabled", SHeldFlip{}},
    {false, "GestureSmartZoomEnabled", SHeldFlip{}},
    {false, "UseOrvelGestures", SHeldFlip{}},
    {false, "GestureScrollDirection", uint8_t{1}},
    {false, "GestureScrollBehavior", uint8_t{0}},
    {false, "LeftHandedMode", uint8_t{1}},
    {false, "DoubleClickAssistMultiplier", 0.0},
    {true, "GesturesEnabled", SHeldFlip{}},
    {true, "AdvancedGesturesEnabled", SHeldFlip{}},
    {true, "AllowMultipleGestures", SHeldFlip{}},
    {true, "PHRCEnabled", SHeldFlip{}},
    {true, "MaxGestureTime", 0.05},
    {true, "TapClickDelayWithDrag", 0.6},
    {true, "DeadManTimeout", 1.0},
    {true, "StickyDragReleaseTime", 2.0},
    {true, "MaxTapLength", 0.5},
};

// With a setting: nothing more, dragging, or dragging with drag lock.
enum class EHeldDrag { Default, Drag, DragLock };
const char* Name(EHeldDrag drag_I)
{
    switch (drag_I) {
    case EHeldDrag::Default: return "";
    case EHeldDrag::Drag: return " with DragEnabled";
    case EHeldDrag::DragLock: return " with DragEnabled and DragLockEnabled";
    }
    return "?";
}

// How fingers down are cut. The stop is the poster's, as a quit or a stop
// signal begins with it, alone.
enum class EHeldEnd { Quit, Unplug, Pause, Stop };
const char* Name(EHeldEnd end_I)
{
    switch (end_I) {
    case EHeldEnd::Quit: return "quit";
    case EHeldEnd::Unplug: return "unplug";
    case EHeldEnd::Pause: return "pause";
    case EHeldEnd::Stop: return "stop";
    }
    return "?";
}

// Fingers in sensor counts, one report every 10 ms.
class CHeldScript {
public:
    CHeldScript& Land(int fingers_I)
    {
        std::vector<uint8_t> landing;
        for (uint8_t slot = 0; slot < 5 && landing.size() < static_cast<size_t>(fingers_I); ++slot) {
            if (mDown.count(slot) == 0) {
                mDown[slot] = {600 + 240 * slot, 400};
                landing.push_back(slot);
            }
        }
        return Report(landing, false);
    }
    CHeldScript& Move(int reports_I, int dx_I, int dy_I)
    {
        for (int i = 0; i < reports_I; ++i) {
            for (auto& entry : mDown) {
                entry.second.first += dx_I;
                entry.second.second += dy_I;
            }
            Report({}, false);
        }
        return *this;
    }
    // The fingers move apart sideways, the first one way, the others the
    // other: a zoom.
    CHeldScript& Spread(int reports_I, int step_I)
    {
        for (int i = 0; i < reports_I; ++i) {
            for (auto& entry : mDown) {
                entry.second.first += entry.first == mDown.begin()->first ? -step_I : step_I;
            }
            Report({}, false);
        }
        return *this;
    }
    CHeldScript& Lift() { return Report({}, true); }
    CHeldScript& Quiet(double seconds_I)
    {
        mMoments.push_back({{}, seconds_I});
        return *this;
    }
    CHeldScript& Tap() { return Land(1).Move(2, 0, 0).Lift().Quiet(0.05); }
    // One finger, then a second beside it: two fingers in a locked drag
    // that drag lock holds after a lift.
    CHeldScript& TwoOneByOne() { return Land(1).Move(1, 0, 0).Land(1); }
    CHeldScript& ScrollThenZoom()
    {
        return TwoOneByOne().Move(20, 0, 12).Lift().Quiet(0.1).TwoOneByOne().Spread(20, 12).Lift();
    }
    // Tapped, touched again and moved: a drag, which drag lock holds once
    // the finger lifts.
    CHeldScript& TapAndDragLifted() { return Tap().Land(1).Move(20, 12, 0).Lift().Quiet(0.1); }

    // What comes next: the fingers still down, none of the reports so far.
    CHeldScript Then() const
    {
        CHeldScript next;
        next.mDown = mDown;
        return next;
    }

    struct SMoment {
        Step step;
        double quiet = 0.0;
    };
    const std::vector<SMoment>& Moments() const { return mMoments; }

private:
    CHeldScript& Report(const std::vector<uint8_t>& landing_I, bool lift_I)
    {
        Step step;
        for (const auto& [slot, at] : mDown) {
            const bool lands = std::find(landing_I.begin(), landing_I.end(), slot) != landing_I.end();
            step.push_back(Touch{slot, lands ? Phase::Land : lift_I ? Phase::Lift : Phase::Move, at.first, at.second});
        }
        mMoments.push_back({step, 0.0});
        if (lift_I) {
            mDown.clear();
        }
        return *this;
    }

    std::map<uint8_t, std::pair<int, int>> mDown;
    std::vector<SMoment> mMoments;
};

struct SHeldRecording {
    const char* name;
    CHeldScript script;
};

// Tap-and-drag lifted, then each kind of gesture, all fingers lifted.
std::vector<SHeldRecording> LiftedRecordings()
{
    const auto then = [](auto more) {
        CHeldScript script;
        script.TapAndDragLifted();
        more(script);
        return script;
    };
    return {
        {"three-finger drag", then([](CHeldScript& s) { s.Land(3).Move(20, 12, 0).Lift(); })},
        {"three-finger swipe left", then([](CHeldScript& s) { s.Land(3).Move(8, -48, 0).Lift(); })},
        {"three-finger swipe up", then([](CHeldScript& s) { s.Land(3).Move(8, 0, -48).Lift(); })},
        {"tap, then three held and moved", then([](CHeldScript& s) { s.Tap().Land(3).Move(5, 0, 0).Move(20, 12, 0).Lift(); })},
        {"three landing one by one",
         then([](CHeldScript& s) { s.Land(1).Move(3, 12, 0).Land(1).Move(3, 12, 0).Land(1).Move(20, 12, 0).Lift(); })},
        {"two-finger scroll", then([](CHeldScript& s) { s.Land(2).Move(20, 0, 12).Lift(); })},
        {"two-finger scroll, then a zoom", then([](CHeldScript& s) { s.ScrollThenZoom(); })},
        {"three-finger tap", then([](CHeldScript& s) { s.Land(3).Move(2, 0, 0).Lift(); })},
    };
}

// Tap-and-drag lifted, then three fingers landing one by one and moving:
// for the cuts.
CHeldScript ThreeFingersDown()
{
    CHeldScript script;
    script.TapAndDragLifted().Land(1).Move(3, 12, 0).Land(2).Move(20, 12, 0);
    return script;
}

// Tap-and-drag lifted, a two-finger scroll, then two fingers spreading and
// still down: for the cuts, drag lock holding the button through both.
CHeldScript ZoomDownAfterAScroll()
{
    CHeldScript script;
    script.TapAndDragLifted().TwoOneByOne().Move(20, 0, 12).Lift().Quiet(0.1).TwoOneByOne().Spread(12, 12);
    return script;
}

// The driver in this process with one pad plugged.
class HeldDriverFixture : public ::testing::Test {
protected:
    HeldDriverFixture() { InstallTouchModels(); }
    ~HeldDriverFixture() override { Stop(); }

    void Start(const SHeldPad& pad_I)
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
        plat::SetConsoleUser({"tester", 501, 20});
        RunLoop();
        plat::ClearPostedEvents();
    }
    void Stop()
    {
        mDriver.reset();
        RunLoop();
        // The next start plugs a pad of its own at the same place.
        if (mEntry) {
            plat::DeviceRegistry::Current().Terminate(mEntry);
            mEntry = {};
        }
        SPadDriverFolders::DisposePosting();
        plat::ResetConsoleUser();
    }

    CTDManager* Manager() const { return mDriver->GetDriver()->GetTDManager(); }
    CTouchDevice* Device() const
    {
        COrvContainer* list = Manager()->GetTDList();
        return list->GetChildCount() > 0 ? list->GetChildT<CTouchDevice>(0) : nullptr;
    }
    // False when the node has no such value.
    bool Set(bool manager_I, const char* key_I, const HeldSettingValue& value_I)
    {
        COrvContainer* node = manager_I ? static_cast<COrvContainer*>(Manager()) : Device();
        const std::string key(key_I);
        if (std::holds_alternative<SHeldFlip>(value_I) || std::holds_alternative<bool>(value_I)) {
            auto* flag = node->FindChildT<CTouchDevice::CValue<bool>>(key);
            if (flag != nullptr) {
                flag->SetVal(std::holds_alternative<bool>(value_I) ? std::get<bool>(value_I) : !flag->GetVal());
            }
            return flag != nullptr;
        }
        if (const auto* mode = std::get_if<uint8_t>(&value_I)) {
            auto* node8 = node->FindChildT<CTouchDevice::CValue<uint8_t>>(key);
            if (node8 != nullptr) {
                node8->SetVal(*mode);
            }
            return node8 != nullptr;
        }
        auto* real = node->FindChildT<CTouchDevice::CValue<double>>(key);
        if (real != nullptr) {
            real->SetVal(std::get<double>(value_I));
        }
        return real != nullptr;
    }
    void ApplyDrag(EHeldDrag drag_I)
    {
        if (drag_I != EHeldDrag::Default) {
            ASSERT_TRUE(Set(false, "DragEnabled", true));
        }
        if (drag_I == EHeldDrag::DragLock) {
            ASSERT_TRUE(Set(false, "DragLockEnabled", true));
        }
    }

    void RunLoop()
    {
        for (int pass = 0; pass < 3; ++pass) {
            plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
        }
    }
    void Wait(double seconds_I)
    {
        for (double waited = 0.0; waited < seconds_I; waited += 1.0) {
            mClock.Advance(100 * kHeldPeriodNanos);
            RunLoop();
        }
    }
    void Play(const SHeldPad& pad_I, const CHeldScript& script_I)
    {
        for (const CHeldScript::SMoment& moment : script_I.Moments()) {
            if (moment.quiet > 0.0) {
                mClock.Advance(static_cast<int64_t>(moment.quiet * 1e9));
                RunLoop();
                continue;
            }
            mSensor->SendInputReport(pad_I.encode(moment.step));
            mClock.Advance(kHeldPeriodNanos);
            RunLoop();
        }
    }
    // What the posted events leave held or open, each said with when. With
    // nothing held or open the recorder is emptied: what is posted next
    // starts from nothing either way, and the next look reads only that
    // rather than every post of the session again.
    static void Note(std::vector<std::string>& held_IO, const std::string& when_I)
    {
        const size_t before = held_IO.size();
        for (const std::string& what : orveltest::HeldAfterPostsSettled()) {
            held_IO.push_back(when_I + ": " + what);
        }
        for (const std::string& what : orveltest::GesturesOpenAfterPosts()) {
            held_IO.push_back(when_I + ": " + what);
        }
        if (held_IO.size() == before) {
            plat::ClearPostedEvents();
        }
    }
    void Cut(EHeldEnd end_I)
    {
        switch (end_I) {
        case EHeldEnd::Quit:
            mDriver.reset();
            break;
        case EHeldEnd::Unplug:
            plat::DeviceRegistry::Current().Terminate(mEntry);
            mEntry = {};
            RunLoop();
            mClock.AdvanceSeconds(CDriverMain::kHotPlugSettleSeconds);
            break;
        case EHeldEnd::Pause:
            CNotificationManager::GetInstance()->Notify(eNotifyDriverPause, nullptr);
            break;
        case EHeldEnd::Stop:
            CTouchEventDriver::SharedInstance()->Stop();
            break;
        }
        RunLoop();
    }

    // Left-button presses, releases and drags as posted, in order: "d", "u"
    // and "-" (a run of drags said once).
    static std::string LeftButtonStory()
    {
        std::string story;
        for (const plat::PostedEvent& posted : plat::PostedEvents()) {
            if (posted.kind == plat::PostKind::Keyboard) {
                continue;
            }
            const uint32_t type = posted.kind == plat::PostKind::Legacy ? posted.legacyType : posted.event.Type();
            if (type == plat::kEventLeftMouseDown) {
                story += "d";
            } else if (type == plat::kEventLeftMouseUp) {
                story += "u";
            } else if (type == plat::kEventLeftMouseDragged && (story.empty() || story.back() != '-')) {
                story += "-";
            }
        }
        return story;
    }

    // Native gestures as posted, in order: "kind(" and ")kind" for a
    // gesture's begin and end, "kind<" and "kind>" for the begin and end of
    // the kind's phase, changes left out.
    static std::string GestureStory()
    {
        std::string story;
        for (const plat::PostedEvent& posted : plat::PostedEvents()) {
            if (posted.kind != plat::PostKind::Tap || posted.event.Type() != plat::kEventGesture) {
                continue;
            }
            const std::string line = plat::EventLogLine(posted);
            const bool amount = orveltest::LogHasAmount(line);
            const std::string kind = orveltest::LogText(line, "gesture");
            const std::string phase = orveltest::LogText(line, "phase");
            if (phase == "begin") {
                story += (story.empty() ? "" : " ") + kind + (amount ? "<" : "(");
            } else if (phase == "end") {
                story += " " + (amount ? kind + ">" : ")" + kind);
            }
        }
        return story;
    }

    // Every other posted event by its type, the left button's and native
    // gestures' left out, a run of one type said once.
    static std::string OtherStory()
    {
        std::string story;
        uint32_t last = plat::kEventNull;
        for (const plat::PostedEvent& posted : plat::PostedEvents()) {
            if (posted.kind == plat::PostKind::Keyboard) {
                continue;
            }
            const uint32_t type = posted.kind == plat::PostKind::Legacy ? posted.legacyType : posted.event.Type();
            if (type == plat::kEventLeftMouseDown || type == plat::kEventLeftMouseUp ||
                type == plat::kEventLeftMouseDragged || type == plat::kEventGesture || type == last) {
                continue;
            }
            story += (story.empty() ? "" : " ") + std::to_string(type);
            last = type;
        }
        return story;
    }

    SPadDriverFolders mFolders;
    plat::ScopedManualClock mClock;
    plat::ScopedDeviceRegistry mRegistry;
    tdtest::ScopedOSType mOS{eOSX1012};
    std::shared_ptr<plat::HidDevice> mSensor;
    plat::RegistryEntryRef mEntry;
    std::unique_ptr<CDriverMain> mDriver;
};

class HeldButtonSettingsTest : public HeldDriverFixture,
                               public ::testing::WithParamInterface<std::tuple<SHeldPad, SHeldSetting>> {};
class HeldButtonLockTest : public HeldDriverFixture, public ::testing::WithParamInterface<SHeldPad> {};

} // namespace

// Each setting in one session of the driver, with each way of dragging in
// turn: the lifted scripts one after another, each followed past every
// timeout, then three fingers down cut by a pause (undone after), and with
// drag lock a zoom after a scroll cut so too. With drag lock, three fingers
// down and the zoom after a scroll cut by an unplug, a quit and the poster's
// stop, each in a session of its own.
TEST_P(HeldButtonSettingsTest, EveryButtonPostedDownIsPostedUpWhateverTheSettings)
{
    const auto& [pad, setting] = GetParam();
    const std::vector<SHeldRecording> recordings = LiftedRecordings();
    const std::vector<SHeldRecording> cuts = {{"three fingers down", ThreeFingersDown()},
                                              {"a zoom down after a scroll", ZoomDownAfterAScroll()}};
    std::vector<std::string> held;
    const auto session = [&] {
        Start(pad);
        ASSERT_NE(Device(), nullptr);
        ASSERT_TRUE(Set(setting.manager, setting.key, setting.value));
    };
    const auto cut = [&](const SHeldRecording& script, EHeldEnd end, const std::string& when) {
        Play(pad, script.script);
        Cut(end);
        Note(held, when + ", " + script.name + ", " + Name(end));
    };
    session();
    for (EHeldDrag drag : {EHeldDrag::Default, EHeldDrag::Drag, EHeldDrag::DragLock}) {
        const std::string when = std::string(setting.key) + Name(drag);
        ApplyDrag(drag);
        for (const SHeldRecording& recording : recordings) {
            Play(pad, recording.script);
            Wait(12.0);
            Note(held, when + ", " + recording.name + ", past the timeouts");
        }
        for (const SHeldRecording& script : cuts) {
            if (&script != &cuts.front() && drag != EHeldDrag::DragLock) {
                continue;
            }
            cut(script, EHeldEnd::Pause, when);
            CNotificationManager::GetInstance()->Notify(eNotifyDriverResume, nullptr);
            RunLoop();
            Play(pad, CHeldScript().Lift());
        }
    }
    const std::string locked = std::string(setting.key) + Name(EHeldDrag::DragLock);
    for (EHeldEnd end : {EHeldEnd::Unplug, EHeldEnd::Quit, EHeldEnd::Stop}) {
        for (const SHeldRecording& script : cuts) {
            Stop();
            session();
            ApplyDrag(EHeldDrag::DragLock);
            cut(script, end, locked);
        }
    }
    EXPECT_TRUE(held.empty()) << testing::PrintToString(held) << "\nleft button: " << LeftButtonStory();
}

// Three fingers while drag lock holds the button: the lock lets it go, and
// the three-finger drag then presses, drags and releases it on its own, as
// it does with no lock.
TEST_P(HeldButtonLockTest, ThreeFingersEndTheLockBeforeTheirOwnDrag)
{
    const SHeldPad& pad = GetParam();
    CHeldScript script;
    script.TapAndDragLifted().Land(3).Move(20, 12, 0).Lift();
    std::map<EHeldDrag, std::string> stories;
    for (EHeldDrag drag : {EHeldDrag::Drag, EHeldDrag::DragLock}) {
        SCOPED_TRACE(Name(drag));
        Start(pad);
        ASSERT_NE(Device(), nullptr);
        ApplyDrag(drag);
        Play(pad, script);
        stories[drag] = LeftButtonStory();
        Stop();
    }
    EXPECT_EQ(stories[EHeldDrag::Drag], "d-ud-u");
    EXPECT_EQ(stories[EHeldDrag::DragLock], stories[EHeldDrag::Drag]);
}

// A scroll, then a zoom, each of two fingers beside a locked drag: each is
// a native gesture of its own with its own begin and end, each kind's phase
// begun and ended within it, while the lock holds the button; a tap then
// ends the lock.
TEST_P(HeldButtonLockTest, AScrollAndAZoomInALockedDragEachBeginAndEnd)
{
    const SHeldPad& pad = GetParam();
    Start(pad);
    ASSERT_NE(Device(), nullptr);
    ApplyDrag(EHeldDrag::DragLock);
    CHeldScript script;
    script.TapAndDragLifted().ScrollThenZoom().Quiet(0.1);
    Play(pad, script);
    EXPECT_EQ(GestureStory(), "scroll( scroll> )scroll zoom( zoom< zoom> )zoom");
    EXPECT_EQ(orveltest::GesturesOpenAfterPosts(), std::vector<std::string>{});
    EXPECT_EQ(LeftButtonStory(), "d-") << "the lock holds the button through both";
    Play(pad, CHeldScript().Tap());
    EXPECT_EQ(LeftButtonStory(), "d-u");
}

// Two fingers beside a locked drag, a second beside the held finger once it
// has been down past the gesture time or two landing together once it
// lifted, post what they post with dragging alone (whose drag ended at the
// lift): a gesture of their own, which beside the long-held finger only
// scrolls. The held pointer does not move; a two-finger tap ends the lock
// and does nothing more: the right click it makes without the lock is not
// made.
TEST_P(HeldButtonLockTest, TwoFingersBesideTheLockPostWhatTheyPostWithoutIt)
{
    const SHeldPad& pad = GetParam();
    struct Case {
        const char* what;
        std::function<void(CHeldScript&)> before;
        std::function<void(CHeldScript&)> two;
        const char* gestures;
        const char* lockLeft;
        // The other posts with the lock, when not those without it.
        const char* lockOthers = nullptr;
    };
    const auto heldLong = [](CHeldScript& s) { s.Land(1).Move(40, 0, 6); };
    const auto lifted = [](CHeldScript&) {};
    const Case cases[] = {
        {"a second finger scrolls beside the long-held one", heldLong,
         [](CHeldScript& s) { s.Land(1).Move(20, 0, 12).Lift(); }, "scroll( scroll> )scroll", ""},
        {"a second finger spreads beside the long-held one", heldLong,
         [](CHeldScript& s) { s.Land(1).Spread(20, 12).Lift(); }, "", ""},
        {"two land together and scroll once the finger lifted", lifted,
         [](CHeldScript& s) { s.Land(2).Move(20, 0, 12).Lift(); }, "scroll( scroll> )scroll", ""},
        {"two land together and spread once the finger lifted", lifted,
         [](CHeldScript& s) { s.Land(2).Spread(20, 12).Lift(); }, "zoom( zoom< zoom> )zoom", ""},
        {"a two-finger tap once the finger lifted", lifted, [](CHeldScript& s) { s.Land(2).Move(2, 0, 0).Lift(); },
         "", "u", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<EHeldDrag, std::string> others;
        for (EHeldDrag drag : {EHeldDrag::Drag, EHeldDrag::DragLock}) {
            SCOPED_TRACE(Name(drag));
            Start(pad);
            ASSERT_NE(Device(), nullptr);
            // The preferences outlive the session: each drag set both ways.
            ASSERT_TRUE(Set(false, "DragEnabled", true));
            ASSERT_TRUE(Set(false, "DragLockEnabled", drag == EHeldDrag::DragLock));
            // Past the sticky release of the drag without the lock.
            CHeldScript before;
            before.TapAndDragLifted().Quiet(0.5);
            c.before(before);
            Play(pad, before);
            plat::ClearPostedEvents();
            CHeldScript two = before.Then();
            c.two(two);
            Play(pad, two.Quiet(0.5));
            EXPECT_EQ(GestureStory(), c.gestures);
            EXPECT_EQ(LeftButtonStory(), drag == EHeldDrag::DragLock ? c.lockLeft : "");
            others[drag] = OtherStory();
            Stop();
        }
        EXPECT_EQ(others[EHeldDrag::DragLock], c.lockOthers != nullptr ? c.lockOthers : others[EHeldDrag::Drag]);
    }
}

INSTANTIATE_TEST_SUITE_P(Pads, HeldButtonLockTest, ::testing::ValuesIn(kHeldPads),
                         [](const ::testing::TestParamInfo<SHeldPad>& param) { return std::string(param.param.name); });

INSTANTIATE_TEST_SUITE_P(Settings, HeldButtonSettingsTest,
                         ::testing::Combine(::testing::ValuesIn(kHeldPads), ::testing::ValuesIn(kHeldSettings)),
                         [](const ::testing::TestParamInfo<std::tuple<SHeldPad, SHeldSetting>>& param) {
                             return std::string(std::get<0>(param.param).name) + "_" + std::get<1>(param.param).key;
                         });
