#pragma once

// Installs this platform's half of every portable class that Mac/Common
// implements (locks, clocks, timers, keystrokes, language, system state,
// device paths, the pen-driver link, process watching). Every program that
// links Mac/Common calls it first thing in main, before any other thread
// starts; calling it again changes nothing.
void InstallMacCommonPlatform();
