#pragma once

#include "Common/Filters/LookupTableCurve.h"

#include <cstdint>
#include <memory>

class CSettingsMap;

// Stored in settings files as its number.
enum EBezierCurveType : int32_t {
    // start point, start control point, end point
    eBezierCurveQuadratic = 0,
    // start point, start control point, end control point, end point
    eBezierCurveCubic = 1,
    // cubic with the start control point standing for both control points
    eBezierCurveCubicOneControl = 2
};

// A lookup table filled by sampling a Bezier curve. The table is a sampled
// curve in (x, y), not a function sampled at even x steps. Setters never
// rebuild it: callers run MakeTable after changing points or samples.
class CBezierCurve : public CLookupTableCurve {
public:
    // Keeps the identity table until MakeTable runs.
    CBezierCurve(EBezierCurveType curveType_I, int curveSamples_I);
    CBezierCurve(const CBezierCurve& other) = default;
    CBezierCurve& operator=(const CBezierCurve& other) = default;
    ~CBezierCurve() override;

    // {"curveType", "startPoint", "startControlPoint", "endPoint",
    //  "endControlPoint", "numberSamples"}.
    std::shared_ptr<CSettingsMap> ToSettings() const;
    // Reads a map (numbers may come as text) and rebuilds the table;
    // anything else changes nothing.
    void FromSettings(std::shared_ptr<CSettingsObject> settings_I) override;

    // n samples give n + 1 points, from the start point to the end point.
    virtual void MakeTable();
    virtual SDoublePoint GetEndPoint() const { return mEndPoint; }
    virtual SDoublePoint GetEndControlPoint() const { return mEndControlPoint; }
    virtual SDoublePoint GetStartPoint() const { return mStartPoint; }
    virtual SDoublePoint GetStartControlPoint() const { return mStartControlPoint; }
    virtual int GetNumberOfCurveSamples() const { return mNumberOfCurveSamples; }
    virtual void SetEndPoint(SDoublePoint point_I) { mEndPoint = point_I; }
    virtual void SetEndControlPoint(SDoublePoint point_I) { mEndControlPoint = point_I; }
    virtual void SetStartPoint(SDoublePoint point_I) { mStartPoint = point_I; }
    virtual void SetStartControlPoint(SDoublePoint point_I) { mStartControlPoint = point_I; }
    virtual void SetNumberOfCurveSamples(int curveSamples_I);

    EBezierCurveType GetCurveType() const { return mCurveType; }
    SDoublePoint BezierCurvePointAtParameter(double t_I) const;

    // More samples than this only cost memory: the table is built with this
    // many instead.
    static constexpr int kMaxCurveSamples = 10000;

protected:
    std::shared_ptr<CSettingsObject> SettingsForm() const override;

private:
    EBezierCurveType mCurveType;
    SDoublePoint mStartPoint{0.0, 0.0};
    SDoublePoint mStartControlPoint{0.0, 0.0};
    SDoublePoint mEndPoint{1.0, 1.0};
    SDoublePoint mEndControlPoint{1.0, 1.0};
    int32_t mNumberOfCurveSamples;
};
