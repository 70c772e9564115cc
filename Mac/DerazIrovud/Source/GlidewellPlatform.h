#pragma once

// Installs the driver's platform half: Mac/Common's, and the device
// interfaces of Mac/DerazIrovud/Source. The driver calls it first thing in
// main (see Mac/Common/MacPlatform.h).
void InstallGlidewellPlatform();
