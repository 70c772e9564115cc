/*
 * Tests for CMacPublisherFilterRelative and CMacPublisherFilterAbsolute, the filters that turn a
 * TouchData frame's published events into command-publisher calls, posted mouse and gesture
 * events, and pen-driver packets. The fixture builds a settings tree
 * (Driver/TDManager/TDList/TD_0/FilterList) holding the pen, calibration, tablet-id and enabled
 * values the filter reads. It also installs a recording command-publisher factory and a recording
 * sleeper, then makes the filter through CClassFactory and calls Init. Each test feeds frames to
 * ProcessData and reads the results from four places: CRecordingPublisher::sCalls, the platform
 * event sink, the mouse location and the PenDriverStandIn's packets. The destructor deletes the
 * tree, restores the previous sleeper and the Mac publisher factory, and disposes the posting
 * state.
 */
#include "Mac/Common/MacPublisherFilter.h"

#include "Common/Commands/Command.h"
#include "Common/Commands/MouseState.h"
#include "Common/Devices/ClassFactory.h"
#include "Common/Driver/TabletDriverInterface.h"
#include "Common/Foundation/OrvContainer.h"
#include "Common/Foundation/OrvVariant.h"
#include "Common/Settings/SettingsMap.h"
#include "Mac/Common/MacCommandPublisher.h"
#include "Mac/Common/MacDataVisualizer.h"
#include "Mac/Common/MacHIDEvents.h"
#include "Mac/Common/MacSystemState.h"
#include "Mac/Common/TouchEventDriver.h"
#include "Platform/Clock.h"
#include "Platform/EventSink.h"
#include "Platform/RunLoop.h"
#include "Platform/Users.h"
#include "tests/Common/Commands/AppGestureTable.h"
#include "tests/Common/Foundation/VariantValue.h"
#include "tests/Common/DerazIrovud/RecordingPoster.h"
#include "tests/Mac/Common/PostingTeardown.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Mac/Common/Communication/PenDriverStandIn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using orveltest::PenDriverStandIn;
using orveltest::PenPacket;
using orveltest::PenPacketKey;
using Calls = std::vector<std::string>;

using orveltest::Value;

// A command publisher that writes down what the filter asks of it.
class CRecordingPublisher : public CCommandPublisher {
public:
    // Static so that calls from publishers the filter creates internally are visible to tests. The
    // fixture constructor clears it.
    static inline Calls sCalls;
    // Installed into CCommandPublisher::PlatformSeam; the filter calls it with its own poster.
    static std::shared_ptr<CCommandPublisher> New(CEventPoster& poster)
    {
        return std::make_shared<CRecordingPublisher>(poster);
    }
    explicit CRecordingPublisher(CEventPoster& poster) : CCommandPublisher(poster) {}

    // What the filter handed it to post through: the filter's device's.
    CEventPoster& Poster() { return mPoster; }

    void ProcessEndGesture() override { sCalls.push_back("end"); }
    void ProcessStartGesture() override { sCalls.push_back("start"); }
    void ResetGestures() override { sCalls.push_back("reset"); }
    void ProcessPanScroll(const SDoublePoint& delta) override
    {
        sCalls.push_back("pan " + std::to_string(delta.x) + " " + std::to_string(delta.y));
    }
    void ProcessSmartZoom() override { sCalls.push_back("smartzoom"); }
    void ProcessDictionary() override { sCalls.push_back("dictionary"); }
    void ProcessNotificationCenter() override { sCalls.push_back("notification"); }
    void ProcessMetroEdgeSwipe(TouchEvents::SwipeDirection d) override
    {
        sCalls.push_back("edge " + std::to_string(d));
    }
    void ProcessEdgeLongSwipe(TouchEvents::SwipeDirection d) override
    {
        sCalls.push_back("longedge " + std::to_string(d));
    }
    // Records the command type, whether the button went down or up, and the alternative flag, e.g.
    // "side <type> down alt".
    bool ProcessSidebuttonCommand(const CCommand& command, bool pressed, bool alternative) override
    {
        sCalls.push_back("side " + std::to_string(command.GetType()) + (pressed ? " down" : " up") +
                         (alternative ? " alt" : ""));
        return true;
    }
    // These overrides report success without recording; no test here inspects them.
    bool PostApplicationCommand(const CAppGestureCommand&, double) override { return true; }
    bool LaunchFernicDock() override { return true; }
    bool LaunchLaunchpad() override { return true; }
    bool LaunchMissionControl(int) override { return true; }
    bool ToggleOnScreenKeyboard() override { return true; }
    bool ToggleControlPanel() override { return true; }
    bool LaunchCockpit(EAppActionType) override { return true; }
    bool LaunchScreenwise(EAppActionType) override { return true; }
    bool ShowRadialMenu(unsigned short) override { return true; }
    bool PostSidebuttonMouseCommand(ECommandType, bool) override { return true; }
};

