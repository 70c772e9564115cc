// The two Tessel pad models: their chains, what each product says about
// itself, side-button defaults and allowed types by sensor and system, the
// cursor-speed curve kept in step with its two values, the side-button mask,
// packet durations and the refresh after held and discarded reports.

#include "Common/DerazIrovud/TesselRecognizerPipeline.h"
#include "Common/DerazIrovud/TesselTD.h"
#include "Common/DerazIrovud/TouchModels.h"
#include "Common/Devices/ClassFactory.h"
#include "Common/Filters/CursorBallisticsFilter.h"
#include "Common/Filters/FingerEventConverterFilter.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/NotificationManager.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/SettingsMap.h"
#include "tests/Common/Devices/TouchDeviceFixture.h"
#include "tests/Common/Devices/TouchReportEncoders.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace tdtest;
using namespace TouchReports;

namespace {

// A model in the stand-in tree, made as the class factory makes it, then
// initialised as the manager does.
template <class Model>
class CPad {
public:
    // mOS is set before mTree and the device are built, because members initialise in declaration
    // order. Gesture values are added before the device is created. The device's ownership passes
    // to the tree's list, keeping only a raw pointer here, and Init runs once the device sits in
    // the tree.
    explicit CPad(uint16_t product_I, EOSType os_I = eOSX1012) : mOS(os_I)
    {
        mTree.AddGestureValues();
        auto made = CTouchDevice::Create<Model>(mTree.List(), Sid(product_I), "TD_0", EObjectIDTD);
        device = made.get();
        mTree.List()->AddChild(made.release());
        device->Init();
    }
    // The devices go before the manager's values they follow.
    ~CPad() { mTree.DeleteDevices(); }
    // Copying is disabled: each pad holds one tree and the raw pointer to the device that tree
    // owns.
    CPad(const CPad&) = delete;
    CPad& operator=(const CPad&) = delete;

    template <class T>
    CTouchDevice::CValue<T>* Value(const std::string& name_I) const
    {
        return device->template FindChildT<CTouchDevice::CValue<T>>(name_I);
    }
    const CSpeedCurve& Curve() const
    {
        // The ballistics filter is found by its filter id; the curve returned is the one currently
        // installed.
        return device->template FindFilter<CCursorBallisticsFilter>(EFilterIDCursorBallistics)->SpeedCurve();
    }
    std::vector<std::string> StageNames() const
    {
        std::vector<std::string> names;
        // Names come back in chain order, index 0 first, so the comparisons below check the order
        // of stages as well as their presence.
        for (int i = 0; i < device->GetFilterList()->GetChildCount(); ++i) {
            names.push_back(device->GetFilterList()->GetChildX(static_cast<unsigned>(i))->GetName());
        }
        return names;
    }
    CCommand Sidebutton(unsigned index_I) const
    {
        // No bounds check is made here, so callers assert the child count before indexing.
        auto* buttons = device->template FindChildT<COrvContainer>("Sidebuttons");
        return buttons->template GetChildT<CTouchDevice::CCommandNode>(index_I)->GetVal();
    }

    // Destruction runs in reverse order, so mTree goes before mOS and the system type stays set
    // while the tree is torn down.
    ScopedOSType mOS;
    CTreeStandIn mTree;
    Model* device = nullptr;
};

std::vector<uint8_t> PacketBytes(const CEventPacket& packet_I)
{
    // A packet with no buffer yields an empty vector; otherwise exactly DataSize bytes are copied.
    const auto* data = static_cast<const uint8_t*>(packet_I.Buffer());
    return data != nullptr ? std::vector<uint8_t>(data, data + packet_I.DataSize()) : std::vector<uint8_t>();
}

CEventPacket Ask(CTouchDevice* device_I, ECommand command_I, EEventIdentifier id_I)
{
    // One integer key set to 0 is sent with the command through ProcessEvent. The same packet
    // comes back carrying the device's status and any reply data.
    CEventPacket packet;
    packet.SetCommand(command_I).AddKeyInt(id_I, 0);
    device_I->ProcessEvent(packet);
    return packet;
}

Tessel::Slot At(int x, int y)
{
    return {true, 100, x, y};
}

} // namespace

