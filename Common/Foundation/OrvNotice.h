#pragma once

#include "Platform/Diagnostics.h"

#include <string>

// Expected conditions (no pen-tablet driver, an optional file missing, a
// recording this machine cannot play) are said once, in plain words, to the
// system log; the assertion line (OrvAssert.h) stays for broken invariants.
namespace OrvNotice {

// Says `message` the first time this process is given it; later calls with
// the same words say nothing. Thread-safe.
void Once(const std::string& message, plat::LogLevel level = plat::LogLevel::Notice);

// Forgets what was said, so that a test sees a notice again.
void ForgetSaid();

} // namespace OrvNotice