// Records each sleep with the number of events posted before it.
class CRecordingSleeper : public plat::Sleeper {
public:
    // Pairs each requested duration with the number of events already posted, so a test can tell
    // which two posts a wait fell between.
    void Sleep(int64_t nanos) override { sleeps.push_back({nanos, plat::PostedEventCount()}); }
    std::vector<std::pair<int64_t, size_t>> sleeps;
};

// The extra data goes into the run-application path, the only payload these tests need.
CCommand Command(ECommandType type, const std::string& data = std::string())
{
    CCommand command;
    command.SetType(type);
    command.SetRunApplicationPath(data);
    return command;
}

// Driver/TDManager/{PenInCalibration, TDList/TD/{values, FilterList/Publisher}}.
class MacPublisherFilterTest : public ::testing::Test {
protected:
    // Every step below must come before the filter is made: the sink is emptied, the console user
    // and OS type are set, and the pointer is placed at (200, 300) as a baseline for cursor
    // checks. The recording factory is installed before Init, so the filter's command publisher is
    // a CRecordingPublisher.
    MacPublisherFilterTest()
    {
        plat::ResetEventSink();
        plat::SetConsoleUser({"tester", 501, 20});
        CMacSystemState::SetOSType();
        plat::SetMouseLocation(200, 300);
        CRecordingPublisher::sCalls.clear();
        CCommandPublisher::PlatformSeam::Install(&CRecordingPublisher::New);
        mPreviousSleeper = plat::SetSleeper(&mSleeper);

        auto* manager = Add(new COrvContainer(&mRoot, "TDManager", EObjectIDTDMgr), &mRoot);
        mCalibration = Add(new Value<bool>(false, manager, "PenInCalibration", EParameterIDNothing), manager);
        auto* list = Add(new COrvContainer(manager, "TDList", EObjectIDTDList), manager);
        mDevice = Add(new COrvContainer(list, "TD_0", EObjectIDTD), list);
        mPenDown = Add(new Value<bool>(false, mDevice, "PenDown", EParameterIDPenDown), mDevice);
        mPenInRange = Add(new Value<bool>(false, mDevice, "PenInRange", EParameterIDPenInRange), mDevice);
        // The tablet system id 3 is the id later pen-driver packets address the tablet by.
        mTabletID = Add(new Value<int16_t>(3, mDevice, "TabletSystemID", EParameterIDTabletSystemID), mDevice);
        // Starts enabled; the touch-toggle side button is expected to turn it off.
        mEnabled = Add(new Value<bool>(true, mDevice, "Enabled", EParameterIDEnabled), mDevice);
        Add(new Value<bool>(false, mDevice, "Connected", EParameterIDConnectionStatus), mDevice);
        mFilters = Add(new COrvContainer(mDevice, "FilterList", EObjectIDFilterList), mDevice);
        // The factory returns an owning pointer. Ownership passes to FilterList through release(),
        // and mFilter remains a non-owning view.
        auto made = CClassFactory::GetPublisher(mFilters, CClassFactory::ePublisherRelative);
        mFilter = dynamic_cast<CMacPublisherFilterRelative*>(made.get());
        EXPECT_NE(mFilter, nullptr);
        mFilters->AddChild(made.release());
        mFilter->Init();
    }
    ~MacPublisherFilterTest() override
    {
        // Deleting TDManager destroys the whole subtree, including the filter, before the seams it
        // used are restored.
        mRoot.DeleteChild(EObjectIDTDMgr);
        plat::SetSleeper(mPreviousSleeper);
        CCommandPublisher::PlatformSeam::Install(&CMacCommandPublisher::New);
        orveltest::DisposePostingState();
    }

    // Returns the node with its own type so fields can keep typed pointers after the container
    // takes it.
    template <class T>
    T* Add(T* node, COrvContainer* parent)
    {
        parent->AddChild(node);
        return node;
    }

    // The pen-driver packets the filter sent (not the pointer driver's button
    // reports).
    std::vector<PenPacket> FilterPackets() const
    {
        // Drops packets whose second key is EParameterIDMouseState; those come from button
        // reporting rather than from the filter.
        std::vector<PenPacket> out;
        for (PenPacket& p : mPen.Packets()) {
            if (p.keys.size() < 2 || p.keys[1].identifier != EParameterIDMouseState) {
                out.push_back(p);
            }
        }
        return out;
    }

    // Posted button events as "<type> <click state>".
    static Calls Buttons()
    {
        // Keeps only tap-kind posts that are not mouse moves. In these tests a left press and
        // release read as types 1 and 2, and a right press and release as 3 and 4.
        Calls out;
        for (const plat::PostedEvent& p : plat::PostedEvents()) {
            const auto type = p.event.Type();
            if (p.kind == plat::PostKind::Tap && type != plat::kEventMouseMoved) {
                out.push_back(std::to_string(type) + " " +
                              std::to_string(p.event.IntegerField(plat::kFieldMouseClickState)));
            }
        }
        return out;
    }

