// The five-contact pad model: its fixed chain, its features per system, its
// two side buttons that no report carries, and its report length.

#include "Common/DerazIrovud/KelbinTD.h"

#include "Common/Commands/CommandTypes.h"
#include "Common/Filters/CursorBallisticsFilter.h"
#include "Common/Settings/SettingsMap.h"
#include "tests/Common/DerazIrovud/PadModelRig.h"
#include "tests/Common/Devices/TouchReportEncoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace tdtest;
using Feature = CQuarrinRecognizerPipeline::Feature;
using P = CQuarrinRecognizerPipeline;

namespace {

class KelbinTDTest : public padtest::PadModelTest {
protected:
    // Makes a CKelbinTD for the given product id through the shared pad-model rig, which also
    // keeps the diagnostics in mDiag.
    CKelbinTD* Make(uint16_t product_I) { return PadModelTest::Make<CKelbinTD>(product_I); }
};

} // namespace

TEST_F(KelbinTDTest, TheChainHasNoAPISidebuttonOrWebSocketStage)
{
    // Both products of the model get the same chain and values.
    for (uint16_t product : {0x318, 0x319}) {
        CKelbinTD* device = Make(product);
        EXPECT_EQ(Chain(device), (std::vector<std::string>{"OrientationFilter", "TouchRejectionFilter",
                                                           "ArbitrationFilter", "JitterFilter",
                                                           "FingerEventConverterFilter", "QuarrinRecognizerPipeline",
                                                           "RelativeModeFilter", "RelativeDoubleClickFilter",
                                                           "EventQueueFilter", "CCursorBallisticsFilter",
                                                           "CDeviceToScreenPixelsFilter", "PublisherFilter"}));
        EXPECT_EQ(Value<uint32_t>(device, "NumSidebuttons")->GetVal(), 2u);
        EXPECT_EQ(Value<uint32_t>(device, "MinGestureDataPoints")->GetVal(), 1u);
        // Curve 2 is the model's own value; SettingsReachTheCursorCurve changes it to 4 through
        // settings.
        EXPECT_EQ(Value<int16_t>(device, "CursorAccelerationCurve")->GetVal(), 2);
        EXPECT_TRUE(device->IsPenCapable());
        EXPECT_EQ(device->GetMaxNumOfFingers(), 5u);
    }
    // Neither product trips the product check, unlike the foreign id in
    // TheReportLengthFollowsTheProduct.
    EXPECT_FALSE(mDiag.HasAssertion("IS_KELBIN(sensorID_I)"));
}

TEST_F(KelbinTDTest, TheReportLengthFollowsTheProduct)
{
    // The two products differ only in report length: 32 bytes for 0x319 and 64 bytes for 0x318.
    EXPECT_EQ(Make(0x319)->MessageSize(), 32u);
    EXPECT_EQ(Make(0x318)->MessageSize(), 64u);
    // An id outside the model's products raises the assertion, yet a device is still made, with
    // report length 0 and no pen.
    CKelbinTD* foreign = Make(0x0DE);
    EXPECT_TRUE(mDiag.HasAssertion("IS_KELBIN(sensorID_I)"));
    EXPECT_EQ(foreign->MessageSize(), 0u);
    EXPECT_FALSE(foreign->IsPenCapable());

    // A frame comes out of the model's own decoder.
    CKelbinTD* device = Make(0x319);
    TouchData frame;
    // The report is encoded at the 32-byte length that product 0x319 expects.
    ASSERT_TRUE(device->ConvertToTouchData(TouchReports::Kelbin::Report(0x01, {{100, 200}}, 32), frame));
    ASSERT_EQ(frame.numFingers(), 1u);
    EXPECT_EQ(frame.finger(0).Position(), SPoint(100, 200));
}

