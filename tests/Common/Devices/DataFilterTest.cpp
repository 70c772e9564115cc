#include "Common/Filters/DataFilter.h"

#include "Common/Filters/NodeValue.h"
#include "tests/Common/Devices/TouchDeviceFixture.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

using namespace tdtest;

namespace {

// Counts its frames, stamps them with its tag, and ends the frame when told.
class CRecordingFilter : public CDataFilter {
public:
    // A stage that counts its calls, appends its tag to the frame count and returns pass_I.
    CRecordingFilter(COrvObservable* parent_I, const SStageIdentity& identity_I, int tag_I, bool pass_I = true)
        : CDataFilter(parent_I, identity_I), mTag(tag_I), mPass(pass_I)
    {
    }
    bool ProcessData(TouchData& frame_IO) override
    {
        ++mFrames;
        // Each call appends a decimal digit to the frame count, so the count records which stages
        // ran and in what order: from 0, tag 1 then tag 2 gives 12.
        frame_IO.setFrameCount(frame_IO.frameCount() * 10 + static_cast<uint32_t>(mTag));
        // Returning false ends the chain for this frame.
        return mPass;
    }
    int mFrames = 0;

private:
    int mTag;
    bool mPass;
};

// Watches a device value, a manager value and a sibling's value, checking
// each node's type as every stage does.
class CWatchingFilter : public CDataFilter {
public:
    explicit CWatchingFilter(COrvObservable* parent_I) : CDataFilter(parent_I, Stages::kRelativeDoubleClick) {}

    void Init() override
    {
        CDataFilter::Init();
        // The three path kinds resolve relative to this stage: two levels up to the device, four
        // levels up to the manager, and one level up to a sibling stage.
        SubscribeTo(DevicePath("Enabled"), &CWatchingFilter::HandleEnabled);
        SubscribeTo(ManagerPath("DoubleTapTime"), &CWatchingFilter::HandleDoubleTapTime);
        SubscribeTo(SiblingPath("TapModeFilter", "TapMode"), &CWatchingFilter::HandleTapMode);
    }
    uint16_t HandleEnabled(COrvGeneric* node_I)
    {
        // Counts every call, including calls whose node has the wrong type.
        ++mCalls;
        // ExpectedValue gives an empty optional, and raises an assertion tagged "pEnabled", when
        // the node is null or not a bool value; mEnabled is then left unchanged.
        if (const auto value = ExpectedValue<bool>(node_I, "pEnabled")) {
            mEnabled = *value;
        }
        return 0;
    }
    uint16_t HandleDoubleTapTime(COrvGeneric* node_I)
    {
        if (const auto value = ExpectedValue<double>(node_I, "pDoubleTapTime")) {
            mDoubleTapTime = *value;
        }
        return 0;
    }
    uint16_t HandleTapMode(COrvGeneric* node_I)
    {
        if (const auto value = ExpectedValue<uint16_t>(node_I, "pTapMode")) {
            mTapMode = *value;
        }
        return 0;
    }
    // Returns true only if the path was subscribed, so a second call returns false.
    bool StopWatchingEnabled() { return UnsubscribeFrom(DevicePath("Enabled")); }
    size_t SubscriptionCount() const { return Subscriptions().Paths().size(); }

    int mCalls = 0;
    bool mEnabled = false;
    double mDoubleTapTime = 0.0;
    uint16_t mTapMode = 0;
};

// Builds a plain stage with the TapModeFilter identity and a uint16_t child named "TapMode", the
// node that SiblingPath("TapModeFilter", "TapMode") resolves to.
std::unique_ptr<CDataFilter> TapModeStage(COrvContainer* list_I, uint16_t mode_I)
{
    auto stage = std::make_unique<CDataFilter>(list_I, Stages::kTapMode);
    // release hands the value to AddChild as a raw pointer, and the stage takes ownership.
    stage->AddChild(std::make_unique<Value<uint16_t>>(mode_I, stage.get(), "TapMode", EParameterIDTapMode).release());
    return stage;
}

class DataFilterTest : public ::testing::Test {
protected:
    DataFilterTest() : mOS(eOSX1012) {}

    // Declared before mTree, so the OS type is set before the tree is built and is restored only
    // after the tree is destroyed.
    ScopedOSType mOS;
    CTreeStandIn mTree;
};

} // namespace