TEST(TesselTD, ChainsPerFamily)
{
    // Both models end in the same eight stages and differ only in the four-stage head.
    const std::vector<std::string> tail = {"FingerEventConverterFilter", "TesselRecognizerPipeline",
                                           "RelativeModeFilter",         "RelativeDoubleClickFilter",
                                           "EventQueueFilter",           "CCursorBallisticsFilter",
                                           "CDeviceToScreenPixelsFilter", "PublisherFilter"};
    auto expected = [&tail](std::vector<std::string> head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // The two-contact model runs JitterFilter before OrientationFilter; the plus model swaps those
    // two.
    CPad<CTessel2FingerTD> two(0xD0);
    EXPECT_EQ(two.StageNames(),
              expected({"ArbitrationFilter", "JitterFilter", "OrientationFilter", "SidebuttonFilter"}));
    CPad<CTesselPlusTD> plus(0xD6);
    EXPECT_EQ(plus.StageNames(),
              expected({"ArbitrationFilter", "OrientationFilter", "JitterFilter", "SidebuttonFilter"}));

    // The two-contact pad leaves the pipeline's and converter's defaults.
    auto* pipeline = two.device->GetFilterList()->FindChildT<CTesselRecognizerPipeline>("TesselRecognizerPipeline");
    for (int f = CTesselRecognizerPipeline::Tap1f; f <= CTesselRecognizerPipeline::Swipe4fDown; ++f) {
        EXPECT_TRUE(pipeline->IsFeatureSupported(static_cast<CTesselRecognizerPipeline::Feature>(f))) << f;
    }
    // The two-contact pad drops one packet when the finger count changes.
    EXPECT_EQ(two.device->FindFilter<CFingerEventConverterFilter>(EFilterIDFingerEventConverter)
                  ->PacketsToDropOnFingerCountChange(),
              1u);
}

TEST(TesselTD, FourContactPadsSwipeWithThreeAndFourFingers)
{
    using F = CTesselRecognizerPipeline;
    struct Row {
        uint16_t product;
        bool plusPad;
    };
    // 0xE0 is not one of the four-contact pads: the model keeps the
    // two-finger swipe there.
    for (Row row : {Row{0xD6, true}, Row{0xDB, true}, Row{0xE0, false}}) {
        CPad<CTesselPlusTD> pad(row.product);
        auto* pipeline = pad.device->GetFilterList()->FindChildT<F>("TesselRecognizerPipeline");
        EXPECT_EQ(pipeline->IsFeatureSupported(F::Swipe2f), !row.plusPad) << row.product;
        for (F::Feature f : {F::Swipe3f, F::Swipe4fLeftRight, F::Swipe4fUp, F::Swipe4fDown}) {
            EXPECT_EQ(pipeline->IsFeatureSupported(f), row.plusPad) << row.product << " " << f;
        }
        EXPECT_TRUE(pipeline->IsFeatureSupported(F::Pan2f));
        EXPECT_EQ(pad.device->template FindFilter<CFingerEventConverterFilter>(EFilterIDFingerEventConverter)
                      ->PacketsToDropOnFingerCountChange(),
                  row.plusPad ? 4u : 1u);
    }
}

TEST(TesselTD, WhatEachProductSaysAndItsSidebuttonDefaults)
{
    struct Row {
        uint16_t product;
        bool pen;
        ECommandType first;
    };
    // The check is generic over the pad type; the finger count is passed in as 2 for the
    // two-contact model and 4 for the plus model. Button 0 defaults to ETouchToggle on pen-capable
    // products and EBack otherwise. Buttons 1 to 3 are fixed, and index 4, past the four buttons,
    // gives an invalid command.
    auto check = [](auto& pad, const Row& row, uint32_t fingers) {
        SCOPED_TRACE(row.product);
        EXPECT_EQ(pad.device->IsPenCapable(), row.pen);
        EXPECT_EQ(pad.device->GetMaxNumOfFingers(), fingers);
        EXPECT_EQ(pad.template Value<uint32_t>("NumSidebuttons")->GetVal(), 4u);
        // An ASSERT stops this check before Sidebutton indexes children that are not there.
        ASSERT_EQ(pad.device->template FindChildT<COrvContainer>("Sidebuttons")->GetChildCount(), 4);
        EXPECT_EQ(pad.Sidebutton(0).GetType(), row.first);
        EXPECT_EQ(pad.Sidebutton(0).GetType(true), row.first);
        EXPECT_EQ(pad.Sidebutton(1).GetType(), EForward);
        EXPECT_EQ(pad.Sidebutton(2).GetType(), ERightClick);
        EXPECT_EQ(pad.Sidebutton(3).GetType(), ELeftClick);
        EXPECT_FALSE(pad.device->GetDefaultCommandForSidebutton(4).IsValid());
    };
    for (Row row : {Row{0xD0, false, EBack}, Row{0xD1, true, ETouchToggle}, Row{0xD3, true, ETouchToggle}}) {
        CPad<CTessel2FingerTD> pad(row.product);
        check(pad, row, 2);
    }
    for (Row row : {Row{0xD6, true, ETouchToggle}, Row{0xD9, false, EBack}, Row{0xDB, true, ETouchToggle}}) {
        CPad<CTesselPlusTD> pad(row.product);
        check(pad, row, 4);
    }
}

TEST(TesselTD, SidebuttonVotesBySensorAndSystem)
{
    struct Row {
        int32_t os;
        uint16_t product;
        bool toggle, inking, tabletPC;
    };
    // ETouchToggle is allowed on every row except 0xE0. Inking is allowed only on the eOSX1012 and
    // eOSX104 rows. The tablet-PC commands are expected on eOSWinXPTE, eOSWinVista and 998, but
    // not on 1085, eOSWinXP or the others.
    const Row rows[] = {
        {eOSX1012, 0xD0, true, true, false}, {eOSX104, 0xD6, true, true, false},
        {eOSWinXP, 0xD1, true, false, false}, {eOSWinXPTE, 0xD1, true, false, true},
        {eOSWinVista, 0xD1, true, false, true}, {998, 0xD1, true, false, true},
        {eOSWinInfinity, 0xD1, true, false, false}, {eOSUnknown, 0xD1, true, false, false},
        {1085, 0xD1, true, false, false}, {eOSX1012, 0xE0, false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.os) + " " + std::to_string(row.product));
        CPad<CTessel2FingerTD> pad(row.product, static_cast<EOSType>(row.os));
        const CVotes votes = pad.device->GetSidebuttonVotes();
        for (ECommandType allowed : {ENone, ELeftClick, EMiddleClick, ERightClick, ELeftDoubleClick, EKeystrokes,
                                     EModifiers, EButton4Click, EButton5Click, ERunApplication, EDisplayToggle, EBack,
                                     EForward, EShowDesktop, ESwitchApp}) {
            EXPECT_TRUE(votes.GetVote(allowed)) << allowed;
        }
        // These command types, given only as numbers, are refused on every row.
        for (int refused : {5, 6, 7, 10, 22, 48, 49, 68}) {
            EXPECT_FALSE(votes.GetVote(static_cast<ECommandType>(refused))) << refused;
        }
        EXPECT_EQ(votes.GetVote(ETouchToggle), row.toggle);
        EXPECT_EQ(votes.GetVote(EToggleInking), row.inking);
        EXPECT_EQ(votes.GetVote(ETPCInputPanel), row.tabletPC);
        EXPECT_EQ(votes.GetVote(EJournal), row.tabletPC);
        // Button 0's default is EBack only for 0xD0. Every other product here, 0xE0 included,
        // defaults to ETouchToggle.
        EXPECT_EQ(pad.device->GetDefaultCommandForSidebutton(0).GetType(), row.product == 0xD0 ? EBack : ETouchToggle);
    }
}

