#pragma once

#include <cstdint>

#include "Common/Foundation/EnumNameList.h"

// How an object key picks a child. Carried in serialized packets.
#define ORV_EADDRESSINGMODE_LIST(X) \
    X(EAddrModeByIndex,        0) \
    X(EAddrModeByID,           1) \
    X(EAddrModeByTAAID,        2) \
    X(EAddrModeByLocalIndex,   3) \
    X(EAddrModeByAttributes,   4) \
    X(EAddrModeAllSubordinate, 5) \
    X(EAddrModeByString,       6) \
    X(MAX_ADDRESSING_MODE,     7)

enum EAddressingMode : int32_t {
    ORV_EADDRESSINGMODE_LIST(ORV_ENUMERATOR)
};
