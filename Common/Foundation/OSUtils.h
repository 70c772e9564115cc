#pragma once

#include "Common/Foundation/FileVersion.h"
#include "Common/Foundation/OSTypes.h"

#include <cstdint>

namespace plat {
class Bundle;
}

// The OS version and the few user settings the driver reads.
namespace OSUtils {

// The OS version code of the running system (1000 to 1080).
EOSType GetSystemVersion();
// The code for an application-framework version number.
EOSType SystemVersionForAppKitVersion(double appKitVersion);

FileVersion GetMainBundleVersion();
// "CFBundleVersion" of the bundle, in web style when the bundle's
// information also has "OrvelVersion"; the empty version for a null bundle
// or a missing or non-text value.
FileVersion GetVersionFromBundle(const plat::Bundle* bundle);
// A classic 32-bit version-resource number: major in the top byte (its
// plain value), minor and variation in the next two nibbles, the stage
// byte (0x20 development, 0x40 alpha, 0x60 beta, 0x80 final) and the build.
FileVersion GetVersionFromVersNumber(uint32_t number);

// Seconds.
double GetDoubleClickTime();
// Natural scrolling: false before framework version 1138; else the user
// default "com.apple.swipescrolldirection", true when absent or unreadable.
bool GetScrollDirectionMatchesContentMovement();

// The clock in microseconds; 0 when its timebase has a zero denominator.
uint64_t CurrentTimeInMicroseconds();
uint64_t TicksToMicroseconds(uint64_t ticks, uint32_t numer, uint32_t denom);

} // namespace OSUtils
