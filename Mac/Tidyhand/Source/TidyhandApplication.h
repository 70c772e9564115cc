#pragma once

#include <string>
#include <vector>

// The window mode: the application's main loop with its main window, until
// the last window closes. The process's exit status.
int RunWindowMode(const std::vector<std::string>& arguments);
