/*
 * Implements the out-of-line members of the touch-event records: a strict ordering of timer names,
 * summing and speed of timed movements, and taking whole steps or blocks out of an accumulator
 * while the remainder stays in it.
 */
#include "Common/Foundation/TouchEvents.h"

#include <cmath>
#include <functional>
#include <limits>

#include "Common/Foundation/MathUtilities.h"
#include "Common/Foundation/OrvAssert.h"

namespace TouchEvents {

bool TimerData::operator<(const TimerData& o) const
{
    if (owner != o.owner) {
        // std::less gives a total order even over unrelated pointers, which the built-in < does
        // not promise, so timers sort first by owner and then, within one owner, by id.
        return std::less<void*>()(owner, o.owner);
    }
    return id < o.id;
}

} // namespace TouchEvents

SSpaceTime& SSpaceTime::operator+=(const SSpaceTime& o)
{
    movement += o.movement;
    duration += o.duration;
    return *this;
}

double SSpaceTime::Speed() const
{
    if (MathUtilities::DoubleAlmostZero(duration, 16)) {
        return 0.0;
    }
    // E.g. a movement of (3, 4) over 0.5 s gives sqrt(25) / 0.5 = 10 per second.
    return std::sqrt(movement.sqmag()) / duration;
}

int SAccumulator::removeSteps(double step)
{
    if (MathUtilities::DoubleAlmostZero(step, 16)) {
        ORV_ASSERT_MSG("Zero modulo value");
        return 0;
    }
    if (std::fabs(value) >= step) {
        // Clamp before converting: a huge value over a tiny step would not
        // fit an int.
        constexpr double kMax = std::numeric_limits<int>::max();
        // E.g. value -7.5 with step 2 gives quotient -3 and remainder -1.5, because fmod keeps the
        // sign of the value; the call sets crossed and returns 3.
        const double quotient = std::trunc(value / step);
        const int n = static_cast<int>(std::fmax(-kMax, std::fmin(kMax, quotient)));
        value = std::fmod(value, step);
        if (n != 0) {
            crossed = true;
        }
        return n < 0 ? -n : n;
    }
    return 0;
}

int SAccumulator::removeStepsUsingThreshold(double step, double threshold)
{
    if (threshold != 0.0 && std::fabs(step) > std::fabs(threshold)) {
        return removeSteps(threshold);
    }
    return removeSteps(step);
}

double SAccumulator::removeBlocks(double block)
{
    // A zero block would make the remainder NaN and poison the sum for good.
    if (MathUtilities::DoubleAlmostZero(block, 16)) {
        ORV_ASSERT_MSG("Zero modulo value");
        return 0.0;
    }
    if (std::fabs(value) >= block) {
        const double before = value;
        value = std::fmod(value, block);
        // E.g. 7.5 in blocks of 2 leaves 1.5 and returns 6, while -7.5 leaves -1.5 and returns -6.
        return before - value;
    }
    return 0.0;
}
