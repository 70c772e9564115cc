/*
 * Gives the relative touch pads their cursor and gesture tuning values, and keeps the cursor
 * ballistics stage's speed curve in step with two of them. A model calls AddPadValues to make the
 * value nodes from the settings table below. Init then subscribes one handler to both the
 * acceleration-curve index and the cursor speed. On each change the handler builds a whole new
 * curve from the chosen table and the speed, and hands it to the ballistics stage. The destructor
 * undoes the subscriptions only if Init got as far as making them.
 */
#include "Common/Devices/TouchPadTD.h"

#include "Common/Devices/SettingValue.h"
#include "Common/Filters/CursorBallisticsFilter.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Settings/SettingsMap.h"

#include <array>
#include <limits>
#include <utility>
#include <vector>

namespace {


// AddPadValues looks these rows up by key, and each value node it adds takes its type, range and
// life from its row, so a row and the AddSetting call for it must name the same key.
constexpr SSetting kPadSettings[] = {
    // The models choose the curve and speed by the system, and their own
    // gesture tuning; the rows hold the relative pads' common start values.
    Setting(CTouchPadTD::kCursorAccelerationCurve, EParameterIDAccelerationCurve, ESettingType::eInt16, ESettingLife::eSaved)
        .InGestureMap()
        .Default(2)
        .ChosenByDevice(),
    // From -1 (slowest) to 1 (fastest).
    Setting(CTouchPadTD::kCursorSpeed, EParameterIDCursorSpeed, ESettingType::eDouble, ESettingLife::eSaved)
        .Ranged(-1.0, 1.0)
        .InGestureMap()
        .ChosenByDevice(),
    Setting("MinFingerDistanceForRotation", EParameterIDMinFingerDistanceForRotation, ESettingType::eDouble, ESettingLife::eRun)
        .Ranged(0.0, kSettingNoUpperLimit)
        .Default(5.0)
        .ChosenByDevice(),
    Setting("MinGestureDataPoints", EParameterIDMinGestureDataPoints, ESettingType::eUInt32, ESettingLife::eRun)
        .Default(2)
        .ChosenByDevice(),
    Setting("EdgeTestValue", EParameterIDEdgeTestValue, ESettingType::eUInt32, ESettingLife::eRun).Default(50),
    Setting("RotationHysteresisAngle", EParameterIDRotationHysteresisAngle, ESettingType::eDouble, ESettingLife::eRun)
        .Ranged(0.0, kSettingNoUpperLimit)
        .Default(5.0)
        .ChosenByDevice(),
    Setting("ZoomHysteresis", EParameterIDZoomHysteresis, ESettingType::eDouble, ESettingLife::eRun)
        .Ranged(0.0, kSettingNoUpperLimit)
        .Default(5.0)
        .ChosenByDevice(),
};

// One acceleration curve. MakeCursorCurve loads the speed factor bounds and then the point table
// into a CSpeedCurve.
struct SCurveTable {
    double factorMin;
    double factorMax;
    std::vector<SDoublePoint> points;
};

// Finger speed to cursor speed, gentlest first; every table starts
// (0, 0), (0.5, 0.5).
const std::array<SCurveTable, 5>& CursorCurveTables()
{
    // Built once on first use and shared by every pad. Index 0 is the identity line up to 1 and
    // has the wider factor range. Indices 1-4 share factors 0.5 to 3.0 and rise ever more steeply
    // at the same inputs: at input 2 their outputs are 4.25, 5, 5.875 and 6.75.
    static const std::array<SCurveTable, 5> tables{{
        {0.5, 8.0, {{0, 0}, {0.5, 0.5}, {0.75, 0.75}, {1, 1}}},
        {0.5, 3.0, {{0, 0}, {0.5, 0.5}, {1, 1.375}, {1.5, 2.625}, {2, 4.25}, {2.5, 6}, {3, 8}, {4, 13},
                    {5, 18.75}, {6, 25}, {8, 40}, {10.75, 59.75}, {13, 75.5}, {14.75, 87.25}, {16.25, 96.25},
                    {17.75, 105}}},
        {0.5, 3.0, {{0, 0}, {0.5, 0.5}, {1, 1.625}, {1.5, 3}, {2, 5}, {2.5, 7.25}, {3, 9.75}, {4, 16.25},
                    {5, 23.5}, {6, 31.75}, {8, 50}, {10.75, 74}, {13, 92.5}, {14.75, 105}, {16.25, 114.75},
                    {17.75, 122.75}}},
        {0.5, 3.0, {{0, 0}, {0.5, 0.5}, {1, 1.75}, {1.5, 3.375}, {2, 5.875}, {2.5, 8.625}, {3, 11.75},
                    {4, 19.75}, {5, 29.25}, {6, 39.75}, {8, 61.75}, {10.75, 89}, {13, 109.75}, {14.75, 123.25},
                    {16.25, 133.25}, {17.75, 140.25}}},
        {0.5, 3.0, {{0, 0}, {0.5, 0.5}, {1, 2}, {1.5, 3.875}, {2, 6.75}, {2.5, 10.25}, {3, 14.375}, {4, 24.75},
                    {5, 36.75}, {6, 50.75}, {8, 77.25}, {10.75, 110.5}, {13, 131}, {14.75, 143.25}, {16.25, 151},
                    {17.75, 156.25}}},
    }};
    return tables;
}

} // namespace