TEST_F(KelbinTDTest, FeaturesFollowTheSystem)
{
    struct Case {
        EOSType os;
        std::vector<Feature> more;
    };
    // Features every system gets; each case adds its own list on top of these.
    const std::vector<Feature> always{P::Tap1f, P::Tap2f, P::Add, P::Zoom, P::Rotate, P::Pan2f, P::Swipe3fLeftRight,
                                      P::Swipe4fLeftRight};
    // Unlike the 16-contact pads, four fingers never swipe up or down here.
    const std::vector<Case> cases{
        {eOSX1012, {P::Swipe2f, P::Pan3f, P::EdgeSwipe2f, P::PinchSpread4f}},
        {eOSX107, {P::EdgeSwipe2f, P::PinchSpread4f, P::Swipe3fUp, P::Swipe3fDown}},
        {eOSX106, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.os);
        ScopedOSType os(c.os);
        // The pipeline is built under the system type in scope, so each case makes a new device.
        CQuarrinRecognizerPipeline* pipeline = Make(0x318)->Pipeline();
        ASSERT_NE(pipeline, nullptr);
        // Every feature number from 1 to 20 is checked, so a feature in neither list must come out
        // unsupported rather than being skipped.
        for (int f = 1; f <= 20; ++f) {
            const auto feature = static_cast<Feature>(f);
            const bool expected = std::find(always.begin(), always.end(), feature) != always.end() ||
                                  std::find(c.more.begin(), c.more.end(), feature) != c.more.end();
            EXPECT_EQ(pipeline->IsFeatureSupported(feature), expected) << "feature " << f;
        }
    }
}

TEST_F(KelbinTDTest, TwoSidebuttonsClickAndTheirStateIsAlwaysUp)
{
    CKelbinTD* device = Make(0x318);
    EXPECT_EQ(Sidebutton(device, 0).GetType(), ELeftClick);
    EXPECT_EQ(Sidebutton(device, 1).GetType(), ERightClick);
    EXPECT_EQ(device->FindChildT<COrvContainer>(EObjectIDSidebuttons)->GetChildCount(), 2);
    // Among all button command types, the votes accept only ENone, left click and right click.
    const CVotes votes = CKelbinTD::GetSidebuttonVotes();
    for (int t = 0; t < EButtonTypeMax; ++t) {
        const auto type = static_cast<ECommandType>(t);
        EXPECT_EQ(votes.GetVote(type), type == ENone || type == ELeftClick || type == ERightClick) << t;
    }

    TouchData frame;
    device->ConvertToTouchData(TouchReports::Kelbin::Report(0x01, {{100, 200}}), frame);
    // Reports carry no sidebutton state, so a decoded frame has none.
    EXPECT_EQ(frame.numSidebuttons(), 0u);
    // Both the raw and the processed button data answer a get with success and 0; every other
    // command is answered as not implemented.
    for (EEventIdentifier key : {EParameterIDRawTabletButtonData, EParameterIDProcessedTabletButtonData}) {
        CEventPacket get = Ask(device, key, ECommandGet);
        EXPECT_EQ(get.Status(), ORVSTATUS_SUCCESS);
        EXPECT_EQ(get.UnPackData_<uint32_t>(0xFF), 0u);
        for (ECommand command : {ECommandSet, ECommandGetDefault, ECommandCreate, ECommandDestroy}) {
            EXPECT_EQ(Ask(device, key, command).Status(), ORVSTATUS_METHOD_NOT_IMPLEMENTED) << command;
        }
    }
    // No step of this test, including the unsupported commands, raises an assertion.
    EXPECT_EQ(mDiag.Assertions(), std::vector<std::string>{});
}

TEST_F(KelbinTDTest, SettingsReachTheCursorCurve)
{
    CKelbinTD* device = Make(0x318);
    // Init comes before FromSettings. The device reads its values from the map stored under its
    // own name in the saved settings.
    device->Init();
    auto own = CSettingsMap::New();
    own->SetKeyAndInteger("CursorAccelerationCurve", 4);
    auto saved = CSettingsMap::New();
    saved->SetKeyAndObject(device->GetName(), own);
    device->FromSettings(saved);
    const auto* ballistics = device->FindFilter<CCursorBallisticsFilter>(EFilterIDCursorBallistics);
    ASSERT_NE(ballistics, nullptr);
    // The curve value 4 reaches the ballistics filter, whose speed table then ends at (17.75,
    // 156.25).
    EXPECT_EQ(ballistics->SpeedCurve().GetPointTable().back(), SDoublePoint(17.75, 156.25));

    // ToSettings(false) writes the device's map back under its name without raising the "cPtr"
    // assertion.
    std::shared_ptr<CSettingsMap> out = device->ToSettings(false);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->ObjectForKey<CSettingsMap>(device->GetName()));
    EXPECT_FALSE(mDiag.HasAssertion("cPtr"));
}