TEST_F(DataFilterTest, PlainStagePassesTheFrameUnchanged)
{
    // A loose stage with no parent and no chain.
    CDataFilter stage(nullptr, "Plain", EParameterIDNothing);
    TouchData frame;
    Finger finger;
    finger.SetID(4);
    finger.SetPosition(10, 20);
    frame.addFinger(finger);
    frame.setTimestamp(2.5);
    // The base ProcessData passes the frame on and returns true, leaving fingers and timestamp as
    // they were.
    EXPECT_TRUE(stage.ProcessData(frame));
    ASSERT_EQ(frame.numFingers(), 1u);
    EXPECT_EQ(frame.finger(0).ID(), 4u);
    EXPECT_EQ(frame.finger(0).Position(), SPoint(10, 20));
    EXPECT_EQ(frame.timestamp(), 2.5);
}

TEST_F(DataFilterTest, ChainRunsInListOrderAndStopsAtFalse)
{
    CTestTD* device = mTree.CreateAndInit(Sid(0xD0));
    // The sensor's size, as connecting to it gives.
    device->FindChildT<CTouchDevice::CLockedValue<SPoint>>("PhysicalExtents")->SetVal(SPoint(20000, 15000));
    device->FindChildT<CTouchDevice::CLockedValue<SPoint>>("LogicalExtents")->SetVal(SPoint(4096, 3072));
    auto* first = static_cast<CRecordingFilter*>(
        device->AppendFilter(std::make_unique<CRecordingFilter>(device->GetFilterList(), Stages::kOrientation, 1)));
    auto* second = static_cast<CRecordingFilter*>(device->AppendFilter(
        std::make_unique<CRecordingFilter>(device->GetFilterList(), Stages::kJitter, 2, false)));
    auto* third = static_cast<CRecordingFilter*>(
        device->AppendFilter(std::make_unique<CRecordingFilter>(device->GetFilterList(), Stages::kPublisher, 3)));
    ASSERT_NE(third, nullptr);

    device->ProcessData({1, 10, 20});
    EXPECT_EQ(first->mFrames, 1);
    EXPECT_EQ(second->mFrames, 1);
    EXPECT_EQ(third->mFrames, 0) << "a stage after a false is not called";
    // "FilteredData" holds the frame as the chain left it, also after a false.
    auto* filtered = device->FindChildT<CTouchDevice::CFrameNode>(EParameterIDFilteredData);
    auto* unfiltered = device->FindChildT<CTouchDevice::CFrameNode>(EParameterIDUnfilteredData);
    // Frame count 0, then stage 1 gives 1, then stage 2 gives 12; stage 3 never runs.
    EXPECT_EQ(filtered->GetVal().frameCount(), 12u);
    // The unfiltered copy is the decoded frame before any stage touched it.
    EXPECT_EQ(unfiltered->GetVal().frameCount(), 0u);
    EXPECT_EQ(unfiltered->GetVal().numFingers(), 1u);

    // A first stage that ends the frame leaves every later one untouched.
    auto* gate = static_cast<CRecordingFilter*>(device->InsertFilterBefore(
        std::make_unique<CRecordingFilter>(device->GetFilterList(), Stages::kArbitration, 9, false),
        EFilterIDOrientation));
    ASSERT_NE(gate, nullptr);
    device->ProcessData({1, 10, 20});
    EXPECT_EQ(gate->mFrames, 1);
    EXPECT_EQ(first->mFrames, 1);
    // 0 * 10 + 9 = 9, so only the gate ran on this frame.
    EXPECT_EQ(filtered->GetVal().frameCount(), 9u);

    // No frame, or a decoder that throws: the chain does not run, and the
    // device goes on with the next report.
    {
        orveltest::DiagCapture diag;
        // An empty report gives no frame; {0xEE} makes the decoder throw, which is reported as an
        // assertion. In neither case does the chain run.
        device->ProcessData(std::vector<uint8_t>{});
        device->ProcessData({0xEE});
        EXPECT_TRUE(diag.HasAssertion("frame dropped: the decoder threw std::runtime_error: bad report"));
    }
    EXPECT_EQ(gate->mFrames, 1);
    // The device goes on processing later reports, and the gate runs a second time.
    device->ProcessData({1});
    EXPECT_EQ(gate->mFrames, 2);
}

