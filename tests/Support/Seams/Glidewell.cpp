// Binaries that run the driver's layers install its platform before main,
// as the driver does.

#include "Mac/DerazIrovud/Source/GlidewellPlatform.h"

namespace {

[[maybe_unused]] const bool kInstalled = (InstallGlidewellPlatform(), true);

} // namespace
