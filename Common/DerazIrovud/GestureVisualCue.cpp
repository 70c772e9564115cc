/*
 * Creates the platform's gesture cue through its seam and turns the consumed share of a zoom or
 * rotation into a signed fraction, showing the cue only when that fraction is not zero.
 */
#include "Common/DerazIrovud/GestureVisualCue.h"

#include <algorithm>
#include <cmath>

std::shared_ptr<CGestureVisualCue> CGestureVisualCue::New()
{
    // With no factory installed the result is null, and callers then show nothing.
    const auto make = PlatformSeam::Get();
    return make != nullptr ? make() : nullptr;
}

double CGestureVisualCue::Fraction(double consumed, double amount)
{
    // Nothing consumed shows nothing; tested before dividing, since 0/0 would
    // pass min() as 1 and show the positive picture.
    if (consumed == 0.0 || std::isnan(consumed) || std::isnan(amount)) {
        return 0.0;
    }
    // Examples: consumed 3 of 6 gives 0.5; consumed 9 of 6 is capped at 1; consumed -3 of -6 gives
    // 0.5, then negated to -0.5 because the amount is negative.
    double fraction = std::min(1.0, consumed / amount);
    if (amount < 0.0) {
        fraction = -fraction;
    }
    return fraction;
}

void CGestureVisualCue::SetZoomFraction(double consumed, double amount)
{
    const double fraction = Fraction(consumed, amount);
    if (fraction != 0.0) {
        ShowWithZoom(fraction);
    }
}

void CGestureVisualCue::SetRotateFraction(double consumed, double amount)
{
    const double fraction = Fraction(consumed, amount);
    if (fraction != 0.0) {
        ShowWithRotate(fraction);
    }
}
