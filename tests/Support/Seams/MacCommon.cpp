// Binaries that test Mac/Common (and the portable classes through their
// platform half) install it before main, as the programs do.

#include "Mac/Common/MacPlatform.h"

namespace {

[[maybe_unused]] const bool kInstalled = (InstallMacCommonPlatform(), true);

} // namespace
