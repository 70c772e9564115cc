#pragma once

#include <cstdint>

#include "Common/Foundation/EnumNameList.h"

// Orientation of a tablet or touch sensor relative to its native landscape.
#define ORV_ETABLETORIENTATION_LIST(X) \
    X(eTabletOrientationPortrait,         0) \
    X(eTabletOrientationLandscape,        1) \
    X(eTabletOrientationPortraitFlipped,  2) \
    X(eTabletOrientationLandscapeFlipped, 3)

enum ETabletOrientation : int32_t {
    ORV_ETABLETORIENTATION_LIST(ORV_ENUMERATOR)
};
