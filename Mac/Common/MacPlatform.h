#pragma once

#include "Common/Foundation/PlatformSeam.h"

#include <vector>

// Installs this platform's half of every portable class that Mac/Common
// implements (locks, clocks, timers, keystrokes, language, system state,
// device paths, the pen-driver link, process watching, the publisher, the
// overlays, the multi-touch API server). Every program that links Mac/Common
// calls it first thing in main, before any other thread starts, then checks
// its needs (PlatformSeams::Require); calling it again changes nothing.
void InstallMacCommonPlatform();

// Every seam InstallMacCommonPlatform installs: what the utility and
// touchframes need, and part of what the driver needs (GlidewellSeams).
std::vector<SSeamNeed> MacCommonSeams();
