#pragma once

// Registers every touch-device model with the class factory, by touch type.
void InstallTouchModels();
