#pragma once

#include <cstdint>

#include "Common/Foundation/EnumNameList.h"

// The judging functions of touch rejection. EFUNC_MAXID is one past the last
// and, in queries, stands for the overall verdict.
#define ORV_EFUNCTORID_LIST(X) \
    X(EFUNC_SIZEONLY,       0) \
    X(EFUNC_PENREGION,      1) \
    X(EFUNC_PENGROUPREGION, 2) \
    X(EFUNC_NOFILTER,       3) \
    X(EFUNC_MAXID,          6)

enum EFunctorID : int32_t {
    ORV_EFUNCTORID_LIST(ORV_ENUMERATOR)
    // Judges that diagnostics do not print by name.
    EFUNC_REJECTGROUP = 4,
    EFUNC_PALMREGION = 5,
};

// Verdict of touch rejection on one contact.
#define ORV_ETIDSTATUS_LIST(X) \
    X(ETIDStatusUnknown, 0) \
    X(ETIDStatusReject,  1) \
    X(ETIDStatusAccept,  2) \
    X(ETIDStatusIgnored, 3)

enum ETIDStatus : int32_t {
    ORV_ETIDSTATUS_LIST(ORV_ENUMERATOR)
};