    PenDriverStandIn mPen;
    CRecordingSleeper mSleeper;
    plat::Sleeper* mPreviousSleeper = nullptr;
    COrvContainer mRoot{nullptr, "Driver", EObjectIDDriver};
    Value<bool>* mCalibration = nullptr;
    COrvContainer* mDevice = nullptr;
    Value<bool>* mPenDown = nullptr;
    Value<bool>* mPenInRange = nullptr;
    Value<int16_t>* mTabletID = nullptr;
    Value<bool>* mEnabled = nullptr;
    COrvContainer* mFilters = nullptr;
    CMacPublisherFilterRelative* mFilter = nullptr;
};

// With publishing switched off in the defaults, ProcessData returns false and leaves all four
// events in the frame. Nothing reaches the publisher, the sink or the pen driver.
TEST_F(MacPublisherFilterTest, PublishingOffLeavesTheFrameAlone)
{
    auto defaults = CSettingsMap::New();
    defaults->SetKeyAndBool("PublishOpaqueTabletTouchToSystem", false);
    mFilter->DefaultFromSettings(defaults);
    TouchData frame;
    frame.addEvent<TouchEvents::gestureStart>();
    frame.addEvent<TouchEvents::pan_publish>(SSpaceTime(2, -4, 0.01));
    frame.addEvent<TouchEvents::mousebutton_publish>({TouchEvents::eMouseButtonLeft, TouchEvents::eMouseActionDown});
    frame.addEvent<TouchEvents::tap_publish>({2, SPoint()});
    EXPECT_FALSE(mFilter->ProcessData(frame));
    EXPECT_EQ(frame.eventCount(), 4u);
    EXPECT_TRUE(CRecordingPublisher::sCalls.empty());
    EXPECT_EQ(plat::PostedEventCount(), 0u);
    EXPECT_TRUE(mPen.Packets().empty());

    // A map without the key publishes again.
    mFilter->DefaultFromSettings(CSettingsMap::New());
    EXPECT_TRUE(mFilter->ProcessData(frame));
}

// Both flags swallow the gesture end and leave the pan in the frame unpublished. A pen down keeps
// the start in the frame, and the publisher sees only "end" and "reset". Calibration alone still
// starts the gesture, giving "reset", "start", "end", "reset".
TEST_F(MacPublisherFilterTest, APenDownOrCalibratingHoldsGesturesBackButEndsThem)
{
    for (Value<bool>* flag : {mPenDown, mCalibration}) {
        CRecordingPublisher::sCalls.clear();
        flag->SetVal(true);
        TouchData frame;
        frame.addEvent<TouchEvents::gestureStart>();
        frame.addEvent<TouchEvents::pan_publish>(SSpaceTime(2, -4, 0.01));
        frame.addEvent<TouchEvents::gestureEnd>();
        EXPECT_TRUE(mFilter->ProcessData(frame));
        EXPECT_EQ(frame.eventCount(TouchEvents::pan_publish), 1u);
        const bool penDown = flag == mPenDown;
        // Calibration alone still starts the gesture; only a pen down keeps it.
        EXPECT_EQ(frame.eventCount(TouchEvents::gestureStart), penDown ? 1u : 0u);
        EXPECT_EQ(frame.eventCount(TouchEvents::gestureEnd), 0u);
        EXPECT_EQ(CRecordingPublisher::sCalls,
                  penDown ? Calls({"end", "reset"}) : Calls({"reset", "start", "end", "reset"}));
        flag->SetVal(false);
    }
}

// The pan (2, -4) is scaled by 2.5 to (5, -10). The cursor moves truncate to (3, 2) and (0, 0), so
// x goes 200 to 203 and y is flipped from 300 to 298.
TEST_F(MacPublisherFilterTest, PanIsScaledAndCursorMovesTruncateAndFlip)
{
    TouchData frame;
    frame.addEvent<TouchEvents::pan_publish>(SSpaceTime(2, -4, 0.01));
    frame.addEvent<TouchEvents::cursormove_publish>(SSpaceTime(3.9, 2.7, 0.01));
    frame.addEvent<TouchEvents::cursormove_publish>(SSpaceTime(0.6, -0.9, 0.01));
    EXPECT_TRUE(mFilter->ProcessData(frame));
    EXPECT_EQ(CRecordingPublisher::sCalls, Calls({"pan 5.000000 -10.000000"}));
    // Cursor moves stay in the frame; fractions are dropped, not carried.
    EXPECT_EQ(frame.eventCount(TouchEvents::cursormove_publish), 2u);
    EXPECT_EQ(plat::MouseLocation().x, 203);
    EXPECT_EQ(plat::MouseLocation().y, 298);
}

