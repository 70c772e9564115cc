#pragma once

#include "Platform/Diagnostics.h"

// Broken expectations print one line and execution goes on.
//   ORV_ASSERT(ptr != nullptr)      prints  Assert:(ptr != nullptr) in ...
//   ORV_ASSERT_MSG("bad record")    prints  Assert:("bad record") in ...
#define ORV_ASSERT(expr)                                               \
    do {                                                               \
        if (!(expr)) {                                                 \
            ::plat::ReportAssertion(#expr, __FILE__, __LINE__);        \
        }                                                              \
    } while (0)

#define ORV_ASSERT_MSG(quotedMessage) \
    ::plat::ReportAssertion(#quotedMessage, __FILE__, __LINE__)

// Reports the expression text as given (for lines whose wording is fixed
// but whose condition the code computes separately).
#define ORV_ASSERT_TEXT(cond, text)                                    \
    do {                                                               \
        if (!(cond)) {                                                 \
            ::plat::ReportAssertion(text, __FILE__, __LINE__);         \
        }                                                              \
    } while (0)