TEST(TesselTD, ValuesAndTheirDefaultsBySystem)
{
    struct Row {
        int32_t os;
        int16_t curve;
    };
    // The acceleration-curve default is 1 on eOSWinXP and 998, and 2 on the other systems listed.
    for (Row row : {Row{eOSX1012, 2}, Row{eOSWinXP, 1}, Row{998, 1}, Row{eOSWinInfinity, 2}, Row{eOSUnknown, 2}}) {
        CPad<CTesselPlusTD> pad(0xD6, static_cast<EOSType>(row.os));
        EXPECT_EQ(pad.template Value<int16_t>("CursorAccelerationCurve")->GetDefault(), row.curve) << row.os;
        EXPECT_EQ(pad.template Value<int16_t>("CursorAccelerationCurve")->MyEventId(), EParameterIDAccelerationCurve);
    }
    CPad<CTessel2FingerTD> pad(0xD1);
    EXPECT_EQ(pad.Value<double>("CursorSpeed")->GetDefault(), 0.0);
    EXPECT_EQ(pad.Value<double>("MinFingerDistanceForRotation")->GetDefault(), 30.0);
    EXPECT_EQ(pad.Value<uint32_t>("MinGestureDataPoints")->GetDefault(), 1u);
    EXPECT_EQ(pad.Value<uint32_t>("EdgeTestValue")->GetDefault(), 50u);
    EXPECT_EQ(pad.Value<double>("RotationHysteresisAngle")->GetDefault(), 10.0);
    EXPECT_EQ(pad.Value<double>("ZoomHysteresis")->GetDefault(), 10.0);
    EXPECT_EQ(pad.Value<uint32_t>("EdgeTestValue")->MyEventId(), EParameterIDEdgeTestValue);
}

