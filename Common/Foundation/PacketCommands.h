#pragma once

#include <cstdint>

#include "Common/Foundation/EnumNameList.h"

// Command of an event packet. Peers send these numbers; 9 is unused and
// anything above MAX_COMMAND is invalid.
#define ORV_ECOMMAND_LIST(X) \
    X(ECommandDoNothing,   0) \
    X(ECommandGet,         1) \
    X(ECommandSet,         2) \
    X(ECommandCreate,      3) \
    X(ECommandDestroy,     4) \
    X(ECommandFlush,       5) \
    X(ECommandGetDefault,  6) \
    X(ECommandSubscribe,   7) \
    X(ECommandUnsubscribe, 8) \
    X(MAX_COMMAND,         10)

enum ECommand : int32_t {
    ORV_ECOMMAND_LIST(ORV_ENUMERATOR)
};
