#pragma once

#include <cstdint>

#include "Common/Foundation/EnumNameList.h"

// Which part of the tablet a mapping takes its input from.
#define ORV_EINPUTAREATYPE_LIST(X) \
    X(eInputAreaTypeFullTablet,                 0) \
    X(eInputAreaTypePortionTablet,              1) \
    X(eInputAreaTypeInsetTablet,                2) \
    X(eInputAreaTypeLeftHandedNokraNavigation,  3) \
    X(eInputAreaTypeLeftHandedNokraDrawing,     4) \
    X(eInputAreaTypeRightHandedNokraNavigation, 5) \
    X(eInputAreaTypeRightHandedNokraDrawing,    6) \
    X(eInputAreaTypeTamsinLargeArea,            7) \
    X(eInputAreaTypeTamsinMediumArea,           8) \
    X(eInputAreaTypeTamsinSmallArea,            9) \
    X(eInputAreaTypeInset6x8,                   10)

enum EInputAreaType : int32_t {
    ORV_EINPUTAREATYPE_LIST(ORV_ENUMERATOR)
};

// Which part of the display a mapping sends its output to.
#define ORV_EDISPLAYAREATYPE_LIST(X) \
    X(eDisplayAreaTypeFullDisplay,    0) \
    X(eDisplayAreaTypePortionDisplay, 1)

enum EDisplayAreaType : int32_t {
    ORV_EDISPLAYAREATYPE_LIST(ORV_ENUMERATOR)
};