TEST_F(DataFilterTest, StagesArePlacedAndFoundByIdentifier)
{
    CTestTD* device = mTree.Create(Sid(0xD0));
    COrvContainer* list = device->GetFilterList();
    device->AppendFilter(std::make_unique<CDataFilter>(list, Stages::kOrientation));
    device->AppendFilter(std::make_unique<CDataFilter>(list, Stages::kTwoFingerGesture));
    device->AppendFilter(std::make_unique<CDataFilter>(list, Stages::kVarrowGesture));
    // Lands directly after the orientation stage, in second place.
    device->InsertFilterAfter(std::make_unique<CDataFilter>(list, Stages::kTouchRejection), EFilterIDOrientation);
    // The two gesture stages share identifier 327 (see the table below), so the anchor is the
    // first match, TwoFingerGestureFilter.
    device->InsertFilterBefore(std::make_unique<CDataFilter>(list, Stages::kArbitration), EFilterIDMFTGesture);

    std::vector<std::string> names;
    for (int i = 0; i < list->GetChildCount(); ++i) {
        names.push_back(list->GetChildX(static_cast<unsigned>(i))->GetName());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"OrientationFilter", "TouchRejectionFilter", "ArbitrationFilter",
                                               "TwoFingerGestureFilter", "VarrowGestureFilter"}));
    EXPECT_EQ(device->FindFilter(EFilterIDMFTGesture)->GetName(), "TwoFingerGestureFilter") << "first match";
    EXPECT_EQ(device->FindFilter(EFilterIDEventQueue), nullptr);
    // The typed FindFilter likewise returns nullptr when nothing matches.
    EXPECT_EQ(device->FindFilter<CRecordingFilter>(EFilterIDEventQueue), nullptr);

    // An anchor that is not there: refused, and the stage is not leaked.
    orveltest::DiagCapture diag;
    // No mapping stage is present, so the insert returns nullptr with an assertion, and the list
    // keeps its 5 stages.
    EXPECT_EQ(device->InsertFilterBefore(std::make_unique<CDataFilter>(list, Stages::kJitter), EFilterIDMapping),
              nullptr);
    EXPECT_TRUE(diag.HasAssertion("\"InsertBefore failed -- target not found\""));
    EXPECT_EQ(list->GetChildCount(), 5);

    // A stage finds its device above it.
    EXPECT_EQ(device->FindFilter(EFilterIDOrientation)->FindAncestor<CTouchDevice>(), device);
    CDataFilter loose(nullptr, Stages::kJitter);
    EXPECT_EQ(loose.FindAncestor<CTouchDevice>(), nullptr);
}

TEST_F(DataFilterTest, ChildThatIsNoStageIsSkipped)
{
    CTestTD* device = mTree.CreateAndInit(Sid(0xD0));
    device->FindChildT<CTouchDevice::CLockedValue<SPoint>>("PhysicalExtents")->SetVal(SPoint(20000, 15000));
    COrvContainer* list = device->GetFilterList();
    // A plain value in the filter list is not a stage; processing asserts with a message
    // containing "filter", skips it, and still runs the stage after it.
    list->AddChild(std::make_unique<Value<bool>>(true, list, "NotAStage", EParameterIDInkOut).release());
    auto* after = static_cast<CRecordingFilter*>(
        device->AppendFilter(std::make_unique<CRecordingFilter>(list, Stages::kJitter, 1)));
    orveltest::DiagCapture diag;
    device->ProcessData({1, 1, 1});
    EXPECT_TRUE(diag.HasAssertion("filter"));
    EXPECT_EQ(after->mFrames, 1);
}

