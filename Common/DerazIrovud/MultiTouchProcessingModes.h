#pragma once

#include <cstdint>

#include "Common/Foundation/EnumNameList.h"

// Processing-mode flags of a multi-touch API client. The name is the one
// clients know from the API, leading underscore included.
#define ORV_MTPROCESSINGMODE_LIST(X) \
    X(OMTProcessingModeNone,           0x00000000) \
    X(OMTProcessingModeObserver,       0x00000001) \
    X(OMTProcessingModeGreedyObserver, 0x20000000) \
    X(OMTProcessingModeChildofBrowser, 0x40000000) \
    X(OMTProcessingModeReserved,       0x80000000)

enum _OrvelMTProcessingMode : uint32_t {
    ORV_MTPROCESSINGMODE_LIST(ORV_ENUMERATOR)
    // A flag of its own that the name table does not carry.
    OMTProcessingModePassThrough = 0x00000002,
};