// A click of the filter and a scroll of its command publisher both go to
// the one poster the filter was handed, once each, and nowhere else.
TEST_F(MacPublisherFilterTest, BothPublishersPostThroughTheOnePosterTheyAreHanded)
{
    // Maps scroll-up to the wheel, so the pan is published as a scroll. The real Mac publisher
    // factory is installed so that the publisher posts rather than records.
    orveltest::ScopedAppGestureTable table;
    table.Set(orveltest::MakeCommand(eAppGestureScrollUp, eGestureMethodWheelUp, 1));
    CCommandPublisher::PlatformSeam::Install(&CMacCommandPublisher::New);
    orveltest::CRecordingPoster poster;
    // Built directly with no parent and handed the recording poster. The filter's clicks and its
    // publisher's scroll must both land on that poster.
    CMacPublisherFilterRelative filter(nullptr, poster);
    TouchData frame;
    frame.addEvent<TouchEvents::mousebutton_publish>({TouchEvents::eMouseButtonLeft, TouchEvents::eMouseActionDown});
    frame.addEvent<TouchEvents::mousebutton_publish>({TouchEvents::eMouseButtonLeft, TouchEvents::eMouseActionUp});
    frame.addEvent<TouchEvents::pan_publish>(SSpaceTime(0, 4, 0.01));
    EXPECT_TRUE(filter.ProcessData(frame));

    const std::vector<SPostedEvent> expected = {
        SPostedEvent::Button(eButtonNumberLeft, eOrvelMouseStateDown, eOrvelMouseClickSingle),
        SPostedEvent::Button(eButtonNumberLeft, eOrvelMouseStateUp, eOrvelMouseClickSingle),
        SPostedEvent::Gesture(SPostedEvent::eGestureBegin, SPostedEvent::eGestureScroll),
        // The pan, 2.5 times.
        SPostedEvent::Scroll(SPoint(0, 10), 0, CCommandPublisher::kModifierReleaseDelay),
    };
    EXPECT_EQ(poster.events, expected);
    // Nothing goes to the platform event sink, and no left button is still counted as down
    // afterwards.
    EXPECT_EQ(plat::PostedEventCount(), 0u);
    EXPECT_FALSE(CMouseState::SharedInstance()->IsAnyLocalButtonDown());
}

// A down and an up in one frame are separated by a single 6,100,000 ns (6.1 ms) sleep, taken after
// the first post.
TEST_F(MacPublisherFilterTest, AClickInOneFrameLastsTheMinimumAndADoubleClickEndsWithClickTwo)
{
    TouchData frame;
    frame.addEvent<TouchEvents::mousebutton_publish>({TouchEvents::eMouseButtonLeft, TouchEvents::eMouseActionDown});
    frame.addEvent<TouchEvents::mousebutton_publish>({TouchEvents::eMouseButtonLeft, TouchEvents::eMouseActionUp});
    mFilter->ProcessData(frame);
    EXPECT_EQ(Buttons(), Calls({"1 1", "2 1"}));
    ASSERT_EQ(mSleeper.sleeps.size(), 1u);
    EXPECT_EQ(mSleeper.sleeps[0].first, 6'100'000);
    EXPECT_EQ(mSleeper.sleeps[0].second, 1u); // between the down and the up

    plat::ResetEventSink();
    TouchData first;
    // A double-click action posts a press with click state 2 and leaves an assisted double click
    // in progress. The up in the next frame posts its release with state 2 and clears the
    // in-progress flag.
    first.addEvent<TouchEvents::mousebutton_publish>(
        {TouchEvents::eMouseButtonLeft, TouchEvents::eMouseActionDoubleClick});
    mFilter->ProcessData(first);
    EXPECT_TRUE(CMacPublisherFilter::AssistedDoubleClickInProgress());
    TouchData second;
    second.addEvent<TouchEvents::mousebutton_publish>({TouchEvents::eMouseButtonLeft, TouchEvents::eMouseActionUp});
    mFilter->ProcessData(second);
    EXPECT_EQ(Buttons(), Calls({"1 1", "2 1", "1 2", "2 2"}));
    EXPECT_FALSE(CMacPublisherFilter::AssistedDoubleClickInProgress());
    EXPECT_EQ(CMouseState::SharedInstance()->GetLocalButtonDownCount(eButtonNumberLeft), 0);
}

