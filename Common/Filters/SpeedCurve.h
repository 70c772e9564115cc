#pragma once

#include "Common/Filters/BezierCurve.h"

#include <memory>

class CSettingsMap;

// A Bezier response curve whose output the user's speed setting scales:
// throttle 1 multiplies by the maximum factor, -1 by the minimum, 0 by one.
class CSpeedCurve : public CBezierCurve {
public:
    // Cubic, 12 samples, the identity table until a table is set or made.
    CSpeedCurve();
    CSpeedCurve(const CSpeedCurve& other) = default;
    CSpeedCurve& operator=(const CSpeedCurve& other) = default;
    ~CSpeedCurve() override;

    double EvaluateAtValue(double value_I) const override;

    // The three speed doubles merged with the Bezier map.
    std::shared_ptr<CSettingsMap> ToSettings() const;
    // Reads a map (numbers may come as text) and rebuilds the table from
    // the Bezier points, replacing any table set by SetPointTable.
    void FromSettings(std::shared_ptr<CSettingsObject> settings_I) override;

    virtual double GetSpeedFactorMax() const { return mSpeedFactorMax; }
    virtual double GetSpeedFactorMin() const { return mSpeedFactorMin; }
    virtual double GetSpeedThrottle() const { return mSpeedThrottle; }
    virtual void SetSpeedFactorMax(double value_I);
    virtual void SetSpeedFactorMin(double value_I);
    virtual void SetSpeedThrottle(double value_I) { mSpeedThrottle = value_I; }

    double ApplySpeed(double value_I) const;

protected:
    std::shared_ptr<CSettingsObject> SettingsForm() const override;

private:
    double mSpeedThrottle = 0.0;
    double mSpeedFactorMax = 1.75;
    double mSpeedFactorMin = 0.25;
};
