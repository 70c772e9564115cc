// Binaries that test Mac/Common (and the portable classes through their
// platform half) install it before main, and check it, as the programs do.
// Their devices build the driver's chains, with its multi-touch API stage.

#include "Common/DerazIrovud/MultiTouchAPIFilter.h"
#include "Mac/Common/MacPlatform.h"

namespace {

[[maybe_unused]] const bool kInstalled = (InstallMacCommonPlatform(), RegisterMultiTouchAPIStage(),
                                          PlatformSeams::Require("tests", MacCommonSeams()), true);

} // namespace
