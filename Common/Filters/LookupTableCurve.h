#pragma once

#include "Common/Foundation/Geometry.h"

#include <memory>
#include <vector>

class CSettingsObject;

// Maps one number to another through a table of points, linearly between
// them and along the first or last segment outside the table. The points
// are used in the order given; callers give them in ascending x.
class CLookupTableCurve {
public:
    // The identity: (0, 0), (1, 1).
    CLookupTableCurve();
    CLookupTableCurve(const CLookupTableCurve& other) = default;
    CLookupTableCurve& operator=(const CLookupTableCurve& other) = default;
    virtual ~CLookupTableCurve();

    // Fewer than two points cannot make a curve: the table becomes the
    // identity instead.
    virtual void SetPointTable(const std::vector<SDoublePoint>& table_I);
    virtual double EvaluateAtValue(double value_I) const;

    // The settings form: here an array of point texts, a map in the
    // subclasses. Through a base reference the subclass's form comes back.
    std::shared_ptr<CSettingsObject> ToSettings() const { return SettingsForm(); }
    // Reads an array of point texts; anything else changes nothing.
    virtual void FromSettings(std::shared_ptr<CSettingsObject> settings_I);

    const std::vector<SDoublePoint>& GetPointTable() const { return mCurveTable; }

protected:
    virtual std::shared_ptr<CSettingsObject> SettingsForm() const;

    std::vector<SDoublePoint> mCurveTable;
};
