#pragma once

#include <string>

namespace plat {

// Opens a URL with the desktop's opener ($ORVEL_URL_OPENER, else xdg-open
// found on $PATH), started by argument vector with the URL as its one
// argument, never through a shell, and recorded like any launch
// (LaunchHistory). Only a URL with a scheme ("https:", "mailto:", ...) and
// without control characters or spaces is handed over, so that the text can
// never read as an option of the opener. False when refused or the opener
// could not be started.
bool OpenURL(const std::string& url);

// The URL passes the check above.
bool IsOpenableURL(const std::string& url);

} // namespace plat