TEST(TesselTD, FourFingerSwipeDownSwitchIsHiddenOnTabletPCSystems)
{
    // The swipe-down switch is missing only on eOSWinXP and eOSWinXPTE; eOSWinVista keeps it. The
    // swipe-up switch exists on all four systems.
    for (int32_t os : {eOSWinXP, eOSWinXPTE, eOSWinVista, eOSX1012}) {
        CPad<CTesselPlusTD> pad(0xD6, static_cast<EOSType>(os));
        const bool hidden = os == eOSWinXP || os == eOSWinXPTE;
        // The child is looked up by id with by-index addressing, and a value that was never
        // created comes back null.
        EXPECT_EQ(pad.device->GetChild(OBJECT_KEY(CTouchDevice::kGesture4FSwipeDownEnabledID, nullptr, EAddrModeByIndex)) == nullptr, hidden)
            << os;
        EXPECT_NE(pad.device->GetChild(OBJECT_KEY(CTouchDevice::kGesture4FSwipeUpEnabledID, nullptr, EAddrModeByIndex)), nullptr);
    }
}

TEST(TesselTD, SpeedCurveTables)
{
    struct Row {
        int16_t index;
        size_t points;
        double factorMax;
        SDoublePoint second, last;
    };
    // Index 0 has a 4-point table with max factor 8. Indices 1 to 4 have 16 points, max 3, the
    // same second point and the same last x of 17.75. Only their y values rise: 105, 122.75,
    // 140.25, 156.25.
    const Row rows[] = {
        {0, 4, 8.0, {0.5, 0.125}, {1, 1}},
        {1, 16, 3.0, {0.5, 0.5}, {17.75, 105}},
        {2, 16, 3.0, {0.5, 0.5}, {17.75, 122.75}},
        {3, 16, 3.0, {0.5, 0.5}, {17.75, 140.25}},
        {4, 16, 3.0, {0.5, 0.5}, {17.75, 156.25}},
    };
    // The middle of each shared-x table, at x = 3 and x = 8.
    const double atThree[] = {8, 9.75, 11.75, 14.375};
    // atThree and atEight are read at row.index - 1, because index 0 has only four points and no
    // entries at 6 or 10.
    const double atEight[] = {40, 50, 61.75, 77.25};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        // The throttle 0.25 comes back unchanged, and every table gives a minimum factor of 0.5.
        const CSpeedCurve curve = CTesselTD::SpeedCurveFor(row.index, 0.25);
        const std::vector<SDoublePoint>& table = curve.GetPointTable();
        ASSERT_EQ(table.size(), row.points);
        EXPECT_EQ(table.front(), SDoublePoint(0, 0));
        EXPECT_EQ(table[1], row.second);
        EXPECT_EQ(table.back(), row.last);
        EXPECT_EQ(curve.GetSpeedFactorMin(), 0.5);
        EXPECT_EQ(curve.GetSpeedFactorMax(), row.factorMax);
        EXPECT_EQ(curve.GetSpeedThrottle(), 0.25);
        if (row.index > 0) {
            EXPECT_EQ(table[6], SDoublePoint(3, atThree[row.index - 1]));
            EXPECT_EQ(table[10], SDoublePoint(8, atEight[row.index - 1]));
        }
    }
    // An index without a table: the curve as constructed, with the throttle.
    const CSpeedCurve other = CTesselTD::SpeedCurveFor(7, -0.5);
    const CSpeedCurve constructed;
    EXPECT_EQ(other.GetPointTable(), constructed.GetPointTable());
    EXPECT_EQ(other.GetSpeedFactorMax(), constructed.GetSpeedFactorMax());
    EXPECT_EQ(other.GetSpeedFactorMin(), constructed.GetSpeedFactorMin());
    EXPECT_EQ(other.GetSpeedThrottle(), -0.5);
}

