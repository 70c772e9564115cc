#pragma once

#include "Common/Filters/DataFilter.h"
#include "Common/Filters/SpeedCurve.h"

// Pointer acceleration: every pointer move of a frame is rescaled so that
// the pointer's speed is the finger's speed mapped through a speed curve,
// both in inches per second. Works on millimetre moves.
class CCursorBallisticsFilter : public CDataFilter {
public:
    static constexpr double kMillimetresPerInch = 25.4;

    explicit CCursorBallisticsFilter(COrvObservable* parent_I);
    ~CCursorBallisticsFilter() override;

    // Only the defaults set the curve ("CursorBallisticsCurve"); it is
    // neither saved nor addressable.
    void DefaultFromSettings(std::shared_ptr<CSettingsMap> map_I) override;
    bool ProcessData(TouchData& frame_IO) override;

    // The models replace the curve when the user's speed or acceleration
    // changes.
    void SetSpeedCurve(const CSpeedCurve& curve_I) { mSpeedCurve = curve_I; }
    const CSpeedCurve& SpeedCurve() const { return mSpeedCurve; }

    // The move rescaled to the curve's speed, in the finger's direction; a
    // move of nothing or in no time stays as it is.
    SSpaceTime ApplyBallisticsToSpaceTime(const SSpaceTime& move_I) const;

    // The built-in curve: cubic, 12 samples, (0, 0) over (16.5, 4) and
    // (6, 133) to (40, 150), table made.
    static CSpeedCurve DefaultCurve();

private:
    CSpeedCurve mSpeedCurve;
};
