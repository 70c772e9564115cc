// The 16-contact pad model: its chain per sensor group, the features it
// declares per system, its side buttons, its cursor curves and its settings.

#include "Common/DerazIrovud/QuarrinTD.h"

#include "Common/Commands/CommandTypes.h"
#include "Common/Devices/ClassFactory.h"
#include "Common/DerazIrovud/TouchModels.h"
#include "Common/Filters/CursorBallisticsFilter.h"
#include "Common/Filters/JitterFilter.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Settings/SettingsMap.h"
#include "tests/Common/DerazIrovud/PadModelRig.h"
#include "tests/Common/Devices/TouchReportEncoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace tdtest;
using Feature = CQuarrinRecognizerPipeline::Feature;

namespace {

class QuarrinTDTest : public padtest::PadModelTest {
protected:
    // Forwards to the shared pad fixture with the product ID, so each case builds a fresh device
    // of this type.
    CQuarrinTD* Make(uint16_t product_I) { return PadModelTest::Make<CQuarrinTD>(product_I); }
};

// kHead and kTail are the fixed ends of every expected chain; only the middle changes with the
// sensor group.
const std::vector<std::string> kHead{"OrientationFilter", "TouchRejectionFilter"};
const std::vector<std::string> kTail{"JitterFilter",
                                     "SidebuttonFilter",
                                     "FingerEventConverterFilter",
                                     "QuarrinRecognizerPipeline",
                                     "WebSocketServerDataMessageFilter",
                                     "RelativeModeFilter",
                                     "RelativeDoubleClickFilter",
                                     "EventQueueFilter",
                                     "CCursorBallisticsFilter",
                                     "CDeviceToScreenPixelsFilter",
                                     "PublisherFilter"};

// Takes `a` by value and appends `middle`, then `b`. For example, kHead plus the two-filter plain
// middle plus kTail gives 2 + 2 + 11 = 15 names in order.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& middle,
                              const std::vector<std::string>& b)
{
    a.insert(a.end(), middle.begin(), middle.end());
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST_F(QuarrinTDTest, TheChainFollowsTheSensorGroup)
{
    struct Case {
        uint16_t product;
        std::vector<std::string> middle;
        uint32_t sidebuttons;
        unsigned jitterDepth;
    };
    // Jitter depth does not follow the chain shape: 0x314 and 0x027 share a middle but get depths
    // 4 and 2, and 0x302 gets 4 with the plain middle.
    const std::vector<Case> cases{
        // The routed products and the rest of the plain group.
        {0x0DC, {"ArbitrationFilter", "MultiTouchAPIFilter"}, 4, 2},
        {0x0DE, {"ArbitrationFilter", "MultiTouchAPIFilter"}, 4, 2},
        {0x0DF, {"ArbitrationFilter", "MultiTouchAPIFilter"}, 4, 2},
        {0x300, {"ArbitrationFilter", "MultiTouchAPIFilter"}, 4, 2},
        // Rejection again after the API stage, arbitration after that.
        {0x314, {"MultiTouchAPIFilter", "TouchRejectionPostAPIFilter", "ArbitrationFilter"}, 0, 4},
        {0x027, {"MultiTouchAPIFilter", "TouchRejectionPostAPIFilter", "ArbitrationFilter"}, 0, 2},
        // Side buttons go to the pen driver: the count stays unset.
        {0x302, {"ArbitrationFilter", "MultiTouchAPIFilter"}, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        CQuarrinTD* device = Make(c.product);
        EXPECT_EQ(Chain(device), Join(kHead, c.middle, kTail));
        // The side-button count is 4 only for the plain products that keep their buttons; the
        // others read 0.
        EXPECT_EQ(Value<uint32_t>(device, "NumSidebuttons")->GetVal(), c.sidebuttons);
        auto* jitter = device->FindFilter<CJitterFilter>(EFilterIDJitter);
        // Every product is expected to have a jitter filter, so a missing one stops the case
        // before its depth is read.
        ASSERT_NE(jitter, nullptr);
        EXPECT_EQ(jitter->FilterDepth(), c.jitterDepth);
    }
    // Every product in the table lies inside a known sensor group, so the group assertion must not
    // fire for any of them.
    EXPECT_FALSE(mDiag.HasAssertion(
        "IS_QUARRIN(sensorID_I) || IS_VEXA(sensorID_I) || IS_BRINDLE(sensorID_I) || IS_SORREL(sensorID_I)"));
}

TEST_F(QuarrinTDTest, AForeignSensorIsReportedAndGetsThePlainChain)
{
    // 0x0D0 is outside every group: the assertion fires, but the device is still built, with the
    // plain middle.
    CQuarrinTD* device = Make(0x0D0);
    EXPECT_TRUE(mDiag.HasAssertion(
        "IS_QUARRIN(sensorID_I) || IS_VEXA(sensorID_I) || IS_BRINDLE(sensorID_I) || IS_SORREL(sensorID_I)"));
    EXPECT_EQ(Chain(device), Join(kHead, {"ArbitrationFilter", "MultiTouchAPIFilter"}, kTail));
}

TEST_F(QuarrinTDTest, TheFactoryMakesTheModelForTouchTypeThree)
{
    // Registers the touch models so that the class factory can build this device from a sensor ID.
    InstallTouchModels();
    for (uint16_t product : {0x0DC, 0x0DE, 0x0DF}) {
        std::unique_ptr<CTouchDevice> device = CClassFactory::GetTouchDevice(Sid(product), mTree.List(), "TD_x",
                                                                            EObjectIDTD);
        ASSERT_NE(dynamic_cast<CQuarrinTD*>(device.get()), nullptr) << product;
        EXPECT_EQ(device->GetSensorID(), Sid(product));
        // Each product reports 16 fingers and 0.01 s per packet.
        EXPECT_EQ(device->GetMaxNumOfFingers(), 16u);
        EXPECT_DOUBLE_EQ(device->GetDurationForCurrentPacket(), 0.01);
    }
    // Resets the model installed for kTouchType once the loop is done.
    CClassFactory::InstallModel(CQuarrinTD::kTouchType, nullptr);
}

TEST_F(QuarrinTDTest, FeaturesFollowTheSensorGroupAndTheSystem)
{
    using P = CQuarrinRecognizerPipeline;
    struct Case {
        uint16_t product;
        EOSType os;
        std::vector<Feature> on;
    };
    // These eight features are on for every case; each case lists only its extras, and `with`
    // appends the eight to them.
    const std::vector<Feature> always{P::Tap1f, P::Tap2f, P::Add, P::Zoom, P::Rotate, P::Pan2f, P::Swipe3fLeftRight,
                                      P::Swipe4fLeftRight};
    auto with = [&always](std::vector<Feature> more) {
        more.insert(more.end(), always.begin(), always.end());
        return more;
    };
    const std::vector<Case> cases{
        {0x0DE, eOSX1012, with({P::Swipe2f, P::Pan3f, P::EdgeSwipe2f, P::PinchSpread4f, P::Swipe4fUp, P::Swipe4fDown})},
        {0x0DC, eOSX108, with({P::Swipe2f, P::Pan3f, P::EdgeSwipe2f, P::PinchSpread4f, P::Swipe4fUp, P::Swipe4fDown})},
        // 10.7 alone swipes up and down with three fingers, and pans them not.
        {0x0DF, eOSX107, with({P::EdgeSwipe2f, P::PinchSpread4f, P::Swipe3fUp, P::Swipe3fDown, P::Swipe4fUp,
                               P::Swipe4fDown})},
        {0x0DE, eOSX106, with({P::Swipe4fUp, P::Swipe4fDown})},
        // Post-API sensors tap with three and five fingers.
        {0x314, eOSX106, with({P::Swipe2f, P::Pan3f, P::Tap3f, P::Swipe4fUp, P::Swipe4fDown, P::Tap5f,
                               P::Swipe5fDown})},
        // Pen-relayed sensors never swipe up or down.
        {0x302, eOSX107, with({P::Swipe2f, P::Pan3f, P::EdgeSwipe2f, P::PinchSpread4f, P::Tap3f})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.product << std::dec << " on " << c.os);
        // The OS type is set before Make, so the pipeline's features are chosen under that system.
        ScopedOSType os(c.os);
        CQuarrinRecognizerPipeline* pipeline = Make(c.product)->Pipeline();
        ASSERT_NE(pipeline, nullptr);
        // Checks feature values 1 to 20 in both directions: each listed feature must be supported
        // and each unlisted one must not. Value 0 is never checked.
        for (int f = 1; f <= 20; ++f) {
            const auto feature = static_cast<Feature>(f);
            const bool expected = std::find(c.on.begin(), c.on.end(), feature) != c.on.end();
            EXPECT_EQ(pipeline->IsFeatureSupported(feature), expected) << "feature " << f;
        }
    }
}

TEST_F(QuarrinTDTest, SidebuttonDefaultsAndPenCapability)
{
    CQuarrinTD* touchOnly = Make(0x0DC);
    CQuarrinTD* withPen = Make(0x0DE);
    EXPECT_FALSE(touchOnly->IsPenCapable());
    EXPECT_TRUE(withPen->IsPenCapable());
    // The pen-capable product puts TouchToggle first where the touch-only one puts Back. The other
    // three buttons match.
    const std::vector<ECommandType> expectedDC{EBack, EForward, ERightClick, ELeftClick};
    const std::vector<ECommandType> expectedDE{ETouchToggle, EForward, ERightClick, ELeftClick};
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(Sidebutton(touchOnly, i).GetType(), expectedDC[i]) << i;
        // GetType(true) on the touch-only product gives the same types as GetType().
        EXPECT_EQ(Sidebutton(touchOnly, i).GetType(true), expectedDC[i]) << i;
        EXPECT_EQ(Sidebutton(withPen, i).GetType(), expectedDE[i]) << i;
    }
    // Index 4 lies past the four side buttons, so no valid default command exists for it, and the
    // container holds exactly four children.
    EXPECT_FALSE(touchOnly->GetDefaultCommandForSidebutton(4).IsValid());
    EXPECT_EQ(touchOnly->FindChildT<COrvContainer>(EObjectIDSidebuttons)->GetChildCount(), 4);
}

TEST_F(QuarrinTDTest, SidebuttonVotesAllowOnlyTheListedTypes)
{
    struct Case {
        uint16_t product;
        bool touchToggle;
    };
    // Every product may vote for these sixteen types. ETouchToggle is allowed only where the case
    // sets touchToggle, that is for 0x0DC and 0x0DE.
    const std::vector<ECommandType> allowed{ENone,           ELeftClick,    EMiddleClick, ERightClick,   ELeftDoubleClick,
                                            EKeystrokes,     EModifiers,    EButton4Click, EButton5Click, ERunApplication,
                                            EToggleInking,   EDisplayToggle, EBack,        EForward,      EShowDesktop,
                                            ESwitchApp};
    for (const Case& c : {Case{0x0DC, true}, Case{0x0DE, true}, Case{0x0DD, false}, Case{0x302, false}}) {
        SCOPED_TRACE(c.product);
        const CVotes votes = Make(c.product)->GetSidebuttonVotes();
        // Walks every type below EButtonTypeMax, so a vote for any type outside the list fails the
        // test.
        for (int t = 0; t < EButtonTypeMax; ++t) {
            const auto type = static_cast<ECommandType>(t);
            const bool expected = std::find(allowed.begin(), allowed.end(), type) != allowed.end() ||
                                  (type == ETouchToggle && c.touchToggle);
            EXPECT_EQ(votes.GetVote(type), expected) << "type " << t;
        }
    }
}

TEST_F(QuarrinTDTest, SidebuttonDataAnswersTheMaskOfPressedButtons)
{
    CQuarrinTD* device = Make(0x0DC);
    TouchData frame;
    // Buttons 0 and 2 down: bits 3 and 1.
    ASSERT_TRUE(device->ConvertToTouchData(TouchReports::Quarrin::Report({TouchReports::Quarrin::Buttons(0x0A)}),
                                           frame));
    // The raw and the processed button keys both answer with the same mask, 0x0A.
    for (EEventIdentifier key : {EParameterIDRawTabletButtonData, EParameterIDProcessedTabletButtonData}) {
        CEventPacket get = Ask(device, key, ECommandGet);
        EXPECT_EQ(get.Status(), ORVSTATUS_SUCCESS);
        EXPECT_EQ(get.UnPackData_<uint32_t>(0), 0x0Au);
        // Only read: the rest is a peer's to ask and refused without a line.
        for (ECommand command : {ECommandSet, ECommandGetDefault, ECommandCreate, ECommandDestroy}) {
            // All four commands are refused with METHOD_NOT_IMPLEMENTED for both keys.
            EXPECT_EQ(Ask(device, key, command).Status(), ORVSTATUS_METHOD_NOT_IMPLEMENTED) << command;
        }
    }
    // The refusals above raise no assertion at all; the list must stay empty.
    EXPECT_EQ(mDiag.Assertions(), std::vector<std::string>{});
}

TEST_F(QuarrinTDTest, TheCursorCurveFollowsAccelerationAndSpeed)
{
    struct Case {
        int16_t index;
        double min;
        double max;
        size_t points;
        SDoublePoint last;
    };
    // Index 0 is the flat curve, with 4 points and a maximum of 8. Indexes 1 to 4 share 16 points
    // and the 0.5 to 3.0 range, and only their last y climbs: 105, 122.75, 140.25, 156.25.
    const std::vector<Case> cases{
        {0, 0.5, 8.0, 4, {1, 1}},
        {1, 0.5, 3.0, 16, {17.75, 105}},
        {2, 0.5, 3.0, 16, {17.75, 122.75}},
        {3, 0.5, 3.0, 16, {17.75, 140.25}},
        {4, 0.5, 3.0, 16, {17.75, 156.25}},
    };
    CQuarrinTD* device = Make(0x0DE);
    device->Init();
    auto* ballistics = device->FindFilter<CCursorBallisticsFilter>(EFilterIDCursorBallistics);
    ASSERT_NE(ballistics, nullptr);
    // Init built the default curve, 2.
    EXPECT_EQ(ballistics->SpeedCurve().GetPointTable().back(), SDoublePoint(17.75, 122.75));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        Value<int16_t>(device, "CursorAccelerationCurve")->SetVal(c.index);
        const CSpeedCurve& curve = ballistics->SpeedCurve();
        EXPECT_DOUBLE_EQ(curve.GetSpeedFactorMin(), c.min);
        EXPECT_DOUBLE_EQ(curve.GetSpeedFactorMax(), c.max);
        ASSERT_EQ(curve.GetPointTable().size(), c.points);
        // The second table point is (0.5, 0.5) for every index.
        EXPECT_EQ(curve.GetPointTable()[1], SDoublePoint(0.5, 0.5));
        EXPECT_EQ(curve.GetPointTable().back(), c.last);
    }
    // The speed rebuilds the same table with the new throttle.
    Value<int16_t>(device, "CursorAccelerationCurve")->SetVal(0);
    // Changing the speed keeps index 0's table: the throttle becomes 0.3 while the maximum stays 8
    // and the table keeps 4 points.
    Value<double>(device, "CursorSpeed")->SetVal(0.3);
    EXPECT_DOUBLE_EQ(ballistics->SpeedCurve().GetSpeedThrottle(), 0.3);
    EXPECT_DOUBLE_EQ(ballistics->SpeedCurve().GetSpeedFactorMax(), 8.0);
    EXPECT_EQ(ballistics->SpeedCurve().GetPointTable().size(), 4u);
    // An index without a table leaves a new curve's own.
    Value<int16_t>(device, "CursorAccelerationCurve")->SetVal(7);
    const CSpeedCurve fresh;
    EXPECT_EQ(ballistics->SpeedCurve().GetPointTable(), fresh.GetPointTable());
    EXPECT_DOUBLE_EQ(ballistics->SpeedCurve().GetSpeedFactorMax(), fresh.GetSpeedFactorMax());
    EXPECT_DOUBLE_EQ(ballistics->SpeedCurve().GetSpeedThrottle(), 0.3);
}