TEST(TesselTD, BallisticsCurveFollowsSpeedAndAcceleration)
{
    CPad<CTessel2FingerTD> pad(0xD1);
    // pad.Curve() is read on each call, so the lambda always sees the filter's current curve. That
    // curve is compared with a fresh SpeedCurveFor on points, max factor and throttle.
    auto sameAs = [&pad](int16_t index, double throttle) {
        const CSpeedCurve expected = CTesselTD::SpeedCurveFor(index, throttle);
        return pad.Curve().GetPointTable() == expected.GetPointTable() &&
               pad.Curve().GetSpeedFactorMax() == expected.GetSpeedFactorMax() &&
               pad.Curve().GetSpeedThrottle() == throttle;
    };
    // Set during Init, from the defaults.
    EXPECT_TRUE(sameAs(2, 0.0));
    // Changing CursorSpeed changes only the throttle; the table stays at index 2.
    pad.Value<double>("CursorSpeed")->SetVal(0.5);
    EXPECT_TRUE(sameAs(2, 0.5));
    pad.Value<int16_t>("CursorAccelerationCurve")->SetVal(0);
    EXPECT_TRUE(sameAs(0, 0.5));
    // Index 7, which has no table, is still pushed to the filter, giving the constructed curve.
    pad.Value<int16_t>("CursorAccelerationCurve")->SetVal(7);
    EXPECT_TRUE(sameAs(7, 0.5));

    // Saved preferences under the device's name, and the gesture parameters.
    auto inner = CSettingsMap::New();
    // Saved values sit under "TD_0", the name the pad was created with. An empty map afterwards
    // leaves curve 4 and speed -0.75 in place.
    inner->SetKeyAndInteger("CursorAccelerationCurve", 4);
    inner->SetKeyAndDouble("CursorSpeed", -0.75);
    auto saved = CSettingsMap::New();
    saved->SetKeyAndObject("TD_0", inner);
    pad.device->FromSettings(saved);
    EXPECT_TRUE(sameAs(4, -0.75));
    pad.device->FromSettings(CSettingsMap::New());
    EXPECT_TRUE(sameAs(4, -0.75));

    auto params = CSettingsMap::New();
    params->SetKeyAndInteger("CursorAccelerationCurve", 1);
    params->SetKeyAndDouble("CursorSpeed", 0.25);
    params->SetKeyAndBool("TapToClickEnabled", false);
    // Gesture parameters come as a flat map with no device-name level. Besides the curve and
    // speed, they also set switch values such as TapToClickEnabled.
    pad.device->SetGestureDataParams(params);
    EXPECT_TRUE(sameAs(1, 0.25));
    EXPECT_FALSE(pad.Value<bool>("TapToClickEnabled")->GetVal());

    const std::shared_ptr<CSettingsMap> back = pad.device->GetGestureDataParams();
    EXPECT_NE(back->ObjectForKey<CSettingsObject>("CursorSpeed"), nullptr);
    EXPECT_NE(back->ObjectForKey<CSettingsObject>("CursorAccelerationCurve"), nullptr);
    EXPECT_NE(back->ObjectForKey<CSettingsObject>("TapToClickEnabled"), nullptr);

    // ToSettings(false) nests the device's values under its name, as FromSettings expects.
    const std::shared_ptr<CSettingsMap> stored = pad.device->ToSettings(false);
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(stored->ObjectForKey<CSettingsMap>("TD_0"), nullptr);
}

