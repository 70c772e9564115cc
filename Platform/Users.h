#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace plat {

// The user at the console, as the session store reports it. Linux has no
// single console owner for a background program, so this is a stand-in: by
// default the user this process runs as; tests and the platform file script
// it. Uid 0 means nobody is logged in (the login window).
struct ConsoleUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

struct ConsoleUserAnswer {
    bool storeAvailable = false;   // the session store could be opened
    ConsoleUser user;              // uid 0: nobody at the console
};

// Asks the session store, opened under `clientName` (the asking program's
// identifier; kept for diagnostics only).
ConsoleUserAnswer QueryConsoleUser(const std::string& clientName);
// The console user's uid alone, without the password-database lookup of
// the name: for callers that ask at every posted event. None when the
// session store is unavailable; 0 when nobody is logged in.
std::optional<uid_t> ConsoleUserID();

// Scripting the stand-in. Thread-safe.
void SetConsoleUser(const ConsoleUser& user);
void SetNoConsoleUser();                      // login window: uid 0
void SetConsoleStoreAvailable(bool available);
void ResetConsoleUser();                      // back to this process's user

// This process's own user (name from the password database, "" if none).
ConsoleUser ProcessUser();

} // namespace plat
