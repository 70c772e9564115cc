#pragma once

#include <cstdint>

#include "Common/Foundation/EnumNameList.h"

// Per-application gestures and the ways of carrying them out. They belong to
// CAppGestureCommand, which brings them into its scope with `using enum`;
// they live here so that lower layers can name them without the class.

#define ORV_EAPPGESTURE_LIST(X) \
    X(eAppGestureRotateCW,   0) \
    X(eAppGestureRotateCCW,  1) \
    X(eAppGestureZoomIn,     2) \
    X(eAppGestureZoomOut,    3) \
    X(eAppGestureScrollUp,   4) \
    X(eAppGestureScrollDown, 5) \
    X(eAppGesturePanLeft,    6) \
    X(eAppGesturePanRight,   7) \
    X(eAppGestureSwipeLeft,  8) \
    X(eAppGestureSwipeRight, 9) \
    X(eAppGestureMax,        11)

enum EAppGesture : int32_t {
    ORV_EAPPGESTURE_LIST(ORV_ENUMERATOR)
};

#define ORV_EGESTUREMETHOD_LIST(X) \
    X(eGestureMethodDisable,           0) \
    X(eGestureMethodKeystroke,         1) \
    X(eGestureMethodWheelUp,           2) \
    X(eGestureMethodWheelDown,         3) \
    X(eGestureMethodWheelLeft,         4) \
    X(eGestureMethodWheelRight,        5) \
    X(eGestureMethodScrollBarUp,       6) \
    X(eGestureMethodScrollBarDown,     7) \
    X(eGestureMethodScrollBarLeft,     8) \
    X(eGestureMethodScrollBarRight,    9) \
    X(eGestureMethodNativeGesture,     10) \
    X(eGestureMethodMouseCommand,      11) \
    X(eGestureMethodMouseCommandUp,    12) \
    X(eGestureMethodMouseCommandDown,  13) \
    X(eGestureMethodMouseCommandLeft,  14) \
    X(eGestureMethodMouseCommandRight, 15)

enum EGestureMethod : int32_t {
    ORV_EGESTUREMETHOD_LIST(ORV_ENUMERATOR)
};
