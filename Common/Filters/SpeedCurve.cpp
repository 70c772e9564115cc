/*
 * Scales the output of a Bezier lookup table by a factor taken from the speed throttle, and saves
 * and loads the three speed values together with the curve's own settings. EvaluateAtValue reads
 * the table first and then applies ApplySpeed, so a new throttle takes effect on the next
 * evaluation without the table being rebuilt.
 */
#include "Common/Filters/SpeedCurve.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvVariant.h"
#include "Common/Settings/SettingsMap.h"

CSpeedCurve::CSpeedCurve() : CBezierCurve(eBezierCurveCubic, 12) {}

CSpeedCurve::~CSpeedCurve() = default;

void CSpeedCurve::SetSpeedFactorMax(double value_I)
{
    ORV_ASSERT(value_I > 1.0);
    mSpeedFactorMax = value_I;
}

void CSpeedCurve::SetSpeedFactorMin(double value_I)
{
    ORV_ASSERT(value_I < 1.0);
    mSpeedFactorMin = value_I;
}

double CSpeedCurve::ApplySpeed(double value_I) const
{
    if (mSpeedThrottle >= 0.0) {
        // A positive throttle moves the factor from 1 toward the maximum. For example, throttle
        // 0.5 with maximum 1.75 gives 1 + 0.5 * 0.75 = 1.375, and throttle -0.5 with minimum 0.25
        // gives 0.625. Nothing clamps the throttle.
        return value_I * (1.0 + mSpeedThrottle * (mSpeedFactorMax - 1.0));
    }
    return value_I * (1.0 + (-mSpeedThrottle) * (mSpeedFactorMin - 1.0));
}

double CSpeedCurve::EvaluateAtValue(double value_I) const
{
    return ApplySpeed(CLookupTableCurve::EvaluateAtValue(value_I));
}

std::shared_ptr<CSettingsMap> CSpeedCurve::ToSettings() const
{
    auto map = CSettingsMap::New();
    map->SetKeyAndDouble("speedFactorMax", mSpeedFactorMax);
    map->SetKeyAndDouble("speedFactorMin", mSpeedFactorMin);
    map->SetKeyAndDouble("speedThrottle", mSpeedThrottle);
    map->MergeMapObject(CBezierCurve::ToSettings());
    return map;
}

std::shared_ptr<CSettingsObject> CSpeedCurve::SettingsForm() const
{
    return ToSettings();
}

void CSpeedCurve::FromSettings(std::shared_ptr<CSettingsObject> settings_I)
{
    const CSettingsMapPtr map = CSettingsMap::CastToMap(settings_I);
    // Anything other than a map leaves every value unchanged.
    if (!map) {
        return;
    }
    // The file's factors are taken as they are: the setters' checks are for
    // the program's own values.
    mSpeedFactorMax = OrvVariantTraits<double>::ReadEntry(*map, "speedFactorMax", mSpeedFactorMax);
    mSpeedFactorMin = OrvVariantTraits<double>::ReadEntry(*map, "speedFactorMin", mSpeedFactorMin);
    // Each read passes the value held now as its fallback. The throttle goes through the virtual
    // setter, so an override sees it.
    SetSpeedThrottle(OrvVariantTraits<double>::ReadEntry(*map, "speedThrottle", mSpeedThrottle));
    CBezierCurve::FromSettings(map);
}