TEST_F(DataFilterTest, PathsReachDeviceManagerAndSiblingValues)
{
    CTestTD* device = mTree.Create(Sid(0xD0));
    COrvContainer* list = device->GetFilterList();
    // Appended before the watcher, so the sibling path resolves when the watcher subscribes during
    // Init.
    device->AppendFilter(TapModeStage(list, 2));
    auto* watcher =
        static_cast<CWatchingFilter*>(device->AppendFilter(std::make_unique<CWatchingFilter>(list)));
    // Set before Init, so the immediate callback on subscribing already sees 0.35.
    mTree.DoubleTapTime()->SetVal(0.35);
    device->Init();

    // Each subscription calls back at once.
    EXPECT_TRUE(watcher->mEnabled);
    EXPECT_EQ(watcher->mDoubleTapTime, 0.35);
    EXPECT_EQ(watcher->mTapMode, 2);
    EXPECT_EQ(watcher->SubscriptionCount(), 3u);

    device->Set<bool>("Enabled", false);
    mTree.DoubleTapTime()->SetVal(0.5);
    // Changing the sibling's value reaches the watcher through the sibling-path subscription.
    static_cast<Value<uint16_t>*>(device->FindFilter(EFilterIDTapMode)->FindChildX("TapMode"))->SetVal(1);
    EXPECT_FALSE(watcher->mEnabled);
    EXPECT_EQ(watcher->mDoubleTapTime, 0.5);
    EXPECT_EQ(watcher->mTapMode, 1);

    // After unsubscribing, changes go unheard until the next subscription.
    const int calls = watcher->mCalls;
    EXPECT_TRUE(watcher->StopWatchingEnabled());
    // The path is no longer subscribed, so the second call returns false.
    EXPECT_FALSE(watcher->StopWatchingEnabled());
    device->Set<bool>("Enabled", true);
    EXPECT_EQ(watcher->mCalls, calls);
    EXPECT_FALSE(watcher->mEnabled);
}

TEST_F(DataFilterTest, CallbackGivenAnotherNodeTypeChangesNothing)
{
    CWatchingFilter watcher(nullptr);
    watcher.mEnabled = true;
    Value<int32_t> number(1, nullptr, "Enabled", EParameterIDEnabled);
    orveltest::DiagCapture diag;
    // A value of the wrong type and a null node each raise one "pEnabled" assertion, and neither
    // changes mEnabled.
    watcher.HandleEnabled(&number);
    watcher.HandleEnabled(nullptr);
    EXPECT_TRUE(watcher.mEnabled);
    EXPECT_TRUE(diag.AssertionsAre({"pEnabled", "pEnabled"}));

    // Both thread policies are accepted.
    COrvVariant<bool, ThreadPolicySemaphore> locked(false, nullptr, "Enabled", EParameterIDEnabled);
    watcher.HandleEnabled(&locked);
    EXPECT_FALSE(watcher.mEnabled);
    EXPECT_EQ(ExpectedNode<bool>(&locked, "pEnabled"), &locked);
    EXPECT_EQ(diag.Assertions().size(), 2u);
}

TEST_F(DataFilterTest, UnresolvedPathSubscribesNothing)
{
    CTestTD* device = mTree.Create(Sid(0xD0));
    // No tap-mode sibling: that one subscription fails.
    auto* watcher = static_cast<CWatchingFilter*>(
        device->AppendFilter(std::make_unique<CWatchingFilter>(device->GetFilterList())));
    orveltest::DiagCapture diag;
    device->Init();
    EXPECT_TRUE(diag.HasAssertion("\"Bad subscription\""));
    EXPECT_EQ(watcher->SubscriptionCount(), 2u);
}

TEST_F(DataFilterTest, DeletingADeviceWithSubscribedStagesIsClean)
{
    CTestTD* device = mTree.Create(Sid(0xD0));
    device->AppendFilter(TapModeStage(device->GetFilterList(), 2));
    device->AppendFilter(std::make_unique<CWatchingFilter>(device->GetFilterList()));
    device->Init();
    // The watcher is the only subscriber to the manager's double-tap time.
    ASSERT_EQ(mTree.DoubleTapTime()->SubscriberCount(), 1u);

    mTree.DeleteDevices();
    EXPECT_EQ(mTree.List()->GetChildCount(), 0);
    EXPECT_EQ(mTree.DoubleTapTime()->SubscriberCount(), 0u) << "the stage left the manager's value";
    // Both values change after the stage is gone; the callbacks must not reach it.
    mTree.DoubleTapTime()->SetVal(0.8);
    mTree.TouchEnabled()->SetVal(false);

    // And with the whole tree going at once (the device list first): every
    // subscription is withdrawn before its node goes.
    orveltest::DiagCapture diag;
    {
        CTreeStandIn other;
        CTestTD* second = other.Create(Sid(0xD0));
        second->AppendFilter(TapModeStage(second->GetFilterList(), 2));
        second->AppendFilter(std::make_unique<CWatchingFilter>(second->GetFilterList()));
        second->Init();
    }
    EXPECT_TRUE(diag.Assertions().empty());
}