// A right button held when the pen comes into range is released at once ("3 1" then "4 1"). The
// cursor move in that frame is not applied.
TEST_F(MacPublisherFilterTest, APenInRangeReleasesExactlyTheButtonsHeld)
{
    TouchData down;
    down.addEvent<TouchEvents::mousebutton_publish>({TouchEvents::eMouseButtonRight, TouchEvents::eMouseActionDown});
    mFilter->ProcessData(down);
    EXPECT_TRUE(mFilter->Holds(eButtonNumberRight));

    mPenInRange->SetVal(true);
    TouchData moved;
    moved.addEvent<TouchEvents::cursormove_publish>(SSpaceTime(5, 0, 0.01));
    mFilter->ProcessData(moved);
    EXPECT_EQ(Buttons(), Calls({"3 1", "4 1"}));
    EXPECT_EQ(plat::MouseLocation().x, 200); // no pointer events with the pen near

    // The machine's own up later is not posted a second time.
    mPenInRange->SetVal(false);
    TouchData up;
    up.addEvent<TouchEvents::mousebutton_publish>({TouchEvents::eMouseButtonRight, TouchEvents::eMouseActionUp});
    mFilter->ProcessData(up);
    EXPECT_EQ(Buttons(), Calls({"3 1", "4 1"}));
    EXPECT_EQ(CMouseState::SharedInstance()->GetLocalButtonDownCount(eButtonNumberRight), 0);
    EXPECT_EQ(CMouseState::SharedInstance()->GetLocalButtonDownCount(eButtonNumberLeft), 0);
}

// A stage before that presses the left button twice and lets it go once
// still has it let go when the device goes: the poster's record counts.
TEST_F(MacPublisherFilterTest, ALetGoReleasesWhatWentDownWhateverTheStagesBeforeSay)
{
    // The second down is not posted again, and the single up leaves the button counted as held, so
    // no release is posted until the let-go frame.
    for (int i = 0; i < 2; ++i) {
        TouchData down;
        down.addEvent<TouchEvents::mousebutton_publish>({TouchEvents::eMouseButtonLeft, TouchEvents::eMouseActionDown});
        mFilter->ProcessData(down);
    }
    TouchData up;
    up.addEvent<TouchEvents::mousebutton_publish>({TouchEvents::eMouseButtonLeft, TouchEvents::eMouseActionUp});
    mFilter->ProcessData(up);
    EXPECT_EQ(Buttons(), Calls({"1 1"}));

    TouchData letGo;
    letGo.SetLettingGo(true);
    mFilter->ProcessData(letGo);
    EXPECT_EQ(Buttons(), Calls({"1 1", "2 1"}));
    EXPECT_FALSE(CMouseState::SharedInstance()->IsAnyLocalButtonDown());
}

// A native gesture the device began that its command publisher no longer
// ends (this one ends nothing) still ends when the device goes: the
// poster's record counts, and it ends only once. A gesture no device of
// this filter's began goes on.
TEST_F(MacPublisherFilterTest, ALetGoEndsTheGesturesBegunWhateverThePublisherSays)
{
    // The zoom begins through this filter's poster. The rotation begins through CMacHIDEvents
    // directly, so it does not belong to this filter's device.
    auto* commands = dynamic_cast<CRecordingPublisher*>(mFilter->GetCommandPublisher());
    ASSERT_NE(commands, nullptr);
    commands->Poster().Post(SPostedEvent::Gesture(SPostedEvent::eGestureBegin, SPostedEvent::eGestureZoom));
    CMacHIDEvents::SharedInstance()->PostGesture(eIOHIDEventTypeBeginGesture, eIOHIDEventTypeRotation);
    // Counts posted gesture events whose raw subtype byte marks a gesture end; the size check
    // keeps shorter events from being indexed.
    const auto ends = [] {
        size_t count = 0;
        for (const plat::PostedEvent& posted : plat::PostedEvents()) {
            const auto& raw = posted.event.Raw();
            count += posted.event.Type() == plat::kEventGesture && raw.size() > CMacHIDGestureEvent::kSubTypeOffset &&
                     raw[CMacHIDGestureEvent::kSubTypeOffset] == eIOHIDEventTypeEndGesture;
        }
        return count;
    };
    // The first let-go ends the zoom. The second must not end it again, so the count stays 1 both
    // times.
    for (int i = 0; i < 2; ++i) {
        TouchData letGo;
        letGo.SetLettingGo(true);
        mFilter->ProcessData(letGo);
        EXPECT_EQ(ends(), 1u) << "let-go " << i + 1;
    }
    // Ending all begun gestures ends the rotation, which no let-go touched.
    CMacHIDEvents::SharedInstance()->EndBegunGestures();
    EXPECT_EQ(ends(), 2u) << "the rotation, as the driver stops";
}

