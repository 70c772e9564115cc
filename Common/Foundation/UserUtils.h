#pragma once

#include <string>
#include <sys/types.h>

// The user at the console.
namespace UserUtils {

// Asks the session store. False with the outputs untouched when nobody is
// logged in (uid 0: the login window) or the store cannot be opened; every
// output may be null.
bool GetConsoleUser(std::string* name, uid_t* uid, gid_t* gid);

// The cached answer. Refreshed when a name is asked for or while nobody
// was logged in; a caller that asks for no name while someone is logged in
// gets the cached ids without asking the store. Main thread only.
bool UserIsLoggedIn(std::string* name, uid_t* uid, gid_t* gid);

} // namespace UserUtils
