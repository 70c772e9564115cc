#pragma once

#include <cstdint>

#include "Common/Foundation/EnumNameList.h"

// State bits of a finger; a frame's finger holds a combination of them.
#define ORV_ETOUCHSTATE_LIST(X) \
    X(eNone,        0) \
    X(eDown,        1) \
    X(eUp,          2) \
    X(eHover,       4) \
    X(eFullClick,   8) \
    X(eRight,       16) \
    X(eDoubleClick, 32) \
    X(eDownClick,   64) \
    X(eUpClick,     128)

enum ETouchState : uint32_t {
    ORV_ETOUCHSTATE_LIST(ORV_ENUMERATOR)
};
