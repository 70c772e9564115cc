#include "Common/Devices/TouchRejectionFilter.h"

#include "Common/Devices/TouchDevice.h"
#include "Common/Foundation/OrvVariantRecordTypes.h"

#include "Common/Settings/SettingsMap.h"
#include "tests/Common/Filters/RejectionFixture.h"
#include "tests/Common/Filters/StageTree.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using rejectiontest::ContactMM;
using rejectiontest::OwnSensor;

// Stands in for the multi-touch API stage: what its clients would be told.
class CApiStandIn : public CDataFilter {
public:
    explicit CApiStandIn(COrvObservable* parent_I) : CDataFilter(parent_I, Stages::kMultiTouchAPI) {}
    // Records, for each frame, every contact's ID mapped to its confidence as this stage sees it:
    // after rejection and before the post-API stage. A repeated ID keeps the last contact's value,
    // and returning true lets the frame go on.
    bool ProcessData(TouchData& frame_IO) override
    {
        std::map<uint32_t, bool> confident;
        for (uint32_t i = 0; i < frame_IO.numFingers(); ++i) {
            confident[frame_IO.finger(i).ID()] = frame_IO.finger(i).Confidence();
        }
        frames.push_back(confident);
        return true;
    }
    std::vector<std::map<uint32_t, bool>> frames;
};

class CRecorder : public CDataFilter {
public:
    explicit CRecorder(COrvObservable* parent_I) : CDataFilter(parent_I, "Recorder", EParameterIDNothing) {}
    // Copies each frame as it leaves the chain; Run hands out the newest copy.
    bool ProcessData(TouchData& frame_IO) override
    {
        frames.push_back(frame_IO);
        return true;
    }
    std::vector<TouchData> frames;
};

// A device node with the values the stage reads: a 300 x 200 mm sensor of
// 10 counts per mm, not yet connected.
class RejectionChain : public ::testing::Test {
protected:
    // The device values go in before the stage. The classification test reads a stage's results
    // right after Add, so the stage takes them up when it is added.
    RejectionChain()
    {
        connected = tree.AddDeviceValue("Connected", EParameterIDConnectionStatus, false);
        penState = tree.AddDeviceValue("PenStateForRejection", EParameterIDPenStateForRejection, false);
        sensor = tree.AddDeviceValue("SensorID", CTouchDevice::kSensorIDID, OwnSensor(0x059));
        penPoint = tree.AddDeviceValue("RawPenPoint", EParameterIDRawPenPointMM, SPoint());
        tilt = tree.AddDeviceValue("TabletTiltAngles", EParameterIDTabletTiltAngles, SDeviceOrientation());
        tree.AddDeviceValue("TabletOrientation", EParameterIDOrientation, uint16_t{1});
        tree.AddDeviceValue("PhysicalExtents", EParameterIDPhysicalExtents, SPoint(30000, 20000));
        tree.AddDeviceValue("LogicalExtents", EParameterIDLogicalExtents, SPoint(3000, 2000));
        stage = tree.Add<CTouchRejectionFilter>();
        EXPECT_TRUE(diag.HasAssertion("mTouchDevice"));
        api = tree.Add<CApiStandIn>();
        tree.Add<CTouchRejectionPostAPIFilter>();
        recorder = tree.Add<CRecorder>();
    }

    // The stage goes first, withdrawing its subscriptions while the values stand.
    ~RejectionChain() override { tree.FilterList()->DeleteChild(EFilterIDTouchRejection); }

    // Classification follows this change: until then the stage knows no sensor and, as
    // AFrameBeforeTheSensorIsKnownPassesWithoutALine shows, uses no confidence.
    void Connect() { connected->SetVal(true); }

    // Builds a frame at the given time from the contacts, runs it through every stage and returns
    // the recorder's copy. The reference lasts only until the next frame is recorded, because
    // push_back may reallocate the vector.
    const TouchData& Run(double atMsecs_I, std::initializer_list<Finger> contacts_I)
    {
        TouchData frame = clock.Frame(atMsecs_I, contacts_I);
        tree.Run(frame);
        return recorder->frames.back();
    }

    // Wraps the filled map under the "TouchRejectionFilter" key, the shape DefaultFromSettings
    // reads in these tests.
    static std::shared_ptr<CSettingsMap> Defaults(const std::function<void(CSettingsMap&)>& fill_I)
    {
        auto sub = CSettingsMap::New();
        fill_I(*sub);
        auto map = CSettingsMap::New();
        map->SetKeyAndObject("TouchRejectionFilter", sub);
        return map;
    }