TEST(TesselTD, SidebuttonMaskAnswersGetOnly)
{
    // Assertions raised while building the pads and converting the first reports are cleared, so
    // the check at the end covers only the mask requests.
    orveltest::DiagCapture diag;
    CPad<CTessel2FingerTD> two(0xD1);
    CPad<CTesselPlusTD> plus(0xD6);
    TouchData frame;
    // Two-contact button data 0x01 comes back as 8, and plus data 0x09 as 9. The mask is replied
    // low byte first in four bytes.
    ASSERT_TRUE(two.device->ConvertToTouchData(Tessel::Report({}, {}, 0x01), frame));
    ASSERT_TRUE(plus.device->ConvertToTouchData(TesselPlus::Report({}, {}, 0x09), frame));
    diag.Clear();
    // Button 0 is bit 3, button 3 bit 0; a 32-bit mask.
    for (EEventIdentifier key : {EParameterIDRawTabletButtonData, EParameterIDProcessedTabletButtonData}) {
        EXPECT_EQ(PacketBytes(Ask(two.device, ECommandGet, key)), (std::vector<uint8_t>{8, 0, 0, 0}));
        EXPECT_EQ(PacketBytes(Ask(plus.device, ECommandGet, key)), (std::vector<uint8_t>{9, 0, 0, 0}));
        // On the two-contact pad, every other command on these keys is refused with
        // METHOD_NOT_IMPLEMENTED and leaves no data in the packet.
        for (ECommand command : {ECommandSet, ECommandGetDefault, ECommandCreate, ECommandDestroy}) {
            CEventPacket refused = Ask(two.device, command, key);
            EXPECT_EQ(refused.Status(), ORVSTATUS_METHOD_NOT_IMPLEMENTED) << command;
            EXPECT_EQ(refused.DataSize(), 0u);
        }
    }
    EXPECT_EQ(diag.Assertions(), std::vector<std::string>{});
    // Other keys still reach the device.
    EXPECT_EQ(Ask(two.device, ECommandGet, EParameterIDConnectionStatus).Status(), ORVSTATUS_SUCCESS);
}

TEST(TesselTD, PacketDurationsFollowTheReports)
{
    CPad<CTessel2FingerTD> two(0xD1);
    CPad<CTesselPlusTD> plus(0xD6);
    // Before any report, the duration is 0.
    EXPECT_EQ(two.device->GetDurationForCurrentPacket(), 0.0);
    EXPECT_EQ(plus.device->GetDurationForCurrentPacket(), 0.0);
    TouchData frame;
    // The long-period flag gives 0.024 and a plain report gives 0.016, on both models.
    two.device->ConvertToTouchData(Tessel::Report(At(10, 10), {}, 0, Tessel::kLongPeriod), frame);
    plus.device->ConvertToTouchData(TesselPlus::Report(At(10, 10), {}, 0, TesselPlus::kLongPeriod), frame);
    EXPECT_EQ(two.device->GetDurationForCurrentPacket(), 0.024);
    EXPECT_EQ(plus.device->GetDurationForCurrentPacket(), 0.024);
    two.device->ConvertToTouchData(Tessel::Report(At(10, 10)), frame);
    plus.device->ConvertToTouchData(TesselPlus::Report(At(10, 10)), frame);
    EXPECT_EQ(two.device->GetDurationForCurrentPacket(), 0.016);
    EXPECT_EQ(plus.device->GetDurationForCurrentPacket(), 0.016);
    // A discarded report keeps the last duration.
    two.device->ConvertToTouchData(Tessel::Report(At(10, 10), {}, 0, Tessel::kLongPeriod | Tessel::kDiscard), frame);
    EXPECT_EQ(two.device->GetDurationForCurrentPacket(), 0.016);
}

