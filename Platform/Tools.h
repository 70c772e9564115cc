#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace plat {

// Runs the executable at `path` with exactly these arguments, by argument
// vector and never through a shell (a script runs through its own "#!"
// line), and with `wait` until it has exited. The child's id, or none when
// it could not be started (missing, not executable). It is recorded in the
// launch history like any launch.
std::optional<pid_t> RunTool(const std::string& path, const std::vector<std::string>& arguments, bool wait);

} // namespace plat