TEST(StageIdentities, NamesAndIdentifiersAreFixed)
{
    struct SExpected {
        SStageIdentity identity;
        const char* name;
        int32_t id;
    };
    // Two gesture stages share 327, two identities have 0, and kPHRC and kPHRCPlaceholder share
    // one name, so neither names nor numbers are required to be unique here.
    const SExpected table[] = {
        {Stages::kArbitration, "ArbitrationFilter", 321},
        {Stages::kCalibration, "CalibrationFilter", 322},
        {Stages::kDoubleClick, "DoubleClickFilter", 323},
        {Stages::kMapping, "MappingFilter", 324},
        {Stages::kMultiCal, "MultiCalFilter", 325},
        {Stages::kTwoFingerClick, "TwoFingerClickFilter", 326},
        {Stages::kTwoFingerGesture, "TwoFingerGestureFilter", 327},
        {Stages::kVarrowGesture, "VarrowGestureFilter", 327},
        {Stages::kPHRC, "PHRCFilter", 328},
        {Stages::kRelativeMode, "RelativeModeFilter", 330},
        {Stages::kRingFinger, "RingFingerFilter", 331},
        {Stages::kSensitivity, "SensitivityFilter", 332},
        {Stages::kTapMode, "TapModeFilter", 333},
        {Stages::kTouchRegion, "TouchRegionFilter", 334},
        {Stages::kTouchSound, "TouchSoundFilter", 335},
        {Stages::kPublisher, "PublisherFilter", 336},
        {Stages::kJitter, "JitterFilter", 377},
        {Stages::kOrientation, "OrientationFilter", 388},
        {Stages::kFingerEventConverter, "FingerEventConverterFilter", 390},
        {Stages::kSidebutton, "SidebuttonFilter", 394},
        {Stages::kCursorBallistics, "CCursorBallisticsFilter", 395},
        {Stages::kDeviceToScreenPixels, "CDeviceToScreenPixelsFilter", 396},
        {Stages::kRelativeDoubleClick, "RelativeDoubleClickFilter", 428},
        {Stages::kEventQueue, "EventQueueFilter", 434},
        {Stages::kAbortWhenDeviceDisabled, "AbortWhenDeviceDisabledFilter", 535},
        {Stages::kTouchRejection, "TouchRejectionFilter", 539},
        {Stages::kTouchRejectionPostAPI, "TouchRejectionPostAPIFilter", 566},
        {Stages::kTwoFingerPlusGesture, "TwoFingerPlusGestureFilter", 482},
        {Stages::kMultiTouchAPI, "MultiTouchAPIFilter", 273},
        {Stages::kWebSocketServerDataMessage, "WebSocketServerDataMessageFilter", 621},
        {Stages::kDataVisualizer, "PeakEdgeGrapherFilter", 0},
        {Stages::kPHRCPlaceholder, "PHRCFilter", 0},
        {Stages::kFingerIDSwapping, "FingerIDSwappingFilter", 27},
    };
    std::set<int32_t> ids;
    for (const SExpected& e : table) {
        EXPECT_STREQ(e.identity.name, e.name);
        EXPECT_EQ(static_cast<int32_t>(e.identity.id), e.id) << e.name;
        // A stage built from an identity takes its name and answers IsID for its number.
        CDataFilter stage(nullptr, e.identity);
        EXPECT_EQ(stage.GetName(), e.name);
        EXPECT_TRUE(stage.IsID(e.identity.id));
        ids.insert(e.id);
    }
    EXPECT_EQ(ids.count(329), 0u) << "329 is reserved";

    // All three paths are relative to "this", the stage itself.
    EXPECT_EQ(CDataFilter::DevicePath("Connected"), "this/../../Connected");
    EXPECT_EQ(CDataFilter::ManagerPath("DoubleTapTime"), "this/../../../../DoubleTapTime");
    EXPECT_EQ(CDataFilter::SiblingPath("TapModeFilter", "TapMode"), "this/../TapModeFilter/TapMode");
}