// Publisher calls come in frame order, and not every swipe or double tap produces one. All eleven
// events are removed from the frame either way.
TEST_F(MacPublisherFilterTest, EdgeSwipesAndDoubleTapsByFingerCount)
{
    using TouchEvents::SwipeData;
    TouchData frame;
    frame.addEvent<TouchEvents::edgeSwipe_publish>(SwipeData(2, TouchEvents::eSwipeRight));
    frame.addEvent<TouchEvents::edgeSwipe_publish>(SwipeData(2, TouchEvents::eSwipeLeft));
    frame.addEvent<TouchEvents::edgeSwipe_publish>(SwipeData(2, TouchEvents::eSwipeLeft | TouchEvents::eSwipeUp));
    frame.addEvent<TouchEvents::edgeSwipe_publish>(SwipeData(1, TouchEvents::eSwipeDown));
    frame.addEvent<TouchEvents::edgeSwipe_publish>(SwipeData(3, TouchEvents::eSwipeLeft));
    frame.addEvent<TouchEvents::edgeLongSwipe_publish>(SwipeData(1, TouchEvents::eSwipeUp));
    frame.addEvent<TouchEvents::edgeLongSwipe_publish>(SwipeData(2, TouchEvents::eSwipeUp));
    for (uint32_t fingers : {1u, 2u, 3u, 4u}) {
        frame.addEvent<TouchEvents::doubletap_publish>(fingers);
    }
    mFilter->ProcessData(frame);
    EXPECT_EQ(CRecordingPublisher::sCalls,
              Calls({"notification", "notification", "edge 8", "longedge 4", "smartzoom", "dictionary"}));
    EXPECT_EQ(frame.eventCount(), 0u);
}

TEST_F(MacPublisherFilterTest, GestureMessagesReachThePenDriverExactly)
{
    // The pen driver must be serving, or no packets would be sent.
    ASSERT_TRUE(mPen.Serving());
    TouchData frame;
    frame.addEvent<TouchEvents::swipe_publish>({3, TouchEvents::eSwipeUp});
    frame.addEvent<TouchEvents::swipePan_publish>({4, SSpaceTime(1.5, -2.25, 0.01)});
    frame.addEvent<TouchEvents::swipePanEnd_publish>(4u);
    frame.addEvent<TouchEvents::tap_publish>({2, SPoint(1, 1)});
    frame.addEvent<TouchEvents::pinch_publish>({5, 0.75});
    mFilter->ProcessData(frame);

    auto packets = FilterPackets();
    ASSERT_EQ(packets.size(), 5u);
    // Every gesture message is a Set to driver index 0, then the tablet by its system id 3, then
    // touch options with id 0xFFFFFFFF, then gesture data.
    const std::vector<PenPacketKey> keys = {{EObjectIDDriver, EAddrModeByIndex, 0},
                                            {EObjectIDTablet, EAddrModeByID, 3},
                                            {EObjectIDTouchOptions, EAddrModeByID, 0xFFFFFFFF},
                                            {EParameterIDGestureData, EAddrModeByIndex, 0}};
    std::vector<std::string> maps;
    for (PenPacket& p : packets) {
        EXPECT_EQ(p.command, ECommandSet);
        EXPECT_EQ(p.keys, keys);
        std::shared_ptr<CSettingsMap> map;
        ASSERT_TRUE(p.packet.TryUnPackData_(map));
        maps.push_back(map->CreateJSONNode(0));
    }
    // Builds the expected JSON the same way the packets are decoded. Amount keys are stored as
    // doubles and the rest as integers, so a type mismatch would show up as a text difference.
    auto expect = [](std::initializer_list<std::pair<const char*, double>> entries, bool doubles) {
        auto map = CSettingsMap::New();
        for (const auto& [key, value] : entries) {
            const std::string k = key;
            if (doubles && (k == "amountX" || k == "amountY" || k == "Amount")) {
                map->SetKeyAndDouble(k, value);
            } else {
                map->SetKeyAndInteger(k, static_cast<int64_t>(value));
            }
        }
        return map->CreateJSONNode(0);
    };
    EXPECT_EQ(maps[0], expect({{"Gesture", 40}, {"FingerCount", 3}, {"Direction", 4}}, true));
    EXPECT_EQ(maps[1], expect({{"Gesture", 41}, {"FingerCount", 4}, {"amountX", 1.5}, {"amountY", -2.25}}, true));
    EXPECT_EQ(maps[2], expect({{"Gesture", 42}, {"FingerCount", 4}}, true));
    EXPECT_EQ(maps[3], expect({{"Gesture", 43}, {"FingerCount", 2}}, true));
    EXPECT_EQ(maps[4], expect({{"Gesture", 45}, {"FingerCount", 5}, {"Amount", 0.75}}, true));
}

