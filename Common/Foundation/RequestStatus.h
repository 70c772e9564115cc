/*
 * Keeps the request status codes in one X-macro list; the enum below expands it through
 * ORV_ENUMERATOR, so each enumerator gets the number written beside it.
 */
#pragma once

#include <cstdint>

#include "Common/Foundation/EnumNameList.h"

// Answer of a device to a request.
#define ORV_EREQUESTSTATUS_LIST(X) \
    X(eRequestStatusNoErrors,              0) \
    X(eRequestStatusNotSupported,          1) \
    X(eRequestStatusWrongDataSize,         2) \
    X(eRequestStatusWrongUnitNumber,       3) \
    X(eRequestStatusWrongParameterNumber,  4) \
    X(eRequestStatusInvalidParameterValue, 5) \
    X(eRequestStatusMax,                   6)

enum ERequestStatus : int32_t {
    ORV_EREQUESTSTATUS_LIST(ORV_ENUMERATOR)
};