CTouchPadTD::CTouchPadTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
    : CTouchDevice(parent_I, std::move(name_I), id_I)
{
}

CTouchPadTD::~CTouchPadTD()
{
    // Init sets this flag only after both nodes are subscribed, so a pad whose Init returned
    // early, or never ran, has nothing to unsubscribe.
    if (mCurveSubscribed) {
        mAccelerationCurve->Unsubscribe(this, mAccelerationCurve->Name());
        mCursorSpeed->Unsubscribe(this, mCursorSpeed->Name());
    }
}

std::span<const SSetting> CTouchPadTD::OwnSettings()
{
    return kPadSettings;
}

void CTouchPadTD::AddPadValues(const SPadDefaults& defaults_I)
{
    const std::span<const SSetting> table = OwnSettings();
    // Only the two nodes the curve is built from are kept. The model's defaults are passed for
    // curve, speed and data points; the other values take their table defaults.
    mAccelerationCurve = ::AddSetting(*this, table, kCursorAccelerationCurve, defaults_I.accelerationCurve);
    mCursorSpeed = ::AddSetting(*this, table, kCursorSpeed, defaults_I.cursorSpeed);
    ::AddSetting<double>(*this, table, "MinFingerDistanceForRotation");
    ::AddSetting(*this, table, "MinGestureDataPoints", defaults_I.minGestureDataPoints);
    ::AddSetting<uint32_t>(*this, table, "EdgeTestValue");
    ::AddSetting<double>(*this, table, "RotationHysteresisAngle");
    ::AddSetting<double>(*this, table, "ZoomHysteresis");
}

void CTouchPadTD::Init()
{
    CTouchDevice::Init();
    // AddPadValues must have run before Init. A pad without the two nodes is flagged and gets no
    // handler.
    if (mAccelerationCurve == nullptr || mCursorSpeed == nullptr) {
        ORV_ASSERT_MSG("child");
        return;
    }
    // One handler for both values: whichever one changes, the curve is rebuilt from both current
    // values.
    auto handler = [this](COrvGeneric* node) { return HandleSpeedOrAccelerationChange(node); };
    mAccelerationCurve->Subscribe(handler, this, mAccelerationCurve->Name());
    mCursorSpeed->Subscribe(handler, this, mCursorSpeed->Name());
    mCurveSubscribed = true;
}

CSpeedCurve CTouchPadTD::MakeCursorCurve(int16_t curveIndex_I, double throttle_I)
{
    CSpeedCurve curve;
    // An index outside 0-4, such as -1 or 5, leaves a new curve's own factors and table in place.
    if (curveIndex_I >= 0 && static_cast<size_t>(curveIndex_I) < CursorCurveTables().size()) {
        const SCurveTable& table = CursorCurveTables()[static_cast<size_t>(curveIndex_I)];
        // The factors first: the table is the last word on the curve's shape.
        curve.SetSpeedFactorMin(table.factorMin);
        curve.SetSpeedFactorMax(table.factorMax);
        curve.SetPointTable(table.points);
    }
    // The cursor speed, -1 to 1 by its setting range, becomes the throttle whatever the index.
    curve.SetSpeedThrottle(throttle_I);
    return curve;
}

uint16_t CTouchPadTD::HandleSpeedOrAccelerationChange(COrvGeneric*)
{
    if (mAccelerationCurve == nullptr || mCursorSpeed == nullptr) {
        return 0;
    }
    // The node argument is ignored and both values are read fresh, so a change to either gives the
    // same curve.
    const CSpeedCurve curve = MakeCursorCurve(mAccelerationCurve->GetVal(), mCursorSpeed->GetVal());
    auto* ballistics = FindFilter<CCursorBallisticsFilter>(EFilterIDCursorBallistics);
    ORV_ASSERT_TEXT(ballistics, "ballisticsFilter");
    // A missing ballistics stage is reported, and the curve just built is discarded.
    if (ballistics != nullptr) {
        ballistics->SetSpeedCurve(curve);
    }
    return 0;
}

