#pragma once

#include "Platform/Diagnostics.h"

// Broken expectations print one line and execution goes on.
//   ORV_ASSERT(ptr != nullptr)      prints  glidewell: Assert:(ptr != nullptr) in File.cpp at 12
//   ORV_ASSERT_MSG("bad record")    prints  glidewell: Assert:("bad record") in File.cpp at 14
// Only for what the program itself got wrong: bytes from a peer, a sensor
// or a recording are refused with a status, and damage in them is said once
// per kind in plain words (OrvNotice.h).
#define ORV_ASSERT(expr)                                                \
    do {                                                                \
        if (!(expr)) {                                                  \
            ::plat::ReportAssertion(#expr, PLAT_SOURCE_FILE, __LINE__); \
        }                                                               \
    } while (0)

#define ORV_ASSERT_MSG(quotedMessage) \
    ::plat::ReportAssertion(#quotedMessage, PLAT_SOURCE_FILE, __LINE__)

// Reports the expression text as given (for lines whose wording is fixed
// but whose condition the code computes separately).
#define ORV_ASSERT_TEXT(cond, text)                                     \
    do {                                                                \
        if (!(cond)) {                                                  \
            ::plat::ReportAssertion(text, PLAT_SOURCE_FILE, __LINE__);  \
        }                                                               \
    } while (0)