// The pen-tablet driver answers but has not given the device its tablet id
// yet (it does so some time after the sensor is opened): the message goes
// with none, without a word. Its refusal is reported.
TEST_F(MacPublisherFilterTest, AMissingTabletIdGoesAsNoneARefusalIsReportedAndTheFrameGoesOn)
{
    // With no TabletSystemID value, the tablet key goes out with id 0xFFFF. The failing reply
    // status raises the captured assertion, yet ProcessData still returns true and the pan still
    // reaches the publisher as (5, 5).
    mDevice->DeleteChild(EParameterIDTabletSystemID);
    mPen.replyStatus = 0xFFFF;
    orveltest::DiagCapture diag;
    TouchData frame;
    frame.addEvent<TouchEvents::tap_publish>({2, SPoint()});
    frame.addEvent<TouchEvents::pan_publish>(SSpaceTime(2, 2, 0.01));
    EXPECT_TRUE(mFilter->ProcessData(frame));
    EXPECT_TRUE(diag.AssertionsAre({"request.Status() != ORVSTATUS_FAILURE"}));
    auto packets = FilterPackets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].keys[1], (PenPacketKey{EObjectIDTablet, EAddrModeByID, 0xFFFF}));
    EXPECT_EQ(CRecordingPublisher::sCalls, Calls({"pan 5.000000 5.000000"}));
}

TEST_F(MacPublisherFilterTest, SideButtonCommandsGoToThePenDriverOrThePublisher)
{
    struct Case {
        ECommandType type;
        EEventIdentifier interface;
        EEventIdentifier parameter;
        bool sendsOnRelease;
    };
    const Case cases[] = {
        {ERunApplication, EObjectIDOsIF, EParameterIDRunApplication, false},
        {EToggleInking, EObjectIDOsIF, EParameterIDInkToggle, false},
        {ETPCInputPanel, EObjectIDOsIF, EParameterIDInputPanel, false},
        {EJournal, EObjectIDOsIF, EParameterIDJournal, false},
        {ESwitchApp, EObjectIDWinIF, EParameterIDSwitchApplication, true},
    };
    // Each command is pressed with the alternative flag and released without it. Only ESwitchApp
    // sends a packet on release as well, carrying 1 for the press and 0 for the release. The
    // others send on press only.
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        const size_t before = FilterPackets().size();
        const CCommand command = Command(c.type, c.type == ERunApplication ? "/Applications/Ink.app" : "");
        EXPECT_TRUE(mFilter->ProcessSidebuttonCommand(command, true, true));
        EXPECT_TRUE(mFilter->ProcessSidebuttonCommand(command, false, false));
        auto packets = FilterPackets();
        ASSERT_EQ(packets.size(), before + (c.sendsOnRelease ? 2 : 1));
        PenPacket& press = packets[before];
        EXPECT_EQ(press.keys, (std::vector<PenPacketKey>{{EObjectIDDriver, EAddrModeByIndex, 0},
                                                         {c.interface, EAddrModeByIndex, 0},
                                                         {c.parameter, EAddrModeByIndex, 0}}));
        if (c.type == ERunApplication) {
            const std::string path = "/Applications/Ink.app";
            // The run-application payload is the path's bytes followed by a terminating zero.
            std::vector<uint8_t> bytes(path.begin(), path.end());
            bytes.push_back(0);
            EXPECT_EQ(press.data, bytes);
        } else if (c.type == ESwitchApp) {
            EXPECT_EQ(press.data, std::vector<uint8_t>{1});
            EXPECT_EQ(packets[before + 1].data, std::vector<uint8_t>{0});
        } else {
            EXPECT_TRUE(press.data.empty());
        }
    }

    // The display toggle addresses the tablet by index.
    mFilter->ProcessSidebuttonCommand(Command(EDisplayToggle), true, true);
    auto packets = FilterPackets();
    EXPECT_EQ(packets.back().keys, (std::vector<PenPacketKey>{{EObjectIDDriver, EAddrModeByIndex, 0},
                                                              {EObjectIDTablet, EAddrModeByIndex, 3},
                                                              {EObjectIDContextManager, EAddrModeByIndex, 0},
                                                              {EParameterIDDisplayToggle, EAddrModeByIndex, 0}}));
    EXPECT_EQ(packets.back().data, std::vector<uint8_t>{1});

    // Touch toggle flips the device's switch on press only, sending nothing.
    const size_t sent = packets.size();
    TouchData frame;
    frame.addEvent<TouchEvents::sidebuttonDown_publish>(Command(ETouchToggle));
    frame.addEvent<TouchEvents::sidebuttonUp_publish>(Command(ETouchToggle));
    frame.addEvent<TouchEvents::sidebuttonDown_publish>(Command(EKeystrokes));
    frame.addEvent<TouchEvents::sidebuttonUp_publish>(Command(EKeystrokes));
    // The touch toggle sends no packet and is not passed to the publisher. Keystrokes go to the
    // publisher with their down and up, and the alt flag appears only on the down.
    mFilter->ProcessData(frame);
    EXPECT_TRUE(mEnabled->GetVal()) << "not from inside the chain, whose lock switching off takes";
    // Running the main run loop once carries out the deferred switch-off of Enabled.
    plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
    EXPECT_FALSE(mEnabled->GetVal()) << "flipped by the main loop";
    EXPECT_EQ(FilterPackets().size(), sent);
    EXPECT_EQ(CRecordingPublisher::sCalls,
              Calls({"side " + std::to_string(EKeystrokes) + " down alt", "side " + std::to_string(EKeystrokes) + " up"}));
}

