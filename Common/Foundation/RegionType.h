#pragma once

#include <cstdint>

#include "Common/Foundation/EnumNameList.h"

// Kind of a contact region reported by a sensor; 3 is unused.
#define ORV_EREGIONTYPE_LIST(X) \
    X(eRegionTypeTouchContact,    0) \
    X(eRegionTypeUndefined,       1) \
    X(eRegionTypePalmRegion,      2) \
    X(eRegionTypeHoveringContact, 4)

enum ERegionType : int32_t {
    ORV_EREGIONTYPE_LIST(ORV_ENUMERATOR)
};