    // The stage notes a tree without a touch device; the tests need none.
    orveltest::DiagCapture diag;
    rejectiontest::HandTimerSeam timers;
    stagetest::StageTree tree;
    stagetest::Value<bool>* connected = nullptr;
    stagetest::Value<bool>* penState = nullptr;
    stagetest::Value<SENSOR_ID_>* sensor = nullptr;
    stagetest::Value<SPoint>* penPoint = nullptr;
    stagetest::Value<SDeviceOrientation>* tilt = nullptr;
    CTouchRejectionFilter* stage = nullptr;
    CApiStandIn* api = nullptr;
    CRecorder* recorder = nullptr;
    rejectiontest::Clock clock;
};

// Each row builds its own tree with "Connected" already true, so the stage classifies as soon as
// it is added. Logical extents of 6000 over the 300 mm width give 20 counts per mm, which only the
// enabled rows take up; the rest keep 10, and the palm group always matches the engine.
TEST_F(RejectionChain, SensorClassificationSetsSizesAndSwitchesRejection)
{
    struct Case {
        const char* what;
        SENSOR_ID_ sid;
        bool enabled, confidence;
        double width, height, oldAge;
    };
    // Listed own sensors are enabled with their group's finger size and age factor. An unlisted
    // own ID, the same product number from another vendor, and no sensor at all are disabled and
    // keep 18 x 21 mm and 1.5.
    const std::vector<Case> cases = {
        {"first group", OwnSensor(0x059), true, true, 18, 21, 1.5},
        {"first group, large fingers", OwnSensor(0x32B), true, true, 32, 32, 1.0},
        {"second group", OwnSensor(0x0D0), true, true, 18, 18, 1.5},
        {"unlisted own sensor", OwnSensor(0x029), false, false, 18, 21, 1.5},
        {"another vendor", SensorIDFromVendorProduct(0x1234, 0x059), false, false, 18, 21, 1.5},
        {"no sensor", SID_INVALID, false, false, 18, 21, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stagetest::StageTree local;
        local.AddDeviceValue("Connected", EParameterIDConnectionStatus, true);
        local.AddDeviceValue("SensorID", CTouchDevice::kSensorIDID, c.sid);
        local.AddDeviceValue("PhysicalExtents", EParameterIDPhysicalExtents, SPoint(30000, 20000));
        local.AddDeviceValue("LogicalExtents", EParameterIDLogicalExtents, SPoint(6000, 2000));
        local.AddDeviceValue("PenStateForRejection", EParameterIDPenStateForRejection, false);
        local.AddDeviceValue("RawPenPoint", EParameterIDRawPenPointMM, SPoint());
        local.AddDeviceValue("TabletTiltAngles", EParameterIDTabletTiltAngles, SDeviceOrientation());
        local.AddDeviceValue("TabletOrientation", EParameterIDOrientation, uint16_t{1});
        CTouchRejectionFilter* judged = local.Add<CTouchRejectionFilter>();
        // diag accumulates across rows, so the invalid ID must stay the last row: the assertion is
        // absent for every row before it and present for it.
        EXPECT_EQ(diag.HasAssertion("mSensorID != SID_INVALID"), c.sid == SID_INVALID);
        EXPECT_EQ(judged->Enabled(), c.enabled);
        EXPECT_EQ(judged->UsesConfidence(), c.confidence);
        const _FingerExtents& extents = judged->Engine().FingerExtents();
        EXPECT_DOUBLE_EQ(extents.maxFingerWidthMM, c.width);
        EXPECT_DOUBLE_EQ(extents.maxFingerHeightMM, c.height);
        EXPECT_DOUBLE_EQ(judged->Engine().OldAgeSizeFactor(), c.oldAge);
        EXPECT_DOUBLE_EQ(extents._xCountsToMM, c.enabled ? 20 : 10);
        EXPECT_DOUBLE_EQ(judged->Engine().PalmGroup().FingerExtents()._xCountsToMM, extents._xCountsToMM);
        // Removes the stage before the local tree is destroyed, as the fixture's destructor does.
        local.FilterList()->DeleteChild(EFilterIDTouchRejection);
    }
}

TEST_F(RejectionChain, ADisabledStagePassesEveryContactAsConfident)
{
    // 0x02A is not a listed sensor, so connecting leaves the stage disabled: even the large
    // contact stays confident and no events are added.
    sensor->SetVal(OwnSensor(0x02A));
    Connect();
    const TouchData& frame = Run(0, {ContactMM(1, 50, 50, 60, 60), ContactMM(2, 100, 100)});
    for (uint32_t i = 0; i < frame.numFingers(); ++i) {
        EXPECT_TRUE(frame.finger(i).Confidence());
        EXPECT_TRUE(frame.finger(i).ConfidenceLite());
    }
    EXPECT_EQ(frame.eventCount(), 0u);

    // "Enabled" false does the same for a listed sensor.
    stage->DefaultFromSettings(Defaults([](CSettingsMap& m) { m.SetKeyAndBool("Enabled", false); }));
    EXPECT_FALSE(stage->Enabled());
}

// A device that starts disabled lets go before it is connected: that frame
// meets a stage that knows no sensor yet, and passes without a line.
TEST_F(RejectionChain, AFrameBeforeTheSensorIsKnownPassesWithoutALine)
{
    // Drops the fixture's construction assertion so only lines from these frames count.
    // "Connected" is never set, so the sensor stays unknown.
    diag.Clear();
    Run(0, {});
    const TouchData& frame = Run(10, {ContactMM(1, 50, 50, 60, 60)});
    ASSERT_EQ(frame.numFingers(), 1u);
    EXPECT_TRUE(frame.finger(0).Confidence());
    EXPECT_TRUE(diag.Assertions().empty());
    EXPECT_FALSE(stage->UsesConfidence());
}

TEST_F(RejectionChain, DefaultsSubMapTunesTheEngine)
{
    diag.Clear();
    stage->DefaultFromSettings(Defaults([](CSettingsMap& m) {
        m.SetKeyAndDouble("FingerWidthMM", 25);
        m.SetKeyAndDouble("PenRegionRejectSlope", 0.5);
        m.SetKeyAndDouble("BoundingCircleOffsetRadiusMM", 4);
        m.SetKeyAndDouble("CenterToCenterProximityThresholdMM", 9);
        m.SetKeyAndInteger("ForceDominantHand", 1);
        m.SetKeyAndBool("EnableByPalmRegion", false);
        m.SetKeyAndBool("EnableUseTabletTiltAngles", false);
    }));
    const CTouchRejectionContainer& engine = stage->Engine();
    EXPECT_DOUBLE_EQ(engine.DefaultFingerWidthMM(), 0); // width without height sets nothing
    // A slope of 0.5 yields 1.0 for the left hand and -2.0 for the right, and raises the bad-value
    // line checked below.
    EXPECT_DOUBLE_EQ(engine.LeftHandSlope(), 1.0);
    EXPECT_DOUBLE_EQ(engine.RightHandSlope(), -2.0);
    // 4 mm reads back as 40, in line with the fixture's 10 counts per mm.
    EXPECT_DOUBLE_EQ(engine.PalmGroup().BoundingCircleOffsetRadius(), 40);
    EXPECT_DOUBLE_EQ(engine.CenterToCenterProximityThresholdMM(), 9);
    // 1 forces the left hand, and the dominant hand follows the forced one.
    EXPECT_EQ(engine.ForceDominantHand(), EDHLeft);
    EXPECT_EQ(engine.GetDominantHand(), EDHLeft);
    EXPECT_FALSE(engine.IsFilterInUse(EFUNC_PALMREGION));
    EXPECT_TRUE(engine.IsFilterInUse(EFUNC_SIZEONLY)); // absent keys keep their flags
    EXPECT_TRUE(diag.HasAssertion("\"Bad value for penRegionRejectSlope_I\""));

    // Tilt values are ignored while the key is off.
    tilt->SetVal(SDeviceOrientation(30, 0, 0));
    Connect();
    EXPECT_FALSE(engine.UseTabletTiltAngles());

    // With both width and height present the finger size takes, but only at the next
    // classification.
    stage->DefaultFromSettings(Defaults([](CSettingsMap& m) {
        m.SetKeyAndDouble("FingerWidthMM", 25);
        m.SetKeyAndDouble("FingerHeightMM", 25);
        m.SetKeyAndDouble("PenRegionRejectSlope", 3);
        m.SetKeyAndBool("EnableUseTabletTiltAngles", true);
    }));
    // A slope of 3 gives the same value for both hands.
    EXPECT_DOUBLE_EQ(engine.LeftHandSlope(), 3);
    EXPECT_DOUBLE_EQ(engine.RightHandSlope(), 3);
    // The next connection classifies with the configured finger size.
    connected->SetVal(false);
    Connect();
    EXPECT_DOUBLE_EQ(engine.FingerExtents().maxFingerWidthMM, 25);
    EXPECT_DOUBLE_EQ(engine.FingerExtents().maxFingerHeightMM, 25);
    EXPECT_TRUE(engine.UseTabletTiltAngles());
}

TEST_F(RejectionChain, ARestingPalmLeavesOnlyTheMovingFingerConfident)
{
    Connect();
    // Far from the one other contact a large contact passes the size test;
    // the sensor's palm label is what gives it away.
    Finger palm = ContactMM(1, 50, 150, 40, 50);
    // The palm label makes the stage reject it, and ConfidenceLite drops with Confidence.
    palm.SetRegionType(eRegionTypePalmRegion);
    int cachedUpdates = 0;
    // Finger 2 moves 3 mm along x each frame while the palm rests.
    for (int n = 0; n < 5; ++n) {
        const TouchData& frame = Run(n * 10.0, {palm, ContactMM(2, 200 + n * 3, 50)});
        EXPECT_FALSE(frame.GetFingerByID(1)->Confidence());
        EXPECT_FALSE(frame.GetFingerByID(1)->ConfidenceLite());
        EXPECT_TRUE(frame.GetFingerByID(2)->Confidence());
        EXPECT_EQ(frame.NumConfidentFingers(), 1u);
        EXPECT_EQ(frame.ConfidentFingerAt(0).ID(), 2u);
        // Summed over all five frames rather than checked per frame.
        cachedUpdates += static_cast<int>(frame.eventCount(TouchEvents::updateCachedPositions));
        EXPECT_FALSE(api->frames.back().at(1));
        EXPECT_TRUE(api->frames.back().at(2));
    }
    EXPECT_EQ(cachedUpdates, 1); // only when the confident count changed
    // The palm is held in the engine's palm group between frames.
    EXPECT_EQ(stage->Engine().PalmGroup().NumberOfContacts(), 1u);

    // The finger lifts: the confident count changes once more.
    const TouchData& lifted = Run(60, {palm, ContactMM(2, 212, 50, 8, 8, eUp)});
    EXPECT_EQ(lifted.eventCount(TouchEvents::updateCachedPositions), 1u);

    // Everything up: the palm group goes with the frame.
    Finger palmUp = palm;
    palmUp.SetState(eUp);
    Run(70, {palmUp});
    EXPECT_EQ(stage->Engine().PalmGroup().NumberOfContacts(), 0u);
}

TEST_F(RejectionChain, APalmLandingBesideThePenInRangeIsRejected)
{
    Connect();
    // The pen is placed and in range before the frame, so the engine has a pen location to judge
    // by.
    penPoint->SetVal(SPoint(150, 100));
    penState->SetVal(true);
    // A right-handed writer: the palm lands right of and below the pen.
    const TouchData& frame = Run(0, {ContactMM(1, 160, 130), ContactMM(2, 40, 100)});
    // Contact 1 sits 10 mm right of and 30 mm below the pen and is rejected; contact 2, 110 mm to
    // its left, stays confident.
    EXPECT_FALSE(frame.GetFingerByID(1)->Confidence());
    EXPECT_TRUE(frame.GetFingerByID(2)->Confidence());
    EXPECT_EQ(stage->Engine().GetDominantHand(), EDHRight);
    EXPECT_EQ(stage->Engine().GetPenLocationMM().x, 150);

    // Unsubscribed while disconnected: the pen leaving is not seen.
    connected->SetVal(false);
    penState->SetVal(false);
    EXPECT_TRUE(stage->Engine().GetPenInProx());
}

TEST_F(RejectionChain, PostApiStageTurnsForcedStatesIntoStates)
{
    struct Case {
        uint32_t forced;
        bool use;
        uint32_t state;
    };
    // Forced up and down together come out up, forced down stays down, and forced hover becomes no
    // state. Without a forced state the contact stays hovering, with UseForcedState false.
    for (const Case& c : {Case{eUp | eDown, true, eUp}, Case{eDown, true, eDown}, Case{eHover, true, eNone},
                          Case{eUp, false, eHover}}) {
        SCOPED_TRACE(c.forced);
        // Built with no parent and called directly: this stage needs no tree here.
        CTouchRejectionPostAPIFilter post(nullptr);
        TouchData frame;
        Finger contact = ContactMM(1, 10, 10, 8, 8, eHover);
        if (c.use) {
            contact.SetForcedState(c.forced);
        }
        frame.addFinger(contact);
        EXPECT_TRUE(post.ProcessData(frame));
        EXPECT_TRUE(frame.finger(0).IsState(c.state));
        EXPECT_EQ(frame.finger(0).UseForcedState(), c.use);
    }
}

} // namespace
