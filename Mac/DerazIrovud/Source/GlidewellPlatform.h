#pragma once

#include "Common/Foundation/PlatformSeam.h"

#include <vector>

// Installs the driver's platform half: Mac/Common's, and the device
// interfaces of Mac/DerazIrovud/Source; registers the touch models and the
// multi-touch API stage of Common/DerazIrovud with the devices. The driver
// calls it first thing in main (see Mac/Common/MacPlatform.h), then checks
// GlidewellSeams.
void InstallGlidewellPlatform();

// Every seam and layer callback the driver needs at start.
std::vector<SSeamNeed> GlidewellSeams();
