#pragma once

// The demonstration recording of a Quarrin pad (product 0x0DE): everyday
// gestures from the pad script (tests/Common/Devices/PadScript.h), 100
// reports a second while anything touches.

#include "Platform/Recording.h"
#include "tests/Common/Devices/PadScript.h"

#include <vector>

namespace QuarrinDemo {

using PadScript::Families;
using PadScript::Family;
using PadScript::Finger;
using PadScript::Script;

// The gestures in order: tap, double tap, tap-and-drag, two-finger scroll
// ending in a throw, two-finger zoom, three-finger swipe, and a palm
// resting while a finger moves.
inline plat::Recording Make()
{
    Script s;
    s.Gesture({{2000, 2000, 0, 0, 0, 6}});
    s.Gesture({{2600, 1800, 0, 0, 0, 5}});
    s.Gesture({{2600, 1800, 0, 0, 0, 5}}, 120.0);
    s.Gesture({{1200, 2400, 0, 0, 0, 5}});
    s.Gesture({{1200, 2400, 1400, 300, 0, 80}}, 120.0);
    s.Gesture({{1600, 1000, 0, 1400, 0, 50, 1, 0.5}, {2300, 1000, 0, 1400, 2, 51, 1, 0.5}});
    s.Gesture({{1800, 2000, -700, -500, 0, 60}, {2300, 2300, 700, 500, 1, 60}});
    s.Gesture({{2800, 1400, -1500, 0, 0, 30}, {3100, 1900, -1500, 0, 1, 31}, {3300, 2500, -1500, 0, 2, 31}});
    s.Gesture({{3500, 3300, 40, 20, 0, 110, 12}, {1500, 1500, 900, 600, 10, 90}});
    return s.Take();
}

// A family's gesture played `repeats` times on the Quarrin pad.
inline plat::Recording Make(const Family& family, int repeats)
{
    return PadScript::Make(family, repeats, PadScript::kQuarrin);
}

} // namespace QuarrinDemo
