#include "Common/Foundation/UserUtils.h"

#include "Common/Foundation/OrvAssert.h"
#include "Platform/Bundle.h"
#include "Platform/Users.h"

namespace UserUtils {

namespace {

bool sLoggedIn = false;
std::string sUserName;
uid_t sUserID = 0;
gid_t sGroupID = 0;

} // namespace

bool GetConsoleUser(std::string* name, uid_t* uid, gid_t* gid)
{
    std::string client;
    if (const auto bundle = plat::Bundle::Main()) {
        client = bundle->Identifier().value_or(std::string());
    }
    const plat::ConsoleUserAnswer answer = plat::QueryConsoleUser(client);
    const bool store = answer.storeAvailable;
    ORV_ASSERT(store);
    if (!store || answer.user.uid == 0) {
        return false;
    }
    if (name) {
        *name = answer.user.name;
    }
    if (uid) {
        *uid = answer.user.uid;
    }
    if (gid) {
        *gid = answer.user.gid;
    }
    return true;
}

bool UserIsLoggedIn(std::string* name, uid_t* uid, gid_t* gid)
{
    if (name || !sLoggedIn) {
        std::string freshName;
        uid_t freshUid = 0;
        gid_t freshGid = 0;
        sLoggedIn = GetConsoleUser(&freshName, &freshUid, &freshGid);
        // Nobody at the console leaves no stale user behind.
        sUserName = sLoggedIn ? freshName : std::string();
        sUserID = sLoggedIn ? freshUid : 0;
        sGroupID = sLoggedIn ? freshGid : 0;
    }
    if (name) {
        *name = sUserName;
    }
    if (uid) {
        *uid = sUserID;
    }
    if (gid) {
        *gid = sGroupID;
    }
    return sLoggedIn;
}

} // namespace UserUtils
