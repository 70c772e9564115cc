#pragma once

#include "Common/Foundation/PlatformSeam.h"

#include <memory>

// The picture shown at the pointer while a zoom or rotation is carried out.
// The command publisher owns one; the platform half shows it.
class CGestureVisualCue {
public:
    virtual ~CGestureVisualCue() = default;

    // The platform's cue, or null where none is installed (nothing is shown).
    static std::shared_ptr<CGestureVisualCue> New();
    using PlatformSeam = CPlatformSeam<CGestureVisualCue, std::shared_ptr<CGestureVisualCue> (*)()>;

    // Decide whether and what to show for the part of a gesture's amount
    // that a command consumed. Only the sign reaches the picture.
    void SetZoomFraction(double consumed, double amount);
    void SetRotateFraction(double consumed, double amount);

    virtual void ShowWithZoom(double fraction) = 0;
    virtual void ShowWithRotate(double fraction) = 0;
    virtual void Hide() = 0;

    // The signed fraction shown, or 0 when nothing is to be shown.
    static double Fraction(double consumed, double amount);
};
