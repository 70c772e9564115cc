#pragma once

#include "Platform/Diagnostics.h"

namespace orvelfuzz {

// Refused inputs report themselves through assertion lines and log
// messages; a fuzzing run needs none of that output. Safe to call on every
// input: the hook is installed once.
inline void SilenceDiagnostics()
{
    static const bool sQuiet = (plat::SetDiagHook([](const plat::DiagRecord&) {}), true);
    (void)sQuiet;
}

} // namespace orvelfuzz
