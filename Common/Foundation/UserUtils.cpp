/*
 * Reports who is at the console. GetConsoleUser queries the platform's session store on every
 * call, naming the main bundle's identifier as the client. UserIsLoggedIn keeps the last answer in
 * a process-wide cache and queries again only when a name is wanted or the cache holds nobody.
 */
#include "Common/Foundation/UserUtils.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/SingleInstance.h"
#include "Platform/Bundle.h"
#include "Platform/Users.h"

namespace UserUtils {

namespace {

// The last answer, kept for the process.
struct SConsoleUserCache {
    bool loggedIn = false;
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

SConsoleUserCache& Cache()
{
    return *CSingleInstance<SConsoleUserCache>::Holder().Get([] { return std::make_unique<SConsoleUserCache>(); });
}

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
    // This is checked before any output is written, so a false return never leaves a partial
    // answer behind.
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
    SConsoleUserCache& cache = Cache();
    // After one successful query, calls with a null name keep returning the cached user without
    // asking the store, even if that user has since left the console.
    if (name || !cache.loggedIn) {
        SConsoleUserCache fresh;
        fresh.loggedIn = GetConsoleUser(&fresh.name, &fresh.uid, &fresh.gid);
        // Nobody at the console leaves no stale user behind.
        cache = fresh.loggedIn ? std::move(fresh) : SConsoleUserCache{};
    }
    if (name) {
        *name = cache.name;
    }
    if (uid) {
        *uid = cache.uid;
    }
    if (gid) {
        *gid = cache.gid;
    }
    return cache.loggedIn;
}

} // namespace UserUtils