// A hold then a discard: the refresh rides on the next frame that goes out.
TEST(TesselTD, HeldAndDiscardedReportsRefreshTheNextFrame)
{
    CPad<CTessel2FingerTD> pad(0xD1);
    TouchData frame;
    ASSERT_TRUE(pad.device->ConvertToTouchData(Tessel::Report(At(100, 100)), frame));
    for (int i = 0; i < 3; ++i) {
        frame.reset();
        // Held reports, and the discarded one after them, all return false and produce no frame.
        EXPECT_FALSE(pad.device->ConvertToTouchData(Tessel::Report(At(110, 100), {}, 0, Tessel::kHold), frame));
    }
    frame.reset();
    EXPECT_FALSE(pad.device->ConvertToTouchData(Tessel::Report(At(120, 100), {}, 0, Tessel::kDiscard), frame));
    frame.reset();
    // The next accepted report carries exactly one updateCachedPositions event and its own
    // position, 130, not a held one.
    ASSERT_TRUE(pad.device->ConvertToTouchData(Tessel::Report(At(130, 100)), frame));
    EXPECT_EQ(frame.eventCount(TouchEvents::updateCachedPositions), 1u);
    ASSERT_EQ(frame.numFingers(), 1u);
    EXPECT_EQ(frame.finger(0).Position(), SPoint(130, 100));
    frame.reset();
    // The refresh is one-shot: the frame after it carries none.
    ASSERT_TRUE(pad.device->ConvertToTouchData(Tessel::Report(At(140, 100)), frame));
    EXPECT_FALSE(frame.hasEvent(TouchEvents::updateCachedPositions));
}

TEST(TesselTD, StartSwitchesToTheCustomModeAndQuitBackToHID)
{
    CPad<CTessel2FingerTD> pad(0xD1);
    auto calls = std::make_shared<CStandInInterface::SCalls>();
    auto hid = std::make_unique<CStandInInterface>(calls);
    hid->product = 0xD1;
    pad.device->Connect(std::move(hid));
    const size_t quitSubscribers = CNotificationManager::GetInstance()->SubscriberCount(eNotifyDriverQuit);
    // Two Starts give two async reads and two identical feature writes, but only one added quit
    // subscription.
    pad.device->Start();
    pad.device->Start();
    EXPECT_EQ(calls->asyncReads, 2);
    EXPECT_EQ(calls->features, (std::vector<std::vector<uint8_t>>{{3, 4, 0, 0}, {3, 4, 0, 0}}));
    EXPECT_EQ(CNotificationManager::GetInstance()->SubscriberCount(eNotifyDriverQuit), quitSubscribers + 1);
    // The quit itself would end the bus for the whole test program.
    pad.device->HandleDriverQuit(nullptr);
    EXPECT_EQ(calls->features.back(), (std::vector<uint8_t>{3, 2, 0, 0}));
    // The bus forgets its subscribers after a quit: so it forgets this pad,
    // which no later object made at its place may find still subscribed.
    CNotificationManager::GetInstance()->Unsubscribe(eNotifyDriverQuit, pad.device);
    EXPECT_EQ(CNotificationManager::GetInstance()->SubscriberCount(eNotifyDriverQuit), quitSubscribers);
}

TEST(TesselTD, TheFactoryMakesEachPadForItsTouchType)
{
    ScopedOSType os(eOSX1012);
    CTreeStandIn tree;
    // The models are installed before the factory is asked. 0xD2 yields the two-contact model and
    // 0xDA the plus model, and the sensor id passed in is kept.
    InstallTouchModels();
    auto two = CClassFactory::GetTouchDevice(Sid(0xD2), tree.List(), "TD_0", EObjectIDTD);
    auto plus = CClassFactory::GetTouchDevice(Sid(0xDA), tree.List(), "TD_1", EObjectIDTD);
    EXPECT_NE(dynamic_cast<CTessel2FingerTD*>(two.get()), nullptr);
    EXPECT_NE(dynamic_cast<CTesselPlusTD*>(plus.get()), nullptr);
    EXPECT_EQ(plus->GetSensorID(), Sid(0xDA));
}