TEST_F(MacPublisherFilterTest, TheFactoryMakesOnlyKnownPublishers)
{
    // An unknown publisher type, such as 7, makes no filter.
    EXPECT_EQ(CClassFactory::GetPublisher(mFilters, static_cast<CClassFactory::EPublisherType>(7)), nullptr);
    auto visualizer = CClassFactory::GetVisualizerFilter(mFilters, "Data");
    EXPECT_NE(dynamic_cast<CMacDataVisualizerFilter*>(visualizer.get()), nullptr);
}

} // namespace

namespace {

// AbsoluteDelta maps the centre within the extents onto the display and subtracts the pointer. For
// example, centre 500 of extent 1000 on a display starting at x 100 and 1001 wide lands at 600, so
// the delta from pointer 0 is 600. Centre 1000 lands at 1100, and from pointer 1100 the delta is
// 0.
TEST(MacPublisherFilterAbsoluteTest, TheCentreOfGravityMapsOntoTheDisplayAndSaturates)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    const SRect display(SPoint(100, 50), 1001, 501, 0);
    struct Case {
        SPoint centre;
        SPoint extents;
        SRect display;
        SPoint pointer;
        SPoint delta;
    };
    const Case cases[] = {
        {{500, 250}, {1000, 500}, display, {0, 0}, {600, 300}},
        {{0, 0}, {1000, 500}, display, {120, 70}, {-20, -20}},
        {{1000, 500}, {1000, 500}, display, {1100, 550}, {0, 0}},
        // An axis without extent does not move.
        {{500, 250}, {0, 500}, display, {7, 0}, {0, 300}},
        {{500, 250}, {0, 0}, display, {7, 9}, {0, 0}},
        // Far outside any display: saturated, not wrapped.
        {{kMax, kMin}, {1, 1}, SRect(SPoint(0, 0), kMax, kMax, 0), {0, 0}, {kMax, kMin}},
    };
    for (const Case& c : cases) {
        const SPoint delta = CMacPublisherFilterAbsolute::AbsoluteDelta(c.centre, c.extents, c.display, c.pointer);
        EXPECT_EQ(delta.x, c.delta.x) << c.centre.x << "," << c.centre.y;
        EXPECT_EQ(delta.y, c.delta.y) << c.centre.x << "," << c.centre.y;
    }
}

// The absolute publisher fed the centre of gravity's states in turn.
TEST_F(MacPublisherFilterTest, TheAbsolutePublisherClicksFromTheTouchStates)
{
    struct Case {
        std::vector<uint32_t> states;
        Calls buttons;
    };
    // Each state list is fed one frame per state, with only the centre of gravity set and zero
    // logical extents.
    const Case cases[] = {
        // A click while a press is held: the press ends first; a left click
        // there counts as the second.
        {{eDown, eFullClick | eRight}, {"1 1", "2 1", "3 1", "4 1"}},
        {{eDown, eFullClick}, {"1 1", "2 1", "1 2", "2 2"}},
        // A press repeated while held is no second press.
        {{eDown, eDown, eUp}, {"1 1", "2 1"}},
    };
    for (const Case& c : cases) {
        // Each case counts its clicks afresh.
        CTouchEventDriver::DisposeInstance();
        CMacHIDEvents::DisposeInstance();
        plat::ClearPostedEvents();
        mSleeper.sleeps.clear();
        auto made = CClassFactory::GetPublisher(mFilters, CClassFactory::ePublisherAbsolute);
        auto* absolute = dynamic_cast<CMacPublisherFilterAbsolute*>(made.get());
        ASSERT_NE(absolute, nullptr);
        absolute->Init();

        for (uint32_t state : c.states) {
            TouchData frame;
            Finger centre;
            centre.SetState(state);
            frame.addCenterOfGravity(centre);
            frame.SetLogicalExtents(SPoint(0, 0));
            absolute->ProcessData(frame);
        }
        EXPECT_EQ(Buttons(), c.buttons) << c.states.back();
        // In the four-event cases the second sleep must fall after two posts, between the left
        // release and the next press.
        if (c.buttons.size() == 4) {
            ASSERT_EQ(mSleeper.sleeps.size(), 2u);
            EXPECT_EQ(mSleeper.sleeps[1].second, 2u); // after the left up, before the next down
        }
        // After every case no left button is held by the filter and no local button is counted
        // down.
        EXPECT_FALSE(absolute->Holds(eButtonNumberLeft));
        EXPECT_FALSE(CMouseState::SharedInstance()->IsAnyLocalButtonDown()) << c.states.back();
    }
}

} // namespace
