#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One run of the command-line mode: the command of the arguments, then the
// notice "com.orvel.tidyhand.cmdFinished" with its status and command text.
// The status; a failure also says why on standard error.
int32_t RunCommandLineMode(const std::vector<std::string>& arguments);

// The arguments ask for the command-line mode rather than the window: at
// least two, and the first is not one the system passes to a window start.
bool WantsCommandLineMode(const std::vector<std::string>& arguments);