TEST_F(QuarrinTDTest, ValuesDefaultsSettingsAndGestureParameters)
{
    CQuarrinTD* device = Make(0x0DE);
    device->Init();
    // Defaults after Init: curve 2, speed 0.0, and the pad tuning values of 5.0, 2, 50, 5.0 and
    // 5.0.
    EXPECT_EQ(Value<int16_t>(device, "CursorAccelerationCurve")->GetVal(), 2);
    EXPECT_DOUBLE_EQ(Value<double>(device, "CursorSpeed")->GetVal(), 0.0);
    EXPECT_DOUBLE_EQ(Value<double>(device, "MinFingerDistanceForRotation")->GetVal(), 5.0);
    EXPECT_EQ(Value<uint32_t>(device, "MinGestureDataPoints")->GetVal(), 2u);
    EXPECT_EQ(Value<uint32_t>(device, "EdgeTestValue")->GetVal(), 50u);
    EXPECT_DOUBLE_EQ(Value<double>(device, "RotationHysteresisAngle")->GetVal(), 5.0);
    EXPECT_DOUBLE_EQ(Value<double>(device, "ZoomHysteresis")->GetVal(), 5.0);

    // The saved block sits under the device's name. Curve 0 then gives the 4-point table, and the
    // negative speed -0.5 is taken as the throttle.
    auto own = CSettingsMap::New();
    own->SetKeyAndInteger("CursorAccelerationCurve", 0);
    own->SetKeyAndDouble("CursorSpeed", -0.5);
    auto saved = CSettingsMap::New();
    saved->SetKeyAndObject(device->GetName(), own);
    device->FromSettings(saved);
    EXPECT_EQ(Value<int16_t>(device, "CursorAccelerationCurve")->GetVal(), 0);
    const auto* ballistics = device->FindFilter<CCursorBallisticsFilter>(EFilterIDCursorBallistics);
    EXPECT_DOUBLE_EQ(ballistics->SpeedCurve().GetSpeedThrottle(), -0.5);
    EXPECT_EQ(ballistics->SpeedCurve().GetPointTable().size(), 4u);

    // Both cursor settings are exposed as gesture parameters and can be written back through them.
    std::shared_ptr<CSettingsMap> params = device->GetGestureDataParams();
    EXPECT_TRUE(params->ObjectForKey("CursorSpeed"));
    EXPECT_TRUE(params->ObjectForKey("CursorAccelerationCurve"));
    auto change = CSettingsMap::New();
    change->SetKeyAndDouble("CursorSpeed", 0.25);
    change->SetKeyAndInteger("CursorAccelerationCurve", 3);
    device->SetGestureDataParams(change);
    EXPECT_DOUBLE_EQ(Value<double>(device, "CursorSpeed")->GetVal(), 0.25);
    EXPECT_EQ(Value<int16_t>(device, "CursorAccelerationCurve")->GetVal(), 3);
    // Setting curve 3 this way rebuilds the table, so the last point is the same as in the index-3
    // case, (17.75, 140.25).
    EXPECT_EQ(ballistics->SpeedCurve().GetPointTable().back(), SDoublePoint(17.75, 140.25));
}

TEST_F(QuarrinTDTest, TheFourFingerDownSwitchIsHiddenOnlyOnTheOldestWindows)
{
    CQuarrinTD* device = Make(0x0DE);
    // The switch is looked up by its ID on the same device under two OS types. The device is built
    // first, so the lookup itself depends on the OS type in force at the time of the call.
    const OBJECT_KEY key(CTouchDevice::kGesture4FSwipeDownEnabledID, nullptr, EAddrModeByID);
    EXPECT_NE(device->GetChild(key), nullptr);
    ScopedOSType os(static_cast<EOSType>(21));
    // Once the OS type is set to 21, the same lookup returns no child.
    EXPECT_EQ(device->GetChild(key), nullptr);
}
