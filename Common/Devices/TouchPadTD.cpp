#include "Common/Devices/TouchPadTD.h"

#include "Common/Devices/RangedValue.h"
#include "Common/Filters/CursorBallisticsFilter.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Settings/SettingsMap.h"

#include <array>
#include <utility>
#include <vector>

namespace {

struct SCurveTable {
    double factorMin;
    double factorMax;
    std::vector<SDoublePoint> points;
};

// Finger speed to cursor speed, gentlest first; every table starts
// (0, 0), (0.5, 0.5).
const std::array<SCurveTable, 5>& CursorCurveTables()
{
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
    if (mCurveSubscribed) {
        mAccelerationCurve->Unsubscribe(this, mAccelerationCurve->Name());
        mCursorSpeed->Unsubscribe(this, mCursorSpeed->Name());
    }
}

template <class T>
CTouchDevice::CValue<T>* CTouchPadTD::AddPadValue(const char* name_I, EEventIdentifier id_I, T initial_I)
{
    auto node = std::make_unique<CValue<T>>(std::move(initial_I), this, name_I, id_I);
    if (!AddChild(node.get())) {
        return nullptr;
    }
    return node.release();
}

void CTouchPadTD::AddPadValues(const SPadDefaults& defaults_I)
{
    mAccelerationCurve = AddPadValue(kCursorAccelerationCurve, EParameterIDAccelerationCurve,
                                     defaults_I.accelerationCurve);
    mCursorSpeed = AddRangedDouble(*this, kCursorSpeed, EParameterIDCursorSpeed, defaults_I.cursorSpeed,
                                   kSpeedSettingMin, kSpeedSettingMax);
    AddRangedDouble(*this, "MinFingerDistanceForRotation", EParameterIDMinFingerDistanceForRotation, 5.0, 0.0,
                    kNoUpperLimit);
    AddPadValue("MinGestureDataPoints", EParameterIDMinGestureDataPoints, defaults_I.minGestureDataPoints);
    AddPadValue("EdgeTestValue", EParameterIDEdgeTestValue, uint32_t{50});
    AddRangedDouble(*this, "RotationHysteresisAngle", EParameterIDRotationHysteresisAngle, 5.0, 0.0, kNoUpperLimit);
    AddRangedDouble(*this, "ZoomHysteresis", EParameterIDZoomHysteresis, 5.0, 0.0, kNoUpperLimit);
}

void CTouchPadTD::Init()
{
    CTouchDevice::Init();
    if (mAccelerationCurve == nullptr || mCursorSpeed == nullptr) {
        ORV_ASSERT_MSG("child");
        return;
    }
    auto handler = [this](COrvGeneric* node) { return HandleSpeedOrAccelerationChange(node); };
    mAccelerationCurve->Subscribe(handler, this, mAccelerationCurve->Name());
    mCursorSpeed->Subscribe(handler, this, mCursorSpeed->Name());
    mCurveSubscribed = true;
}

CSpeedCurve CTouchPadTD::MakeCursorCurve(int16_t curveIndex_I, double throttle_I)
{
    CSpeedCurve curve;
    if (curveIndex_I >= 0 && static_cast<size_t>(curveIndex_I) < CursorCurveTables().size()) {
        const SCurveTable& table = CursorCurveTables()[static_cast<size_t>(curveIndex_I)];
        // The factors first: the table is the last word on the curve's shape.
        curve.SetSpeedFactorMin(table.factorMin);
        curve.SetSpeedFactorMax(table.factorMax);
        curve.SetPointTable(table.points);
    }
    curve.SetSpeedThrottle(throttle_I);
    return curve;
}

uint16_t CTouchPadTD::HandleSpeedOrAccelerationChange(COrvGeneric*)
{
    if (mAccelerationCurve == nullptr || mCursorSpeed == nullptr) {
        return 0;
    }
    const CSpeedCurve curve = MakeCursorCurve(mAccelerationCurve->GetVal(), mCursorSpeed->GetVal());
    auto* ballistics = FindFilter<CCursorBallisticsFilter>(EFilterIDCursorBallistics);
    ORV_ASSERT_TEXT(ballistics, "ballisticsFilter");
    if (ballistics != nullptr) {
        ballistics->SetSpeedCurve(curve);
    }
    return 0;
}

void CTouchPadTD::ApplyCurveValues(const std::shared_ptr<CSettingsMap>& map_I)
{
    if (mAccelerationCurve != nullptr) {
        mAccelerationCurve->FromSettings(map_I);
    }
    if (mCursorSpeed != nullptr) {
        mCursorSpeed->FromSettings(map_I);
    }
}

void CTouchPadTD::FromSettings(std::shared_ptr<CSettingsMap> map_I)
{
    if (!map_I) {
        return;
    }
    if (auto own = map_I->ObjectForKey<CSettingsMap>(GetName())) {
        ApplyCurveValues(own);
    }
    CTouchDevice::FromSettings(map_I);
}

std::shared_ptr<CSettingsMap> CTouchPadTD::GetGestureDataParams()
{
    std::shared_ptr<CSettingsMap> params = CTouchDevice::GetGestureDataParams();
    for (const COrvObservable* child : {static_cast<const COrvObservable*>(mCursorSpeed),
                                        static_cast<const COrvObservable*>(mAccelerationCurve)}) {
        ORV_ASSERT_TEXT(child, "child");
        if (child != nullptr) {
            params->MergeMapObject(child->ToSettings(true));
        }
    }
    return params;
}

void CTouchPadTD::SetGestureDataParams(std::shared_ptr<CSettingsMap> map_I)
{
    if (mCursorSpeed != nullptr) {
        mCursorSpeed->FromSettings(map_I);
    }
    if (mAccelerationCurve != nullptr) {
        mAccelerationCurve->FromSettings(map_I);
    }
    CTouchDevice::SetGestureDataParams(map_I);
}
