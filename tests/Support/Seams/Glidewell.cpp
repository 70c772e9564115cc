// Binaries that run the driver's layers (and the fuzz replays and benchmarks)
// install its platform before main, and check it, as the driver does.

#include "Mac/DerazIrovud/Source/GlidewellPlatform.h"

namespace {

[[maybe_unused]] const bool kInstalled = (InstallGlidewellPlatform(),
                                          PlatformSeams::Require("glidewell", GlidewellSeams()), true);

} // namespace
